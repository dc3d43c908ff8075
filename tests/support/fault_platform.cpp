// The fault-injecting and recording wrapper; see fault_platform.h.
#include "tests/support/fault_platform.h"

#include <algorithm>
#include <utility>

namespace film {

// Stands between the code under test and an inner platform, and turns that platform's calls into
// numbered events that can be made to fail. The overridden methods here pass through Hit, which
// advances two counters, runs matching actions and picks a fault, and then through Record, which
// appends the outcome to calls_. Forward, Made and Released are the shared routes between those
// two steps; calls with an extra out-value take the same steps by hand. Faults and actions must be
// registered before the call number they name comes up, since the counters only go forward.
void FaultPlatform::OnCall(Op op, std::uint64_t nth, std::function<void()> action) {
  actions_.push_back(Action{op, nth, std::move(action)});
}

std::vector<FaultPlatform::Call> FaultPlatform::CallsOf(Op op) const {
  std::vector<Call> calls;
  for (const Call& call : calls_) {
    if (call.op == op) calls.push_back(call);
  }
  return calls;
}

// Compares the call's number with the faults in the order they were injected, so the first match
// wins when two overlap. The result points into faults_ and holds only until the next InjectFault,
// which may move the vector.
const FaultPlatform::Fault* FaultPlatform::Hit(Op op) {
  // Both numbers are kept in locals, because an action may call this platform again and push the
  // counters on. In the calls Open, Read, Read the third has own 2 and any 3, whatever its actions
  // do.
  const std::uint64_t own = ++counted_[static_cast<std::size_t>(op)];
  const std::uint64_t any = ++counted_[static_cast<std::size_t>(Op::kAny)];
  // Indexing instead of iterators, as an action may call OnCall and make actions_ grow under the
  // loop. The size is read again on each pass, so an action added for this same call number still
  // runs.
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    const Action& action = actions_[i];
    if ((action.op == op && action.nth == own) ||
        (action.op == Op::kAny && action.nth == any)) {
      const std::function<void()> run = action.run;  // may add actions
      run();
    }
  }
  // Faults are looked at after the actions, so a fault injected by an action can hit the call that
  // ran it.
  for (const Fault& fault : faults_) {
    if (fault.op != Op::kAny && fault.op != op) continue;
    const std::uint64_t n = fault.op == Op::kAny ? any : own;
    // With nth 3, a transient fault matches an n of 3 alone, a persistent one 3, 4, 5 and on.
    if (n == fault.nth || (fault.persistent && n > fault.nth)) return &fault;
  }
  return nullptr;
}

void FaultPlatform::Record(Op op, std::string name, FileHandle handle, std::size_t size,
                           std::size_t result, DosError error) {
  calls_.push_back(Call{op, std::move(name), handle, size, result, error});
}

std::string FaultPlatform::Shown(DirectoryHandle directory, std::string_view name) const {
  const auto opened = directoryNames_.find(directory);
  if (opened == directoryNames_.end()) return std::string(name);
  return opened->second + "\\" + std::string(name);
}

// The inner call is skipped altogether when a fault hits, so the inner platform's state stays as
// it was.
DosError FaultPlatform::Forward(Op op, std::string name, FileHandle handle, std::size_t size,
                               const std::function<DosError()>& forward) {
  const Fault* fault = Hit(op);
  const DosError error = fault != nullptr ? fault->error : forward();
  Record(op, std::move(name), handle, size, 0, error);
  return error;
}

// Handle is deduced from `none` and `handle` alone: type_identity_t keeps `forward` out of the
// deduction, without which a lambda argument would not match. One body thus serves file and
// directory handles.
template <typename Handle>
DosError FaultPlatform::Made(
    Op op, const std::string& shown, Handle none, Handle& handle,
    const std::function<DosError(std::type_identity_t<Handle>&)>& forward) {
  Handle made = none;
  const Fault* fault = Hit(op);
  const DosError error = fault != nullptr ? fault->error : forward(made);
  if (error == DosError::kNone) {
    handle = made;
  } else {
    made = none;
  }
  Record(op, shown, made, 0, 0, error);
  return error;
}

DosError FaultPlatform::Released(Op op, FileHandle handle,
                                 const std::function<DosError()>& forward) {
  const Fault* fault = Hit(op);
  DosError error = forward();
  // An error from the inner call outranks the fault's, so closing a bad handle still reports the
  // real reason.
  if (error == DosError::kNone && fault != nullptr) error = fault->error;
  Record(op, {}, handle, 0, 0, error);
  return error;
}

