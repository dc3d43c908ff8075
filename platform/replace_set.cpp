// Sets of files replaced all or none: the intent record that names every
// file of a set, by name and inode, before the first is replaced; the
// replacement itself; and the settling by the next run of what a killed one
// left (completed when every new file is there, else undone), over any
// files::System.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>  // RENAME_EXCHANGE, RENAME_NOREPLACE
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace film::files {
namespace {

// A name of one component: no separator, not empty, "." or "..".
bool PlainComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

// --- Sets of files, all or none ----------------------------------------------------

std::string IntentStem(std::string_view program) {
  return "." + std::string(program) + "-intent-";
}

namespace {

constexpr std::string_view kRecordHeader = "film intent 1";

// One file of a set as its record holds it.
struct Item {
  std::string target;
  std::string fresh;  // the new file's name before it is put in place
  std::string aside;  // where the old file lies while the new one takes its place
  unsigned long long device = 0;
  unsigned long long newInode = 0;
  unsigned long long oldInode = 0;  // 0: there was no old file
  // kLaidAside: the old file lies aside and the new one under its own name,
  // the target free (half of kAside).
  enum class Put : std::uint8_t { kNot, kRenamed, kExchanged, kAside, kLaidAside } put = Put::kNot;
};

std::string AsideStem(std::string_view target, std::string_view program) {
  return "." + std::string(target) + "." + std::string(program) + "-old-";
}

std::string RecordText(const std::vector<Item>& items) {
  std::string text(kRecordHeader);
  text += '\n';
  text += std::to_string(items.size()) + '\n';
  for (const Item& item : items) {
    text += item.target + ' ' + item.fresh + ' ' + item.aside + ' ' + std::to_string(item.device) +
            ' ' + std::to_string(item.newInode) + ' ' + std::to_string(item.oldInode) + '\n';
  }
  return text;
}

bool SafeRecordName(std::string_view name) {
  return PlainComponent(name) && name.size() < 256 &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
         });
}

// The items of a record's text; false when it is not a whole record.
bool ParseRecord(std::string_view text, std::vector<Item>& items) {
  items.clear();
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // cut short
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 2 || lines[0] != kRecordHeader) return false;
  char* end = nullptr;
  const std::string countText(lines[1]);
  const unsigned long count = std::strtoul(countText.c_str(), &end, 10);
  if (end == countText.c_str() || *end != '\0' || count == 0 || count + 2 != lines.size()) {
    return false;
  }
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::vector<std::string> words;
    std::string_view line = lines[i];
    while (!line.empty()) {
      const std::size_t space = line.find(' ');
      words.emplace_back(line.substr(0, space));
      line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    if (words.size() != 6) return false;
    Item item;
    item.target = words[0];
    item.fresh = words[1];
    item.aside = words[2];
    if (!SafeRecordName(item.target) || !SafeRecordName(item.fresh) || !SafeRecordName(item.aside)) {
      return false;
    }
    unsigned long long* numbers[3] = {&item.device, &item.newInode, &item.oldInode};
    for (std::size_t n = 0; n < 3; ++n) {
      const std::string& word = words[3 + n];
      char* stop = nullptr;
      *numbers[n] = std::strtoull(word.c_str(), &stop, 10);
      if (stop == word.c_str() || *stop != '\0') return false;
    }
    items.push_back(std::move(item));
  }
  return true;
}

// What now stands under `name`: its inode, 0 when nothing, -errno.
long long InodeAt(System& system, int folder, const std::string& name, unsigned long long device) {
  struct stat info {};
  const int r = system.StatAt(folder, name.c_str(), info);
  if (r == -ENOENT) return 0;
  if (r < 0) return r;
  if (static_cast<unsigned long long>(info.st_dev) != device) return 0;
  return static_cast<long long>(info.st_ino);
}

bool CannotExchange(int error) {
  return error == -EINVAL || error == -ENOSYS || error == -EOPNOTSUPP;
}

