// filmcall: the command line, the program lookup, the completion cell as the
// calling side sees it (with its lock), the start of a program with the
// terminal passed through, the explanation of a failed run, and the result
// line.
#include "tools/filmcall.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include "common/film_set.h"
#include "common/runtime.h"
#include "lister/text_file.h"
#include "lister/text_lines.h"
#include "lister/title_sort.h"
#include "platform/cell_file.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "platform/posix_retry.h"
#include "tools/catalogue_folder.h"
#include "tools/ignored_signals.h"
#include "tools/reading.h"

// posix_spawn hands this on unchanged, so the started program sees the same environment variables
// as filmcall.
extern char** environ;

namespace film::call {
namespace {

constexpr std::string_view kUsageLine =
    "usage: filmcall pack|unpack|test|list [DIRECTORY]   (or --help, --version)";

// The status of a program that caught Ctrl-C itself and then exited normally. StoppedByBreak
// treats it like a death by SIGINT, and SpawnAndWait puts the terminal back after it.
constexpr int kBreakStatus = static_cast<int>(ExitStatus::kBreak);

// The meanings of the run-time error numbers the programs end with.
struct ErrorMeaning {
  int number;
  std::string_view text;
};
// DescribeFailure searches this by exit status. A status that is not listed is still reported by
// its number, just without a text.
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
// Written with the platform's own macros because signal numbers differ between systems. SignalName
// falls back to the plain number for a signal that is not listed.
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
  // The index is kept, so entry i of kTextFiles and entry i of kPackedFiles belong to the same
  // pair. MarkOutputs depends on this when it goes from an input to its output.
  for (std::size_t i = 0; i < kFilmSet.size(); ++i) names[i] = kFilmSet[i].*side;
  return names;
}
constexpr auto kTextFiles = SideOfFilmSet(&FilmPair::textFile);
constexpr auto kPackedFiles = SideOfFilmSet(&FilmPair::packedFile);

// Closes the descriptor when it goes out of scope.
class Descriptor {
 public:
  // Takes ownership of `fd`. A negative value from a failed open is allowed and is simply not
  // closed, so callers can wrap first and check afterwards.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and by the second time that number might belong to
  // another open file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Gives the descriptor up to the caller.
  [[nodiscard]] int Release() {
    const int fd = fd_;
    // With -1 the destructor does nothing, so the descriptor stays open for its new owner.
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

// `error` is an errno value. DescribeCell turns it into words for this status.
CellResult SystemError(int error) {
  CellResult result;
  result.status = CellResult::Status::kSystemError;
  result.error = error;
  return result;
}

// A value that matches no case leaves the switch and is reported as a system error, so a new
// CellCheck value needs its own case here and a text in DescribeCell.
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
CellResult OpenCell(const std::string& path, int flags, int& fd) {
  const CellOpening opening = OpenCellFile(path, flags, OthersMayWrite::kRefused);
  fd = opening.fd;
  CellResult result = WithStatus(StatusOf(opening.check));
  // These details are copied for a refused cell too: DescribeCell names the owner, and
  // FilmcallMain compares device and inode to notice a cell replaced during the run.
  result.error = opening.error;
  result.owner = opening.owner;
  result.device = opening.device;
  result.inode = opening.inode;
  return result;
}

// True when `path` still names the file open as `fd` (itself, not a link).
bool StillNamed(const std::string& path, int fd) {
  struct stat opened {};
  struct stat named {};
  // Device and inode together identify a file. lstat makes a link at `path` count as something
  // else even if it leads to the same file, and a failed call, such as for a removed path, also
  // gives false.
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The folder part of `path` ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/cell" the part before the slash is empty, so the root is returned explicitly;
  // "/tmp/cell" gives "/tmp".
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
  // Removing an entry needs write and search permission on its folder, not on the entry itself. A
  // folder that cannot be examined counts as closed.
  if (::stat(folder.c_str(), &info) != 0 ||
      ::access(folder.c_str(), W_OK | X_OK) != 0) {
    return Removal::kFolderClosed;
  }
  // For example, with a folder of mode 1777 owned by root, user 1000 may remove an entry of user
  // 1000, but gets kStickyFolder for one of user 1001.
  if ((info.st_mode & S_ISVTX) == 0 || owner == self || info.st_uid == self) {
    return Removal::kMay;
  }
  return Removal::kStickyFolder;
}

std::string UserName(unsigned long uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when there is no such user and then leaves `found` null, so both are
  // tested. The name points into `buffer` and is copied into the result before the buffer goes
  // away.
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
      // Inside single quotes a shell takes every character literally except the quote itself. So
      // the quoting is closed, an escaped quote added and the quoting opened again: it's becomes
      // 'it'\''s'.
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
    // The last name is joined by "and", the earlier ones by commas: "a", "a and b", "a, b and c".
    // An empty list gives an empty string.
    if (i > 0) joined += i + 1 == names.size() ? " and " : ", ";
    joined += names[i];
  }
  return joined;
}

// True when filmpack will find `name` in `directory` as the input of a
// pair: a regular file (any letter case) that may be opened for reading,
// and, when `mustBeWritable`, one that has a write permission bit, which is
// how the program tells a packed file that may not be written.
bool InputThere(const std::string& directory, std::string_view name,
                bool mustBeWritable) {
  const ResolvedName resolved = ResolveDosName(directory, name);
  struct stat info {};
  // Only a regular file is opened: opening a device may do something.
  if (resolved.error != DosError::kNone || !resolved.exists ||
      ::stat(resolved.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  // The file may be exchanged between the stat above and this open. O_NONBLOCK keeps the open from
  // hanging on a FIFO put there, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const Descriptor file(RetryOnInterrupt(::open, resolved.path.c_str(),
                                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
  // The type is checked again on the open descriptor, which can no longer be exchanged, and `info`
  // then holds the mode of the file really opened.
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  // Looks at the write bits of owner, group and others alike and not at what this user may do:
  // mode 0444 fails, mode 0464 passes.
  return !mustBeWritable || (info.st_mode & 0222) != 0;
}

// The input and output names of the five pairs of `command` (pack or
// unpack); nothing for the other commands.
struct PairNames {
  // Points at kTextFiles or kPackedFiles, which last for the whole run. Null means that the
  // command has no pairs, and callers test `inputs` before using either pointer.
  const std::array<std::string_view, kFilmSet.size()>* inputs = nullptr;
  const std::array<std::string_view, kFilmSet.size()>* outputs = nullptr;
  bool inputMustBeWritable = false;
};

PairNames PairsOf(const CommandEntry& command) {
  // The empty result makes MissingInputs and MarkOutputs return empty lists, so listing and
  // testing are never held back for missing pair files.
  if (command.program != Program::kFilmpack || command.word == "test") return {};
  if (command.word == "packen") return {&kTextFiles, &kPackedFiles, false};
  // What is left is unpacking. Only here must the input have a write bit, since the packed files
  // are the input.
  return {&kPackedFiles, &kTextFiles, true};
}

// What can be seen of `name` in `directory` now.
PairOutput MarkOf(const std::string& directory, std::string_view name) {
  PairOutput mark;
  // The name is filled in even when nothing is found, because UnwrittenOutputs looks the file up
  // again by it after the run.
  mark.name = std::string(name);
  const ResolvedName resolved = ResolveDosName(directory, name);
  struct stat info {};
  if (resolved.error != DosError::kNone || !resolved.exists ||
      ::lstat(resolved.path.c_str(), &info) != 0) {
    return mark;
  }
  mark.existed = true;
  mark.device = info.st_dev;
  mark.inode = info.st_ino;
  // Seconds and nanoseconds become one number that can be compared directly: 2 s and 5 ns give
  // 2000000005. The system moves the change time on when a file is written, even if the file keeps
  // its inode and size.
  mark.changeTime = static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL +
                    info.st_ctim.tv_nsec;
  return mark;
}

// The number of catalogue lines of the regular file `name` in `folder` by
// the text-line rules; nothing when it cannot be read.
std::optional<std::size_t> CatalogueLines(const CatalogueFolder& folder,
                                          std::string_view name) {
  const FileBytes file = folder.Read(name);
  if (!file.found) return std::nullopt;
  // The span only views `file.bytes`, so `file` must stay alive and unchanged while `lines` is in
  // use.
  TextLines lines(std::span(reinterpret_cast<const std::uint8_t*>(file.bytes.data()),
                            file.bytes.size()));
  std::size_t count = 0;
  // Lines are counted by reading through them with TextLines, so the count follows its idea of a
  // line end and not a plain count of newline characters.
  for (; !lines.AtEnd(); ++count) static_cast<void>(lines.Next());
  return count;
}

// The test for a regular file is needed because a directory passes X_OK when it may be searched.
// stat follows links, so a link to a program is accepted.
bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The child moves to the catalogue folder before the program is executed, so a relative path would
// be looked up from there. In "/home/a", "bin/filmpack" becomes "/home/a/bin/filmpack". If the
// current folder cannot be told, the path is returned as it came.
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
    // The tests run from left to right and stop at the first that fails: no terminal, not in the
    // foreground, settings not readable. `settings_` is meaningful only when all three succeed.
    saved_ = fd_.get() >= 0 && ::tcgetpgrp(fd_.get()) == ::getpgrp() &&
             ::tcgetattr(fd_.get(), &settings_) == 0;
  }
  // Without saved settings this does nothing, so it may be called after a run with no terminal at
  // all.
  void PutBack() {
    if (!saved_) return;
    // A filmcall in the background must not be stopped for this. Its main
    // ignores SIGTTOU for the whole run already; this scope is for other
    // callers of SpawnAndWait, which may not.
    const IgnoredSignals shield({SIGTTOU});
    (void)RetryOnInterrupt(::tcsetattr, fd_.get(), TCSANOW, &settings_);
  }

 private:
  // Stays open for the whole life of the object, since PutBack writes the settings through the
  // same descriptor.
  Descriptor fd_;
  bool saved_ = false;
  termios settings_{};
};

// posix_spawn's file actions and attributes, destroyed at the end.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
  }
  // Both objects may own memory of the library. A copy would share it, and two destructors would
  // then destroy it twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
};

