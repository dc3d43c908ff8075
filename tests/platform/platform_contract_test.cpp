// The contract of platform/platform.h, one suite run against both of its
// implementations: the real platform in a temporary folder that is the
// current directory while a case runs, and the in-memory double. Each case
// sets up and looks at the files from outside the interface, through its
// side (the host's file system, or the double's own hooks), and speaks to
// the implementation only through Platform. A few cases run through the
// fault wrapper (tests/support/fault_platform.h) around either side, so that
// injected faults and actions meet the real file system as they meet the
// double. Where the two rightly differ (which of several spellings of a name
// is taken), each side's rule has a test of its own at the end. What only the host has (descriptors, modes,
// hard links, pipes and devices, the terminal) is tested in
// posix_platform_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix_platform.h"
#include "tests/platform/host_folder.h"
#include "tests/support/deadline.h"
#include "tests/support/fault_platform.h"
#include "tests/support/memory_platform.h"

namespace film {
namespace {

namespace fs = std::filesystem;

// The span only borrows the text, so the text must stay alive until the call that takes the span
// returns. The length comes from the view and not from a terminator, so zero bytes inside the text
// count like others.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// --- The two sides -------------------------------------------------------------

// One implementation under test, with the means of setting up and looking at
// its files from outside the interface. Names there use '/' and are taken
// exactly as spelled.
class Side {
 public:
  Side() = default;
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;
  // The fixture owns its side as a unique_ptr to this base, so the destructor has to be virtual;
  // otherwise the derived side's clean-up (the other run, the temporary folder) would not run.
  virtual ~Side() = default;

  // The reference is good as long as the side lives. It is the bare platform, so a call made
  // through it goes past a FaultPlatform wrapped around it and is neither counted nor faulted.
  virtual Platform& platform() = 0;
  // A name that already exists gets the new bytes and keeps its entry; the replacement steps rely
  // on this when they put "film1" again for the next step.
  virtual void PutFile(const std::string& name, std::string_view bytes,
                       bool readOnly = false) = 0;
  // A directory of the user's own that nobody else may change; `otherOwner`:
  // one of another user. Returns false when that cannot be set up here.
  virtual bool PutDirectory(const std::string& name, bool otherOwner = false) = 0;
  // A symbolic link to what is no catalogue file.
  virtual void PutLink(const std::string& name) = 0;
  // A symbolic link to `target` (relative to the link's folder). The double,
  // which models a link only as a name that leads nowhere, puts a link as
  // PutLink does.
  virtual void PutLinkTo(const std::string& name, const std::string& target) = 0;
  // Renames an entry, as another program may.
  virtual void Move(const std::string& from, const std::string& to) = 0;
  // The bytes of a plain file; nothing for anything else.
  [[nodiscard]] virtual std::optional<std::string> Contents(const std::string& name) const = 0;
  // Every entry, directories with a trailing '/' and links with a trailing
  // '@', sorted; the real platform's folder lock file is left out (its own
  // tests look at it).
  [[nodiscard]] virtual std::vector<std::string> Entries() const = 0;
  // What another run in this folder gets from LockFolder now.
  [[nodiscard]] virtual DosError LockOfAnotherRun() = 0;
  // Another run takes the folder lock and keeps it until OtherRunEnds.
  virtual void OtherRunHoldsLock() = 0;
  // Must be harmless when no other run holds the lock, because the real side's destructor calls it
  // after cases that never started one.
  virtual void OtherRunEnds() = 0;
};

// The real platform in a temporary folder of its own.
class PosixSide final : public Side {
 public:
  // The folder is made first, in the initialiser list, and becomes the current directory; that is
  // why the plain relative names in the methods below land in it. The platform keeps to the same
  // folder through the path built from folder_.path().
  PosixSide() : folder_(Prefix()) {
    // The array ends with a null pointer, as argv does for main, while the count passed next is 1.
    // Its first element points into program_, so that string must stay unchanged while a platform
    // may still read its arguments.
    argv_ = {program_.data(), nullptr};
    platform_ = std::make_unique<PosixPlatform>(1, argv_.data(),
                                                (folder_.path() / "cell").string());
  }
  // Ends the other run and then drops the platform while the folder still exists. The folder
  // itself goes later, when folder_ is destroyed, which also brings back the former current
  // directory.
  ~PosixSide() override {
    OtherRunEnds();
    platform_.reset();
  }

  Platform& platform() override { return *platform_; }

  void PutFile(const std::string& name, std::string_view bytes, bool readOnly = false) override {
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // bytes are in the file before its mode changes. Setting 0444 first would make the opening for
    // writing fail for an ordinary user.
    std::ofstream(name, std::ios::binary) << bytes;
    if (readOnly) fs::permissions(name, fs::perms(0444));
  }
  bool PutDirectory(const std::string& name, bool otherOwner = false) override {
    fs::create_directory(name);
    // create_directory leaves the mode to the process's umask, which may let the group write.
    // Setting 0700 outright gives the folder that nobody else may change, whatever umask the tests
    // run under.
    fs::permissions(name, fs::perms(0700));
    if (!otherOwner) return true;
    // Giving a directory to another user normally needs privileges. When the host refuses, the
    // directory is removed again, so a caller that gets false finds the folder as it was before
    // the call.
    if (::chown(name.c_str(), ::geteuid() + 4242, ::getegid()) == 0) return true;
    fs::remove(name);
    return false;
  }
  // The link leads to something that exists and can be opened, so a platform that followed it
  // would not fail for want of a target. A refusal therefore comes from seeing the link itself.
  void PutLink(const std::string& name) override { fs::create_symlink("/dev/null", name); }
  void PutLinkTo(const std::string& name, const std::string& target) override {
    // The target is stored as text and resolved from the folder the link lies in, not from the
    // current directory: "work/to-dir" needs "../dir" to reach the "dir" beside "work".
    fs::create_symlink(target, name);
  }
  void Move(const std::string& from, const std::string& to) override { fs::rename(from, to); }

