// filmcall: the command line, the program lookup, the completion cell as the
// calling side sees it (with its lock), the start of a program with the
// terminal passed through and the signals that end filmcall passed on, the
// removal of a work folder a stopped run left, the explanation of a failed
// run, and the result line.
#include "filmcall/filmcall.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "common/film_set.h"
#include "common/runtime.h"
#include "lister/text_file.h"
#include "lister/text_lines.h"
#include "lister/title_sort.h"
#include "platform/cell_file.h"
#include "platform/dos_names.h"
#include "platform/lock_holder.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "platform/posix_retry.h"
#include "filmcall/ignored_signals.h"
#include "filmcall/reading.h"

extern char** environ;

namespace film::call {
namespace {

constexpr std::string_view kUsageLine =
    "usage: filmcall pack|unpack|test|list|show|check|export [OPTION] [DIRECTORY]   "
    "(or --help, --version)";

constexpr int kBreakStatus = static_cast<int>(ExitStatus::kBreak);

// The meanings of the run-time error numbers the programs end with.
struct ErrorMeaning {
  int number;
  std::string_view text;
};
constexpr std::array<ErrorMeaning, 8> kErrorMeanings = {{
    {Number(DosError::kFileNotFound), "file not found"},
    {Number(DosError::kPathNotFound), "path not found"},
    {Number(DosError::kTooManyOpenFiles), "too many open files"},
    {Number(DosError::kAccessDenied), "access denied"},
    {Number(kDiskFull), "disk full"},
    {Number(DosError::kWriteProtected), "write-protected"},
    {Number(DosError::kDriveNotReady), "drive not ready"},
    {static_cast<int>(ExitStatus::kHeapFailure), "not enough memory"},
}};

struct SignalEntry {
  int number;
  std::string_view name;
};
constexpr std::array<SignalEntry, 15> kSignalNames = {{
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},
    {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},
    {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
}};

// One side of every pair of the film set, in the programs' order.
constexpr std::array<std::string_view, kFilmSet.size()> SideOfFilmSet(
    std::string_view FilmPair::*side) {
  std::array<std::string_view, kFilmSet.size()> names{};
  for (std::size_t i = 0; i < kFilmSet.size(); ++i) names[i] = kFilmSet[i].*side;
  return names;
}
constexpr auto kTextFiles = SideOfFilmSet(&FilmPair::textFile);
constexpr auto kPackedFiles = SideOfFilmSet(&FilmPair::packedFile);

// filmlist's work folder, and the highest number it gives a file in it.
constexpr std::string_view kWorkFolder = "fil.fil";
// filmlist's listing.
constexpr std::string_view kListingName = "fil.001";
constexpr std::size_t kHighestWorkFile = kEntrySlots;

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

constexpr std::string_view kStoppedWaiting =
    "filmcall: stopped while waiting for the completion cell\n";

// Ctrl-C while filmcall waits for the cell: nothing has been started or
// preset yet, so it says so and ends by SIGINT. Async-signal-safe.
void StopWaiting(int /*signal*/) {
  (void)!::write(STDERR_FILENO, kStoppedWaiting.data(), kStoppedWaiting.size());
  EndBySignal(SIGINT);
}

// StopWaiting as the handler of SIGINT for the scope, unless SIGINT is
// ignored (a calling script that ignores it keeps it so).
class BreakEndsWait {
 public:
  BreakEndsWait() {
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
// and takes its exclusive lock into `locked`; writes the note about the wait
// once (`noted`). A cell removed or replaced during the wait is opened again.
CellResult LockCell(int folder, const std::string& path, const std::string& shown,
                    std::ostream& note, bool& noted, int& locked) {
  for (;;) {
    int fd = -1;
    const CellResult opened = OpenCell(folder, path, O_WRONLY | O_CREAT, fd);
    if (opened.status != CellResult::Status::kOk) return opened;
    Descriptor cell(fd);
    if (::flock(cell.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return SystemError(errno);
      if (!noted) {
        note << WaitingNote(shown, CellHolders(cell.get())) << "\n" << std::flush;
        noted = true;
      }
      const BreakEndsWait breakEndsWait;
      if (RetryOnInterrupt(::flock, cell.get(), LOCK_EX) != 0) return SystemError(errno);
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

// Opens the folder `path` (O_PATH): at once when the system takes the path
// as it is, else, for one longer than PATH_MAX, component by component, as
// the kernel would walk it. -1 with errno on failure.
int OpenFolderPath(const std::string& path) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  const int fd = RetryOnInterrupt(::open, path.c_str(), kFlags, 0);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  int current = RetryOnInterrupt(::open, path.front() == '/' ? "/" : ".", kFlags, 0);
  std::size_t start = 0;
  while (current >= 0 && start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      const std::string component = path.substr(start, end - start);
      const int next = RetryOnInterrupt(::openat, current, component.c_str(), kFlags, 0);
      const int error = errno;
      ::close(current);
      errno = error;
      current = next;
    }
    start = end + 1;
  }
  return current;
}

// `text` with every byte that is not printable ASCII shown as '?'.
std::string Printable(std::string_view text) {
  std::string printable(text);
  for (char& c : printable) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return printable;
}

// `name` as one shell word, with bytes that are not printable ASCII shown as
// '?', so that a name made by someone else cannot steer the terminal.
std::string Shown(std::string_view name) { return "'" + Printable(name) + "'"; }

// The number of a work file name as filmlist writes it ("1" ... "751", no
// leading zero); 0 for any other name.
std::size_t WorkFileNumber(std::string_view name) {
  if (name.empty() || name.size() > 3 || name.front() == '0') return 0;
  std::size_t number = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  return number <= kHighestWorkFile ? number : 0;
}

// The folder part of `path` ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether this user may remove what sits at `path`, owned by `owner`: the
// folder must be writable for us, and a sticky folder lets only the owner of
// the entry or of the folder remove it.
enum class Removal : std::uint8_t { kMay, kFolderClosed, kStickyFolder };

Removal MayRemove(const std::string& path, unsigned long owner) {
  const uid_t self = ::geteuid();
  if (self == 0) return Removal::kMay;
  const std::string folder = FolderOf(path);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 ||
      ::access(folder.c_str(), W_OK | X_OK) != 0) {
    return Removal::kFolderClosed;
  }
  if ((info.st_mode & S_ISVTX) == 0 || owner == self || info.st_uid == self) {
    return Removal::kMay;
  }
  return Removal::kStickyFolder;
}

std::string UserName(unsigned long uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(),
                   buffer.size(), &found) == 0 &&
      found != nullptr) {
    return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  }
  return "uid " + std::to_string(uid);
}

// `text` as one word for a POSIX shell.
std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += i + 1 == names.size() ? " and " : ", ";
    joined += names[i];
  }
  return joined;
}

// "is" or "are" after `count` names.
std::string Is(std::size_t count) { return count == 1 ? " is" : " are"; }

// `name` as spelled in the folder open as `folder`, as given when it is not
// there.
std::string Spelled(int folder, std::string_view name) {
  return OnDiskName(folder, name).value_or(std::string(name));
}

// A regular file without any write permission bit: read-only, which the
// programs never write or replace (and filmpack takes as not found when it
// is a packed input).
bool ReadOnlyFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0;
}

