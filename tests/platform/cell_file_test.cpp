// The completion cell's open-and-check rules (OpenCellFile), one case for
// each kind of thing that can sit at the cell's path, each in a temporary
// folder of its own.
#include "platform/cell_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <iterator>
#include <string>

#include "tests/support/catalogue_directory.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

// A file holding "mine", with exactly the permission bits `mode`.
bool MakeFile(const fs::path& path, unsigned mode) {
  std::ofstream(path, std::ios::binary) << "mine";
  return ::chmod(path.c_str(), mode) == 0;
}

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(
      fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

constexpr unsigned long kStranger = 4242;  // added to our uid: another user

// What a case puts at the cell's path before the call.
enum class Thing {
  kNothing,
  kOwnFile,        // a file of ours holding "mine", with the case's mode
  kStrangersFile,  // the same, given to another user
  kLinkToFile,     // a symbolic link to our file "target"
  kDanglingLink,   // a symbolic link to "nowhere"
  kFifo,
  kDirectory,
  kDevice,  // a character device (the null device's numbers)
};

// Puts `thing` at `cell`; false when this machine does not allow it.
bool Make(Thing thing, unsigned mode, const fs::path& cell) {
  switch (thing) {
    case Thing::kNothing:
      return true;
    case Thing::kOwnFile:
      return MakeFile(cell, mode);
    case Thing::kStrangersFile:
      return MakeFile(cell, mode) &&
             ::chown(cell.c_str(), ::geteuid() + kStranger, ::getegid()) == 0;
    case Thing::kLinkToFile:
      fs::create_symlink("target", cell);
      return true;
    case Thing::kDanglingLink:
      fs::create_symlink("nowhere", cell);
      return true;
    case Thing::kFifo:
      return ::mkfifo(cell.c_str(), 0600) == 0;
    case Thing::kDirectory:
      return fs::create_directory(cell);
    case Thing::kDevice:
      return ::mknod(cell.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  }
  return false;
}

struct CellCase {
  const char* name;
  Thing thing;
  unsigned mode;  // of a file
  int flags;
  OthersMayWrite others;
  CellCheck expected;
  int expectedError;  // errno kept in the result (0: none)
};

constexpr int kWrite = O_WRONLY | O_CREAT;
constexpr OthersMayWrite kTaken = OthersMayWrite::kTaken;
constexpr OthersMayWrite kRefused = OthersMayWrite::kRefused;

const CellCase kCases[] = {
    {"OwnPrivateFile", Thing::kOwnFile, 0600, O_RDONLY, kRefused,
     CellCheck::kOk, 0},
    {"MissingFileIsCreated", Thing::kNothing, 0, kWrite, kRefused,
     CellCheck::kOk, 0},
    {"MissingFileWithoutCreate", Thing::kNothing, 0, O_RDONLY, kRefused,
     CellCheck::kSystemError, ENOENT},
    {"LinkToOwnFile", Thing::kLinkToFile, 0, kWrite, kTaken,
     CellCheck::kSymbolicLink, 0},
    {"DanglingLink", Thing::kDanglingLink, 0, kWrite, kTaken,
     CellCheck::kSymbolicLink, 0},
    {"Fifo", Thing::kFifo, 0, kWrite, kTaken, CellCheck::kFifo, 0},
    {"FifoForReading", Thing::kFifo, 0, O_RDONLY, kRefused, CellCheck::kFifo, 0},
    {"Directory", Thing::kDirectory, 0, kWrite, kTaken, CellCheck::kNotRegular, 0},
    {"CharacterDevice", Thing::kDevice, 0, kWrite, kTaken,
     CellCheck::kNotRegular, 0},
    // Root opens it and finds the owner; anyone else cannot open it at all.
    {"AnotherUsersFile", Thing::kStrangersFile, 0600, kWrite, kTaken,
     CellCheck::kOtherOwner, ::geteuid() == 0 ? 0 : EACCES},
    {"GroupWritable", Thing::kOwnFile, 0620, O_RDONLY, kRefused,
     CellCheck::kOpenToOthers, 0},
    {"OthersWritable", Thing::kOwnFile, 0602, kWrite, kRefused,
     CellCheck::kOpenToOthers, 0},
    {"GroupWritableWhereTaken", Thing::kOwnFile, 0660, O_WRONLY, kTaken,
     CellCheck::kOk, 0},
};

void PrintTo(const CellCase& c, std::ostream* out) { *out << c.name; }

class OpenCellFileTest : public ::testing::TestWithParam<CellCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "film-cell-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(MakeFile(dir_ / "target", 0600));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_P(OpenCellFileTest, TakesOnlyARegularFileOfTheUsersOwn) {
  const CellCase& c = GetParam();
  const fs::path cell = dir_ / "cell";
  if (!Make(c.thing, c.mode, cell)) {
    GTEST_SKIP() << c.name << " cannot be set up here";
  }
  const bool existed = fs::exists(fs::symlink_status(cell));
  const std::size_t before = OpenDescriptors();

  const CellOpening opened = OpenCellFile(cell.string(), c.flags, c.others);

  EXPECT_EQ(opened.check, c.expected);
  EXPECT_EQ(opened.error, c.expectedError);
  if (c.expected == CellCheck::kOk) {
    ASSERT_GE(opened.fd, 0);
    struct stat named {};
    ASSERT_EQ(::lstat(cell.c_str(), &named), 0);
    EXPECT_TRUE(S_ISREG(named.st_mode));
    EXPECT_EQ(opened.device, named.st_dev);
    EXPECT_EQ(opened.inode, named.st_ino);
    EXPECT_EQ(opened.owner, ::geteuid());
    EXPECT_EQ(::fcntl(opened.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    if (!existed) {
      EXPECT_EQ(named.st_mode & 07777, 0600U);
    }
    ::close(opened.fd);
  } else {
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(OpenDescriptors(), before) << "a refused cell was left open";
    if (c.expected != CellCheck::kSystemError) {
      const bool stranger = c.thing == Thing::kStrangersFile;
      EXPECT_EQ(opened.owner, ::geteuid() + (stranger ? kStranger : 0));
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(cell)), existed)
        << "a refused cell was made";
  }
  EXPECT_EQ(ReadFile(dir_ / "target"), "mine");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

INSTANTIATE_TEST_SUITE_P(Cells, OpenCellFileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CellCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace film
