// The pseudo-terminal runner for end-to-end tests (see pty_runner.h).
#include "tests/support/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Runs one program under a pseudo-terminal and gathers its output by polling. Start forks and sets
// up session, terminal and descriptors in the child, and learns from a close-on-exec pipe whether
// exec worked. After that the public waits repeat one cycle: test a condition, check the deadline,
// and call Pump, which appends ready bytes to the stream texts and then lets Reap look for the
// program's end. The end counts as complete when reaped_ is set and Drained() holds. Finish turns
// the wait status and the texts into a RunResult.
extern char** environ;

namespace film::test {
namespace {

using Clock = std::chrono::steady_clock;

// Upper bound for one poll in the output and exit waits. The end of the process is no event in
// poll's set, so this also limits how late Reap(false) notices it.
constexpr Millis kSlice{10};
// After the program ended, how long its output may still take to arrive
// (a descendant may hold the pipes open).
constexpr Millis kDrainGrace{2000};

// Pump reads each descriptor until EAGAIN, so a blocking one would hang it after the last ready
// byte. The old flags are read first so that they are kept.
void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Resetting to -1 makes a second call do nothing, and for the two output pipes it is also the mark
// by which Pump and Drained know that the stream has ended.
void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes a message to standard error from the child after fork (only
// async-signal-safe calls).
void ChildFail(const char* what, const char* detail) {
  // The pieces are written one after another because building a joined string would allocate
  // memory. "cannot run" with "/x" comes out as "pty_runner: cannot run /x" and a line end.
  const char* parts[] = {"pty_runner: ", what, " ", detail, "\n"};
  for (const char* part : parts) {
    ssize_t ignored = ::write(STDERR_FILENO, part, std::strlen(part));
    (void)ignored;
  }
}

// "A=b=c" gives "A", since the first '=' ends the name; an entry without '=' is its own name. The
// result points into the caller's text.
[[nodiscard]] std::string_view NameOf(std::string_view entry) {
  const std::size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// Never negative, because poll takes a negative timeout as "wait for ever". Fractions are cut off:
// 7.9 ms left gives 7, a deadline passed 3 ms ago gives 0.
[[nodiscard]] Millis Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
  return left.count() > 0 ? left : Millis{0};
}

}  // namespace

std::string Printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    // A plain char may be signed; 0xFF would then be -1, pass the test for control bytes and print
    // as \xffffffff instead of \xff.
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '\r': text += "\\r"; break;
      case '\n': text += "\\n"; break;
      case '\b': text += "\\b"; break;
      case '\t': text += "\\t"; break;
      // Doubled so that a backslash the program wrote cannot be mistaken for the start of an
      // escape made here.
      case '\\': text += "\\\\"; break;
      default:
        if (byte < 0x20 || byte >= 0x7F) {
          char escape[8];
          (void)std::snprintf(escape, sizeof escape, "\\x%02x", byte);
          text += escape;
        } else {
          text += c;
        }
    }
  }
  return text;
}

bool SameSettings(const termios& a, const termios& b) {
  // Compared field by field, since the whole structure also holds values that are not meant to
  // count.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string DescribeSettings(const termios& settings) {
  char line[128];
  (void)std::snprintf(line, sizeof line, "iflag=%#o oflag=%#o cflag=%#o lflag=%#o cc=",
                static_cast<unsigned>(settings.c_iflag),
                static_cast<unsigned>(settings.c_oflag),
                static_cast<unsigned>(settings.c_cflag),
                static_cast<unsigned>(settings.c_lflag));
  std::string text = line;
  // The scratch line is reused for each character. Positions in the list are c_cc indexes, so two
  // descriptions can be compared place by place.
  for (std::size_t i = 0; i < NCCS; ++i) {
    (void)std::snprintf(line, sizeof line, "%s%02x", i == 0 ? "" : " ",
                  static_cast<unsigned>(settings.c_cc[i]));
    text += line;
  }
  return text;
}

// The timeout note follows either kind of ending, as in "killed by signal 9 (timed out)".
std::string RunResult::Describe() const {
  std::string text;
  if (!started) {
    text = "not started";
  } else if (exited) {
    text = "exit status " + std::to_string(exitStatus);
  } else {
    text = "killed by signal " + std::to_string(signal);
  }
  if (timedOut) text += " (timed out)";
  text += "\n  terminal: \"" + Printable(terminal) + "\"";
  text += "\n  stdout:   \"" + Printable(standardOutput) + "\"";
  text += "\n  stderr:   \"" + Printable(standardError) + "\"";
  return text;
}