// Moves `from` to `to`, which must be free: without replacing anything
// where the file system can tell, else after a look.
int MoveToFree(System& system, int folder, const std::string& from, const std::string& to) {
  const int r = system.RenameAt(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE);
  if (!CannotExchange(r)) return r;
  struct stat taken {};
  const int looked = system.StatAt(folder, to.c_str(), taken);
  if (looked == 0) return -EEXIST;
  if (looked != -ENOENT) return looked;
  return system.RenameAt(folder, from.c_str(), folder, to.c_str(), 0);
}

}  // namespace

int RenameToFree(const Folder& folder, std::string_view from, std::string_view to) {
  return MoveToFree(folder.Calls(), folder.Descriptor(), std::string(from), std::string(to));
}

namespace {

// Puts the new file of `item` in place; 0 or -errno (then nothing changed,
// or, when the old file could not be given its name back, it lies aside:
// kLaidAside).
int PutItem(System& system, int folder, Item& item) {
  if (item.oldInode == 0) {
    const int r = MoveToFree(system, folder, item.fresh, item.target);
    if (r == 0) item.put = Item::Put::kRenamed;
    return r;
  }
  const int exchanged =
      system.RenameAt(folder, item.fresh.c_str(), folder, item.target.c_str(), RENAME_EXCHANGE);
  if (exchanged == 0) {
    item.put = Item::Put::kExchanged;
    return 0;
  }
  if (!CannotExchange(exchanged)) return exchanged;
  if (const int r = MoveToFree(system, folder, item.target, item.aside); r < 0) return r;
  if (const int r = MoveToFree(system, folder, item.fresh, item.target); r < 0) {
    // The old file stays aside when it cannot be given its name back: the
    // item is half put, and the set is not undone.
    if (MoveToFree(system, folder, item.aside, item.target) != 0) item.put = Item::Put::kLaidAside;
    return r;
  }
  item.put = Item::Put::kAside;
  return 0;
}

// Undoes PutItem; 0 or -errno.
int UndoItem(System& system, int folder, Item& item) {
  int r = 0;
  switch (item.put) {
    case Item::Put::kNot:
      return 0;
    case Item::Put::kRenamed:
      r = MoveToFree(system, folder, item.target, item.fresh);
      break;
    case Item::Put::kExchanged:
      r = system.RenameAt(folder, item.fresh.c_str(), folder, item.target.c_str(), RENAME_EXCHANGE);
      break;
    case Item::Put::kAside:
      r = system.RenameAt(folder, item.target.c_str(), folder, item.fresh.c_str(), 0);
      if (r == 0) r = MoveToFree(system, folder, item.aside, item.target);
      break;
    case Item::Put::kLaidAside:
      r = MoveToFree(system, folder, item.aside, item.target);
      break;
  }
  if (r == 0) item.put = Item::Put::kNot;
  return r;
}

// Removes what holds an old file once its set is in place: only the entry
// that is still that old file. False when one may be left.
bool DropOld(System& system, int folder, const Item& item) {
  if (item.oldInode == 0) return true;
  bool gone = true;
  for (const std::string* name : {&item.fresh, &item.aside}) {
    const long long found = InodeAt(system, folder, *name, item.device);
    if (found < 0) gone = false;
    if (found == static_cast<long long>(item.oldInode) &&
        system.RemoveAt(folder, name->c_str(), 0) < 0) {
      gone = false;
    }
  }
  return gone;
}

// Reads the record `name` of `folder`, which must be a regular file that
// counts as this user's own; false when it is not whole.
int ReadRecord(const Folder& folder, const std::string& name, std::vector<Item>& items, bool& own) {
  System& system = folder.Calls();
  own = false;
  const int fd = system.OpenAt(folder.Descriptor(), name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return fd;
  Fd file(system, fd);
  struct stat info {};
  if (const int r = system.Stat(fd, info); r < 0) return r;
  if (!S_ISREG(info.st_mode)) return -EINVAL;
  own = OwnEntry(folder, info);
  constexpr std::size_t kLargest = 65536;
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const long long n = system.Read(fd, buffer.data(), buffer.size());
    if (n < 0) return static_cast<int>(n);
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
    if (text.size() > kLargest) return -EFBIG;
  }
  return ParseRecord(text, items) ? 0 : -EBADMSG;
}

}  // namespace

