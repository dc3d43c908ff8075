// backup, check --manifest and restore run as a user runs them: the built
// filmcall_testcell on a temporary catalogue folder whose packed files the
// built filmpack made, a destination folder beside it, and the system's
// sha256sum as the second judge of every backup. As root, through setpriv,
// also as a user of a shared machine whose neighbour plants links and
// backups: another user's link as DEST in a shared folder is refused, and
// another user's backup is taken only when that user is trusted.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::NamesIn;
using test::ReadFile;
using test::RunOptions;
using test::RunResult;
using test::WriteFile;

// Handed to each run as FILM_TEST_NOW, so the name of the backup folder is known before the run,
// and two runs in one test fall in the same second.
constexpr std::time_t kNow = 1798140600;  // a fixed clock for the tests' build

// The folder name expected for a backup made at `now`. It is worked out in local time, as a fixed
// string would hold in one time zone only: kNow gives film-20261224-193000 where local time is
// UTC, and another hour elsewhere.
std::string NameAt(std::time_t now) {
  std::tm local{};
  (void)::localtime_r(&now, &local);
  // The name takes 20 characters: 5 for "film-", 8 for the date, a dash and 6 for the time. With
  // the closing zero it fits easily.
  char text[32];
  (void)std::strftime(text, sizeof text, "film-%Y%m%d-%H%M%S", &local);
  return text;
}

// Each test starts with a catalogue of five files in dir_ (film1.inf, film2.inf, the packed film1
// and film2, and fil.001) and an empty dest_ outside it. Tests change both freely, since they are
// made anew for the next one.
class BackupEndToEnd : public test::FilmcallFolder {
 protected:
  // The base class goes first, because dir_ and the programs that Call runs come from it.
  void SetUp() override {
    FilmcallFolder::SetUp();
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(11);
    for (const char* name : {"film1.inf", "film2.inf"}) {
      std::string text;
      // 400 lines of 30 letters and a CR LF make 400 * 32 = 12800 bytes, the size that check
      // --manifest must later report for film1. Change one and the other must follow.
      for (int line = 0; line < 400; ++line) {
        for (int i = 0; i < 30; ++i) text += static_cast<char>('a' + random() % 26);
        text += "\r\n";
      }
      WriteFile(dir_ / name, text);
    }
    const RunResult packed = test::RunPressingEnter(Call({"pack"}), 3);
    ASSERT_TRUE(packed.exited && packed.exitStatus == 0) << packed.Describe();
    // Written after packing, so filmpack has no part in it: 5000 arbitrary bytes, zeros and
    // control characters included, which a backup must carry over unchanged.
    std::string listing(5000, '\0');
    for (char& c : listing) c = static_cast<char>(random());
    WriteFile(dir_ / "fil.001", listing);
    // mkdtemp writes the chosen name over the XXXXXX, hence the string that can be changed, which
    // holds the real path afterwards. The folder starts with mode 0700, open to its owner alone.
    std::string pattern = (fs::temp_directory_path() / "film-dest-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dest_ = pattern;
  }
  // The error code keeps a failed removal from throwing out of the teardown. If SetUp stopped
  // before mkdtemp, dest_ is empty and nothing is removed.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dest_, ignored);
    FilmcallFolder::TearDown();
  }

  // Runs the tool as the user of the test itself, with the clock stopped at kNow; FilmcallAs is
  // the counterpart for another user.
  [[nodiscard]] RunResult Filmcall(std::vector<std::string> args) const {
    return test::Run(Call(std::move(args), {"FILM_TEST_NOW=" + std::to_string(kNow)}));
  }

