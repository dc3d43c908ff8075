// The in-memory platform: a test double that keeps files and directories in
// memory, scripts the keyboard, captures the console, standard output and
// standard error, and counts what the programs did with the heap, the cell
// and the screen. It keeps the contract of platform/platform.h (the suite in
// tests/platform/platform_contract_test.cpp holds it to it). Faults, the
// record of calls and actions at a chosen call are not its business: wrap it
// in a FaultPlatform (fault_platform.h) for those.
//
// Names follow DOS rules: '\' and '/' both separate, letter case does not
// matter (one entry per name in any letter case, spelled as first seen, its
// folder part as the folder is spelled), a file inside a directory that
// does not exist gives kPathNotFound. A file keeps its identity while it is
// truncated or renamed; SameFile compares identities. A handle reads and
// writes the file it was opened on, not whatever its name holds later: the
// file's bytes stay with the handle after the name is deleted or another
// file is put in its place, as on a real system.
//
// An opened directory is held by its identity, not its name: after it is
// renamed (MoveEntry), the files reached through its handle are those of the
// moved directory, as on a real system. A symbolic link is modelled only as
// a name that leads nowhere the double knows: opening, creating over or
// opening as a directory is refused (kAccessDenied), nothing is found
// through it, and Delete removes the link itself. A directory of another
// user cannot be opened as one's own (kAccessDenied). Permission bits are
// kept per entry (SetPermissions); a new file gets 0644, limited by the file
// it replaces and by LimitPermissions. RandomTag gives queued values, then a
// fixed sequence, so that a run's new files always get the same names.
//
// Built only with the tests, the fuzzers and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace film {

class MemoryPlatform final : public Platform {
 public:
  explicit MemoryPlatform(std::string commandTail = {});
  ~MemoryPlatform() override;

  // --- Setting up ------------------------------------------------------------
  // Each of AddFile, AddDirectory and AddLink puts a new entry under `name`;
  // an existing entry of that name in any letter case keeps its spelling.
  void SetCommandTail(std::string tail) { commandTail_ = std::move(tail); }
  void AddFile(const std::string& name, std::vector<std::uint8_t> contents,
               bool readOnly = false);
  void AddFile(const std::string& name, std::string_view contents,
               bool readOnly = false);
  // A directory; `otherOwner`: one that belongs to another user.
  void AddDirectory(const std::string& name, bool otherOwner = false);
  // A symbolic link (see above).
  void AddLink(const std::string& name);
  // Renames an entry, a directory with everything inside it, keeping what
  // is open in it open; whatever was at `to` is replaced. Does nothing when
  // `from` does not exist.
  void MoveEntry(const std::string& from, const std::string& to);
  void SetReadOnly(const std::string& name, bool readOnly);
  // The permission bits of an entry (0777 at most; a new file gets 0644, as
  // under the umask 022, never more than the file it replaces).
  void SetPermissions(const std::string& name, std::uint16_t bits);
  // The entry belongs to another user: RemoveOwnNewFiles leaves it alone.
  void SetOtherOwner(const std::string& name);
  // Values RandomTag gives, in order, before its own fixed sequence.
  void QueueRandomTags(std::vector<std::uint32_t> tags);
  // Keys the keyboard delivers, in order. When they run out the keyboard
  // reports kNoKeyboard, so a test never hangs.
  void QueueKeys(std::string_view keys);
  // A keyboard break that arrives when the keyboard reaches this point of
  // the queue: the wait it cuts short returns kInterrupted.
  void QueueBreak();
  // Notes a keyboard break at once, as if Ctrl-C had just been pressed.
  void RaiseBreak() { breakPending_ = true; }
  void SetTerminalPresent(bool present) { terminalPresent_ = present; }
  // Another run holds the folder lock: LockFolder gives kLockViolation.
  void SetFolderLockHeld(bool held) { lockHeld_ = held; }
  // Who holds it, as the system tells (DescribeLockRefusal). A holder that
  // may not write the folder (one of the folder's own lock, which readers
  // can take too) lets LockFolder take the lock shared.
  void SetFolderLockHolder(const LockRefusal& holder) { lockHolder_ = holder; }
  // The folder may be written but not listed: LockFolder gives kAccessDenied.
  void SetFolderUnlistable(std::uint16_t mode) { unlistableMode_ = mode; }
  // An ending signal (SIGTERM, SIGHUP, SIGQUIT) arrives now: EndingSignal
  // names it while a directory from OpenDirectory is open.
  void RaiseEndingSignal(int signal) { endingSignal_ = signal; }
  // The signal that the real platform would have ended the program by when
  // the last directory of OpenDirectory was closed with one noted (0: none
  // did), and how many times the cell had been written by then: what the
  // program does after that point a real run never does.
  [[nodiscard]] int EndedBySignal() const { return endedBySignal_; }
  [[nodiscard]] int CellWritesBeforeTheEnd() const { return cellWritesAtEnd_; }
  // Blocks from Allocate start this many bytes past a 16-byte boundary.
  void SetAllocationMisalignment(std::size_t bytes) { misalignment_ = bytes; }

