// Tests of the pseudo-terminal runner itself, with the system shell as the
// program: what the program is given (arguments, directory, standard input,
// terminal) and what the test side sees and can do.
#include "tests/support/pty_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace film::test {
namespace {

namespace fs = std::filesystem;

// Drives the runner with small shell scripts and compares exact bytes, exit statuses and terminal
// settings. Shell builds the options: the "sh" after the script becomes $0, so extra arguments
// start at $1. Most tests run a script to its end and inspect the RunResult; the interactive ones
// hold a PtyProcess and wait for a sign from the script before they type or signal, since acting
// earlier would race with its setup. Finish then supplies the final status and texts.
RunOptions Shell(std::string script, std::vector<std::string> extra = {}) {
  RunOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", std::move(script), "sh"};
  for (auto& argument : extra) options.arguments.push_back(std::move(argument));
  return options;
}

// A fresh directory that is removed with its contents at the end of the scope. Path() is empty
// when it could not be made, so a test has to check that first.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place and therefore needs a writable string. The path
    // is made canonical because a temporary directory reached through a symbolic link would differ
    // from what pwd -P prints.
    std::string pattern = (fs::temp_directory_path() / "film-runner-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = fs::canonical(pattern);
  }
  ~TempDir() {
    // The error_code form reports a failure without throwing, which a destructor must not do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

TEST(PtyRunner, GivesRawArgumentsTheDirectoryAndNullInputAndKeepsStreamsApart) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  // Each argument is printed with a '|' after it, so the empty last one still shows, as the second
  // bar in "||". $$ is the shell's own process number, so readlink reports the input the runner
  // gave the shell.
  RunOptions options = Shell(
      "printf '%s|' \"$@\"; readlink /proc/$$/fd/0; pwd -P >&2; exit 3",
      {"one", "two words", "\xC6\xA7\x7F\x01", ""});
  options.directory = dir.Path().string();
  const RunResult result = test::Run(options);
  ASSERT_TRUE(result.started) << result.Describe();
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.standardOutput, "one|two words|\xC6\xA7\x7F\x01||/dev/null\n");
  EXPECT_EQ(result.standardError, dir.Path().string() + "\n");
  EXPECT_EQ(result.terminal, "");
}

TEST(PtyRunner, PassesExtraEnvironmentEntries) {
  RunOptions options = Shell("printf '%s' \"$FILM_RUNNER_PROBE\"");
  options.environment = {"FILM_RUNNER_PROBE=on"};
  EXPECT_EQ(test::Run(options).standardOutput, "on");
}

// The shell's printf turns the doubled escapes into bytes. The lone line feed after "a" is the
// telling one: with output processing on it would arrive as "\r\n".
TEST(PtyRunner, TerminalBytesArriveUnchanged) {
  const RunResult result =
      test::Run(Shell("printf 'a\\nb\\r\\n\\033[2J\\377' > /dev/tty"));
  EXPECT_EQ(result.terminal, "a\nb\r\n\x1b[2J\xff") << result.Describe();
  EXPECT_EQ(result.standardOutput, "");
}

TEST(PtyRunner, ControllingTerminalOnlyWhenAsked) {
  struct Case {
    bool terminal;
    const char* seen;
  };
  // Opening /dev/tty fails in a session without a controlling terminal. The attempt runs in a
  // subshell because a failed redirection on the special builtin ':' may end the shell itself.
  for (const Case c : {Case{true, "tty\n"}, Case{false, "none\n"}}) {
    RunOptions options = Shell(
        "if (: > /dev/tty) 2>/dev/null; then echo tty; else echo none; fi");
    options.terminal = c.terminal;
    PtyProcess process(options);
    EXPECT_EQ(process.HasTerminal(), c.terminal);
    const RunResult result = process.Finish();
    EXPECT_EQ(result.standardOutput, c.seen) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0);
  }
}

TEST(PtyRunner, KeysReachTheProgramThroughTheTerminal) {
  PtyProcess process(Shell("read line < /dev/tty; echo \"got:$line\""));
  // The shell may not have opened /dev/tty yet; the terminal's line buffer holds the keys until it
  // reads. The "\r" becomes "\n" on input, which completes the line.
  ASSERT_TRUE(process.SendKeys("hello\r"));
  ASSERT_TRUE(process.WaitFor(PtyProcess::Stream::kStdout, "got:"));
  const RunResult result = process.Finish();
  EXPECT_EQ(result.standardOutput, "got:hello\n");
  EXPECT_EQ(result.terminal, "hello\n");  // the terminal's own echo
}

