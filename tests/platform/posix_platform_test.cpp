// What only the real platform has: its error codes, the host's descriptors
// behind the handles, modes, hard links, pipes and devices, a full disk, the
// keyboard-break handler and the completion cell, each test in a temporary
// directory of its own that is also the current directory while it runs.
// The contract both platforms keep is tested in platform_contract_test.cpp.
#include "platform/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/file.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <linux/magic.h>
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

#include "tests/platform/host_folder.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/deadline.h"
#include "tests/support/fault_files.h"
#include "tests/support/file_modes.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ModeOf;
using test::NamesIn;
using test::ReadFile;
using test::UmaskScope;
using test::WriteFile;

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LeaveControllingTerminal();
    folder_ = std::make_unique<test::CurrentTemporaryFolder>("film-platform");
    dir_ = folder_->path();
    platform_ = MakePlatform();
  }
  void TearDown() override {
    platform_.reset();
    folder_.reset();
  }

  std::unique_ptr<PosixPlatform> MakePlatform(std::vector<std::string> args = {},
                                              files::System& system = files::HostSystem()) {
    args_ = {"program"};
    for (auto& a : args) args_.push_back(std::move(a));
    argv_.clear();
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    return std::make_unique<PosixPlatform>(static_cast<int>(args_.size()),
                                           argv_.data(),
                                           (dir_ / "cell-{uid}").string(), system);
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

  std::unique_ptr<test::CurrentTemporaryFolder> folder_;
  fs::path dir_;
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
      {EWOULDBLOCK, 33},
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

// The cell's folder decides: a private folder of the user's own is taken,
// anything another user could write into (or a link to a folder) falls
// through to the next path.
TEST_F(PosixPlatformTest, ChoosesTheCellInAPrivateFolderOfTheUserAlone) {
  const unsigned long uid = ::getuid();
  struct Case {
    const char* label;
    const char* folder;
    int mode;        // of the folder; -1: a link to a private folder; 0: none
    bool expectFirst;
  };
  const Case cases[] = {
      {"private folder", "private", 0700, true},
      {"private but readable by all", "readable", 0755, true},
      {"writable by the group", "group", 0770, false},
      {"writable by all, sticky", "sticky", 01777, false},
      {"a link to a private folder", "link", -1, false},
      {"missing", "missing", 0, false},
  };
  fs::create_directory(dir_ / "target");
  fs::permissions(dir_ / "target", fs::perms(0700));
  for (const Case& c : cases) {
    const fs::path folder = dir_ / c.folder;
    if (c.mode > 0) {
      fs::create_directory(folder);
      ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.mode)), 0);
    } else if (c.mode < 0) {
      fs::create_directory_symlink(dir_ / "target", folder);
    }
    const std::string first = folder.string() + "/cell-{uid}";
    const std::string setting = first + ":/fallback/cell-{uid}";
    const std::string expected =
        c.expectFirst ? ExpandUid(first, uid) : ExpandUid("/fallback/cell-{uid}", uid);
    EXPECT_EQ(ChooseCompletionCell(setting, uid), expected) << c.label;
  }
  if (::getuid() == 0) {
    fs::create_directory(dir_ / "other");
    ASSERT_EQ(::chmod((dir_ / "other").c_str(), 0700), 0);
    ASSERT_EQ(::chown((dir_ / "other").c_str(), 4242, 4242), 0);
    EXPECT_EQ(ChooseCompletionCell((dir_ / "other/c:/f").string(), uid), "/f")
        << "a folder of another user";
  }
  EXPECT_EQ(ChooseCompletionCell("completion.cell", uid), "completion.cell");
  EXPECT_EQ(ChooseCompletionCell("/a/{uid}", 7), "/a/7");
  EXPECT_EQ(ChooseCompletionCell((dir_ / "private/c:").string() + (dir_ / "group/c:/x").string(), uid),
            (dir_ / "private/c").string());
  EXPECT_EQ(ChooseCompletionCell((dir_ / "group/c:").string() + (dir_ / "readable/c:/x").string(), uid),
            (dir_ / "readable/c").string());
}

