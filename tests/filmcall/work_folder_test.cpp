// filmcall in-process: the removal of a work folder a stopped run left.
#include "filmcall/folder_state.h"
#include "filmcall/work_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/wait.h>

#include <filesystem>

#include "tests/filmcall/in_process.h"
#include "tests/support/fat_stick.h"
#include "tests/support/holding_child.h"

namespace film::call {
namespace {

// --- A work folder a stopped run left ----------------------------------------------

class FilmcallWorkFolder : public TempDirectory {};

// Nothing is removed while another run holds the folder; once it is free, a
// leftover of numbered files goes, files first, then the folder.
TEST_F(FilmcallWorkFolder, IsRemovedOnlyWhenNoRunHoldsTheFolder) {
  EXPECT_EQ(RemoveLeftWorkFolder(Folder()).status, WorkFolderCleanup::Status::kNone);
  fs::create_directory(dir_ / "fil.fil");
  for (const char* name : {"1", "9", "751"}) WriteFile(dir_ / "fil.fil" / name, "x");
  const int other = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_EQ(RemoveLeftWorkFolder(Folder()).status, WorkFolderCleanup::Status::kFolderLocked);
  EXPECT_TRUE(fs::exists(dir_ / "fil.fil" / "9"));
  ::close(other);
  const WorkFolderCleanup cleanup = RemoveLeftWorkFolder(Folder());
  EXPECT_EQ(cleanup.status, WorkFolderCleanup::Status::kRemoved);
  EXPECT_EQ(cleanup.files, 3u);
  EXPECT_FALSE(fs::exists(dir_ / "fil.fil"));
  EXPECT_FALSE(FolderLockHeld(Folder())) << "the folder lock is given back";
}

// On a stick root mounted for everyone (every entry shows root as its
// owner), a user's leftover shows the owner of the folder it lies in, as
// do its files: it is removed all the same, by a run of the user's own.
TEST(FilmcallWorkFolderOnFat, ALeftoverOfAUserIsRemovedThoughItShowsRoot) {
  const test::FatStick stick("000");
  if (!stick.Ready()) GTEST_SKIP() << stick.Why();
  fs::create_directory(stick.Root() / "fil.fil");
  for (const char* name : {"1", "2"}) WriteFile(stick.Root() / "fil.fil" / name, "x");
  const Child child = StartChild([&](int out) {
    const int folder = ::open(stick.Root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const char status =
        test::BecomeUser(65534) && folder >= 0
            ? static_cast<char>(RemoveLeftWorkFolder(folder).status)
            : 'x';
    (void)!::write(out, &status, 1);
  });
  ASSERT_GE(child.pid, 0);
  char status = 'x';
  const bool read = test::ReadBytesWithin(child.output, &status, 1);
  ASSERT_TRUE(EndChild(child)) << test::Overdue("the child did not end");
  ASSERT_TRUE(read) << "the child said nothing";
  EXPECT_EQ(status, static_cast<char>(WorkFolderCleanup::Status::kRemoved));
  EXPECT_FALSE(fs::exists(stick.Root() / "fil.fil"));
}

}  // namespace
}  // namespace film::call