  // The catalogue files of the folder with their bytes (not the cell, nor
  // the folder's lock file).
  [[nodiscard]] std::map<std::string, std::string> Catalogue() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : NamesIn(dir_)) {
      // The lock file appears once a command has locked the folder. Counted here, it would make a
      // folder look changed after a run that wrote no catalogue file.
      if (name != "completion.cell" && name != kFolderLockFile) {
        files[name] = ReadFile(dir_ / name);
      }
    }
    return files;
  }

  // filmcall with `args` in the catalogue directory as the user `uid`.
  [[nodiscard]] RunResult FilmcallAs(unsigned uid, std::vector<std::string> args) const {
    // The same number serves as user and group, and --clear-groups drops the supplementary groups,
    // so that no group of root's lends the run access that the user would not have.
    const std::string id = std::to_string(uid);
    std::vector<std::string> line = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                                     (bin_ / "filmcall_testcell").string()};
    line.insert(line.end(), args.begin(), args.end());
    RunOptions options = test::RunOptionsIn("/usr/bin/setpriv", std::move(line), dir_, false);
    // The clock is set here as well, so that NameAt(kNow) also names the backups made as another
    // user.
    options.environment = {"PATH=/usr/bin:/bin", "FILM_TEST_NOW=" + std::to_string(kNow)};
    return test::Run(options);
  }

  // Gives `path` and everything below it to `uid`, links themselves.
  static void GiveTo(const fs::path& path, unsigned uid) {
    // lchown changes a link itself; chown would hand over the file it points to. A failed
    // assertion leaves only this function, and the calling test runs on, already marked as failed.
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    // symlink_status looks at the link and not its target, so a link to a folder counts as a link
    // and nothing behind it changes hands.
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    }
  }

  // Whether the test can act as other users: "" or why not.
  [[nodiscard]] std::string CannotActAsOthers(unsigned uid) {
    // More than a question: when it can succeed it also opens dir_ and dest_ to others, since a
    // folder of mode 0700 would stop the other user at the door and a refusal would prove nothing.
    // Tests call it before they hand out any files.
    if (::geteuid() != 0) return "only the superuser can act as other users";
    if (!fs::exists("/usr/bin/setpriv")) return "setpriv is not installed";
    fs::permissions(dir_, fs::perms(0755));
    fs::permissions(dest_, fs::perms(0755));
    return ShareWith(uid);
  }

  // sha256sum -c SHA256SUMS in `backup`: its exit status.
  [[nodiscard]] static RunResult SystemCheck(const fs::path& backup) {
    // It runs inside the backup because the manifest holds bare file names, which sha256sum looks
    // up in its working folder. Exit status 0 means that every listed file matches; a file that is
    // not listed goes unnoticed.
    return test::Run(test::RunOptionsIn("/usr/bin/sha256sum", {"-c", "SHA256SUMS"}, backup,
                                        false));
  }

  // The parent folder of the backups. It lies outside dir_, as a destination within the catalogue
  // folder is refused.
  fs::path dest_;
};

