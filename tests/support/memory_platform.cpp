// The in-memory platform used by the tests: files, directories, keyboard,
// console and heap in memory.
#include "tests/support/memory_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace film {

// Stands in for the platform with one ordered map, nodes_, from a folded path to an entry, so a
// folder is only an entry whose key is a prefix of others. Calls by name fold it with Key, calls
// through a directory handle build the key from that folder, and both then work on nodes_. An open
// file shares the entry's bytes and remembers its key and id: the bytes outlive the name, and
// comparing ids tells whether a name still leads to the same entry. Console, keyboard, lock and
// heap calls work on separate state that tests queue up beforehand and inspect afterwards.
MemoryPlatform::MemoryPlatform(std::string commandTail)
    : commandTail_(std::move(commandTail)) {}

// Frees the blocks that were never released. It must use the raw pointer, as the address handed
// out may lie some bytes further on.
MemoryPlatform::~MemoryPlatform() {
  for (const Block& block : blocks_) std::free(block.raw);
}

std::string MemoryPlatform::Spelled(std::string_view name) {
  std::string spelled(name);
  std::replace(spelled.begin(), spelled.end(), '\\', '/');
  return spelled;
}

// Folds ASCII letters only, so "DIR\A.TXT" becomes "dir/a.txt" and other bytes stay as they are.
// The length never changes, which MoveEntry relies on to cut keys and spelled names at the same
// place.
std::string MemoryPlatform::Key(std::string_view name) {
  std::string key = Spelled(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// The folder part takes the spelling the folder already has and the last component stays as given:
// with a folder shown as "Work", "WORK\New.txt" gives "Work/New.txt". An unknown folder leaves the
// name as it was written.
std::string MemoryPlatform::Spelling(std::string_view name) const {
  std::string spelled = Spelled(name);
  const std::size_t slash = spelled.rfind('/');
  if (slash == std::string::npos) return spelled;
  const auto parent = nodes_.find(Key(spelled.substr(0, slash)));
  if (parent == nodes_.end()) return spelled;
  return parent->second.name + spelled.substr(slash);
}

// An entry that exists keeps its first spelling, whatever case `name` uses now. The folders on the
// way are not checked; callers that must answer as DOS does run ParentCheck first.
MemoryPlatform::Node& MemoryPlatform::Place(std::string_view name) {
  const auto [it, fresh] = nodes_.try_emplace(Key(name));
  if (fresh) it->second.name = Spelling(name);
  return it->second;
}

// Climbs from the nearest folder to the top: for "a/b/c" it checks "a/b", then "a". A file or a
// link in the place of a folder counts as a missing path, and a name without a slash has nothing
// to check.
DosError MemoryPlatform::ParentCheck(const std::string& key) const {
  const std::size_t slash = key.rfind('/');
  if (slash == std::string::npos) return DosError::kNone;
  const auto parent = nodes_.find(key.substr(0, slash));
  if (parent == nodes_.end() || !parent->second.directory) {
    return DosError::kPathNotFound;
  }
  return ParentCheck(key.substr(0, slash));
}

// Picks the error for a key that is not in nodes_: kFileNotFound when all its folders exist,
// kPathNotFound when one of them does not.
DosError MemoryPlatform::Missing(const std::string& key) const {
  const DosError error = ParentCheck(key);
  return error == DosError::kNone ? DosError::kFileNotFound : error;
}

DosError MemoryPlatform::Inside(DirectoryHandle directory, std::string_view name,
                                std::string& key, std::string& spelled) const {
  const auto opened = directories_.find(directory);
  if (opened == directories_.end()) return DosError::kInvalidHandle;
  // Only a single component is accepted, so that a name can never lead out of the opened folder.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string_view::npos) {
    return DosError::kPathNotFound;
  }
  // The key alone is not enough: the folder may have been removed and another entry made under its
  // name, which then has a different id.
  if (const auto seen = nodes_.find(opened->second.key);
      seen != nodes_.end() && seen->second.id == opened->second.id) {
    key = seen->first + "/" + Key(name);
    spelled = seen->second.name + "/" + std::string(name);
    return DosError::kNone;
  }
  return DosError::kFileNotFound;  // the directory has been removed
}

// The outputs are set only on kNone. Without a directory the call cannot fail here, so missing
// folders are left for the caller to find.
DosError MemoryPlatform::Resolve(std::optional<DirectoryHandle> directory,
                                 std::string_view name, std::string& key,
                                 std::string& spelled) const {
  if (directory) return Inside(*directory, name, key, spelled);
  key = Key(name);
  spelled = Spelling(name);
  return DosError::kNone;
}

// `found` may be used only after kNone: it is untouched when Resolve fails and nodes_.end() when
// the entry is missing.
DosError MemoryPlatform::Existing(std::optional<DirectoryHandle> directory,
                                  std::string_view name,
                                  std::map<std::string, Node>::iterator& found) {
  std::string key;
  std::string spelled;
  if (const DosError error = Resolve(directory, name, key, spelled);
      error != DosError::kNone) {
    return error;
  }
  found = nodes_.find(key);
  return found == nodes_.end() ? Missing(key) : DosError::kNone;
}

void MemoryPlatform::AddFile(const std::string& name,
                             std::vector<std::uint8_t> contents,
                             bool readOnly) {
  Node& node = Place(name);
  node.directory = false;
  node.link = false;
  node.readOnly = readOnly;
  // A new id and a new vector make this another file: handles open on an earlier file of this name
  // keep the old bytes, and SameFile no longer matches them.
  node.id = NewId();
  node.data = std::make_shared<std::vector<std::uint8_t>>(std::move(contents));
}

void MemoryPlatform::AddFile(const std::string& name, std::string_view contents,
                             bool readOnly) {
  AddFile(name, std::vector<std::uint8_t>(contents.begin(), contents.end()),
          readOnly);
}

void MemoryPlatform::AddDirectory(const std::string& name, bool otherOwner) {
  Node& node = Place(name);
  node.directory = true;
  node.link = false;
  node.otherOwner = otherOwner;
  // Adding a folder again also renews its id, so directory handles opened before no longer match
  // it and Inside answers kFileNotFound for them.
  node.id = NewId();
}

void MemoryPlatform::AddLink(const std::string& name) {
  Node& node = Place(name);
  node.directory = false;
  node.link = true;
  node.id = NewId();
  // The bytes of a link are empty but present, as FileContents reads through this pointer for
  // anything that is not a directory.
  node.data = std::make_shared<std::vector<std::uint8_t>>();
}

// Renames an entry with all that lies below it, in place of whatever was at `to`, without any of
// the checks Replace makes. Open handles follow the move.
void MemoryPlatform::MoveEntry(const std::string& from, const std::string& to) {
  const std::string fromKey = Key(from);
  const std::string toKey = Key(to);
  // Equal keys must stop here, or the loop that clears the target would erase the very entry to be
  // moved; a change of case alone therefore does nothing.
  if (!nodes_.contains(fromKey) || fromKey == toKey) return;
  const auto within = [](const std::string& key, const std::string& top) {
    // The added slash keeps "ab" out of a move of "a" while "a/b" is taken along.
    return key == top || key.starts_with(top + "/");
  };
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    it = within(it->first, toKey) ? nodes_.erase(it) : std::next(it);
  }
  // Moved entries are collected aside and put back after the walk, as one inserted during it could
  // be met again under its new key.
  std::vector<std::pair<std::string, Node>> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (!within(it->first, fromKey)) {
      ++it;
      continue;
    }
    Node node = std::move(it->second);
    // Moving "a" to "x" turns "a/b.txt" into the rest "/b.txt" and the key "x/b.txt". The spelled
    // name is cut at the same length, and the min keeps substr from throwing on a shorter one.
    const std::string rest = it->first.substr(fromKey.size());
    node.name = Spelled(to) + node.name.substr(std::min(node.name.size(), from.size()));
    moved.emplace_back(toKey + rest, std::move(node));
    it = nodes_.erase(it);
  }
  for (auto& [key, node] : moved) nodes_[key] = std::move(node);
  // The keys held by open handles must change too, since later calls look the entry up by key
  // before they compare its id.
  for (auto& [handle, file] : handles_) {
    if (within(file.key, fromKey)) file.key = toKey + file.key.substr(fromKey.size());
  }
  for (auto& [handle, opened] : directories_) {
    if (within(opened.key, fromKey)) opened.key = toKey + opened.key.substr(fromKey.size());
  }
}