  [[nodiscard]] std::optional<std::string> Contents(const std::string& name) const override {
    // symlink_status looks at the entry itself, so a link to a regular file gives nothing rather
    // than the target's bytes. A missing name gives nothing as well, without an exception.
    if (!fs::is_regular_file(fs::symlink_status(name))) return std::nullopt;
    std::ifstream in(name, std::ios::binary);
    // The stream buffer iterators copy the bytes as they are, white space and zero bytes included,
    // which formatted reading with >> would not do.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  [[nodiscard]] std::vector<std::string> Entries() const override {
    std::vector<std::string> entries;
    // By default the iterator goes down into directories but not through links to them, so what a
    // link leads to is not listed under the link's name.
    for (const auto& entry : fs::recursive_directory_iterator(".")) {
      // The iterator yields paths such as "./Work/1"; taken relative to "." they become "Work/1",
      // the form the double's entries are compared in too.
      std::string name = entry.path().lexically_relative(".").string();
      // The link test has to come first: is_directory follows links, so a link to a directory
      // would otherwise be listed as "to-dir/" instead of "to-dir@".
      if (entry.is_symlink()) {
        name += '@';
      } else if (entry.is_directory()) {
        name += '/';
      }
      // The whole relative path is compared, so these two names are left out at the top of the
      // folder only; an entry "work/cell" would still be listed.
      if (name != "cell" && name != kFolderLockFile) entries.push_back(name);
    }
    // The host returns entries in no promised order. Sorting by bytes puts capitals before small
    // letters, which is why the expected lists have "FILM1" ahead of "dir/".
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // The other run is a child process with a platform of its own.
  [[nodiscard]] DosError LockOfAnotherRun() override {
    // The child inherits the current directory, so the relative "cell" lies in this side's folder.
    // It hands its result back as the exit status, which carries eight bits, and leaves with _exit
    // so that neither the test's own clean-up nor the folder's destructor runs a second time in
    // the child.
    const pid_t child = ::fork();
    if (child == 0) {
      PosixPlatform other(1, argv_.data(), "cell");
      const DosError error = other.LockFolder();
      ::_exit(static_cast<int>(Number(error) & 0xFF));
    }
    int status = 0;
    // The status counts only when the child ended by itself: one killed by a signal has no exit
    // code, and reading one from it could pass for a real answer. A failed fork stops the test at
    // its first condition, before there is a child to wait for.
    if (child < 0 || !test::ReapWithin(child, &status) || !WIFEXITED(status)) {
      ADD_FAILURE() << test::Overdue("the other run did not end by itself");
      // The case is already marked as failed here; this code is also neither of the two the lock
      // cases expect, so their comparison cannot pass by accident.
      return DosError::kDeviceFault;
    }
    return static_cast<DosError>(WEXITSTATUS(status));
  }
  // Starts a child that takes the lock and stays alive. Two pipes join the processes: through
  // "ready" the child sends one byte telling whether it got the lock, and "done" carries no data,
  // its closing alone tells the child to end. The ASSERT macros return from this method only, so
  // the calling case goes on after a failure here.
  void OtherRunHoldsLock() override {
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    holder_ = ::fork();
    ASSERT_GE(holder_, 0);
    // The child closes the ends it does not use. Closing its copy of done[1] is essential: while
    // any write end is open, its read on done[0] would never see the end of the pipe, and the
    // child would not finish.
    if (holder_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      PosixPlatform other(1, argv_.data(), "cell");
      // The byte is 1 for a lock taken and 0 for a refusal, so the parent can tell a child that
      // was refused from one that sent nothing in time.
      const std::uint8_t taken = other.LockFolder() == DosError::kNone ? 1 : 0;
      (void)!::write(ready[1], &taken, 1);
      std::uint8_t ignored = 0;
      (void)!::read(done[0], &ignored, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    // Kept open as the means of ending the child: as long as this end exists, the child waits with
    // the lock in its hands. It is stored before the checks below, so OtherRunEnds can still
    // collect the child if one of them fails.
    holderDone_ = done[1];
    std::uint8_t taken = 0;
    // Waiting for the byte keeps the case from racing the child; without it the platform under
    // test might ask for the lock before the other run has it.
    ASSERT_TRUE(test::ReadBytesWithin(ready[0], &taken, 1))
        << test::Overdue("the other run took no lock");
    ::close(ready[0]);
    ASSERT_EQ(taken, 1) << "the other run did not get the lock";
  }
  // Closing the pipe comes before the wait, since the child ends only when its read returns.
  // Setting holder_ back to -1 makes a second call do nothing, as happens when a case ends the run
  // and the destructor asks again.
  void OtherRunEnds() override {
    if (holder_ <= 0) return;
    ::close(holderDone_);
    EXPECT_TRUE(test::ReapWithin(holder_)) << test::Overdue("the other run did not end");
    holder_ = -1;
  }

 private:
  // The folder's name prefix; the test process leaves its terminal first.
  static std::string Prefix() {
    // Runs while the constructor's first member is being initialised, so the terminal is given up
    // before there is a folder or a platform.
    test::LeaveControllingTerminal();
    return "film-contract";
  }

  // Must stay the first member: members are destroyed in reverse order, so the folder is removed
  // after the platform that works in it is gone.
  test::CurrentTemporaryFolder folder_;
  std::string program_ = "program";
  std::vector<char*> argv_;
  std::unique_ptr<PosixPlatform> platform_;
  // The child that holds the lock; -1 means there is none. It is set and cleared together with the
  // use of holderDone_, the pipe end that keeps that child waiting.
  pid_t holder_ = -1;
  int holderDone_ = -1;
};

// The in-memory double.
class MemorySide final : public Side {
 public:
  Platform& platform() override { return memory_; }

  void PutFile(const std::string& name, std::string_view bytes, bool readOnly = false) override {
    memory_.AddFile(name, bytes, readOnly);
  }
  bool PutDirectory(const std::string& name, bool otherOwner = false) override {
    // The double only has to record the foreign owner, so this cannot fail for want of privileges,
    // and the ownership case runs to its end on this side.
    memory_.AddDirectory(name, otherOwner);
    return true;
  }
  void PutLink(const std::string& name) override { memory_.AddLink(name); }
  void PutLinkTo(const std::string& name, const std::string&) override {
    memory_.AddLink(name);
  }
  void Move(const std::string& from, const std::string& to) override {
    memory_.MoveEntry(from, to);
  }

  [[nodiscard]] std::optional<std::string> Contents(const std::string& name) const override {
    // A missing name is answered here, before FileText is asked, so that both sides give an empty
    // optional for it.
    if (!memory_.FileExists(name)) return std::nullopt;
    return memory_.FileText(name);
  }
  [[nodiscard]] std::vector<std::string> Entries() const override {
    std::vector<std::string> entries = memory_.Entries();
    // Sorted in the same byte order as the real side, so one expected list serves both.
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // The double models another run by what it is told: one holds the lock
  // (SetFolderLockHeld), and one would be refused while this run has it.
  [[nodiscard]] DosError LockOfAnotherRun() override {
    // No second run exists here. The answer is derived from this run's own state: a lock it has
    // taken is what would shut the other one out.
    return memory_.FolderLocked() ? DosError::kLockViolation : DosError::kNone;
  }
  void OtherRunHoldsLock() override { memory_.SetFolderLockHeld(true); }
  void OtherRunEnds() override { memory_.SetFolderLockHeld(false); }

 private:
  MemoryPlatform memory_;
};

// --- The suite -------------------------------------------------------------------

enum class Implementation { kPosix, kMemory };

// Each case runs once for each implementation and gets a new side, so nothing carries over from
// one case to the next. Cases put files in place and inspect them through side() and act through
// platform(); a name ending in Ok marks a helper that expects its call to succeed.
class PlatformContract : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    if (GetParam() == Implementation::kPosix) {
      side_ = std::make_unique<PosixSide>();
    } else {
      side_ = std::make_unique<MemorySide>();
    }
  }
  // Drops the side between cases, which for the real one ends a lock holder still running, removes
  // the folder and restores the current directory before the next SetUp makes another.
  void TearDown() override { side_.reset(); }

  Platform& platform() { return side_->platform(); }
  Side& side() { return *side_; }

  // A failure is recorded but does not stop the case, because a function that returns a value
  // cannot use ASSERT. The caller then goes on with the handle as it stands, normally kNoHandle,
  // and later calls fail with kInvalidHandle.
  FileHandle OpenOk(std::string_view name, OpenMode mode = OpenMode::kReadOnly) {
    FileHandle handle = kNoHandle;
    EXPECT_EQ(platform().Open(name, mode, handle), DosError::kNone) << name;
    return handle;
  }
  FileHandle CreateOk(std::string_view name) {
    FileHandle handle = kNoHandle;
    EXPECT_EQ(platform().Create(name, handle), DosError::kNone) << name;
    return handle;
  }
  void WriteOk(FileHandle handle, std::string_view text) {
    std::size_t written = 0;
    EXPECT_EQ(platform().Write(handle, Bytes(text), written), DosError::kNone);
    // The count is checked beside the code because a short write reports no error; see the case of
    // the disk that fills up.
    EXPECT_EQ(written, text.size());
  }
  // Everything from the file position to the end.
  std::string ReadAll(FileHandle handle) {
    std::string text;
    std::uint8_t buffer[64];
    std::size_t got = 0;
    // A read shorter than the buffer marks the end of the file. With 64 bytes in the file the
    // first read fills the buffer and a second returns 0; with 5 bytes one read is enough. An
    // invalid handle gives a count of 0 and so ends the loop too.
    do {
      EXPECT_EQ(platform().Read(handle, buffer, got), DosError::kNone);
      text.append(reinterpret_cast<const char*>(buffer), got);
    } while (got == sizeof buffer);
    return text;
  }
  void CloseOk(FileHandle handle) { EXPECT_EQ(platform().Close(handle), DosError::kNone); }
  // The whole of an existing file, read through the platform.
  std::string Read(std::string_view name) {
    const FileHandle handle = OpenOk(name);
    std::string text = ReadAll(handle);
    CloseOk(handle);
    return text;
  }
  // The directory has to be empty and the user's own at this moment, or the platform refuses it.
  // Cases that need files inside put them there after this call.
  DirectoryHandle OpenDirectoryOk(std::string_view name) {
    DirectoryHandle directory = kNoDirectory;
    EXPECT_EQ(platform().OpenDirectory(name, directory), DosError::kNone) << name;
    return directory;
  }

  std::unique_ptr<Side> side_;
};

// The generator replaces the numeric suffix of each case with the side's name, so a failure shows
// at once which implementation it belongs to.
INSTANTIATE_TEST_SUITE_P(
    Both, PlatformContract, ::testing::Values(Implementation::kPosix, Implementation::kMemory),
    [](const ::testing::TestParamInfo<Implementation>& info) {
      return info.param == Implementation::kPosix ? "Posix" : "Memory";
    });

using Entries = std::vector<std::string>;

// The code tells which part of the name is wrong: kFileNotFound when the last part is missing from
// an existing folder, kPathNotFound when a folder before it is missing or, as with "plain\\file",
// is a plain file.
TEST_P(PlatformContract, MissingFilesAndFoldersGiveTheirCodes) {
  side().PutFile("plain", "x");
  Platform& p = platform();
  FileHandle handle = kNoHandle;
  DirectoryHandle directory = kNoDirectory;
  EXPECT_EQ(p.Open("missing", OpenMode::kReadOnly, handle), DosError::kFileNotFound);
  EXPECT_EQ(p.Open("nodir\\file", OpenMode::kReadOnly, handle), DosError::kPathNotFound);
  EXPECT_EQ(p.Open("plain\\file", OpenMode::kReadOnly, handle), DosError::kPathNotFound);
  EXPECT_EQ(p.Create("nodir\\file", handle), DosError::kPathNotFound);
  EXPECT_EQ(p.Create("plain\\file", handle), DosError::kPathNotFound);
  EXPECT_EQ(p.Delete("missing"), DosError::kFileNotFound);
  EXPECT_EQ(p.Delete("nodir\\file"), DosError::kPathNotFound);
  EXPECT_EQ(p.MakeDirectory("nodir\\sub"), DosError::kPathNotFound);
  EXPECT_EQ(p.RemoveDirectory("missing"), DosError::kFileNotFound);
  EXPECT_EQ(p.RemoveDirectory("nodir\\sub"), DosError::kPathNotFound);
  EXPECT_EQ(p.OpenDirectory("missing", directory), DosError::kFileNotFound);
  EXPECT_EQ(p.OpenDirectory("nodir\\sub", directory), DosError::kPathNotFound);
  EXPECT_EQ(p.CreateReplacement("nodir\\new", "nodir\\out", handle), DosError::kPathNotFound);
  EXPECT_EQ(p.Replace("missing", "out"), DosError::kFileNotFound);
  // The same two variables went through all the failing calls, so this shows that none of them
  // stored a handle on its way to an error.
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(directory, kNoDirectory);
  EXPECT_EQ(side().Entries(), Entries{"plain"});
}

TEST_P(PlatformContract, ReadsShortOnlyAtTheEndAndSeeksFromTheStart) {
  side().PutFile("DATA.BIN", "0123456789");
  Platform& p = platform();
  const FileHandle handle = OpenOk("data.bin");
  std::uint8_t buffer[16];
  // Starting from 99 shows that the call itself sets the count. The ten bytes then come as 4, 6
  // and 0: the second read asks for 16 and gets the 6 that are left, and the end of the file is a
  // count of 0 with no error.
  std::size_t got = 99;
  ASSERT_EQ(p.Read(handle, std::span(buffer, 4), got), DosError::kNone);
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(buffer), got), "0123");
  ASSERT_EQ(p.Read(handle, buffer, got), DosError::kNone);
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(buffer), got), "456789");
  ASSERT_EQ(p.Read(handle, buffer, got), DosError::kNone);
  EXPECT_EQ(got, 0U);
  ASSERT_EQ(p.Seek(handle, 2), DosError::kNone);
  ASSERT_EQ(p.Read(handle, std::span(buffer, 3), got), DosError::kNone);
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(buffer), got), "234");
  // Position 100 lies far past the ten bytes. Seeking there is allowed, and reading there behaves
  // like reading at the end.
  ASSERT_EQ(p.Seek(handle, 100), DosError::kNone);
  got = 99;
  ASSERT_EQ(p.Read(handle, buffer, got), DosError::kNone);
  EXPECT_EQ(got, 0U);
  CloseOk(handle);
}