// The first bytes (at most 64 KiB) of a small file of /proc; "" when it
// cannot be read.
std::string ReadProcFile(const std::string& path) {
  const Descriptor file(RetryOnInterrupt(::open, path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  std::string text;
  if (file.get() < 0) return text;
  std::array<char, 4096> buffer{};
  while (text.size() < 65536) {
    const ssize_t n = RetryOnInterrupt(::read, file.get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

// The number `text` spells in decimal, or -1.
long DecimalNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return -1;
  long number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

// The pids of the processes (this one left out) with a descriptor of the
// file `cell` whose open file holds a flock: /proc/PID/fdinfo shows it in a
// "lock:" line.
std::vector<long> FlockHoldersByDescriptor(const struct stat& cell) {
  std::vector<long> pids;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return pids;
  const long self = ::getpid();
  while (const dirent* process = ::readdir(proc.get())) {
    const long pid = DecimalNumber(process->d_name);
    if (pid <= 0 || pid == self) continue;
    const std::string base = "/proc/" + std::string(process->d_name);
    const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir((base + "/fd").c_str()),
                                                   ::closedir);
    if (!fds) continue;  // another user's, or gone
    while (const dirent* fd = ::readdir(fds.get())) {
      if (DecimalNumber(fd->d_name) < 0) continue;
      struct stat info {};
      if (::stat((base + "/fd/" + fd->d_name).c_str(), &info) != 0 ||
          info.st_dev != cell.st_dev || info.st_ino != cell.st_ino) {
        continue;
      }
      const std::string fdinfo = ReadProcFile(base + "/fdinfo/" + fd->d_name);
      std::size_t at = 0;
      bool locked = false;
      while (!locked && (at = fdinfo.find("lock:", at)) != std::string::npos) {
        const std::size_t end = fdinfo.find('\n', at);
        locked = fdinfo.substr(at, end - at).find("FLOCK") != std::string::npos;
        at = end;
      }
      if (locked) {
        pids.push_back(pid);
        break;
      }
    }
  }
  return pids;
}

// True when filmpack will find `name` in `directory` as the input of a
// pair: a regular file (any letter case) that may be opened for reading,
// and, when `mustBeWritable`, one that has a write permission bit, which is
// how the program tells a packed file that may not be written.
bool InputThere(int folder, std::string_view name, bool mustBeWritable) {
  const std::optional<std::string> onDisk = OnDiskName(folder, name);
  struct stat info {};
  // Only a regular file is opened: opening a device may do something.
  if (!onDisk || ::fstatat(folder, onDisk->c_str(), &info, 0) != 0 ||
      !S_ISREG(info.st_mode)) {
    return false;
  }
  const Descriptor file(RetryOnInterrupt(::openat, folder, onDisk->c_str(),
                                         O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  return !mustBeWritable || (info.st_mode & 0222) != 0;
}

// The input and output names of the five pairs of `command` (pack or
// unpack); nothing for the other commands.
struct PairNames {
  const std::array<std::string_view, kFilmSet.size()>* inputs = nullptr;
  const std::array<std::string_view, kFilmSet.size()>* outputs = nullptr;
  bool inputMustBeWritable = false;
};

PairNames PairsOf(const CommandEntry& command) {
  if (command.program != Program::kFilmpack || command.word == "test") return {};
  if (command.word == "packen") return {&kTextFiles, &kPackedFiles, false};
  return {&kPackedFiles, &kTextFiles, true};
}

// What can be seen of `name` in the folder open as `folder` now.
PairOutput MarkOf(int folder, std::string_view name) {
  PairOutput mark;
  mark.name = std::string(name);
  const std::optional<std::string> onDisk = OnDiskName(folder, name);
  struct stat info {};
  if (!onDisk || ::fstatat(folder, onDisk->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return mark;
  }
  mark.name = *onDisk;
  mark.existed = true;
  mark.readOnly = ReadOnlyFile(info);
  mark.device = info.st_dev;
  mark.inode = info.st_ino;
  mark.changeTime = static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL +
                    info.st_ctim.tv_nsec;
  return mark;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return path;
  return std::string(buffer.data()) + "/" + path;
}

// The controlling terminal's settings before a start, to be put back when
// the program could not do so itself (it was killed in the middle of a wait
// for Enter, with the terminal in key-by-key mode).
class TerminalKeeper {
 public:
  // Only a filmcall in the terminal's foreground keeps it: in the background
  // the program runs as without a terminal and leaves it alone.
  TerminalKeeper()
      : fd_(RetryOnInterrupt(::open, "/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0)) {
    saved_ = fd_.get() >= 0 && ::tcgetpgrp(fd_.get()) == ::getpgrp() &&
             ::tcgetattr(fd_.get(), &settings_) == 0;
  }
  void PutBack() {
    if (!saved_) return;
    // A filmcall in the background must not be stopped for this. Its main
    // ignores SIGTTOU for the whole run already; this scope is for other
    // callers of SpawnAndWait, which may not.
    const IgnoredSignals shield({SIGTTOU});
    (void)RetryOnInterrupt(::tcsetattr, fd_.get(), TCSANOW, &settings_);
  }

 private:
  Descriptor fd_;
  bool saved_ = false;
  termios settings_{};
};

// The program SpawnAndWait waits for (0 while there is none), and the
// ending signal that came to filmcall meanwhile; both only for PassOn.
volatile sig_atomic_t waitedFor = 0;
volatile sig_atomic_t endingSignal = 0;

// Passes SIGTERM or SIGHUP on to the program and notes it; filmcall ends by
// it once the program has ended. Async-signal-safe.
void PassOn(int signal) {
  const int saved = errno;
  endingSignal = signal;
  const pid_t program = waitedFor;
  if (program > 0) (void)::kill(program, signal);
  errno = saved;
}

// The signals that end filmcall and are passed on to its program while it
// runs; one that filmcall ignores (nohup) stays ignored, for both.
class PassedOnSignals {
 public:
  static constexpr std::array<int, 2> kSignals = {SIGTERM, SIGHUP};

  PassedOnSignals() {
    endingSignal = 0;
    struct sigaction action {};
    action.sa_handler = PassOn;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      caught_[i] = ::sigaction(kSignals[i], nullptr, &old_[i]) == 0 &&
                   old_[i].sa_handler != SIG_IGN &&
                   ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
  }
  ~PassedOnSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (caught_[i]) (void)::sigaction(kSignals[i], &old_[i], nullptr);
    }
  }
  PassedOnSignals(const PassedOnSignals&) = delete;
  PassedOnSignals& operator=(const PassedOnSignals&) = delete;

  // In the started child, before exec: the caught signals back to their
  // default action. Async-signal-safe.
  void DefaultInChild() const {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (caught_[i]) (void)::sigaction(kSignals[i], &action, nullptr);
    }
  }

 private:
  std::array<struct sigaction, 2> old_{};
  std::array<bool, 2> caught_{};
};

// The passed-on signals blocked for the scope (the mask before comes back),
// so that one arriving while the program is being started or reaped is
// handled only when `waitedFor` is right.
class BlockedEndings {
 public:
  BlockedEndings() {
    sigset_t endings;
    sigemptyset(&endings);
    for (const int signal : PassedOnSignals::kSignals) sigaddset(&endings, signal);
    ::sigprocmask(SIG_BLOCK, &endings, &old_);
  }
  ~BlockedEndings() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  BlockedEndings(const BlockedEndings&) = delete;
  BlockedEndings& operator=(const BlockedEndings&) = delete;

 private:
  sigset_t old_{};
};

// What the forked child needs to become the program, made before the fork.
struct ChildStart {
  const char* path;
  char* const* argv;
  int folder;
  int inherited;
  pid_t parent;
  int report;  // the pipe's write end (close-on-exec): errno when exec fails
  const PassedOnSignals* passedOn;
};

// The forked child: the default handling of the keyboard signals, SIGTTOU
// and the passed-on ones; SIGTERM when filmcall dies; the folder; the
// inherited descriptor kept open across exec; no blocked signal; the exec.
// Only async-signal-safe calls.
[[noreturn]] void BecomeProgram(const ChildStart& start) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (const int signal : {SIGINT, SIGQUIT, SIGTTOU}) {
    (void)::sigaction(signal, &defaults, nullptr);
  }
  start.passedOn->DefaultInChild();
  bool ready = ::prctl(PR_SET_PDEATHSIG, SIGTERM) == 0;
  if (ready && ::getppid() != start.parent) {
    ::_exit(kExitFailed);  // filmcall died before the prctl took hold
  }
  ready = ready && ::fchdir(start.folder) == 0 &&
          (start.inherited < 0 || ::fcntl(start.inherited, F_SETFD, 0) == 0);
  if (ready) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(start.path, start.argv, environ);
  }
  const int error = errno;  // of the step that failed
  (void)!::write(start.report, &error, sizeof error);
  ::_exit(kExitFailed);
}

// Waits for `pid` to end without reaping it, so that its pid is not given to
// another process while PassOn may still signal it.
void WaitForEnd(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
}

// Reaps `pid`, with the passed-on signals blocked so that PassOn cannot
// signal the pid once it is free; the status, or nothing.
std::optional<int> Reap(pid_t pid) {
  const BlockedEndings blocked;
  waitedFor = 0;
  int status = 0;
  if (RetryOnInterrupt(::waitpid, pid, &status, 0) != pid) return std::nullopt;
  return status;
}

std::string_view Strerror(int error) { return std::strerror(error); }

void PrintHelp(std::ostream& out, const Build& build) {
  out << "Usage: filmcall COMMAND [DIRECTORY]\n"
         "       filmcall --help | -h | help\n"
         "       filmcall --version | -V\n"
         "\n"
         "Runs filmpack or filmlist on the catalogue in DIRECTORY (default: the\n"
         "current directory) as their calling program: locks and presets the\n"
         "completion cell, starts the program with its access code and command\n"
         "word, waits for it, reads the cell and prints one line: \"COMMAND: done\"\n"
         "on standard output, or \"COMMAND: failed (REASON)\" on standard error.\n"
         "\n"
         "Commands:\n"
         "  pack     filmpack packen    film1.inf ... film5.inf -> film1 ... film5\n"
         "  unpack   filmpack enpacken  film1 ... film5 -> film1.inf ... film5.inf\n"
         "  test     filmpack test      touches no file; shows that filmpack runs\n"
         "  list     filmlist           film1.inf + film2.inf -> fil.001\n"
         "\n"
         "Reading commands (they start no program and write nothing in DIRECTORY):\n"
         "  show [--make]     fil.001 converted from code page 437 for the terminal,\n"
         "                    through $PAGER (else less) on a terminal; --make runs\n"
         "                    list first\n"
         "  check [--against] decodes each of film1 ... film5 into nothing and prints\n"
         "                    \"filmN: whole, BYTES bytes, CRC 0xHHHH\" or \"filmN:\n"
         "                    damaged (WHY)\"; --against also compares each with\n"
         "                    filmN.inf by content and CRC\n"
         "  export [--sorted] film1.inf and film2.inf as CSV (title,note) in UTF-8 on\n"
         "                    standard output, every entry; --sorted in the order\n"
         "                    of the listing (at most "
      << kEntryLimit << " entries)\n"
         "\n"
         "What \"whole\" promises: a packed file carries no check data. A stream\n"
         "that is cut short or holds a code that cannot stand at its place is\n"
         "always found; a changed byte that still forms a valid stream is not.\n"
         "check --against compares with the text files, which finds that too.\n"
         "\n"
         "Exit status: 0 when the run succeeded (see below), 1 when it did not\n"
         "or the program could not be started, 2 for a wrong command line. For\n"
         "the reading commands: 0 done (check: every packed file whole and, with\n"
         "--against, the same as its text file), 1 otherwise, 2 as above.\n"
         "Ctrl-C stops the program and then filmcall itself by SIGINT, so that a\n"
         "script that called it stops too. SIGTERM or SIGHUP to filmcall is passed\n"
         "on to the program, and filmcall ends by it once the program has ended;\n"
         "when filmcall dies, its program gets SIGTERM. The program holds the\n"
         "completion cell for as long as it runs: while another filmcall of this\n"
         "user or its program holds it, filmcall says so once and waits for it.\n"
         "A run counts as done only when the program ended by itself with status\n"
         "0 and the cell says success.\n"
         "\n"
         "list removes a work folder fil.fil that a stopped run left (one that\n"
         "holds only the numbered files of a run, all of them yours) and says so;\n"
         "when fil.fil is something else it starts nothing and says what it found.\n"
         "\n"
         "Programs of this build: "
      << ProgramName(Program::kFilmpack, build) << " and "
      << ProgramName(Program::kFilmlist, build)
      << ", looked for next to filmcall,\nthen on PATH.\n"
         "Completion cell of this build: "
      << build.cellPath << "\n"
         "Completion cell used now: "
      << CellPath(build.cellPath, ".", ::getuid()) << "\n";
}

}  // namespace

std::string ProgramName(Program program, const Build& build) {
  std::string name = program == Program::kFilmpack ? "filmpack" : "filmlist";
  name += build.programSuffix;
  return name;
}

Request ParseCommandLine(std::span<const std::string_view> args) {
  Request request;
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") request.kind = Request::Kind::kHelp;
  }
  if (!args.empty() && args.front() == "help") request.kind = Request::Kind::kHelp;
  if (request.kind == Request::Kind::kHelp) return request;
  if (args.empty()) {
    request.problem = "no command given";
    return request;
  }
  const std::string_view first = args.front();
  if (first == "--version" || first == "-V") {
    if (args.size() > 1) {
      request.problem = "nothing may follow " + std::string(first);
      return request;
    }
    request.kind = Request::Kind::kVersion;
    return request;
  }
  for (const CommandEntry& entry : kCommands) {
    if (entry.name == first) request.command = &entry;
  }
  if (request.command == nullptr) {
    request.problem = "unknown command '" + std::string(first) + "'";
    return request;
  }
  if (args.size() > 2) {
    request.command = nullptr;
    request.problem = "too many arguments";
    return request;
  }
  if (args.size() == 2) {
    if (args[1].empty()) {
      request.command = nullptr;
      request.problem = "the directory name is empty";
      return request;
    }
    request.directory = std::string(args[1]);
  }
  request.kind = Request::Kind::kRun;
  return request;
}

std::string FindProgram(std::string_view name, std::string_view ownDirectory,
                        std::string_view searchPath) {
  if (!ownDirectory.empty()) {
    const std::string candidate =
        std::string(ownDirectory) + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return Absolute(candidate);
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = searchPath.find(':', start);
    std::string_view entry = searchPath.substr(
        start, end == std::string_view::npos ? std::string_view::npos
                                             : end - start);
    if (entry.empty()) entry = ".";
    const std::string candidate = std::string(entry) + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return Absolute(candidate);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "";
}

std::string OwnDirectory() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return "";
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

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

CellResult PrepareCell(const std::string& path, CellLock& lock, std::ostream& note,
                       int folder) {
  bool noted = false;
  int fd = -1;
  const CellResult opened = LockCell(folder, path, path, note, noted, fd);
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
                             CellPlace& place, CellLock& lock, std::ostream& note) {
  bool noted = false;
  for (;;) {
    place = PlaceCell(setting, folder, directory, uid);
    int fd = -1;
    const CellResult opened = LockCell(place.folder, place.path, place.shown, note, noted, fd);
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

std::vector<CellHolder> CellHolders(int fd) {
  std::vector<CellHolder> holders;
  struct stat cell {};
  if (::fstat(fd, &cell) != 0) return holders;
  std::vector<long> pids = FlockHoldersByDescriptor(cell);
  if (pids.empty()) {
    // /proc/locks names the process that took the lock, which may have
    // ended while a child it started holds the lock on: only a live one.
    for (const std::uint32_t pid : FlockHolders(cell)) {
      if (::kill(static_cast<pid_t>(pid), 0) == 0) {
        pids.push_back(static_cast<long>(pid));
        break;
      }
    }
  }
  std::sort(pids.begin(), pids.end());
  for (const long pid : pids) {
    CellHolder holder;
    holder.pid = pid;
    const std::string base = "/proc/" + std::to_string(pid);
    // The name it was started by (argv[0] without its folder), else the
    // kernel's short name.
    std::string command = ReadProcFile(base + "/cmdline");
    command = command.substr(0, std::min(command.find('\0'), std::size_t{255}));
    command = command.substr(command.rfind('/') == std::string::npos ? 0 : command.rfind('/') + 1);
    if (command.empty()) {
      command = ReadProcFile(base + "/comm");
      if (!command.empty() && command.back() == '\n') command.pop_back();
    }
    holder.command = Printable(command);
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink((base + "/cwd").c_str(), buffer.data(), buffer.size());
    if (n > 0 && static_cast<std::size_t>(n) < buffer.size()) {
      holder.folder = Printable(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    holders.push_back(std::move(holder));
  }
  return holders;
}

std::string WaitingNote(const std::string& shown, std::span<const CellHolder> holders) {
  std::string note =
      "filmcall: waiting for another calling program to finish with the completion cell " +
      shown;
  if (holders.empty()) {
    return note + " (its holder may be waiting for Enter in another terminal)";
  }
  std::vector<std::string> named;
  for (const CellHolder& holder : holders) {
    const std::string pid = "pid " + std::to_string(holder.pid);
    std::string one = holder.command.empty() ? pid : holder.command + " (" + pid + ")";
    if (!holder.folder.empty()) one += " in " + holder.folder;
    named.push_back(std::move(one));
  }
  return note + " (held by " + JoinNames(named) + ", which may be waiting for Enter in " +
         "another terminal)";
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

std::string DescribeCell(const CellResult& result, const std::string& path) {
  const std::string cell = "the completion cell " + path;
  const bool ours = result.owner == ::geteuid();
  const std::string owner = ours ? "" : " of another user, " + UserName(result.owner);
  // What the reader can do about a cell that sits there wrongly.
  const auto remedy = [&](std::string_view remove) {
    const std::string command = "remove it (" + std::string(remove) + " -- " +
                                ShellQuoted(path) + ")";
    switch (MayRemove(path, result.owner)) {
      case Removal::kMay:
        return command + (ours ? " if you did not make it"
                               : " if that user does not need it");
      case Removal::kFolderClosed:
        return "you may not remove it, as you may not write " + FolderOf(path) +
               "; or build with another FILM_COMPLETION_CELL";
      case Removal::kStickyFolder:
        break;
    }
    return "only root or " + UserName(result.owner) +
           " can remove it; or build with another FILM_COMPLETION_CELL";
  };
  struct stat info {};
  switch (result.status) {
    case CellResult::Status::kOk:
      return cell + " is in order";
    case CellResult::Status::kSymbolicLink:
      return cell + " is a symbolic link" + owner + ", which is never followed; " +
             remedy("rm");
    case CellResult::Status::kFifo:
      return cell + " is a FIFO (named pipe)" + owner + ", not a file; " + remedy("rm");
    case CellResult::Status::kNotRegular:
      if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return cell + " is a directory" + owner + ", not a file; " + remedy("rmdir");
      }
      return cell + " is not a regular file" + owner + "; " + remedy("rm");
    case CellResult::Status::kOtherOwner:
      return cell + " belongs to another user, " + UserName(result.owner) + "; " +
             remedy("rm");
    case CellResult::Status::kOpenToOthers:
      return cell + " may be written by other users; make it yours alone (chmod go-w -- " +
             ShellQuoted(path) + ")";
    case CellResult::Status::kEmpty:
      return cell + " is empty";
    case CellResult::Status::kSystemError:
      break;
  }
  return cell + " cannot be used: " + std::string(Strerror(result.error));
}

RunOutcome SpawnAndWait(const std::string& path, std::string_view argv0,
                        std::span<const std::string> args, int folder, int inherited) {
  RunOutcome outcome;
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.emplace_back(argv0);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::array<int, 2> report{};
  if (::pipe2(report.data(), O_CLOEXEC) != 0) {
    outcome.error = errno;
    return outcome;
  }
  Descriptor reportRead(report[0]);
  Descriptor reportWrite(report[1]);

  TerminalKeeper terminal;
  // As a shell does for a command it waits for.
  const IgnoredSignals shield({SIGINT, SIGQUIT});
  const PassedOnSignals passedOn;
  pid_t pid = -1;
  {
    const BlockedEndings blocked;
    const ChildStart start{.path = path.c_str(),
                           .argv = argv.data(),
                           .folder = folder,
                           .inherited = inherited,
                           .parent = ::getpid(),
                           .report = reportWrite.get(),
                           .passedOn = &passedOn};
    pid = ::fork();
    if (pid == 0) BecomeProgram(start);
    if (pid < 0) {
      outcome.error = errno;
      return outcome;
    }
    waitedFor = pid;
  }
  ::close(reportWrite.Release());
  int childError = 0;
  const ssize_t n =
      RetryOnInterrupt(::read, reportRead.get(), &childError, sizeof childError);
  if (n == static_cast<ssize_t>(sizeof childError)) {
    static_cast<void>(Reap(pid));
    outcome.error = childError;
    return outcome;
  }
  outcome.started = true;
  WaitForEnd(pid);
  const std::optional<int> status = Reap(pid);
  outcome.stoppedBy = endingSignal;
  if (!status) return outcome;  // not ours to wait for: no status
  if (WIFEXITED(*status)) {
    outcome.exited = true;
    outcome.exitStatus = WEXITSTATUS(*status);
  } else {
    outcome.signal = WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
  }
  if (!outcome.exited || outcome.exitStatus == kBreakStatus || outcome.stoppedBy != 0) {
    terminal.PutBack();
  }
  return outcome;
}

std::string SignalName(int number) {
  for (const SignalEntry& entry : kSignalNames) {
    if (entry.number == number) return std::string(entry.name);
  }
  return "signal " + std::to_string(number);
}

// Whether the lock of the folder open as `self`, which this process could
// not take, is held by someone who may write the folder (or by someone the
// system does not show): the programs give way only to such a holder.
bool HeldByAWriter(int self) {
  struct stat info {};
  if (::fstat(self, &info) != 0) return true;
  return FindFolderLockHolder(info).kind != FolderLockHolder::Kind::kMayNotWrite;
}

bool FolderLockHeld(int folder) {
  const Descriptor self(
      RetryOnInterrupt(::openat, folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (self.get() < 0) return false;
  return ::flock(self.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
         HeldByAWriter(self.get());
}

WorkFolderCleanup RemoveLeftWorkFolder(int folder) {
  WorkFolderCleanup result;
  const auto uncertain = [&](std::string found) {
    result.status = WorkFolderCleanup::Status::kUncertain;
    result.found = std::move(found);
    return result;
  };
  const auto failure = [](std::string_view what, int error) {
    return std::string(what) + ": " + std::string(Strerror(error));
  };
  const std::optional<std::string> name = OnDiskName(folder, kWorkFolder);
  if (!name) return result;
  // The same lock the programs take: no run works here while it is held.
  const Descriptor self(
      RetryOnInterrupt(::openat, folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (self.get() < 0) return uncertain(failure("the folder cannot be locked", errno));
  if (::flock(self.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return uncertain(failure("the folder cannot be locked", errno));
    // Held only by those who may not write the folder: no run works here.
    // Held shared meanwhile, so that a run starting now still sees a holder.
    if (HeldByAWriter(self.get()) || ::flock(self.get(), LOCK_SH | LOCK_NB) != 0 ||
        HeldByAWriter(self.get())) {
      result.status = WorkFolderCleanup::Status::kFolderLocked;
      return result;
    }
  }
  struct stat info {};
  if (::fstatat(folder, name->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return result;
    return uncertain(failure("it cannot be looked at", errno));
  }
  if (S_ISLNK(info.st_mode)) return uncertain("it is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return uncertain("it is not a folder");
  const Descriptor work(RetryOnInterrupt(
      ::openat, folder, name->c_str(),
      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
  if (work.get() < 0) return uncertain(failure("it cannot be opened", errno));
  if (::fstat(work.get(), &info) != 0) return uncertain(failure("it cannot be opened", errno));
  if (!S_ISDIR(info.st_mode)) return uncertain("it is not a folder");
  if (info.st_uid != ::geteuid()) {
    return uncertain("it belongs to another user, " + UserName(info.st_uid));
  }

  const int listed =
      RetryOnInterrupt(::openat, work.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listed < 0) return uncertain(failure("it cannot be read", errno));
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listed), ::closedir);
  if (!entries) {
    const int error = errno;
    ::close(listed);
    return uncertain(failure("it cannot be read", error));
  }
  std::bitset<kHighestWorkFile + 1> numbered;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(entries.get());
    if (entry == nullptr) {
      if (errno != 0) return uncertain(failure("it cannot be read", errno));
      break;
    }
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    const std::size_t number = WorkFileNumber(entryName);
    if (number == 0) {
      return uncertain("it holds " + Shown(entryName) + ", which a run does not make");
    }
    struct stat file {};
    if (::fstatat(work.get(), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return uncertain(failure("it cannot be read", errno));
    }
    if (!S_ISREG(file.st_mode) || file.st_uid != ::geteuid()) {
      return uncertain("it holds " + Shown(entryName) + ", which is not a file of yours");
    }
    numbered.set(number);
  }
  for (std::size_t number = 1; number <= kHighestWorkFile; ++number) {
    if (!numbered.test(number)) continue;
    const std::string fileName = std::to_string(number);
    if (::unlinkat(work.get(), fileName.c_str(), 0) != 0 && errno != ENOENT) {
      return uncertain(failure("it could not be emptied", errno));
    }
  }
  if (::unlinkat(folder, name->c_str(), AT_REMOVEDIR) != 0) {
    return uncertain(failure("it could not be removed", errno));
  }
  result.status = WorkFolderCleanup::Status::kRemoved;
  result.files = numbered.count();
  return result;
}

std::vector<std::string> MissingInputs(const CommandEntry& command, int folder) {
  std::vector<std::string> missing;
  const PairNames pairs = PairsOf(command);
  if (pairs.inputs == nullptr) return missing;
  for (const std::string_view name : *pairs.inputs) {
    if (!InputThere(folder, name, pairs.inputMustBeWritable)) {
      missing.emplace_back(name);
    }
  }
  return missing;
}

std::vector<PairOutput> MarkOutputs(const CommandEntry& command, int folder,
                                    std::span<const std::string> missing) {
  std::vector<PairOutput> marks;
  const PairNames pairs = PairsOf(command);
  if (pairs.inputs == nullptr) return marks;
  for (std::size_t i = 0; i < pairs.inputs->size(); ++i) {
    if (std::find(missing.begin(), missing.end(), (*pairs.inputs)[i]) == missing.end()) {
      marks.push_back(MarkOf(folder, (*pairs.outputs)[i]));
    }
  }
  return marks;
}

std::vector<std::string> UnwrittenOutputs(std::span<const PairOutput> before, int folder) {
  std::vector<std::string> unwritten;
  for (const PairOutput& old : before) {
    const PairOutput now = MarkOf(folder, old.name);
    const bool written = now.existed &&
                         (!old.existed || now.device != old.device ||
                          now.inode != old.inode || now.changeTime != old.changeTime);
    if (!written) unwritten.push_back(old.name);
  }
  return unwritten;
}

PairOutput MarkListing(const CommandEntry& command, int folder) {
  if (command.program != Program::kFilmlist) return {};
  return MarkOf(folder, kListingName);
}

std::vector<std::string> ReadOnlyInputs(const CommandEntry& command, int folder) {
  std::vector<std::string> readOnly;
  const PairNames pairs = PairsOf(command);
  if (pairs.inputs == nullptr || !pairs.inputMustBeWritable) return readOnly;
  for (const std::string_view name : *pairs.inputs) {
    const std::optional<std::string> onDisk = OnDiskName(folder, name);
    struct stat info {};
    if (onDisk && ::fstatat(folder, onDisk->c_str(), &info, 0) == 0 && ReadOnlyFile(info)) {
      readOnly.push_back(*onDisk);
    }
  }
  return readOnly;
}

FolderWrite FolderWritable(int folder) {
  struct statvfs system {};
  if (::fstatvfs(folder, &system) == 0 && (system.f_flag & ST_RDONLY) != 0) {
    return FolderWrite::kReadOnlyFileSystem;
  }
  if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    if (errno == EROFS) return FolderWrite::kReadOnlyFileSystem;
    if (errno == EACCES || errno == EPERM) return FolderWrite::kNotWritable;
  }
  return FolderWrite::kWritable;
}

std::string ChmodLine(std::span<const std::string> names, std::string_view directory) {
  std::string line = "filmcall: to make ";
  line += names.size() == 1 ? "it" : "them";
  line += " writable: chmod u+w --";
  for (const std::string& name : names) {
    std::string path = name;
    if (directory != ".") {
      path = std::string(directory) + (directory.ends_with('/') ? "" : "/") + name;
    }
    line += " " + ShellQuoted(path);
  }
  return line;
}

std::vector<std::string> NotesBeforeTheStart(const CommandEntry& command, int folder,
                                             std::string_view where,
                                             std::string_view program,
                                             std::span<const std::string> missing,
                                             std::span<const PairOutput> outputsBefore,
                                             const PairOutput& listingBefore) {
  std::vector<std::string> notes;
  const std::string by = std::string(program);
  // The names the program uses, each spelled more than once in the folder.
  std::vector<std::string_view> used;
  const PairNames pairs = PairsOf(command);
  if (pairs.inputs != nullptr) {
    used.insert(used.end(), pairs.inputs->begin(), pairs.inputs->end());
    used.insert(used.end(), pairs.outputs->begin(), pairs.outputs->end());
  } else if (command.program == Program::kFilmlist) {
    used = {kTextFiles[0], kTextFiles[1], kListingName, kWorkFolder};
  }
  for (const std::string_view name : used) {
    const std::vector<std::string> spellings = SpellingsAt(folder, name);
    if (spellings.size() < 2) continue;
    notes.push_back("filmcall: " + std::string(where) + " holds " + JoinNames(spellings) +
                    ", spellings of one name; " + by + " uses " +
                    UsedSpelling(name, spellings).value_or(std::string(name)));
  }

  const std::vector<std::string> readOnlyInputs = ReadOnlyInputs(command, folder);
  std::vector<std::string> absent;
  std::vector<std::string> unusable;
  for (const std::string& name : missing) {
    const std::optional<std::string> onDisk = OnDiskName(folder, name);
    if (!onDisk) {
      absent.push_back(name);
    } else if (std::find(readOnlyInputs.begin(), readOnlyInputs.end(), *onDisk) ==
               readOnlyInputs.end()) {
      unusable.push_back(*onDisk);
    }
  }
  const auto waits = [](std::size_t count) {
    return std::string(count == 1 ? " will say so and wait for Enter"
                                  : " will say so for each and wait for Enter");
  };
  if (!absent.empty()) {
    notes.push_back("filmcall: " + JoinNames(absent) + Is(absent.size()) + " not in " +
                    std::string(where) + "; " + by + waits(absent.size()));
  }
  if (!unusable.empty()) {
    notes.push_back("filmcall: " + JoinNames(unusable) + Is(unusable.size()) +
                    " not a file " + by + " can read; it" + waits(unusable.size()));
  }
  if (!readOnlyInputs.empty()) {
    notes.push_back("filmcall: " + JoinNames(readOnlyInputs) + Is(readOnlyInputs.size()) +
                    " read-only, which " + by + " takes as not there; it" +
                    waits(readOnlyInputs.size()));
  }
  std::vector<std::string> readOnlyOutputs;
  for (const PairOutput& output : outputsBefore) {
    if (output.readOnly) readOnlyOutputs.push_back(output.name);
  }
  if (listingBefore.readOnly) readOnlyOutputs.push_back(listingBefore.name);
  if (!readOnlyOutputs.empty()) {
    notes.push_back("filmcall: " + JoinNames(readOnlyOutputs) + Is(readOnlyOutputs.size()) +
                    " read-only, so " + by + " cannot replace " +
                    (readOnlyOutputs.size() == 1 ? "it" : "them"));
  }
  return notes;
}

std::optional<std::uint64_t> CountCatalogueLines(int folder, std::string_view name) {
  const std::optional<std::string> onDisk = OnDiskName(folder, name);
  struct stat info {};
  if (!onDisk || ::fstatat(folder, onDisk->c_str(), &info, 0) != 0 ||
      !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  const Descriptor file(RetryOnInterrupt(::openat, folder, onDisk->c_str(),
                                         O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 65536> buffer{};
  std::size_t have = 0;
  std::size_t at = 0;
  // The next bytes in buffer[at, have); false on a read error. At the
  // physical end, at == have afterwards.
  const auto fill = [&] {
    if (at < have) return true;
    const ssize_t n = RetryOnInterrupt(::read, file.get(), buffer.data(), buffer.size());
    if (n < 0) return false;
    have = static_cast<std::size_t>(n);
    at = 0;
    return true;
  };
  std::uint64_t count = 0;
  for (;;) {
    if (!fill()) return std::nullopt;
    if (AtFileEnd(std::span(buffer).subspan(at, have - at))) return count;
    ++count;
    LineScanner line;
    for (;;) {
      at += line.Scan(std::span(buffer).subspan(at, have - at));
      if (line.Done()) break;
      if (!fill()) return std::nullopt;
      if (at == have) return count;  // the last line, without a line end
    }
  }
}

bool StoppedByBreak(const RunOutcome& outcome) {
  return outcome.exited ? outcome.exitStatus == kBreakStatus
                        : outcome.signal == SIGINT;
}

std::string DescribeFailure(const CommandEntry& command, const RunOutcome& outcome,
                            int folder, std::string_view directory,
                            std::string_view program,
                            std::span<const PairOutput> outputsBefore,
                            const PairOutput& listingBefore) {
  if (StoppedByBreak(outcome)) return "stopped by Ctrl-C";
  if (!outcome.exited) {
    return std::string(program) + " was ended by " + SignalName(outcome.signal);
  }
  const int status = outcome.exitStatus;
  if (status != 0) {
    std::string number = std::to_string(status);
    number.insert(0, 3 - std::min<std::size_t>(3, number.size()), '0');
    std::string why = "run-time error " + number;
    for (const ErrorMeaning& meaning : kErrorMeanings) {
      if (meaning.number == status) why += ": " + std::string(meaning.text);
    }
    if (status == Number(DosError::kFileNotFound) &&
        command.program == Program::kFilmlist) {
      std::vector<std::string> missing;
      for (const std::string_view name : {kTextFiles[0], kTextFiles[1]}) {
        const std::optional<std::string> onDisk = OnDiskName(folder, name);
        struct stat info {};
        if (!onDisk || ::fstatat(folder, onDisk->c_str(), &info, 0) != 0 ||
            !S_ISREG(info.st_mode)) {
          missing.push_back(onDisk.value_or(std::string(name)));
        }
      }
      if (!missing.empty()) {
        why += " (" + JoinNames(missing) +
               (missing.size() == 1 ? " is missing)" : " are missing)");
      }
    }
    return why;
  }
  std::string why = std::string(program) + " reported no success; see its messages above";
  if (FolderLockHeld(folder)) {
    return why + "; another run is working in this folder (it holds the folder lock)";
  }
  if (command.program == Program::kFilmlist) {
    if (OnDiskName(folder, kWorkFolder)) {
      std::string again = "filmcall list";
      if (directory != ".") again += " " + ShellQuoted(directory);
      why += "; a stopped run left the work folder fil.fil: run " + again +
             " again, which removes it when it holds only what a run leaves";
    }
    const std::optional<std::uint64_t> lines = CountCatalogueLines(folder, kTextFiles[0]);
    if (lines && *lines > kEntryLimit) {
      why += "; " + Spelled(folder, kTextFiles[0]) + " has " + std::to_string(*lines) +
             " lines, more than the " + std::to_string(kEntryLimit) +
             " entries a listing can hold";
      if (listingBefore.existed && !OnDiskName(folder, kListingName)) {
        why += "; the older " + listingBefore.name + " was removed";
      }
      why += "; split it into folders of at most " + std::to_string(kEntryLimit) +
             " entries: see \"When something fails\" in the README";
    }
    if (listingBefore.readOnly &&
        !UnwrittenOutputs(std::span(&listingBefore, 1), folder).empty()) {
      why += "; " + listingBefore.name + " is read-only, so it was not replaced";
    }
  } else {
    const std::vector<std::string> unwritten = UnwrittenOutputs(outputsBefore, folder);
    std::vector<std::string> readOnly;
    std::vector<std::string> others;
    for (const std::string& name : unwritten) {
      const bool wasReadOnly =
          std::any_of(outputsBefore.begin(), outputsBefore.end(),
                      [&](const PairOutput& old) { return old.name == name && old.readOnly; });
      (wasReadOnly ? readOnly : others).push_back(name);
    }
    if (!others.empty()) {
      why += "; " + JoinNames(others) + (others.size() == 1 ? " was" : " were") +
             " not written";
    }
    if (!readOnly.empty()) {
      why += "; " + JoinNames(readOnly) +
             (readOnly.size() == 1 ? " was not written: it is" : " were not written: they are") +
             " read-only";
    }
  }
  return why;
}

void EndBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, signal);
  ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
  static_cast<void>(::raise(signal));
  ::_exit(128 + signal);
}

void EndByInterrupt() { EndBySignal(SIGINT); }

int EndingSignalOf(int status) {
  switch (status) {
    case kExitInterrupted:
      return SIGINT;
    case kExitHungUp:
      return SIGHUP;
    case kExitTerminated:
      return SIGTERM;
    default:
      return 0;
  }
}

int FilmcallMain(std::span<const std::string_view> args, const Build& build,
                 std::string_view ownDirectory, std::string_view searchPath,
                 std::ostream& out, std::ostream& err) {
  const Request request = ParseCommandLine(args);
  if (request.kind != Request::Kind::kHelp && !args.empty() &&
      IsReadingCommand(args.front())) {
    return ReadingMain(args, build, ownDirectory, searchPath, out, err, &out == &std::cout);
  }
  switch (request.kind) {
    case Request::Kind::kHelp:
      PrintHelp(out, build);
      out.flush();
      return kExitDone;
    case Request::Kind::kVersion:
      out << "filmcall " << build.version << "\n" << std::flush;
      return kExitDone;
    case Request::Kind::kUsage:
      err << "filmcall: " << request.problem << "\n" << kUsageLine << "\n"
          << std::flush;
      return kExitUsage;
    case Request::Kind::kRun:
      break;
  }

  const CommandEntry& command = *request.command;
  const std::string name(command.name);
  const auto failed = [&](const std::string& why) {
    err << name << ": failed (" << why << ")\n" << std::flush;
    return kExitFailed;
  };

  const std::string program = ProgramName(command.program, build);
  const std::string path = FindProgram(program, ownDirectory, searchPath);
  if (path.empty()) {
    return failed(program + " was not found next to filmcall or on PATH");
  }
  // Opened once; every file of the catalogue is reached through it.
  const Descriptor folder(OpenFolderPath(request.directory));
  if (folder.get() < 0) {
    const int error = errno;
    struct stat info {};
    if (error == ENOTDIR && ::stat(request.directory.c_str(), &info) == 0) {
      return failed(request.directory + " is not a directory");
    }
    return failed("the directory " + request.directory +
                  " cannot be used: " + std::string(Strerror(error)));
  }
  const std::string where = request.directory == "." ? "this folder" : request.directory;
  const std::vector<std::string> missing = MissingInputs(command, folder.get());
  const std::vector<std::string> readOnlyInputs = ReadOnlyInputs(command, folder.get());
  std::vector<std::string> missingShown;
  for (const std::string& input : missing) missingShown.push_back(Spelled(folder.get(), input));
  const std::string findsNone =
      program + " would find none of " + JoinNames(missingShown) + " in " + where;
  if (missing.size() == kTextFiles.size() && readOnlyInputs.empty()) {
    return failed(findsNone + "; it was not started");
  }
  // A run that must write cannot do anything in a folder it may not write.
  if (command.word != "test") {
    const std::string nothing = ", so " + program + " could write nothing there: ";
    const std::string notStarted = "; " + program + " was not started";
    struct stat info {};
    switch (FolderWritable(folder.get())) {
      case FolderWrite::kWritable:
        break;
      case FolderWrite::kReadOnlyFileSystem:
        return failed(where + " is on a read-only file system" + nothing +
                      "copy the catalogue to a folder of your own" + notStarted);
      case FolderWrite::kNotWritable:
        if (::fstat(folder.get(), &info) == 0 && info.st_uid == ::geteuid()) {
          return failed("you may not write in " + where + nothing +
                        "make it writable (chmod u+w -- " + ShellQuoted(request.directory) +
                        ") or copy the catalogue to a folder of your own" + notStarted);
        }
        return failed("you may not write in " + where + nothing + "it belongs to " +
                      UserName(info.st_uid) +
                      "; copy the catalogue to a folder of your own" + notStarted);
    }
  }
  if (missing.size() == kTextFiles.size()) {
    const int status = failed(findsNone + ": " + JoinNames(readOnlyInputs) +
                              Is(readOnlyInputs.size()) + " read-only, which " + program +
                              " takes as not there; it was not started");
    err << ChmodLine(readOnlyInputs, request.directory) << "\n" << std::flush;
    return status;
  }
  const std::string busy = "another run is working in " + where + "; " + program +
                           " was not started";
  if (FolderLockHeld(folder.get())) return failed(busy);
  if (command.program == Program::kFilmlist) {
    const WorkFolderCleanup cleanup = RemoveLeftWorkFolder(folder.get());
    switch (cleanup.status) {
      case WorkFolderCleanup::Status::kNone:
        break;
      case WorkFolderCleanup::Status::kRemoved:
        err << "filmcall: removed the work folder fil.fil that a stopped run left in "
            << where << "\n"
            << std::flush;
        break;
      case WorkFolderCleanup::Status::kFolderLocked:
        return failed(busy);
      case WorkFolderCleanup::Status::kUncertain:
        return failed("fil.fil in " + where +
                      " is not certainly a work folder that a stopped run left: " +
                      cleanup.found + "; look at it and move it away; " + program +
                      " was not started");
    }
  }

  CellPlace cell;
  CellLock lock;
  const CellResult prepared = PrepareChosenCell(build.cellPath, folder.get(),
                                                request.directory, ::getuid(), cell, lock, err);
  if (prepared.status != CellResult::Status::kOk) {
    return failed(DescribeCell(prepared, cell.shown) + "; " + program +
                  " was not started");
  }

  const AccessCode& code = command.program == Program::kFilmpack
                               ? build.packCode
                               : build.listCode;
  std::array<std::string, 2> programArgs = {
      std::string(code.begin(), code.end()), std::string(command.word)};
  const std::size_t count = command.word.empty() ? 1 : 2;
  const std::vector<PairOutput> outputsBefore = MarkOutputs(command, folder.get(), missing);
  const PairOutput listingBefore = MarkListing(command, folder.get());
  // Said before the start, as Ctrl-C at a wait for Enter leaves no room after.
  for (const std::string& note :
       NotesBeforeTheStart(command, folder.get(), where, program, missing, outputsBefore,
                           listingBefore)) {
    err << note << "\n";
  }
  err << std::flush;
  // The read-only files, mended by the line after the result line.
  std::vector<std::string> readOnly = readOnlyInputs;
  for (const PairOutput& output : outputsBefore) {
    if (output.readOnly) readOnly.push_back(output.name);
  }
  if (listingBefore.readOnly) readOnly.push_back(listingBefore.name);
  const auto mend = [&] {
    if (!readOnly.empty()) err << ChmodLine(readOnly, request.directory) << "\n" << std::flush;
  };
  // The program inherits the locked cell: the lock lives as long as it does.
  const RunOutcome outcome = SpawnAndWait(path, program, std::span(programArgs).first(count),
                                          folder.get(), lock.Fd());
  if (!outcome.started) {
    return failed(program + " could not be started: " +
                  std::string(Strerror(outcome.error)));
  }
  if (outcome.stoppedBy != 0) {
    // Standard error may be a pipe nobody reads any more: filmcall must
    // still end by the signal that stopped it.
    const IgnoredSignals quiet({SIGPIPE});
    static_cast<void>(failed("stopped by " + SignalName(outcome.stoppedBy)));
    return outcome.stoppedBy == SIGHUP ? kExitHungUp : kExitTerminated;
  }

  // After Ctrl-C filmcall ends by SIGINT whatever else went wrong, so that
  // a script that called it stops.
  const auto failedRun = [&](const std::string& why) {
    const int status = failed(why);
    mend();
    return StoppedByBreak(outcome) ? kExitInterrupted : status;
  };
  const CellResult read = ReadCell(cell.path, cell.folder);
  if (read.status != CellResult::Status::kOk) {
    return failedRun(DescribeCell(read, cell.shown) + " after the run");
  }
  if (read.device != prepared.device || read.inode != prepared.inode) {
    return failedRun("the completion cell " + cell.shown + " was replaced during the run");
  }
  // A 0 in the cell counts only from a program that ended by itself with
  // status 0: one that was killed or stopped may have written it before.
  if (read.value != 0 || !outcome.exited || outcome.exitStatus != 0) {
    return failedRun(DescribeFailure(command, outcome, folder.get(), request.directory,
                                     program, outputsBefore, listingBefore));
  }
  std::vector<std::string> notThere;
  for (const std::string& input : missingShown) {
    if (std::find(readOnlyInputs.begin(), readOnlyInputs.end(), input) == readOnlyInputs.end()) {
      notThere.push_back(input);
    }
  }
  std::vector<std::string> parts;
  if (!notThere.empty()) {
    parts.push_back(JoinNames(notThere) + (notThere.size() == 1 ? " was" : " were") +
                    " not there");
  }
  if (!readOnlyInputs.empty()) {
    parts.push_back(JoinNames(readOnlyInputs) +
                    (readOnlyInputs.size() == 1 ? " was taken as not there: it is"
                                                : " were taken as not there: they are") +
                    " read-only");
  }
  out << name << ": done";
  for (std::size_t i = 0; i < parts.size(); ++i) out << (i == 0 ? " (" : "; ") << parts[i];
  out << (parts.empty() ? "" : ")") << "\n" << std::flush;
  mend();
  return kExitDone;
}

}  // namespace film::call