// Follows one backup through its life: made, compared with the folder, damaged one bit at a time,
// robbed of a file, and at last restored over a changed folder. Each stage puts the backup right
// again before the next one uses it.
TEST_F(BackupEndToEnd, EveryFlippedBitIsFoundAndARestoreGivesTheFolderBack) {
  const auto original = Catalogue();
  ASSERT_EQ(original.size(), 5U);
  const RunResult made = Filmcall({"backup", dest_.string()});
  ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.Describe();
  const fs::path backup = dest_ / NameAt(kNow);
  EXPECT_EQ(made.standardOutput, "backup: 5 files in " + backup.string() +
                                     " (sha256sum -c SHA256SUMS there checks it)\n");
  // The one name is the whole content of the destination, so no working folder was left beside the
  // backup.
  EXPECT_EQ(NamesIn(dest_), std::vector<std::string>{NameAt(kNow)});
  for (const auto& [name, bytes] : original) EXPECT_EQ(ReadFile(backup / name), bytes) << name;
  ASSERT_TRUE(fs::exists(dir_ / kFolderLockFile)) << "the backup took the folder's lock";
  EXPECT_FALSE(fs::exists(backup / kFolderLockFile)) << "the lock file is no catalogue file";
  EXPECT_EQ(SystemCheck(backup).exitStatus, 0) << SystemCheck(backup).Describe();
  const std::string manifest = (backup / "SHA256SUMS").string();
  // The folder checked is the backup itself, held against its own manifest; DIRECTORY could
  // equally be another copy of the files.
  const RunResult clean = Filmcall({"check", "--manifest", manifest, backup.string()});
  EXPECT_EQ(clean.exitStatus, 0) << clean.Describe();
  EXPECT_NE(clean.standardOutput.find("film1: matches, whole, 12800 bytes, CRC 0x"),
            std::string::npos) << clean.standardOutput;
  EXPECT_NE(clean.standardOutput.find("check: all 5 files match " + manifest + "\n"),
            std::string::npos) << clean.standardOutput;

  // One bit of each kind of file, at its start, middle and end.
  for (const char* name : {"film1.inf", "film2", "fil.001"}) {
    const std::string bytes = ReadFile(backup / name);
    // For film1.inf, 12800 bytes long, these are the offsets 0, 6400 and 12799; for fil.001 they
    // are 0, 2500 and 4999. The last one would show a digest that stops short of the end.
    for (const std::size_t at : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
      std::string flipped = bytes;
      // Flips one bit and keeps the length, so only the content can give the damage away: an 'a'
      // (0x61) becomes a 'q' (0x71), still ordinary text.
      flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
      WriteFile(backup / name, flipped);
      const RunResult found = Filmcall({"check", "--manifest", manifest, backup.string()});
      // The exit statuses differ on purpose of the checks below: 1 from check, which did its work
      // and found a difference, and 2 from restore, which refused to begin.
      EXPECT_EQ(found.exitStatus, 1) << name << " " << at << found.Describe();
      EXPECT_NE(found.standardOutput.find(std::string(name) + ": differs from " + manifest + "\n"),
                std::string::npos) << found.standardOutput;
      EXPECT_NE(SystemCheck(backup).exitStatus, 0) << name << " " << at;
      const RunResult refused = Filmcall({"restore", backup.string(), dir_.string()});
      EXPECT_EQ(refused.exitStatus, 2) << refused.Describe();
      EXPECT_NE(refused.standardError.find("differs from its SHA256SUMS; nothing was written"),
                std::string::npos) << refused.Describe();
      EXPECT_EQ(Catalogue(), original) << "a refused restore wrote into the folder";
    }
    // Each flip starts from the kept bytes and the file is put right here, so there is never more
    // than one wrong bit in the whole backup.
    WriteFile(backup / name, bytes);
  }
  // Moved out of the backup and not into dir_, where it would count as a catalogue file. The
  // rename back below returns the same file with its owner and mode.
  fs::rename(backup / "film1", bin_ / "film1.kept");
  const RunResult missing = Filmcall({"check", "--manifest", manifest, backup.string()});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.standardOutput.find("film1: missing\n"), std::string::npos);
  fs::rename(bin_ / "film1.kept", backup / "film1");

  // The folder changed since: restored byte for byte, another file named.
  WriteFile(dir_ / "film1.inf", "a changed catalogue");
  // With film1.inf changed and film2 gone, the dry run has one file of each kind to announce: one
  // to replace and one to put back.
  fs::remove(dir_ / "film2");
  const RunResult dry = Filmcall({"restore", "--dry-run", backup.string(), dir_.string()});
  EXPECT_EQ(dry.exitStatus, 0) << dry.Describe();
  EXPECT_NE(dry.standardOutput.find("restore: film1.inf would be replaced\n"), std::string::npos)
      << dry.standardOutput;
  EXPECT_NE(dry.standardOutput.find("restore: film2 would be put back (it is not there now)\n"),
            std::string::npos) << dry.standardOutput;
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), "a changed catalogue") << "--dry-run wrote";
  // Added only after the backup, so the manifest does not know it. Restore must name it and leave
  // it alone, not delete it to make the sets equal.
  WriteFile(dir_ / "film3.inf", "not in the backup");
  const RunResult restored = Filmcall({"restore", backup.string(), dir_.string()});
  EXPECT_EQ(restored.exitStatus, 0) << restored.Describe();
  EXPECT_NE(restored.standardOutput.find("restore: film3.inf is not in the backup; left as it is\n"),
            std::string::npos) << restored.standardOutput;
  // Not const, because operator[] may insert: if film3.inf were gone, the lookup would yield an
  // empty string and fail the comparison. It is then erased, since `original` never held it.
  auto now = Catalogue();
  EXPECT_EQ(now["film3.inf"], "not in the backup");
  now.erase("film3.inf");
  EXPECT_EQ(now, original);
}

