// The completion cell's open-and-check rules, the same for the programs that
// write the cell and for the calling program that presets and reads it: the
// cell is opened without following a symbolic link and without waiting on a
// named pipe, and it is used only when it is a regular file of the effective
// user (and, where the caller asks, one that neither group nor others may
// write). Every refusal says what sits at the path, so that a caller can
// explain it.
#pragma once

#include <cstdint>
#include <string>

namespace film {

// How OpenCellFile ended.
enum class CellCheck : std::uint8_t {
  kOk,            // a regular file of the effective user: `fd` is open
  kSymbolicLink,  // a symbolic link, never followed
  kFifo,          // a named pipe, never waited on
  kNotRegular,    // a directory, a device, a socket
  kOtherOwner,    // a regular file of another user, `owner`
  kOpenToOthers,  // group or others may write it (only when that is refused)
  kSystemError,   // the open or the look at the open file failed: `error`
};

// Whether a cell that group or others may write is taken.
enum class OthersMayWrite : std::uint8_t { kTaken, kRefused };

struct CellOpening {
  CellCheck check = CellCheck::kSystemError;
  int fd = -1;     // kOk only; the caller owns and closes it
  int error = 0;   // errno of the failed call; 0 when nothing failed (a
                   // refusal found after a failed open keeps the open's errno)
  unsigned long owner = 0;   // owner of what sits at the path, when known
  unsigned long device = 0;  // the open file's device and inode (kOk)
  unsigned long inode = 0;
};

// Opens the cell at `path` with `flags` (O_RDONLY, or O_WRONLY with or
// without O_CREAT; a created cell gets mode 0600) plus O_NOFOLLOW,
// O_NONBLOCK, O_NOCTTY and O_CLOEXEC, and checks what was opened:
// - what already sits at the path and is not a regular file is refused
//   before any open (kSymbolicLink, kFifo, kNotRegular), so a device or a
//   pipe is never opened;
// - an open that fails is looked at again: a path that is now not a regular
//   file gives its kind, another user's file gives kOtherOwner (such a file
//   often cannot be opened at all), anything else kSystemError; `error` is
//   the open's errno in each of these;
// - an opened file that is not regular gives its kind, one of another owner
//   than the effective user kOtherOwner, and, with OthersMayWrite::kRefused,
//   one with a group or other write bit kOpenToOthers.
// On every result but kOk nothing is left open. Interrupted calls are made
// again.
[[nodiscard]] CellOpening OpenCellFile(const std::string& path, int flags,
                                       OthersMayWrite others);

// As OpenCellFile, with a relative `path` taken from the directory open as
// `folder` (AT_FDCWD: the current directory), so that a cell in a folder
// whose path is too long to name is reached all the same.
[[nodiscard]] CellOpening OpenCellFileAt(int folder, const std::string& path, int flags,
                                         OthersMayWrite others);

}  // namespace film