TEST(PtyRunner, InterruptReachesTheProgramBothWays) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "typed VINTR" : "SIGINT to the group");
    // "ready" is printed after the trap is set, so the signal cannot come too early. A shell runs
    // a trap only once its foreground command has ended, hence the short sleeps. Status 5 proves
    // that the trap ran and the signal did not simply kill the shell.
    PtyProcess process(Shell(
        "trap 'echo INT; exit 5' INT; echo ready; while :; do sleep 0.05; done"));
    ASSERT_TRUE(process.WaitFor(PtyProcess::Stream::kStdout, "ready"));
    ASSERT_TRUE(typed ? process.SendInterruptChar() : process.SendInterrupt());
    const RunResult result = process.Finish();
    EXPECT_EQ(result.exitStatus, 5) << result.Describe();
    EXPECT_EQ(result.standardOutput, "ready\nINT\n");
  }
}

TEST(PtyRunner, ReportsTheStartSettingsAndThoseLeftBehind) {
  PtyProcess process(Shell("stty -echo < /dev/tty"));
  const RunResult result = process.Finish();
  ASSERT_EQ(result.exitStatus, 0) << result.Describe();
  const termios& initial = process.InitialSettings();
  EXPECT_EQ(initial.c_oflag & OPOST, 0U);
  EXPECT_NE(initial.c_lflag & ICANON, 0U);
  EXPECT_NE(initial.c_lflag & ECHO, 0U);
  EXPECT_NE(initial.c_lflag & ECHOCTL, 0U);
  EXPECT_EQ(initial.c_cc[VINTR], 0x03);
  // Asked after the program has ended: the change made by stty stays with the terminal, which the
  // runner still holds open.
  const auto after = process.TerminalSettings();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->c_lflag & ECHO, 0U);
  EXPECT_FALSE(SameSettings(initial, *after));
}

TEST(PtyRunner, WaitForLineInputFollowsTheTerminalMode) {
  // The script leaves ICRNL on, so the typed "\r" reaches read as the line end it needs. The
  // closing sleep leaves time for the sampling to see line mode while the program still runs.
  PtyProcess process(
      Shell("stty -icanon -echo < /dev/tty; read x < /dev/tty;"
            " stty icanon echo < /dev/tty; sleep 0.2"));
  ASSERT_TRUE(process.WaitForLineInput());
  ASSERT_TRUE(process.SendKeys("\r"));
  EXPECT_TRUE(process.WaitForLineInput(false));
  EXPECT_EQ(process.Finish().exitStatus, 0);
}

TEST(PtyRunner, RunPressingEnterAnswersWaitsThatFollowEachOtherAtOnce) {
  // Each wait: a message, key-by-key mode, one line read, its line end
  // echoed, line mode again, and straight on to the next wait.
  const RunResult result = RunPressingEnter(
      Shell("for i in 1 2 3; do printf \"ask$i\\r\\n\" > /dev/tty;"
            " stty -icanon -echo < /dev/tty; read x < /dev/tty;"
            " printf '\\r\\n' > /dev/tty; stty icanon echo < /dev/tty; done;"
            " echo finished"),
      3);
  EXPECT_FALSE(result.timedOut) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  // Eight bytes for each round, six for the message and two for the script's own line end, 24 in
  // all. No typed key is echoed, because each is sent while ECHO is off.
  EXPECT_EQ(result.terminal, "ask1\r\n\r\nask2\r\n\r\nask3\r\n\r\n");
  EXPECT_EQ(result.standardOutput, "finished\n");
}

TEST(PtyRunner, AWaitThatRunsOutKillsTheProgram) {
  // The sleep is in the shell's process group and dies with it. Were it left alive, it would hold
  // the output pipe open and Finish would use up its whole drain period.
  PtyProcess process(Shell("echo started; sleep 30"));
  EXPECT_FALSE(process.WaitForText("never", Millis{300}));
  const RunResult result = process.Finish();
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.standardOutput, "started\n");
}

TEST(PtyRunner, AProgramThatCannotStartIsReported) {
  RunOptions options;
  options.program = "/nonexistent/program";
  PtyProcess process(options);
  EXPECT_FALSE(process.Started());
  // The path comes from the child's own message, sent through the captured standard error and
  // copied into the start error.
  EXPECT_NE(process.StartError().find("/nonexistent/program"), std::string::npos)
      << process.StartError();
  EXPECT_FALSE(process.Finish().started);
}

}  // namespace
}  // namespace film::test
