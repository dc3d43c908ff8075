// backup and restore in-process on real folders through the file layer:
// the manifest's lines both ways, where a destination lies, the names of
// backups made in one second, the trust a restore puts in a backup, and
// sweeps through the fault wrapper that fail each file call of a backup and
// of a restore once, or stop the run at it as a kill would. After a failed
// backup the destination holds nothing; after a killed one, no half backup
// under a backup's name, and the next backup works and clears what was left.
// After a failed restore the folder is as it was; after a killed one, the
// next command's settling leaves the old set or the backup's, never a mix.
#include "filmcall/backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/film_set.h"
#include "filmcall/pending_write.h"
#include "platform/folder_lock.h"
#include "filmcall/reporter.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/fault_files.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;
using test::FaultFiles;
using test::NamesIn;
using test::ReadFile;
using test::WriteFile;

const std::string kDigest(64, 'a');
constexpr std::time_t kNow = 1798140600;

TEST(Manifest, LinesReadAndRefused) {
  struct Case {
    std::string line;
    bool taken;
    std::string name;
  };
  const std::string upper(64, 'A');
  // The separator is two characters, a space and then a space or an asterisk. "63 a's and a g" has
  // the right length, so it is refused only for the digit. A leading backslash, a slash, a
  // backslash in the name and ".." are refused too.
  const std::vector<Case> cases = {
      {kDigest + "  film1.inf", true, "film1.inf"},
      {kDigest + " *FILM1", true, "FILM1"},
      {upper + "  fil.001", true, "fil.001"},
      {kDigest + " film1", false, ""},
      {kDigest + "  ", false, ""},
      {kDigest.substr(1) + "  film1", false, ""},
      {std::string(63, 'a') + "g  film1", false, ""},
      {"\\" + kDigest + "  film\\\\1", false, ""},
      {kDigest + "  sub/film1", false, ""},
      {kDigest + "  ..", false, ""},
      {kDigest + "  a\\b", false, ""},
      {"", false, ""},
  };
  // Each line yields either an entry or a reason, and the reason must not be empty when the line
  // is refused.
  for (const Case& c : cases) {
    std::string why;
    const std::optional<ManifestEntry> entry = ParseManifestLine(c.line, why);
    EXPECT_EQ(entry.has_value(), c.taken) << c.line;
    if (entry) {
      EXPECT_EQ(entry->name, c.name);
      EXPECT_EQ(entry->digest, kDigest) << "digits are taken in lower case";
    } else {
      EXPECT_FALSE(why.empty()) << c.line;
    }
  }
  // The written line ends in a newline, while the lines given to ParseManifestLine above carry
  // none.
  EXPECT_EQ(ManifestLine(kDigest, "film1"), kDigest + "  film1\n");
  // A newline in a name would split its entry into two manifest lines.
  EXPECT_FALSE(ManifestNameAllowed("a\nb"));
  EXPECT_FALSE(ManifestNameAllowed("a\\b"));
  EXPECT_TRUE(ManifestNameAllowed("film1.inf"));
}

TEST(Trust, OwnersAndWritersOfABackup) {
  const uid_t me = files::HostSystem().User();
  const uid_t other = me == 4242 ? 4243 : 4242;
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::optional<uid_t> trusted;
    std::string why;  // a piece of the refusal; "" when taken
  };
  const std::vector<Case> cases = {
      {"own", me, 0644, std::nullopt, ""},
      {"root's", 0, 0644, std::nullopt, ""},
      {"another's", other, 0644, std::nullopt,
       "belongs to another user, uid " + std::to_string(other)},
      {"another's, trusted", other, 0644, other, ""},
      {"another's, another trusted", other, 0644, other + 1, "belongs to another user"},
      {"group may write", me, 0664, std::nullopt, "may be written by its group (mode 0664)"},
      {"every user may write", 0, 0646, std::nullopt, "may be written by every user (mode 0646)"},
      {"trusted, but others may write", other, 0666, other, "may be written by every user"},
  };
  for (const Case& c : cases) {
    struct stat info {};
    info.st_uid = c.owner;
    info.st_mode = S_IFREG | c.mode;
    const std::string why = Distrust(files::HostSystem(), info, Trust{c.trusted}, "SHA256SUMS");
    if (c.why.empty()) {
      EXPECT_EQ(why, "") << c.name;
    } else {
      EXPECT_NE(why.find("SHA256SUMS " + c.why), std::string::npos) << c.name << ": " << why;
    }
  }
}