// The platform writes the cell its setting chooses.
TEST_F(PosixPlatformTest, WritesTheChosenCell) {
  fs::create_directory(dir_ / "run");
  fs::permissions(dir_ / "run", fs::perms(0700));
  const std::string setting = (dir_ / "run/cell").string() + ":" + (dir_ / "shared").string();
  {
    char arg0[] = "filmpack";
    char* argv[] = {arg0, nullptr};
    platform_.reset();
    PosixPlatform platform(1, argv, setting);
    EXPECT_EQ(platform.CompletionCellPath(), (dir_ / "run/cell").string());
    ASSERT_EQ(platform.WriteCompletionCell(), DosError::kNone);
  }
  EXPECT_EQ(ReadFile(dir_ / "run/cell"), std::string(1, '\0'));
  EXPECT_FALSE(fs::exists(dir_ / "shared"));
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

// The new file is never less private than the file it replaces, while it
// is written too: it has its final permissions from before its first byte,
// and keeps them in place.
TEST_F(PosixPlatformTest, AReplacementTakesTheUmaskNeverMoreThanTheOldFile) {
  struct Case {
    const char* name;
    mode_t umask;
    int old;  // the old file's mode, -1 for none
    mode_t expected;
  };
  const std::vector<Case> cases = {
      {"no old file", 022, -1, 0644},
      {"no old file, a private umask", 077, -1, 0600},
      {"the old file allows less", 022, 0600, 0600},
      {"the umask allows less", 077, 0644, 0600},
      {"each takes bits of its own", 022, 0660, 0640},
      {"the umask takes the group's write bit", 022, 0664, 0644},
      {"the group may write", 002, 0664, 0664},
      {"the umask takes the owner's write bit", 0277, -1, 0400},
      {"the old file lacks the owner's write bit, the umask gives it", 022, 0464, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove("FILM1", ignored);
    if (c.old >= 0) {
      WriteFile("FILM1", "old");
      ASSERT_EQ(::chmod("FILM1", static_cast<mode_t>(c.old)), 0);
    }
    const UmaskScope mask(c.umask);
    FileHandle handle = kNoHandle;
    ASSERT_EQ(platform_->CreateReplacement(".film1.new", "film1", handle), DosError::kNone);
    EXPECT_EQ(ModeOf(dir_ / ".film1.new"), c.expected);
    EXPECT_EQ(fs::file_size(dir_ / ".film1.new"), 0U);
    std::size_t written = 0;
    ASSERT_EQ(platform_->Write(handle, Bytes("new"), written), DosError::kNone);
    ASSERT_EQ(platform_->Flush(handle), DosError::kNone);
    ASSERT_EQ(platform_->Close(handle), DosError::kNone);
    EXPECT_EQ(ModeOf(dir_ / ".film1.new"), c.expected);
    ASSERT_EQ(platform_->Replace(".film1.new", "film1"), DosError::kNone);
    const fs::path kept = c.old >= 0 ? dir_ / "FILM1" : dir_ / "film1";
    EXPECT_EQ(ReadFile(kept), "new");
    EXPECT_EQ(ModeOf(kept), c.expected);
    EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{kept.filename().string()});
    fs::remove(kept, ignored);
  }
}

// A run that fails removes its new file; whatever the umask, the removal
// works at every step before the file is put in place, and the old output
// keeps its bytes.
TEST_F(PosixPlatformTest, ANewFileIsRemovedAtEveryStepBeforeItIsInPlace) {
  struct Step {
    const char* name;
    bool flush;
    bool replaceFails;  // a directory stands where the output was missing
  };
  const std::vector<Step> steps = {
      {"made and closed", false, false},
      {"flushed and closed", true, false},
      {"flushed, closed and not put in place", true, true},
  };
  for (const mode_t umask : {mode_t{022}, mode_t{0277}, mode_t{0777}}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.name) + ", umask " + std::to_string(umask));
      for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
      if (!step.replaceFails) WriteFile("film1", "old");
      const UmaskScope mask(umask);
      FileHandle handle = kNoHandle;
      ASSERT_EQ(platform_->CreateReplacement(".film1.new", "film1", handle), DosError::kNone);
      std::size_t written = 0;
      ASSERT_EQ(platform_->Write(handle, Bytes("new"), written), DosError::kNone);
      EXPECT_EQ(written, 3U);
      if (step.flush) {
        ASSERT_EQ(platform_->Flush(handle), DosError::kNone);
      }
      ASSERT_EQ(platform_->Close(handle), DosError::kNone);
      if (step.replaceFails) {
        fs::create_directory(dir_ / "film1");
        EXPECT_NE(platform_->Replace(".film1.new", "film1"), DosError::kNone);
      }
      EXPECT_EQ(platform_->Delete(".film1.new"), DosError::kNone);
      EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"film1"});
      if (!step.replaceFails) {
        EXPECT_EQ(ReadFile(dir_ / "film1"), "old");
      }
    }
  }
}