TEST_P(PlatformContract, WritesAtThePositionAndOnlyThroughAWritableHandle) {
  side().PutFile("text", "0123456789");
  Platform& p = platform();
  const FileHandle made = CreateOk("made");
  WriteOk(made, "abcdef");
  ASSERT_EQ(p.Seek(made, 2), DosError::kNone);
  WriteOk(made, "XY");
  ASSERT_EQ(p.Seek(made, 9), DosError::kNone);
  WriteOk(made, "!");  // past the end: the gap holds zero bytes
  ASSERT_EQ(p.Seek(made, 0), DosError::kNone);
  // Traced: "abcdef" with "XY" at position 2 is "abXYef", six bytes; the "!" at position 9 leaves
  // 6, 7 and 8 as zeros, ten bytes in all. The length is given to the string because the literal
  // has zero bytes inside it.
  EXPECT_EQ(ReadAll(made), std::string("abXYef\0\0\0!", 10));
  CloseOk(made);

  const FileHandle both = OpenOk("text", OpenMode::kReadWrite);
  WriteOk(both, "ab");  // no truncation on open
  CloseOk(both);
  EXPECT_EQ(side().Contents("text"), "ab23456789");

  const FileHandle reading = OpenOk("text");
  std::size_t written = 99;
  // The count must be set to 0 along with the error, since 99 was in it before the call.
  EXPECT_EQ(p.Write(reading, Bytes("zz"), written), DosError::kAccessDenied);
  EXPECT_EQ(written, 0U);
  CloseOk(reading);
  EXPECT_EQ(side().Contents("text"), "ab23456789");
}

TEST_P(PlatformContract, HandlesThatAreNotOpenGiveInvalidHandle) {
  side().PutFile("a", "x");
  side().PutDirectory("dir");
  Platform& p = platform();
  const FileHandle closed = OpenOk("a", OpenMode::kReadWrite);
  CloseOk(closed);
  std::uint8_t buffer[4];
  // A handle once closed and the value that never was one must be refused alike. No file is opened
  // inside the loop, so the closed handle's value cannot come back into use and make these calls
  // succeed.
  for (const FileHandle handle : {closed, kNoHandle}) {
    SCOPED_TRACE(handle);
    std::size_t count = 99;
    bool answer = true;
    EXPECT_EQ(p.Read(handle, buffer, count), DosError::kInvalidHandle);
    EXPECT_EQ(count, 0U);
    EXPECT_EQ(p.Write(handle, Bytes("x"), count), DosError::kInvalidHandle);
    EXPECT_EQ(count, 0U);
    EXPECT_EQ(p.Seek(handle, 0), DosError::kInvalidHandle);
    EXPECT_EQ(p.Flush(handle), DosError::kInvalidHandle);
    EXPECT_EQ(p.SameFile(handle, "a", answer), DosError::kInvalidHandle);
    // The answer was true before SameFile, so this shows that a refused handle also clears it; a
    // caller who overlooks the code does not read a match.
    EXPECT_FALSE(answer);
    EXPECT_EQ(p.ReadOnlyAttribute(handle, answer), DosError::kInvalidHandle);
    EXPECT_EQ(p.Close(handle), DosError::kInvalidHandle);
  }
  const DirectoryHandle closedDirectory = OpenDirectoryOk("dir");
  EXPECT_EQ(p.CloseDirectory(closedDirectory), DosError::kNone);
  for (const DirectoryHandle directory : {closedDirectory, kNoDirectory}) {
    SCOPED_TRACE(directory);
    FileHandle handle = kNoHandle;
    EXPECT_EQ(p.OpenIn(directory, "a", OpenMode::kReadOnly, handle), DosError::kInvalidHandle);
    EXPECT_EQ(p.CreateIn(directory, "b", handle), DosError::kInvalidHandle);
    EXPECT_EQ(p.DeleteIn(directory, "a"), DosError::kInvalidHandle);
    // The directory "dir" exists, is empty and is rightly named, so the refusal can come only from
    // the handle.
    EXPECT_EQ(p.RemoveOpenedDirectory("dir", directory), DosError::kInvalidHandle);
    EXPECT_EQ(p.CloseDirectory(directory), DosError::kInvalidHandle);
    EXPECT_EQ(handle, kNoHandle);
  }
  // Neither CreateIn made a "b", nor did DeleteIn or RemoveOpenedDirectory take away the entries
  // that exist under the names they were given.
  EXPECT_EQ(side().Entries(), (Entries{"a", "dir/"}));
}

TEST_P(PlatformContract, AReadOnlyFileOpensForReadingOnly) {
  side().PutFile("FILM1", "keep", true);
  side().PutFile("film2", "free");
  Platform& p = platform();
  const FileHandle handle = OpenOk("film1");
  EXPECT_EQ(ReadAll(handle), "keep");
  bool readOnly = false;
  EXPECT_EQ(p.ReadOnlyAttribute(handle, readOnly), DosError::kNone);
  EXPECT_TRUE(readOnly);
  CloseOk(handle);
  const FileHandle free = OpenOk("film2");
  EXPECT_EQ(p.ReadOnlyAttribute(free, readOnly), DosError::kNone);
  EXPECT_FALSE(readOnly);
  CloseOk(free);

  FileHandle refused = kNoHandle;
  EXPECT_EQ(p.Open("film1", OpenMode::kReadWrite, refused), DosError::kAccessDenied);
  // Create would empty an existing file, so the read-only attribute has to stop it before anything
  // is cut, whether the name is spelled as the entry or not.
  EXPECT_EQ(p.Create("film1", refused), DosError::kAccessDenied);
  EXPECT_EQ(p.Create("FILM1", refused), DosError::kAccessDenied);
  // On a POSIX host, whether a name can be deleted depends on the folder's permissions and not on
  // the file's mode. The refusal that DOS gives must therefore come from the platform's own check
  // of the attribute.
  EXPECT_EQ(p.Delete("film1"), DosError::kAccessDenied);
  EXPECT_EQ(refused, kNoHandle);
  EXPECT_EQ(side().Contents("FILM1"), "keep");
  EXPECT_EQ(side().Entries(), (Entries{"FILM1", "film2"}));
}

