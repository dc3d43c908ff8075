// The one rule for a POSIX call interrupted by a signal: it is made again,
// except close, which is made once. The programs install their SIGINT
// handler without SA_RESTART (so that a wait for a key wakes up), so any
// call that can block may come back with EINTR; every such call of the
// POSIX platform goes through RetryOnInterrupt or CloseOnce.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <functional>

namespace film {

// Calls `call` with `args` (a POSIX function and its arguments, or a
// callable taking none that makes one POSIX call) until it returns anything
// but -1 with errno EINTR, and returns that result; errno is then the call's
// own. Not for close(2), whose descriptor is gone even when it reports
// EINTR, nor for a wait that must look at the break flag between two tries.
template <typename Call, typename... Args>
[[nodiscard]] auto RetryOnInterrupt(Call&& call, const Args&... args) {
  for (;;) {
    const auto result = std::invoke(call, args...);
    if (result != -1 || errno != EINTR) return result;
  }
}

// close(2) of a descriptor whose failure is reported: made once, since the
// descriptor is released even when close reports EINTR (another thread may
// have been given the number since), and such a report counts as success.
// Returns 0, or -1 with errno set.
[[nodiscard]] inline int CloseOnce(int fd) {
  return ::close(fd) == 0 || errno == EINTR ? 0 : -1;
}

}  // namespace film