// A run may end (killed, say) at any step before its new file is put in
// place. The next run's clean-up then removes the file it left, whatever
// permissions the file has (none to write it, here), and that run can
// make its own under the same name.
TEST_F(PosixPlatformTest, ANewFileLeftBeforeReplaceIsRemovedByTheNextRun) {
  const std::string_view stem = ".film1.filmpack-new-";
  const std::string left = std::string(stem) + "0123abcd";
  struct Case {
    const char* name;
    mode_t umask;
    int old;  // the old file's mode, -1 for none
    mode_t expected;
  };
  const std::vector<Case> cases = {
      {"the umask takes the owner's write bit", 0277, -1, 0400},
      {"the old file lacks the owner's write bit, the umask gives it", 022, 0464, 0644},
  };
  struct Step {
    const char* name;
    bool flush;
    bool replaceFails;  // a directory stands where the output was
  };
  const std::vector<Step> steps = {
      {"made and closed", false, false},
      {"flushed and closed", true, false},
      {"flushed, closed and not put in place", true, true},
  };
  for (const Case& c : cases) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(c.name) + ", " + step.name);
      for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
      if (c.old >= 0) {
        WriteFile("film1", "old");
        ASSERT_EQ(::chmod("film1", static_cast<mode_t>(c.old)), 0);
      }
      const UmaskScope mask(c.umask);
      FileHandle handle = kNoHandle;
      ASSERT_EQ(platform_->CreateReplacement(left, "film1", handle), DosError::kNone);
      std::size_t written = 0;
      ASSERT_EQ(platform_->Write(handle, Bytes("lost"), written), DosError::kNone);
      if (step.flush) {
        ASSERT_EQ(platform_->Flush(handle), DosError::kNone);
      }
      ASSERT_EQ(platform_->Close(handle), DosError::kNone);
      if (step.replaceFails) {
        if (c.old >= 0) fs::rename("film1", "film1.aside");
        fs::create_directory("film1");
        EXPECT_NE(platform_->Replace(left, "film1"), DosError::kNone);
        fs::remove("film1");
        if (c.old >= 0) fs::rename("film1.aside", "film1");
      }
      EXPECT_EQ(ModeOf(dir_ / left), c.expected);

      platform_.reset();  // the run ends here; the next one begins
      platform_ = MakePlatform();
      EXPECT_EQ(platform_->RemoveOwnNewFiles(std::vector<std::string_view>{stem}),
                DosError::kNone);
      EXPECT_FALSE(fs::exists(dir_ / left));
      handle = kNoHandle;
      ASSERT_EQ(platform_->CreateReplacement(left, "film1", handle), DosError::kNone);
      ASSERT_EQ(platform_->Write(handle, Bytes("new"), written), DosError::kNone);
      ASSERT_EQ(platform_->Flush(handle), DosError::kNone);
      ASSERT_EQ(platform_->Close(handle), DosError::kNone);
      ASSERT_EQ(platform_->Replace(left, "film1"), DosError::kNone);
      EXPECT_EQ(ReadFile(dir_ / "film1"), "new");
      EXPECT_EQ(ModeOf(dir_ / "film1"), c.expected);
      EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"film1"});
    }
  }
}

// A new file's permissions are limited at once, before its first byte, and
// put in place with no bit outside the limit but the owner's write bit, the
// umask's rule and the old file's bits still taken away.
TEST_F(PosixPlatformTest, LimitPermissionsNarrowsTheNewFileAtOnceAndInPlace) {
  struct Case {
    const char* name;
    mode_t umask;
    int old;  // the old file's mode, -1 for none
    std::uint16_t limit;
    mode_t expected;
  };
  const std::vector<Case> cases = {
      {"a private input", 022, -1, 0600, 0600},
      {"an input the group may read", 022, -1, 0640, 0640},
      {"a read-only input, its owner may change the output", 022, -1, 0400, 0600},
      {"an input all may only read", 022, -1, 0444, 0644},
      {"a read-only input under the umask 0222", 0222, -1, 0444, 0444},
      {"an input open to all, the umask rules", 022, -1, 0777, 0644},
      {"an old file of mode 0464", 022, 0464, 0644, 0644},
      {"the umask 0277 and an old file of mode 0464", 0277, 0464, 0644, 0400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    if (c.old >= 0) {
      WriteFile("film1", "old");
      ASSERT_EQ(::chmod("film1", static_cast<mode_t>(c.old)), 0);
    }
    const UmaskScope mask(c.umask);
    FileHandle handle = kNoHandle;
    ASSERT_EQ(platform_->CreateReplacement(".film1.new", "film1", handle), DosError::kNone);
    ASSERT_EQ(platform_->LimitPermissions(handle, c.limit), DosError::kNone);
    EXPECT_EQ(ModeOf(dir_ / ".film1.new"), c.expected);
    std::uint16_t bits = 0;
    ASSERT_EQ(platform_->PermissionBits(handle, bits), DosError::kNone);
    EXPECT_EQ(bits, c.expected);
    ASSERT_EQ(platform_->Close(handle), DosError::kNone);
    ASSERT_EQ(platform_->Replace(".film1.new", "film1"), DosError::kNone);
    EXPECT_EQ(ModeOf(dir_ / "film1"), c.expected);
  }
  // Only a new file not yet in place can be limited.
  WriteFile("plain", "text");
  FileHandle plain = kNoHandle;
  ASSERT_EQ(platform_->Open("plain", OpenMode::kReadOnly, plain), DosError::kNone);
  EXPECT_EQ(platform_->LimitPermissions(plain, 0), DosError::kInvalidHandle);
  EXPECT_EQ(platform_->LimitPermissions(kNoHandle, 0), DosError::kInvalidHandle);
  ASSERT_EQ(platform_->Close(plain), DosError::kNone);
}

// The steps of a replacement whose fsync calls are counted: from the first
// CreateReplacement to the last Replace, each case of
// AReplacementWritesItsFileThroughOnce as its table says.
struct FsyncCase {
  const char* name;
  mode_t umask;
  bool flush;               // Flush before Close
  bool writeAfterFlush;     // then a write through the same handle
  bool writeElsewhere;      // then a write through a descriptor of its own
  int limitAfterFlush;      // then LimitPermissions with these bits (-1 none)
  int fsyncs;               // the fsync calls the steps make
  mode_t mode;              // the replaced file's permissions
};
const FsyncCase kFsyncCases[] = {
    {"flushed, its permissions as they were", 022, true, false, false, -1, 1, 0644},
    {"never flushed", 022, false, false, false, -1, 1, 0644},
    {"written after the flush", 022, true, true, false, -1, 2, 0644},
    {"written by another descriptor after the flush", 022, true, false, true, -1, 2, 0644},
    {"without the owner's write bit from the start", 0277, true, false, false, -1, 1, 0400},
    {"limited after the flush", 022, true, false, false, 0600, 2, 0600},
};

// Not run by itself: the process AReplacementWritesItsFileThroughOnce runs
// under strace, making the steps of the case FILM_FSYNC_CASE names.
TEST_F(PosixPlatformTest, DISABLED_StepsOfAReplacementUnderStrace) {
  const char* index = std::getenv("FILM_FSYNC_CASE");
  ASSERT_NE(index, nullptr);
  const FsyncCase& c = kFsyncCases[std::stoul(index)];
  const UmaskScope mask(c.umask);
  FileHandle handle = kNoHandle;
  ASSERT_EQ(platform_->CreateReplacement(".film1.new", "film1", handle), DosError::kNone);
  std::size_t written = 0;
  ASSERT_EQ(platform_->Write(handle, Bytes("new"), written), DosError::kNone);
  if (c.flush) {
    ASSERT_EQ(platform_->Flush(handle), DosError::kNone);
  }
  std::string expected = "new";
  if (c.writeAfterFlush) {
    ASSERT_EQ(platform_->Write(handle, Bytes(" more"), written), DosError::kNone);
    expected += " more";
  }
  if (c.writeElsewhere) {
    // A second descriptor of the new file, closed on every way out.
    struct Other {
      int fd;
      ~Other() {
        if (fd >= 0) ::close(fd);
      }
    } other{::open(".film1.new", O_WRONLY | O_APPEND | O_CLOEXEC)};
    ASSERT_GE(other.fd, 0);
    ASSERT_EQ(::write(other.fd, " more", 5), 5);
    expected += " more";
  }
  if (c.limitAfterFlush >= 0) {
    ASSERT_EQ(platform_->LimitPermissions(handle, static_cast<std::uint16_t>(c.limitAfterFlush)),
              DosError::kNone);
  }
  ASSERT_EQ(platform_->Close(handle), DosError::kNone);
  ASSERT_EQ(platform_->Replace(".film1.new", "film1"), DosError::kNone);
  EXPECT_EQ(ReadFile(dir_ / "film1"), expected);
  EXPECT_EQ(ModeOf(dir_ / "film1"), c.mode);
}

// A replacement is written through to the medium once: Replace does not
// write again what Flush wrote when nothing has changed in the file since
// (its permissions, final from the start, included), and does whenever
// something did. Counted with strace, which must be present and allowed to
// trace.
TEST_F(PosixPlatformTest, AReplacementWritesItsFileThroughOnce) {
  if (std::system("strace -qq -e trace=none -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  for (std::size_t i = 0; i < std::size(kFsyncCases); ++i) {
    const FsyncCase& c = kFsyncCases[i];
    SCOPED_TRACE(c.name);
    const fs::path log = dir_ / ("fsync-" + std::to_string(i) + ".log");
    // The leak checker of a sanitizer build cannot work under strace.
    const std::string command =
        "FILM_FSYNC_CASE=" + std::to_string(i) +
        " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\""
        " strace -f -qq -e trace=fsync,fdatasync -o '" +
        log.string() + "' '" + self.string() +
        "' --gtest_also_run_disabled_tests"
        " --gtest_filter=PosixPlatformTest.DISABLED_StepsOfAReplacementUnderStrace"
        " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "a step failed: run " << command;
    std::ifstream lines(log);
    int fsyncs = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("fsync(") != std::string::npos) ++fsyncs;
    }
    EXPECT_EQ(fsyncs, c.fsyncs);
  }
}