TEST_P(PlatformContract, DirectoriesAreMadeAndRemovedAsOnDos) {
  Platform& p = platform();
  ASSERT_EQ(p.MakeDirectory("fil.fil"), DosError::kNone);
  EXPECT_EQ(side().Entries(), Entries{"fil.fil/"});
  // Any entry under the name gives kAccessDenied: the same spelling, another letter case, or the
  // plain file a few lines below.
  EXPECT_EQ(p.MakeDirectory("fil.fil"), DosError::kAccessDenied);
  EXPECT_EQ(p.MakeDirectory("FIL.FIL"), DosError::kAccessDenied);
  side().PutFile("fil.fil/1", "x");
  side().PutFile("plain", "y");
  EXPECT_EQ(p.MakeDirectory("plain"), DosError::kAccessDenied);
  // RemoveDirectory answers in three ways: kAccessDenied for a directory that still holds
  // something, kPathNotFound for a plain file, and kFileNotFound for a name that is gone, as the
  // last line of this case shows.
  EXPECT_EQ(p.RemoveDirectory("FIL.FIL"), DosError::kAccessDenied);
  EXPECT_EQ(p.RemoveDirectory("plain"), DosError::kPathNotFound);
  EXPECT_EQ(p.Delete("fil.fil"), DosError::kAccessDenied);
  FileHandle handle = kNoHandle;
  EXPECT_EQ(p.Open("fil.fil", OpenMode::kReadOnly, handle), DosError::kAccessDenied);
  EXPECT_EQ(p.Create("fil.fil", handle), DosError::kAccessDenied);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(side().Entries(), (Entries{"fil.fil/", "fil.fil/1", "plain"}));
  ASSERT_EQ(p.Delete("FIL.FIL\\1"), DosError::kNone);
  EXPECT_EQ(p.RemoveDirectory("FIL.FIL"), DosError::kNone);
  EXPECT_EQ(side().Entries(), Entries{"plain"});
  EXPECT_EQ(p.RemoveDirectory("fil.fil"), DosError::kFileNotFound);
}

TEST_P(PlatformContract, ANameInAnotherLetterCaseReachesTheOneEntryThatMatches) {
  side().PutFile("FILM1.INF", "text");
  side().PutDirectory("FIL.FIL");
  Platform& p = platform();
  EXPECT_EQ(Read("film1.inf"), "text");
  // The folder is found as "FIL.FIL" although it is spelled differently here, while the new file,
  // which matches no entry, keeps the spelling "Neu" it is created with.
  const FileHandle made = CreateOk("fil.fil\\Neu");
  WriteOk(made, "new");
  CloseOk(made);
  EXPECT_EQ(Read("Fil.Fil/NEU"), "new");  // either separator
  const FileHandle open = OpenOk("Film1.Inf");
  bool same = false;
  EXPECT_EQ(p.SameFile(open, "FILM1.inf", same), DosError::kNone);
  EXPECT_TRUE(same);
  CloseOk(open);
  EXPECT_EQ(side().Entries(), (Entries{"FIL.FIL/", "FIL.FIL/Neu", "FILM1.INF"}));
  EXPECT_EQ(p.Delete("fil.fil\\neu"), DosError::kNone);
  EXPECT_EQ(side().Entries(), (Entries{"FIL.FIL/", "FILM1.INF"}));
}

TEST_P(PlatformContract, CreateOverAnExistingFileTruncatesItAndKeepsItsName) {
  side().PutFile("FILM1", "old and longer contents");
  side().PutDirectory("dir");
  side().PutLink("link");
  Platform& p = platform();
  const FileHandle handle = CreateOk("film1");
  WriteOk(handle, "new");
  ASSERT_EQ(p.Seek(handle, 0), DosError::kNone);
  EXPECT_EQ(ReadAll(handle), "new");  // opened for reading as well
  CloseOk(handle);
  // Three bytes remain of a file that held more, under its old name "FILM1": Create cut the
  // matching entry and did not add a "film1" beside it.
  EXPECT_EQ(side().Contents("FILM1"), "new");
  FileHandle refused = kNoHandle;
  EXPECT_EQ(p.Create("dir", refused), DosError::kAccessDenied);
  EXPECT_EQ(p.Create("link", refused), DosError::kAccessDenied);
  EXPECT_EQ(refused, kNoHandle);
  EXPECT_EQ(side().Entries(), (Entries{"FILM1", "dir/", "link@"}));
}

TEST_P(PlatformContract, ALinkIsNeitherOpenedNorWrittenThroughButCanBeDeleted) {
  side().PutLink("link");
  side().PutFile("file", "x");
  Platform& p = platform();
  FileHandle handle = kNoHandle;
  DirectoryHandle directory = kNoDirectory;
  EXPECT_EQ(p.Open("link", OpenMode::kReadOnly, handle), DosError::kAccessDenied);
  EXPECT_EQ(p.Open("link", OpenMode::kReadWrite, handle), DosError::kAccessDenied);
  EXPECT_EQ(p.OpenDirectory("link", directory), DosError::kAccessDenied);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(directory, kNoDirectory);
  const FileHandle file = OpenOk("file");
  // Set to true so that the false below must come from the call. Asking about a link is no error;
  // the link simply is not the open file, and it is not followed to find out.
  bool same = true;
  EXPECT_EQ(p.SameFile(file, "link", same), DosError::kNone);
  EXPECT_FALSE(same);
  CloseOk(file);
  EXPECT_EQ(side().Entries(), (Entries{"file", "link@"}));
  EXPECT_EQ(p.Delete("link"), DosError::kNone);
  EXPECT_EQ(side().Entries(), Entries{"file"});
}

// Delete removes a link itself, by name and inside an opened directory,
// whatever it leads to: a directory or a read-only file is left as it was.
TEST_P(PlatformContract, DeleteRemovesALinkItselfWhateverItLeadsTo) {
  side().PutDirectory("dir");
  side().PutFile("locked", "kept", true);
  side().PutDirectory("work");
  side().PutLinkTo("to-dir", "dir");
  side().PutLinkTo("TO-LOCKED", "locked");
  Platform& p = platform();
  // The links inside have to be added after this line, because a directory that already holds
  // entries is refused.
  const DirectoryHandle directory = OpenDirectoryOk("work");  // opened empty
  side().PutLinkTo("work/to-dir", "../dir");
  side().PutLinkTo("work/to-locked", "../locked");
  EXPECT_EQ(p.Delete("to-dir"), DosError::kNone);
  // Deleting by path finds "TO-LOCKED" in another letter case. Inside the opened directory the
  // names are given exactly as put there, since the real platform does no such matching through a
  // directory handle.
  EXPECT_EQ(p.Delete("to-locked"), DosError::kNone);
  EXPECT_EQ(p.DeleteIn(directory, "to-dir"), DosError::kNone);
  EXPECT_EQ(p.DeleteIn(directory, "to-locked"), DosError::kNone);
  EXPECT_EQ(p.CloseDirectory(directory), DosError::kNone);
  EXPECT_EQ(side().Entries(), (Entries{"dir/", "locked", "work/"}));
  EXPECT_EQ(side().Contents("locked"), "kept");
  EXPECT_EQ(p.Delete("locked"), DosError::kAccessDenied);  // the file itself is not
}

// A handle reads and writes the file it was opened on: deleting its name,
// or putting another file in its place, leaves the open file its bytes and
// makes no entry of it.
TEST_P(PlatformContract, AnOpenFileKeepsItsBytesAfterItsNameIsDeletedOrReplaced) {
  side().PutFile("deleted", "first");
  side().PutFile("replaced", "second");
  side().PutFile("other", "third");
  Platform& p = platform();
  const FileHandle gone = OpenOk("deleted", OpenMode::kReadWrite);
  const FileHandle old = OpenOk("replaced", OpenMode::kReadWrite);
  ASSERT_EQ(p.Delete("deleted"), DosError::kNone);
  ASSERT_EQ(p.Replace("other", "replaced"), DosError::kNone);
  EXPECT_EQ(ReadAll(gone), "first");
  EXPECT_EQ(ReadAll(old), "second");
  // Both handles stand at the end after ReadAll, so the "+" is appended to the five and six bytes
  // they hold.
  WriteOk(gone, "+");
  WriteOk(old, "+");
  ASSERT_EQ(p.Seek(gone, 0), DosError::kNone);
  ASSERT_EQ(p.Seek(old, 0), DosError::kNone);
  EXPECT_EQ(ReadAll(gone), "first+");
  EXPECT_EQ(ReadAll(old), "second+");
  CloseOk(gone);
  CloseOk(old);
  // "deleted" is gone, "other" has moved to "replaced", and the writes through the two old handles
  // have brought neither file back. The entry holds the bytes of "other", without a "+".
  EXPECT_EQ(side().Entries(), Entries{"replaced"});
  EXPECT_EQ(side().Contents("replaced"), "third");
}

