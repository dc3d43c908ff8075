// The completion cell: open, check, lock, preset, read.
#include "filmcall/cell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <string_view>

#include "filmcall/cell_holders.h"
#include "filmcall/descriptor.h"
#include "filmcall/exit_status.h"
#include "filmcall/words.h"
#include "platform/cell_file.h"
#include "platform/posix_platform.h"
#include "platform/posix_retry.h"

namespace film::call {
namespace {

CellResult WithStatus(CellResult::Status status) {
  CellResult result;
  result.status = status;
  return result;
}

CellResult SystemError(int error) {
  CellResult result;
  result.status = CellResult::Status::kSystemError;
  result.error = error;
  return result;
}

CellResult::Status StatusOf(CellCheck check) {
  switch (check) {
    case CellCheck::kOk:
      return CellResult::Status::kOk;
    case CellCheck::kSymbolicLink:
      return CellResult::Status::kSymbolicLink;
    case CellCheck::kFifo:
      return CellResult::Status::kFifo;
    case CellCheck::kNotRegular:
      return CellResult::Status::kNotRegular;
    case CellCheck::kOtherOwner:
      return CellResult::Status::kOtherOwner;
    case CellCheck::kOpenToOthers:
      return CellResult::Status::kOpenToOthers;
    case CellCheck::kSystemError:
      break;
  }
  return CellResult::Status::kSystemError;
}

// Opens the cell by the programs' own rules, and refuses one that group or
// others may write (anyone could forge its success). Returns kOk with the
// descriptor in `fd`.
CellResult OpenCell(int folder, const std::string& path, int flags, int& fd) {
  const CellOpening opening = OpenCellFileAt(folder, path, flags, OthersMayWrite::kRefused);
  fd = opening.fd;
  CellResult result = WithStatus(StatusOf(opening.check));
  result.error = opening.error;
  result.owner = opening.owner;
  result.device = opening.device;
  result.inode = opening.inode;
  return result;
}

// True when `path` (from `folder`) still names the file open as `fd`
// (itself, not a link).
bool StillNamed(int folder, const std::string& path, int fd) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 &&
         ::fstatat(folder, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The line Ctrl-C during the wait leaves, made before the wait begins:
// "filmcall: COMMAND: stopped while waiting for the completion cell".
std::array<char, 160> stoppedWaiting{};
std::size_t stoppedWaitingLength = 0;

// Ctrl-C while filmcall waits for the cell: nothing has been started or
// preset yet, so it says so and ends by SIGINT. Async-signal-safe.
void StopWaiting(int /*signal*/) {
  (void)!::write(STDERR_FILENO, stoppedWaiting.data(), stoppedWaitingLength);
  EndBySignal(SIGINT);
}

// How long the lock is tried for before the wait is said: a run that ends
// within it is not worth a line.
constexpr int kQuietTries = 50;
constexpr timespec kQuietPause{0, 20'000'000};

// StopWaiting as the handler of SIGINT for the scope, unless SIGINT is
// ignored (a calling script that ignores it keeps it so).
class BreakEndsWait {
 public:
  explicit BreakEndsWait(std::string_view command) {
    const std::string line =
        "filmcall: " + Visible(command) + ": stopped while waiting for the completion cell\n";
    stoppedWaitingLength = std::min(line.size(), stoppedWaiting.size());
    std::copy_n(line.begin(), stoppedWaitingLength, stoppedWaiting.begin());
    struct sigaction action {};
    action.sa_handler = StopWaiting;
    sigemptyset(&action.sa_mask);
    caught_ = ::sigaction(SIGINT, nullptr, &old_) == 0 && old_.sa_handler != SIG_IGN &&
              ::sigaction(SIGINT, &action, nullptr) == 0;
  }
  ~BreakEndsWait() {
    if (caught_) (void)::sigaction(SIGINT, &old_, nullptr);
  }
  BreakEndsWait(const BreakEndsWait&) = delete;
  BreakEndsWait& operator=(const BreakEndsWait&) = delete;

 private:
  struct sigaction old_ {};
  bool caught_ = false;
};

// Opens the cell at `path` (from `folder`), creating it when it is missing,
// and takes its exclusive lock into `locked`; says the wait once (`noted`)
// when it lasts longer than a second. A cell removed or replaced during the
// wait is opened again.
CellResult LockCell(int folder, const std::string& path, const std::string& shown,
                    const Reporter& report, bool& noted, int& locked) {
  for (;;) {
    int fd = -1;
    const CellResult opened = OpenCell(folder, path, O_WRONLY | O_CREAT, fd);
    if (opened.status != CellResult::Status::kOk) return opened;
    Descriptor cell(fd);
    if (::flock(cell.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return SystemError(errno);
      bool had = false;
      for (int tries = noted ? kQuietTries : 0; tries < kQuietTries && !had; ++tries) {
        (void)::nanosleep(&kQuietPause, nullptr);
        had = ::flock(cell.get(), LOCK_EX | LOCK_NB) == 0;
        if (!had && errno != EWOULDBLOCK) return SystemError(errno);
      }
      // Ctrl-C ends the wait from the moment the note can be seen.
      const BreakEndsWait breakEndsWait(report.Command());
      if (!had && !noted) {
        report.Warn(WaitingNote(shown, CellHolders(cell.get())));
        noted = true;
      }
      if (!had && RetryOnInterrupt(::flock, cell.get(), LOCK_EX) != 0) return SystemError(errno);
      // The cell may have been removed or replaced during the wait: the lock
      // then guards a file nobody else will open, so open the path again.
      if (!StillNamed(folder, path, cell.get())) continue;
    }
    locked = cell.Release();
    return opened;
  }
}

// Sets the locked cell to kCellPreset; kOk or the error.
CellResult Preset(int fd, const CellResult& opened) {
  const std::uint8_t preset = kCellPreset;
  const ssize_t written = RetryOnInterrupt(::pwrite, fd, &preset, 1, 0);
  if (written != 1) return SystemError(written < 0 ? errno : EIO);
  return opened;
}

}  // namespace

std::string CellPath(std::string_view setting, std::string_view directory,
                     unsigned long uid) {
  std::string path = ChooseCompletionCell(setting, uid);
  if (!path.empty() && path.front() == '/') return path;
  return std::string(directory) + "/" + path;
}

CellLock::~CellLock() {
  if (fd_ >= 0) ::close(fd_);
}

CellPlace PlaceCell(std::string_view setting, int folder, std::string_view directory,
                    unsigned long uid) {
  CellPlace place;
  place.path = ChooseCompletionCell(setting, uid);
  if (!place.path.empty() && place.path.front() == '/') {
    place.shown = place.path;
  } else {
    place.folder = folder;
    place.shown = std::string(directory) + "/" + place.path;
  }
  return place;
}

CellResult PrepareCell(const std::string& path, CellLock& lock, const Reporter& report,
                       int folder) {
  bool noted = false;
  int fd = -1;
  const CellResult opened = LockCell(folder, path, path, report, noted, fd);
  if (opened.status != CellResult::Status::kOk) return opened;
  Descriptor cell(fd);
  const CellResult preset = Preset(cell.get(), opened);
  if (preset.status != CellResult::Status::kOk) return preset;
  if (lock.fd_ >= 0) ::close(lock.fd_);
  lock.fd_ = cell.Release();
  return preset;
}

CellResult PrepareChosenCell(std::string_view setting, int folder,
                             std::string_view directory, unsigned long uid,
                             CellPlace& place, CellLock& lock, const Reporter& report) {
  bool noted = false;
  for (;;) {
    place = PlaceCell(setting, folder, directory, uid);
    int fd = -1;
    const CellResult opened = LockCell(place.folder, place.path, place.shown, report, noted, fd);
    if (opened.status != CellResult::Status::kOk) return opened;
    Descriptor cell(fd);
    // The user's runtime folder may have come or gone during the wait; the
    // programs write the cell chosen now.
    if (PlaceCell(setting, folder, directory, uid).path != place.path) continue;
    const CellResult preset = Preset(cell.get(), opened);
    if (preset.status != CellResult::Status::kOk) return preset;
    if (lock.fd_ >= 0) ::close(lock.fd_);
    lock.fd_ = cell.Release();
    return preset;
  }
}

CellResult ReadCell(const std::string& path, int folder) {
  int fd = -1;
  CellResult result = OpenCell(folder, path, O_RDONLY, fd);
  if (result.status != CellResult::Status::kOk) return result;
  const Descriptor cell(fd);
  const ssize_t n = RetryOnInterrupt(::pread, cell.get(), &result.value, 1, 0);
  if (n == 1) return result;
  if (n == 0) return WithStatus(CellResult::Status::kEmpty);
  return SystemError(errno);
}

}  // namespace film::call
