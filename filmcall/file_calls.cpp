// FileCalls: the system calls, each behind the test's chance to fail it.
#include "filmcall/file_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_retry.h"

namespace film::call {

// Each method asks this before its system call and on true returns -1 without touching errno, so
// an override must set errno itself.
bool FileCalls::Fails(Call) { return false; }

int FileCalls::OpenAt(int folder, const char* name, int flags, mode_t mode) {
  if (Fails(Call::kOpen)) return -1;
  // Close-on-exec is added to whatever the caller passes, so a program started later does not
  // inherit the descriptor.
  return RetryOnInterrupt(::openat, folder, name, flags | O_CLOEXEC, mode);
}

ssize_t FileCalls::Read(int fd, void* buffer, std::size_t size) {
  if (Fails(Call::kRead)) return -1;
  // May return fewer bytes than asked for, and 0 at the end of the file, so a caller that needs
  // them all must loop.
  return RetryOnInterrupt(::read, fd, buffer, size);
}

ssize_t FileCalls::Write(int fd, const void* data, std::size_t size) {
  if (Fails(Call::kWrite)) return -1;
  return RetryOnInterrupt(::write, fd, data, size);
}

off_t FileCalls::SeekToStart(int fd) {
  // Shares kRead, so a test that counts reads counts rewinds too.
  if (Fails(Call::kRead)) return -1;
  return ::lseek(fd, 0, SEEK_SET);
}

int FileCalls::Sync(int fd) {
  if (Fails(Call::kSync)) return -1;
  // The flush comes first because the advice below does not drop pages still waiting to be
  // written.
  if (RetryOnInterrupt(::fsync, fd) != 0) return -1;
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  return 0;
}

int FileCalls::Stat(int fd, struct stat& info) {
  if (Fails(Call::kStat)) return -1;
  return ::fstat(fd, &info);
}

int FileCalls::StatAt(int folder, const char* name, struct stat& info) {
  if (Fails(Call::kStat)) return -1;
  // A symbolic link is described itself, not its target.
  return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW);
}

int FileCalls::ChangeMode(int fd, mode_t mode) {
  if (Fails(Call::kChangeMode)) return -1;
  return RetryOnInterrupt(::fchmod, fd, mode);
}

int FileCalls::MakeFolderAt(int folder, const char* name, mode_t mode) {
  if (Fails(Call::kMakeFolder)) return -1;
  return ::mkdirat(folder, name, mode);
}

int FileCalls::RenameAt(int fromFolder, const char* from, int toFolder, const char* to,
                        unsigned flags) {
  if (Fails(Call::kRename)) return -1;
  return ::renameat2(fromFolder, from, toFolder, to, flags);
}

int FileCalls::RemoveAt(int folder, const char* name, int flags) {
  if (Fails(Call::kRemove)) return -1;
  return ::unlinkat(folder, name, flags);
}

int FileCalls::Close(int fd) {
  if (Fails(Call::kClose)) {
    // The real close may overwrite errno, so the injected error is kept and put back.
    const int error = errno;
    (void)CloseOnce(fd);  // a faulted close still gives the descriptor up
    errno = error;
    return -1;
  }
  return CloseOnce(fd);
}

}  // namespace film::call