TEST_F(BackupEndToEnd, ADestinationInsideTheFolderIsRefused) {
  fs::create_directories(dir_ / "safe" / "deeper");
  // The folder itself and one two levels down: comparing DEST with the folder, or with its direct
  // children alone, would miss the second.
  for (const fs::path& inside : {dir_, dir_ / "safe" / "deeper"}) {
    const RunResult refused = Filmcall({"backup", inside.string(), dir_.string()});
    EXPECT_EQ(refused.exitStatus, 1) << refused.Describe();
    EXPECT_NE(refused.standardError.find("lies inside the catalogue folder"), std::string::npos)
        << refused.Describe();
  }
  // The refusal has to come before anything is made, so the folders still hold just what the test
  // put there.
  EXPECT_EQ(NamesIn(dir_ / "safe"), std::vector<std::string>{"deeper"});
  EXPECT_EQ(NamesIn(dir_ / "safe" / "deeper"), std::vector<std::string>{});
}

// DEST is made when only its last component is missing; a missing folder
// above it, or a DEST inside the catalogue folder, makes nothing.
TEST_F(BackupEndToEnd, AMissingLastFolderOfTheDestinationIsMade) {
  const fs::path fresh = dest_ / "neu";
  // The trailing slash is deliberate: the last component must still be recognised as "neu", and
  // the message repeats the path as it was typed.
  RunResult result = Filmcall({"backup", fresh.string() + "/", dir_.string()});
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardError,
            "filmcall: backup: made the destination folder " + fresh.string() + "/\n");
  EXPECT_EQ(NamesIn(fresh), std::vector<std::string>{NameAt(kNow)});
  EXPECT_EQ(SystemCheck(fresh / NameAt(kNow)).exitStatus, 0);

  // Two components are missing here, a and b. Making only the last one cannot work, and the check
  // below shows that a was not made on the way.
  result = Filmcall({"backup", (dest_ / "a" / "b").string(), dir_.string()});
  EXPECT_EQ(result.exitStatus, 2) << result.Describe();
  EXPECT_NE(result.standardError.find("the destination " + (dest_ / "a" / "b").string() +
                                      " cannot be used"),
            std::string::npos)
      << result.Describe();
  EXPECT_FALSE(fs::exists(dest_ / "a"));

  // A missing DEST inside the catalogue ends with status 2, as a destination that cannot be used;
  // an existing one, as in the test above, ends with 1.
  result = Filmcall({"backup", (dir_ / "sicher").string(), dir_.string()});
  EXPECT_EQ(result.exitStatus, 2) << result.Describe();
  EXPECT_NE(result.standardError.find("cannot be used: No such file or directory (and it is not "
                                      "made inside the catalogue folder"),
            std::string::npos)
      << result.Describe();
  EXPECT_FALSE(fs::exists(dir_ / "sicher"));
}

TEST_F(BackupEndToEnd, TwoBackupsInOneSecondGetTwoFolders) {
  const RunResult first = Filmcall({"backup", dest_.string(), dir_.string()});
  const RunResult second = Filmcall({"backup", dest_.string(), dir_.string()});
  ASSERT_EQ(first.exitStatus, 0) << first.Describe();
  ASSERT_EQ(second.exitStatus, 0) << second.Describe();
  // The clock stands still, so both runs want the same name. The second must take the suffix -2
  // and neither fail nor write into the first.
  EXPECT_EQ(NamesIn(dest_), (std::vector<std::string>{NameAt(kNow), NameAt(kNow) + "-2"}));
  EXPECT_NE(second.standardOutput.find(NameAt(kNow) + "-2 (sha256sum"), std::string::npos);
  EXPECT_EQ(SystemCheck(dest_ / NameAt(kNow)).exitStatus, 0);
  EXPECT_EQ(SystemCheck(dest_ / (NameAt(kNow) + "-2")).exitStatus, 0);
}

