// Deadlines for the tests that wait on a child process or on what it writes
// through a pipe: a lock that is never given up, or a child stuck in the
// kernel (a stalled mount under a lock holder's descriptor), fails the test
// within kChildDeadline with a message, instead of holding the whole run
// until ctest's own timeout. A child that runs out of time is killed
// (SIGKILL) and reaped, so no wait outlasts its test.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace film::test {

// Far below ctest's timeout, far above what any child of the tests needs.
inline constexpr std::chrono::milliseconds kChildDeadline{20000};

// Reads from `fd` and appends to `text` until `enough(text)` holds or the
// writer has closed its end. False when neither happened within `limit`
// (or a read failed); `text` keeps what came.
[[nodiscard]] inline bool ReadWithin(int fd, std::string& text,
                                     const std::function<bool(const std::string&)>& enough,
                                     std::chrono::milliseconds limit = kChildDeadline) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!enough(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;  // the end: the caller judges what came
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Reads exactly `size` bytes from `fd` into `out`. False when the writer
// closed its end first or `limit` passed.
[[nodiscard]] inline bool ReadBytesWithin(int fd, void* out, std::size_t size,
                                          std::chrono::milliseconds limit = kChildDeadline) {
  std::string text;
  const bool ended = ReadWithin(
      fd, text, [size](const std::string& got) { return got.size() >= size; }, limit);
  if (!ended || text.size() != size) return false;
  text.copy(static_cast<char*>(out), size);
  return true;
}

// Waits for the child `pid` to end and puts its wait status into `*status`
// (when given). When it has not ended within `limit` it is killed and
// reaped, and the result is false.
[[nodiscard]] inline bool ReapWithin(pid_t pid, int* status = nullptr,
                                     std::chrono::milliseconds limit = kChildDeadline) {
  if (pid <= 0) return false;
  const auto until = std::chrono::steady_clock::now() + limit;
  int got = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &got, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (status != nullptr) *status = got;
  return true;
}

// `what` with the deadline that ran out, for the assertion that reports a
// failed wait.
[[nodiscard]] inline std::string Overdue(const std::string& what) {
  return what + " (waited at most " + std::to_string(kChildDeadline.count() / 1000) +
         " s, then killed the child: is a lock or a child never let go?)";
}

}  // namespace film::test
