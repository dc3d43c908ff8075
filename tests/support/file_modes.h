// File permissions in tests: the umask a started program inherits, set for
// a scope, and the permission bits of a file.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace film::test {

// Sets the process's umask (which a started program inherits) for the life
// of the object, and puts the previous one back.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t previous_;
};

// The permission bits (07777) of `path` itself, not following a link; a
// failure of the test when it cannot be looked at.
inline mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

}  // namespace film::test
