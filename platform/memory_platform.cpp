// The in-memory platform used by the tests: files, directories, keyboard,
// console and heap in memory, every call recorded, faults injected by count.
#include "platform/memory_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace film {

// Simulates a DOS-like machine in memory, so that code written against Platform can be run, made
// to fail and inspected without touching the host. Names are folded by Key into the index of
// nodes_, and an open handle holds that key and a position, so reads and writes look the node up
// again by key. An operation listed in Op first asks Hit whether an injected fault applies, then
// does its work on the maps, and last passes the outcome to Record. Console, standard stream and
// keyboard calls bypass both and only change captured text, queues or counters, which the
// accessors expose.
MemoryPlatform::MemoryPlatform(std::string commandTail)
    : commandTail_(std::move(commandTail)) {}

MemoryPlatform::~MemoryPlatform() {
  // Blocks still outstanding are freed through the raw malloc pointer; the address the caller was
  // given may lie some bytes further on and cannot be passed to free.
  for (const Block& block : blocks_) std::free(block.raw);
}

std::string MemoryPlatform::Spelled(std::string_view name) {
  std::string spelled(name);
  std::replace(spelled.begin(), spelled.end(), '\\', '/');
  return spelled;
}

// The key is the spelling with ASCII capitals folded as well: "Films\A.DAT" is kept as
// "Films/A.DAT" for display and found under "films/a.dat". Lookups in nodes_ need this form, since
// the map itself compares bytes exactly.
std::string MemoryPlatform::Key(std::string_view name) {
  std::string key = Spelled(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Looks only at the immediate parent: for "a/b/c" the node "a/b" must exist and be a directory. A
// key without a slash has no parent to check and passes.
DosError MemoryPlatform::ParentCheck(const std::string& key) const {
  const std::size_t slash = key.rfind('/');
  if (slash == std::string::npos) return DosError::kNone;
  const auto parent = nodes_.find(key.substr(0, slash));
  if (parent == nodes_.end() || !parent->second.directory) {
    return DosError::kPathNotFound;
  }
  return DosError::kNone;
}

const MemoryPlatform::Fault* MemoryPlatform::Hit(Op op) {
  // Both counters advance before the faults are examined, so a call counts even when it fails.
  // Counting starts with the platform, not with InjectFault: after two opens, a fault on kOpen
  // with nth 3 hits the next one, while a non-persistent one with nth 2 can no longer hit.
  const std::uint64_t own = ++counted_[static_cast<std::size_t>(op)];
  const std::uint64_t any = ++counted_[static_cast<std::size_t>(Op::kAny)];
  for (const Fault& fault : faults_) {
    const std::uint64_t n = fault.op == Op::kAny ? any : own;
    if (fault.op != Op::kAny && fault.op != op) continue;
    // The first matching fault in injection order wins. The pointer leads into faults_, so it must
    // not be kept across a later InjectFault, which may move the elements.
    if (n == fault.nth || (fault.persistent && n > fault.nth)) return &fault;
  }
  return nullptr;
}

void MemoryPlatform::Record(Op op, std::string name, FileHandle handle,
                            std::size_t size, std::size_t result,
                            DosError error) {
  calls_.push_back(Call{op, std::move(name), handle, size, result, error});
}

void MemoryPlatform::AddFile(const std::string& name,
                             std::vector<std::uint8_t> contents,
                             bool readOnly) {
  // Setup stores the node directly, with no parent check, fault count or recorded call. Adding a
  // name again replaces the contents, spelling and read-only flag.
  Node& node = nodes_[Key(name)];
  node.name = Spelled(name);
  node.directory = false;
  node.readOnly = readOnly;
  node.data = std::move(contents);
}

void MemoryPlatform::AddFile(const std::string& name, std::string_view contents,
                             bool readOnly) {
  AddFile(name, std::vector<std::uint8_t>(contents.begin(), contents.end()),
          readOnly);
}

void MemoryPlatform::AddDirectory(const std::string& name) {
  Node& node = nodes_[Key(name)];
  node.name = Spelled(name);
  node.directory = true;
}

void MemoryPlatform::SetReadOnly(const std::string& name, bool readOnly) {
  const auto it = nodes_.find(Key(name));
  if (it != nodes_.end()) it->second.readOnly = readOnly;
}

void MemoryPlatform::InjectFault(const Fault& fault) {
  faults_.push_back(fault);
}

void MemoryPlatform::QueueKeys(std::string_view keys) {
  // The cast to an unsigned byte keeps keys in 0 to 255, so a character 0xFF is queued as 255 and
  // cannot be mistaken for the -1 that marks a break.
  for (const char c : keys) keys_.push_back(static_cast<std::uint8_t>(c));
}

void MemoryPlatform::QueueBreak() { keys_.push_back(-1); }

std::optional<std::vector<std::uint8_t>> MemoryPlatform::FileContents(
    const std::string& name) const {
  const auto it = nodes_.find(Key(name));
  if (it == nodes_.end() || it->second.directory) return std::nullopt;
  return it->second.data;
}

// An existing empty file also gives "", so FileExists is needed to tell it from a missing one.
std::string MemoryPlatform::FileText(const std::string& name) const {
  const auto contents = FileContents(name);
  if (!contents) return {};
  return {contents->begin(), contents->end()};
}

bool MemoryPlatform::FileExists(const std::string& name) const {
  const auto it = nodes_.find(Key(name));
  return it != nodes_.end() && !it->second.directory;
}

bool MemoryPlatform::DirectoryExists(const std::string& name) const {
  const auto it = nodes_.find(Key(name));
  return it != nodes_.end() && it->second.directory;
}

std::vector<std::string> MemoryPlatform::Entries() const {
  std::vector<std::string> entries;
  // The order is that of the folded keys, not of the spellings shown: "a" comes before "B",
  // although "B" is the smaller byte.
  for (const auto& [key, node] : nodes_) {
    entries.push_back(node.directory ? node.name + "/" : node.name);
  }
  return entries;
}

std::vector<MemoryPlatform::Call> MemoryPlatform::CallsOf(Op op) const {
  std::vector<Call> calls;
  for (const Call& call : calls_) {
    if (call.op == op) calls.push_back(call);
  }
  return calls;
}

std::vector<std::string> MemoryPlatform::OpenFileNames() const {
  std::vector<std::string> names;
  for (const auto& [handle, file] : handles_) {
    const auto it = nodes_.find(file.key);
    // A file can be deleted while a handle to it is open; its spelling is then gone, and the
    // folded key stands in for it.
    names.push_back(it == nodes_.end() ? file.key : it->second.name);
  }
  return names;
}

DosError MemoryPlatform::Open(std::string_view name, OpenMode mode,
                              FileHandle& handle) {
  DosError error = DosError::kNone;
  const std::string key = Key(name);
  // An injected fault takes precedence over the real state of the file, so the reported error is
  // the fault's even when the name does not exist.
  if (const Fault* fault = Hit(Op::kOpen)) {
    error = fault->error;
  } else if (const auto it = nodes_.find(key); it == nodes_.end()) {
    // A missing directory is reported ahead of a missing file: opening "x/f" gives kPathNotFound
    // without a directory "x", and kFileNotFound with one.
    error = ParentCheck(key);
    if (error == DosError::kNone) error = DosError::kFileNotFound;
  } else if (it->second.directory ||
             (mode != OpenMode::kReadOnly && it->second.readOnly)) {
    error = DosError::kAccessDenied;
  }
  FileHandle made = kNoHandle;
  if (error == DosError::kNone) {
    // Handle numbers only go up, so a closed handle is not handed out again and its later use is
    // reported as kInvalidHandle. On failure the caller's handle is left as it was and kNoHandle
    // is recorded.
    made = nextHandle_++;
    handles_[made] = OpenFile{key, mode, 0};
    handle = made;
  }
  Record(Op::kOpen, std::string(name), made, 0, 0, error);
  return error;
}

DosError MemoryPlatform::Create(std::string_view name, FileHandle& handle) {
  DosError error = DosError::kNone;
  const std::string key = Key(name);
  if (const Fault* fault = Hit(Op::kCreate)) {
    error = fault->error;
  } else if (const auto it = nodes_.find(key); it != nodes_.end()) {
    if (it->second.directory || it->second.readOnly) {
      error = DosError::kAccessDenied;
    }
  } else {
    error = ParentCheck(key);
  }
  FileHandle made = kNoHandle;
  if (error == DosError::kNone) {
    Node& node = nodes_[key];
    // Only a new node has an empty name here; an existing file keeps its earlier spelling and is
    // just emptied.
    if (node.name.empty()) node.name = Spelled(name);
    node.data.clear();
    made = nextHandle_++;
    handles_[made] = OpenFile{key, OpenMode::kReadWrite, 0};
    handle = made;
  }
  Record(Op::kCreate, std::string(name), made, 0, 0, error);
  return error;
}

DosError MemoryPlatform::Read(FileHandle handle, std::span<std::uint8_t> buffer,
                              std::size_t& got) {
  DosError error = DosError::kNone;
  std::size_t n = 0;
  const auto it = handles_.find(handle);
  if (const Fault* fault = Hit(Op::kRead)) {
    error = fault->error;
  } else if (it == handles_.end()) {
    error = DosError::kInvalidHandle;
  } else {
    const std::vector<std::uint8_t>& data = nodes_[it->second.key].data;
    // Seek accepts offsets beyond the end, so the position is clamped first; otherwise the
    // unsigned subtraction below would wrap. With 10 bytes, position 8 and a buffer of 4, n is 2;
    // the next read gives 0 bytes and no error, which is how the end of the file shows.
    const std::size_t position = std::min(it->second.position, data.size());
    n = std::min(buffer.size(), data.size() - position);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position), n,
                buffer.begin());
    it->second.position = position + n;
  }
  got = n;
  Record(Op::kRead, {}, handle, buffer.size(), n, error);
  return error;
}