// A flush that failed is not forgotten: once a flush of a new file has
// failed, Replace writes the file through itself, and fails as the flush
// did, even when an earlier flush of it went well. A child whose fsync
// calls fail from then on (as on a disk that went away) stands for it.
TEST_F(PosixPlatformTest, AFailedFlushIsNotForgottenByReplace) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileHandle handle = kNoHandle;
    std::size_t written = 0;
    if (platform_->CreateReplacement(".film1.new", "film1", handle) != DosError::kNone ||
        platform_->Write(handle, Bytes("new"), written) != DosError::kNone ||
        platform_->Flush(handle) != DosError::kNone) {
      ::_exit(4);
    }
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(2);  // no filter: skipped
    }
    if (platform_->Flush(handle) != DosError::kDeviceFault) ::_exit(3);
    const bool closed = platform_->Close(handle) == DosError::kNone;
    const DosError replaced = platform_->Replace(".film1.new", "film1");
    ::_exit(closed && replaced == DosError::kDeviceFault ? 0 : 1);
  }
  int status = 0;
  ASSERT_TRUE(test::ReapWithin(child, &status)) << test::Overdue("the child did not end");
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no seccomp filter can be installed here";
  ASSERT_NE(WEXITSTATUS(status), 4) << "the first flush failed";
  ASSERT_NE(WEXITSTATUS(status), 3) << "the filter did not fail the second flush";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "Replace put the file in place";
  EXPECT_FALSE(fs::exists(dir_ / "film1"));
}

