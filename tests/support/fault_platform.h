// A platform that wraps another one (the in-memory double, or the real
// platform) and forwards every call to it, adding what a test needs around
// the calls: it counts the calls of each operation, fails the N-th call of
// any operation with any DOS error, once (transient) or from then on
// (persistent), records every call with what it asked and what it got, and
// runs an action at a chosen call. A full disk is modelled apart from
// errors: a write that forwards only some of its bytes and reports no error.
//
// Each counted call runs in this order: it is counted; the actions set for
// it run (so that what an action changes is what the call then meets); the
// fault that hits it, if any, answers in its place, else it is forwarded;
// it is recorded with its result. A faulted Close or CloseDirectory is
// still forwarded, as the handle is released whatever the result. The
// process, console and keyboard calls, and Release, are forwarded alone.
//
// Calls inside an opened directory are counted and recorded as Open,
// Create and Delete, named by the name the directory was opened with, '\'
// and the plain name ("fil.fil\3"); RemoveOpenedDirectory as
// RemoveDirectory.
//
// Built only with the tests, the fuzzers and the benchmarks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/platform.h"

namespace film {

class FaultPlatform final : public Platform {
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
    kCreateReplacement,
    kFlush,
    kReplace,
    kFlushFolder,
    kSameFile,
    kReadOnlyAttribute,
    kLockFolder,
    kAllocate,
    kCompletionCell,
    kOpenDirectory,
    kCloseDirectory,
    kPermissionBits,
    kLimitPermissions,
    kRemoveNewFiles,
    kAny,
  };

  struct Fault {
    Op op = Op::kAny;
    std::uint64_t nth = 1;  // the first call to fail, counted from 1
    DosError error = DosError::kDeviceFault;  // an allocation gets no block
    bool persistent = false;  // fail every call from nth on
    // For writes only: instead of an error, forward only `shortCount` bytes
    // (at most what was asked) and report what was stored, as on a full disk.
    bool shortWrite = false;
    std::size_t shortCount = 0;
  };

  // One recorded call.
  struct Call {
    Op op;
    std::string name;        // for calls by name (and Open/Create)
    FileHandle handle;       // for calls by handle (and the handle made)
    std::size_t size;        // bytes asked for (Read/Write/Allocate), offset (Seek)
    std::size_t result;      // bytes read or written; 1 for a yes of SameFile
                             // and ReadOnlyAttribute; the bits of
                             // PermissionBits (LimitPermissions: in `size`)
    DosError error;          // what the call reported (kAccessDenied: no block)
  };

  // Forwards to `inner`, which must outlive the wrapper.
  explicit FaultPlatform(Platform& inner) : inner_(inner) {}

  // --- Setting up ------------------------------------------------------------
  void InjectFault(const Fault& fault) { faults_.push_back(fault); }
  // Runs `action` when call `nth` (from 1) of `op` arrives, before the call
  // is forwarded (kAny counts every call, as for faults).
  void OnCall(Op op, std::uint64_t nth, std::function<void()> action);

  // --- Looking at the calls ----------------------------------------------------
  [[nodiscard]] const std::vector<Call>& Calls() const { return calls_; }
  // Calls of one operation, in order.
  [[nodiscard]] std::vector<Call> CallsOf(Op op) const;
  // Calls of `op` so far (kAny: of every operation together).
  [[nodiscard]] std::uint64_t Counted(Op op) const {
    return counted_[static_cast<std::size_t>(op)];
  }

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
  std::uint32_t RandomTag() override { return inner_.RandomTag(); }
  DosError RemoveOwnNewFiles(std::span<const std::string_view> stems) override;
  DosError LockFolder() override;
  bool FolderLockShared() const override { return inner_.FolderLockShared(); }
  LockRefusal DescribeLockRefusal() const override { return inner_.DescribeLockRefusal(); }
  int EndingSignal() const override { return inner_.EndingSignal(); }
  DosError OpenDirectory(std::string_view name, DirectoryHandle& directory) override;
  DosError CloseDirectory(DirectoryHandle directory) override;
  DosError OpenIn(DirectoryHandle directory, std::string_view name, OpenMode mode,
                  FileHandle& handle) override;
  DosError CreateIn(DirectoryHandle directory, std::string_view name,
                    FileHandle& handle) override;
  DosError DeleteIn(DirectoryHandle directory, std::string_view name) override;
  DosError RemoveOpenedDirectory(std::string_view name,
                                 DirectoryHandle directory) override;
  std::string_view CommandTail() const override { return inner_.CommandTail(); }
  void WriteStdout(std::span<const std::uint8_t> bytes) override { inner_.WriteStdout(bytes); }
  void WriteStderr(std::string_view text) override { inner_.WriteStderr(text); }
  void ConsoleWrite(std::span<const std::uint8_t> bytes) override { inner_.ConsoleWrite(bytes); }
  void BeginLineInput() override { inner_.BeginLineInput(); }
  void EndLineInput() override { inner_.EndLineInput(); }
  KeyResult ConsoleReadKey(std::uint8_t& key) override { return inner_.ConsoleReadKey(key); }
  void FlushKeyboard() override { inner_.FlushKeyboard(); }
  bool BreakPending() const override { return inner_.BreakPending(); }
  void BlankScreen() override { inner_.BlankScreen(); }
  void* Allocate(std::size_t size) override;
  void Release(void* block, std::size_t size) override { inner_.Release(block, size); }
  DosError WriteCompletionCell() override;

 private:
  struct Action {
    Op op;
    std::uint64_t nth;
    std::function<void()> run;
  };

  // Counts a call of `op`, runs the actions set for it and returns the
  // fault that hits it, if any.
  const Fault* Hit(Op op);
  void Record(Op op, std::string name, FileHandle handle, std::size_t size,
              std::size_t result, DosError error);
  // `name` inside `directory` as a call there is recorded.
  [[nodiscard]] std::string Shown(DirectoryHandle directory, std::string_view name) const;
  // A call that only reports an error: the fault's, or what `forward` (the
  // call to the inner platform) gives; recorded with `name`, `handle` and
  // `size`.
  DosError Forward(Op op, std::string name, FileHandle handle, std::size_t size,
                   const std::function<DosError()>& forward);
  // A call that makes a handle (Open, Create, CreateReplacement, by name or
  // inside a directory, and OpenDirectory): `forward` makes the call into a
  // handle of its own, which `handle` gets only on success; the record holds
  // it, or `none` for a failure.
  template <typename Handle>
  DosError Made(Op op, const std::string& shown, Handle none, Handle& handle,
                const std::function<DosError(std::type_identity_t<Handle>&)>& forward);
  // A call that releases a handle (Close, CloseDirectory): forwarded even
  // when a fault hits it, whose error it then reports if the call succeeded.
  DosError Released(Op op, FileHandle handle, const std::function<DosError()>& forward);

  Platform& inner_;
  std::vector<Fault> faults_;
  std::vector<Action> actions_;
  std::array<std::uint64_t, static_cast<std::size_t>(Op::kAny) + 1> counted_{};
  std::vector<Call> calls_;
  std::map<DirectoryHandle, std::string> directoryNames_;  // as opened
};

}  // namespace film