  // --- Looking at the outcome -------------------------------------------------
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> FileContents(
      const std::string& name) const;
  [[nodiscard]] std::string FileText(const std::string& name) const;  // "" if none
  [[nodiscard]] bool FileExists(const std::string& name) const;
  [[nodiscard]] bool DirectoryExists(const std::string& name) const;
  // The permission bits of an entry; 0 when there is none.
  [[nodiscard]] std::uint16_t Permissions(const std::string& name) const;
  // Every file, directory and link, directories with a trailing '/' and
  // links with a trailing '@', in order.
  [[nodiscard]] std::vector<std::string> Entries() const;
  [[nodiscard]] const std::string& ConsoleText() const { return console_; }
  [[nodiscard]] const std::string& StdoutText() const { return stdout_; }
  [[nodiscard]] const std::string& StderrText() const { return stderr_; }
  // Number of WriteStdout calls made.
  [[nodiscard]] int StdoutWrites() const { return stdoutWrites_; }
  [[nodiscard]] std::size_t OpenHandleCount() const {
    return handles_.size() + directories_.size();
  }
  [[nodiscard]] std::vector<std::string> OpenFileNames() const;
  [[nodiscard]] std::size_t BlocksOutstanding() const { return blocks_.size(); }
  // Releases that named no outstanding block of that size.
  [[nodiscard]] int ReleaseMismatches() const { return releaseMismatches_; }
  [[nodiscard]] int CellWrites() const { return cellWrites_; }
  [[nodiscard]] bool FolderLocked() const { return folderLocked_; }
  [[nodiscard]] int ScreenBlanks() const { return screenBlanks_; }
  [[nodiscard]] int KeyboardFlushes() const { return keyboardFlushes_; }
  [[nodiscard]] std::size_t KeysLeft() const { return keys_.size(); }
  [[nodiscard]] bool InLineInput() const { return lineInputDepth_ != 0; }

  // --- Platform ----------------------------------------------------------------
  DosError Open(std::string_view name, OpenMode mode, FileHandle& handle) override;
  DosError Create(std::string_view name, FileHandle& handle) override;
  DosError Read(FileHandle handle, std::span<std::uint8_t> buffer,
                std::size_t& got) override;
  DosError Write(FileHandle handle, std::span<const std::uint8_t> data,
                 std::size_t& written) override;
  DosError Seek(FileHandle handle, std::uint32_t offset) override;
  DosError Close(FileHandle handle) override;
  DosError Delete(std::string_view name) override;
  DosError MakeDirectory(std::string_view name) override;
  DosError RemoveDirectory(std::string_view name) override;
  DosError CreateReplacement(std::string_view name, std::string_view target,
                             FileHandle& handle) override;
  DosError PermissionBits(FileHandle handle, std::uint16_t& bits) override;
  DosError LimitPermissions(FileHandle newFile, std::uint16_t bits) override;
  DosError Flush(FileHandle handle) override;
  DosError Replace(std::string_view name, std::string_view target) override;
  DosError FlushFolder() override;
  DosError SameFile(FileHandle handle, std::string_view name, bool& same) override;
  DosError ReadOnlyAttribute(FileHandle handle, bool& readOnly) override;
  std::uint32_t RandomTag() override;
  DosError RemoveOwnNewFiles(std::span<const std::string_view> stems) override;
  DosError LockFolder() override;
  bool FolderLockShared() const override { return lockShared_; }
  LockRefusal DescribeLockRefusal() const override { return refusal_; }
  int EndingSignal() const override { return directories_.empty() ? 0 : endingSignal_; }
  DosError OpenDirectory(std::string_view name, DirectoryHandle& directory) override;
  DosError CloseDirectory(DirectoryHandle directory) override;
  DosError OpenIn(DirectoryHandle directory, std::string_view name, OpenMode mode,
                  FileHandle& handle) override;
  DosError CreateIn(DirectoryHandle directory, std::string_view name,
                    FileHandle& handle) override;
  DosError DeleteIn(DirectoryHandle directory, std::string_view name) override;
  DosError RemoveOpenedDirectory(std::string_view name,
                                 DirectoryHandle directory) override;
  std::string_view CommandTail() const override { return commandTail_; }
  void WriteStdout(std::span<const std::uint8_t> bytes) override;
  void WriteStderr(std::string_view text) override;
  void ConsoleWrite(std::span<const std::uint8_t> bytes) override;
  void BeginLineInput() override;
  void EndLineInput() override;
  KeyResult ConsoleReadKey(std::uint8_t& key) override;
  void FlushKeyboard() override;
  bool BreakPending() const override { return breakPending_; }
  void BlankScreen() override;
  void* Allocate(std::size_t size) override;
  void Release(void* block, std::size_t size) override;
  DosError WriteCompletionCell() override;