// While a new file is written, its bytes go out to the medium a MiB or so at
// a time, so that the flush at the end finds little left: of 9 MiB written,
// less than half is still waiting (without that, all of it would, for the
// half minute the system keeps dirty pages). Seen with cachestat(2).
TEST_F(PosixPlatformTest, ANewFileIsWrittenOutWhileItIsWritten) {
  struct statfs where {};
  ASSERT_EQ(::statfs(".", &where), 0);
  if (where.f_type == TMPFS_MAGIC || where.f_type == RAMFS_MAGIC) {
    GTEST_SKIP() << "the temporary folder lies in memory: nothing is written out";
  }
  FileHandle handle = kNoHandle;
  ASSERT_EQ(platform_->CreateReplacement(".film1.new", "film1", handle), DosError::kNone);
  const std::vector<std::uint8_t> piece(std::size_t{64} * 1024, 'x');
  constexpr std::size_t kTotal = std::size_t{9} << 20;
  for (std::size_t done = 0; done < kTotal; done += piece.size()) {
    std::size_t written = 0;
    ASSERT_EQ(platform_->Write(handle, piece, written), DosError::kNone);
    ASSERT_EQ(written, piece.size());
  }
  struct {
    std::uint64_t offset = 0, length = 0;  // 0: to the end of the file
  } range;
  struct {
    std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
  } seen{};
  const int probe = ::open(".film1.new", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  constexpr long kCachestat = 451;
  const long asked = ::syscall(kCachestat, probe, &range, &seen, 0);
  const int error = errno;
  ::close(probe);
  if (asked != 0 && (error == ENOSYS || error == EPERM)) {
    GTEST_SKIP() << "this system has no cachestat(2)";
  }
  ASSERT_EQ(asked, 0) << std::strerror(error);
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_LT(seen.dirty * page, kTotal / 2) << seen.dirty << " pages still dirty";
  ASSERT_EQ(platform_->Flush(handle), DosError::kNone);
  ASSERT_EQ(platform_->Close(handle), DosError::kNone);
  ASSERT_EQ(platform_->Replace(".film1.new", "film1"), DosError::kNone);
  EXPECT_EQ(fs::file_size(dir_ / "film1"), kTotal);
}

// On a file system that cannot hold permissions (FAT: fchmod fails with
// EPERM) a replacement is made all the same. A child whose fchmod calls all
// fail so stands for it.
TEST_F(PosixPlatformTest, AReplacementIsMadeWhereNoPermissionsCanBeSet) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmod, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmodat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(2);  // no filter: skipped
    }
    if (::fchmod(STDIN_FILENO, 0600) == 0 || errno != EPERM) ::_exit(3);
    ::umask(0277);  // every new file would need a change of its mode
    FileHandle handle = kNoHandle;
    std::size_t written = 0;
    const bool made =
        platform_->CreateReplacement(".film1.new", "film1", handle) == DosError::kNone &&
        platform_->LimitPermissions(handle, 0600) == DosError::kNone &&
        platform_->Write(handle, Bytes("new"), written) == DosError::kNone &&
        platform_->Flush(handle) == DosError::kNone &&
        platform_->Close(handle) == DosError::kNone &&
        platform_->Replace(".film1.new", "film1") == DosError::kNone;
    ::_exit(made ? 0 : 1);
  }
  int status = 0;
  ASSERT_TRUE(test::ReapWithin(child, &status)) << test::Overdue("the child did not end");
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no seccomp filter can be installed here";
  ASSERT_NE(WEXITSTATUS(status), 3) << "the filter did not fail fchmod";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a step of the replacement failed";
  EXPECT_EQ(ReadFile(dir_ / "film1"), "new");
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"film1"});
}

// Every system call of a replacement, failed once or (a kill) from there
// on, through the file layer the platform stands on: the step it hits
// fails, and after the caller's Delete of the new file, or the next run's
// clean-up, the folder holds the old output whole, or the new one when the
// rename went through.
TEST_F(PosixPlatformTest, AFailedCallAtAnyStepOfAReplacementLeavesTheOldOutputWhole) {
  const UmaskScope mask(022);
  const std::string_view stem = ".film1.filmpack-new-";
  const std::string name = std::string(stem) + "0123abcd";
  // The steps as the programs make them; the first failure, or kNone.
  const auto replace = [&](Platform& platform) {
    FileHandle handle = kNoHandle;
    std::size_t written = 0;
    DosError error = platform.CreateReplacement(name, "film1", handle);
    if (error == DosError::kNone) error = platform.LimitPermissions(handle, 0640);
    if (error == DosError::kNone) error = platform.Write(handle, Bytes("new"), written);
    if (error == DosError::kNone && written != 3) error = DosError::kAccessDenied;
    if (handle != kNoHandle) {
      const DosError flushed = platform.Flush(handle);
      const DosError closed = platform.Close(handle);
      if (error == DosError::kNone) error = flushed != DosError::kNone ? flushed : closed;
    }
    if (error == DosError::kNone) error = platform.Replace(name, "film1");
    if (error != DosError::kNone) {
      (void)platform.Delete(name);
      return error;
    }
    return platform.FlushFolder();
  };
  const auto fill = [&] {
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    WriteFile("film1", "old");
    ASSERT_EQ(::chmod("film1", 0640), 0);
  };
  fill();
  platform_.reset();
  test::FaultFiles counter;
  platform_ = MakePlatform({}, counter);
  ASSERT_EQ(replace(*platform_), DosError::kNone);
  const std::size_t total = counter.calls;
  ASSERT_GT(total, 10U);
  for (const bool kill : {false, true}) {
    for (std::size_t at = 1; at <= total; ++at) {
      SCOPED_TRACE((kill ? "killed at call " : "call ") + std::to_string(at) + " (" +
                   counter.names[at - 1] + ")");
      fill();
      test::FaultFiles faulty;
      faulty.failAt = at;
      faulty.dead = kill;
      platform_.reset();
      platform_ = MakePlatform({}, faulty);
      const DosError error = replace(*platform_);
      // A failure the run lives through leaves no new file behind.
      if (!kill) {
        EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"film1"});
      }
      platform_.reset();
      platform_ = MakePlatform();
      ASSERT_EQ(platform_->RemoveOwnNewFiles(std::vector<std::string_view>{stem}),
                DosError::kNone);
      EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"film1"});
      const std::string output = ReadFile(dir_ / "film1");
      EXPECT_TRUE(output == "old" || output == "new") << output;
      if (error == DosError::kNone) {
        EXPECT_EQ(output, "new");
      }
      if (output == "new") {
        EXPECT_EQ(ModeOf(dir_ / "film1"), 0640U);
      }
    }
  }
}