// The view points at storage of the C library that a later strerror call may overwrite. The
// callers copy it into a string at once.
std::string_view Strerror(int error) { return std::strerror(error); }

// The statements about exit status, waiting and Ctrl-C describe FilmcallMain and PrepareCell, so
// they must change together. The last line asks CellPath for the current directory, because help
// takes no DIRECTORY; with a relative cell setting a real run uses the cell in its own DIRECTORY.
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
      << kEntrySlots << " entries)\n"
         "\n"
         "What \"whole\" promises: a packed file carries no check data. A stream\n"
         "that is cut short or holds a code that cannot stand at its place is\n"
         "always found; a changed byte that still forms a valid stream is not.\n"
         "check --against compares with the text files, which finds that too.\n"
         "\n"
         "Exit status: 0 when the completion cell said success, 1 when it did not\n"
         "or the program could not be started, 2 for a wrong command line. For\n"
         "the reading commands: 0 done (check: every packed file whole and, with\n"
         "--against, the same as its text file), 1 otherwise, 2 as above.\n"
         "Ctrl-C stops the program and then filmcall itself by SIGINT, so that a\n"
         "script that called it stops too. While another filmcall of this user\n"
         "holds the completion cell, filmcall says so once and waits for it.\n"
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

// The same name serves for the search, as argv[0] of the started program and in messages. With a
// suffix "-x" the packer is looked for as "filmpack-x".
std::string ProgramName(Program program, const Build& build) {
  std::string name = program == Program::kFilmpack ? "filmpack" : "filmlist";
  name += build.programSuffix;
  return name;
}

