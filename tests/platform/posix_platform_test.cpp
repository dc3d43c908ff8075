// The real platform's file services, error codes, keyboard-break handler and
// completion cell, each test in a temporary directory of its own that is
// also the current directory while it runs.
#include "platform/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace film {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The platform under test must not touch the terminal of whoever runs the
// tests, so the test process gives up its controlling terminal first (the
// console itself is tested under a pseudo-terminal of its own).
void LeaveControllingTerminal() {
  if (::getsid(0) == ::getpid()) return;  // a session leader would hang it up
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  ::ioctl(tty, TIOCNOTTY);
  ::close(tty);
}

class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LeaveControllingTerminal();
    std::string pattern =
        (fs::temp_directory_path() / "film-platform-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(dir_);
    platform_ = MakePlatform();
  }
  void TearDown() override {
    platform_.reset();
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::unique_ptr<PosixPlatform> MakePlatform(std::vector<std::string> args = {}) {
    args_ = {"program"};
    for (auto& a : args) args_.push_back(std::move(a));
    argv_.clear();
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    return std::make_unique<PosixPlatform>(static_cast<int>(args_.size()),
                                           argv_.data(),
                                           (dir_ / "cell-{uid}").string());
  }

  // Reads the whole file behind `handle` from its current position.
  std::string ReadAll(FileHandle handle) {
    std::string text;
    std::uint8_t buffer[64];
    std::size_t got = 0;
    do {
      EXPECT_EQ(platform_->Read(handle, buffer, got), DosError::kNone);
      text.append(reinterpret_cast<const char*>(buffer), got);
    } while (got == sizeof buffer);
    return text;
  }

  void MakeReadOnly(const fs::path& path) { ASSERT_EQ(::chmod(path.c_str(), 0444), 0); }

  fs::path dir_;
  fs::path previous_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::unique_ptr<PosixPlatform> platform_;
};

TEST(DosErrorFromErrno, MapsEveryHostErrorToItsDosCode) {
  struct Case {
    int error;
    std::uint16_t code;
  };
  const Case cases[] = {
      {ENOENT, 2},     {ENOTDIR, 3},   {ENAMETOOLONG, 3}, {ELOOP, 3},
      {EMFILE, 4},     {ENFILE, 4},    {EACCES, 5},       {EPERM, 5},
      {EEXIST, 5},     {EISDIR, 5},    {ENOTEMPTY, 5},    {EBUSY, 5},
      {ETXTBSY, 5},    {ENOSPC, 5},    {EDQUOT, 5},       {EBADF, 6},
      {EROFS, 150},    {ENOMEDIUM, 152}, {ENXIO, 152},    {ENODEV, 152},
      {EIO, 162},      {EINVAL, 162},  {EFBIG, 162},      {0, 162},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Number(DosErrorFromErrno(c.error)), c.code) << "errno " << c.error;
  }
}

TEST(ExpandUid, ReplacesEveryToken) {
  EXPECT_EQ(ExpandUid("/dev/shm/film-completion-{uid}", 1000),
            "/dev/shm/film-completion-1000");
  EXPECT_EQ(ExpandUid("{uid}/a{uid}", 0), "0/a0");
  EXPECT_EQ(ExpandUid("/plain/{ui}", 7), "/plain/{ui}");
}

TEST_F(PosixPlatformTest, ReadsShortOnlyAtTheEndAndSeeksFromTheStart) {
  WriteFile("DATA.BIN", "0123456789");
  FileHandle handle = kNoHandle;
  ASSERT_EQ(platform_->Open("data.bin", OpenMode::kReadOnly, handle), DosError::kNone);
  std::uint8_t buffer[16];
  std::size_t got = 99;
  ASSERT_EQ(platform_->Read(handle, std::span(buffer, 4), got), DosError::kNone);
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(buffer), got), "0123");
  ASSERT_EQ(platform_->Read(handle, buffer, got), DosError::kNone);
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(buffer), got), "456789");
  ASSERT_EQ(platform_->Read(handle, buffer, got), DosError::kNone);
  EXPECT_EQ(got, 0U);
  ASSERT_EQ(platform_->Seek(handle, 2), DosError::kNone);
  ASSERT_EQ(platform_->Read(handle, std::span(buffer, 3), got), DosError::kNone);
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(buffer), got), "234");
  ASSERT_EQ(platform_->Seek(handle, 100), DosError::kNone);
  ASSERT_EQ(platform_->Read(handle, buffer, got), DosError::kNone);
  EXPECT_EQ(got, 0U);
  EXPECT_EQ(platform_->Close(handle), DosError::kNone);
}