DosError FaultPlatform::Open(std::string_view name, OpenMode mode, FileHandle& handle) {
  return Made(Op::kOpen, std::string(name), kNoHandle, handle,
              [&](FileHandle& made) { return inner_.Open(name, mode, made); });
}

DosError FaultPlatform::OpenIn(DirectoryHandle directory, std::string_view name,
                               OpenMode mode, FileHandle& handle) {
  return Made(Op::kOpen, Shown(directory, name), kNoHandle, handle, [&](FileHandle& made) {
    return inner_.OpenIn(directory, name, mode, made);
  });
}

DosError FaultPlatform::Create(std::string_view name, FileHandle& handle) {
  return Made(Op::kCreate, std::string(name), kNoHandle, handle,
              [&](FileHandle& made) { return inner_.Create(name, made); });
}

DosError FaultPlatform::CreateIn(DirectoryHandle directory, std::string_view name,
                                 FileHandle& handle) {
  return Made(Op::kCreate, Shown(directory, name), kNoHandle, handle,
              [&](FileHandle& made) { return inner_.CreateIn(directory, name, made); });
}

DosError FaultPlatform::CreateReplacement(std::string_view name, std::string_view target,
                                          FileHandle& handle) {
  return Made(Op::kCreateReplacement, std::string(name), kNoHandle, handle,
              [&](FileHandle& made) { return inner_.CreateReplacement(name, target, made); });
}

DosError FaultPlatform::Read(FileHandle handle, std::span<std::uint8_t> buffer,
                             std::size_t& got) {
  const Fault* fault = Hit(Op::kRead);
  // A faulted read must report zero bytes itself, as the inner call that would set `got` is not
  // made.
  if (fault != nullptr) got = 0;
  const DosError error = fault != nullptr ? fault->error : inner_.Read(handle, buffer, got);
  Record(Op::kRead, {}, handle, buffer.size(), got, error);
  return error;
}

DosError FaultPlatform::Write(FileHandle handle, std::span<const std::uint8_t> data,
                              std::size_t& written) {
  const Fault* fault = Hit(Op::kWrite);
  // Only a short write still reaches the inner platform. With shortCount 100 and 512 bytes of
  // data, the first 100 are passed on, and the record shows size 512 and result 100 if the inner
  // call takes them all. In other operations shortWrite is not looked at: a kAny fault that hits
  // one of them fails it outright.
  const bool fails = fault != nullptr && !fault->shortWrite;
  if (fails) written = 0;
  const std::size_t stored =
      fault != nullptr ? std::min(fault->shortCount, data.size()) : data.size();
  const DosError error =
      fails ? fault->error : inner_.Write(handle, data.first(stored), written);
  Record(Op::kWrite, {}, handle, data.size(), written, error);
  return error;
}

DosError FaultPlatform::Seek(FileHandle handle, std::uint32_t offset) {
  return Forward(Op::kSeek, {}, handle, offset, [&] { return inner_.Seek(handle, offset); });
}

DosError FaultPlatform::Close(FileHandle handle) {
  return Released(Op::kClose, handle, [&] { return inner_.Close(handle); });
}

DosError FaultPlatform::Delete(std::string_view name) {
  return Forward(Op::kDelete, std::string(name), kNoHandle, 0,
                 [&] { return inner_.Delete(name); });
}

DosError FaultPlatform::DeleteIn(DirectoryHandle directory, std::string_view name) {
  return Forward(Op::kDelete, Shown(directory, name), kNoHandle, 0,
                 [&] { return inner_.DeleteIn(directory, name); });
}

DosError FaultPlatform::MakeDirectory(std::string_view name) {
  return Forward(Op::kMakeDirectory, std::string(name), kNoHandle, 0,
                 [&] { return inner_.MakeDirectory(name); });
}

DosError FaultPlatform::RemoveDirectory(std::string_view name) {
  return Forward(Op::kRemoveDirectory, std::string(name), kNoHandle, 0,
                 [&] { return inner_.RemoveDirectory(name); });
}

DosError FaultPlatform::RemoveOpenedDirectory(std::string_view name,
                                              DirectoryHandle directory) {
  return Forward(Op::kRemoveDirectory, std::string(name), kNoHandle, 0,
                 [&] { return inner_.RemoveOpenedDirectory(name, directory); });
}

