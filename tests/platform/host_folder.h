// The ground of the in-process tests of the real platform: a fresh temporary
// folder that is the current directory while it lives, and the step that
// keeps the platform under test away from the terminal of whoever runs the
// tests.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace film::test {

// The platform under test must not touch the terminal of whoever runs the
// tests, so the test process gives up its controlling terminal first (the
// console itself is tested under a pseudo-terminal of its own).
inline void LeaveControllingTerminal() {
  if (::getsid(0) == ::getpid()) return;  // a session leader would hang it up
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  ::ioctl(tty, TIOCNOTTY);
  ::close(tty);
}

// A new folder under the system's temporary folder, made the current
// directory; the destructor goes back to the directory that was current
// before and removes the folder with everything in it, read-only entries
// included.
class CurrentTemporaryFolder {
 public:
  explicit CurrentTemporaryFolder(const std::string& prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  CurrentTemporaryFolder(const CurrentTemporaryFolder&) = delete;
  CurrentTemporaryFolder& operator=(const CurrentTemporaryFolder&) = delete;
  ~CurrentTemporaryFolder() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
      if (entry.is_symlink(ignored)) continue;  // its target may lie outside
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace film::test