TEST_F(PosixPlatformTest, OpenTakesOnlyRegularFiles) {
  // A named pipe without a writer would hold the open, and a device never
  // ends: neither is a catalogue file. Both are refused at once.
  ASSERT_EQ(::mkfifo("PIPE", 0644), 0);
  fs::create_directory("DIR");
  fs::create_symlink("/dev/zero", "ZERO");
  for (const char* name : {"pipe", "dir", "zero", "/dev/null"}) {
    for (const OpenMode mode : {OpenMode::kReadOnly, OpenMode::kReadWrite}) {
      FileHandle handle = kNoHandle;
      EXPECT_EQ(platform_->Open(name, mode, handle), DosError::kAccessDenied) << name;
      EXPECT_EQ(handle, kNoHandle) << name;
    }
  }
}

TEST_F(PosixPlatformTest, CreateReusesAnUpperCaseEntryAndTruncatesIt) {
  WriteFile("FILM1", "old and longer contents");
  FileHandle handle = kNoHandle;
  ASSERT_EQ(platform_->Create("film1", handle), DosError::kNone);
  std::size_t written = 0;
  ASSERT_EQ(platform_->Write(handle, Bytes("new"), written), DosError::kNone);
  EXPECT_EQ(written, 3U);
  ASSERT_EQ(platform_->Seek(handle, 0), DosError::kNone);
  EXPECT_EQ(ReadAll(handle), "new");  // opened for reading as well
  ASSERT_EQ(platform_->Close(handle), DosError::kNone);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"FILM1"});
  EXPECT_EQ(ReadFile(dir_ / "FILM1"), "new");
}

TEST_F(PosixPlatformTest, CreateNeverWritesThroughAnotherName) {
  // The other name may be the very input being read.
  WriteFile("FILM1.INF", "the catalogue");
  fs::create_hard_link("FILM1.INF", "FILM1");
  FileHandle handle = kNoHandle;
  ASSERT_EQ(platform_->Create("film1", handle), DosError::kNone);
  std::size_t written = 0;
  ASSERT_EQ(platform_->Write(handle, Bytes("packed"), written), DosError::kNone);
  ASSERT_EQ(platform_->Close(handle), DosError::kNone);
  EXPECT_EQ(ReadFile(dir_ / "FILM1.INF"), "the catalogue");
  EXPECT_EQ(ReadFile(dir_ / "FILM1"), "packed");
  EXPECT_EQ(fs::hard_link_count(dir_ / "FILM1.INF"), 1U);

  fs::create_symlink("FILM1.INF", "LINK");
  ASSERT_EQ(::mkfifo("PIPE", 0644), 0);
  for (const char* name : {"link", "pipe", "/dev/null"}) {
    handle = kNoHandle;
    EXPECT_EQ(platform_->Create(name, handle), DosError::kAccessDenied) << name;
    EXPECT_EQ(handle, kNoHandle) << name;
  }
  EXPECT_EQ(ReadFile(dir_ / "FILM1.INF"), "the catalogue");
  EXPECT_TRUE(fs::is_symlink(dir_ / "LINK"));
}

