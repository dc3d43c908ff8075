// The work folder fil.fil and the folder lock through the built programs:
// filmlist ended by SIGTERM, SIGHUP or SIGQUIT while fil.fil is in use, with
// no free descriptor, under umask 0277; a folder that can be written but not
// listed; a reader's locks, which keep no run out, and a writer's; and a
// real FAT file system on a USB-stick image (mounted through FUSE, as root),
// used by root and by another user. After every run nothing
// is left that blocks the next one.
//
// As root, the runs whose outcome rests on permissions run as the user
// nobody (through setpriv) in a folder of nobody's, since root passes every
// permission check, from copies of the programs that nobody can reach.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "film_settings.h"
#include "tests/hostile/hostile_support.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/fat_stick.h"
#include "tests/support/file_modes.h"
#include "tests/support/holding_child.h"

namespace film::test {
namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kReader = 4243;
const std::string kUnwritten = "\xFF";
const std::string kZero(1, '\0');

std::string Scrambled(const std::vector<std::string>& lines) {
  return ScrambledCatalogue(lines, {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod});
}

// `count` entries with long titles, so that a run takes a while.
std::vector<std::string> Titles(std::size_t count, const std::string& word) {
  std::vector<std::string> titles;
  for (std::size_t n = 1; n <= count; ++n) {
    titles.push_back(word + " " + std::to_string(count - n));
  }
  return titles;
}

bool IsRoot() { return ::geteuid() == 0; }

std::string UserName(uid_t uid) {
  // The test is single-threaded.
  // cppcheck-suppress getpwuidCalled
  const passwd* user = ::getpwuid(uid);
  return user != nullptr ? user->pw_name : std::to_string(uid);
}

class WorkFolder : public CatalogueDirectory {
 protected:
  // As root the programs run from copies in a folder everyone may enter:
  // the build's own may lie in a checkout only its owner can enter (mode
  // 0700, as under /root), which a run as nobody through a shell cannot
  // reach.
  void SetUp() override {
    CatalogueDirectory::SetUp();
    if (!IsRoot()) return;
    std::string pattern = (fs::temp_directory_path() / "film-programs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    programs_ = pattern;
    fs::permissions(programs_, fs::perms(0755));
    for (const fs::path built : {FILMLIST_BINARY, FILMPACK_BINARY}) {
      fs::copy_file(built, programs_ / built.filename());
      fs::permissions(programs_ / built.filename(), fs::perms(0755));
    }
  }
  void TearDown() override {
    std::error_code ignored;
    if (!programs_.empty()) fs::remove_all(programs_, ignored);
    CatalogueDirectory::TearDown();
  }
  [[nodiscard]] std::string Program(const fs::path& built) const {
    return programs_.empty() ? built.string() : (programs_ / built.filename()).string();
  }
  // As root: "" when nobody can run the copied programs and enter the
  // folder that holds the catalogue directory (which AsUser gives to
  // nobody), else why not (a private TMPDIR), for the test to skip with.
  [[nodiscard]] std::string NobodyCannotReach() const {
    if (!IsRoot()) return "";
    RunOptions probe = AsUserBySetpriv(
        RunOptionsFor("/bin/sh",
                      {"-c", "cd \"$0\" && test -x \"$1\" && test -x \"$2\"", dir_.parent_path().string(),
                       Program(FILMLIST_BINARY), Program(FILMPACK_BINARY)},
                      false),
        kNobody);
    const RunResult reached = test::Run(probe);
    if (reached.exited && reached.exitStatus == 0) return "";
    return "the user nobody cannot reach " + programs_.string() + " or " +
           dir_.parent_path().string() +
           " (a folder above them is closed to other users)";
  }
  void AddCatalogue(std::size_t entries) {
    WriteFile(dir_ / "film1.inf", Scrambled(Titles(entries, "Titel")));
    WriteFile(dir_ / "film2.inf", Scrambled(Titles(entries, "Notiz")));
  }
  [[nodiscard]] RunOptions Filmlist() const {
    return RunOptionsFor(Program(FILMLIST_BINARY), {FilmlistCode()});
  }
  [[nodiscard]] RunOptions Filmpack(const char* word) const {
    return RunOptionsFor(Program(FILMPACK_BINARY), {FilmpackCode(), word});
  }
  // `options` run through a shell line `prefix` first (ulimit, umask).
  [[nodiscard]] static RunOptions Through(const std::string& prefix, RunOptions options) {
    std::vector<std::string> arguments = {"-c", prefix + "; exec \"$0\" \"$@\"",
                                          options.program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    options.program = "/bin/sh";
    options.arguments = std::move(arguments);
    return options;
  }
  // As root: the folder becomes nobody's and `options` run as nobody.
  [[nodiscard]] RunOptions AsUser(RunOptions options) const {
    if (!IsRoot()) return options;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    EXPECT_EQ(::chown(dir_.c_str(), kNobody, kNobody), 0);
    return AsUserBySetpriv(std::move(options), kNobody);
  }
  fs::path programs_;  // the copies, as root
  // Nothing of a run is left: no fil.fil, no new file.
  void ExpectNothingLeft() const {
    for (const std::string& name : Names()) {
      EXPECT_NE(name, "fil.fil");
      EXPECT_FALSE(name.ends_with("-new")) << name;
    }
  }
  // A run without any hindrance makes the whole listing.
  void ExpectNextRunWorks(std::size_t entries) {
    WriteFile(Cell(), kUnwritten);
    const RunResult result = test::Run(Filmlist());
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(CellValue(), kZero) << result.Describe();
    EXPECT_EQ(ReadFile(dir_ / "fil.001").size(), entries * 80);
    ExpectNothingLeft();
  }
};

// --- Ending signals ---------------------------------------------------------------

class WorkFolderSignal : public WorkFolder, public ::testing::WithParamInterface<int> {};

// The signal lands while fil.fil is filled: the run is held (SIGSTOP) as
// soon as fil.fil is seen, signalled, and let go on.
TEST_P(WorkFolderSignal, WhileTheWorkFolderIsFilledRemovesItAndEndsByTheSignal) {
  const int signal = GetParam();
  constexpr std::size_t kEntries = 750;
  AddCatalogue(kEntries);
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    WriteFile(Cell(), kUnwritten);
    PtyProcess run(Filmlist());
    ASSERT_TRUE(run.Started()) << run.StartError();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(dir_ / "fil.fil") && std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(::kill(run.Pid(), SIGSTOP), 0);
    caught = fs::is_directory(dir_ / "fil.fil");
    ASSERT_TRUE(run.SendSignal(signal));
    ASSERT_EQ(::kill(run.Pid(), SIGCONT), 0);
    const RunResult result = run.Finish();
    if (!caught) continue;  // the run was past fil.fil: try again
    EXPECT_FALSE(result.exited) << result.Describe();
    EXPECT_EQ(result.signal, signal) << result.Describe();
    EXPECT_EQ(CellValue(), kUnwritten);
    ExpectNothingLeft();
    EXPECT_FALSE(fs::exists(dir_ / "fil.001"));
  }
  ASSERT_TRUE(caught) << "no run was caught while fil.fil was there";
  ExpectNextRunWorks(kEntries);
}

// In the wait for Enter after fil.fil could not be made: the terminal is
// put back and the program ends by the signal; the file fil.fil is the
// user's and stays.
TEST_P(WorkFolderSignal, InTheWaitForEnterEndsByTheSignalAndPutsTheTerminalBack) {
  const int signal = GetParam();
  AddCatalogue(3);
  WriteFile(dir_ / "fil.fil", "a file of the user's");
  PtyProcess run(Filmlist());
  ASSERT_TRUE(run.Started()) << run.StartError();
  ASSERT_TRUE(run.WaitForText("Verzeichnis konnte nicht erstelt werden.\r\n"));
  ASSERT_TRUE(run.WaitForLineInput(true));
  ASSERT_TRUE(run.SendSignal(signal));
  const RunResult result = run.Finish();
  EXPECT_EQ(result.signal, signal) << result.Describe();
  const auto settings = run.TerminalSettings();
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(SameSettings(*settings, run.InitialSettings())) << DescribeSettings(*settings);
  EXPECT_EQ(ReadFile(dir_ / "fil.fil"), "a file of the user's");
  fs::remove(dir_ / "fil.fil");
  ExpectNextRunWorks(3);
}

INSTANTIATE_TEST_SUITE_P(Signals, WorkFolderSignal, ::testing::Values(SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM   ? "Term"
                                              : info.param == SIGHUP ? "Hup"
                                                                     : "Quit");
                         });

// --- Descriptors and permissions ----------------------------------------------------

// With every limit of descriptors, whatever the run meets (a stop, the
// message of a work folder that cannot be made), it leaves no fil.fil.
TEST_F(WorkFolder, NoFreeDescriptorLeavesNoWorkFolder) {
  AddCatalogue(3);
  for (int limit = 4; limit <= 12; ++limit) {
    SCOPED_TRACE(limit);
    WriteFile(Cell(), kUnwritten);
    const RunResult result =
        RunPressingEnter(Through("ulimit -n " + std::to_string(limit), Filmlist()), 1);
    ASSERT_TRUE(result.exited) << result.Describe();
    ExpectNothingLeft();
  }
  ExpectNextRunWorks(3);
}

TEST_F(WorkFolder, UnderUmask0277TheWorkFolderCanBeFilled) {
  if (const std::string why = NobodyCannotReach(); !why.empty()) GTEST_SKIP() << why;
  AddCatalogue(3);
  const RunResult result = RunPressingEnter(AsUser(Through("umask 0277", Filmlist())), 1);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.terminal + result.standardOutput + result.standardError, "");
  EXPECT_EQ(CellValue(), kZero);
  EXPECT_EQ(ReadFile(dir_ / "fil.001").size(), 3u * 80);
  ExpectNothingLeft();
}