// The clean-up after a killed run: the user's own regular files of the
// pattern go, whatever their permissions (a run killed after the final
// permissions leaves one that may lack every write bit), through the
// folder's descriptor; another user's file, a link or a directory of the
// pattern, and every other name, stay.
TEST_F(PosixPlatformTest, RemoveOwnNewFilesTakesOnlyTheUsersOwnWhateverTheirMode) {
  const std::vector<std::string_view> stems = {".film1.filmpack-new-", ".fil.001.filmlist-new-"};
  const std::vector<std::pair<std::string, mode_t>> own = {
      {".film1.filmpack-new-0123abcd", 0400},
      {".film1.filmpack-new-ffffffff", 0},
      {".fil.001.filmlist-new-00000000", 0644},
  };
  const std::vector<std::string> kept = {
      ".film1.filmpack-new",           ".film1.filmpack-new-0123ABCD",
      ".film1.filmpack-new-0123abc",   ".film1.filmpack-new-0123abcde",
      ".film2.filmpack-new-0123abcd",  "film1.filmpack-new-0123abcd",
      ".fil.001.filmlist-new-0000000x",
  };
  for (const auto& [name, mode] : own) {
    WriteFile(name, "left");
    ASSERT_EQ(::chmod(name.c_str(), mode), 0);
  }
  for (const std::string& name : kept) {
    WriteFile(name, "keep");
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  }
  WriteFile(dir_ / "outside", "target");
  fs::create_symlink("outside", ".film1.filmpack-new-11111111");
  fs::create_directory(".film1.filmpack-new-22222222");
  const bool root = ::geteuid() == 0;
  if (root) {
    WriteFile(".film1.filmpack-new-33333333", "another user's");
    ASSERT_EQ(::chown(".film1.filmpack-new-33333333", 65534, 65534), 0);
  }
  EXPECT_EQ(platform_->RemoveOwnNewFiles(stems), DosError::kNone);
  for (const auto& [name, mode] : own) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(ReadFile(dir_ / name), "keep") << name;
  EXPECT_TRUE(fs::is_symlink(dir_ / ".film1.filmpack-new-11111111"));
  EXPECT_EQ(ReadFile(dir_ / "outside"), "target");
  EXPECT_TRUE(fs::is_directory(dir_ / ".film1.filmpack-new-22222222"));
  if (root) {
    EXPECT_EQ(ReadFile(dir_ / ".film1.filmpack-new-33333333"), "another user's");
  }
  // The folder lock, on the same descriptor, is still there to take.
  EXPECT_EQ(platform_->LockFolder(), DosError::kNone);
  if (!root) GTEST_SKIP() << "another user's file needs root to be made (chown)";
}

TEST_F(PosixPlatformTest, RandomTagsDiffer) {
  const std::uint32_t first = platform_->RandomTag();
  std::uint32_t other = first;
  for (int i = 0; i < 4 && other == first; ++i) other = platform_->RandomTag();
  EXPECT_NE(other, first);
}