TEST_F(BackupEndToEnd, AFullDiskLeavesNoHalfBackup) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const fs::path small = dest_ / "small";
  fs::create_directory(small);
  // 24k is 24576 bytes, and the two .inf files alone need 25600, so the copy is bound to run out
  // of space partway.
  if (::mount("film-test", small.c_str(), "tmpfs", 0, "size=24k") != 0) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  }
  const RunResult full = Filmcall({"backup", small.string(), dir_.string()});
  // Read before the unmount: afterwards the path shows the empty folder beneath the mount, and the
  // comparison would pass whatever the backup had left. The expectations wait until the mount is
  // gone, so that the teardown can remove dest_.
  const auto left = NamesIn(small);
  (void)::umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(full.exitStatus, 2) << full.Describe();
  EXPECT_NE(full.standardError.find("No space left on device"), std::string::npos)
      << full.Describe();
  EXPECT_NE(full.standardError.find("nothing was left in"), std::string::npos);
  EXPECT_EQ(left, std::vector<std::string>{});
}

constexpr unsigned kUser = 4243;      // the one who backs up and restores
constexpr unsigned kNeighbour = 4242;  // another user of the machine

// In a sticky folder that others may write (as /tmp), the neighbour's link
// as DEST, or on the way to it, is refused and nothing is built in the
// neighbour's folder; the user's own link there is followed, and the
// message names the folder the backup went into.
TEST_F(BackupEndToEnd, ANeighboursLinkAsDestInASharedFolderIsRefused) {
  if (const std::string why = CannotActAsOthers(kUser); !why.empty()) GTEST_SKIP() << why;
  // The catalogue goes to the user who runs the tool, so that a refusal cannot stem from the
  // catalogue folder.
  GiveTo(dir_, kUser);
  const fs::path trap = dest_ / "neighbour";
  fs::create_directories(trap / "deeper");
  GiveTo(trap, kNeighbour);
  // Open to all, so the user could well write here. What stops the backup must then be the owner
  // of the link and not a lack of permission.
  fs::permissions(trap, fs::perms(0777));
  fs::permissions(trap / "deeper", fs::perms(0777));
  const fs::path own = dest_ / "own";
  fs::create_directory(own);
  GiveTo(own, kUser);
  // Both modes have the sticky bit; the first lets everyone write, the second only the owner and
  // the group. std::to_string prints decimal, so the folders are called shared-1023 and
  // shared-1021.
  for (const unsigned mode : {01777U, 01775U}) {
    SCOPED_TRACE("shared folder of mode " + std::to_string(mode));
    const fs::path shared = dest_ / ("shared-" + std::to_string(mode));
    fs::create_directory(shared);
    // Set apart from the creation, because the umask would strip write access from the mode of a
    // new folder.
    fs::permissions(shared, static_cast<fs::perms>(mode));
    fs::create_directory_symlink(trap, shared / "dest");
    ASSERT_EQ(::lchown((shared / "dest").c_str(), kNeighbour, kNeighbour), 0);
    fs::create_directory_symlink(own, shared / "mine");
    ASSERT_EQ(::lchown((shared / "mine").c_str(), kUser, kUser), 0);
    // The link as DEST itself, then as a folder on the way to it. The message names DEST as given
    // and blames shared/dest both times.
    for (const fs::path& dest : {shared / "dest", shared / "dest" / "deeper"}) {
      const RunResult refused = FilmcallAs(kUser, {"backup", dest.string(), dir_.string()});
      ASSERT_TRUE(refused.exited) << refused.Describe();
      EXPECT_EQ(refused.exitStatus, 2) << refused.Describe();
      EXPECT_NE(refused.standardError.find(
                    "filmcall: backup: the destination " + dest.string() + " cannot be used: " +
                    (shared / "dest").string() + " is a symbolic link of another user, uid " +
                    std::to_string(kNeighbour) +
                    ", in a folder others may write, which is never followed\n"),
                std::string::npos)
          << refused.Describe();
    }
    // check --manifest reads no manifest through the neighbour's link either.
    fs::create_symlink(dir_ / "film1.inf", shared / "sums");
    // The link leads to a file that the user owns and may read, so only the link's own owner can
    // be the reason for the refusal.
    ASSERT_EQ(::lchown((shared / "sums").c_str(), kNeighbour, kNeighbour), 0);
    const RunResult check =
        FilmcallAs(kUser, {"check", "--manifest", (shared / "sums").string(), dir_.string()});
    EXPECT_EQ(check.exitStatus, 2) << check.Describe();
    EXPECT_NE(check.standardError.find("cannot be used: it cannot be opened (" +
                                       (shared / "sums").string() +
                                       " is a symbolic link of another user"),
              std::string::npos)
        << check.Describe();
    EXPECT_EQ(NamesIn(trap), std::vector<std::string>{"deeper"}) << "built in the neighbour's folder";
    EXPECT_EQ(NamesIn(trap / "deeper"), std::vector<std::string>{});
    const RunResult followed = FilmcallAs(kUser, {"backup", (shared / "mine").string(), dir_.string()});
    ASSERT_EQ(followed.exitStatus, 0) << followed.Describe();
    const std::vector<std::string> made = NamesIn(own);
    ASSERT_EQ(made.size(), 1U);
    // The message gives the real folder first and the link second, so the user learns where the
    // files lie even if the link later points elsewhere.
    EXPECT_EQ(followed.standardOutput, "backup: 5 files in " + (own / made.front()).string() +
                                           " (reached through " + (shared / "mine").string() +
                                           "; sha256sum -c SHA256SUMS there checks it)\n");
    // Emptied for the second mode, whose run again expects exactly one backup in this folder.
    fs::remove_all(own / made.front());
  }
}

