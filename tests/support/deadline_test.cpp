// The deadlines of the tests' waits on children: a child that never writes
// or never ends makes the wait fail (and is killed), one that writes and
// ends is read and reaped with its status.
#include "tests/support/deadline.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>

namespace film::test {
namespace {

constexpr std::chrono::milliseconds kShort{200};

// A child that writes `text` to the pipe, then, when `stay`, waits for a
// signal for ever; otherwise ends with status 7.
pid_t Start(std::array<int, 2>& pipe, const std::string& text, bool stay) {
  if (::pipe(pipe.data()) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    (void)!::write(pipe[1], text.data(), text.size());
    if (stay) {
      for (;;) ::pause();
    }
    ::_exit(7);
  }
  ::close(pipe[1]);
  return child;
}

TEST(Deadline, AChildThatSaysItsLineAndEndsIsReadAndReaped) {
  std::array<int, 2> pipe{};
  const pid_t child = Start(pipe, "ready\nrest", false);
  ASSERT_GT(child, 0);
  std::string text;
  ASSERT_TRUE(ReadWithin(pipe[0], text, [](const std::string& got) {
    return got.find('\n') != std::string::npos;
  }));
  EXPECT_TRUE(text.starts_with("ready\n")) << text;
  ASSERT_TRUE(ReadWithin(pipe[0], text, [](const std::string&) { return false; }))
      << "the end of the pipe ends the read";
  EXPECT_EQ(text, "ready\nrest");
  int status = 0;
  ASSERT_TRUE(ReapWithin(child, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  ::close(pipe[0]);
}

TEST(Deadline, AChildThatNeverSaysEnoughOrNeverEndsFailsTheWaitAndIsKilled) {
  std::array<int, 2> pipe{};
  const pid_t child = Start(pipe, "x", true);
  ASSERT_GT(child, 0);
  char bytes[2] = {};
  EXPECT_FALSE(ReadBytesWithin(pipe[0], bytes, 2, kShort)) << "only one byte comes";
  EXPECT_FALSE(ReapWithin(child, nullptr, kShort));
  EXPECT_EQ(::kill(child, 0), -1) << "the child was killed and reaped";
  ::close(pipe[0]);
}

TEST(Deadline, TheMessageNamesTheWaitAndItsDeadline) {
  EXPECT_EQ(Overdue("the child did not end"),
            "the child did not end (waited at most 20 s, then killed the child: is a lock or a "
            "child never let go?)");
}

}  // namespace
}  // namespace film::test