void MemoryPlatform::SetReadOnly(const std::string& name, bool readOnly) {
  const auto it = nodes_.find(Key(name));
  if (it != nodes_.end()) it->second.readOnly = readOnly;
}

// Keeps the nine permission bits only; a missing name is ignored.
void MemoryPlatform::SetPermissions(const std::string& name, std::uint16_t bits) {
  const auto it = nodes_.find(Key(name));
  if (it != nodes_.end()) it->second.mode = bits & 0777;
}

void MemoryPlatform::SetOtherOwner(const std::string& name) {
  const auto it = nodes_.find(Key(name));
  if (it != nodes_.end()) it->second.otherOwner = true;
}

void MemoryPlatform::QueueRandomTags(std::vector<std::uint32_t> tags) {
  tags_.insert(tags_.end(), tags.begin(), tags.end());
}

// A missing entry gives 0, the same as one whose mode is 0.
std::uint16_t MemoryPlatform::Permissions(const std::string& name) const {
  const auto it = nodes_.find(Key(name));
  return it == nodes_.end() ? 0 : it->second.mode;
}

void MemoryPlatform::QueueKeys(std::string_view keys) {
  // The cast keeps a byte such as 0xE1 at 225. Taken from a signed char it would be negative, and
  // ConsoleReadKey reads a negative value as a break.
  for (const char c : keys) keys_.push_back(static_cast<std::uint8_t>(c));
}