// In a folder that group or others may write, a link of another user is
// not followed, as the kernel's protected-symlinks rule does for sticky
// folders; the user's own links are, and so is every link in a folder only
// the user may change.
TEST_F(PosixPlatformTest, OpenFollowsAnotherUsersLinkOnlyInAFolderOthersCannotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to be made (lchown)";
  const test::CurrentTemporaryFolder outside("film-secret");
  WriteFile(outside.path() / "secret.txt", "the secret");
  ASSERT_EQ(::chmod((outside.path() / "secret.txt").c_str(), 0600), 0);
  fs::current_path(dir_);
  WriteFile("plain.inf", "plain");
  struct Case {
    const char* name;
    mode_t folder;
    bool foreign;  // the link belongs to another user
    DosError result;
  };
  const std::vector<Case> cases = {
      {"another user's link in a folder the group may write", 02775, true, DosError::kAccessDenied},
      {"another user's link in a folder all may write", 0777, true, DosError::kAccessDenied},
      {"another user's link in a sticky folder", 01777, true, DosError::kAccessDenied},
      {"the user's own link in a folder the group may write", 02775, false, DosError::kNone},
      {"another user's link in a folder only its owner may write", 0755, true, DosError::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove("film3.inf", ignored);
    fs::create_symlink(outside.path() / "secret.txt", "film3.inf");
    if (c.foreign) {
      ASSERT_EQ(::lchown("film3.inf", 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(dir_.c_str(), c.folder), 0);
    FileHandle handle = kNoHandle;
    EXPECT_EQ(platform_->Open("film3.inf", OpenMode::kReadOnly, handle), c.result);
    if (c.result == DosError::kNone) {
      EXPECT_EQ(ReadAll(handle), "the secret");
      EXPECT_EQ(platform_->Close(handle), DosError::kNone);
    } else {
      EXPECT_EQ(handle, kNoHandle);
    }
    // A plain file in the same folder opens whatever the folder.
    FileHandle plain = kNoHandle;
    ASSERT_EQ(platform_->Open("plain.inf", OpenMode::kReadOnly, plain), DosError::kNone);
    EXPECT_EQ(ReadAll(plain), "plain");
    EXPECT_EQ(platform_->Close(plain), DosError::kNone);
  }
  // The user's own link to another user's link is not followed either.
  ASSERT_EQ(::chmod(dir_.c_str(), 02775), 0);
  fs::remove("film3.inf");
  fs::create_symlink(outside.path() / "secret.txt", "foreign");
  ASSERT_EQ(::lchown("foreign", 65534, 65534), 0);
  fs::create_symlink("foreign", "film3.inf");
  FileHandle handle = kNoHandle;
  EXPECT_EQ(platform_->Open("film3.inf", OpenMode::kReadOnly, handle), DosError::kAccessDenied);
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
}

// A file of a pseudo file system says it is empty but gives bytes, some
// without end: it is refused as a pipe or a device is.
TEST_F(PosixPlatformTest, OpenRefusesAFileOfAPseudoFileSystem) {
  for (const char* target : {"/proc/self/status", "/proc/self/environ", "/sys/kernel/uevent_seqnum"}) {
    SCOPED_TRACE(target);
    if (!fs::exists(target)) {
      continue;
    }
    std::error_code ignored;
    fs::remove("film1.inf", ignored);
    fs::create_symlink(target, "film1.inf");
    FileHandle handle = kNoHandle;
    EXPECT_EQ(platform_->Open("film1.inf", OpenMode::kReadOnly, handle), DosError::kAccessDenied);
    EXPECT_EQ(handle, kNoHandle);
  }
  // An empty file of the disk is still a file.
  WriteFile("empty.inf", "");
  FileHandle handle = kNoHandle;
  ASSERT_EQ(platform_->Open("empty.inf", OpenMode::kReadOnly, handle), DosError::kNone);
  EXPECT_EQ(ReadAll(handle), "");
  EXPECT_EQ(platform_->Close(handle), DosError::kNone);
}

// The process's own descriptors, and one opened behind the platform's back,
// are no handles of the platform's, and stay open.
TEST_F(PosixPlatformTest, OnlyHandlesHandedOutAreAccepted) {
  WriteFile("a", "x");
  const int own = ::open("a", O_RDWR | O_CLOEXEC);
  // cppcheck-suppress resourceLeak ; nothing is open when the open failed
  ASSERT_GE(own, 0);
  std::uint8_t buffer[4];
  std::size_t count = 0;
  for (const int fd : {0, 1, 2, own}) {
    SCOPED_TRACE(fd);
    const auto other = static_cast<FileHandle>(fd);
    EXPECT_EQ(platform_->Read(other, buffer, count), DosError::kInvalidHandle);
    EXPECT_EQ(platform_->Write(other, Bytes("x"), count), DosError::kInvalidHandle);
    EXPECT_EQ(platform_->Seek(other, 0), DosError::kInvalidHandle);
    EXPECT_EQ(platform_->Flush(other), DosError::kInvalidHandle);
    EXPECT_EQ(platform_->Close(other), DosError::kInvalidHandle);
    EXPECT_EQ(platform_->CloseDirectory(static_cast<DirectoryHandle>(fd)),
              DosError::kInvalidHandle);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  }
  ::close(own);
  EXPECT_EQ(ReadFile(dir_ / "a"), "x");
}

// --- Modes, hard links and links: what the double has no model of ------------

TEST_F(PosixPlatformTest, MakeDirectoryMakesAFolderForItsOwnerAlone) {
  const DosError made = [&] {
    const UmaskScope mask(0);
    return platform_->MakeDirectory("fil.fil");
  }();
  ASSERT_EQ(made, DosError::kNone);
  struct stat info {};
  ASSERT_EQ(::lstat("fil.fil", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700U);
}

TEST_F(PosixPlatformTest, CreateReplacementRefusesAPipeOrADeviceAsItsTarget) {
  ASSERT_EQ(::mkfifo("PIPE", 0644), 0);
  fs::create_symlink("/dev/null", "NULL");
  for (const char* target : {"pipe", "null", "/dev/null"}) {
    FileHandle handle = kNoHandle;
    EXPECT_EQ(platform_->CreateReplacement("new", target, handle), DosError::kAccessDenied)
        << target;
    EXPECT_EQ(handle, kNoHandle) << target;
  }
  EXPECT_EQ(NamesIn(dir_), (std::vector<std::string>{"NULL", "PIPE"}));
}

TEST_F(PosixPlatformTest, ReplaceLeavesTheOldFilesOtherNamesTheirBytes) {
  WriteFile("FILM1", "old");
  fs::create_hard_link("FILM1", "BACKUP");
  WriteFile("new", "fresh");
  ASSERT_EQ(platform_->Replace("new", "film1"), DosError::kNone);
  EXPECT_EQ(ReadFile(dir_ / "FILM1"), "fresh");
  EXPECT_EQ(ReadFile(dir_ / "BACKUP"), "old");
  EXPECT_EQ(NamesIn(dir_), (std::vector<std::string>{"BACKUP", "FILM1"}));
}

TEST_F(PosixPlatformTest, SameFileFollowsLinksAndKnowsHardLinks) {
  WriteFile("FILM1.INF", "text");
  fs::create_hard_link("FILM1.INF", "HARD");
  fs::create_symlink("FILM1.INF", "SOFT");
  fs::create_symlink("nowhere", "DANGLING");
  FileHandle handle = kNoHandle;
  ASSERT_EQ(platform_->Open("film1.inf", OpenMode::kReadOnly, handle), DosError::kNone);
  struct Case {
    const char* name;
    bool same;
  };
  for (const Case& c : {Case{"hard", true}, Case{"soft", true}, Case{"dangling", false}}) {
    bool same = !c.same;
    EXPECT_EQ(platform_->SameFile(handle, c.name, same), DosError::kNone) << c.name;
    EXPECT_EQ(same, c.same) << c.name;
  }
  EXPECT_EQ(platform_->Close(handle), DosError::kNone);
}

// A folder that others may change is made the owner's alone through the
// handle before it is used; one that is not empty keeps its mode.
TEST_F(PosixPlatformTest, OpenDirectoryMakesAFolderOthersMayChangePrivate) {
  for (const mode_t mode : {0770, 0707, 01777}) {
    SCOPED_TRACE(mode);
    fs::create_directory("shared");
    ASSERT_EQ(::chmod("shared", mode), 0);
    DirectoryHandle directory = kNoDirectory;
    ASSERT_EQ(platform_->OpenDirectory("shared", directory), DosError::kNone);
    struct stat info {};
    ASSERT_EQ(::stat("shared", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700U);
    EXPECT_EQ(platform_->CloseDirectory(directory), DosError::kNone);
    fs::remove("shared");
  }
  fs::create_directory("full");
  std::ofstream("full/1") << "x";
  ASSERT_EQ(::chmod("full", 0777), 0);
  DirectoryHandle full = kNoDirectory;
  EXPECT_EQ(platform_->OpenDirectory("full", full), DosError::kAccessDenied);
  struct stat info {};
  ASSERT_EQ(::stat("full", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0777U);
  fs::create_directory("mine");
  ASSERT_EQ(::chmod("mine", 0755), 0);  // others may read it, not change it
  DirectoryHandle directory = kNoDirectory;
  ASSERT_EQ(platform_->OpenDirectory("mine", directory), DosError::kNone);
  EXPECT_EQ(platform_->CloseDirectory(directory), DosError::kNone);
}

// The lock is a host flock on the folder's lock file, which it makes empty
// and leaves; the folder itself, which any reader may lock, is not locked.
TEST_F(PosixPlatformTest, TheFolderLockIsAHostLockOnTheFoldersLockFile) {
  ASSERT_EQ(platform_->LockFolder(), DosError::kNone);
  EXPECT_FALSE(platform_->FolderLockShared());
  struct Open {
    int fd;
    ~Open() {
      if (fd >= 0) ::close(fd);
    }
  };
  {
    const Open other{::open(kFolderLockFile, O_RDWR | O_CLOEXEC)};
    ASSERT_GE(other.fd, 0);
    EXPECT_EQ(::flock(other.fd, LOCK_EX | LOCK_NB), -1);  // another open of the lock file
    EXPECT_EQ(errno, EWOULDBLOCK);
    const Open folder{::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(folder.fd, 0);
    EXPECT_EQ(::flock(folder.fd, LOCK_SH | LOCK_NB), 0) << "the folder itself is free";
    platform_.reset();  // the lock ends with the platform
    EXPECT_EQ(::flock(other.fd, LOCK_EX | LOCK_NB), 0);
  }
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{kFolderLockFile});
  EXPECT_EQ(fs::file_size(dir_ / kFolderLockFile), 0U);
}

// A run that may not write the folder (mode 0555; as root, the run is made
// as the user nobody in a child) can change nothing there: it takes no
// lock, makes no lock file and goes on, removing nothing (FolderLockShared).
TEST_F(PosixPlatformTest, ARunThatMayNotWriteTheFolderTakesNoLockAndMakesNoFile) {
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  platform_.reset();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                             ::setuid(65534) != 0)) {
      ::_exit(10);
    }
    const std::unique_ptr<PosixPlatform> platform = MakePlatform();
    if (platform->LockFolder() != DosError::kNone) ::_exit(1);
    ::_exit(platform->FolderLockShared() ? 0 : 2);
  }
  int status = 0;
  ASSERT_TRUE(test::ReapWithin(child, &status)) << test::Overdue("the child did not end");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused, 2: held as if alone, 10: no user nobody";
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{});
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
