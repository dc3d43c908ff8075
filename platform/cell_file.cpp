// The completion cell's open-and-check rules (see cell_file.h).
#include "platform/cell_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_retry.h"

namespace film {
namespace {

// The refusal for what is not a regular file.
CellCheck KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return CellCheck::kSymbolicLink;
  if (S_ISFIFO(mode)) return CellCheck::kFifo;
  return CellCheck::kNotRegular;
}

// What was found at the path, with its owner.
CellOpening Found(CellCheck check, const struct stat& info, int error) {
  CellOpening result;
  result.check = check;
  result.error = error;
  result.owner = info.st_uid;
  return result;
}

// A failure that says nothing about what sits at the path.
CellOpening Failed(int error) {
  // `check` keeps its default, kSystemError, and `owner` stays 0, which here means unknown.
  CellOpening result;
  result.error = error;
  return result;
}

}  // namespace

CellOpening OpenCellFile(const std::string& path, int flags,
                         OthersMayWrite others) {
  return OpenCellFileAt(AT_FDCWD, path, flags, others);
}

CellOpening OpenCellFileAt(int folder, const std::string& path, int flags,
                           OthersMayWrite others) {
  const char* name = path.c_str();
  struct stat info {};
  // A failed look is not an error yet: with O_CREAT the open below may still make a missing file,
  // and otherwise it supplies the errno to report.
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
    return Found(KindOf(info.st_mode), info, 0);
  }
  const int fd = RetryOnInterrupt([&] {
    // The path may have changed since the look above: O_NOFOLLOW makes a symbolic link fail here,
    // and O_NONBLOCK keeps a named pipe from blocking the open.
    return ::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    0600);
  });
  if (fd < 0) {
    // Saved first, because the fstatat below may overwrite errno.
    const int error = errno;
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(info.st_mode)) return Found(KindOf(info.st_mode), info, error);
      if (info.st_uid != ::geteuid()) {
        return Found(CellCheck::kOtherOwner, info, error);
      }
    }
    return Failed(error);
  }
  // Examines the open file itself, not the path, which may by now lead elsewhere; the checks below
  // rest on this result alone.
  if (RetryOnInterrupt([&] { return ::fstat(fd, &info); }) != 0) {
    const int error = errno;
    ::close(fd);
    return Failed(error);
  }
  CellCheck check = CellCheck::kOk;
  if (!S_ISREG(info.st_mode)) {
    check = KindOf(info.st_mode);
  } else if (info.st_uid != ::geteuid()) {
    check = CellCheck::kOtherOwner;
  } else if (others == OthersMayWrite::kRefused &&
             (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // Mode 0620 leaves 0020 under the mask 0022 and is refused; 0644 leaves 0 and passes.
    check = CellCheck::kOpenToOthers;
  }
  if (check != CellCheck::kOk) {
    ::close(fd);
    return Found(check, info, 0);
  }
  CellOpening result = Found(CellCheck::kOk, info, 0);
  // Only here does the descriptor pass to the caller; the refusals above have closed it.
  result.fd = fd;
  result.device = info.st_dev;
  result.inode = info.st_ino;
  return result;
}

}  // namespace film