ReplaceSet::ReplaceSet(const Folder& folder, std::string_view program)
    : folder_(folder), program_(program) {}

void ReplaceSet::Add(NewFile&& file, std::string target) {
  files_.push_back(std::move(file));
  targets_.push_back(std::move(target));
}

ReplaceSet::Outcome ReplaceSet::Commit() {
  Outcome outcome;
  System& system = folder_.Calls();
  const int folder = folder_.Descriptor();
  auto fail = [&](int error, std::string step) {
    outcome.error = error;
    outcome.step = std::move(step);
    return outcome;
  };
  std::vector<Item> items(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    Item& item = items[i];
    item.target = targets_[i];
    item.fresh = files_[i].Name();
    item.device = static_cast<unsigned long long>(files_[i].Device());
    item.newInode = static_cast<unsigned long long>(files_[i].Inode());
    if (!files_[i].Made() || files_[i].Descriptor() >= 0) {
      return fail(-EBADF, "putting " + item.target + " in place before it is finished");
    }
    struct stat old {};
    const int r = system.StatAt(folder, item.target.c_str(), old);
    if (r == 0) {
      if (S_ISDIR(old.st_mode)) return fail(-EISDIR, item.target + " is a folder");
      item.oldInode = static_cast<unsigned long long>(old.st_ino);
    } else if (r != -ENOENT) {
      return fail(r, "looking at " + item.target);
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      item.aside = TaggedName(AsideStem(item.target, program_), system.RandomTag());
      struct stat taken {};
      if (system.StatAt(folder, item.aside.c_str(), taken) == -ENOENT) break;
    }
  }
  NewFile record;
  if (const int r = record.Make(folder_, IntentStem(program_), 0600); r < 0) {
    return fail(r, "making the intent record");
  }
  const std::string recordName = record.Name();
  if (const int r = record.Write(RecordText(items)); r < 0) {
    return fail(r, "writing the intent record " + recordName);
  }
  if (const int r = record.Finish(); r < 0) return fail(r, "flushing the intent record " + recordName);
  if (const int r = system.Sync(folder); r < 0 && r != -EINVAL) {
    return fail(r, "flushing the folder");
  }
  // From here the record names every file: the new files are the set's.
  record.Forget();
  for (NewFile& file : files_) file.Forget();
  auto removeRecord = [&] {
    (void)system.RemoveAt(folder, recordName.c_str(), 0);
    (void)system.Sync(folder);
  };

  for (std::size_t i = 0; i < items.size(); ++i) {
    const int r = PutItem(system, folder, items[i]);
    if (r == 0) continue;
    (void)fail(r, "putting " + items[i].fresh + " in place of " + items[i].target);
    bool undone = items[i].put == Item::Put::kNot;
    for (std::size_t j = i; j-- > 0;) {
      if (UndoItem(system, folder, items[j]) != 0) undone = false;
    }
    if (!undone) {
      outcome.pending = recordName;
      return outcome;
    }
    for (const Item& item : items) (void)system.RemoveAt(folder, item.fresh.c_str(), 0);
    removeRecord();
    return outcome;
  }
  if (const int r = system.Sync(folder); r < 0 && r != -EINVAL) outcome.folderFlushError = -r;
  bool dropped = true;
  for (const Item& item : items) dropped = DropOld(system, folder, item) && dropped;
  if (const int r = system.Sync(folder); r < 0 && r != -EINVAL && outcome.folderFlushError == 0) {
    outcome.folderFlushError = -r;
  }
  // An old file that could not be removed stays named by the record, for
  // the next run to remove.
  if (!dropped || system.RemoveAt(folder, recordName.c_str(), 0) < 0) {
    outcome.oldKept = recordName;
    return outcome;
  }
  if (const int r = system.Sync(folder); r < 0 && r != -EINVAL && outcome.folderFlushError == 0) {
    outcome.folderFlushError = -r;
  }
  return outcome;
}

