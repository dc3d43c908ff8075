// Runs a built program for an end-to-end test as a calling program would:
// in a working directory of the test's choosing, in a session of its own
// whose controlling terminal is a fresh pseudo-terminal (or, on request, with
// no controlling terminal at all), with standard input from /dev/null and
// standard output and standard error captured apart. The test side watches
// the terminal, types keys, sends a keyboard break, reads the terminal's
// settings and finally collects the exit status and everything written.
//
// Contract of the terminal (binding for every test that compares bytes):
// - The pty starts with the kernel's default settings (canonical input with
//   ICANON, ECHO, ECHOE, ECHOK, ECHOCTL, ECHOKE, ISIG and IEXTEN; ICRNL and
//   IXON on input; VINTR is Ctrl-C (0x03), VERASE is DEL (0x7F)), 80 columns
//   by 25 rows, with ONE change: output post-processing (OPOST) is off. So
//   Terminal() holds exactly the bytes the program wrote to its terminal
//   ("\r\n" stays "\r\n", a lone "\n" is not turned into "\r\n"), plus
//   whatever the terminal itself echoes while its own echo is on.
// - Keys sent before the program has switched the terminal into its own
//   key-by-key mode are echoed by the terminal (cooked mode) and land in its
//   line buffer. To type into a wait for Enter, first WaitForLineInput(),
//   then SendKeys(). A key typed as "\r" arrives as "\n" (ICRNL).
// - The terminal's mode is only sampled. A program that leaves key-by-key
//   mode and enters it again at once (two waits for Enter in a row) may never
//   be seen outside it: to know that a wait is over, wait for the program's
//   own echo of the line end (WaitForText("\r\n", timeout, sizeBefore)), as
//   RunPressingEnter does, not for WaitForLineInput(false).
// - Typing VINTR (SendInterruptChar) makes the terminal raise SIGINT and, as
//   terminals do, discard output not yet read by the test side; wait for the
//   text you need before typing it. SendInterrupt() sends SIGINT to the
//   program's process group without going through the terminal.
//
// The program starts with every signal at its default action and a core-file
// limit of 0 (a test that ends it by SIGQUIT leaves no core file behind).
//
// Time: every wait is bounded (kDefaultWait unless given). A wait that runs
// out of time kills the program's whole process group (SIGKILL) and returns
// false; the final RunResult then says timedOut. No call ever blocks longer
// than its timeout. The destructor kills a program still running.
//
// All of this is for single-threaded test code; one PtyProcess is one run.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace film::test {

using Millis = std::chrono::milliseconds;
inline constexpr Millis kDefaultWait{20000};

struct RunOptions {
  std::string program;                 // path of the executable
  std::vector<std::string> arguments;  // argv[1], argv[2], ... as raw bytes
                                       // (any byte but NUL, none changed)
  std::string directory;               // working directory ("" = the test's)
  bool terminal = true;  // false: a new session WITHOUT a controlling terminal
  // Extra "NAME=value" entries put into the program's environment (over the
  // test's own environment, which is passed on otherwise).
  std::vector<std::string> environment;
  // Standard descriptors (0, 1, 2) the program starts with closed.
  std::vector<int> closedDescriptors;
  // With a terminal: the program starts in a background process group of it
  // (the foreground group is a placeholder process of the same session that
  // ends with the program), and the terminal has TOSTOP set, so that a
  // program that does not guard itself is stopped by its terminal output.
  bool background = false;
  // With a terminal: standard output and standard error are the terminal
  // (seen in Terminal()) instead of pipes of their own.
  bool outputToTerminal = false;
};

struct RunResult {
  bool started = false;    // the program was started (exec succeeded)
  bool exited = false;     // it ended through exit (or returning from main)
  int exitStatus = -1;     // its exit status when `exited`
  int signal = 0;          // the signal that ended it when not `exited`
  bool timedOut = false;   // a wait ran out of time and the program was killed
  std::string terminal;        // every byte that came out of the terminal
  std::string standardOutput;  // every byte written to standard output
  std::string standardError;   // every byte written to standard error

  // One readable paragraph (status and the three texts via Printable) for
  // failure messages.
  [[nodiscard]] std::string Describe() const;
};

// `bytes` with control and non-ASCII bytes as escapes (\r, \n, \x1b, ...).
[[nodiscard]] std::string Printable(std::string_view bytes);

// True when the two settings agree in every flag word and control character
// (the line speeds are not compared).
[[nodiscard]] bool SameSettings(const termios& a, const termios& b);
// The flag words and the control characters, for failure messages.
[[nodiscard]] std::string DescribeSettings(const termios& settings);

