// A catalogue folder's lock as filmpack and filmlist hold it: flock on the
// folder itself, taken by the test and given up when it ends, so that a
// command run meanwhile finds another run working there.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace film::test {

class HeldFolderLock {
 public:
  // Takes the exclusive lock of `folder` at once; Held() says whether it was had.
  explicit HeldFolderLock(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldFolderLock() { GiveUp(); }
  HeldFolderLock(const HeldFolderLock&) = delete;
  HeldFolderLock& operator=(const HeldFolderLock&) = delete;

  [[nodiscard]] bool Held() const { return held_; }
  void GiveUp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_ = false;
  }

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace film::test
