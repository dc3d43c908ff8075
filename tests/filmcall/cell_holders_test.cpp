// filmcall in-process: who holds a cell's lock. The holders are found by
// procfs's own text alone, so that a descriptor another process holds on a
// file system that does not answer never holds the lookup up: traced with
// strace, no path under /proc/PID/fd is opened or looked at.
#include "filmcall/cell_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/filmcall/in_process.h"
#include "tests/support/holding_child.h"

namespace film::call {
namespace {

class FilmcallCellHolders : public TempDirectory {
 protected:
  [[nodiscard]] fs::path Cell() const { return dir_ / "cell"; }
  // A descriptor of the cell of this process's own, closed with the test.
  [[nodiscard]] int Own() {
    own_ = ::open(Cell().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return own_;
  }
  void TearDown() override {
    if (own_ >= 0) ::close(own_);
    TempDirectory::TearDown();
  }
  int own_ = -1;
};

// The holder of the cell's lock, and a child that inherited the locked
// descriptor (as a program inherits filmcall's) once its parent has gone,
// are named with their command and folder; an open of the cell that holds
// no lock, and a lock of another file, are not holders.
TEST_F(FilmcallCellHolders, AreFoundByTheLocksTheyHold) {
  const int fd = Own();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(CellHolders(fd).empty());
  const fs::path cell = Cell();
  const fs::path other = dir_ / "other";
  test::WriteFile(other, "");
  const test::HoldingChild opener(::geteuid(), [cell, other] {
    return ::open(cell.c_str(), O_RDONLY | O_CLOEXEC) >= 0 &&
           test::FlockOn(other, O_RDONLY, LOCK_EX);
  });
  ASSERT_TRUE(opener.Ready());
  EXPECT_TRUE(CellHolders(fd).empty()) << "an open without a lock holds nothing";
  {
    const test::HoldingChild holder(::geteuid(), [cell] {
      return test::FlockOn(cell, O_RDWR, LOCK_EX);
    });
    ASSERT_TRUE(holder.Ready());
    const std::vector<CellHolder> holders = CellHolders(fd);
    ASSERT_EQ(holders.size(), 1U);
    EXPECT_EQ(holders[0].pid, holder.Pid());
    std::string name = test::ReadFile("/proc/self/cmdline");
    name.resize(std::min(name.find('\0'), name.size()));
    EXPECT_EQ(holders[0].command, name.substr(name.rfind('/') + 1));
    EXPECT_EQ(holders[0].folder, fs::current_path().string());
  }
  // The locked descriptor handed on to a child, the process that took the
  // lock (which /proc/locks names) keeping no descriptor of it.
  int report[2];
  int release[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(release), 0);
  {
    const test::HoldingChild taker(::geteuid(), [cell, report, release] {
      const int locked = ::open(cell.c_str(), O_RDWR);
      if (locked < 0 || ::flock(locked, LOCK_EX | LOCK_NB) != 0) return false;
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(release[1]);
        char ignored = 0;
        (void)!::read(release[0], &ignored, 1);  // until the test lets go
        ::_exit(0);
      }
      ::close(locked);
      return child > 0 && ::write(report[1], &child, sizeof child) == sizeof child;
    });
    ASSERT_TRUE(taker.Ready());
    pid_t heir = 0;
    ASSERT_TRUE(test::ReadBytesWithin(report[0], &heir, sizeof heir))
        << test::Overdue("the taker named no heir");
    const std::vector<CellHolder> holders = CellHolders(fd);
    ASSERT_EQ(holders.size(), 1U);
    EXPECT_EQ(holders[0].pid, heir);
    for (const int end : {report[0], report[1], release[0], release[1]}) ::close(end);
  }
}

// Not run by itself: the process of NeverLookThroughTheDescriptorLinks runs
// it under strace. Another process holds the cell's lock and has a
// descriptor of another file open.
TEST_F(FilmcallCellHolders, DISABLED_LookupUnderStrace) {
  const int fd = Own();
  ASSERT_GE(fd, 0);
  const fs::path cell = Cell();
  const test::HoldingChild holder(::geteuid(), [cell] {
    return test::FlockOn(cell, O_RDWR, LOCK_EX) && ::open("/dev/null", O_RDONLY) >= 0;
  });
  ASSERT_TRUE(holder.Ready());
  const std::vector<CellHolder> holders = CellHolders(fd);
  ASSERT_EQ(holders.size(), 1U);
  EXPECT_EQ(holders[0].pid, holder.Pid());
}

// The lookup reads only procfs's own text: no call that takes a path (an
// open, a stat, a readlink) names one under /proc/PID/fd, whose entries
// lead to the files themselves. Traced with strace, which must be present
// and allowed to trace; the traced run has a deadline.
TEST_F(FilmcallCellHolders, NeverLookThroughTheDescriptorLinks) {
  if (std::system("strace -qq -e trace=none -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path log = dir_ / "trace.log";
  // The leak checker of a sanitizer build cannot work under strace.
  const std::string command =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\""
      " timeout 60 strace -f -qq -e trace=%file,%stat -o '" + log.string() + "' '" +
      self.string() +
      "' --gtest_also_run_disabled_tests"
      " --gtest_filter=FilmcallCellHolders.DISABLED_LookupUnderStrace >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "the traced lookup failed: run " << command;
  std::ifstream lines(log);
  const std::regex descriptorLink("\"/proc/[0-9]+/fd/");
  const std::regex fdinfo("\"/proc/[0-9]+/fdinfo/[0-9]+\"");
  std::size_t fdinfoReads = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(std::regex_search(line, descriptorLink)) << line;
    if (std::regex_search(line, fdinfo)) ++fdinfoReads;
  }
  EXPECT_GT(fdinfoReads, 0U) << "the trace shows no lookup at all";
}

}  // namespace
}  // namespace film::call