class PtyProcess {
 public:
  enum class Stream { kTerminal, kStdout, kStderr };

  // Starts the program at once. When it cannot be started, Started() is
  // false, StartError() says why, and every other call fails harmlessly.
  explicit PtyProcess(const RunOptions& options);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  [[nodiscard]] bool Started() const { return started_; }
  [[nodiscard]] const std::string& StartError() const { return startError_; }
  [[nodiscard]] pid_t Pid() const { return pid_; }
  [[nodiscard]] bool HasTerminal() const { return master_ >= 0; }

  // Waits until `text` occurs in the stream at or after byte `from` of it.
  // False when the program ended without writing it or the time ran out.
  [[nodiscard]] bool WaitFor(Stream stream, std::string_view text,
                             Millis timeout = kDefaultWait,
                             std::size_t from = 0);
  [[nodiscard]] bool WaitForText(std::string_view text,
                                 Millis timeout = kDefaultWait,
                                 std::size_t from = 0) {
    return WaitFor(Stream::kTerminal, text, timeout, from);
  }
  // Waits until the terminal output holds more than `size` bytes. False when
  // the program ended first or the time ran out.
  [[nodiscard]] bool WaitForMoreText(std::size_t size,
                                     Millis timeout = kDefaultWait);
  // Waits until the terminal is in key-by-key mode (ICANON and ECHO both
  // off), that is until the program waits for keys; with active == false,
  // until it is seen outside it (or ended; see the note on sampling above).
  // False on timeout, or when the program ended first (for active == true),
  // or without a terminal.
  [[nodiscard]] bool WaitForLineInput(bool active = true,
                                      Millis timeout = kDefaultWait);
  // Waits until the program has ended and all its output has been read.
  // False when the time ran out (the program is then killed).
  [[nodiscard]] bool WaitForExit(Millis timeout = kDefaultWait);

  // Types bytes on the terminal's keyboard. False without a terminal or once
  // the program's side of the terminal is closed.
  [[nodiscard]] bool SendKeys(std::string_view bytes);
  // Types the terminal's VINTR character (as a user's Ctrl-C would).
  [[nodiscard]] bool SendInterruptChar();
  // Sends SIGINT to the program's process group.
  [[nodiscard]] bool SendInterrupt();
  // Sends `signal` to the program alone.
  [[nodiscard]] bool SendSignal(int signal);

  // The terminal's current settings (also after the program ended); nothing
  // without a terminal.
  [[nodiscard]] std::optional<termios> TerminalSettings() const;
  // The settings the terminal had when the program started.
  [[nodiscard]] const termios& InitialSettings() const { return initial_; }

  // What has been read so far.
  [[nodiscard]] const std::string& Terminal() const { return terminal_; }
  [[nodiscard]] const std::string& Stdout() const { return stdout_; }
  [[nodiscard]] const std::string& Stderr() const { return stderr_; }

  // Waits for the end (killing the program when `timeout` runs out) and
  // returns the status and everything written.
  [[nodiscard]] RunResult Finish(Millis timeout = kDefaultWait);

 private:
  void Start(const RunOptions& options);
  // Reads what is ready on every open stream, waiting at most `slice` for
  // something to arrive, and notes the program's end.
  void Pump(Millis slice);
  void Reap(bool block);
  // Pumps output until done() holds, the program has ended with all its
  // output read (false), or the time runs out (false, program killed).
  template <typename Done>
  [[nodiscard]] bool WaitForOutput(Millis timeout, Done done);
  void Kill();
  [[nodiscard]] bool Drained() const;
  [[nodiscard]] std::string& Text(Stream stream);

  bool started_ = false;
  std::string startError_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int waitStatus_ = 0;
  bool timedOut_ = false;
  int master_ = -1;          // the test's side of the terminal (kept open)
  int slave_ = -1;           // the program's side, held while it runs
  bool masterOpen_ = false;  // the program's side still delivers output
  int stdoutPipe_ = -1;
  int stderrPipe_ = -1;
  termios initial_{};
  std::string terminal_;
  std::string stdout_;
  std::string stderr_;
};

// Starts the program, waits for its end and returns the result; for runs
// that never wait for a key.
[[nodiscard]] RunResult Run(const RunOptions& options,
                            Millis timeout = kDefaultWait);

// Starts the program and answers each of its waits for Enter with "\r", at
// most `enters` times, then waits for its end. A program that waits more
// often is killed when `timeout` (for the whole run) runs out.
[[nodiscard]] RunResult RunPressingEnter(const RunOptions& options, int enters,
                                         Millis timeout = kDefaultWait);

}  // namespace film::test
