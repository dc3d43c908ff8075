// The system calls backup and restore make on files and folders, through
// one small class, so that a test can fail any one of them (Fails) and see
// what a failure at that point leaves behind. Each call is the system's own,
// with its result and errno; a failed call has changed nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace film::call {

class FileCalls {
 public:
  // The calls, as Fails names them.
  enum class Call : std::uint8_t {
    kOpen, kRead, kWrite, kSync, kStat, kChangeMode, kMakeFolder, kRename, kRemove, kClose
  };

  FileCalls() = default;
  virtual ~FileCalls() = default;
  FileCalls(const FileCalls&) = delete;
  FileCalls& operator=(const FileCalls&) = delete;

  [[nodiscard]] int OpenAt(int folder, const char* name, int flags, mode_t mode = 0);
  [[nodiscard]] ssize_t Read(int fd, void* buffer, std::size_t size);
  [[nodiscard]] ssize_t Write(int fd, const void* data, std::size_t size);
  [[nodiscard]] off_t SeekToStart(int fd);
  // fsync; also drops the file's cached pages, so that a read after it
  // comes from the disk where the system lets it.
  [[nodiscard]] int Sync(int fd);
  [[nodiscard]] int Stat(int fd, struct stat& info);
  [[nodiscard]] int StatAt(int folder, const char* name, struct stat& info);
  [[nodiscard]] int ChangeMode(int fd, mode_t mode);
  [[nodiscard]] int MakeFolderAt(int folder, const char* name, mode_t mode);
  // renameat2 with `flags` (RENAME_NOREPLACE, RENAME_EXCHANGE or 0).
  [[nodiscard]] int RenameAt(int fromFolder, const char* from, int toFolder, const char* to,
                             unsigned flags);
  // unlinkat with `flags` (0 or AT_REMOVEDIR).
  [[nodiscard]] int RemoveAt(int folder, const char* name, int flags);
  // Closes `fd` once (an interrupted close is not repeated); -1 with errno
  // when the system reports an error, the descriptor is gone either way.
  int Close(int fd);

 protected:
  // Whether the next `call` is to fail; when it is, with errno set to the
  // error it gives. The real calls never fail here.
  [[nodiscard]] virtual bool Fails(Call call);
};

// A descriptor of a FileCalls closed with its scope.
class CallsDescriptor {
 public:
  CallsDescriptor(FileCalls& calls, int fd) : calls_(calls), fd_(fd) {}
  ~CallsDescriptor() {
    if (fd_ >= 0) (void)calls_.Close(fd_);
  }
  CallsDescriptor(const CallsDescriptor&) = delete;
  CallsDescriptor& operator=(const CallsDescriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes it now: 0, or -1 with errno.
  [[nodiscard]] int Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 ? 0 : calls_.Close(fd);
  }

 private:
  FileCalls& calls_;
  int fd_;
};

}  // namespace film::call