namespace {

// The names of the intent records of `program` in `folder`, sorted: 0 or
// -errno (then none).
int ListRecords(const Folder& folder, std::string_view program, std::vector<std::string>& records) {
  std::vector<std::string> names;
  records.clear();
  if (const int r = folder.Calls().List(folder.Descriptor(), names); r < 0) return r;
  const std::string stem = IntentStem(program);
  for (std::string& name : names) {
    if (IsTaggedName(name, stem)) records.push_back(std::move(name));
  }
  std::sort(records.begin(), records.end());
  return 0;
}

}  // namespace

std::vector<std::string> PendingRecords(const Folder& folder, std::string_view program) {
  std::vector<std::string> records;
  (void)ListRecords(folder, program, records);
  return records;
}

namespace {

// Completes the set of `items` when every new file is there, else undoes
// it; false when neither can be done.
bool SettleItems(System& system, int folder, std::vector<Item>& items, bool& completed) {
  bool whole = true;
  for (Item& item : items) {
    const long long atTarget = InodeAt(system, folder, item.target, item.device);
    const long long atFresh = InodeAt(system, folder, item.fresh, item.device);
    if (atTarget < 0 || atFresh < 0) return false;
    const auto newInode = static_cast<long long>(item.newInode);
    if (atTarget == newInode) {
      // In place: by an exchange when the old file is under the new name.
      const long long aside = InodeAt(system, folder, item.aside, item.device);
      item.put = item.oldInode != 0 && aside == static_cast<long long>(item.oldInode)
                     ? Item::Put::kAside
                     : (item.oldInode != 0 ? Item::Put::kExchanged : Item::Put::kRenamed);
    } else if (atFresh == newInode) {
      item.put = Item::Put::kNot;
      // A kill between laying the old file aside and putting the new one
      // in its place: the target is missing, the old file aside.
      if (atTarget == 0 && item.oldInode != 0 &&
          InodeAt(system, folder, item.aside, item.device) == static_cast<long long>(item.oldInode)) {
        item.put = Item::Put::kLaidAside;  // half done: completed below
      }
    } else {
      whole = false;
    }
  }
  if (whole) {
    for (Item& item : items) {
      if (item.put == Item::Put::kLaidAside) {
        if (MoveToFree(system, folder, item.fresh, item.target) != 0) return false;
        item.put = Item::Put::kAside;
        continue;
      }
      if (item.put != Item::Put::kNot) continue;
      if (PutItem(system, folder, item) != 0) return false;
    }
    (void)system.Sync(folder);
    bool dropped = true;
    for (const Item& item : items) dropped = DropOld(system, folder, item) && dropped;
    completed = true;
    return dropped;
  }
  // A new file is gone: the old set is put back, where every old file is
  // still there to be put back.
  for (Item& item : items) {
    const long long atTarget = InodeAt(system, folder, item.target, item.device);
    if (item.oldInode == 0) continue;
    if (atTarget == static_cast<long long>(item.oldInode)) continue;
    const long long atFresh = InodeAt(system, folder, item.fresh, item.device);
    const long long aside = InodeAt(system, folder, item.aside, item.device);
    if (atFresh != static_cast<long long>(item.oldInode) && aside != static_cast<long long>(item.oldInode)) {
      return false;  // the old file is nowhere: nothing can be put back
    }
  }
  for (Item& item : items) {
    const auto oldInode = static_cast<long long>(item.oldInode);
    const long long atTarget = InodeAt(system, folder, item.target, item.device);
    if (atTarget < 0) return false;  // what stands there cannot be told
    if (item.oldInode == 0) {
      if (atTarget == static_cast<long long>(item.newInode)) {
        if (MoveToFree(system, folder, item.target, item.fresh) != 0) return false;
      }
      continue;
    }
    if (atTarget == oldInode) continue;
    if (InodeAt(system, folder, item.fresh, item.device) == oldInode) {
      const int r = atTarget == 0
                        ? MoveToFree(system, folder, item.fresh, item.target)
                        : system.RenameAt(folder, item.fresh.c_str(), folder, item.target.c_str(),
                                          RENAME_EXCHANGE);
      if (r != 0) return false;
    } else {
      if (atTarget != 0 &&
          system.RenameAt(folder, item.target.c_str(), folder, item.fresh.c_str(), RENAME_NOREPLACE) != 0) {
        return false;
      }
      if (MoveToFree(system, folder, item.aside, item.target) != 0) return false;
    }
  }
  (void)system.Sync(folder);
  // The new files that were put back under their own names go: the set
  // they belong to is not whole.
  for (const Item& item : items) {
    if (InodeAt(system, folder, item.fresh, item.device) == static_cast<long long>(item.newInode)) {
      (void)system.RemoveAt(folder, item.fresh.c_str(), 0);
    }
  }
  completed = false;
  return true;
}

}  // namespace