DosError FaultPlatform::Flush(FileHandle handle) {
  return Forward(Op::kFlush, {}, handle, 0, [&] { return inner_.Flush(handle); });
}

DosError FaultPlatform::Replace(std::string_view name, std::string_view target) {
  return Forward(Op::kReplace, std::string(name), kNoHandle, 0,
                 [&] { return inner_.Replace(name, target); });
}

DosError FaultPlatform::FlushFolder() {
  return Forward(Op::kFlushFolder, {}, kNoHandle, 0, [&] { return inner_.FlushFolder(); });
}

DosError FaultPlatform::SameFile(FileHandle handle, std::string_view name, bool& same) {
  same = false;
  const Fault* fault = Hit(Op::kSameFile);
  const DosError error = fault != nullptr ? fault->error : inner_.SameFile(handle, name, same);
  Record(Op::kSameFile, std::string(name), handle, 0, same ? 1 : 0, error);
  return error;
}

DosError FaultPlatform::ReadOnlyAttribute(FileHandle handle, bool& readOnly) {
  const Fault* fault = Hit(Op::kReadOnlyAttribute);
  const DosError error =
      fault != nullptr ? fault->error : inner_.ReadOnlyAttribute(handle, readOnly);
  // The error is tested first, because readOnly may not have been set by a failed call.
  const bool yes = error == DosError::kNone && readOnly;
  Record(Op::kReadOnlyAttribute, {}, handle, 0, yes ? 1 : 0, error);
  return error;
}

DosError FaultPlatform::PermissionBits(FileHandle handle, std::uint16_t& bits) {
  const Fault* fault = Hit(Op::kPermissionBits);
  const DosError error = fault != nullptr ? fault->error : inner_.PermissionBits(handle, bits);
  Record(Op::kPermissionBits, {}, handle, 0, error == DosError::kNone ? bits : 0, error);
  return error;
}

DosError FaultPlatform::LimitPermissions(FileHandle newFile, std::uint16_t bits) {
  return Forward(Op::kLimitPermissions, {}, newFile, bits,
                 [&] { return inner_.LimitPermissions(newFile, bits); });
}

// The stems go into one record, joined by spaces, with their number as the size: stems `a` and `b`
// give the name `a b` and size 2.
DosError FaultPlatform::RemoveOwnNewFiles(std::span<const std::string_view> stems) {
  std::string shown;
  for (const std::string_view stem : stems) {
    if (!shown.empty()) shown += ' ';
    shown += stem;
  }
  return Forward(Op::kRemoveNewFiles, std::move(shown), kNoHandle, stems.size(),
                 [&] { return inner_.RemoveOwnNewFiles(stems); });
}

DosError FaultPlatform::LockFolder() {
  return Forward(Op::kLockFolder, {}, kNoHandle, 0, [&] { return inner_.LockFolder(); });
}

DosError FaultPlatform::OpenDirectory(std::string_view name, DirectoryHandle& directory) {
  return Made(Op::kOpenDirectory, std::string(name), kNoDirectory, directory,
              [&](DirectoryHandle& made) {
                const DosError error = inner_.OpenDirectory(name, made);
                // The name is stored inside the forwarded step, so a faulted open leaves no entry
                // behind and Shown can find one for each directory handed out.
                if (error == DosError::kNone) directoryNames_[made] = std::string(name);
                return error;
              });
}

DosError FaultPlatform::CloseDirectory(DirectoryHandle directory) {
  return Released(Op::kCloseDirectory, directory, [&] {
    const DosError error = inner_.CloseDirectory(directory);
    directoryNames_.erase(directory);
    return error;
  });
}

// Any fault on an allocation becomes a null block; its error value plays no part. The record shows
// kAccessDenied for a null from the inner platform too.
void* FaultPlatform::Allocate(std::size_t size) {
  void* block = Hit(Op::kAllocate) != nullptr ? nullptr : inner_.Allocate(size);
  Record(Op::kAllocate, {}, kNoHandle, size, block != nullptr ? size : 0,
         block != nullptr ? DosError::kNone : DosError::kAccessDenied);
  return block;
}

DosError FaultPlatform::WriteCompletionCell() {
  return Forward(Op::kCompletionCell, {}, kNoHandle, 0,
                 [&] { return inner_.WriteCompletionCell(); });
}

}  // namespace film
