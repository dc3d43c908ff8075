// filmcall in-process: how it explains a run: how the program ended, the traces a failed run
// leaves, and what it sees of the folder before the start.
#include "filmcall/command_table.h"
#include "filmcall/explain.h"
#include "filmcall/folder_state.h"
#include "filmcall/program.h"
#include "filmcall/spawn.h"
#include "filmcall/work_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/filmcall/in_process.h"

namespace film::call {
namespace {

// --- Explaining a run ------------------------------------------------------------

class FilmcallExplain : public TempDirectory {
 protected:
  static RunOutcome Exited(int status) {
    return RunOutcome{.started = true, .error = 0, .exited = true, .exitStatus = status, .signal = 0};
  }
  static RunOutcome Killed(int signal) {
    return RunOutcome{.started = true, .error = 0, .exited = false, .exitStatus = 0, .signal = signal};
  }
  static const ProgramRun& Run(std::string_view name) {
    for (const film::call::Command& entry : Commands()) {
      if (entry.name == name && entry.run != nullptr) return *entry.run;
    }
    return kPack;
  }
  std::string Explain(std::string_view command, const RunOutcome& outcome) {
    return DescribeFailure(Run(command), outcome, Folder(), dir_.string(), "prog");
  }
};

TEST_F(FilmcallExplain, NamesHowTheProgramEnded) {
  WriteFile(dir_ / "film1.inf", "a\r\n");
  WriteFile(dir_ / "film2.inf", "b\r\n");
  const std::vector<std::pair<RunOutcome, std::string>> cases = {
      {Exited(255), "stopped by Ctrl-C"},
      {Killed(SIGINT), "stopped by Ctrl-C"},
      {Killed(SIGTERM), "prog was ended by SIGTERM"},
      {Killed(SIGKILL), "prog was ended by SIGKILL"},
      {Killed(SIGSEGV), "prog was ended by SIGSEGV"},
      {Exited(203), "run-time error 203: not enough memory"},
      {Exited(2), "run-time error 002: file not found"},
      {Exited(3), "run-time error 003: path not found"},
      {Exited(4), "run-time error 004: too many open files"},
      {Exited(5), "run-time error 005: access denied"},
      {Exited(101), "run-time error 101: disk full"},
      {Exited(150), "run-time error 150: write-protected"},
      {Exited(152), "run-time error 152: drive not ready"},
      {Exited(162), "run-time error 162"},
      {Exited(0), "prog reported no success; see its messages above"},
  };
  for (const auto& [outcome, text] : cases) {
    EXPECT_EQ(Explain("list", outcome), text);
  }
  EXPECT_TRUE(StoppedByBreak(Exited(255)));
  EXPECT_TRUE(StoppedByBreak(Killed(SIGINT)));
  EXPECT_FALSE(StoppedByBreak(Killed(SIGTERM)));
  EXPECT_FALSE(StoppedByBreak(Exited(2)));
  EXPECT_EQ(SignalName(SIGHUP), "SIGHUP");
  EXPECT_EQ(SignalName(77), "signal 77");
}

// For list and error 2, the file that is missing, found in any letter case.
TEST_F(FilmcallExplain, SaysWhichCatalogueFileIsMissing) {
  EXPECT_EQ(Explain("list", Exited(2)),
            "run-time error 002: file not found (film1.inf and film2.inf are missing)");
  WriteFile(dir_ / "FILM1.INF", "a\r\n");
  EXPECT_EQ(Explain("list", Exited(2)),
            "run-time error 002: file not found (film2.inf is missing)");
  fs::create_directory(dir_ / "film2.inf");
  EXPECT_EQ(Explain("list", Exited(2)),
            "run-time error 002: file not found (film2.inf is missing)");
  fs::remove(dir_ / "film2.inf");
  fs::remove(dir_ / "FILM1.INF");
  WriteFile(dir_ / "Film2.Inf", "a\r\n");
  EXPECT_EQ(Explain("list", Exited(2)),
            "run-time error 002: file not found (film1.inf is missing)");
  EXPECT_EQ(Explain("pack", Exited(2)), "run-time error 002: file not found");
}

// The hint after a list past the entry limit.
const std::string kSplit =
    "; split it into folders of at most 750 entries: see \"When something fails\" in the "
    "README";

// A program that ended by itself without success: what filmcall can see.
TEST_F(FilmcallExplain, NamesTheTracesOfAFailedRun) {
  const std::string base = "prog reported no success; see its messages above";
  std::string lines;
  for (int i = 0; i < 751; ++i) lines += "x\r\n";
  WriteFile(dir_ / "film1.inf", lines);
  EXPECT_EQ(Explain("list", Exited(0)),
            "prog made no listing; film1.inf has 751 lines, more than the 750 entries a "
            "listing can hold" + kSplit)
      << "past the limit the program says nothing, so nothing is said to be above";
  lines.resize(lines.size() - 3);
  WriteFile(dir_ / "film1.inf", lines + "\x1A" + "x\r\n");
  EXPECT_EQ(Explain("list", Exited(0)), base) << "0x1A ends the file";
  fs::create_directory(dir_ / "FIL.FIL");
  EXPECT_EQ(Explain("list", Exited(0)),
            base + "; a stopped run left the work folder fil.fil: run filmcall list '" +
                dir_.string() + "' again, which removes it when it holds only what a run "
                "leaves");
  EXPECT_EQ(Explain("unpack", Exited(0)), base) << "no pair to look at";
  EXPECT_EQ(Explain("test", Exited(0)), base);

  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  EXPECT_TRUE(FolderLockHeld(Folder()));
  EXPECT_EQ(Explain("pack", Exited(0)),
            base + "; another run is working in this folder (it holds the folder lock)");
  ::close(folder);
  EXPECT_FALSE(FolderLockHeld(Folder()));
}

// A lock on the folder counts only when its holder may write the folder, as
// the programs count it: any reader can take one. The holder is a child of
// another user (or root), holding the lock shared until the test lets go.
TEST_F(FilmcallExplain, OnlyALockOfSomeoneWhoMayWriteTheFolderCounts) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can act as another user";
  struct Case {
    const char* name;
    uid_t holder;
    mode_t folderMode;
    bool held;
  };
  fs::create_directory(dir_ / "fil.fil");
  for (const Case& c : {Case{"a reader", 4243, 0755, false},
                        Case{"another user who may write it", 4243, 0777, true},
                        Case{"root", 0, 0755, true}}) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "fil.fil" / "1", "x");
    ASSERT_EQ(::chmod(dir_.c_str(), c.folderMode), 0);
    std::array<int, 2> release{};
    ASSERT_EQ(::pipe(release.data()), 0);
    const Child child = StartChild([&](int out) {
      ::close(release[1]);
      if (c.holder != 0 && (::setresgid(c.holder, c.holder, c.holder) != 0 ||
                            ::setresuid(c.holder, c.holder, c.holder) != 0)) {
        return;
      }
      const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, LOCK_SH) != 0) return;
      const ssize_t ignored = ::write(out, "l", 1);
      static_cast<void>(ignored);
      char c = 0;
      while (::read(release[0], &c, 1) > 0) {
      }
    });
    ::close(release[0]);
    ASSERT_GE(child.pid, 0);
    std::string locked;
    ASSERT_TRUE(test::ReadWithin(child.output, locked,
                                 [](const std::string& got) { return !got.empty(); }) &&
                locked == "l")
        << "the child took no lock; " << test::Overdue("it said nothing");
    EXPECT_EQ(FolderLockHeld(Folder()), c.held);
    EXPECT_EQ(RemoveLeftWorkFolder(Folder()).status,
              c.held ? WorkFolderCleanup::Status::kFolderLocked
                     : WorkFolderCleanup::Status::kRemoved);
    EXPECT_EQ(fs::exists(dir_ / "fil.fil"), c.held);
    ::close(release[1]);
    ASSERT_TRUE(EndChild(child)) << test::Overdue("the lock's holder did not end");
    if (!fs::exists(dir_ / "fil.fil")) fs::create_directory(dir_ / "fil.fil");
  }
}