void MemoryPlatform::QueueBreak() { keys_.push_back(-1); }

std::optional<std::vector<std::uint8_t>> MemoryPlatform::FileContents(
    const std::string& name) const {
  const auto it = nodes_.find(Key(name));
  if (it == nodes_.end() || it->second.directory) return std::nullopt;
  return *it->second.data;
}

// An empty file and a missing one both give ""; FileContents tells them apart.
std::string MemoryPlatform::FileText(const std::string& name) const {
  const auto contents = FileContents(name);
  if (!contents) return {};
  return {contents->begin(), contents->end()};
}

// A link counts as a file here.
bool MemoryPlatform::FileExists(const std::string& name) const {
  const auto it = nodes_.find(Key(name));
  return it != nodes_.end() && !it->second.directory;
}

bool MemoryPlatform::DirectoryExists(const std::string& name) const {
  const auto it = nodes_.find(Key(name));
  return it != nodes_.end() && it->second.directory;
}

// Full paths in the order of their folded keys, with "/" after a directory and "@" after a link.
std::vector<std::string> MemoryPlatform::Entries() const {
  std::vector<std::string> entries;
  for (const auto& [key, node] : nodes_) {
    entries.push_back(node.directory ? node.name + "/"
                      : node.link    ? node.name + "@"
                                     : node.name);
  }
  return entries;
}

// One name per open handle, so a file opened twice is listed twice. When its name has been
// removed, the folded key is shown instead.
std::vector<std::string> MemoryPlatform::OpenFileNames() const {
  std::vector<std::string> names;
  for (const auto& [handle, file] : handles_) {
    const auto it = nodes_.find(file.key);
    names.push_back(it == nodes_.end() ? file.key : it->second.name);
  }
  return names;
}

DosError MemoryPlatform::Open(std::string_view name, OpenMode mode,
                              FileHandle& handle) {
  return OpenNode(std::nullopt, name, mode, handle);
}

DosError MemoryPlatform::OpenIn(DirectoryHandle directory, std::string_view name,
                                OpenMode mode, FileHandle& handle) {
  return OpenNode(directory, name, mode, handle);
}

DosError MemoryPlatform::OpenNode(std::optional<DirectoryHandle> directory,
                                  std::string_view name, OpenMode mode,
                                  FileHandle& handle) {
  std::map<std::string, Node>::iterator it;
  if (const DosError error = Existing(directory, name, it); error != DosError::kNone) {
    return error;
  }
  // Links are refused rather than followed, and a read-only file opens for reading alone. A
  // refused open uses up no handle number.
  if (it->second.directory || it->second.link ||
      (mode != OpenMode::kReadOnly && it->second.readOnly)) {
    return DosError::kAccessDenied;
  }
  handle = nextHandle_++;
  handles_[handle] = OpenFile{it->first, mode, 0, it->second.id, it->second.data};
  return DosError::kNone;
}

DosError MemoryPlatform::Create(std::string_view name, FileHandle& handle) {
  return CreateNode(std::nullopt, name, handle);
}