PtyProcess::PtyProcess(const RunOptions& options) { Start(options); }

PtyProcess::~PtyProcess() {
  // Kill has to come before the blocking Reap, which would otherwise last until the program ended
  // by itself. Reaping also leaves no zombie behind. After a failed start only the descriptors
  // remain to be closed.
  if (started_ && !reaped_) {
    Kill();
    Reap(true);
  }
  CloseIfOpen(slave_);
  CloseIfOpen(master_);
  CloseIfOpen(stdoutPipe_);
  CloseIfOpen(stderrPipe_);
}

void PtyProcess::Start(const RunOptions& options) {
  // Everything the child needs is prepared before fork.
  std::vector<std::string> argStore;
  argStore.reserve(options.arguments.size() + 1);
  argStore.push_back(options.program);
  for (const auto& argument : options.arguments) argStore.push_back(argument);
  // The pointers lead into argStore and are taken only once it is complete; a later push_back
  // could move the strings. The same holds for envp and envStore below.
  std::vector<char*> argv;
  argv.reserve(argStore.size() + 1);
  for (auto& argument : argStore) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Inherited entries give way to extras of the same name, so the program does not see both: with
  // FOO=a inherited and FOO=b given, only FOO=b is passed on. Two extras with one name are both
  // kept.
  std::vector<std::string> envStore;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view name = NameOf(*entry);
    bool replaced = false;
    for (const auto& extra : options.environment) {
      if (NameOf(extra) == name) replaced = true;
    }
    if (!replaced) envStore.emplace_back(*entry);
  }
  for (const auto& extra : options.environment) envStore.push_back(extra);
  std::vector<char*> envp;
  envp.reserve(envStore.size() + 1);
  for (auto& entry : envStore) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Stays -1 without a terminal; the code below uses that to decide whether terminal steps apply.
  int slave = -1;
  if (options.terminal) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
      startError_ = std::string("openpty: ") + std::strerror(errno);
      return;
    }
    ::tcgetattr(slave, &initial_);
    // Set before fork, so the program's first byte already meets these settings. They are read
    // back afterwards because tcsetattr reports success even when only part of a change was taken,
    // and initial_ has to show what is really in force.
    initial_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (options.background) initial_.c_lflag |= TOSTOP;
    ::tcsetattr(slave, TCSANOW, &initial_);
    ::tcgetattr(slave, &initial_);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  }

  // The -1 values let the failure path close just what was opened when the second pipe2 fails
  // after the first. master_ is not closed on these paths; the destructor does that.
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    startError_ = std::string("pipe: ") + std::strerror(errno);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], slave}) {
      if (fd >= 0) ::close(fd);
    }
    return;
  }
  // The child reports a failed exec through this pipe (closed by exec).
  int execPipe[2] = {-1, -1};
  if (::pipe2(execPipe, O_CLOEXEC) != 0) {
    startError_ = std::string("pipe: ") + std::strerror(errno);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], slave}) {
      ::close(fd);
    }
    return;
  }

  const char* directory =
      options.directory.empty() ? nullptr : options.directory.c_str();
  const bool background = options.background && slave >= 0;
  const bool outputToTerminal = options.outputToTerminal && slave >= 0;
  bool closed[3] = {false, false, false};
  // Numbers outside 0 to 2 are ignored and repeats do no harm: {1, 7, 1} closes descriptor 1 only.
  for (const int fd : options.closedDescriptors) {
    if (fd >= 0 && fd <= 2) closed[fd] = true;
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    startError_ = std::string("fork: ") + std::strerror(errno);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], execPipe[0],
                   execPipe[1], slave}) {
      if (fd >= 0) ::close(fd);
    }
    return;
  }
  // F_DUPFD takes the lowest free number from 10 up. The child leaves by _exit, so buffers and
  // exit handlers copied from the test process are not run a second time.
  if (pid_ == 0) {
    // Lift every descriptor needed above the standard ones first, so that
    // none is overwritten while the standard ones are put in place.
    const int out = ::fcntl(outPipe[1], F_DUPFD, 10);
    const int err = ::fcntl(errPipe[1], F_DUPFD, 10);
    const int report = ::fcntl(execPipe[1], F_DUPFD, 10);
    const int tty = slave >= 0 ? ::fcntl(slave, F_DUPFD, 10) : -1;
    ::setsid();
    // Only a session leader without a controlling terminal can acquire one, so setsid has to come
    // first.
    if (tty >= 0 && ::ioctl(tty, TIOCSCTTY, 0) != 0) {
      ChildFail("TIOCSCTTY failed for", options.program.c_str());
      ::_exit(126);
    }
    // exec resets handlers but keeps ignored signals ignored. Without this the program would
    // inherit whatever the test process ignores.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD, SIGTTOU,
                    SIGTTIN, SIGTSTP}) {
      ::sigaction(sig, &plain, nullptr);
    }
    // The signal mask survives exec as well, so a signal blocked in the test process would stay
    // blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (background) {
      // The placeholder takes the terminal's foreground; it ends by the
      // hang-up its session gets when the program, the session's leader, ends.
      const pid_t keeper = ::fork();
      // The placeholder must give up every descriptor. Holding the report pipe would keep the
      // parent's read in Start from seeing end of file, and holding the output pipes would delay
      // Drained().
      if (keeper == 0) {
        ::setpgid(0, 0);
        ::close_range(0, ~0U, 0);
        for (;;) ::pause();
      }
      // Both processes set the group, because either may run first after fork; tcsetpgrp needs the
      // group to exist already.
      if (keeper > 0) ::setpgid(keeper, keeper);
      if (keeper < 0 || ::tcsetpgrp(tty, keeper) != 0) {
        // A placeholder without the foreground gets no hang-up: end it here.
        if (keeper > 0) {
          ::kill(keeper, SIGKILL);
          ::waitpid(keeper, nullptr, 0);
        }
        ChildFail("cannot give the terminal away for", options.program.c_str());
        const char failed = 1;
        ssize_t ignored = ::write(report, &failed, 1);
        (void)ignored;
        ::_exit(126);
      }
    }
    // dup2 clears close-on-exec on the copy, so 0 to 2 survive exec. The report pipe moves to 3 so
    // that everything from 4 up can be closed in one call, and it needs the flag set again: its
    // closing by exec is how the parent learns of success. From here on ChildFail writes to the
    // redirected standard error.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::dup2(outputToTerminal ? tty : out, STDOUT_FILENO);
    ::dup2(outputToTerminal ? tty : err, STDERR_FILENO);
    ::dup2(report, 3);
    ::close_range(4, ~0U, 0);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    // Closed only after the open and dup2 calls, since a number freed earlier could be taken by
    // the next descriptor opened.
    for (int fd = 0; fd <= 2; ++fd) {
      if (closed[fd]) ::close(fd);
    }
    const char failed = 1;
    // The directory changes before exec, so a relative program path is looked up from the new
    // directory. execve does not search PATH.
    if (directory != nullptr && ::chdir(directory) != 0) {
      ChildFail("cannot enter", directory);
      ssize_t ignored = ::write(3, &failed, 1);
      (void)ignored;
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ChildFail("cannot run", argv[0]);
    ssize_t ignored = ::write(3, &failed, 1);
    (void)ignored;
    ::_exit(127);
  }

  slave_ = slave;  // held until the program has ended (see Reap)
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(execPipe[1]);
  stdoutPipe_ = outPipe[0];
  stderrPipe_ = errPipe[0];
  SetNonBlocking(stdoutPipe_);
  SetNonBlocking(stderrPipe_);
  if (master_ >= 0) {
    SetNonBlocking(master_);
    masterOpen_ = true;
  }
  // Zero bytes mean that exec closed the last write end, one byte that the child gave up. This
  // works only because the parent closed its own write end above; otherwise the read would never
  // end.
  char failed = 0;
  ssize_t n = 0;
  while ((n = ::read(execPipe[0], &failed, 1)) < 0 && errno == EINTR) {
  }
  ::close(execPipe[0]);
  // The child writes its message before the report byte, so once it is reaped a Pump without
  // waiting finds the text already there. started_ stays false, which makes the later waits and
  // sends return at once.
  if (n > 0) {
    Reap(true);
    Pump(Millis{0});
    startError_ = "the program could not be started: " + Printable(stderr_);
    return;
  }
  started_ = true;
}