// film1.inf is read through a fixed buffer: a line end or the file end that
// falls on the buffer's edge counts as the in-memory reader counts it.
TEST_F(FilmcallExplain, CountsLinesAsFilmlistReadsThemAcrossTheReadBuffer) {
  constexpr std::size_t kEdge = 65536;  // the reader's buffer size
  const std::string before(kEdge - 1, 'x');
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"", 0},
      {"\x1A" "a\r\n", 0},
      {"a\r\nb", 2},
      {"a\r\r\nb\r\n", 3},
      {"a\n\nb\r\n", 1},
      {before + "\r\n" + "y\r\n", 2},            // CR last in the buffer, LF first in the next
      {before + "\r" + "y\r\n", 2},               // CR last in the buffer, no LF after it
      {before + "x\x1A" + "z\r\n", 1},            // 0x1A first in the next buffer
      {before + "\r\n" + std::string(kEdge * 2, 'q'), 2},  // a long last line
  };
  for (const auto& [bytes, expected] : cases) {
    WriteFile(dir_ / "FILM1.INF", bytes);
    TextLines reference(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::uint64_t inMemory = 0;
    for (; !reference.AtEnd(); ++inMemory) static_cast<void>(reference.Next());
    ASSERT_EQ(inMemory, expected) << "the in-memory reader, " << bytes.size() << " bytes";
    EXPECT_EQ(CountCatalogueLines(Folder(), "film1.inf"), expected) << bytes.size() << " bytes";
  }
  fs::remove(dir_ / "FILM1.INF");
  EXPECT_EQ(CountCatalogueLines(Folder(), "film1.inf"), std::nullopt);
}