DosError MemoryPlatform::CreateIn(DirectoryHandle directory, std::string_view name,
                                  FileHandle& handle) {
  return CreateNode(directory, name, handle);
}

DosError MemoryPlatform::CreateNode(std::optional<DirectoryHandle> directory,
                                    std::string_view name, FileHandle& handle) {
  std::string key;
  std::string spelled;
  if (const DosError error = Resolve(directory, name, key, spelled);
      error != DosError::kNone) {
    return error;
  }
  // An existing file is emptied in place and keeps its id and spelling; only a new name needs its
  // folders checked.
  if (const auto it = nodes_.find(key); it != nodes_.end()) {
    if (it->second.directory || it->second.link || it->second.readOnly) {
      return DosError::kAccessDenied;
    }
  } else if (const DosError error = ParentCheck(key); error != DosError::kNone) {
    return error;
  }
  Node& node = nodes_[key];
  // An empty name means that the lookup above has just made the entry.
  if (node.name.empty()) {
    node.name = spelled;
    node.id = NewId();
  }
  node.data->clear();  // the same file, for every handle open on it
  handle = nextHandle_++;
  handles_[handle] = OpenFile{key, OpenMode::kReadWrite, 0, node.id, node.data};
  return DosError::kNone;
}

DosError MemoryPlatform::Read(FileHandle handle, std::span<std::uint8_t> buffer,
                              std::size_t& got) {
  got = 0;
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return DosError::kInvalidHandle;
  const std::vector<std::uint8_t>& data = *it->second.data;
  // Seek may have left the position past the end. In a file of 10 bytes, position 50 is brought
  // back to 10 and reads nothing, while position 8 with a buffer of 4 gives 2 bytes. The end of
  // the file is no error: `got` is 0.
  const std::size_t position = std::min(it->second.position, data.size());
  got = std::min(buffer.size(), data.size() - position);
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position), got, buffer.begin());
  it->second.position = position + got;
  return DosError::kNone;
}

DosError MemoryPlatform::Write(FileHandle handle,
                               std::span<const std::uint8_t> data,
                               std::size_t& written) {
  written = 0;
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return DosError::kInvalidHandle;
  if (it->second.mode == OpenMode::kReadOnly) return DosError::kAccessDenied;
  // An empty write returns before the resize, so it never extends the file to a position past its
  // end.
  if (data.empty()) return DosError::kNone;
  std::vector<std::uint8_t>& file = *it->second.data;
  const std::size_t position = it->second.position;
  // Grows the file only when the write passes its end, and fills a gap with zeros: 2 bytes at
  // position 5 of a 3-byte file make 7 bytes, with the bytes at 3 and 4 zero.
  if (file.size() < position + data.size()) file.resize(position + data.size());
  std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(position));
  it->second.position = position + data.size();
  written = data.size();
  return DosError::kNone;
}

DosError MemoryPlatform::Seek(FileHandle handle, std::uint32_t offset) {
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return DosError::kInvalidHandle;
  // Counted from the start and not checked against the size; Read and Write deal with a position
  // past the end.
  it->second.position = offset;
  return DosError::kNone;
}

DosError MemoryPlatform::Close(FileHandle handle) {
  return handles_.erase(handle) == 0 ? DosError::kInvalidHandle : DosError::kNone;
}

DosError MemoryPlatform::Delete(std::string_view name) {
  return DeleteNode(std::nullopt, name);
}

DosError MemoryPlatform::DeleteIn(DirectoryHandle directory, std::string_view name) {
  return DeleteNode(directory, name);
}

DosError MemoryPlatform::DeleteNode(std::optional<DirectoryHandle> directory,
                                    std::string_view name) {
  std::map<std::string, Node>::iterator it;
  if (const DosError error = Existing(directory, name, it); error != DosError::kNone) {
    return error;
  }
  // A link may be deleted, as itself. Handles still open on a deleted file go on reading and
  // writing its bytes.
  if (it->second.directory || it->second.readOnly) return DosError::kAccessDenied;
  nodes_.erase(it);
  return DosError::kNone;
}