// Mode 0300: the folder can be neither locked (flock needs a descriptor
// opened for reading) nor searched for names in any letter case.
TEST_F(WorkFolder, AFolderThatCanBeWrittenButNotListedIsSaidSoByBothPrograms) {
  if (const std::string why = NobodyCannotReach(); !why.empty()) GTEST_SKIP() << why;
  AddCatalogue(3);
  const RunOptions list = AsUser(Filmlist());
  const RunOptions pack = AsUser(Filmpack("packen"));
  ASSERT_EQ(::chmod(dir_.c_str(), 0300), 0);
  for (const auto& [options, program] :
       {std::pair{list, std::string("filmlist")}, std::pair{pack, std::string("filmpack")}}) {
    const RunResult result = test::Run(options);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0);
    std::string expected = program;
    expected += ": the folder can be written but not read (mode 0300): ";
    expected += program;
    expected += " needs to list it\n";
    EXPECT_EQ(result.standardError, expected);
  }
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  EXPECT_EQ(CellValue(), kUnwritten);
  EXPECT_EQ(Names(), (std::vector<std::string>{"completion.cell", "film1.inf", "film2.inf"}));
}

// --- The folder lock ------------------------------------------------------------

// Another run of the user's own holds the lock: on the lock file, as the
// programs take it, or on the folder itself, as a run that cannot use the
// lock file (or an older version) takes it, shared or not. Each refuses the
// run and is named.
TEST_F(WorkFolder, AWritersLockRefusesTheRunAndNamesTheHolder) {
  AddCatalogue(3);
  const fs::path folder = dir_;
  const fs::path lockFile = dir_ / kFolderLockFile;
  struct Case {
    const char* name;
    std::function<bool()> take;
  };
  const std::vector<Case> cases = {
      {"the lock file", [lockFile] { return FlockOn(lockFile, O_RDWR, LOCK_EX); }},
      {"the folder, exclusive", [folder] { return FlockOn(folder, O_RDONLY, LOCK_EX); }},
      {"the folder, shared", [folder] { return FlockOn(folder, O_RDONLY, LOCK_SH); }},
  };
  WriteFile(lockFile, "");
  ASSERT_EQ(::chmod(lockFile.c_str(), 0644), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HoldingChild holder(::geteuid(), c.take);
    ASSERT_TRUE(holder.Ready());
    for (const auto& [options, program] :
         {std::pair{Filmlist(), std::string("filmlist")},
          std::pair{Filmpack("packen"), std::string("filmpack")}}) {
      const RunResult result = test::Run(options);
      ASSERT_TRUE(result.exited) << result.Describe();
      EXPECT_EQ(result.standardError,
                program + ": another run is working in this folder (user " +
                    UserName(::geteuid()) + ", process " + std::to_string(holder.Pid()) + ")\n");
    }
  }
  EXPECT_EQ(CellValue(), kUnwritten);
  EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "completion.cell", "film1.inf",
                                               "film2.inf"}));
  EXPECT_EQ(ModeOf(lockFile), 0600U) << "the runs gave their own lock file the folder's classes";
}

