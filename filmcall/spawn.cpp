// Starting a program and waiting for it.
#include "filmcall/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime.h"
#include "filmcall/descriptor.h"
#include "filmcall/exit_status.h"
#include "filmcall/ignored_signals.h"
#include "platform/posix_retry.h"

extern char** environ;

namespace film::call {
namespace {

constexpr int kBreakStatus = static_cast<int>(ExitStatus::kBreak);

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

// Whether `pid` has ended, without reaping it; waits for that unless
// `block` is false. An error counts as an end (there is nothing to wait for).
bool Ended(pid_t pid, bool block) {
  for (;;) {
    siginfo_t info{};
    const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0) {
      return block || info.si_pid != 0;
    }
    if (errno != EINTR) return true;
  }
}

// Waits for `pid` to end without reaping it, so that its pid is not given to
// another process while PassOn may still signal it; calls `whileRunning`
// every kRunLookEvery meanwhile, when given. The wait between two calls
// ends with the program (through a pidfd), where the kernel has them.
void WaitForEnd(pid_t pid, const std::function<void()>& whileRunning) {
  if (!whileRunning) {
    (void)Ended(pid, true);
    return;
  }
  const Descriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const int every = static_cast<int>(kRunLookEvery.count());
  while (!Ended(pid, false)) {
    whileRunning();
    pollfd end{handle.get(), POLLIN, 0};
    (void)::poll(&end, handle.get() >= 0 ? 1 : 0, every);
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

}  // namespace

RunOutcome SpawnAndWait(const std::string& path, std::string_view argv0,
                        std::span<const std::string> args, int folder, int inherited,
                        const std::function<void()>& whileRunning) {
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
  WaitForEnd(pid, whileRunning);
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

}  // namespace film::call