TEST_P(PlatformContract, AReplacementTakesThePlaceOfTheOldFileOnlyWhenWhole) {
  side().PutFile("FILM1", "old");
  Platform& p = platform();
  FileHandle handle = kNoHandle;
  // The target is named already here so that it can be checked before any work is done; the file
  // is made under the first name, and the old one stays readable until Replace.
  ASSERT_EQ(p.CreateReplacement("new1", "film1", handle), DosError::kNone);
  EXPECT_EQ(side().Contents("new1"), "");
  WriteOk(handle, "fresh");
  ASSERT_EQ(p.Seek(handle, 0), DosError::kNone);
  EXPECT_EQ(ReadAll(handle), "fresh");  // opened for reading as well
  EXPECT_EQ(p.Flush(handle), DosError::kNone);
  CloseOk(handle);
  EXPECT_EQ(side().Contents("FILM1"), "old");
  ASSERT_EQ(p.Replace("new1", "film1"), DosError::kNone);
  EXPECT_EQ(p.FlushFolder(), DosError::kNone);
  EXPECT_EQ(side().Entries(), Entries{"FILM1"});  // the old entry's spelling
  EXPECT_EQ(side().Contents("FILM1"), "fresh");

  // A missing target is made as given.
  handle = kNoHandle;
  ASSERT_EQ(p.CreateReplacement("new2", "Film2", handle), DosError::kNone);
  WriteOk(handle, "second");
  CloseOk(handle);
  ASSERT_EQ(p.Replace("new2", "Film2"), DosError::kNone);
  EXPECT_EQ(side().Entries(), (Entries{"FILM1", "Film2"}));
  EXPECT_EQ(side().Contents("Film2"), "second");
}

