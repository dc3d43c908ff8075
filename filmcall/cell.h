// The completion cell as the calling side sees it: where it is, opened
// without following a link or blocking on a FIFO and refused when it is not
// a private regular file of this user, locked from the preset to the read
// (waiting, with one note, while another calling program holds it), preset,
// and read after the run.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "filmcall/reporter.h"

namespace film::call {

// The value the cell is set to before a start. The programs only ever write
// 0, so any other value left there after the run means "not reported".
inline constexpr std::uint8_t kCellPreset = 0xFF;

// The cell's path for `setting` (the build setting), chosen as the programs
// choose it (ChooseCompletionCell with `uid`), a relative path placed in
// `directory`.
[[nodiscard]] std::string CellPath(std::string_view setting,
                                   std::string_view directory,
                                   unsigned long uid);

// Where a run's cell is: `path` as ChooseCompletionCell gives it, taken from
// `folder` (the catalogue folder's descriptor) when it is relative, from the
// root otherwise (folder is then AT_FDCWD); `shown` is the path messages
// name (CellPath with the catalogue directory as given).
struct CellPlace {
  int folder = AT_FDCWD;
  std::string path;
  std::string shown;
};

// The place of the cell for `setting` and `uid`, for the catalogue folder
// open as `folder` and given as `directory`.
[[nodiscard]] CellPlace PlaceCell(std::string_view setting, int folder,
                                  std::string_view directory, unsigned long uid);

struct CellResult {
  enum class Status : std::uint8_t {
    kOk,
    kSymbolicLink,  // a symbolic link (never followed)
    kFifo,          // a named pipe
    kNotRegular,    // a directory, a device, a socket
    kOtherOwner,    // a regular file owned by another user than the effective one
    kOpenToOthers,  // group or others may write it, so anyone could forge 0
    kEmpty,         // a file without its byte (read only)
    kSystemError,   // `error` holds the errno value
  };
  Status status = Status::kSystemError;
  int error = 0;
  std::uint8_t value = 0;  // the byte read (ReadCell, kOk only)
  unsigned long owner = 0;  // the owner of what sits at the path (refusals)
  unsigned long device = 0;  // the cell's file (kOk)
  unsigned long inode = 0;
};

// The lock on the cell (flock, exclusive) held by one calling program from
// the preset to the read; released by the destructor.
class CellLock {
 public:
  CellLock() = default;
  ~CellLock();
  CellLock(const CellLock&) = delete;
  CellLock& operator=(const CellLock&) = delete;
  [[nodiscard]] bool Held() const { return fd_ >= 0; }
  // The locked descriptor (close-on-exec), -1 when none is held. A started
  // program that is given it keeps the lock for as long as it lives.
  [[nodiscard]] int Fd() const { return fd_; }

 private:
  friend CellResult PrepareCell(const std::string& path, CellLock& lock,
                                const Reporter& report, int folder);
  friend CellResult PrepareChosenCell(std::string_view setting, int folder,
                                      std::string_view directory, unsigned long uid,
                                      CellPlace& place, CellLock& lock,
                                      const Reporter& report);
  int fd_ = -1;
};

// Opens the cell, creating it with mode 0600 when it is missing, takes the
// exclusive lock on it into `lock` (when another calling program holds it
// for more than a second, says so in one warning through `report`,
// WaitingNote, and waits; Ctrl-C during that wait, unless SIGINT is
// ignored, writes "filmcall: COMMAND: stopped while waiting for the
// completion cell" to standard error and ends the process by SIGINT; when the path names another
// file or none once the lock is had, the cell was removed or replaced
// meanwhile and is opened again), then sets the cell to kCellPreset at
// offset 0. Never follows a symbolic link and never blocks on
// a FIFO; refuses a cell that is not a regular file of the effective user or
// that group or others may write, leaving it untouched and unlocked. A
// relative `path` is taken from the folder open as `folder`.
[[nodiscard]] CellResult PrepareCell(const std::string& path, CellLock& lock,
                                     const Reporter& report, int folder = AT_FDCWD);

// As PrepareCell for the cell PlaceCell chooses, with the choice made again
// once the lock is held: when the user's runtime folder appeared (or went)
// during the wait, the lock is let go and the newly chosen cell is locked,
// until the choice stays. Only the cell finally chosen is preset; `place`
// receives it.
[[nodiscard]] CellResult PrepareChosenCell(std::string_view setting, int folder,
                                           std::string_view directory,
                                           unsigned long uid, CellPlace& place,
                                           CellLock& lock, const Reporter& report);

// Reads the cell's byte at offset 0 with the same refusals as PrepareCell;
// a missing cell is kSystemError (ENOENT). A relative `path` is taken from
// `folder`.
[[nodiscard]] CellResult ReadCell(const std::string& path, int folder = AT_FDCWD);

}  // namespace film::call
