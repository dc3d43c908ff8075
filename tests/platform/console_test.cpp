// The real console under a pseudo-terminal: the helper program runs one
// console action with the real platform, and the test checks the terminal's
// bytes, standard output and error, the exit status and that the terminal's
// settings come back as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <string>

#include "tests/support/pty_runner.h"

namespace film {
namespace {

using test::PtyProcess;
using test::RunOptions;
using test::RunResult;

// The action becomes the helper's first argument; a test may append more, as the command tail test
// does. With `terminal` false the helper runs without a terminal.
RunOptions Helper(std::string action, bool terminal = true) {
  RunOptions options;
  options.program = FILM_CONSOLE_HELPER;
  options.arguments = {std::move(action)};
  options.terminal = terminal;
  return options;
}

// Call this after Finish and while the process object still lives, since both sets of settings are
// asked of it. The ASSERT guards the dereferences below and leaves just this function, so the
// calling test goes on.
void ExpectSettingsRestored(const PtyProcess& process) {
  const auto after = process.TerminalSettings();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(test::SameSettings(process.InitialSettings(), *after))
      << "before: " << test::DescribeSettings(process.InitialSettings())
      << "\nafter:  " << test::DescribeSettings(*after);
}

// Counts matches that do not overlap, because the search resumes behind the whole match: "^C^C"
// holds "^C" twice, at 0 and 2. `what` must not be empty, or the search would never move on.
[[nodiscard]] std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

TEST(Console, TextGoesToTheTerminalNotToStandardOutput) {
  PtyProcess process(Helper("write"));
  const RunResult result = process.Finish();
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  // The whole terminal output is compared, so the byte 0xC4 must arrive as that one byte;
  // converted to UTF-8 it would be longer.
  EXPECT_EQ(result.terminal, "console text\r\n\xC4");
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "");
  ExpectSettingsRestored(process);
}

TEST(Console, CommandTailJoinsRawArgumentsWithSingleSpaces) {
  RunOptions options = Helper("tail");
  options.arguments.push_back("\xC6\x69\xA7");
  options.arguments.push_back("packen");
  const RunResult result = test::Run(options);
  // The action word is itself an argument and so opens the tail. The bytes C6 69 A7 are no valid
  // UTF-8, which shows that the tail is passed on undecoded.
  EXPECT_EQ(result.standardOutput, "tail \xC6\x69\xA7 packen");
}

TEST(Console, BlankScreenErasesTheDisplayWithoutMovingTheCursor) {
  const RunResult result = test::Run(Helper("blank"));
  EXPECT_EQ(result.terminal, "\x1b[2Jx") << result.Describe();
}

TEST(Console, WaitForEnterEchoesTypedKeysBackspaceAndTheLineEnd) {
  PtyProcess process(Helper("read"));
  ASSERT_TRUE(process.WaitForText("prompt> "));
  // Keys are sent only once the helper reads key by key; the terminal's own line mode would treat
  // Backspace and echo in its own way.
  ASSERT_TRUE(process.WaitForLineInput()) << test::Printable(process.Terminal());
  const auto during = process.TerminalSettings();
  ASSERT_TRUE(during.has_value());
  // ISIG has to stay on during the read, or a typed Ctrl-C would arrive as a plain byte instead of
  // a SIGINT.
  EXPECT_NE(during->c_lflag & ISIG, 0U);
  EXPECT_EQ(during->c_cc[VMIN], 1);
  // DEL and BS both remove a key; a Backspace on an empty line shows nothing.
  ASSERT_TRUE(process.SendKeys("ab\x7F" "c\b\bd\x01\r"));
  const RunResult result = process.Finish();
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  // Traced: "ab" is echoed, DEL rubs out b with "\b \b", c is echoed, two BS rub out c and a, d is
  // echoed, the control byte 0x01 shows nothing, and Enter gives "\r\n".
  EXPECT_EQ(result.terminal,
            "prompt> ab\b \bc\b \b\b \bd\r\n[done]\r\n");
  EXPECT_EQ(result.standardOutput, "cooked");  // line mode back after the read
  ExpectSettingsRestored(process);
}

TEST(Console, BackspaceOnAnEmptyLineShowsNothing) {
  PtyProcess process(Helper("read"));
  ASSERT_TRUE(process.WaitForLineInput());
  ASSERT_TRUE(process.SendKeys("\x7F\x7Fz\r"));
  // Rubbing out on the empty line would eat into the prompt, so neither DEL leaves a trace before
  // the z.
  EXPECT_EQ(process.Finish().terminal, "prompt> z\r\n[done]\r\n");
}

TEST(Console, FlushKeyboardEmptiesTheQueueOfTypedKeys) {
  PtyProcess process(Helper("flush"));
  // The helper writes "ready" after entering key-by-key mode, so the three keys count as queued
  // without a line end.
  ASSERT_TRUE(process.WaitForText("ready"));
  ASSERT_TRUE(process.SendKeys("abc"));
  const RunResult result = process.Finish();
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardOutput, "3 0");
}