Settled SettlePending(const Folder& folder, std::string_view program) {
  Settled settled;
  System& system = folder.Calls();
  const int fd = folder.Descriptor();
  std::vector<std::string> records;
  if (const int r = ListRecords(folder, program, records); r < 0) {
    settled.error = r;  // what is pending cannot be told
    return settled;
  }
  auto remove = [&](const std::string& name) {
    if (const int r = system.RemoveAt(fd, name.c_str(), 0); r < 0 && settled.error == 0) {
      settled.error = r;
    }
  };
  for (const std::string& name : records) {
    std::vector<Item> items;
    bool own = false;
    const int read = ReadRecord(folder, name, items, own);
    if (read == -ENOENT) continue;  // settled by another run meanwhile
    if (!own) {
      settled.unsettled.push_back(name);
      continue;
    }
    if (read == -EBADMSG) {
      // A record is whole on the disk before the first file is put in
      // place: one that is not was never acted upon.
      remove(name);
      continue;
    }
    if (read < 0) {
      if (settled.error == 0) settled.error = read;
      settled.unsettled.push_back(name);
      continue;
    }
    bool completed = false;
    if (!SettleItems(system, fd, items, completed)) {
      if (settled.error == 0) settled.error = -EIO;
      settled.unsettled.push_back(name);
      continue;
    }
    remove(name);
    (void)system.Sync(fd);
    Settled::Done done;
    done.completed = completed;
    for (const Item& item : items) done.targets.push_back(item.target);
    settled.done.push_back(std::move(done));
  }
  return settled;
}

int RemoveLeftFiles(const Folder& folder, std::span<const std::string> stems) {
  System& system = folder.Calls();
  std::vector<std::string> names;
  if (const int r = system.List(folder.Descriptor(), names); r < 0) return r;
  // What a record still there names is kept, whoever's it is.
  std::vector<std::string> named;
  for (const std::string& name : names) {
    if (name.find("-intent-") == std::string::npos || name.front() != '.') continue;
    std::vector<Item> items;
    bool own = false;
    const int read = ReadRecord(folder, name, items, own);
    if (read == -ENOENT || read == -EBADMSG) continue;  // gone meanwhile, or never acted upon
    if (read < 0) {
      // What another user's record names is theirs, which is never removed;
      // what one of this user's names cannot be told: nothing is.
      struct stat info {};
      if (system.StatAt(folder.Descriptor(), name.c_str(), info) == 0 && !OwnEntry(folder, info)) {
        continue;
      }
      return read;
    }
    for (const Item& item : items) {
      named.push_back(item.fresh);
      named.push_back(item.aside);
    }
  }
  int result = 0;
  for (const std::string& name : names) {
    const bool left = std::any_of(stems.begin(), stems.end(),
                                  [&](const std::string& stem) { return IsTaggedName(name, stem); });
    if (!left || std::find(named.begin(), named.end(), name) != named.end()) continue;
    struct stat info {};
    if (system.StatAt(folder.Descriptor(), name.c_str(), info) != 0) continue;
    if (!S_ISREG(info.st_mode) || !OwnEntry(folder, info)) continue;
    if (const int r = system.RemoveAt(folder.Descriptor(), name.c_str(), 0);
        r < 0 && r != -ENOENT && result == 0) {
      result = r;
    }
  }
  return result;
}

}  // namespace film::files