// A catalogue folder cat/ and a destination dest/ in a temporary folder.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "backup-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(Cat());
    fs::create_directory(Dest());
    std::mt19937 random(7);
    for (const char* name : {"film1.inf", "FILM2.INF", "film1", "fil.001"}) {
      std::string bytes(70000 + random() % 1000, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      WriteFile(Cat() / name, bytes);
      fs::permissions(Cat() / name, fs::perms(0644));
    }
    fs::permissions(Cat() / "film1", fs::perms(0640));
    WriteFile(Cat() / "notes.txt", "not a catalogue file");
  }
  void TearDown() override {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
      if (!entry.is_symlink(ignored)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(root_, ignored);
  }

  [[nodiscard]] fs::path Cat() const { return root_ / "cat"; }
  [[nodiscard]] fs::path Dest() const { return root_ / "dest"; }

  // Every file of `folder` with its bytes.
  [[nodiscard]] static std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : NamesIn(folder)) files[name] = ReadFile(folder / name);
    return files;
  }

  // A backup of cat/ into dest/ through `system`, the folders opened by it.
  static BackupOutcome BackUpThrough(files::System& system, const fs::path& cat,
                                     const fs::path& dest) {
    files::Folder folder;
    files::Folder into;
    BackupOutcome failed;
    if (const int r = files::OpenFolder(system, AT_FDCWD, cat.string(), folder); r < 0) {
      failed.problem = "opening the catalogue folder";
      return failed;
    }
    if (const int r = files::OpenFolder(system, AT_FDCWD, dest.string(), into); r < 0) {
      failed.problem = "opening the destination";
      return failed;
    }
    return BackUp(folder, into, kNow);
  }

  // Whether the backup `made` holds cat/'s catalogue files as they are and a
  // manifest of them: "" or what is wrong.
  [[nodiscard]] std::string WholeBackup(const fs::path& made) const {
    auto copied = Contents(made);
    if (copied.erase("SHA256SUMS") != 1) return "no SHA256SUMS";
    auto expected = Contents(Cat());
    expected.erase("notes.txt");
    if (copied != expected) return "other files than the folder's";
    files::Folder backup;
    if (files::OpenFolder(files::HostSystem(), AT_FDCWD, made.string(), backup) != 0) {
      return "cannot be opened";
    }
    const Manifest manifest = ReadBackupManifest(backup, Trust{});
    if (!manifest.problem.empty()) return manifest.problem;
    std::ostringstream lines;
    const BackupCheck check = CheckBackup(backup, manifest, Trust{}, lines);
    if (check.counts.files != expected.size() || check.counts.different != 0 ||
        check.counts.unreadable != 0 || !check.refused.empty()) {
      return "does not match its manifest: " + lines.str() + check.refused;
    }
    return "";
  }

  fs::path root_;
};

