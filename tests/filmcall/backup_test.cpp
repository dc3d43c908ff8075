// backup and restore in-process on real folders: the manifest's lines both
// ways, where a destination lies, the names of backups made in one second,
// and a sweep that fails every file call of a backup and of a restore in
// turn and finds nothing half written: no folder left in the destination,
// the catalogue folder as it was after a failed restore.
#include "filmcall/backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/catalogue_directory.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;
using test::NamesIn;
using test::ReadFile;
using test::WriteFile;

// Sixty-four lower-case hex digits; the refused lines below are built by shortening this, changing
// a digit or putting something before it.
const std::string kDigest(64, 'a');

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

class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable string and root_ is
    // taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "backup-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "cat");
    fs::create_directory(root_ / "dest");
    // The fixed seed gives the same files on each run, of 70000 to 70999 bytes and with different
    // content, so a mix-up between files would show.
    std::mt19937 random(7);
    for (const char* name : {"film1.inf", "FILM2.INF", "film1", "fil.001"}) {
      std::string bytes(70000 + random() % 1000, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      WriteFile(root_ / "cat" / name, bytes);
    }
    // Under the common umask of 022 a new file would get 0644, so 0640 in the copy shows that the
    // mode was carried over.
    fs::permissions(root_ / "cat" / "film1", fs::perms(0640));
    WriteFile(root_ / "cat" / "notes.txt", "not a catalogue file");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The caller owns the descriptor and must close it.
  [[nodiscard]] int Open(const fs::path& path) const {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }

  // Every file of `folder` with its bytes.
  [[nodiscard]] static std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : NamesIn(folder)) files[name] = ReadFile(folder / name);
    return files;
  }

  fs::path root_;
};