DosError MemoryPlatform::MakeDirectory(std::string_view name) {
  const std::string key = Key(name);
  // A name in use is refused whatever kind of entry has it, and before the folders on the way are
  // looked at.
  if (nodes_.contains(key)) return DosError::kAccessDenied;
  if (const DosError error = ParentCheck(key); error != DosError::kNone) return error;
  AddDirectory(std::string(name));
  return DosError::kNone;
}

// Keys with the same prefix lie next to each other, so the first key not below "a/" decides:
// "a.txt" sorts before it, "ab" after all of "a/...".
bool MemoryPlatform::HasEntriesIn(const std::string& key) const {
  const std::string prefix = key + "/";
  const auto child = nodes_.lower_bound(prefix);
  return child != nodes_.end() && child->first.starts_with(prefix);
}

DosError MemoryPlatform::RemoveDirectory(std::string_view name) {
  const std::string key = Key(name);
  const auto it = nodes_.find(key);
  if (it == nodes_.end()) return Missing(key);
  // A file or a link gives kPathNotFound, while a folder that still has entries gives
  // kAccessDenied.
  if (!it->second.directory) return DosError::kPathNotFound;
  if (HasEntriesIn(key)) return DosError::kAccessDenied;
  nodes_.erase(it);
  return DosError::kNone;
}

// Makes the new file that Replace later puts in the place of `target`. A target that could not be
// replaced is refused before anything is made.
DosError MemoryPlatform::CreateReplacement(std::string_view name,
                                           std::string_view target,
                                           FileHandle& handle) {
  const std::string key = Key(name);
  const auto old = nodes_.find(Key(target));
  if (nodes_.contains(key)) return DosError::kFileExists;
  if (old != nodes_.end() &&
      (old->second.directory || old->second.link || old->second.readOnly)) {
    return DosError::kAccessDenied;
  }
  if (const DosError error = ParentCheck(key); error != DosError::kNone) return error;
  // The new file never gets more than the old one allows: a target of 0600 gives 0600, one of 0755
  // gives 0644, and no target gives 0644.
  const std::uint16_t allowed = old != nodes_.end() ? old->second.mode : 0777;
  Node& node = Place(name);
  node.id = NewId();
  // Marks the file as one LimitPermissions may change; Replace clears the mark.
  node.fresh = true;
  node.mode = 0644 & allowed;
  handle = nextHandle_++;
  handles_[handle] = OpenFile{key, OpenMode::kReadWrite, 0, node.id, node.data};
  return DosError::kNone;
}

DosError MemoryPlatform::PermissionBits(FileHandle handle, std::uint16_t& bits) {
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return DosError::kInvalidHandle;
  const auto node = nodes_.find(it->second.key);
  bits = 0;
  // When the name is gone or belongs to another entry, the bits stay 0 and the call still
  // succeeds.
  if (node != nodes_.end() && node->second.id == it->second.id) {
    // A read-only entry shows no write bits: 0644 becomes 0444.
    bits = node->second.readOnly ? node->second.mode & 0555 : node->second.mode;
  }
  return DosError::kNone;
}

DosError MemoryPlatform::LimitPermissions(FileHandle newFile, std::uint16_t bits) {
  const auto it = handles_.find(newFile);
  if (it == handles_.end()) return DosError::kInvalidHandle;
  const auto node = nodes_.find(it->second.key);
  if (node == nodes_.end() || node->second.id != it->second.id || !node->second.fresh) {
    return DosError::kInvalidHandle;
  }
  // Bits are only ever taken away: 0644 limited by 0400 is masked with 0600 and becomes 0600.
  node->second.mode &= (bits | 0200) & 0777;  // the owner's write bit stays
  return DosError::kNone;
}

// Queued tags come first, in order, so a test can force a name clash. After them each tag is
// computed from the last computed one, so the sequence is repeatable.
std::uint32_t MemoryPlatform::RandomTag() {
  if (!tags_.empty()) {
    const std::uint32_t tag = tags_.front();
    tags_.pop_front();
    return tag;
  }
  lastTag_ = lastTag_ * 1664525u + 1013904223u;
  return lastTag_;
}