TEST_F(Folders, BacksUpEveryCatalogueFileWithItsSpellingBytesAndMode) {
  fs::permissions(Cat() / "fil.001", fs::perms(0664));
  const BackupOutcome outcome = BackUpThrough(files::HostSystem(), Cat(), Dest());
  ASSERT_TRUE(outcome.done) << outcome.problem;
  EXPECT_EQ(outcome.files, 4U);
  EXPECT_EQ(NamesIn(Dest()), std::vector<std::string>{outcome.name});
  const fs::path made = Dest() / outcome.name;
  EXPECT_EQ(NamesIn(made), (std::vector<std::string>{"FILM2.INF", "SHA256SUMS", "fil.001",
                                                     "film1", "film1.inf"}));
  EXPECT_EQ(WholeBackup(made), "");
  EXPECT_EQ(fs::status(made / "film1").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(made / "fil.001").permissions(), fs::perms(0644))
      << "the group's write access is not copied: a backup only its owner may change";
  EXPECT_EQ(fs::status(made).permissions() & fs::perms(0022), fs::perms::none);
  const std::string manifest = ReadFile(made / "SHA256SUMS");
  EXPECT_NE(manifest.find("  FILM2.INF\n"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("notes.txt"), std::string::npos) << manifest;
  // The same second again: a suffix, the first left as it is.
  for (const bool refuses : {true, false}) {
    FaultFiles system;
    system.canRefuseReplacing = refuses;
    const BackupOutcome second = BackUpThrough(system, Cat(), Dest());
    ASSERT_TRUE(second.done) << second.problem;
    EXPECT_EQ(second.name, outcome.name + (refuses ? "-2" : "-3"));
    EXPECT_EQ(WholeBackup(Dest() / second.name), "");
  }
  EXPECT_EQ(outcome.name, BackupName(kNow));
  EXPECT_EQ(WholeBackup(made), "");
}

TEST_F(Folders, ADestinationInsideTheFolderIsTold) {
  fs::create_directories(Cat() / "a" / "b");
  files::Folder folder;
  ASSERT_EQ(files::OpenFolder(files::HostSystem(), AT_FDCWD, Cat().string(), folder), 0);
  struct Case {
    fs::path dest;
    bool inside;
  };
  for (const Case& c : {Case{Cat(), true}, Case{Cat() / "a" / "b", true}, Case{Dest(), false},
                        Case{root_, false}, Case{"/", false}}) {
    files::Folder dest;
    ASSERT_EQ(files::OpenFolder(files::HostSystem(), AT_FDCWD, c.dest.string(), dest), 0);
    int error = 0;
    EXPECT_EQ(InsideFolder(folder, dest, error), c.inside) << c.dest;
    EXPECT_EQ(error, 0);
  }
}

// A hidden folder that a killed backup left is removed by the next backup;
// one that a running backup holds locked is not.
TEST_F(Folders, TheNextBackupClearsWhatAStoppedOneLeft) {
  const std::string left = std::string(kUnfinishedStem) + "0000abcd";
  const std::string busy = std::string(kUnfinishedStem) + "11111111";
  for (const std::string& name : {left, busy}) {
    fs::create_directory(Dest() / name);
    WriteFile(Dest() / name / ("." + name + ".filmcall-new-00000001"), "half a copy");
  }
  const int held = ::open((Dest() / busy).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const BackupOutcome outcome = BackUpThrough(files::HostSystem(), Cat(), Dest());
  ::close(held);
  ASSERT_TRUE(outcome.done) << outcome.problem;
  EXPECT_EQ(outcome.cleared, std::vector<std::string>{left});
  EXPECT_EQ(NamesIn(Dest()), (std::vector<std::string>{busy, outcome.name}));
}

// The names whose bytes differ between `a` and `b`, or that only one has.
std::vector<std::string> Differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
  // The first pass takes changed names and those missing from b, the second only those missing
  // from a, so no name appears twice. For {x:1, y:2} and {y:3, z:4} the result is x, y, z; an
  // empty result means the maps are equal.
  std::vector<std::string> names;
  for (const auto& [name, bytes] : a) {
    const auto other = b.find(name);
    if (other == b.end() || other->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : b) {
    if (!a.contains(name)) names.push_back(name);
  }
  return names;
}

struct SweepCase {
  const char* name;
  bool kill;         // every call from the failing one on fails, as after a kill
  bool whole;        // the file system can exchange names and refuse to replace
};

const std::vector<SweepCase> kSweeps = {
    {"FailOnce", false, true}, {"Kill", true, true},
    {"FailOnceWithoutExchanges", false, false}, {"KillWithoutExchanges", true, false}};

std::string SweepName(const ::testing::TestParamInfo<SweepCase>& info) {
  return info.param.name;
}

class BackupSweep : public Folders, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(BackupSweep, NoHalfBackupIsEverLeftUnderABackupsName) {
  const SweepCase& sweep = GetParam();
  const auto before = Contents(Cat());
  FaultFiles counter;
  counter.canExchange = counter.canRefuseReplacing = sweep.whole;
  ASSERT_TRUE(BackUpThrough(counter, Cat(), Dest()).done);
  const std::size_t total = counter.calls;
  ASSERT_GT(total, 40U);
  for (std::size_t at = 1; at <= total; ++at) {
    SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(total) + " (" +
                 counter.names[at - 1] + ")");
    fs::remove_all(Dest());
    fs::create_directory(Dest());
    FaultFiles faulty;
    faulty.canExchange = faulty.canRefuseReplacing = sweep.whole;
    faulty.failAt = at;
    faulty.dead = sweep.kill;
    const BackupOutcome outcome = BackUpThrough(faulty, Cat(), Dest());
    EXPECT_EQ(Differing(Contents(Cat()), before), std::vector<std::string>{});
    if (outcome.done) {
      EXPECT_EQ(WholeBackup(Dest() / outcome.name), "");
    }
    if (!sweep.kill && !outcome.done) {
      EXPECT_FALSE(outcome.problem.empty());
      EXPECT_EQ(outcome.leftOver, "");
      EXPECT_EQ(NamesIn(Dest()), std::vector<std::string>{}) << outcome.problem;
    }
    // Whatever stands under a backup's name is whole.
    std::size_t named = 0;
    for (const std::string& name : NamesIn(Dest())) {
      if (name.starts_with("film-")) {
        ++named;
        EXPECT_EQ(WholeBackup(Dest() / name), "") << name;
      } else {
        EXPECT_TRUE(files::IsTaggedName(name, kUnfinishedStem)) << name;
      }
    }
    // The next backup works and leaves no unfinished folder behind.
    const BackupOutcome next = BackUpThrough(files::HostSystem(), Cat(), Dest());
    ASSERT_TRUE(next.done) << next.problem;
    EXPECT_EQ(WholeBackup(Dest() / next.name), "");
    const std::vector<std::string> now = NamesIn(Dest());
    EXPECT_EQ(now.size(), named + 1) << "an unfinished folder is left";
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, BackupSweep, ::testing::ValuesIn(kSweeps), SweepName);

// A backup made, and the catalogue folder changed since: one file changed
// (of mode 0600), one gone, the others the same, a file that is no
// catalogue file beside them.
class RestoreFolders : public Folders {
 protected:
  void SetUp() override {
    Folders::SetUp();
    const BackupOutcome made = BackUpThrough(files::HostSystem(), Cat(), Dest());
    ASSERT_TRUE(made.done) << made.problem;
    backup_ = Dest() / made.name;
    restored_ = Contents(backup_);
    restored_.erase("SHA256SUMS");
    WriteFile(Cat() / "film1.inf", "changed since");
    fs::permissions(Cat() / "film1.inf", fs::perms(0600));
    fs::remove(Cat() / "fil.001");
    old_ = Contents(Cat());
    restored_["notes.txt"] = old_.at("notes.txt");
  }

  // The catalogue folder as it was before the restore.
  void PutOld() const {
    for (const std::string& name : NamesIn(Cat())) fs::remove(Cat() / name);
    for (const auto& [name, bytes] : old_) WriteFile(Cat() / name, bytes);
    fs::permissions(Cat() / "film1.inf", fs::perms(0600));
  }

  struct Run {
    std::string problem;  // of the step before the restore that failed
    RestoreOutcome outcome;
  };
  // A restore of the backup as the command makes it, through `system`.
  [[nodiscard]] Run RestoreThrough(files::System& system, const Trust& trust = {}) const {
    Run run;
    files::Folder backup;
    files::Folder folder;
    Manifest manifest;
    std::ostringstream lines;
    BackupCheck check;
    RestorePlan plan;
    // Each step, until one fails: then what failed.
    const std::vector<std::function<std::string()>> steps = {
        [&] {
          return files::OpenFolder(system, AT_FDCWD, backup_.string(), backup) == 0
                     ? ""
                     : "opening the backup";
        },
        [&] { return (manifest = ReadBackupManifest(backup, trust)).problem; },
        [&] {
          check = CheckBackup(backup, manifest, trust, lines);
          const bool whole = check.refused.empty() && check.counts.different == 0 &&
                             check.counts.unreadable == 0;
          return whole ? "" : "the check: " + lines.str() + check.refused;
        },
        [&] {
          return files::OpenFolder(system, AT_FDCWD, Cat().string(), folder) == 0
                     ? ""
                     : "opening the folder";
        },
        [&] { return (plan = PlanRestore(folder, manifest)).problem; },
    };
    for (const auto& step : steps) {
      if (run.problem = step(); !run.problem.empty()) return run;
    }
    run.outcome = Restore(backup, folder, plan, trust);
    return run;
  }

  // What the next command finds once it has settled what the restore left,
  // as every command does: "old", "new", or what it is.
  [[nodiscard]] std::string Settled() const {
    files::Folder folder;
    EXPECT_EQ(files::OpenFolder(files::HostSystem(), AT_FDCWD, Cat().string(), folder), 0);
    std::ostringstream out;
    std::ostringstream err;
    const Reporter report("restore", out, err);
    const InterruptedWrite settled = SettleInterruptedWrite(report, folder, nullptr);
    EXPECT_NE(settled.state, InterruptedWrite::State::kPending) << settled.why;
    return State();
  }

  [[nodiscard]] std::string State() const {
    auto now = Contents(Cat());
    // The folder lock's file, which settling makes as every command does.
    now.erase(std::string(kFolderLockFile));
    const bool old = Differing(now, old_).empty();
    const bool restored = Differing(now, restored_).empty();
    if (fs::status(Cat() / "film1.inf").permissions() != fs::perms(0600)) {
      return "film1.inf lost its mode";
    }
    if (old) return "old";
    if (restored) return "new";
    std::string names;
    for (const std::string& name : Differing(now, restored_)) names += name + " ";
    return "neither; differing from the backup's set: " + names;
  }

  fs::path backup_;
  std::map<std::string, std::string> old_;
  std::map<std::string, std::string> restored_;
};

TEST_F(RestoreFolders, PutsTheBackupsFilesBackKeepingModesAndLeavesTheRestAlone) {
  const Run run = RestoreThrough(files::HostSystem());
  ASSERT_EQ(run.problem, "");
  ASSERT_TRUE(run.outcome.done) << run.outcome.problem;
  EXPECT_EQ(run.outcome.written, 2U);
  EXPECT_EQ(State(), "new");
  EXPECT_EQ(fs::status(Cat() / "fil.001").permissions() & fs::perms(0022), fs::perms::none);
  // Nothing differs now: nothing is written.
  const Run again = RestoreThrough(files::HostSystem());
  ASSERT_TRUE(again.outcome.done) << again.problem << again.outcome.problem;
  EXPECT_EQ(again.outcome.written, 0U);
}

// Where permissions cannot be set (EPERM, ENOSYS, EOPNOTSUPP: FAT, a FAT
// stick through FUSE) a backup is made and restored all the same.
TEST_F(RestoreFolders, WherePermissionsCannotBeSetABackupIsMadeAndRestoredAllTheSame) {
  for (const int error : {EPERM, ENOSYS, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(error));
    PutOld();
    FaultFiles system;
    system.permissionsError = error;
    const fs::path dest = Dest() / ("stick-" + std::to_string(error));
    fs::create_directory(dest);
    const BackupOutcome made = BackUpThrough(system, Cat(), dest);
    ASSERT_TRUE(made.done) << made.problem;
    auto copied = Contents(dest / made.name);
    copied.erase("SHA256SUMS");
    auto expected = Contents(Cat());
    expected.erase("notes.txt");
    EXPECT_EQ(copied, expected);
    const Run run = RestoreThrough(system);
    ASSERT_EQ(run.problem, "");
    EXPECT_TRUE(run.outcome.done) << run.outcome.problem;
    EXPECT_EQ(State(), "new");
    EXPECT_GT(std::count(system.names.begin(), system.names.end(), "chmod"), 0)
        << "no mode change was tried";
  }
}

// A backup that anyone but its owner could have changed, or a file in it that
// is no file, is refused before anything is written, saying which and why.
TEST_F(RestoreFolders, ABackupOthersMayWriteOrWithALinkIsRefused) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"folder", [&] { fs::permissions(backup_, fs::perms(0775)); },
       "its folder may be written by its group (mode 0775)"},
      {"manifest", [&] { fs::permissions(backup_ / "SHA256SUMS", fs::perms(0646)); },
       "SHA256SUMS may be written by every user (mode 0646)"},
      {"file", [&] { fs::permissions(backup_ / "film1", fs::perms(0660)); },
       "film1 may be written by its group (mode 0660)"},
      {"link", [&] {
         fs::rename(backup_ / "film1", root_ / "film1");
         fs::create_symlink(root_ / "film1", backup_ / "film1");
       },
       "film1: cannot be read (a symbolic link, which a backup never holds)"},
      {"no manifest", [&] { fs::remove(backup_ / "SHA256SUMS"); }, "it has no SHA256SUMS"},
  };
  const fs::path pristine = root_ / "pristine";
  fs::copy(backup_, pristine, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backup_);
    fs::copy(pristine, backup_, fs::copy_options::recursive);
    fs::permissions(backup_, fs::status(pristine).permissions());
    PutOld();
    c.spoil();
    const Run run = RestoreThrough(files::HostSystem());
    EXPECT_NE(run.problem.find(c.why), std::string::npos) << run.problem;
    EXPECT_EQ(State(), "old") << "a refused restore wrote";
  }
}