// Returned by reference, so callers see the text that Pump appends to.
std::string& PtyProcess::Text(Stream stream) {
  switch (stream) {
    case Stream::kStdout: return stdout_;
    case Stream::kStderr: return stderr_;
    case Stream::kTerminal: break;
  }
  return terminal_;
}

// Without block, waitpid returns 0 while the program runs and nothing changes. Once reaped_ is set
// the call does nothing, so waitStatus_ keeps its value.
void PtyProcess::Reap(bool block) {
  if (pid_ <= 0 || reaped_) return;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &waitStatus_, block ? 0 : WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r == pid_ || r < 0) {
      // (r < 0: not our child any more, nothing to wait for.) Giving up the
      // test's hold on the program's side of the terminal makes the terminal
      // deliver the rest of its output and then report the end.
      reaped_ = true;
      CloseIfOpen(slave_);
    }
    return;
  }
}

void PtyProcess::Kill() {
  // After reaping, the number may belong to a new process, so no signal is sent. setsid made pid_
  // the group's number too; the negative form reaches descendants still in that group.
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

bool PtyProcess::Drained() const {
  // The terminal counts by masterOpen_ because its descriptor stays open. Without a terminal the
  // flag is false from the start.
  return !masterOpen_ && stdoutPipe_ < 0 && stderrPipe_ < 0;
}

// Does one round: poll the streams still open, empty the ready ones, then check for the program's
// end. With no stream left it still sleeps for the slice, so that a caller waiting for the exit
// does not spin.
void PtyProcess::Pump(Millis slice) {
  pollfd fds[3];
  std::string* sinks[3];
  int count = 0;
  if (masterOpen_) {
    fds[count] = {master_, POLLIN, 0};
    sinks[count++] = &terminal_;
  }
  if (stdoutPipe_ >= 0) {
    fds[count] = {stdoutPipe_, POLLIN, 0};
    sinks[count++] = &stdout_;
  }
  if (stderrPipe_ >= 0) {
    fds[count] = {stderrPipe_, POLLIN, 0};
    sinks[count++] = &stderr_;
  }
  if (count > 0) {
    const int ready = ::poll(fds, static_cast<nfds_t>(count),
                             static_cast<int>(slice.count()));
    if (ready > 0) {
      for (int i = 0; i < count; ++i) {
        // A hang-up without POLLIN also leads to a read, because only the read's result marks the
        // stream as ended.
        if (fds[i].revents == 0) continue;
        bool closed = false;
        for (;;) {
          char buffer[4096];
          const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
          if (n > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
            continue;
          }
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 && errno == EAGAIN) break;
          closed = true;  // end of file, or EIO once the terminal is hung up
          break;
        }
        if (!closed) continue;
        if (fds[i].fd == master_) {
          masterOpen_ = false;  // kept open for its settings
        } else if (fds[i].fd == stdoutPipe_) {
          CloseIfOpen(stdoutPipe_);
        } else {
          CloseIfOpen(stderrPipe_);
        }
      }
    }
  } else if (slice.count() > 0) {
    ::poll(nullptr, 0, static_cast<int>(slice.count()));
  }
  Reap(false);
}