DosError MemoryPlatform::Write(FileHandle handle,
                               std::span<const std::uint8_t> data,
                               std::size_t& written) {
  DosError error = DosError::kNone;
  std::size_t n = data.size();
  const auto it = handles_.find(handle);
  if (const Fault* fault = Hit(Op::kWrite)) {
    if (fault->shortWrite) {
      // A short write leaves error at kNone, so the handle and mode checks below still apply to it
      // and the reduced count is then stored as a normal write. An error fault skips those checks.
      n = std::min(fault->shortCount, data.size());
    } else {
      error = fault->error;
      n = 0;
    }
  }
  if (error == DosError::kNone && it == handles_.end()) {
    error = DosError::kInvalidHandle;
    n = 0;
  } else if (error == DosError::kNone && it->second.mode == OpenMode::kReadOnly) {
    error = DosError::kAccessDenied;
    n = 0;
  }
  if (error == DosError::kNone && n > 0) {
    std::vector<std::uint8_t>& file = nodes_[it->second.key].data;
    const std::size_t position = it->second.position;
    // Writing past the end fills the gap with zeros: 3 bytes of data, position 5 and n of 2 give a
    // size of 7, with bytes 3 and 4 zero. A write of no bytes does not get here and so never
    // extends the file.
    if (file.size() < position + n) file.resize(position + n);
    std::copy_n(data.begin(), n,
                file.begin() + static_cast<std::ptrdiff_t>(position));
    it->second.position = position + n;
  }
  written = n;
  Record(Op::kWrite, {}, handle, data.size(), n, error);
  return error;
}