// `kind` is set only for help, version and a complete command. Each wrong command line returns
// with `problem` filled in and `kind` at its initial value.
Request ParseCommandLine(std::span<const std::string_view> args) {
  Request request;
  // The help options win wherever they stand, even in a line that is otherwise wrong. The bare
  // word "help" counts only in first place, since later it may be a directory: "pack help" packs
  // in the folder help.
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
    // Points into the kCommands table and is not a copy, so FilmcallMain can use it after this
    // function has returned.
    if (entry.name == first) request.command = &entry;
  }
  if (request.command == nullptr) {
    request.problem = "unknown command '" + std::string(first) + "'";
    return request;
  }
  if (args.size() > 2) {
    // The command was already found, so it is cleared again: a request with a problem carries no
    // command.
    request.command = nullptr;
    request.problem = "too many arguments";
    return request;
  }
  if (args.size() == 2) {
    // An empty word, such as a script passes for a quoted variable without a value, gets its own
    // message here instead of failing later as a directory that cannot be used.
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

// The folder of filmcall is tried before PATH, so programs installed beside it win over others of
// the same name. An empty result means not found.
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
    // An empty PATH entry means the current directory, as in a shell: ":/usr/bin" tries "." and
    // then "/usr/bin". An empty search path is one empty entry, so the current directory is tried
    // then too.
    if (entry.empty()) entry = ".";
    const std::string candidate = std::string(entry) + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return Absolute(candidate);
    // Tested after the candidate, so that the last entry, which has no colon behind it, is tried
    // as well.
    if (end == std::string_view::npos) break;
    // After a trailing colon `start` equals the length. substr accepts that and gives one more
    // empty entry.
    start = end + 1;
  }
  return "";
}