DosError MemoryPlatform::RemoveOwnNewFiles(std::span<const std::string_view> stems) {
  const auto tagged = [&](std::string_view name) {
    for (const std::string_view stem : stems) {
      // The length must fit exactly and the tag must be lower-case hex digits, so a longer name
      // that merely starts with a stem is kept.
      if (name.size() != stem.size() + kNewFileTagDigits || !name.starts_with(stem)) continue;
      if (std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(),
                      [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return true;
      }
    }
    return false;
  };
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    const Node& node = it->second;
    const bool ours = !node.directory && !node.link && !node.otherOwner;
    // Only entries with no folder in their key are removed. The spelled name is tested rather than
    // the key, so a tag with capital letters does not match.
    it = ours && it->first.find('/') == std::string::npos && tagged(node.name)
             ? nodes_.erase(it)
             : std::next(it);
  }
  return DosError::kNone;
}

DosError MemoryPlatform::Flush(FileHandle handle) {
  return handles_.contains(handle) ? DosError::kNone : DosError::kInvalidHandle;
}

DosError MemoryPlatform::Replace(std::string_view name, std::string_view target) {
  const std::string from = Key(name);
  const std::string to = Key(target);
  const auto source = nodes_.find(from);
  const auto old = nodes_.find(to);
  if (source == nodes_.end()) return DosError::kFileNotFound;
  if (source->second.directory) return DosError::kAccessDenied;
  if (old != nodes_.end() && old->second.directory) return DosError::kAccessDenied;
  // Replacing a file by itself succeeds and leaves the entry as it is, including its spelling and
  // its fresh mark.
  if (from == to) return DosError::kNone;
  if (const DosError error = ParentCheck(to); error != DosError::kNone) return error;
  Node moved = std::move(source->second);
  moved.fresh = false;
  nodes_.erase(source);
  const auto kept = nodes_.find(to);
  // A replaced file's spelling stays, so putting "new.tmp" over "Report.txt" as "REPORT.TXT" still
  // shows "Report.txt".
  moved.name = kept != nodes_.end() ? kept->second.name : Spelling(target);
  // The entry keeps its id and bytes under the new key, so SameFile matches a handle opened on it
  // before. Handles on the old file keep the old bytes.
  nodes_[to] = std::move(moved);
  return DosError::kNone;
}

DosError MemoryPlatform::FlushFolder() { return DosError::kNone; }

// Compares ids, not names, so another file made under the same name does not match. Directories
// and links never do.
DosError MemoryPlatform::SameFile(FileHandle handle, std::string_view name, bool& same) {
  same = false;
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return DosError::kInvalidHandle;
  const auto named = nodes_.find(Key(name));
  same = named != nodes_.end() && !named->second.directory && !named->second.link &&
         named->second.id == it->second.id;
  return DosError::kNone;
}

DosError MemoryPlatform::ReadOnlyAttribute(FileHandle handle, bool& readOnly) {
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return DosError::kInvalidHandle;
  const auto node = nodes_.find(it->second.key);
  readOnly = node != nodes_.end() && node->second.readOnly;
  return DosError::kNone;
}

DosError MemoryPlatform::LockFolder() {
  // A repeated call succeeds at once and leaves the last refusal as it was; only a new attempt
  // clears it.
  if (folderLocked_) return DosError::kNone;
  refusal_ = {};
  if (unlistableMode_ != 0) {
    refusal_.unlistable = true;
    refusal_.mode = unlistableMode_;
    return DosError::kAccessDenied;
  }
  if (lockHeld_) {
    // A holder of kMayNotWrite does not refuse the lock: it is taken and noted as shared. Any
    // other holder is copied to refusal_ and the folder stays unlocked.
    if (lockHolder_.holder != LockRefusal::Holder::kMayNotWrite) {
      refusal_ = lockHolder_;
      return DosError::kLockViolation;
    }
    lockShared_ = true;
  }
  folderLocked_ = true;
  return DosError::kNone;
}

DosError MemoryPlatform::OpenDirectory(std::string_view name,
                                       DirectoryHandle& directory) {
  const std::string key = Key(name);
  const auto it = nodes_.find(key);
  if (it == nodes_.end()) return Missing(key);
  // Only an empty folder that is not marked as another owner's can be opened; entries may be put
  // in it afterwards through the handle.
  if (!it->second.directory || it->second.otherOwner || HasEntriesIn(key)) {
    return DosError::kAccessDenied;
  }
  directory = nextDirectory_++;
  directories_[directory] = OpenedDirectory{it->second.id, key};
  return DosError::kNone;
}

