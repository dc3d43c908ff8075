// The file layer on the host: a set of files replaced all or none through
// every fault and every kill, each run in a temporary folder of its own.
// After a kill at any call, the next run's settling leaves the old set or
// the new set, never a mix, and nothing behind.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/host_folder.h"
#include "tests/platform/replace_files.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/fault_files.h"

namespace film::files {
namespace {

namespace fs = std::filesystem;
using test::FaultFiles;
using test::NamesIn;
using test::ReadFile;
using test::WriteFile;

constexpr std::string_view kProgram = "filmcall";

class ReplaceSetTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = std::make_unique<test::CurrentTemporaryFolder>("film-files"); }
  [[nodiscard]] fs::path Dir() const { return folder_->path(); }

  // The old pair, film1.inf of mode 0600 (its new one must stay private).
  void PutOldPair() {
    for (const auto& entry : fs::directory_iterator(Dir())) fs::remove_all(entry.path());
    WriteFile(Dir() / "film1.inf", "old titles\r\n");
    WriteFile(Dir() / "film2.inf", "old notes\r\n");
    fs::permissions(Dir() / "film1.inf", fs::perms::owner_read | fs::perms::owner_write);
  }

  // Replaces the pair through `system`; the outcome of the commit, or of
  // the step before it that failed (error set, nothing committed).
  ReplaceSet::Outcome ReplacePair(System& system) {
    return test::ReplaceFiles(system, Dir().string(),
                              {{"film1.inf", "new titles\r\n"}, {"film2.inf", "new notes\r\n"}});
  }

  // What a later run finds after settling: "old", "new", or what it is.
  std::string SettledState() {
    Folder folder;
    EXPECT_EQ(OpenFolder(HostSystem(), AT_FDCWD, Dir().string(), folder), 0);
    const Settled settled = SettlePending(folder, kProgram);
    EXPECT_TRUE(settled.unsettled.empty());
    const std::vector<std::string> stems = {".film1.inf.filmcall-new-", ".film2.inf.filmcall-new-"};
    EXPECT_EQ(RemoveLeftFiles(folder, stems), 0);
    return State();
  }

  std::string State() const {
    const std::vector<std::string> names = NamesIn(Dir());
    const std::vector<std::string> pair = {"film1.inf", "film2.inf"};
    if (names != pair) {
      std::string listed;
      for (const std::string& name : names) listed += name + " ";
      return "folder holds: " + listed;
    }
    const std::string titles = ReadFile(Dir() / "film1.inf");
    const std::string notes = ReadFile(Dir() / "film2.inf");
    if (titles == "old titles\r\n" && notes == "old notes\r\n") return "old";
    if (titles == "new titles\r\n" && notes == "new notes\r\n") return "new";
    return "mixed: " + titles + " / " + notes;
  }

  std::unique_ptr<test::CurrentTemporaryFolder> folder_;
};

TEST_F(ReplaceSetTest, ACleanCommitPutsTheNewSetInPlaceAndLeavesNothingElse) {
  PutOldPair();
  const ReplaceSet::Outcome outcome = ReplacePair(HostSystem());
  EXPECT_EQ(outcome.error, 0) << outcome.step;
  EXPECT_TRUE(outcome.pending.empty());
  EXPECT_EQ(State(), "new");
}