TEST_F(PosixPlatformTest, CreateMakesANewFileInAnUpperCaseDirectory) {
  fs::create_directory("FIL.FIL");
  FileHandle handle = kNoHandle;
  ASSERT_EQ(platform_->Create("fil.fil\\1", handle), DosError::kNone);
  ASSERT_EQ(platform_->Close(handle), DosError::kNone);
  EXPECT_EQ(Entries(dir_ / "FIL.FIL"), std::vector<std::string>{"1"});
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"FIL.FIL"});
}

TEST_F(PosixPlatformTest, MissingFilesAndDirectoriesGiveTheirCodes) {
  WriteFile("plain", "x");
  FileHandle handle = kNoHandle;
  EXPECT_EQ(platform_->Open("missing", OpenMode::kReadOnly, handle),
            DosError::kFileNotFound);
  EXPECT_EQ(platform_->Open("nodir\\file", OpenMode::kReadOnly, handle),
            DosError::kPathNotFound);
  EXPECT_EQ(platform_->Create("nodir\\file", handle), DosError::kPathNotFound);
  EXPECT_EQ(platform_->Create("plain\\file", handle), DosError::kPathNotFound);
  EXPECT_EQ(platform_->Delete("missing"), DosError::kFileNotFound);
  EXPECT_EQ(platform_->Delete("nodir\\file"), DosError::kPathNotFound);
  EXPECT_EQ(platform_->MakeDirectory("nodir\\sub"), DosError::kPathNotFound);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"plain"});
}

TEST_F(PosixPlatformTest, ReadOnlyFileOpensForReadingOnly) {
  WriteFile("FILM1", "keep");
  MakeReadOnly("FILM1");
  FileHandle handle = kNoHandle;
  ASSERT_EQ(platform_->Open("film1", OpenMode::kReadOnly, handle), DosError::kNone);
  EXPECT_EQ(ReadAll(handle), "keep");
  EXPECT_EQ(platform_->Close(handle), DosError::kNone);

  handle = kNoHandle;
  EXPECT_EQ(platform_->Open("film1", OpenMode::kReadWrite, handle),
            DosError::kAccessDenied);
  EXPECT_EQ(platform_->Create("film1", handle), DosError::kAccessDenied);
  EXPECT_EQ(platform_->Create("FILM1", handle), DosError::kAccessDenied);
  EXPECT_EQ(platform_->Delete("film1"), DosError::kAccessDenied);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(ReadFile(dir_ / "FILM1"), "keep");
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"FILM1"});
}

TEST_F(PosixPlatformTest, DirectoriesAreMadeAndRemovedLikeOnDos) {
  ASSERT_EQ(platform_->MakeDirectory("fil.fil"), DosError::kNone);
  EXPECT_TRUE(fs::is_directory(dir_ / "fil.fil"));
  EXPECT_EQ(platform_->MakeDirectory("fil.fil"), DosError::kAccessDenied);
  EXPECT_EQ(platform_->MakeDirectory("FIL.FIL"), DosError::kAccessDenied);
  WriteFile(dir_ / "fil.fil" / "1", "x");
  EXPECT_EQ(platform_->RemoveDirectory("FIL.FIL"), DosError::kAccessDenied);
  EXPECT_EQ(platform_->Delete("fil.fil"), DosError::kAccessDenied);
  FileHandle handle = kNoHandle;
  EXPECT_EQ(platform_->Open("fil.fil", OpenMode::kReadOnly, handle),
            DosError::kAccessDenied);
  EXPECT_EQ(platform_->Create("fil.fil", handle), DosError::kAccessDenied);
  ASSERT_EQ(platform_->Delete("FIL.FIL\\1"), DosError::kNone);
  EXPECT_EQ(platform_->RemoveDirectory("FIL.FIL"), DosError::kNone);
  EXPECT_FALSE(fs::exists(dir_ / "fil.fil"));
  EXPECT_EQ(platform_->RemoveDirectory("fil.fil"), DosError::kFileNotFound);
}