// The inputs filmpack will not find: missing, not a regular file, or for
// unpack a packed file that may not be written (filmpack says "Datei nicht
// gefunden" for it).
TEST_F(FilmcallExplain, ListsTheInputsThatAreNotThere) {
  WriteFile(dir_ / "FILM2.INF", "a");
  WriteFile(dir_ / "film3", "a");
  WriteFile(dir_ / "film5", "a");
  fs::permissions(dir_ / "film5", fs::perms(0444));
  fs::create_directory(dir_ / "film4.inf");
  EXPECT_EQ(MissingInputs(Run("pack"), Folder()),
            (std::vector<std::string>{"film1.inf", "film3.inf", "film4.inf", "film5.inf"}));
  EXPECT_EQ(MissingInputs(Run("unpack"), Folder()),
            (std::vector<std::string>{"film1", "film2", "film4", "film5"}));
  EXPECT_TRUE(MissingInputs(Run("test"), Folder()).empty());
  EXPECT_TRUE(MissingInputs(Run("list"), Folder()).empty());
}

// A pair counts as written when a new file took the output's place (or the
// output appeared); an output that is missing or the same, unchanged file
// afterwards is named.
TEST_F(FilmcallExplain, NamesTheOutputsOfFailedPairs) {
  for (const char* name : {"film1", "film2", "FILM3", "film4"}) WriteFile(dir_ / name, "p");
  WriteFile(dir_ / "film1.inf", "old");
  WriteFile(dir_ / "FILM3.INF", "old");
  WriteFile(dir_ / "film4.inf", "old");
  const std::vector<std::string> missing = MissingInputs(Run("unpack"), Folder());
  const std::vector<PairOutput> before = MarkOutputs(Run("unpack"), Folder(), missing);
  ASSERT_EQ(before.size(), 4u);
  EXPECT_TRUE(MarkOutputs(Run("list"), Folder(), {}).empty());
  EXPECT_TRUE(MarkOutputs(Run("test"), Folder(), {}).empty());
  // The inputs are taken as MissingInputs found them, not looked at again.
  const std::vector<std::string> notThere = {"film2", "film5"};
  std::vector<std::string> marked;
  for (const PairOutput& mark : MarkOutputs(Run("unpack"), Folder(), notThere)) {
    marked.push_back(mark.name);
  }
  EXPECT_EQ(marked, (std::vector<std::string>{"film1.inf", "FILM3.INF", "film4.inf"}))
      << "spelled as in the folder";

  WriteFile(dir_ / ".new", "new");
  fs::rename(dir_ / ".new", dir_ / "FILM3.INF");  // replaced when whole
  WriteFile(dir_ / "film2.inf", "new");           // made where there was none
  EXPECT_EQ(UnwrittenOutputs(before, Folder()),
            (std::vector<std::string>{"film1.inf", "film4.inf"}));
  EXPECT_EQ(Explain("unpack", Exited(0)), Explain("test", Exited(0)))
      << "without the outputs before, no pair is named";
  EXPECT_EQ(DescribeFailure(Run("unpack"), Exited(0), Folder(), dir_.string(), "prog", before),
            "prog reported no success; see its messages above; film1.inf and "
            "film4.inf were not written");
  fs::remove(dir_ / "film4.inf");
  WriteFile(dir_ / "film4.inf", "new");
  EXPECT_EQ(DescribeFailure(Run("unpack"), Exited(0), Folder(), dir_.string(), "prog", before),
            "prog reported no success; see its messages above; film1.inf was not written");
}

// A folder this user may not write is told apart from one it may. Root
// passes every mode check, so as root the look is made by a child that has
// become another user.
TEST_F(FilmcallExplain, TellsAFolderThatCannotBeWritten) {
  EXPECT_EQ(FolderWritable(Folder()), FolderWrite::kWritable);
  fs::permissions(dir_, fs::perms(0555));
  const Child child = StartChild([&](int out) {
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) return;
    const char answer = FolderWritable(Folder()) == FolderWrite::kNotWritable ? 'n' : 'w';
    (void)!::write(out, &answer, 1);
  });
  ASSERT_GE(child.pid, 0);
  char answer = 0;
  const bool read = test::ReadBytesWithin(child.output, &answer, 1);
  const bool ended = EndChild(child);
  fs::permissions(dir_, fs::perms::owner_all);
  ASSERT_TRUE(ended) << test::Overdue("the child did not end");
  ASSERT_TRUE(read) << "the child could not become another user";
  EXPECT_EQ(answer, 'n');
}

}  // namespace
}  // namespace film::call