DosError MemoryPlatform::Seek(FileHandle handle, std::uint32_t offset) {
  DosError error = DosError::kNone;
  const auto it = handles_.find(handle);
  if (const Fault* fault = Hit(Op::kSeek)) {
    error = fault->error;
  } else if (it == handles_.end()) {
    error = DosError::kInvalidHandle;
  } else {
    it->second.position = offset;
  }
  Record(Op::kSeek, {}, handle, offset, 0, error);
  return error;
}

DosError MemoryPlatform::Close(FileHandle handle) {
  DosError error = DosError::kNone;
  const auto it = handles_.find(handle);
  const Fault* fault = Hit(Op::kClose);
  if (it == handles_.end()) {
    error = DosError::kInvalidHandle;
  } else {
    // The handle is gone even when a fault makes the close report an error, so a second Close of
    // it gives kInvalidHandle. An unknown handle gives that error too, whatever fault was hit.
    handles_.erase(it);
    if (fault) error = fault->error;
  }
  Record(Op::kClose, {}, handle, 0, 0, error);
  return error;
}

DosError MemoryPlatform::Delete(std::string_view name) {
  DosError error = DosError::kNone;
  const std::string key = Key(name);
  const auto it = nodes_.find(key);
  if (const Fault* fault = Hit(Op::kDelete)) {
    error = fault->error;
  } else if (it == nodes_.end()) {
    error = ParentCheck(key);
    if (error == DosError::kNone) error = DosError::kFileNotFound;
  } else if (it->second.directory || it->second.readOnly) {
    error = DosError::kAccessDenied;
  } else {
    nodes_.erase(it);
  }
  Record(Op::kDelete, std::string(name), kNoHandle, 0, 0, error);
  return error;
}

DosError MemoryPlatform::MakeDirectory(std::string_view name) {
  const std::string key = Key(name);
  const Fault* fault = Hit(Op::kMakeDirectory);
  // The cases are tried in order: the fault, then a name already taken by a file or a directory,
  // then the parent. AddDirectory makes no checks of its own, so it runs only after all three have
  // passed.
  const DosError error = fault != nullptr        ? fault->error
                         : nodes_.contains(key) ? DosError::kAccessDenied
                                                : ParentCheck(key);
  if (error == DosError::kNone) AddDirectory(std::string(name));
  Record(Op::kMakeDirectory, std::string(name), kNoHandle, 0, 0, error);
  return error;
}