TEST_F(PosixPlatformTest, OnlyHandlesHandedOutAreAccepted) {
  WriteFile("a", "x");
  FileHandle handle = kNoHandle;
  ASSERT_EQ(platform_->Open("a", OpenMode::kReadWrite, handle), DosError::kNone);
  ASSERT_EQ(platform_->Close(handle), DosError::kNone);
  std::uint8_t buffer[4];
  std::size_t count = 0;
  for (const FileHandle other : {handle, FileHandle{0}, FileHandle{1},
                                 FileHandle{2}, kNoHandle}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(platform_->Read(other, buffer, count), DosError::kInvalidHandle);
    EXPECT_EQ(platform_->Write(other, Bytes("x"), count), DosError::kInvalidHandle);
    EXPECT_EQ(platform_->Seek(other, 0), DosError::kInvalidHandle);
    EXPECT_EQ(platform_->Close(other), DosError::kInvalidHandle);
  }
}

TEST_F(PosixPlatformTest, HandlesStillOpenAreClosedAtTheEnd) {
  WriteFile("a", "x");
  FileHandle first = kNoHandle;
  FileHandle second = kNoHandle;
  ASSERT_EQ(platform_->Open("a", OpenMode::kReadOnly, first), DosError::kNone);
  ASSERT_EQ(platform_->Create("b", second), DosError::kNone);
  ASSERT_NE(first, second);
  ASSERT_NE(::fcntl(first, F_GETFD), -1);
  platform_.reset();
  EXPECT_EQ(::fcntl(first, F_GETFD), -1);
  EXPECT_EQ(::fcntl(second, F_GETFD), -1);
}

TEST_F(PosixPlatformTest, CommandTailJoinsTheArgumentsWithSingleSpaces) {
  EXPECT_EQ(platform_->CommandTail(), "");
  platform_.reset();
  platform_ = MakePlatform({"\xC6il\xA7", "packen", "two  spaces"});
  EXPECT_EQ(platform_->CommandTail(), "\xC6il\xA7 packen two  spaces");
}

// A tiny file system of its own, so that the disk can really fill up.
class FullDiskTest : public PosixPlatformTest {
 protected:
  void SetUp() override {
    PosixPlatformTest::SetUp();
    disk_ = dir_ / "disk";
    fs::create_directory(disk_);
    if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=64k,nr_inodes=4") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                   << "); the full-disk tests need to run as root";
    }
    mounted_ = true;
  }
  void TearDown() override {
    platform_.reset();  // closes the handles that keep the mount busy
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    PosixPlatformTest::TearDown();
  }

  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, AWriteThatDoesNotFitStoresWhatFitsAndReportsNoError) {
  FileHandle handle = kNoHandle;
  ASSERT_EQ(platform_->Create("disk\\BIG", handle), DosError::kNone);
  const std::string data(1 << 20, 'z');
  std::size_t written = 0;
  EXPECT_EQ(platform_->Write(handle, Bytes(data), written), DosError::kNone);
  EXPECT_GT(written, 0U);
  EXPECT_LT(written, data.size());
  std::size_t more = 99;
  EXPECT_EQ(platform_->Write(handle, Bytes("abc"), more), DosError::kNone);
  EXPECT_EQ(more, 0U);
  EXPECT_EQ(platform_->Close(handle), DosError::kNone);
  EXPECT_EQ(fs::file_size(disk_ / "BIG"), written);
}

TEST_F(FullDiskTest, CreateAndMakeDirectoryInAFullDirectoryGiveAccessDenied) {
  // nr_inodes=4: the root and three more entries.
  FileHandle handle = kNoHandle;
  DosError error = DosError::kNone;
  int made = 0;
  for (; made < 10; ++made) {
    error = platform_->Create("disk\\f" + std::to_string(made), handle);
    if (error != DosError::kNone) break;
    ASSERT_EQ(platform_->Close(handle), DosError::kNone);
  }
  EXPECT_LT(made, 10);
  EXPECT_EQ(error, DosError::kAccessDenied);
  EXPECT_EQ(platform_->MakeDirectory("disk\\sub"), DosError::kAccessDenied);
}

