// filmcall in-process: the removal of a work folder a stopped run left.
#include "filmcall/folder_state.h"
#include "filmcall/work_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "tests/filmcall/in_process.h"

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

}  // namespace
}  // namespace film::call