class RestoreSweep : public RestoreFolders, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(RestoreSweep, TheOldSetOrTheBackupsNeverAMix) {
  const SweepCase& sweep = GetParam();
  PutOld();
  FaultFiles counter;
  counter.canExchange = counter.canRefuseReplacing = sweep.whole;
  const Run clean = RestoreThrough(counter);
  ASSERT_EQ(clean.problem, "");
  ASSERT_TRUE(clean.outcome.done) << clean.outcome.problem;
  ASSERT_EQ(State(), "new");
  const std::size_t total = counter.calls;
  ASSERT_GT(total, 40U);
  for (std::size_t at = 1; at <= total; ++at) {
    SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(total) + " (" +
                 counter.names[at - 1] + ")");
    PutOld();
    FaultFiles faulty;
    faulty.canExchange = faulty.canRefuseReplacing = sweep.whole;
    faulty.failAt = at;
    faulty.dead = sweep.kill;
    const Run run = RestoreThrough(faulty);
    const bool done = run.problem.empty() && run.outcome.done;
    if (!sweep.kill && !done) {
      // A failure the run lives through is said; the folder is as it was
      // unless the set could be neither completed nor undone.
      EXPECT_FALSE(run.problem.empty() && run.outcome.problem.empty());
      if (run.outcome.pending.empty()) {
        EXPECT_EQ(State(), "old");
        EXPECT_EQ(NamesIn(Cat()).size(), old_.size()) << "a file is left beside the old set";
      }
    }
    const std::string state = Settled();
    EXPECT_TRUE(state == "old" || state == "new") << state;
    if (done && !sweep.kill) {
      EXPECT_EQ(state, "new");
    }
    std::vector<std::string> left = NamesIn(Cat());
    std::erase(left, std::string(kFolderLockFile));
    EXPECT_EQ(left.size(), state == "old" ? old_.size() : restored_.size())
        << "a file is left after settling";
    if (state != "old" && state != "new") break;
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, RestoreSweep, ::testing::ValuesIn(kSweeps), SweepName);