TEST_F(PosixPlatformTest, BreakHandlerSetsTheFlagWakesReadsAndIsPutBack) {
  platform_.reset();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &saved), 0);

  platform_ = MakePlatform();
  struct sigaction installed {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &installed), 0);
  EXPECT_NE(installed.sa_handler, SIG_IGN);
  EXPECT_NE(installed.sa_handler, SIG_DFL);
  EXPECT_EQ(installed.sa_flags & SA_RESTART, 0);
  EXPECT_FALSE(platform_->BreakPending());
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(platform_->BreakPending());

  platform_.reset();
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGINT, &saved, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  platform_ = MakePlatform();
  EXPECT_FALSE(platform_->BreakPending());  // a new run starts clear
}

TEST_F(PosixPlatformTest, AllocateGivesUsableBlocks) {
  void* block = platform_->Allocate(40975);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 40975);
  platform_->Release(block, 40975);
  void* empty = platform_->Allocate(0);
  EXPECT_NE(empty, nullptr);
  platform_->Release(empty, 0);
}

// --- Completion cell ---------------------------------------------------------

class CompletionCellTest : public PosixPlatformTest {
 protected:
  fs::path Cell() const { return dir_ / ("cell-" + std::to_string(::getuid())); }
};

TEST_F(CompletionCellTest, IsCreatedPrivateHoldingZero) {
  EXPECT_EQ(platform_->CompletionCellPath(), Cell().string());
  ASSERT_EQ(platform_->WriteCompletionCell(), DosError::kNone);
  struct stat info {};
  ASSERT_EQ(::lstat(Cell().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  EXPECT_EQ(ReadFile(Cell()), std::string(1, '\0'));
}

TEST_F(CompletionCellTest, AnExistingCellKeepsItsLengthAndLaterBytes) {
  WriteFile(Cell(), "\x05rest");
  ASSERT_EQ(platform_->WriteCompletionCell(), DosError::kNone);
  EXPECT_EQ(ReadFile(Cell()), std::string("\0rest", 5));
}

TEST_F(CompletionCellTest, RefusesWhatIsNotTheUsersOwnPlainFile) {
  WriteFile("target", "untouched");
  struct Case {
    const char* what;
    void (*make)(const fs::path& cell);
  };
  const Case cases[] = {
      {"symlink", [](const fs::path& cell) { fs::create_symlink("target", cell); }},
      {"dangling symlink",
       [](const fs::path& cell) { fs::create_symlink("nowhere", cell); }},
      {"directory", [](const fs::path& cell) { fs::create_directory(cell); }},
      {"fifo", [](const fs::path& cell) { ::mkfifo(cell.c_str(), 0600); }},
      {"another user's file",
       [](const fs::path& cell) {
         WriteFile(cell, "theirs");
         if (::chown(cell.c_str(), ::geteuid() + 4242, ::getegid()) != 0) {
           fs::remove(cell);  // not allowed to give files away here
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(Cell());
    if (!fs::exists(fs::symlink_status(Cell()))) {
      std::cout << "[ SKIPPED  ] " << c.what << ": cannot be set up here\n";
      continue;
    }
    EXPECT_EQ(platform_->WriteCompletionCell(), DosError::kAccessDenied);
    EXPECT_EQ(ReadFile("target"), "untouched");
    EXPECT_FALSE(fs::exists("nowhere"));
    if (fs::is_regular_file(fs::symlink_status(Cell()))) {
      EXPECT_EQ(ReadFile(Cell()), "theirs");
    }
    fs::remove(Cell());
  }
}

TEST_F(CompletionCellTest, AMissingDirectoryIsReported) {
  platform_.reset();
  args_ = {"program"};
  argv_ = {args_[0].data(), nullptr};
  PosixPlatform platform(1, argv_.data(), (dir_ / "none" / "cell").string());
  EXPECT_EQ(platform.WriteCompletionCell(), DosError::kFileNotFound);
}

}  // namespace
}  // namespace film
