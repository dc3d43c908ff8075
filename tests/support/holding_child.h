// A child process that takes something (a lock) as a user of the test's
// choice and keeps it until the test lets go: for the tests of locks that
// other processes and other users hold. The child is ended by the test
// closing its end of a pipe, and every wait on it has a deadline
// (kChildDeadline): a `take` that blocks is killed, and Ready() is false.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "tests/support/deadline.h"

namespace film::test {

// Takes the ids of `uid` (its own number as its group, no other groups);
// nothing to do when it is the effective user already. Root only otherwise.
inline bool BecomeUser(uid_t uid) {
  if (uid == ::geteuid()) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
         ::setresuid(uid, uid, uid) == 0;
}

// A flock of `operation` (LOCK_SH or LOCK_EX), without waiting, on a new
// open of `path` with `flags`, kept open for the life of the process.
inline bool FlockOn(const std::filesystem::path& path, int flags, int operation) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  return fd >= 0 && ::flock(fd, operation | LOCK_NB) == 0;
}

class HoldingChild {
 public:
  // Forks a child that becomes `uid` (BecomeUser), runs `take` and keeps
  // what it took until the object goes. Ready() tells whether `take`
  // returned true.
  HoldingChild(uid_t uid, const std::function<bool()>& take) {
    int ready[2];
    int done[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(done) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      const char taken = BecomeUser(uid) && take() ? 1 : 0;
      (void)!::write(ready[1], &taken, 1);
      char ignored = 0;
      (void)!::read(done[0], &ignored, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char taken = 0;
    ready_ = pid_ > 0 && ReadBytesWithin(ready[0], &taken, 1) && taken == 1;
    ::close(ready[0]);
  }
  ~HoldingChild() {
    if (done_ >= 0) ::close(done_);
    if (pid_ > 0 && !ReapWithin(pid_)) ADD_FAILURE() << Overdue("the holding child did not end");
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  [[nodiscard]] bool Ready() const { return ready_; }
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool ready_ = false;
};

}  // namespace film::test
