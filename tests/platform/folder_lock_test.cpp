// The folder lock's one rule (TakeFolderLock), in-process and with other
// processes as holders: the lock file it makes and the modes it gives it,
// another run refused and named, a look that makes nothing, a run that may
// not write the folder taking no lock, lock files that cannot be used
// blocking nothing, readers who can keep nobody out, and a run on the lock
// file and a run on the folder shutting each other out.
//
// The cases with other users run as root, their other users in children
// that take their ids (setresuid); without root they are skipped, saying so.
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/catalogue_directory.h"
#include "tests/support/deadline.h"
#include "tests/support/file_modes.h"
#include "tests/support/holding_child.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using Outcome = FolderLockHold::Outcome;
using test::BecomeUser;
using test::FlockOn;
using test::NamesIn;
using Holder = test::HoldingChild;

constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 4243;

bool IsRoot() { return ::geteuid() == 0; }

class FolderLockRule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "film-lock-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A new descriptor of the folder (closed by the caller's Take).
  [[nodiscard]] int Folder() const {
    return ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  [[nodiscard]] FolderLockHold Take(bool look = false) const {
    const int folder = Folder();
    FolderLockHold hold = TakeFolderLock(folder, look);
    ::close(folder);
    return hold;
  }
  // A run's lock, for a Holder: taken, and kept for the child's life.
  [[nodiscard]] std::function<bool()> RunOf() const {
    return [this] {
      static FolderLockHold kept;
      kept = Take();
      return kept.Result() == Outcome::kAlone || kept.Result() == Outcome::kBesideReaders;
    };
  }
  // What a run of `uid` gets, in a child.
  [[nodiscard]] Outcome OutcomeAs(uid_t uid) const {
    const pid_t child = ::fork();
    if (child == 0) {
      if (!BecomeUser(uid)) ::_exit(100);
      ::_exit(static_cast<int>(Take().Result()));
    }
    int status = 0;
    if (child < 0 || !test::ReapWithin(child, &status) || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 100) {
      ADD_FAILURE() << test::Overdue("the run as user " + std::to_string(uid) +
                                     " did not end by itself");
      return Outcome::kFailed;
    }
    return static_cast<Outcome>(WEXITSTATUS(status));
  }
  // The folder's own lock is held: another open of it cannot be locked.
  [[nodiscard]] bool FolderItselfLocked() const {
    const int fd = Folder();
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
  }
  [[nodiscard]] fs::path LockFile() const { return dir_ / kFolderLockFile; }

  fs::path dir_;
};

// --- The lock file ---------------------------------------------------------------------

// The lock file gets the folder's write classes, whatever the umask.
TEST_F(FolderLockRule, TheLockFileGetsTheFoldersWriteClassesWhateverTheUmask) {
  struct Case {
    mode_t folder;
    mode_t lockFile;
  };
  const test::UmaskScope umask(0277);
  for (const Case& c : {Case{0700, 0600}, Case{0755, 0600}, Case{0770, 0660},
                        Case{0775, 0660}, Case{0777, 0666}, Case{01777, 0666},
                        Case{0703, 0606}}) {
    SCOPED_TRACE(c.folder);
    std::error_code ignored;
    fs::remove(LockFile(), ignored);
    ASSERT_EQ(::chmod(dir_.c_str(), c.folder), 0);
    const FolderLockHold hold = Take();
    ASSERT_EQ(hold.Result(), Outcome::kAlone);
    EXPECT_EQ(test::ModeOf(LockFile()), c.lockFile);
    EXPECT_EQ(fs::file_size(LockFile()), 0U);
  }
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{kFolderLockFile}) << "nothing else is made";
}

// A lock file of the run's own is given the folder's classes again when the
// folder's have changed since it was made.
TEST_F(FolderLockRule, AnOwnLockFileFollowsTheFoldersModes) {
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  ASSERT_EQ(Take().Result(), Outcome::kAlone);
  ASSERT_EQ(test::ModeOf(LockFile()), 0666U);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(Take().Result(), Outcome::kAlone);
  EXPECT_EQ(test::ModeOf(LockFile()), 0600U) << "the others may no longer write the folder";
}

