// The folder lock: taken once, refused while another process holds it
// (naming that process), taken again once it lets go.
#include "catalogue/folder_lock.h"
#include "filmcall/catalogue_words.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/deadline.h"

namespace film::catalogue {
namespace {

namespace fs = std::filesystem;

// Gives each test a new temporary folder and a descriptor on it to lock by. The descriptor is
// opened with O_PATH, on which flock itself fails with EBADF, so the lock has to be taken through
// another descriptor on the same folder.
class FolderLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "folder-lock-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own writable
    // buffer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    folder_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_, 0);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, and then the descriptor may still be
    // -1.
    if (folder_ >= 0) ::close(folder_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  int folder_ = -1;
};

TEST_F(FolderLockTest, IsHeldUntilDestroyedAndShutsOutASecondTaker) {
  {
    // Both takers are in one process, so the lock must shut out a second taker there too; the end
    // of this block releases it.
    const FolderLock first = LockCatalogueFolder(folder_);
    ASSERT_TRUE(first.Taken()) << call::LockRefusal(first);
    EXPECT_FALSE(first.Shared());
    EXPECT_EQ(call::LockRefusal(first), "");
    const FolderLock second = LockCatalogueFolder(folder_);
    EXPECT_EQ(second.State(), FolderLock::Status::kHeld);
    EXPECT_TRUE(call::LockRefusal(second).starts_with("another run is working in this folder"))
        << call::LockRefusal(second);
  }
  const FolderLock again = LockCatalogueFolder(folder_);
  EXPECT_TRUE(again.Taken()) << call::LockRefusal(again);
}

TEST_F(FolderLockTest, ARunOfAnotherProcessIsNamed) {
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports whether it got the lock, then blocks on the second pipe, which keeps the
  // lock held while the parent tries. It leaves by _exit so that none of the test program's exit
  // handlers run twice.
  if (child == 0) {
    // As filmpack locks: flock on the folder.
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    char byte = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_TRUE(test::ReadBytesWithin(ready[0], &byte, 1)) << test::Overdue("the child took no lock");
  ASSERT_EQ(byte, 'y');
  const FolderLock refused = LockCatalogueFolder(folder_);
  EXPECT_EQ(refused.State(), FolderLock::Status::kHeld);
  const std::string refusal = call::LockRefusal(refused);
  // The closing bracket ends the number, so process 12 is not found in "process 123)".
  EXPECT_NE(refusal.find("process " + std::to_string(child) + ")"), std::string::npos)
      << refusal;
  (void)!::write(release[1], "x", 1);
  // The child's lock lasts until its descriptor closes at exit, so it must have ended before the
  // folder is locked again.
  ASSERT_TRUE(test::ReapWithin(child)) << test::Overdue("the lock's holder did not end");
  const FolderLock taken = LockCatalogueFolder(folder_);
  EXPECT_TRUE(taken.Taken()) << call::LockRefusal(taken);
  for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(FolderLockTest, AFolderThatCannotBeOpenedIsAFailureWithItsReason) {
  // A bad descriptor must come back as a failure with its errno, not as a lock held by another
  // run.
  const FolderLock lock = LockCatalogueFolder(-1);
  EXPECT_EQ(lock.State(), FolderLock::Status::kFailed);
  EXPECT_EQ(lock.Error(), EBADF);
  EXPECT_TRUE(call::LockRefusal(lock).starts_with("the folder could not be locked: "))
      << call::LockRefusal(lock);
}

}  // namespace
}  // namespace film::catalogue