// A backup whose folder, SHA256SUMS or files belong to the neighbour, or
// that others may write, is refused with the file and why; the neighbour's
// is taken with --trust-owner, root's always.
TEST_F(BackupEndToEnd, ABackupOfAnotherUserIsTakenOnlyWhenTrusted) {
  if (const std::string why = CannotActAsOthers(kUser); !why.empty()) GTEST_SKIP() << why;
  GiveTo(dir_, kUser);
  const RunResult made = Filmcall({"backup", dest_.string(), dir_.string()});
  ASSERT_EQ(made.exitStatus, 0) << made.Describe();
  const fs::path backup = dest_ / NameAt(kNow);
  const std::string original = ReadFile(dir_ / "film1.inf");
  const std::string neighbour = std::to_string(kNeighbour);
  // One row of the table: `make` sets owners and modes on the one shared backup, `options` go
  // before the paths of the restore, and `why` decides which outcome is expected.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> options;
    std::string why;  // a piece of the refusal; "" when taken
  };
  const std::vector<Case> cases = {
      {"root's", [&] { GiveTo(backup, 0); }, {}, ""},
      {"the user's own", [&] { GiveTo(backup, kUser); }, {}, ""},
      {"the neighbour's", [&] { GiveTo(backup, kNeighbour); }, {},
       "the backup " + backup.string() + " cannot be used: its folder belongs to another user, "
       "uid " + neighbour + ", who could have changed it and SHA256SUMS alike (--trust-owner " +
       neighbour + " takes that user's backup all the same); nothing was written\n"},
      {"the neighbour's, trusted", [&] { GiveTo(backup, kNeighbour); },
       {"--trust-owner", neighbour}, ""},
      {"the neighbour's file in the user's backup",
       [&] {
         // The whole backup goes to the user first, because the case before left it with the
         // neighbour; only then does the single file change hands.
         GiveTo(backup, kUser);
         ASSERT_EQ(::lchown((backup / "film2").c_str(), kNeighbour, kNeighbour), 0);
       },
       {}, "film2 belongs to another user, uid " + neighbour},
      {"a manifest the group may write, trusted or not",
       [&] {
         // Trust covers the owner alone: with --trust-owner given, write access for the group
         // still leads to a refusal, as others than the trusted user could have changed the
         // manifest.
         GiveTo(backup, kNeighbour);
         fs::permissions(backup / "SHA256SUMS", fs::perms(0664));
       },
       {"--trust-owner", neighbour}, "SHA256SUMS may be written by its group (mode 0664)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes a mode that an earlier case may have loosened, and must come before make(), which may
    // loosen it again. Owners need no reset, since each make() starts with GiveTo on the whole
    // backup.
    fs::permissions(backup / "SHA256SUMS", fs::perms(0644));
    c.make();
    // Gives every case something to restore: the old text is back after a restore that was taken,
    // and this text stays after one that was refused.
    WriteFile(dir_ / "film1.inf", "changed since the backup");
    // The test writes as root, so the file is handed to the user again. Its owner then plays no
    // part, and the cases differ by the backup alone.
    ASSERT_EQ(::chown((dir_ / "film1.inf").c_str(), kUser, kUser), 0);
    std::vector<std::string> args = {"restore"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {backup.string(), dir_.string()});
    const RunResult run = FilmcallAs(kUser, args);
    ASSERT_TRUE(run.exited) << run.Describe();
    if (c.why.empty()) {
      EXPECT_EQ(run.exitStatus, 0) << run.Describe();
      EXPECT_EQ(ReadFile(dir_ / "film1.inf"), original);
    } else {
      EXPECT_EQ(run.exitStatus, 2) << run.Describe();
      EXPECT_NE(run.standardError.find(c.why), std::string::npos) << run.Describe();
      EXPECT_EQ(ReadFile(dir_ / "film1.inf"), "changed since the backup") << "a refused restore wrote";
    }
  }
}