TEST(Console, BreakDuringTheWaitShowsCaretCOnceAndEndsWith255) {
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "Ctrl-C typed" : "SIGINT sent");
    PtyProcess process(Helper("read"));
    ASSERT_TRUE(process.WaitForText("prompt> "));
    ASSERT_TRUE(process.WaitForLineInput());
    // One break comes through the terminal's interrupt character, the other as a signal straight
    // to the process; both must look the same from outside.
    ASSERT_TRUE(typed ? process.SendInterruptChar() : process.SendInterrupt());
    const RunResult result = process.Finish();
    EXPECT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 255);
    // The missing "[done]" shows that the read never returned to the action.
    EXPECT_EQ(result.terminal, "prompt> ^C\r\n");
    EXPECT_EQ(result.standardOutput, "");
    ExpectSettingsRestored(process);
  }
}

TEST(Console, BreakWhileBusyIsShownOnceNotEchoedByTheTerminal) {
  PtyProcess process(Helper("busy"));
  ASSERT_TRUE(process.WaitForText("busy\r\n"));
  const auto during = process.TerminalSettings();
  ASSERT_TRUE(during.has_value());
  // With ECHOCTL on, the terminal would print its own "^C" beside the program's, and the count
  // below would be 2.
  EXPECT_EQ(during->c_lflag & ECHOCTL, 0U);
  ASSERT_TRUE(process.SendInterruptChar());
  const RunResult result = process.Finish();
  EXPECT_EQ(result.exitStatus, 255) << result.Describe();
  EXPECT_EQ(Count(result.terminal, "^C"), 1U) << result.Describe();
  EXPECT_TRUE(result.terminal.ends_with("^C\r\n")) << result.Describe();
  ExpectSettingsRestored(process);
}

TEST(Console, TerminalSettingsComeBackOnAnAbnormalEnd) {
  struct Case {
    const char* action;
    bool exited;
    int status;  // exit status, or the signal
  };
  for (const Case c : {Case{"abort", false, SIGABRT}, Case{"exit", true, 3}}) {
    SCOPED_TRACE(c.action);
    PtyProcess process(Helper(c.action));
    ASSERT_TRUE(process.WaitForText("waiting\r\n"));
    const RunResult result = process.Finish();
    EXPECT_EQ(result.exited, c.exited) << result.Describe();
    // An uncaught exception ends in SIGABRT, and std::exit skips the destructors of main's locals,
    // so neither case can rely on the platform object's destructor to restore the settings.
    EXPECT_EQ(c.exited ? result.exitStatus : result.signal, c.status);
    ExpectSettingsRestored(process);
  }
}

TEST(Console, WithoutATerminalTheWaitReturnsAtOnceAndTextGoesToStandardError) {
  const RunResult result = test::Run(Helper("read", /*terminal=*/false));
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardError, "prompt> [done]\r\n");
  // The helper reports an empty mode when it cannot open /dev/tty, hence neither "cooked" nor
  // "raw".
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.terminal, "");
}

TEST(Console, WithoutATerminalBlankScreenDoesNothing) {
  const RunResult result = test::Run(Helper("blank", /*terminal=*/false));
  EXPECT_EQ(result.standardError, "x") << result.Describe();
}

}  // namespace
}  // namespace film