// As root: a backup of another user is refused unless that user is trusted,
// and a file of the folder that belongs to another user is never replaced.
TEST_F(RestoreFolders, AnotherUsersBackupNeedsTrustAndAnotherUsersFileIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give files to another user";
  constexpr uid_t kOther = 4242;
  for (const auto& entry : fs::directory_iterator(backup_)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kOther, kOther), 0);
  }
  ASSERT_EQ(::chown(backup_.c_str(), kOther, kOther), 0);
  PutOld();
  const Run refused = RestoreThrough(files::HostSystem());
  EXPECT_NE(refused.problem.find("its folder belongs to another user, uid 4242"),
            std::string::npos)
      << refused.problem;
  EXPECT_NE(refused.problem.find("--trust-owner 4242"), std::string::npos) << refused.problem;
  EXPECT_EQ(State(), "old");
  const Run trusted = RestoreThrough(files::HostSystem(), Trust{kOther});
  ASSERT_EQ(trusted.problem, "");
  EXPECT_TRUE(trusted.outcome.done) << trusted.outcome.problem;
  EXPECT_EQ(State(), "new");

  PutOld();
  ASSERT_EQ(::chown((Cat() / "film1.inf").c_str(), kOther, kOther), 0);
  const Run foreign = RestoreThrough(files::HostSystem(), Trust{kOther});
  EXPECT_NE(foreign.problem.find("film1.inf in the folder belongs to another user, uid 4242"),
            std::string::npos)
      << foreign.problem;
  EXPECT_EQ(ReadFile(Cat() / "film1.inf"), "changed since");
}

}  // namespace
}  // namespace film::call