DosError MemoryPlatform::RemoveDirectory(std::string_view name) {
  DosError error = DosError::kNone;
  const std::string key = Key(name);
  const auto it = nodes_.find(key);
  if (const Fault* fault = Hit(Op::kRemoveDirectory)) {
    error = fault->error;
  } else if (it == nodes_.end() || !it->second.directory) {
    error = DosError::kPathNotFound;
  } else {
    // The slash matters because keys sort by byte: with "a", "a-b" and "a/c", the key right after
    // "a" is "a-b", which is no child. Searching from "a/" lands on "a/c", the first entry inside,
    // if there is one.
    const std::string prefix = key + "/";
    const auto child = nodes_.lower_bound(prefix);
    if (child != nodes_.end() && child->first.starts_with(prefix)) {
      error = DosError::kAccessDenied;
    } else {
      nodes_.erase(it);
    }
  }
  Record(Op::kRemoveDirectory, std::string(name), kNoHandle, 0, 0, error);
  return error;
}

void MemoryPlatform::WriteStdout(std::span<const std::uint8_t> bytes) {
  ++stdoutWrites_;
  stdout_.append(bytes.begin(), bytes.end());
}

void MemoryPlatform::WriteStderr(std::string_view text) { stderr_ += text; }

void MemoryPlatform::ConsoleWrite(std::span<const std::uint8_t> bytes) {
  // Without a terminal, console output joins the standard error text, so a test must look for it
  // there.
  if (terminalPresent_) {
    console_.append(bytes.begin(), bytes.end());
  } else {
    stderr_.append(bytes.begin(), bytes.end());
  }
}

void MemoryPlatform::BeginLineInput() { ++lineInputDepth_; }

void MemoryPlatform::EndLineInput() { --lineInputDepth_; }

KeyResult MemoryPlatform::ConsoleReadKey(std::uint8_t& key) {
  if (!terminalPresent_ || keys_.empty()) return KeyResult::kNoKeyboard;
  const int next = keys_.front();
  keys_.pop_front();
  if (next < 0) {
    // The break is both returned and noted, so BreakPending stays true after this call; key is not
    // written.
    breakPending_ = true;
    return KeyResult::kInterrupted;
  }
  key = static_cast<std::uint8_t>(next);
  return KeyResult::kKey;
}

void MemoryPlatform::FlushKeyboard() {
  ++keyboardFlushes_;
  // Queued breaks are dropped with the keys and are not noted as pending.
  keys_.clear();
}

void MemoryPlatform::BlankScreen() {
  if (terminalPresent_) ++screenBlanks_;
}

void* MemoryPlatform::Allocate(std::size_t size) {
  void* result = nullptr;
  // A fault here shows only as a null result; its error code is not used, and the call is recorded
  // with kAccessDenied.
  if (!Hit(Op::kAllocate)) {
    // Over-allocate so the block can start at a chosen misalignment.
    void* raw = std::malloc(size + 32);
    if (raw != nullptr) {
      const auto offset = reinterpret_cast<std::uintptr_t>(raw) % 16;
      // Rounds up to a 16-byte boundary, then adds the misalignment. With raw 8 past a boundary
      // and a misalignment of 3, the block starts 8 + 3 = 11 bytes in. Each part is at most 15, so
      // the 32 spare bytes cover both.
      result = static_cast<std::uint8_t*>(raw) + (16 - offset) % 16 +
               misalignment_ % 16;
      blocks_.push_back(Block{raw, size});
      blockStarts_.push_back(result);
    }
  }
  Record(Op::kAllocate, {}, kNoHandle, size, result ? size : 0,
         result ? DosError::kNone : DosError::kAccessDenied);
  return result;
}

void MemoryPlatform::Release(void* block, std::size_t size) {
  for (std::size_t i = 0; i < blockStarts_.size(); ++i) {
    // Address and size must both match. Index i names the same block in blocks_ and blockStarts_,
    // so the two are erased together. A mismatch, which includes a null block, frees nothing and
    // is only counted.
    if (blockStarts_[i] == block && blocks_[i].size == size) {
      std::free(blocks_[i].raw);
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
      blockStarts_.erase(blockStarts_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
  releaseMismatches_++;
}

DosError MemoryPlatform::WriteCompletionCell() {
  DosError error = DosError::kNone;
  if (const Fault* fault = Hit(Op::kCompletionCell)) {
    error = fault->error;
  } else {
    // Counts successful writes only; failed ones appear in the recorded calls.
    ++cellWrites_;
  }
  Record(Op::kCompletionCell, {}, kNoHandle, 0, 0, error);
  return error;
}

}  // namespace film