DosError MemoryPlatform::CloseDirectory(DirectoryHandle directory) {
  if (directories_.erase(directory) == 0) return DosError::kInvalidHandle;
  // Closing the last open directory is the moment a set ending signal takes effect. It is recorded
  // once, with the count of cell writes so far, so that later writes can be told from earlier
  // ones.
  if (directories_.empty() && endingSignal_ != 0 && endedBySignal_ == 0) {
    endedBySignal_ = endingSignal_;
    cellWritesAtEnd_ = cellWrites_;
  }
  return DosError::kNone;
}

DosError MemoryPlatform::RemoveOpenedDirectory(std::string_view name,
                                               DirectoryHandle directory) {
  const std::string key = Key(name);
  const auto opened = directories_.find(directory);
  if (opened == directories_.end()) return DosError::kInvalidHandle;
  const auto it = nodes_.find(key);
  if (it == nodes_.end()) return Missing(key);
  // A folder removed and made again under this name has another id and is refused. After a removal
  // the handle itself remains open until CloseDirectory.
  if (it->second.id != opened->second.id || !it->second.directory) {
    return DosError::kAccessDenied;
  }
  if (HasEntriesIn(key)) return DosError::kAccessDenied;
  nodes_.erase(it);
  return DosError::kNone;
}

void MemoryPlatform::WriteStdout(std::span<const std::uint8_t> bytes) {
  ++stdoutWrites_;
  stdout_.append(bytes.begin(), bytes.end());
}

void MemoryPlatform::WriteStderr(std::string_view text) { stderr_ += text; }

void MemoryPlatform::ConsoleWrite(std::span<const std::uint8_t> bytes) {
  // Without a terminal the console's output goes to the stderr text.
  if (terminalPresent_) {
    console_.append(bytes.begin(), bytes.end());
  } else {
    stderr_.append(bytes.begin(), bytes.end());
  }
}

void MemoryPlatform::BeginLineInput() { ++lineInputDepth_; }

void MemoryPlatform::EndLineInput() { --lineInputDepth_; }

KeyResult MemoryPlatform::ConsoleReadKey(std::uint8_t& key) {
  // An empty queue answers as if there were no keyboard, so a test that queued too few keys ends
  // instead of waiting.
  if (!terminalPresent_ || keys_.empty()) return KeyResult::kNoKeyboard;
  const int next = keys_.front();
  keys_.pop_front();
  if (next < 0) {
    breakPending_ = true;
    return KeyResult::kInterrupted;
  }
  key = static_cast<std::uint8_t>(next);
  return KeyResult::kKey;
}

// Drops queued breaks along with the keys, but a break already read stays pending. Each call is
// counted, even with nothing queued.
void MemoryPlatform::FlushKeyboard() {
  ++keyboardFlushes_;
  keys_.clear();
}

void MemoryPlatform::BlankScreen() {
  if (terminalPresent_) ++screenBlanks_;
}

void* MemoryPlatform::Allocate(std::size_t size) {
  // Over-allocate so the block can start at a chosen misalignment.
  void* raw = std::malloc(size + 32);
  if (raw == nullptr) return nullptr;
  const auto offset = reinterpret_cast<std::uintptr_t>(raw) % 16;
  // Rounds up to a multiple of 16, then adds the chosen misalignment. A raw address with remainder
  // 8 moves 8 bytes, and a misalignment of 3 makes it 11. The shift is 30 at most, within the 32
  // bytes added.
  void* block = static_cast<std::uint8_t*>(raw) + (16 - offset) % 16 + misalignment_ % 16;
  // blocks_ and blockStarts_ run in parallel: the same index must mean the same block in both.
  blocks_.push_back(Block{raw, size});
  blockStarts_.push_back(block);
  return block;
}

// Address and size must both match an allocation. Otherwise nothing is freed and the mismatch is
// counted; a null block counts as one too.
void MemoryPlatform::Release(void* block, std::size_t size) {
  for (std::size_t i = 0; i < blockStarts_.size(); ++i) {
    if (blockStarts_[i] == block && blocks_[i].size == size) {
      std::free(blocks_[i].raw);
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
      blockStarts_.erase(blockStarts_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
  releaseMismatches_++;
}

// Only counts the write; CloseDirectory copies this count when the ending signal takes effect.
DosError MemoryPlatform::WriteCompletionCell() {
  ++cellWrites_;
  return DosError::kNone;
}

}  // namespace film