// A user who may only read the folder keeps none of its owner's runs out,
// whatever lock of the folder's it holds, and it can open the folder's lock
// file neither for writing nor for reading, so it can hold that one
// neither. The owner is the user nobody, the reader another user.
TEST_F(WorkFolder, AReadersLockDoesNotStopTheRun) {
  if (!IsRoot()) GTEST_SKIP() << "a holder of another user needs root";
  if (const std::string why = NobodyCannotReach(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    int operation;
    bool lockFileThere;
  };
  const fs::path folder = dir_;
  const fs::path lockFile = dir_ / kFolderLockFile;
  for (const Case& c : {Case{"a shared lock of the folder", LOCK_SH, false},
                        Case{"an exclusive lock of the folder", LOCK_EX, false},
                        Case{"an exclusive lock of the folder and the lock file's", LOCK_EX,
                             true}}) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"fil.001", "film1", "film2", kFolderLockFile}) {
      fs::remove(dir_ / name);
    }
    AddCatalogue(3);
    const RunOptions list = AsUser(Filmlist());
    const RunOptions pack = AsUser(Filmpack("packen"));
    if (c.lockFileThere) {
      ASSERT_TRUE(test::Run(list).exited);
      ASSERT_TRUE(fs::exists(lockFile));
      fs::remove(dir_ / "fil.001");
    }
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // the reader may read it, not write it
    const HoldingChild reader(kReader, [&] {
      const bool lockFileTaken = FlockOn(lockFile, O_RDWR, LOCK_EX) ||
                                 FlockOn(lockFile, O_RDONLY, LOCK_EX);
      return FlockOn(folder, O_RDONLY | O_DIRECTORY, c.operation) && !lockFileTaken;
    });
    ASSERT_TRUE(reader.Ready()) << "the reader locked the folder and not the lock file";
    WriteFile(Cell(), kUnwritten);
    const RunResult listed = test::Run(list);
    ASSERT_TRUE(listed.exited) << listed.Describe();
    EXPECT_EQ(listed.standardError, "");
    EXPECT_EQ(CellValue(), kZero) << listed.Describe();
    EXPECT_EQ(ReadFile(dir_ / "fil.001").size(), 3u * 80);
    WriteFile(Cell(), kUnwritten);
    const RunResult packed = RunPressingEnter(pack, 3);  // film3 to film5 missing
    EXPECT_EQ(packed.standardError, "");
    EXPECT_EQ(CellValue(), kZero) << packed.Describe();
    EXPECT_TRUE(fs::exists(dir_ / "film1"));
    ExpectNothingLeft();
  }
}

