// filmcall: the command line, the program lookup, the completion cell as the
// calling side sees it, the start of a program with the terminal passed
// through, and the result line.
#include "tools/filmcall.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix_platform.h"

extern char** environ;

namespace film::call {
namespace {

constexpr std::string_view kUsageLine =
    "usage: filmcall pack|unpack|test|list [DIRECTORY]   (or --help, --version)";

int OpenRetrying(const char* path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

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

// Opens the cell without following a symbolic link or waiting on a FIFO and
// checks that it is a regular file of ours that nobody else may write.
// Returns kOk with the descriptor in `fd`.
CellResult OpenCell(const std::string& path, int flags, int& fd) {
  fd = -1;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return WithStatus(CellResult::Status::kNotRegular);
  }
  const int opened = OpenRetrying(
      path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (opened < 0) {
    if (errno == ELOOP) return WithStatus(CellResult::Status::kNotRegular);
    return SystemError(errno);
  }
  if (::fstat(opened, &info) != 0) {
    const int error = errno;
    ::close(opened);
    return SystemError(error);
  }
  CellResult::Status status = CellResult::Status::kOk;
  if (!S_ISREG(info.st_mode)) {
    status = CellResult::Status::kNotRegular;
  } else if (info.st_uid != ::geteuid()) {
    status = CellResult::Status::kOtherOwner;
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    status = CellResult::Status::kOpenToOthers;
  }
  if (status != CellResult::Status::kOk) {
    ::close(opened);
    return WithStatus(status);
  }
  fd = opened;
  return WithStatus(CellResult::Status::kOk);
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

// Ignores SIGINT and SIGQUIT while a program runs, as a shell does for a
// command it waits for; the previous handling comes back at the end.
class BreakShield {
 public:
  BreakShield() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &oldInterrupt_);
    ::sigaction(SIGQUIT, &ignore, &oldQuit_);
  }
  ~BreakShield() {
    ::sigaction(SIGINT, &oldInterrupt_, nullptr);
    ::sigaction(SIGQUIT, &oldQuit_, nullptr);
  }
  BreakShield(const BreakShield&) = delete;
  BreakShield& operator=(const BreakShield&) = delete;

 private:
  struct sigaction oldInterrupt_ {};
  struct sigaction oldQuit_ {};
};

// The controlling terminal's settings before a start, to be put back when
// the program could not do so itself (it was killed in the middle of a wait
// for Enter, with the terminal in key-by-key mode).
class TerminalKeeper {
 public:
  TerminalKeeper()
      : fd_(OpenRetrying("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0)) {
    saved_ = fd_.get() >= 0 && ::tcgetattr(fd_.get(), &settings_) == 0;
  }
  void PutBack() {
    if (!saved_) return;
    // A filmcall in the background must not be stopped for this.
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, &old);
    while (::tcsetattr(fd_.get(), TCSANOW, &settings_) != 0 && errno == EINTR) {
    }
    ::sigaction(SIGTTOU, &old, nullptr);
  }