 private:
  struct Node {
    std::string name;  // as first spelled, '/' separated
    bool directory = false;
    bool readOnly = false;
    bool link = false;
    bool otherOwner = false;
    bool fresh = false;           // made by CreateReplacement, not yet put in place
    std::uint16_t mode = 0644;    // permission bits
    std::uint64_t id = 0;  // the entry's identity, kept across MoveEntry
    // A file's bytes, shared with the handles open on it.
    std::shared_ptr<std::vector<std::uint8_t>> data =
        std::make_shared<std::vector<std::uint8_t>>();
  };
  struct OpenedDirectory {
    std::uint64_t id;
    std::string key;  // where it is now (MoveEntry keeps it up to date)
  };
  struct OpenFile {
    std::string key;
    OpenMode mode;
    std::size_t position = 0;
    std::uint64_t id = 0;  // the file's identity when it was opened
    std::shared_ptr<std::vector<std::uint8_t>> data;  // the file's bytes
  };
  struct Block {
    void* raw;
    std::size_t size;
  };

  static std::string Key(std::string_view name);
  static std::string Spelled(std::string_view name);
  // The name as a new entry is spelled: its folder as that is spelled.
  [[nodiscard]] std::string Spelling(std::string_view name) const;
  // The entry `name`, made (spelled by Spelling) when there is none in any
  // letter case; an existing one keeps its spelling.
  Node& Place(std::string_view name);
  DosError ParentCheck(const std::string& key) const;
  // What a call gives for the missing entry `key`: kPathNotFound when its
  // folder is missing too, else kFileNotFound.
  [[nodiscard]] DosError Missing(const std::string& key) const;
  // True when the directory `key` holds any entry.
  [[nodiscard]] bool HasEntriesIn(const std::string& key) const;
  [[nodiscard]] std::uint64_t NewId() { return ++lastId_; }
  // The key and the spelling of `name` inside `directory`, or why the name
  // cannot be reached there.
  DosError Inside(DirectoryHandle directory, std::string_view name, std::string& key,
                  std::string& spelled) const;
  // Inside for a handle, the name itself for a call by name (no handle).
  DosError Resolve(std::optional<DirectoryHandle> directory, std::string_view name,
                   std::string& key, std::string& spelled) const;
  // The existing entry `name` (inside `directory`, or by name), or why
  // there is none.
  DosError Existing(std::optional<DirectoryHandle> directory, std::string_view name,
                    std::map<std::string, Node>::iterator& found);
  DosError OpenNode(std::optional<DirectoryHandle> directory, std::string_view name,
                    OpenMode mode, FileHandle& handle);
  DosError CreateNode(std::optional<DirectoryHandle> directory, std::string_view name,
                      FileHandle& handle);
  DosError DeleteNode(std::optional<DirectoryHandle> directory, std::string_view name);

  std::string commandTail_;
  std::map<std::string, Node> nodes_;  // by Key()
  std::map<FileHandle, OpenFile> handles_;
  FileHandle nextHandle_ = 5;
  std::map<DirectoryHandle, OpenedDirectory> directories_;
  DirectoryHandle nextDirectory_ = 900;
  std::uint64_t lastId_ = 0;
  std::deque<std::uint32_t> tags_;     // queued by QueueRandomTags
  std::uint32_t lastTag_ = 0x5EED;     // the fixed sequence after them
  std::deque<int> keys_;  // key bytes, or -1 for a break
  bool breakPending_ = false;
  bool terminalPresent_ = true;
  bool lockHeld_ = false;
  bool lockShared_ = false;
  LockRefusal lockHolder_;
  LockRefusal refusal_;
  std::uint16_t unlistableMode_ = 0;
  int endingSignal_ = 0;
  int endedBySignal_ = 0;
  int cellWritesAtEnd_ = 0;
  bool folderLocked_ = false;
  int lineInputDepth_ = 0;
  std::size_t misalignment_ = 0;
  std::vector<Block> blocks_;
  std::vector<void*> blockStarts_;
  int releaseMismatches_ = 0;
  std::string console_;
  std::string stdout_;
  std::string stderr_;
  int stdoutWrites_ = 0;
  int cellWrites_ = 0;
  int screenBlanks_ = 0;
  int keyboardFlushes_ = 0;
};

}  // namespace film
