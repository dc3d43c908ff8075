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
  // Moved, the descriptor goes with it and `other` holds none.
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.Release();
    }
    return *this;
  }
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

// Opens the folder `path` by the file layer's rules (files::OpenFolder): a
// path of any length, walked component by component, another user's link
// in a folder others may write refused at every step. -1 with errno on
// failure.
[[nodiscard]] int OpenFolderPath(const std::string& path);

}  // namespace film::call