// Made by root in a folder of another user, the lock file is that user's,
// with the folder's group.
TEST_F(FolderLockRule, MadeByRootTheLockFileBelongsToTheFoldersOwner) {
  if (!IsRoot()) GTEST_SKIP() << "giving a file away needs root";
  ASSERT_EQ(::chown(dir_.c_str(), kOther, kOther + 1), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0770), 0);
  ASSERT_EQ(Take().Result(), Outcome::kAlone);
  struct stat info {};
  ASSERT_EQ(::stat(LockFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOther);
  EXPECT_EQ(info.st_gid, kOther + 1);
  EXPECT_EQ(info.st_mode & 07777, 0660U);
}

// --- Another run ------------------------------------------------------------------------

TEST_F(FolderLockRule, AnotherRunIsRefusedAndNamedUntilTheHolderEnds) {
  {
    const Holder other(::geteuid(), RunOf());
    ASSERT_TRUE(other.Ready());
    const FolderLockHold refused = Take();
    EXPECT_EQ(refused.Result(), Outcome::kHeld);
    EXPECT_EQ(refused.Holder().pid, static_cast<std::uint32_t>(other.Pid()));
    EXPECT_EQ(refused.Holder().kind, FolderLockHolder::Kind::kMayWrite);
    const FolderLockHold look = Take(true);
    EXPECT_EQ(look.Result(), Outcome::kHeld) << "the look sees it the same way";
  }
  const FolderLockHold taken = Take();
  EXPECT_EQ(taken.Result(), Outcome::kAlone);
  const FolderLockHold second = Take();
  EXPECT_EQ(second.Result(), Outcome::kHeld) << "a second lock in the same process";
  EXPECT_FALSE(FolderItselfLocked()) << "the lock is on the lock file, not the folder";
}

// A look makes no lock file and holds nothing afterwards.
TEST_F(FolderLockRule, ALookMakesNothingAndHoldsNothing) {
  EXPECT_EQ(Take(true).Result(), Outcome::kAlone);
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{});
  ASSERT_EQ(Take().Result(), Outcome::kAlone);
  EXPECT_EQ(Take(true).Result(), Outcome::kAlone);
  const FolderLockHold taken = Take();
  EXPECT_EQ(taken.Result(), Outcome::kAlone) << "the look gave the lock back";
}

// --- Runs that may not write the folder ---------------------------------------------------------

// A run that may not write the folder takes no lock and makes nothing.
TEST_F(FolderLockRule, ARunThatMayNotWriteTheFolderTakesNone) {
  if (!IsRoot()) GTEST_SKIP() << "a run of another user needs root";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  EXPECT_EQ(OutcomeAs(kNobody), Outcome::kUnwritable);
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{});
  ASSERT_EQ(Take().Result(), Outcome::kAlone);
  EXPECT_EQ(OutcomeAs(kNobody), Outcome::kUnwritable) << "it cannot open the lock file either";
}

