// A descriptor closed with its scope, and a folder opened by its path once,
// so that every file of it is then reached through the descriptor.
#pragma once

#include <unistd.h>

#include <string>

namespace film::call {

// Closes the descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Gives the descriptor up to the caller.
  [[nodiscard]] int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens the folder `path` (O_PATH): at once when the system takes the path
// as it is, else, for one longer than PATH_MAX, component by component, as
// the kernel would walk it. -1 with errno on failure.
[[nodiscard]] int OpenFolderPath(const std::string& path);

}  // namespace film::call