TEST_F(BackupEndToEnd, ATrustedOwnerMustBeAUser) {
  const RunResult made = Filmcall({"backup", dest_.string(), dir_.string()});
  ASSERT_EQ(made.exitStatus, 0) << made.Describe();
  // The name carries an escape sequence that clears a terminal. The whole of standard error is
  // compared below, so the escape byte may appear only as the four characters \x1b.
  const RunResult wrong = Filmcall({"restore", "--trust-owner", "no-such-user\x1b[2J",
                                    (dest_ / NameAt(kNow)).string(), dir_.string()});
  EXPECT_EQ(wrong.exitStatus, 2) << wrong.Describe();
  EXPECT_EQ(wrong.standardError,
            "filmcall: restore: --trust-owner takes a user's name or number; "
            "'no-such-user\\x1b[2J' is no user here\n"
            "usage: filmcall restore [--dry-run] [--trust-owner USER] BACKUP DIRECTORY\n");
}

// A path given with control characters reaches the terminal only as \xHH
// (one below a folder that is not there either, which backup does not make).
TEST_F(BackupEndToEnd, APathIsNamedSafelyInARefusal) {
  // The control characters sit in a folder that does not exist, with "too" below it. Two
  // components are thus missing, so backup makes nothing and has to print the path in its refusal.
  const std::string hostile = (dest_ / "gone\x1b]0;owned\x07" / "too").string();
  // The same path as it should be printed: the doubled backslashes stand for literal ones, so the
  // single byte 0x07 turns into the four characters \x07.
  const std::string shown = (dest_ / "gone\\x1b]0;owned\\x07" / "too").string();
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  for (const Case& c :
       {Case{{"backup", hostile, dir_.string()},
             "filmcall: backup: the destination " + shown + " cannot be used: " +
                 std::strerror(ENOENT) + "\n"},
        Case{{"restore", hostile, dir_.string()},
             "filmcall: restore: the backup " + shown + " cannot be used: " +
                 std::strerror(ENOENT) + "\n"}}) {
    const RunResult run = Filmcall(c.args);
    EXPECT_EQ(run.exitStatus, 2) << run.Describe();
    // An exact comparison and not a search, so a raw control byte anywhere in the output fails the
    // test, even beside a correctly written path.
    EXPECT_EQ(run.standardError, c.said);
  }
}

}  // namespace
}  // namespace film
