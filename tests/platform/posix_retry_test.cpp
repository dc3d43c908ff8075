// RetryOnInterrupt: a call that fails with EINTR is made again, any other
// outcome is handed back at once with its errno. CloseOnce: one close, its
// failure reported.
#include "platform/posix_retry.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace film {
namespace {

// A call that fails with EINTR `interrupts` times, then ends with `last`
// (setting errno to `lastError` when that is -1).
struct ScriptedCall {
  int interrupts;
  ssize_t last;
  int lastError;
  int calls = 0;
  ssize_t operator()() {
    ++calls;
    if (calls <= interrupts) {
      errno = EINTR;
      return -1;
    }
    if (last == -1) errno = lastError;
    return last;
  }
};

TEST(RetryOnInterrupt, MakesAnInterruptedCallAgainAndNothingElse) {
  struct Case {
    int interrupts;
    ssize_t last;
    int lastError;
  };
  for (const Case c : {Case{0, 0, 0}, Case{3, 0, 0}, Case{2, 17, 0},
                       Case{0, -1, ENOENT}, Case{4, -1, EAGAIN}}) {
    SCOPED_TRACE(testing::Message()
                 << c.interrupts << " interrupts, then " << c.last);
    ScriptedCall call{c.interrupts, c.last, c.lastError};
    const ssize_t result = RetryOnInterrupt([&] { return call(); });
    const int error = errno;
    EXPECT_EQ(result, c.last);
    EXPECT_EQ(call.calls, c.interrupts + 1);
    if (c.last == -1) {
      EXPECT_EQ(error, c.lastError);
    }
  }
}

int Add(int a, int b) { return a + b; }

TEST(RetryOnInterrupt, PassesTheArgumentsToAFunction) {
  EXPECT_EQ(RetryOnInterrupt(Add, 2, 3), 5);
}

TEST(CloseOnce, ClosesAnOpenDescriptorAndReportsAClosedOne) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[1]);
  EXPECT_EQ(CloseOnce(ends[0]), 0);
  EXPECT_EQ(CloseOnce(ends[0]), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace film
