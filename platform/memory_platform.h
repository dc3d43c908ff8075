// The in-memory platform: a test double that keeps files and directories in
// memory, records every call made to it, scripts the keyboard, captures the
// console, standard output and standard error, and fails the N-th call of any
// operation with any error code, once (transient) or from then on
// (persistent). A full disk is modelled apart from errors: a write that
// stores fewer bytes than asked and reports no error.
//
// Names follow DOS rules: '\' and '/' both separate, letter case does not
// matter (the first spelling used is kept), a file inside a directory that
// does not exist gives kPathNotFound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace film {

class MemoryPlatform final : public Platform {
 public:
  // The operations a fault can target. kAny counts every call of every
  // operation in this list together.
  enum class Op : std::uint8_t {
    kOpen,
    kCreate,
    kRead,
    kWrite,
    kSeek,
    kClose,
    kDelete,
    kMakeDirectory,
    kRemoveDirectory,
    kAllocate,
    kCompletionCell,
    kAny,
  };

  struct Fault {
    Op op = Op::kAny;
    std::uint64_t nth = 1;  // the first call to fail, counted from 1
    DosError error = DosError::kDeviceFault;
    bool persistent = false;  // fail every call from nth on
    // For writes only: instead of an error, store only `shortCount` bytes (at
    // most what was asked) and report success, as on a full disk.
    bool shortWrite = false;
    std::size_t shortCount = 0;
  };

  // One recorded call.
  struct Call {
    Op op;
    std::string name;        // for calls by name (and Open/Create)
    FileHandle handle;       // for calls by handle (and the handle made)
    std::size_t size;        // bytes asked for (Read/Write/Allocate), offset (Seek)
    std::size_t result;      // bytes read or written
    DosError error;          // what the call reported
  };

  explicit MemoryPlatform(std::string commandTail = {});
  ~MemoryPlatform() override;

  // --- Setting up ------------------------------------------------------------
  void SetCommandTail(std::string tail) { commandTail_ = std::move(tail); }
  void AddFile(const std::string& name, std::vector<std::uint8_t> contents,
               bool readOnly = false);
  void AddFile(const std::string& name, std::string_view contents,
               bool readOnly = false);
  void AddDirectory(const std::string& name);
  void SetReadOnly(const std::string& name, bool readOnly);
  void InjectFault(const Fault& fault);
  // Keys the keyboard delivers, in order. When they run out the keyboard
  // reports kNoKeyboard, so a test never hangs.
  void QueueKeys(std::string_view keys);
  // A keyboard break that arrives when the keyboard reaches this point of
  // the queue: the wait it cuts short returns kInterrupted.
  void QueueBreak();
  // Notes a keyboard break at once, as if Ctrl-C had just been pressed.
  void RaiseBreak() { breakPending_ = true; }
  void SetTerminalPresent(bool present) { terminalPresent_ = present; }
  // Blocks from Allocate start this many bytes past a 16-byte boundary.
  void SetAllocationMisalignment(std::size_t bytes) { misalignment_ = bytes; }

  // --- Looking at the outcome -------------------------------------------------
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> FileContents(
      const std::string& name) const;
  [[nodiscard]] std::string FileText(const std::string& name) const;  // "" if none
  [[nodiscard]] bool FileExists(const std::string& name) const;
  [[nodiscard]] bool DirectoryExists(const std::string& name) const;
  // Every file and directory, directories with a trailing '/', in order.
  [[nodiscard]] std::vector<std::string> Entries() const;
  [[nodiscard]] const std::string& ConsoleText() const { return console_; }
  [[nodiscard]] const std::string& StdoutText() const { return stdout_; }
  [[nodiscard]] const std::string& StderrText() const { return stderr_; }
  // Number of WriteStdout calls made.
  [[nodiscard]] int StdoutWrites() const { return stdoutWrites_; }
  [[nodiscard]] const std::vector<Call>& Calls() const { return calls_; }
  // Calls of one operation, in order.
  [[nodiscard]] std::vector<Call> CallsOf(Op op) const;
  // Number of calls that count for Op::kAny faults so far.
  [[nodiscard]] std::uint64_t CountedCalls() const { return counted_[static_cast<std::size_t>(Op::kAny)]; }
  [[nodiscard]] std::size_t OpenHandleCount() const { return handles_.size(); }
  [[nodiscard]] std::vector<std::string> OpenFileNames() const;
  [[nodiscard]] std::size_t BlocksOutstanding() const { return blocks_.size(); }
  // Releases that named no outstanding block of that size.
  [[nodiscard]] int ReleaseMismatches() const { return releaseMismatches_; }
  [[nodiscard]] int CellWrites() const { return cellWrites_; }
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
    std::vector<std::uint8_t> data;
  };
  struct OpenFile {
    std::string key;
    OpenMode mode;
    std::size_t position = 0;
  };
  struct Block {
    void* raw;
    std::size_t size;
  };

  static std::string Key(std::string_view name);
  static std::string Spelled(std::string_view name);
  DosError ParentCheck(const std::string& key) const;
  // Counts the call and returns the fault that hits it, if any.
  const Fault* Hit(Op op);
  void Record(Op op, std::string name, FileHandle handle, std::size_t size,
              std::size_t result, DosError error);

  std::string commandTail_;
  std::map<std::string, Node> nodes_;  // by Key()
  std::map<FileHandle, OpenFile> handles_;
  FileHandle nextHandle_ = 5;
  std::vector<Fault> faults_;
  std::array<std::uint64_t, static_cast<std::size_t>(Op::kAny) + 1> counted_{};
  std::vector<Call> calls_;
  std::deque<int> keys_;  // key bytes, or -1 for a break
  bool breakPending_ = false;
  bool terminalPresent_ = true;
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
