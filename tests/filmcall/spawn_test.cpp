// filmcall in-process: the start of a program with the terminal handed over.
#include "filmcall/cell.h"
#include "filmcall/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/filmcall/in_process.h"

namespace film::call {
namespace {

// --- Starting a program --------------------------------------------------------

class FilmcallSpawnAndWait : public TempDirectory {};

TEST_F(FilmcallSpawnAndWait, PassesRawArgumentsAndRunsInTheDirectory) {
  const std::string code = "\xC6ilm\xA7\x31 ";
  const std::vector<std::string> args = {
      "-c", "printf '%s' \"$1\" > got; pwd > where; exit 7", "sh", code};
  const RunOutcome outcome = SpawnAndWait("/bin/sh", "sh", args, Folder());
  ASSERT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 7);
  EXPECT_EQ(ReadFile(dir_ / "got"), code);
  const std::string where = ReadFile(dir_ / "where");
  ASSERT_FALSE(where.empty());
  EXPECT_TRUE(fs::equivalent(where.substr(0, where.size() - 1), dir_));
}

// The locked cell is open in the program when it is handed over, so its lock
// lasts as long as the program; no other descriptor of filmcall's is.
TEST_F(FilmcallSpawnAndWait, TheHandedOverCellStaysOpenInTheProgram) {
  CellLock lock;
  std::ostringstream note;
  ASSERT_EQ(PrepareCell((dir_ / "cell").string(), lock, Reporter("pack", note, note)).status, CellResult::Status::kOk);
  const std::vector<std::string> probe = {
      "-c", "test -e /proc/self/fd/" + std::to_string(lock.Fd())};
  const RunOutcome handed = SpawnAndWait("/bin/sh", "sh", probe, Folder(), lock.Fd());
  ASSERT_TRUE(handed.started);
  EXPECT_TRUE(handed.exited);
  EXPECT_EQ(handed.exitStatus, 0) << "the cell is open in the program";
  const RunOutcome kept = SpawnAndWait("/bin/sh", "sh", probe, Folder());
  ASSERT_TRUE(kept.started);
  EXPECT_EQ(kept.exitStatus, 1) << "nothing else is handed over";
}

TEST_F(FilmcallSpawnAndWait, AMissingProgramIsNotStarted) {
  const RunOutcome outcome =
      SpawnAndWait((dir_ / "filmpack").string(), "filmpack", {}, Folder());
  EXPECT_FALSE(outcome.started);
  EXPECT_EQ(outcome.error, ENOENT);
}

// The program gets the keyboard break with its default handling even when
// the caller ignores it, and a break aimed at the caller while the program
// runs does not end the caller.
TEST_F(FilmcallSpawnAndWait, TheBreakGoesToTheProgramNotToTheCaller) {
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &old), 0);
  const std::vector<std::string> self = {"-c", "kill -INT $$; exit 3"};
  const RunOutcome own = SpawnAndWait("/bin/sh", "sh", self, Folder());
  ::sigaction(SIGINT, &old, nullptr);
  ASSERT_TRUE(own.started);
  EXPECT_FALSE(own.exited);
  EXPECT_EQ(own.signal, SIGINT);

  const std::vector<std::string> caller = {"-c", "kill -INT $PPID; kill -QUIT $PPID; exit 4"};
  const RunOutcome outcome = SpawnAndWait("/bin/sh", "sh", caller, Folder());
  ASSERT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 4);
}

}  // namespace
}  // namespace film::call