TEST_F(Folders, BacksUpEveryCatalogueFileWithItsSpellingBytesAndMode) {
  FileCalls calls;
  const int folder = Open(root_ / "cat");
  const int dest = Open(root_ / "dest");
  const BackupOutcome outcome = BackUp(calls, folder, dest, 1798140600);
  ASSERT_TRUE(outcome.done) << outcome.problem;
  // The folder holds five files; notes.txt is not counted, and neither is the manifest that the
  // backup adds.
  EXPECT_EQ(outcome.files, 4U);
  EXPECT_EQ(NamesIn(root_ / "dest"), std::vector<std::string>{outcome.name});
  const fs::path made = root_ / "dest" / outcome.name;
  // The order matters in this comparison: capitals sort before small letters, and "fil.001" before
  // "film1" because a dot sorts before an m.
  EXPECT_EQ(NamesIn(made), (std::vector<std::string>{"FILM2.INF", "SHA256SUMS", "fil.001",
                                                     "film1", "film1.inf"}));
  for (const char* name : {"film1.inf", "FILM2.INF", "film1", "fil.001"}) {
    EXPECT_EQ(ReadFile(made / name), ReadFile(root_ / "cat" / name)) << name;
  }
  EXPECT_EQ(fs::status(made / "film1").permissions(), fs::perms(0640));
  const std::string manifest = ReadFile(made / "SHA256SUMS");
  // The two spaces and the newline tie the match to a whole name at the end of a line, in its
  // original capitals.
  EXPECT_NE(manifest.find("  FILM2.INF\n"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("notes.txt"), std::string::npos) << manifest;
  // The same second again: a suffix, the first left as it is.
  const BackupOutcome second = BackUp(calls, folder, dest, 1798140600);
  const BackupOutcome third = BackUp(calls, folder, dest, 1798140600);
  ASSERT_TRUE(second.done && third.done);
  // The name without a suffix counts as the first, so numbering starts at 2.
  EXPECT_EQ(second.name, outcome.name + "-2");
  EXPECT_EQ(third.name, outcome.name + "-3");
  EXPECT_EQ(outcome.name, BackupName(1798140600));
  ::close(folder);
  ::close(dest);
}

TEST_F(Folders, ADestinationInsideTheFolderIsTold) {
  fs::create_directories(root_ / "cat" / "a" / "b");
  const int folder = Open(root_ / "cat");
  struct Case {
    fs::path dest;
    bool inside;
  };
  // The folder itself counts as inside, as does one two levels down; a sibling and the parent that
  // holds the folder do not.
  for (const Case& c : {Case{root_ / "cat", true}, Case{root_ / "cat" / "a" / "b", true},
                        Case{root_ / "dest", false}, Case{root_, false}}) {
    const int dest = Open(c.dest);
    int error = 0;
    EXPECT_EQ(InsideFolder(folder, dest, error), c.inside) << c.dest;
    // The error is checked apart from the answer, so that a false caused by a failed lookup cannot
    // pass for "outside".
    EXPECT_EQ(error, 0);
    ::close(dest);
  }
  ::close(folder);
}

// The real calls, of which the `failing`-th fails once with `error`.
class CountdownCalls final : public FileCalls {
 public:
  CountdownCalls(int failing, int error) : left_(failing), error_(error) {}
  [[nodiscard]] bool Hit() const { return hit_; }
  // Means something only once Hit() is true; before that it is just the initial kOpen.
  [[nodiscard]] Call HitCall() const { return call_; }

 protected:
  bool Fails(Call call) override {
    // With failing = 3 the counter goes 2, 1, 0 and the third call fails. Later calls take it
    // below zero, so the fault does not come a second time.
    if (--left_ != 0) return false;
    hit_ = true;
    call_ = call;
    // Sets errno as a failed system call would; a write reports a full disk whatever error was
    // passed in.
    errno = call == Call::kWrite ? ENOSPC : error_;
    return true;
  }

 private:
  int left_;
  int error_;
  bool hit_ = false;
  Call call_ = Call::kOpen;
};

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

TEST_F(Folders, AFailedCallOfABackupLeavesNothingInTheDestination) {
  const auto before = Contents(root_ / "cat");
  const int folder = Open(root_ / "cat");
  // Each round lets one more call succeed before the fault. The sweep ends at the first round that
  // finishes without reaching its fault, so the number of calls need not be known.
  for (int failing = 1;; ++failing) {
    ASSERT_LT(failing, 10000) << "the backup never ended without a fault";
    const int dest = Open(root_ / "dest");
    CountdownCalls calls(failing, EIO);
    const BackupOutcome outcome = BackUp(calls, folder, dest, 1798140600);
    ::close(dest);
    EXPECT_EQ(Differing(Contents(root_ / "cat"), before), std::vector<std::string>{})
        << "call " << failing;
    if (outcome.done) {
      // Only the close of a descriptor that was read may fail unseen.
      EXPECT_TRUE(!calls.Hit() || calls.HitCall() == FileCalls::Call::kClose)
          << "call " << failing << " failed unseen";
      auto copied = Contents(root_ / "dest" / outcome.name);
      // The erase both proves that the manifest was written and takes it out, leaving only the
      // copied files to compare.
      EXPECT_EQ(copied.erase("SHA256SUMS"), 1U);
      auto expected = before;
      expected.erase("notes.txt");
      EXPECT_EQ(Differing(copied, expected), std::vector<std::string>{}) << "call " << failing;
      // Without this the next round would find the name taken, and the check for an empty
      // destination would fail on this backup.
      fs::remove_all(root_ / "dest" / outcome.name);
      if (!calls.Hit()) break;
      continue;
    }
    EXPECT_TRUE(calls.Hit()) << outcome.problem;
    EXPECT_FALSE(outcome.problem.empty());
    EXPECT_TRUE(outcome.leftOver.empty()) << "call " << failing;
    EXPECT_EQ(NamesIn(root_ / "dest"), std::vector<std::string>{})
        << "call " << failing << ": " << outcome.problem;
    // A failure without an injected fault would come back in each later round, so the sweep stops
    // here.
    if (!calls.Hit()) break;
  }
  ::close(folder);
}

TEST_F(Folders, AFailedCallOfARestoreLeavesTheFolderAsItWas) {
  FileCalls real;
  int folder = Open(root_ / "cat");
  const int dest = Open(root_ / "dest");
  const BackupOutcome made = BackUp(real, folder, dest, 1798140600);
  ASSERT_TRUE(made.done) << made.problem;
  const fs::path backupPath = root_ / "dest" / made.name;
  const auto backedUp = Contents(backupPath);
  // The folder since: one file changed, one gone, one the same.
  WriteFile(root_ / "cat" / "film1.inf", "changed since");
  // The mode is set apart from the backup's, to show later which of the two a restored file ends
  // up with.
  fs::permissions(root_ / "cat" / "film1.inf", fs::perms(0600));
  fs::remove(root_ / "cat" / "fil.001");
  const auto before = Contents(root_ / "cat");
  const int backup = Open(backupPath);
  const int manifestFd = ::openat(backup, "SHA256SUMS", O_RDONLY | O_CLOEXEC);
  const Manifest manifest = ReadManifest(manifestFd);
  ::close(manifestFd);
  ASSERT_TRUE(manifest.problem.empty()) << manifest.problem;
  // The plan is made once and used in each round, which holds because the folder is put back to
  // the same names and bytes every time.
  const RestorePlan plan = PlanRestore(folder, manifest);
  ASSERT_TRUE(plan.problem.empty()) << plan.problem;
  // The four backed-up files plus notes.txt, which the restore must not touch.
  auto expected = backedUp;
  expected.erase("SHA256SUMS");
  expected["notes.txt"] = before.at("notes.txt");
  for (int failing = 1;; ++failing) {
    ASSERT_LT(failing, 10000) << "the restore never ended without a fault";
    // The folder as it was before each run.
    for (const std::string& name : NamesIn(root_ / "cat")) fs::remove(root_ / "cat" / name);
    for (const auto& [name, bytes] : before) WriteFile(root_ / "cat" / name, bytes);
    fs::permissions(root_ / "cat" / "film1.inf", fs::perms(0600));
    ::close(folder);
    folder = Open(root_ / "cat");
    CountdownCalls calls(failing, EIO);
    const RestoreOutcome outcome = Restore(calls, backup, folder, plan);
    if (outcome.done) {
      // Only a close, the last flush and the removal of an old file (which
      // is then named) may fail without failing the restore.
      EXPECT_TRUE(!calls.Hit() || calls.HitCall() == FileCalls::Call::kClose ||
                  calls.HitCall() == FileCalls::Call::kSync ||
                  (calls.HitCall() == FileCalls::Call::kRemove && outcome.leftOver.size() == 1))
          << "call " << failing << " failed unseen";
      auto now = Contents(root_ / "cat");
      // A named leftover must really exist; it is then set aside, so the rest can be compared with
      // the expected files.
      for (const std::string& name : outcome.leftOver) EXPECT_EQ(now.erase(name), 1U) << name;
      EXPECT_EQ(Differing(now, expected), std::vector<std::string>{}) << "call " << failing;
      if (!calls.Hit()) break;
      continue;
    }
    EXPECT_TRUE(calls.Hit()) << outcome.problem;
    // Since fil.001 is not in the earlier state, a file the restore had already added must be gone
    // again as well.
    EXPECT_EQ(Differing(Contents(root_ / "cat"), before), std::vector<std::string>{})
        << "call " << failing << ": " << outcome.problem;
    // Contents compares names and bytes only, so the mode needs its own check.
    EXPECT_EQ(fs::status(root_ / "cat" / "film1.inf").permissions(), fs::perms(0600));
  }
  // The last round ran without a fault and was not reset, so the folder still holds its result.
  EXPECT_EQ(Differing(Contents(root_ / "cat"), expected), std::vector<std::string>{})
      << "the backup's files, and the file that is no catalogue file left alone";
  EXPECT_EQ(fs::status(root_ / "cat" / "film1.inf").permissions(), fs::perms(0600))
      << "a replaced file keeps its permissions";
  ::close(backup);
  ::close(dest);
  ::close(folder);
}

}  // namespace
}  // namespace film::call