// The condition is tested before the end and the deadline, so text in the program's last output
// still counts. A timeout of 25 ms with no output gives polls of at most 10, 10 and 5 ms, then the
// kill.
template <typename Done>
bool PtyProcess::WaitForOutput(Millis timeout, Done done) {
  if (!started_) return false;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (reaped_ && Drained()) return false;
    if (Clock::now() >= deadline) {
      timedOut_ = true;
      Kill();
      return false;
    }
    Pump(std::min(kSlice, Remaining(deadline)));
  }
}

bool PtyProcess::WaitFor(Stream stream, std::string_view text, Millis timeout,
                         std::size_t from) {
  // The search starts at `from` each time, so a text split over two reads, "go" and then "t:", is
  // still found. An offset beyond the present size just means "not yet".
  return WaitForOutput(timeout, [&] {
    const std::string& have = Text(stream);
    return from <= have.size() && have.find(text, from) != std::string::npos;
  });
}

bool PtyProcess::WaitForMoreText(std::size_t size, Millis timeout) {
  return WaitForOutput(timeout, [&] { return terminal_.size() > size; });
}

bool PtyProcess::WaitForLineInput(bool active, Millis timeout) {
  if (!started_ || master_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  // A mode change produces no output to wake poll, so the settings are sampled again after at most
  // 5 ms. Pumping in between keeps the program from blocking on a full pipe or terminal.
  for (;;) {
    termios now{};
    if (::tcgetattr(master_, &now) == 0) {
      // Both flags must be off; a program that turns off only ECHO, as for a password, does not
      // count as key-by-key.
      const bool keyByKey = (now.c_lflag & (ICANON | ECHO)) == 0;
      if (keyByKey == active) return true;
    }
    if (reaped_ && Drained()) return !active;
    if (Clock::now() >= deadline) {
      timedOut_ = true;
      Kill();
      return false;
    }
    Pump(std::min(Millis{5}, Remaining(deadline)));
  }
}

// Waits first for the process, then up to kDrainGrace for its streams. Running out of the second
// period is no timeout. After a kill the drain still runs, so output written before it is kept. An
// earlier wait that timed out makes this return false too.
bool PtyProcess::WaitForExit(Millis timeout) {
  if (!started_) return false;
  const auto deadline = Clock::now() + timeout;
  while (!reaped_) {
    if (Clock::now() >= deadline) {
      timedOut_ = true;
      Kill();
      Reap(true);
      break;
    }
    Pump(std::min(kSlice, Remaining(deadline)));
  }
  const auto drainUntil = Clock::now() + kDrainGrace;
  while (!Drained() && Clock::now() < drainUntil) {
    Pump(std::min(kSlice, Remaining(drainUntil)));
  }
  return !timedOut_;
}

// A write may take only part of the bytes; the rest stays in the view. When the terminal is full,
// Pump reads output meanwhile, as a program stuck writing would not read its keys. Running out of
// time here does not kill the program.
bool PtyProcess::SendKeys(std::string_view bytes) {
  if (!started_ || !masterOpen_) return false;
  const auto deadline = Clock::now() + kDefaultWait;
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    if (Clock::now() >= deadline) return false;
    Pump(Millis{5});
  }
  return true;
}