std::string OwnDirectory() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without reporting it and adds no terminating null. A result that
  // fills the buffer may be cut, so it is dropped; the empty string makes FindProgram go straight
  // to PATH.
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
  // A relative cell is placed in the catalogue folder, because that is the working directory the
  // program is started in. "CELL" with "/films" gives "/films/CELL".
  return std::string(directory) + "/" + path;
}

CellLock::~CellLock() {
  // Closing gives up the flock and lets a waiting filmcall go on, so the CellLock has to live
  // until the cell has been read.
  if (fd_ >= 0) ::close(fd_);
}

// On kOk the cell is locked, holds the preset and is identified by the device and inode in the
// result. On any other status `lock` is left as it was.
CellResult PrepareCell(const std::string& path, CellLock& lock,
                       std::ostream& note) {
  bool noted = false;
  for (;;) {
    int fd = -1;
    // The open must not change the content, since another filmcall may still be waiting for its
    // result in this file. So there is no O_TRUNC, and the preset is written only once the lock is
    // held.
    const CellResult opened = OpenCell(path, O_WRONLY | O_CREAT, fd);
    if (opened.status != CellResult::Status::kOk) return opened;
    // Closes the file on each early return and before each new round of the loop.
    Descriptor cell(fd);
    // The first try does not block, so that the note can be printed before filmcall goes quiet in
    // the blocking flock below.
    if (::flock(cell.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return SystemError(errno);
      if (!noted) {
        note << "filmcall: waiting for another calling program to finish with the "
                "completion cell "
             << path << "\n"
             << std::flush;
        // The loop may come round again after a replaced cell; this keeps the note to a single
        // line.
        noted = true;
      }
      if (RetryOnInterrupt(::flock, cell.get(), LOCK_EX) != 0) return SystemError(errno);
      // The cell may have been removed or replaced during the wait: the lock
      // then guards a file nobody else will open, so open the path again.
      if (!StillNamed(path, cell.get())) continue;
    }
    // A program that dies or stops before it reports leaves this byte behind, so the result of an
    // earlier run cannot be taken for its own.
    const std::uint8_t preset = kCellPreset;
    const ssize_t written = RetryOnInterrupt(::pwrite, cell.get(), &preset, 1, 0);
    // A write of 0 bytes sets no errno, so EIO stands in for the reason.
    if (written != 1) return SystemError(written < 0 ? errno : EIO);
    if (lock.fd_ >= 0) ::close(lock.fd_);
    // Release comes last, after everything that can fail: until then an error closes the file and
    // drops the lock with it.
    lock.fd_ = cell.Release();
    return opened;
  }
}

// Opens the cell again by its path instead of using the locked descriptor, so the caller can see
// from device and inode whether the path now leads to another file. Without O_CREAT a cell that
// has vanished is an error and is not made anew.
CellResult ReadCell(const std::string& path) {
  int fd = -1;
  CellResult result = OpenCell(path, O_RDONLY, fd);
  if (result.status != CellResult::Status::kOk) return result;
  const Descriptor cell(fd);
  const ssize_t n = RetryOnInterrupt(::pread, cell.get(), &result.value, 1, 0);
  if (n == 1) return result;
  // A successful read of 0 bytes means the file has been emptied. errno says nothing in that case,
  // so it has a status of its own.
  if (n == 0) return WithStatus(CellResult::Status::kEmpty);
  return SystemError(errno);
}

std::string DescribeCell(const CellResult& result, const std::string& path) {
  const std::string cell = "the completion cell " + path;
  const bool ours = result.owner == ::geteuid();
  // Empty for our own cell, so that the texts below read properly both with and without an owner:
  // " is a symbolic link" or " is a symbolic link of another user, ...".
  const std::string owner = ours ? "" : " of another user, " + UserName(result.owner);
  // What the reader can do about a cell that sits there wrongly.
  const auto remedy = [&](std::string_view remove) {
    // The "--" keeps a path that begins with a hyphen from being read as an option when the reader
    // pastes the command.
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
      // The status does not tell a directory from a device or socket, so the path is looked at
      // again: a directory needs rm -r, and plain rm would refuse it.
      if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return cell + " is a directory" + owner + ", not a file; " + remedy("rm -r");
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

// `started` tells the two kinds of failure apart: while it is unset, `error` says why nothing ran;
// once it is set, `exited` with `exitStatus`, or `signal`, says how the program ended.
RunOutcome SpawnAndWait(const std::string& path, std::string_view argv0,
                        std::span<const std::string> args,
                        const std::string& directory) {
  RunOutcome outcome;
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.emplace_back(argv0);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // The pointers lead into the strings of `words`, which must therefore not be changed or
  // destroyed before posix_spawn has returned.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (const int error =
          ::posix_spawn_file_actions_addchdir_np(&setup.actions, directory.c_str());
      error != 0) {
    // The posix_spawn functions return the error number and do not report through errno. The
    // change of folder takes place in the child only, so a relative `directory` keeps its meaning
    // for filmcall's later checks.
    outcome.error = error;
    return outcome;
  }
  // An ignored signal stays ignored across exec. Without this reset the program would inherit the
  // ignored SIGINT and SIGQUIT from the shield below, and Ctrl-C would not reach it.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGTTOU);
  sigset_t none;
  // The child starts with no signal blocked, whatever mask the caller of this function has.
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  ::posix_spawnattr_setsigmask(&setup.attributes, &none);
  ::posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Must be made before the start, or it might save settings that the program has already changed.
  TerminalKeeper terminal;
  // As a shell does for a command it waits for.
  const IgnoredSignals shield({SIGINT, SIGQUIT});
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, path.c_str(), &setup.actions,
                                  &setup.attributes, argv.data(), environ);
  if (error != 0) {
    outcome.error = error;
    return outcome;
  }
  outcome.started = true;
  int status = 0;
  // `started` is already true here, so the caller goes on to read the cell even without a status.
  if (RetryOnInterrupt(::waitpid, pid, &status, 0) < 0) {
    return outcome;  // not ours to wait for: no status
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitStatus = WEXITSTATUS(status);
  } else {
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  // These are the endings in which the program may have left the terminal in key-by-key mode.
  // After any other exit status the terminal stays as the program left it.
  if (!outcome.exited || outcome.exitStatus == kBreakStatus) terminal.PutBack();
  return outcome;
}

std::string SignalName(int number) {
  for (const SignalEntry& entry : kSignalNames) {
    if (entry.number == number) return std::string(entry.name);
  }
  return "signal " + std::to_string(number);
}

bool FolderLockHeld(const std::string& directory) {
  const Descriptor folder(
      RetryOnInterrupt(::open, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  // A folder that cannot be opened counts as not locked; this check only adds a reason and does
  // not replace the lock itself.
  if (folder.get() < 0) return false;
  // If the lock is free, this call takes it for a moment, and closing the descriptor on return
  // gives it back. The answer is therefore a snapshot: another run may begin right afterwards.
  return ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The result serves three purposes in FilmcallMain: refusing a run in which no input is there,
// choosing the outputs to watch, and the remark after "done".
std::vector<std::string> MissingInputs(const CommandEntry& command,
                                       const std::string& directory) {
  std::vector<std::string> missing;
  const PairNames pairs = PairsOf(command);
  if (pairs.inputs == nullptr) return missing;
  for (const std::string_view name : *pairs.inputs) {
    if (!InputThere(directory, name, pairs.inputMustBeWritable)) {
      missing.emplace_back(name);
    }
  }
  return missing;
}

std::vector<PairOutput> MarkOutputs(const CommandEntry& command,
                                    const std::string& directory,
                                    std::span<const std::string> missing) {
  std::vector<PairOutput> marks;
  const PairNames pairs = PairsOf(command);
  if (pairs.inputs == nullptr) return marks;
  for (std::size_t i = 0; i < pairs.inputs->size(); ++i) {
    // A pair without its input is not expected to produce anything, so its output is not watched
    // and cannot be named later as not written.
    if (std::find(missing.begin(), missing.end(), (*pairs.inputs)[i]) == missing.end()) {
      marks.push_back(MarkOf(directory, (*pairs.outputs)[i]));
    }
  }
  return marks;
}

std::vector<std::string> UnwrittenOutputs(std::span<const PairOutput> before,
                                          const std::string& directory) {
  std::vector<std::string> unwritten;
  for (const PairOutput& old : before) {
    const PairOutput now = MarkOf(directory, old.name);
    // A new file, one put in place of the old, and one rewritten in place all count as written. A
    // file that is unchanged or gone does not: the same inode with change time 100 before and 200
    // after is written, with 100 both times it is not.
    const bool written = now.existed &&
                         (!old.existed || now.device != old.device ||
                          now.inode != old.inode || now.changeTime != old.changeTime);
    if (!written) unwritten.push_back(old.name);
  }
  return unwritten;
}

bool StoppedByBreak(const RunOutcome& outcome) {
  return outcome.exited ? outcome.exitStatus == kBreakStatus
                        : outcome.signal == SIGINT;
}

// Goes from the surest reason to the weakest: Ctrl-C, a signal, an error number, and last of all
// clues found in the folder. It looks at the folder as it is now, so it must be called straight
// after the run.
std::string DescribeFailure(const CommandEntry& command,
                            const RunOutcome& outcome,
                            const std::string& directory,
                            std::string_view program,
                            std::span<const PairOutput> outputsBefore) {
  if (StoppedByBreak(outcome)) return "stopped by Ctrl-C";
  if (!outcome.exited) {
    return std::string(program) + " was ended by " + SignalName(outcome.signal);
  }
  const int status = outcome.exitStatus;
  if (status != 0) {
    std::string number = std::to_string(status);
    // Pads to three digits, so 5 is shown as "005". std::min keeps the unsigned subtraction from
    // going below zero for a longer number.
    number.insert(0, 3 - std::min<std::size_t>(3, number.size()), '0');
    std::string why = "run-time error " + number;
    for (const ErrorMeaning& meaning : kErrorMeanings) {
      if (meaning.number == status) why += ": " + std::string(meaning.text);
    }
    if (status == Number(DosError::kFileNotFound) &&
        command.program == Program::kFilmlist) {
      const CatalogueFolder folder(directory);
      std::vector<std::string> missing;
      // The listing is made from the first two text files only, so just these can be the missing
      // ones. If both are there now, the message stays as it is.
      for (const std::string_view name : {kTextFiles[0], kTextFiles[1]}) {
        struct stat info {};
        if (!folder.Stat(name, info)) missing.emplace_back(name);
      }
      if (!missing.empty()) {
        why += " (" + JoinNames(missing) +
               (missing.size() == 1 ? " is missing)" : " are missing)");
      }
    }
    return why;
  }
  // The program exited with status 0 here, yet the cell does not hold success, so the remaining
  // steps look for the cause in the folder.
  std::string why = std::string(program) + " reported no success; see its messages above";
  if (FolderLockHeld(directory)) {
    // Returns at once, since the work folder or unchanged files found below could belong to the
    // other run and would mislead.
    return why + "; another run is working in this folder (it holds the folder lock)";
  }
  if (command.program == Program::kFilmlist) {
    if (const ResolvedName work = ResolveDosName(directory, "fil.fil"); work.exists) {
      why += "; a stopped run left the work folder fil.fil: remove it with rm -r -- " +
             ShellQuoted(work.path) + " and run again";
    }
    const std::optional<std::size_t> lines =
        CatalogueLines(CatalogueFolder(directory), kTextFiles[0]);
    // A file with exactly kEntryLimit lines still fits and is not mentioned; one that cannot be
    // read gives no count and is passed over.
    if (lines && *lines > kEntryLimit) {
      why += "; film1.inf has " + std::to_string(*lines) + " lines, more than the " +
             std::to_string(kEntryLimit) + " entries a listing can hold";
    }
  } else {
    const std::vector<std::string> unwritten = UnwrittenOutputs(outputsBefore, directory);
    if (!unwritten.empty()) {
      why += "; " + JoinNames(unwritten) +
             (unwritten.size() == 1 ? " was" : " were") + " not written";
    }
  }
  return why;
}

void EndByInterrupt() {
  struct sigaction action {};
  // The order matters: the default action is set before SIGINT is unblocked, so a SIGINT already
  // pending ends the process instead of meeting the old setting. The calling shell then sees a
  // death by signal, which a plain exit status would not show it.
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
  // Normally does not return. The _exit behind it makes sure that the function does not return in
  // any case.
  static_cast<void>(::raise(SIGINT));
  ::_exit(kExitInterrupted);
}

int FilmcallMain(std::span<const std::string_view> args, const Build& build,
                 std::string_view ownDirectory, std::string_view searchPath,
                 std::ostream& out, std::ostream& err) {
  const Request request = ParseCommandLine(args);
  // Asked before the switch, so that reading commands go to ReadingMain whatever ParseCommandLine
  // made of them. Help still wins: "show --help" prints the help text.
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
  // Prints the one failure line and returns the exit status, so each check below can report and
  // leave in a single statement.
  const auto failed = [&](const std::string& why) {
    err << name << ": failed (" << why << ")\n" << std::flush;
    return kExitFailed;
  };

  const std::string program = ProgramName(command.program, build);
  const std::string path = FindProgram(program, ownDirectory, searchPath);
  if (path.empty()) {
    return failed(program + " was not found next to filmcall or on PATH");
  }
  struct stat info {};
  // This and the checks after it come before PrepareCell, so a run that cannot work neither waits
  // for the cell nor overwrites it.
  if (::stat(request.directory.c_str(), &info) != 0) {
    return failed("the directory " + request.directory +
                  " cannot be used: " + std::string(Strerror(errno)));
  }
  if (!S_ISDIR(info.st_mode)) {
    return failed(request.directory + " is not a directory");
  }
  const std::string where = request.directory == "." ? "this folder" : request.directory;
  const std::vector<std::string> missing = MissingInputs(command, request.directory);
  // True only when all five inputs are missing, since listing and testing yield an empty list.
  // With some missing the run goes ahead, and they are named after "done".
  if (missing.size() == kTextFiles.size()) {
    return failed(program + " would find none of " + JoinNames(missing) + " in " + where +
                  "; it was not started");
  }
  if (FolderLockHeld(request.directory)) {
    return failed("another run is working in " + where + "; " + program +
                  " was not started");
  }

  const std::string cell = CellPath(build.cellPath, request.directory, ::getuid());
  // Lives until FilmcallMain returns, so no other filmcall can preset the cell between the start
  // of the program and the reading of its result.
  CellLock lock;
  const CellResult prepared = PrepareCell(cell, lock, err);
  if (prepared.status != CellResult::Status::kOk) {
    return failed(DescribeCell(prepared, cell) + "; " + program +
                  " was not started");
  }

  const AccessCode& code = command.program == Program::kFilmpack
                               ? build.packCode
                               : build.listCode;
  std::array<std::string, 2> programArgs = {
      std::string(code.begin(), code.end()), std::string(command.word)};
  // A command without a word passes the access code alone; an empty second argument would still be
  // an argument to the program.
  const std::size_t count = command.word.empty() ? 1 : 2;
  // Has to be taken before the start, because UnwrittenOutputs compares the folder after the run
  // with these marks.
  const std::vector<PairOutput> outputsBefore =
      MarkOutputs(command, request.directory, missing);
  const RunOutcome outcome = SpawnAndWait(
      path, program, std::span(programArgs).first(count), request.directory);
  if (!outcome.started) {
    return failed(program + " could not be started: " +
                  std::string(Strerror(outcome.error)));
  }

  // After Ctrl-C filmcall ends by SIGINT whatever else went wrong, so that
  // a script that called it stops.
  const auto failedRun = [&](const std::string& why) {
    const int status = failed(why);
    // The failure line is printed all the same; only the returned status changes, which tells the
    // caller to end by SIGINT.
    return StoppedByBreak(outcome) ? kExitInterrupted : status;
  };
  const CellResult read = ReadCell(cell);
  if (read.status != CellResult::Status::kOk) {
    return failedRun(DescribeCell(read, cell) + " after the run");
  }
  // The lock and the preset belong to the file opened before the start. A different file at this
  // path was neither locked nor preset, so its byte proves nothing about this run.
  if (read.device != prepared.device || read.inode != prepared.inode) {
    return failedRun("the completion cell " + cell + " was replaced during the run");
  }
  // The cell alone decides: with 0 in it the run is done, whatever the exit status was. The
  // outcome is used only to explain a failure.
  if (read.value != 0) {
    return failedRun(
        DescribeFailure(command, outcome, request.directory, program, outputsBefore));
  }
  out << name << ": done";
  // Inputs that were absent before the start do not make the run a failure but are named, as in
  // "pack: done (film3.inf was not there)".
  if (!missing.empty()) {
    out << " (" << JoinNames(missing) << (missing.size() == 1 ? " was" : " were")
        << " not there)";
  }
  out << "\n" << std::flush;
  return kExitDone;
}

}  // namespace film::call