// In a folder open to all (sticky), what another user plants under the lock
// file's name (a private file, a link, a named pipe) blocks no run of the
// owner: both programs go on, on the folder's own lock, and what was
// planted stays as it was.
TEST_F(WorkFolder, APlantedLockFileInASharedFolderBlocksNothing) {
  if (!IsRoot()) GTEST_SKIP() << "a file of another user needs root";
  if (const std::string why = NobodyCannotReach(); !why.empty()) GTEST_SKIP() << why;
  const fs::path lockFile = dir_ / kFolderLockFile;
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a private file", [&] {
         WriteFile(lockFile, "planted");
         ASSERT_EQ(::chmod(lockFile.c_str(), 0600), 0);
       }},
      {"a link", [&] { fs::create_symlink("/dev/null", lockFile); }},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"fil.001", "film1", "film2"}) fs::remove(dir_ / name);
    fs::remove(lockFile);
    AddCatalogue(3);
    const RunOptions list = AsUser(Filmlist());
    const RunOptions pack = AsUser(Filmpack("packen"));
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
    c.plant();
    ASSERT_EQ(::lchown(lockFile.c_str(), kReader, kReader), 0);
    WriteFile(Cell(), kUnwritten);
    const RunResult listed = test::Run(list);
    ASSERT_TRUE(listed.exited) << listed.Describe();
    EXPECT_EQ(listed.standardError, "");
    EXPECT_EQ(CellValue(), kZero) << listed.Describe();
    WriteFile(Cell(), kUnwritten);
    const RunResult packed = RunPressingEnter(pack, 3);  // film3 to film5 missing
    EXPECT_EQ(packed.standardError, "");
    EXPECT_EQ(CellValue(), kZero) << packed.Describe();
    struct stat planted {};
    ASSERT_EQ(::lstat(lockFile.c_str(), &planted), 0);
    EXPECT_EQ(planted.st_uid, kReader) << "what was planted stays";
    ExpectNothingLeft();
  }
  EXPECT_EQ(ReadFile(dir_ / "fil.001").size(), 3u * 80);
}