// Each line of the table has one thing wrong, so the code can be put down to it: an entry of any
// kind under the new name gives kFileExists, and a target that is not a writable plain file gives
// kAccessDenied.
TEST_P(PlatformContract, CreateReplacementRefusesWhatItMayNotReplaceAndMakesNothing) {
  side().PutFile("out", "old");
  side().PutFile("NEW", "in the way");
  side().PutFile("locked", "read only", true);
  side().PutDirectory("dir");
  side().PutLink("link");
  side().PutFile("planted", "read only", true);
  side().PutLink("planted link");
  const Entries before = side().Entries();
  struct Case {
    const char* what;
    const char* name;
    const char* target;
    DosError error;
  };
  const Case cases[] = {
      {"the new name exists", "NEW", "out", DosError::kFileExists},
      {"the new name exists in another letter case", "new", "out", DosError::kFileExists},
      {"the new name is a read-only file", "planted", "out", DosError::kFileExists},
      {"the new name is a link", "planted link", "out", DosError::kFileExists},
      {"the new name is a directory", "dir", "out", DosError::kFileExists},
      {"the target is read-only", "fresh", "locked", DosError::kAccessDenied},
      {"the target is a directory", "fresh", "dir", DosError::kAccessDenied},
      {"the target is a link", "fresh", "link", DosError::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileHandle handle = kNoHandle;
    EXPECT_EQ(platform().CreateReplacement(c.name, c.target, handle), c.error);
    EXPECT_EQ(handle, kNoHandle);
    // Matters most for the lines with "fresh", where the new name is free: the target has to be
    // refused before the new file is made, or the file would be left behind.
    EXPECT_EQ(side().Entries(), before);
  }
  EXPECT_EQ(side().Contents("out"), "old");
  EXPECT_EQ(side().Contents("NEW"), "in the way");
}

TEST_P(PlatformContract, AReplacementAllowsNoMoreThanItsLimit) {
  side().PutFile("film1.inf", "text");
  Platform& p = platform();
  FileHandle input = kNoHandle;
  ASSERT_EQ(p.Open("film1.inf", OpenMode::kReadOnly, input), DosError::kNone);
  std::uint16_t inputBits = 0;
  ASSERT_EQ(p.PermissionBits(input, inputBits), DosError::kNone);
  // The owner's read bit must be there, since the file has just been opened for reading by its
  // owner.
  EXPECT_NE(inputBits & 0400, 0);
  // Only a new file not yet in place can be limited.
  EXPECT_EQ(p.LimitPermissions(input, 0600), DosError::kInvalidHandle);
  EXPECT_EQ(p.LimitPermissions(kNoHandle, 0600), DosError::kInvalidHandle);
  ASSERT_EQ(p.Close(input), DosError::kNone);
  // The 0400 limit is best kept last. Each round replaces the "film1" of the round before, and a
  // target left without the owner's write bit would count as read-only and be refused by
  // CreateReplacement.
  for (const std::uint16_t limit : {std::uint16_t{0600}, std::uint16_t{0640}, std::uint16_t{0400}}) {
    SCOPED_TRACE(limit);
    FileHandle handle = kNoHandle;
    ASSERT_EQ(p.CreateReplacement("new", "film1", handle), DosError::kNone);
    ASSERT_EQ(p.LimitPermissions(handle, limit), DosError::kNone);
    std::uint16_t bits = 0;
    ASSERT_EQ(p.PermissionBits(handle, bits), DosError::kNone);
    // The limit is an upper bound, with the owner's write bit let through beside it. For 0400 the
    // mask is 0600, so a group read bit of 0040 fails the check; for 0640 that same bit passes.
    EXPECT_EQ(bits & ~(limit | 0200), 0) << "while it is written";
    WriteOk(handle, "packed");
    CloseOk(handle);
    ASSERT_EQ(p.Replace("new", "film1"), DosError::kNone);
    ASSERT_EQ(p.Open("film1", OpenMode::kReadOnly, handle), DosError::kNone);
    ASSERT_EQ(p.PermissionBits(handle, bits), DosError::kNone);
    EXPECT_EQ(bits & ~(limit | 0200), 0) << "in place";
    EXPECT_NE(bits & 0400, 0);
    // Now the handle refers to the file in place, opened the ordinary way, so it can no longer be
    // limited, not even to nothing.
    EXPECT_EQ(p.LimitPermissions(handle, 0), DosError::kInvalidHandle);
    CloseOk(handle);
  }
}

// A file goes when its name is one of the stems followed by eight hexadecimal digits in small
// letters. The files with no digits, with capitals, with seven digits or with another stem stay,
// and so do the link and the directory, whose names do fit.
TEST_P(PlatformContract, RemoveOwnNewFilesTakesThePatternWhateverItsModeAndNothingElse) {
  side().PutFile(".film1.filmpack-new-0123abcd", "left", true);
  side().PutFile(".fil.001.filmlist-new-ffffffff", "left");
  side().PutFile(".film1.filmpack-new", "planted", true);
  side().PutFile(".film1.filmpack-new-0000ABCD", "planted", true);
  side().PutFile(".film1.filmpack-new-0123abc", "planted");
  side().PutFile(".film2.filmpack-new-0123abcd", "planted");
  side().PutFile("film1", "output");
  side().PutLink(".film1.filmpack-new-11111111");
  side().PutDirectory(".film1.filmpack-new-22222222");
  const std::vector<std::string_view> stems = {".film1.filmpack-new-", ".fil.001.filmlist-new-"};
  // The first file is read-only and is removed all the same, unlike with Delete: the call clears
  // away this program's own leftovers, and the mode they were left with must not keep them there.
  EXPECT_EQ(platform().RemoveOwnNewFiles(stems), DosError::kNone);
  EXPECT_EQ(side().Entries(),
            (Entries{".film1.filmpack-new", ".film1.filmpack-new-0000ABCD",
                     ".film1.filmpack-new-0123abc", ".film1.filmpack-new-11111111@",
                     ".film1.filmpack-new-22222222/", ".film2.filmpack-new-0123abcd", "film1"}));
}

TEST_P(PlatformContract, AFailedReplaceChangesNothing) {
  side().PutFile("out", "old");
  side().PutFile("new", "fresh");
  side().PutDirectory("dir");
  Platform& p = platform();
  // The snapshot covers the names only, so the bytes of both files are compared separately at the
  // end.
  const Entries before = side().Entries();
  EXPECT_EQ(p.Replace("missing", "out"), DosError::kFileNotFound);
  EXPECT_EQ(p.Replace("new", "dir"), DosError::kAccessDenied);
  EXPECT_EQ(p.Replace("new", "nodir\\out"), DosError::kPathNotFound);
  EXPECT_EQ(side().Entries(), before);
  EXPECT_EQ(side().Contents("out"), "old");
  EXPECT_EQ(side().Contents("new"), "fresh");
}

TEST_P(PlatformContract, SameFileTellsTheOpenFileByWhatItIsNotByItsName) {
  side().PutFile("a", "first");
  side().PutFile("b", "second");
  Platform& p = platform();
  const FileHandle handle = OpenOk("a");
  struct Case {
    const char* name;
    bool same;
  };
  for (const Case& c : {Case{"a", true}, Case{"A", true}, Case{"b", false},
                        Case{"missing", false}, Case{"nodir\\a", false}}) {
    // Starts as the opposite of what is expected, so a call that leaves the answer untouched fails
    // in either direction.
    bool same = !c.same;
    EXPECT_EQ(p.SameFile(handle, c.name, same), DosError::kNone) << c.name;
    EXPECT_EQ(same, c.same) << c.name;
  }
  // Another file put in place under the open file's name is not it.
  ASSERT_EQ(p.Replace("b", "a"), DosError::kNone);
  bool same = true;
  EXPECT_EQ(p.SameFile(handle, "a", same), DosError::kNone);
  EXPECT_FALSE(same);
  CloseOk(handle);
}

TEST_P(PlatformContract, TheFolderLockShutsOutAnotherRunAndLeavesNothingButItsLockFile) {
  Platform& p = platform();
  // The probing run takes the lock and ends, and the next line needs the lock to be free again, so
  // a lock must go with the run that held it.
  EXPECT_EQ(side().LockOfAnotherRun(), DosError::kNone);
  ASSERT_EQ(p.LockFolder(), DosError::kNone);
  EXPECT_EQ(p.LockFolder(), DosError::kNone);  // this run holds it already
  EXPECT_EQ(side().LockOfAnotherRun(), DosError::kLockViolation);
  // The real side leaves its lock file out of the listing, so an empty list on both sides means
  // that locking made nothing else.
  EXPECT_EQ(side().Entries(), Entries{});
}

TEST_P(PlatformContract, ALockHeldByAnotherRunIsRefusedWithoutWaiting) {
  Platform& p = platform();
  side().OtherRunHoldsLock();
  // The other run gives up the lock only in the next statement, so a platform that waited for it
  // would hang here.
  EXPECT_EQ(p.LockFolder(), DosError::kLockViolation);
  side().OtherRunEnds();
  EXPECT_EQ(p.LockFolder(), DosError::kNone);
  EXPECT_EQ(side().Entries(), Entries{});
}

TEST_P(PlatformContract, AnOpenedDirectoryReachesItsFilesThroughItsHandle) {
  side().PutDirectory("Work");
  Platform& p = platform();
  const DirectoryHandle directory = OpenDirectoryOk("work");
  FileHandle handle = kNoHandle;
  ASSERT_EQ(p.CreateIn(directory, "1", handle), DosError::kNone);
  WriteOk(handle, "one");
  CloseOk(handle);
  // Looked at from outside under the entry's own spelling "Work", which shows that the handle
  // opened as "work" led to that folder.
  EXPECT_EQ(side().Contents("Work/1"), "one");
  handle = kNoHandle;
  ASSERT_EQ(p.CreateIn(directory, "1", handle), DosError::kNone);  // truncates
  WriteOk(handle, "uno");
  CloseOk(handle);
  handle = kNoHandle;
  ASSERT_EQ(p.OpenIn(directory, "1", OpenMode::kReadOnly, handle), DosError::kNone);
  EXPECT_EQ(ReadAll(handle), "uno");
  CloseOk(handle);
  // Put there from outside after the directory was opened; the handle sees entries made later and
  // applies the read-only rule to them as for names given by path.
  side().PutFile("Work/locked", "r", true);
  EXPECT_EQ(p.OpenIn(directory, "locked", OpenMode::kReadWrite, handle), DosError::kAccessDenied);
  EXPECT_EQ(p.CreateIn(directory, "locked", handle), DosError::kAccessDenied);
  EXPECT_EQ(p.DeleteIn(directory, "locked"), DosError::kAccessDenied);
  EXPECT_EQ(p.OpenIn(directory, "missing", OpenMode::kReadOnly, handle), DosError::kFileNotFound);
  EXPECT_EQ(p.DeleteIn(directory, "missing"), DosError::kFileNotFound);
  EXPECT_EQ(p.DeleteIn(directory, "1"), DosError::kNone);
  EXPECT_EQ(side().Entries(), (Entries{"Work/", "Work/locked"}));
  EXPECT_EQ(p.CloseDirectory(directory), DosError::kNone);
}

TEST_P(PlatformContract, OnlyAPlainNameIsTakenInsideAnOpenedDirectory) {
  side().PutDirectory("work");
  Platform& p = platform();
  const DirectoryHandle directory = OpenDirectoryOk("work");  // opened empty
  side().PutDirectory("work/sub");
  side().PutFile("work/sub/f", "x");
  side().PutFile("f", "y");
  const Entries before = side().Entries();
  // "sub\\f" and "..\\f" name files that exist, so the refusal comes from the form of the name and
  // not from a missing file. Taking one of them would let a call reach outside the opened
  // directory itself.
  for (const char* name : {"sub\\f", "sub/f", "", ".", "..", "..\\f"}) {
    SCOPED_TRACE(name);
    FileHandle handle = kNoHandle;
    EXPECT_EQ(p.OpenIn(directory, name, OpenMode::kReadOnly, handle), DosError::kPathNotFound);
    EXPECT_EQ(p.CreateIn(directory, name, handle), DosError::kPathNotFound);
    EXPECT_EQ(p.DeleteIn(directory, name), DosError::kPathNotFound);
    EXPECT_EQ(handle, kNoHandle);
  }
  EXPECT_EQ(side().Entries(), before);
  EXPECT_EQ(p.CloseDirectory(directory), DosError::kNone);
}

TEST_P(PlatformContract, OpenDirectoryTakesOnlyADirectoryOfTheUsersOwn) {
  side().PutFile("file", "x");
  side().PutLink("link");
  Platform& p = platform();
  for (const char* name : {"file", "link"}) {
    DirectoryHandle directory = kNoDirectory;
    EXPECT_EQ(p.OpenDirectory(name, directory), DosError::kAccessDenied) << name;
    EXPECT_EQ(directory, kNoDirectory) << name;
  }
  // False here means that the host did not let the test give a directory away. The checks above
  // have run by then, so the case prints a note and ends as passed.
  if (!side().PutDirectory("theirs", true)) {
    std::cout << "[ SKIPPED  ] another user's directory cannot be set up here\n";
    return;
  }
  DirectoryHandle directory = kNoDirectory;
  EXPECT_EQ(p.OpenDirectory("theirs", directory), DosError::kAccessDenied);
  EXPECT_EQ(directory, kNoDirectory);
}

// The work directory is taken only empty: one that holds anything (another
// run's, or a folder put in its place) is refused and left as it was.
TEST_P(PlatformContract, OpenDirectoryTakesOnlyAnEmptyDirectory) {
  side().PutDirectory("full");
  side().PutFile("full/1", "someone's");
  side().PutDirectory("nested");
  // An empty directory inside is enough to make "nested" count as not empty; it need not hold a
  // file.
  side().PutDirectory("nested/sub");
  Platform& p = platform();
  for (const char* name : {"full", "nested"}) {
    DirectoryHandle directory = kNoDirectory;
    EXPECT_EQ(p.OpenDirectory(name, directory), DosError::kAccessDenied) << name;
    EXPECT_EQ(directory, kNoDirectory) << name;
  }
  EXPECT_EQ(side().Entries(), (Entries{"full/", "full/1", "nested/", "nested/sub/"}));
  EXPECT_EQ(side().Contents("full/1"), "someone's");
}

TEST_P(PlatformContract, AnOpenedDirectoryIsFollowedWhereverItIsMoved) {
  side().PutDirectory("work");
  Platform& p = platform();
  const DirectoryHandle directory = OpenDirectoryOk("work");  // opened empty
  side().PutFile("work/1", "one");
  // From here the name "work" and the handle part ways: the handle goes with the folder now called
  // "moved", and the new "work" with a file "1" of its own shows which of the two a call reached.
  side().Move("work", "moved");
  side().PutDirectory("work");
  side().PutFile("work/1", "planted");
  FileHandle handle = kNoHandle;
  ASSERT_EQ(p.OpenIn(directory, "1", OpenMode::kReadOnly, handle), DosError::kNone);
  EXPECT_EQ(ReadAll(handle), "one");
  CloseOk(handle);
  handle = kNoHandle;
  ASSERT_EQ(p.CreateIn(directory, "2", handle), DosError::kNone);
  CloseOk(handle);
  // Refused because "work" is not the directory behind the handle. The next line names the right
  // one and is refused for its two files, so the name and the emptiness both have to hold.
  EXPECT_EQ(p.RemoveOpenedDirectory("work", directory), DosError::kAccessDenied);
  EXPECT_EQ(p.RemoveOpenedDirectory("moved", directory), DosError::kAccessDenied);  // not empty
  EXPECT_EQ(side().Entries(),
            (Entries{"moved/", "moved/1", "moved/2", "work/", "work/1"}));
  EXPECT_EQ(p.DeleteIn(directory, "1"), DosError::kNone);
  EXPECT_EQ(p.DeleteIn(directory, "2"), DosError::kNone);
  EXPECT_EQ(side().Contents("work/1"), "planted");
  EXPECT_EQ(p.RemoveOpenedDirectory("moved", directory), DosError::kNone);
  EXPECT_EQ(side().Entries(), (Entries{"work/", "work/1"}));
  // The handle stays open; the directory it refers to is gone.
  EXPECT_EQ(p.OpenIn(directory, "1", OpenMode::kReadOnly, handle), DosError::kFileNotFound);
  // Nothing may be made inside a removed directory, so even CreateIn reports kFileNotFound. The
  // handle itself remains valid until CloseDirectory, which still succeeds.
  EXPECT_EQ(p.CreateIn(directory, "3", handle), DosError::kFileNotFound);
  EXPECT_EQ(p.RemoveOpenedDirectory("moved", directory), DosError::kFileNotFound);
  EXPECT_EQ(p.CloseDirectory(directory), DosError::kNone);
  EXPECT_EQ(side().Entries(), (Entries{"work/", "work/1"}));
}

TEST_P(PlatformContract, RemoveOpenedDirectoryLeavesAFileUnderItsNameAlone) {
  side().PutDirectory("work");
  Platform& p = platform();
  const DirectoryHandle directory = OpenDirectoryOk("work");
  side().Move("work", "moved");
  side().PutFile("work", "a file now");
  EXPECT_EQ(p.RemoveOpenedDirectory("work", directory), DosError::kAccessDenied);
  EXPECT_EQ(side().Contents("work"), "a file now");
  // The name is matched without regard to letter case here too: "Moved" finds "moved", and since
  // that is the directory behind the handle, it is removed.
  EXPECT_EQ(p.RemoveOpenedDirectory("Moved", directory), DosError::kNone);
  EXPECT_EQ(side().Entries(), Entries{"work"});
  EXPECT_EQ(p.CloseDirectory(directory), DosError::kNone);
}

// --- Faults injected through the wrapper ------------------------------------------

using Op = FaultPlatform::Op;

// The wrapper stands in front of the side's platform and counts calls from 1. The injected error
// replaces the call, so the file stays empty, and since the fault is for the first write alone,
// the second one goes through.
TEST_P(PlatformContract, AFailedWriteStoresNothingAndTheNextOneGoesThrough) {
  FaultPlatform faults(platform());
  faults.InjectFault({.op = Op::kWrite, .nth = 1, .error = DosError::kWriteProtected});
  FileHandle handle = kNoHandle;
  ASSERT_EQ(faults.Create("out", handle), DosError::kNone);
  std::size_t written = 99;
  EXPECT_EQ(faults.Write(handle, Bytes("lost"), written), DosError::kWriteProtected);
  EXPECT_EQ(written, 0U);
  EXPECT_EQ(side().Contents("out"), "");
  EXPECT_EQ(faults.Write(handle, Bytes("kept"), written), DosError::kNone);
  EXPECT_EQ(written, 4U);
  EXPECT_EQ(faults.Close(handle), DosError::kNone);
  EXPECT_EQ(side().Contents("out"), "kept");
  // The failed write is recorded as well, with its error; for the one that worked, the record's
  // result is the number of bytes written.
  ASSERT_EQ(faults.CallsOf(Op::kWrite).size(), 2U);
  EXPECT_EQ(faults.CallsOf(Op::kWrite)[0].error, DosError::kWriteProtected);
  EXPECT_EQ(faults.CallsOf(Op::kWrite)[1].result, 4U);
}

TEST_P(PlatformContract, ADiskThatFillsUpStoresWhatFitsAndReportsNoError) {
  FaultPlatform faults(platform());
  // Of "abcdef" the first three bytes are stored. The second fault starts at write 2 and stays, so
  // "ghi" stores nothing. Both calls return kNone, so a caller notices a full disk only by
  // comparing the count with what it asked for.
  faults.InjectFault({.op = Op::kWrite, .nth = 1, .shortWrite = true, .shortCount = 3});
  faults.InjectFault(
      {.op = Op::kWrite, .nth = 2, .persistent = true, .shortWrite = true, .shortCount = 0});
  FileHandle handle = kNoHandle;
  ASSERT_EQ(faults.Create("out", handle), DosError::kNone);
  std::size_t written = 99;
  EXPECT_EQ(faults.Write(handle, Bytes("abcdef"), written), DosError::kNone);
  EXPECT_EQ(written, 3U);
  EXPECT_EQ(faults.Write(handle, Bytes("ghi"), written), DosError::kNone);
  EXPECT_EQ(written, 0U);
  EXPECT_EQ(faults.Close(handle), DosError::kNone);
  EXPECT_EQ(side().Contents("out"), "abc");
}

TEST_P(PlatformContract, AFaultedCloseStillReleasesTheHandle) {
  side().PutFile("in", "x");
  side().PutDirectory("work");
  FaultPlatform faults(platform());
  faults.InjectFault({.op = Op::kClose, .nth = 1, .error = DosError::kDriveNotReady});
  faults.InjectFault({.op = Op::kCloseDirectory, .nth = 1, .error = DosError::kDeviceFault});
  FileHandle handle = kNoHandle;
  ASSERT_EQ(faults.Open("in", OpenMode::kReadOnly, handle), DosError::kNone);
  // The error is reported, yet the handle is given back to the platform below. The fault is spent
  // after one call, so the second Close meets the real state and gets kInvalidHandle; directories
  // follow the same rule.
  EXPECT_EQ(faults.Close(handle), DosError::kDriveNotReady);
  EXPECT_EQ(faults.Close(handle), DosError::kInvalidHandle);
  DirectoryHandle directory = kNoDirectory;
  ASSERT_EQ(faults.OpenDirectory("work", directory), DosError::kNone);
  EXPECT_EQ(faults.CloseDirectory(directory), DosError::kDeviceFault);
  EXPECT_EQ(faults.CloseDirectory(directory), DosError::kInvalidHandle);
}

// A step of a replacement that fails leaves the old file whole, and the new
// one is deleted. A failed flush or close is injected (the caller then does
// not replace); the platform's own Replace fails on a directory that another
// program put at the target just before, having moved the old file aside.
TEST_P(PlatformContract, AFailedReplacementStepLeavesTheOldFileWhole) {
  struct Step {
    const char* name;
    std::optional<Op> fault;  // none: the platform's own Replace fails
    DosError error;
    const char* old;  // where the old file is after the step
    Entries left;     // the entries once the new file is deleted
  };
  // The order matters: the replace step leaves a directory called "film1", and PutFile could not
  // put a file of that name in a round after it.
  const Step steps[] = {
      {"flush", Op::kFlush, DosError::kDriveNotReady, "film1", {"film1"}},
      {"close", Op::kClose, DosError::kDriveNotReady, "film1", {"film1"}},
      {"replace", std::nullopt, DosError::kAccessDenied, "film1.old", {"film1.old", "film1/"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    side().PutFile("film1", "old");
    FaultPlatform faults(platform());
    if (step.fault) {
      faults.InjectFault({.op = *step.fault, .nth = 1, .error = step.error});
    } else {
      // Runs when Replace is called, after CreateReplacement has accepted "film1" as a plain file,
      // so the change of target falls between that check and the replacement.
      faults.OnCall(Op::kReplace, 1, [&] {
        side().Move("film1", "film1.old");
        side().PutDirectory("film1");
      });
    }
    FileHandle handle = kNoHandle;
    ASSERT_EQ(faults.CreateReplacement("new", "film1", handle), DosError::kNone);
    std::size_t written = 0;
    EXPECT_EQ(faults.Write(handle, Bytes("fresh"), written), DosError::kNone);
    DosError error = faults.Flush(handle);
    // Close is called even after a failed flush, or the handle would stay open; the first error is
    // the one that counts. Replace is reached only when both went well, so a file that may not be
    // fully stored does not take the old one's place.
    const DosError closed = faults.Close(handle);
    if (error == DosError::kNone) error = closed;
    if (error == DosError::kNone) error = faults.Replace("new", "film1");
    EXPECT_EQ(error, step.error);
    EXPECT_EQ(side().Contents(step.old), "old");
    // The new file is still there, whole, after each kind of failure; removing it is the caller's
    // task, done in the next line.
    EXPECT_EQ(side().Contents("new"), "fresh");
    EXPECT_EQ(faults.Delete("new"), DosError::kNone);
    EXPECT_EQ(side().Entries(), step.left);
  }
}

// An action set for a call runs before the call reaches the platform, which
// then meets what the action left; the calls are recorded as made.
TEST_P(PlatformContract, AnActionAtACallIsSeenByThatCall) {
  side().PutDirectory("work");
  FaultPlatform faults(platform());
  // The count for kOpen includes OpenIn but not OpenDirectory, so the second one is the Open by
  // path further down; the folder is moved away just before it.
  faults.OnCall(Op::kOpen, 2, [&] { side().Move("work", "moved"); });
  faults.OnCall(Op::kAny, 5, [&] { side().PutFile("planted", "p"); });
  DirectoryHandle directory = kNoDirectory;
  ASSERT_EQ(faults.OpenDirectory("work", directory), DosError::kNone);  // opened empty
  side().PutFile("work/1", "one");
  FileHandle handle = kNoHandle;
  ASSERT_EQ(faults.OpenIn(directory, "1", OpenMode::kReadOnly, handle), DosError::kNone);
  EXPECT_EQ(faults.Close(handle), DosError::kNone);
  // The move has taken "work" away by the time the platform looks, hence kPathNotFound. The OpenIn
  // after it still succeeds, because the directory handle goes with the moved folder.
  EXPECT_EQ(faults.Open("work\\1", OpenMode::kReadOnly, handle), DosError::kPathNotFound);
  ASSERT_EQ(faults.OpenIn(directory, "1", OpenMode::kReadOnly, handle), DosError::kNone);
  EXPECT_EQ(side().Contents("planted"), "p");  // the fifth call, counted over every operation
  EXPECT_EQ(faults.Close(handle), DosError::kNone);
  EXPECT_EQ(faults.CloseDirectory(directory), DosError::kNone);
  std::vector<std::string> opened;
  for (const auto& call : faults.CallsOf(Op::kOpen)) opened.push_back(call.name);
  // A file opened through a directory handle is recorded with the name that the directory was
  // opened under, and keeps it after the move. So all three entries read the same, the failed one
  // included.
  EXPECT_EQ(opened, (std::vector<std::string>{"work\\1", "work\\1", "work\\1"}));
  EXPECT_EQ(faults.Counted(Op::kOpen), 3U);
  // In order: OpenDirectory, OpenIn, Close, Open, OpenIn, Close, CloseDirectory. The second OpenIn
  // is the fifth, which is where "planted" appeared; what the side does to the files is not
  // counted.
  EXPECT_EQ(faults.Counted(Op::kAny), 7U);
}

// A disk that has gone: every call from the second on fails with its error.
TEST_P(PlatformContract, AFaultFromACallOnHitsEveryLaterCall) {
  side().PutFile("a", "x");
  FaultPlatform faults(platform());
  faults.InjectFault(
      {.op = Op::kAny, .nth = 2, .error = DosError::kDriveNotReady, .persistent = true});
  FileHandle handle = kNoHandle;
  ASSERT_EQ(faults.Open("a", OpenMode::kReadOnly, handle), DosError::kNone);
  std::uint8_t buffer[4];
  std::size_t got = 99;
  EXPECT_EQ(faults.Read(handle, buffer, got), DosError::kDriveNotReady);
  EXPECT_EQ(got, 0U);
  EXPECT_EQ(faults.Delete("a"), DosError::kDriveNotReady);
  EXPECT_EQ(faults.MakeDirectory("dir"), DosError::kDriveNotReady);
  // Allocate has no code to return, so a fault shows as a null pointer. It counts as a call like
  // the others.
  EXPECT_EQ(faults.Allocate(16), nullptr);
  EXPECT_EQ(faults.Close(handle), DosError::kDriveNotReady);
  // Asks the platform below the wrapper, so this call is not recorded: the six are Open, Read,
  // Delete, MakeDirectory, Allocate and the faulted Close.
  EXPECT_EQ(platform().Close(handle), DosError::kInvalidHandle);  // released all the same
  EXPECT_EQ(side().Entries(), Entries{"a"});
  EXPECT_EQ(faults.Calls().size(), 6U);
}

// --- Where the two rightly differ ----------------------------------------------

// The host tells letter case apart, so several entries may match a name.
TEST(PosixPlatformContract, OfSeveralSpellingsAnExactOneWinsElseTheSmallestInByteOrder) {
  // Needs a temporary folder on a file system that tells letter case apart; otherwise the three
  // files put here would be one.
  PosixSide side;
  side.PutFile("film1", "lower");
  side.PutFile("Film1", "mixed");
  side.PutFile("FILM1", "upper");
  Platform& p = side.platform();
  const auto read = [&](std::string_view name) {
    FileHandle handle = kNoHandle;
    EXPECT_EQ(p.Open(name, OpenMode::kReadOnly, handle), DosError::kNone);
    std::uint8_t buffer[16];
    std::size_t got = 0;
    EXPECT_EQ(p.Read(handle, buffer, got), DosError::kNone);
    EXPECT_EQ(p.Close(handle), DosError::kNone);
    return std::string(reinterpret_cast<char*>(buffer), got);
  };
  EXPECT_EQ(read("film1"), "lower");
  EXPECT_EQ(read("Film1"), "mixed");
  // No entry is spelled "fILM1", so the smallest match in byte order is taken. Capitals come
  // before small letters, which gives FILM1, then Film1, then film1.
  EXPECT_EQ(read("fILM1"), "upper");
  FileHandle handle = kNoHandle;
  ASSERT_EQ(p.Create("fiLM1", handle), DosError::kNone);
  EXPECT_EQ(p.Close(handle), DosError::kNone);
  // Create under a fourth spelling follows the same rule: it empties "FILM1" and adds no entry, as
  // the list below shows.
  EXPECT_EQ(side.Contents("FILM1"), "");
  EXPECT_EQ(side.Entries(), (Entries{"FILM1", "Film1", "film1"}));

  // Inside an opened directory a name is used as given.
  side.PutDirectory("work");
  DirectoryHandle directory = kNoDirectory;
  ASSERT_EQ(p.OpenDirectory("work", directory), DosError::kNone);
  ASSERT_EQ(p.CreateIn(directory, "a", handle), DosError::kNone);
  EXPECT_EQ(p.Close(handle), DosError::kNone);
  EXPECT_EQ(p.OpenIn(directory, "A", OpenMode::kReadOnly, handle), DosError::kFileNotFound);
  EXPECT_EQ(p.DeleteIn(directory, "A"), DosError::kFileNotFound);
  // With no matching of letter case inside the directory, "A" is a new file beside "a", and both
  // are in the list at the end.
  ASSERT_EQ(p.CreateIn(directory, "A", handle), DosError::kNone);
  EXPECT_EQ(p.Close(handle), DosError::kNone);
  EXPECT_EQ(p.CloseDirectory(directory), DosError::kNone);
  EXPECT_EQ(side.Entries(), (Entries{"FILM1", "Film1", "film1", "work/", "work/A", "work/a"}));
}

// The double holds one entry per name in any letter case, spelled as it
// first saw it, so a second spelling always names that entry, inside an
// opened directory too.
TEST(MemoryPlatformContract, ASecondSpellingNamesTheOneEntryAndKeepsTheFirst) {
  MemorySide side;
  side.PutFile("FILM1", "upper");
  // Takes the place of the first file's bytes but not of its spelling, so one entry "FILM1" with
  // "lower" in it remains. This is where the two sides part: the real one would hold two files.
  side.PutFile("film1", "lower");
  Platform& p = side.platform();
  EXPECT_EQ(side.Entries(), Entries{"FILM1"});
  EXPECT_EQ(side.Contents("FILM1"), "lower");
  FileHandle handle = kNoHandle;
  ASSERT_EQ(p.Create("Film1", handle), DosError::kNone);
  EXPECT_EQ(p.Close(handle), DosError::kNone);
  EXPECT_EQ(side.Entries(), Entries{"FILM1"});

  side.PutDirectory("work");
  DirectoryHandle directory = kNoDirectory;
  ASSERT_EQ(p.OpenDirectory("work", directory), DosError::kNone);
  ASSERT_EQ(p.CreateIn(directory, "a", handle), DosError::kNone);
  EXPECT_EQ(p.Close(handle), DosError::kNone);
  ASSERT_EQ(p.OpenIn(directory, "A", OpenMode::kReadOnly, handle), DosError::kNone);
  EXPECT_EQ(p.Close(handle), DosError::kNone);
  // On the real side this call makes a second file; here it finds the entry "a" again and empties
  // it, so the list below has a single name under "work/".
  ASSERT_EQ(p.CreateIn(directory, "A", handle), DosError::kNone);
  EXPECT_EQ(p.Close(handle), DosError::kNone);
  EXPECT_EQ(side.Entries(), (Entries{"FILM1", "work/", "work/a"}));
  EXPECT_EQ(p.DeleteIn(directory, "A"), DosError::kNone);
  EXPECT_EQ(p.CloseDirectory(directory), DosError::kNone);
  EXPECT_EQ(side.Entries(), (Entries{"FILM1", "work/"}));
}

}  // namespace
}  // namespace film