bool PtyProcess::SendInterruptChar() {
  const auto settings = TerminalSettings();
  if (!settings) return false;
  // Taken from the current settings, as the program may have chosen another key. The explicit
  // length matters because a single char has no terminating NUL.
  const char key = static_cast<char>(settings->c_cc[VINTR]);
  return SendKeys(std::string_view(&key, 1));
}

bool PtyProcess::SendInterrupt() {
  // The process number is usable only until it is reaped; after that it could name someone else's
  // group.
  if (!started_ || reaped_) return false;
  return ::kill(-pid_, SIGINT) == 0;
}

bool PtyProcess::SendSignal(int signal) {
  if (!started_ || reaped_) return false;
  return ::kill(pid_, signal) == 0;
}

std::optional<termios> PtyProcess::TerminalSettings() const {
  termios settings{};
  // Works after the program's end because Pump leaves master_ open.
  if (master_ < 0 || ::tcgetattr(master_, &settings) != 0) return std::nullopt;
  return settings;
}

RunResult PtyProcess::Finish(Millis timeout) {
  RunResult result;
  result.started = started_;
  if (started_) {
    (void)WaitForExit(timeout);
    result.timedOut = timedOut_;
    // "exit 3" gives exited with exitStatus 3; a death by SIGKILL leaves exited false and
    // exitStatus -1 and sets signal to 9.
    if (WIFEXITED(waitStatus_)) {
      result.exited = true;
      result.exitStatus = WEXITSTATUS(waitStatus_);
    } else if (WIFSIGNALED(waitStatus_)) {
      result.signal = WTERMSIG(waitStatus_);
    }
  }
  result.terminal = terminal_;
  result.standardOutput = stdout_;
  result.standardError = stderr_;
  if (!started_) result.standardError += startError_;
  return result;
}

RunResult Run(const RunOptions& options, Millis timeout) {
  PtyProcess process(options);
  return process.Finish(timeout);
}

RunResult RunPressingEnter(const RunOptions& options, int enters,
                           Millis timeout) {
  PtyProcess process(options);
  // One deadline serves the whole run, and each step gets what is left of it. Leaving the loop
  // early still ends in Finish, which collects the output.
  const auto deadline = Clock::now() + timeout;
  // Every wait for Enter follows a message. Once the echo of one Enter has
  // been followed by new text, that wait is over and the next may begin; the
  // terminal's mode alone would not tell two quick waits apart.
  std::size_t seen = 0;
  for (int i = 0; i < enters && process.Started(); ++i) {
    if (!process.WaitForMoreText(seen, Remaining(deadline))) break;
    if (!process.WaitForLineInput(true, Remaining(deadline))) break;
    const std::size_t before = process.Terminal().size();
    if (!process.SendKeys("\r")) break;
    if (!process.WaitForText("\r\n", Remaining(deadline), before)) break;
    // If "ask1\r\n" has arrived, before is 6; the program's "\r\n" is found at 6 and seen becomes
    // 8. The next round then needs a ninth byte, the start of the next message, before it looks at
    // the mode.
    seen = process.Terminal().find("\r\n", before) + 2;
  }
  return process.Finish(Remaining(deadline));
}

}  // namespace film::test