// --- A FAT file system ----------------------------------------------------------

class FatFileSystem : public ::testing::TestWithParam<const char*> {};

// Packing, unpacking and listing on the stick, whose folders all show the
// modes of the mount's umask: the bytes come back, the cell says done, and
// nothing is left over.
TEST_P(FatFileSystem, PackUnpackAndListWork) {
  const FatStick stick(GetParam());
  if (!stick.Ready()) GTEST_SKIP() << stick.Why();
  const fs::path& folder = stick.Root();
  const std::string film1 = Scrambled(Titles(5, "Titel"));
  const std::string film2 = Scrambled(Titles(5, "Notiz"));
  WriteFile(folder / "film1.inf", film1);
  WriteFile(folder / "film2.inf", film2);
  const fs::path cell = folder / "completion.cell";
  const auto run = [&](RunOptions options) {
    WriteFile(cell, kUnwritten);
    const RunResult result = RunPressingEnter(options, 3);  // film3 to film5 missing
    EXPECT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.standardError + result.standardOutput, "") << options.arguments.back();
    EXPECT_EQ(ReadFile(cell), kZero) << result.Describe();
  };
  run(RunOptionsIn(FILMLIST_BINARY, {FilmlistCode()}, folder));
  EXPECT_EQ(ReadFile(folder / "fil.001").size(), 5u * 80);
  run(RunOptionsIn(FILMPACK_BINARY, {FilmpackCode(), "packen"}, folder));
  ASSERT_TRUE(fs::exists(folder / "film1"));
  fs::remove(folder / "film1.inf");
  fs::remove(folder / "film2.inf");
  run(RunOptionsIn(FILMPACK_BINARY, {FilmpackCode(), "enpacken"}, folder));
  EXPECT_EQ(ReadFile(folder / "film1.inf"), film1);
  EXPECT_EQ(ReadFile(folder / "film2.inf"), film2);
  for (const std::string& name : NamesIn(folder)) {
    EXPECT_NE(name, "fil.fil");
    EXPECT_FALSE(name.ends_with("-new")) << name;
  }
}

// A user's run on a stick that root mounted for everyone with umask 000
// and no uid=, where every entry shows root as its owner: the work folder
// the run made shows the owner of the folder it was made in, which is all
// an owner check can tell there, so it is used, the listing is made and no
// fil.fil stays.
TEST(FatFileSystemOfRoot, AUsersListingIsMadeAndNoWorkFolderStays) {
  const FatStick stick("000");
  if (!stick.Ready()) GTEST_SKIP() << stick.Why();
  const fs::path& folder = stick.Root();
  WriteFile(folder / "film1.inf", Scrambled(Titles(5, "Titel")));
  WriteFile(folder / "film2.inf", Scrambled(Titles(5, "Notiz")));
  WriteFile(folder / "completion.cell", kUnwritten);
  const RunResult result = test::Run(
      AsUserBySetpriv(RunOptionsIn(FILMLIST_BINARY, {FilmlistCode()}, folder), kNobody));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.terminal + result.standardOutput, "");
  // The cell, which the programs built for the tests keep in the folder
  // they run in, is no file of the user's there; a real cell lies in
  // memory (/run/user or /dev/shm), never on a stick.
  EXPECT_EQ(result.standardError, "filmlist: the completion cell could not be written (error 5)\n");
  EXPECT_EQ(ReadFile(folder / "fil.001").size(), 5u * 80);
  EXPECT_FALSE(fs::exists(folder / "fil.fil"));
}

INSTANTIATE_TEST_SUITE_P(Umasks, FatFileSystem, ::testing::Values("000", "077"),
                         [](const auto& info) { return std::string("umask") + info.param; });

}  // namespace
}  // namespace film::test