 private:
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
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
};

std::string_view Strerror(int error) { return std::strerror(error); }

void PrintHelp(std::ostream& out, const Build& build) {
  out << "Usage: filmcall COMMAND [DIRECTORY]\n"
         "       filmcall --help | --version\n"
         "\n"
         "Runs filmpack or filmlist on the catalogue in DIRECTORY (default: the\n"
         "current directory) as their calling program: sets the completion cell\n"
         "to a value other than 0, starts the program with its access code and\n"
         "command word, waits for it, reads the cell and prints one line,\n"
         "\"COMMAND: done\" or \"COMMAND: failed (REASON)\".\n"
         "\n"
         "Commands:\n"
         "  pack     filmpack packen    film1.inf ... film5.inf -> film1 ... film5\n"
         "  unpack   filmpack enpacken  film1 ... film5 -> film1.inf ... film5.inf\n"
         "  test     filmpack test      touches no file; shows that filmpack runs\n"
         "  list     filmlist           film1.inf + film2.inf -> fil.001\n"
         "\n"
         "Exit status: 0 when the completion cell said success, 1 when it did not\n"
         "or the program could not be started, 2 for a wrong command line.\n"
         "\n"
         "Programs of this build: "
      << ProgramName(Program::kFilmpack, build) << " and "
      << ProgramName(Program::kFilmlist, build)
      << ", looked for next to filmcall,\nthen on PATH.\n"
         "Completion cell of this build: "
      << build.cellPath << "\n";
}

}  // namespace

std::string ProgramName(Program program, const Build& build) {
  std::string name = program == Program::kFilmpack ? "filmpack" : "filmlist";
  name += build.programSuffix;
  return name;
}

Request ParseCommandLine(std::span<const std::string_view> args) {
  Request request;
  if (args.empty()) {
    request.problem = "no command given";
    return request;
  }
  const std::string_view first = args.front();
  if (first == "--help" || first == "--version") {
    if (args.size() > 1) {
      request.problem = "nothing may follow " + std::string(first);
      return request;
    }
    request.kind =
        first == "--help" ? Request::Kind::kHelp : Request::Kind::kVersion;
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
  std::string path = ExpandUid(setting, uid);
  if (!path.empty() && path.front() == '/') return path;
  return std::string(directory) + "/" + path;
}

CellResult PrepareCell(const std::string& path) {
  int fd = -1;
  const CellResult opened = OpenCell(path, O_WRONLY | O_CREAT, fd);
  if (opened.status != CellResult::Status::kOk) return opened;
  const Descriptor cell(fd);
  const std::uint8_t preset = kCellPreset;
  for (;;) {
    const ssize_t n = ::pwrite(cell.get(), &preset, 1, 0);
    if (n == 1) return opened;
    if (n < 0 && errno == EINTR) continue;
    return SystemError(n < 0 ? errno : EIO);
  }
}

CellResult ReadCell(const std::string& path) {
  int fd = -1;
  CellResult result = OpenCell(path, O_RDONLY, fd);
  if (result.status != CellResult::Status::kOk) return result;
  const Descriptor cell(fd);
  for (;;) {
    const ssize_t n = ::pread(cell.get(), &result.value, 1, 0);
    if (n == 1) return result;
    if (n == 0) return WithStatus(CellResult::Status::kEmpty);
    if (errno != EINTR) return SystemError(errno);
  }
}

std::string DescribeCell(const CellResult& result, const std::string& path) {
  const std::string cell = "the completion cell " + path;
  switch (result.status) {
    case CellResult::Status::kOk:
      return cell + " is in order";
    case CellResult::Status::kNotRegular:
      return cell + " is not a regular file (a symbolic link is refused)";
    case CellResult::Status::kOtherOwner:
      return cell + " belongs to another user";
    case CellResult::Status::kOpenToOthers:
      return cell + " may be written by other users";
    case CellResult::Status::kEmpty:
      return cell + " is empty";
    case CellResult::Status::kSystemError:
      break;
  }
  return cell + " cannot be used: " + std::string(Strerror(result.error));
}

RunOutcome RunProgram(const std::string& path, std::string_view argv0,
                      std::span<const std::string> args,
                      const std::string& directory) {
  RunOutcome outcome;
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.emplace_back(argv0);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (::posix_spawn_file_actions_addchdir_np(&setup.actions,
                                             directory.c_str()) != 0) {
    outcome.error = ENOMEM;
    return outcome;
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  ::posix_spawnattr_setsigmask(&setup.attributes, &none);
  ::posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  TerminalKeeper terminal;
  const BreakShield shield;
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, path.c_str(), &setup.actions,
                                  &setup.attributes, argv.data(), environ);
  if (error != 0) {
    outcome.error = error;
    return outcome;
  }
  outcome.started = true;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return outcome;  // not ours to wait for: no status
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitStatus = WEXITSTATUS(status);
  } else {
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    terminal.PutBack();
  }
  return outcome;
}

int FilmcallMain(std::span<const std::string_view> args, const Build& build,
                 std::string_view ownDirectory, std::string_view searchPath,
                 std::ostream& out, std::ostream& err) {
  const Request request = ParseCommandLine(args);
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
    out << name << ": failed (" << why << ")\n" << std::flush;
    return kExitFailed;
  };

  const std::string program = ProgramName(command.program, build);
  const std::string path = FindProgram(program, ownDirectory, searchPath);
  if (path.empty()) {
    return failed(program + " was not found next to filmcall or on PATH");
  }
  struct stat info {};
  if (::stat(request.directory.c_str(), &info) != 0) {
    return failed("the directory " + request.directory +
                  " cannot be used: " + std::string(Strerror(errno)));
  }
  if (!S_ISDIR(info.st_mode)) {
    return failed(request.directory + " is not a directory");
  }

  const std::string cell = CellPath(build.cellPath, request.directory, ::getuid());
  const CellResult prepared = PrepareCell(cell);
  if (prepared.status != CellResult::Status::kOk) {
    return failed(DescribeCell(prepared, cell) + "; " + program +
                  " was not started");
  }

  const AccessCode& code = command.program == Program::kFilmpack
                               ? build.packCode
                               : build.listCode;
  std::array<std::string, 2> programArgs = {
      std::string(code.begin(), code.end()), std::string(command.word)};
  const std::size_t count = command.word.empty() ? 1 : 2;
  const RunOutcome outcome = RunProgram(
      path, program, std::span(programArgs).first(count), request.directory);
  if (!outcome.started) {
    return failed(program + " could not be started: " +
                  std::string(Strerror(outcome.error)));
  }

  const CellResult read = ReadCell(cell);
  if (read.status != CellResult::Status::kOk) {
    return failed(DescribeCell(read, cell) + " after the run");
  }
  if (read.value != 0) return failed("the completion cell was not set");
  out << name << ": done\n" << std::flush;
  return kExitDone;
}

}  // namespace film::call