TEST_F(ReplaceSetTest, ANewFileIsPrivateFromItsMakingAndGetsItsModeBeforeItsFirstByte) {
  PutOldPair();
  Folder folder;
  ASSERT_EQ(OpenFolder(HostSystem(), AT_FDCWD, Dir().string(), folder), 0);
  FaultFiles spy;
  Folder watched;
  ASSERT_EQ(OpenFolder(spy, AT_FDCWD, Dir().string(), watched), 0);
  spy.Reset();
  NewFile file;
  ASSERT_EQ(file.Make(watched, ".x.filmcall-new-", 0640), 0);
  struct stat info {};
  ASSERT_EQ(::stat((Dir() / file.Name()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  EXPECT_EQ(info.st_size, 0);
  // Made with 0600 first, then given its mode: no moment with more.
  ASSERT_GE(spy.names.size(), 2U);
  EXPECT_EQ(spy.names.front(), "open");
  EXPECT_NE(std::find(spy.names.begin(), spy.names.end(), "chmod"), spy.names.end());
}

// A rename to a free name never replaces what is there, with or without
// the file system's own refusal to replace.
TEST_F(ReplaceSetTest, RenameToFreeNeverReplacesAnEntry) {
  struct Case {
    const char* name;
    bool noReplace;  // the file system refuses to replace by itself
  };
  for (const Case& c : {Case{"NoReplace", true}, Case{"LookFirst", false}}) {
    SCOPED_TRACE(c.name);
    PutOldPair();
    WriteFile(Dir() / "moved", "moved");
    FaultFiles system;
    system.canRefuseReplacing = c.noReplace;
    Folder folder;
    ASSERT_EQ(OpenFolder(system, AT_FDCWD, Dir().string(), folder), 0);
    EXPECT_EQ(RenameToFree(folder, "moved", "film1.inf"), -EEXIST);
    EXPECT_EQ(ReadFile(Dir() / "film1.inf"), "old titles\r\n");
    EXPECT_EQ(RenameToFree(folder, "moved", "film3.inf"), 0);
    EXPECT_EQ(ReadFile(Dir() / "film3.inf"), "moved");
    EXPECT_FALSE(fs::exists(Dir() / "moved"));
  }
}

// A name the caller drew is made as given, or not at all when anything
// stands under it; the new file is the one made, with its mode, and a
// limit only ever takes bits away.
TEST_F(ReplaceSetTest, ANamedNewFileIsMadeOnlyWhereNothingStandsAndLimitOnlyNarrowsIt) {
  PutOldPair();
  fs::create_symlink("film1.inf", Dir() / ".planted-link");
  fs::create_directory(Dir() / ".planted-folder");
  Folder folder;
  ASSERT_EQ(OpenFolder(HostSystem(), AT_FDCWD, Dir().string(), folder), 0);
  for (const char* taken : {"film2.inf", ".planted-link", ".planted-folder"}) {
    NewFile file;
    EXPECT_EQ(file.MakeNamed(folder, taken, 0644), -EEXIST) << taken;
    EXPECT_FALSE(file.Made()) << taken;
  }
  EXPECT_EQ(ReadFile(Dir() / "film2.inf"), "old notes\r\n");
  EXPECT_EQ(fs::read_symlink(Dir() / ".planted-link"), "film1.inf");

  struct Case {
    mode_t made;
    mode_t limit;
    mode_t expected;
  };
  // The owner's write bit is never taken away: a read-only input makes an
  // output its owner may change.
  const Case cases[] = {{0644, 0600, 0600}, {0644, 0640, 0640}, {0600, 0644, 0600},
                        {0644, 0444, 0644}, {0644, 0400, 0600}, {0664, 0444, 0644},
                        {0400, 0777, 0400}, {0444, 0444, 0444}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.made) + " limited to " + std::to_string(c.limit));
    NewFile file;
    ASSERT_EQ(file.MakeNamed(folder, ".x.filmcall-new-0000abcd", c.made), 0);
    EXPECT_EQ(file.Name(), ".x.filmcall-new-0000abcd");
    struct stat info {};
    ASSERT_EQ(::lstat((Dir() / file.Name()).c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, file.Inode());
    EXPECT_EQ(info.st_mode & 07777, c.made);
    ASSERT_EQ(file.Limit(c.limit), 0);
    ASSERT_EQ(::lstat((Dir() / file.Name()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
    ASSERT_EQ(file.Write("bytes"), 0);
    file.Remove();
    EXPECT_FALSE(fs::exists(Dir() / ".x.filmcall-new-0000abcd"));
  }
}

// Where permissions cannot be set (EPERM, ENOSYS, EOPNOTSUPP) a new file is
// made, limited, written and put in place all the same, and a set is
// replaced; another failure of the mode change is one.
TEST_F(ReplaceSetTest, WherePermissionsCannotBeSetANewFileIsMadeAllTheSame) {
  for (const int error : {EPERM, ENOSYS, EOPNOTSUPP, EIO}) {
    SCOPED_TRACE(std::string("the mode change answers ") + std::strerror(error));
    PutOldPair();
    FaultFiles system;
    system.permissionsError = error;
    Folder folder;
    ASSERT_EQ(OpenFolder(system, AT_FDCWD, Dir().string(), folder), 0);
    NewFile file;
    const int made = file.Make(folder, ".fil.001.filmcall-", 0644);
    if (error == EIO) {
      EXPECT_EQ(made, -EIO);
      EXPECT_FALSE(file.Made());
      EXPECT_EQ(State(), "old");
      continue;
    }
    ASSERT_EQ(made, 0);
    EXPECT_EQ(file.Limit(0600), 0);
    ASSERT_EQ(file.Write("listing"), 0);
    ASSERT_EQ(file.Finish(), 0);
    Output target;
    ASSERT_EQ(CheckOutput(folder, "fil.001", target), 0);
    ASSERT_EQ(PutInPlace(file, target), 0);
    EXPECT_EQ(ReadFile(Dir() / "fil.001"), "listing");
    fs::remove(Dir() / "fil.001");
    const ReplaceSet::Outcome replaced = ReplacePair(system);
    EXPECT_EQ(replaced.error, 0) << replaced.step;
    EXPECT_EQ(State(), "new");
  }
}

// A new file's mode: the umask's, never more than the limit, but for the
// owner's write bit, which the umask alone decides.
TEST(NewFileModeTest, TheLimitRulesWhoMayReadAndTheUmaskTheOwnersWriteBit) {
  struct Case {
    mode_t umask;
    mode_t limit;
    mode_t expected;
  };
  const Case cases[] = {{022, 07777, 0644}, {022, 0444, 0644}, {022, 0400, 0600},
                        {002, 0664, 0664}, {002, 0444, 0644}, {077, 0444, 0600},
                        {0277, 0444, 0400}, {0222, 0644, 0444}, {022, 0, 0200}};
  const mode_t before = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.umask) + " and the limit " + std::to_string(c.limit));
    (void)::umask(c.umask);
    EXPECT_EQ(NewFileMode(HostSystem(), c.limit), c.expected);
  }
  (void)::umask(before);
}

// An input opened for writing as well is still only a regular file of the
// rules; a file of a pseudo file system is none.
TEST_F(ReplaceSetTest, AnInputOpenedForWritingAsWellKeepsEveryRuleOfAnInput) {
  PutOldPair();
  fs::create_directory(Dir() / "folder");
  // A file of procfs that its process may write as well as read.
  fs::create_symlink("/proc/self/comm", Dir() / "pseudo");
  Folder folder;
  ASSERT_EQ(OpenFolder(HostSystem(), AT_FDCWD, Dir().string(), folder), 0);
  struct Case {
    const char* name;
    int result;
  };
  for (const Case& c : {Case{"film2.inf", 0}, Case{"missing", -ENOENT}, Case{"folder", -EINVAL},
                        Case{"pseudo", -EINVAL}}) {
    for (const int access : {O_RDONLY, O_RDWR}) {
      SCOPED_TRACE(std::string(c.name) + (access == O_RDWR ? " for writing" : " for reading"));
      Fd file;
      struct stat info {};
      EXPECT_EQ(OpenInput(folder, c.name, file, info, access), c.result);
      EXPECT_EQ(file.Valid(), c.result == 0);
      if (c.result != 0) continue;
      EXPECT_EQ(info.st_size, 11);
      const long long written = HostSystem().Write(file.get(), "N", 1);
      EXPECT_EQ(written, access == O_RDWR ? 1 : -EBADF);
    }
  }
  EXPECT_EQ(ReadFile(Dir() / "film2.inf"), "Nld notes\r\n");
}

struct SweepCase {
  const char* name;
  bool canExchange;
  bool kill;
};

class ReplaceSetSweep : public ReplaceSetTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(ReplaceSetSweep, EveryFailedCallLeavesTheOldSetOrTheNewOneAfterSettling) {
  const SweepCase& sweep = GetParam();
  FaultFiles counter;
  counter.canExchange = sweep.canExchange;
  PutOldPair();
  ASSERT_EQ(ReplacePair(counter).error, 0);
  const std::size_t total = counter.calls;
  ASSERT_GT(total, 10U);
  for (std::size_t at = 1; at <= total; ++at) {
    SCOPED_TRACE("call " + std::to_string(at) + " (" + counter.names[at - 1] + ")");
    PutOldPair();
    FaultFiles faulty;
    faulty.canExchange = sweep.canExchange;
    faulty.failAt = at;
    faulty.dead = sweep.kill;
    const ReplaceSet::Outcome outcome = ReplacePair(faulty);
    // A failure with nothing pending has left the old files in place,
    // after a kill too.
    if (outcome.error != 0 && outcome.pending.empty()) {
      EXPECT_EQ(ReadFile(Dir() / "film1.inf"), "old titles\r\n");
      EXPECT_EQ(ReadFile(Dir() / "film2.inf"), "old notes\r\n");
    }
    if (!sweep.kill) {
      // A failure the run lives through is said, and leaves the old set
      // at once unless it came after the set was in place.
      if (outcome.error != 0) {
        EXPECT_TRUE(outcome.pending.empty());
        EXPECT_EQ(State(), "old");
      }
    }
    const std::string state = SettledState();
    EXPECT_TRUE(state == "old" || state == "new") << state;
    if (!sweep.kill && outcome.error == 0) {
      EXPECT_EQ(state, "new");
    }
    if (state != "old" && state != "new") break;
  }
}

// Counting a folder's names without keeping them gives what List gives,
// up to the limit, on the host and through a System that counts by List.
TEST_F(ReplaceSetTest, CountingNamesAgreesWithTheListingUpToTheLimit) {
  for (int i = 0; i < 7; ++i) WriteFile(Dir() / ("n" + std::to_string(i)), "x");
  fs::create_directory(Dir() / "sub");
  FaultFiles byList;
  struct Case {
    std::size_t limit;
    std::size_t expected;
  };
  for (System* system : {&HostSystem(), static_cast<System*>(&byList)}) {
    Folder folder;
    ASSERT_EQ(OpenFolder(*system, AT_FDCWD, Dir().string(), folder), 0);
    for (const Case c : {Case{100, 8}, Case{8, 8}, Case{3, 3}, Case{0, 0}}) {
      std::size_t count = 99;
      EXPECT_EQ(system->CountNames(folder.Descriptor(), c.limit, count), 0);
      EXPECT_EQ(count, c.expected) << "limit " << c.limit;
    }
  }
  Folder folder;
  ASSERT_EQ(OpenFolder(byList, AT_FDCWD, Dir().string(), folder), 0);
  byList.failAt = byList.calls + 1;
  std::size_t count = 99;
  EXPECT_EQ(byList.CountNames(folder.Descriptor(), 100, count), -EIO);
  EXPECT_EQ(count, 0U);
  EXPECT_EQ(HostSystem().CountNames(-1, 100, count), -EBADF);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ReplaceSetSweep,
    ::testing::Values(SweepCase{"ExchangeOnce", true, false}, SweepCase{"ExchangeKill", true, true},
                      SweepCase{"AsideOnce", false, false}, SweepCase{"AsideKill", false, true}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace film::files