// A user who may only read the folder keeps nobody out, whatever lock of the
// folder's or of its lock file it takes or tries to take.
TEST_F(FolderLockRule, AReaderKeepsNobodyOut) {
  if (!IsRoot()) GTEST_SKIP() << "a reader of another user needs root";
  ASSERT_EQ(::chown(dir_.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  struct Case {
    const char* name;
    bool lockFileThere;
    std::function<bool()> take;
  };
  const fs::path folder = dir_;
  const fs::path lockFile = LockFile();
  const std::vector<Case> cases = {
      {"an exclusive lock of the folder", false,
       [folder] { return FlockOn(folder, O_RDONLY | O_DIRECTORY, LOCK_EX); }},
      {"a shared lock of the folder", false,
       [folder] { return FlockOn(folder, O_RDONLY | O_DIRECTORY, LOCK_SH); }},
      {"an exclusive lock of the folder, the lock file there", true,
       [folder] { return FlockOn(folder, O_RDONLY | O_DIRECTORY, LOCK_EX); }},
      {"the lock file for writing, and the folder", true,
       [folder, lockFile] {
         const bool file = FlockOn(lockFile, O_RDWR, LOCK_EX);
         return FlockOn(folder, O_RDONLY | O_DIRECTORY, LOCK_EX) && !file;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(lockFile, ignored);
    if (c.lockFileThere) {
      ASSERT_EQ(OutcomeAs(kOther), Outcome::kAlone);
      ASSERT_TRUE(fs::exists(lockFile));
    }
    const Holder reader(kNobody, c.take);
    ASSERT_TRUE(reader.Ready()) << "the reader took its lock (and could not open the lock file)";
    EXPECT_EQ(OutcomeAs(kOther), Outcome::kAlone);
    const Holder owner(kOther, RunOf());
    ASSERT_TRUE(owner.Ready());
    EXPECT_EQ(OutcomeAs(kOther), Outcome::kHeld) << "two runs of the owner still exclude";
  }
}

// A lock file held only by one who may not write the folder (it could open
// it while the folder was open to all) keeps nobody out either: the run
// locks the folder itself, and a second run is refused there.
TEST_F(FolderLockRule, ALockFileHeldOnlyByAReaderBlocksNothing) {
  if (!IsRoot()) GTEST_SKIP() << "a reader of another user needs root";
  ASSERT_EQ(::chown(dir_.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  test::WriteFile(LockFile(), "");
  ASSERT_EQ(::chmod(LockFile().c_str(), 0666), 0);
  const fs::path lockFile = LockFile();
  const Holder reader(kNobody, [lockFile] { return FlockOn(lockFile, O_RDWR, LOCK_EX); });
  ASSERT_TRUE(reader.Ready());
  const Holder owner(kOther, RunOf());
  ASSERT_TRUE(owner.Ready());
  EXPECT_TRUE(FolderItselfLocked());
  EXPECT_EQ(OutcomeAs(kOther), Outcome::kHeld);
}

// --- Lock files that cannot be used -------------------------------------------------------------

// Whatever is planted under the lock file's name, the run goes on with the
// folder's own lock, never waits, changes nothing planted, and a second run
// is refused.
TEST_F(FolderLockRule, AnUnusableLockFileBlocksNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    bool needsRoot;
  };
  const std::vector<Case> cases = {
      {"a symbolic link", [](const fs::path& at) { fs::create_symlink("/dev/null", at); }, false},
      {"a dangling link", [](const fs::path& at) { fs::create_symlink("nowhere", at); }, false},
      {"a named pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
       false},
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }, false},
      {"another user's private file", [](const fs::path& at) {
         test::WriteFile(at, "");
         ASSERT_EQ(::chmod(at.c_str(), 0600), 0);
         ASSERT_EQ(::chown(at.c_str(), kOther, kOther), 0);
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !IsRoot()) continue;
    fs::remove_all(LockFile());
    // A folder open to all, sticky: what another user plants stays.
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
    c.plant(LockFile());
    const uid_t user = c.needsRoot ? kNobody : ::geteuid();
    {
      const Holder first(user, RunOf());
      ASSERT_TRUE(first.Ready());
      EXPECT_TRUE(FolderItselfLocked());
      EXPECT_EQ(OutcomeAs(user), Outcome::kHeld);
    }
    EXPECT_EQ(OutcomeAs(user), Outcome::kAlone) << "free again";
    EXPECT_TRUE(fs::exists(fs::symlink_status(LockFile()))) << "what was planted stays";
  }
  if (!IsRoot()) GTEST_SKIP() << "another user's file needs root to be planted";
}

// Where one run can use the lock file and another cannot (root opens any
// file; nobody cannot open another user's private one), each sees the
// other, whichever came first.
TEST_F(FolderLockRule, ARunOnTheLockFileAndARunOnTheFolderShutEachOtherOut) {
  if (!IsRoot()) GTEST_SKIP() << "two users need root";
  ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
  test::WriteFile(LockFile(), "");
  ASSERT_EQ(::chmod(LockFile().c_str(), 0600), 0);
  ASSERT_EQ(::chown(LockFile().c_str(), kOther, kOther), 0);
  {
    const Holder root(0, RunOf());
    ASSERT_TRUE(root.Ready());
    EXPECT_FALSE(FolderItselfLocked()) << "root holds the lock file";
    EXPECT_EQ(OutcomeAs(kNobody), Outcome::kHeld);
  }
  const Holder nobody(kNobody, RunOf());
  ASSERT_TRUE(nobody.Ready());
  ASSERT_TRUE(FolderItselfLocked()) << "nobody holds the folder";
  const FolderLockHold refused = Take();
  EXPECT_EQ(refused.Result(), Outcome::kHeld);
  EXPECT_EQ(refused.Holder().pid, static_cast<std::uint32_t>(nobody.Pid()));
}

}  // namespace
}  // namespace film
