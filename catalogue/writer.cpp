// WriteCatalogue: arranging entries so that no stored line is cut, and
// replacing film1.inf and film2.inf both or neither.
#include "catalogue/writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "catalogue/cp437.h"
#include "catalogue/entries.h"
#include "catalogue/lines.h"
#include "common/new_file.h"
#include "lister/scramble.h"
#include "lister/text_lines.h"
#include "lister/title_sort.h"
#include "platform/dos_names.h"
#include "platform/posix_retry.h"

namespace film::catalogue {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Turns the usual -1 with errno into a negative errno as the return value, so that clean-up calls
// made afterwards cannot overwrite the reason.
class PosixSystem final : public WriterSystem {
 public:
  int CreateAt(int folder, const char* name) override {
    // O_EXCL makes the call fail with EEXIST when the name is taken, even by a link; NewFile::Make
    // relies on that to try another name. The mode 0666 is still cut by the umask.
    const int fd = RetryOnInterrupt(::openat, folder, name,
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd >= 0 ? fd : -errno;
  }
  long long Write(int fd, const char* data, std::size_t size) override {
    const ssize_t n = RetryOnInterrupt(::write, fd, data, size);
    return n >= 0 ? n : -errno;
  }
  int Fsync(int fd) override { return RetryOnInterrupt(::fsync, fd) == 0 ? 0 : -errno; }
  int Fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode) == 0 ? 0 : -errno; }
  int Close(int fd) override { return CloseOnce(fd) == 0 ? 0 : -errno; }
  int StatAt(int folder, const char* name, struct stat& info) override {
    // Looks at a link itself, not at what it points to; LookAt and RemoveLeftNewFiles depend on
    // this to recognise links.
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
  }
  int Exchange(int folder, const char* a, const char* b) override {
    // Swaps both names in one step, so neither name is missing at any moment.
    return ::renameat2(folder, a, folder, b, RENAME_EXCHANGE) == 0 ? 0 : -errno;
  }
  int Rename(int folder, const char* from, const char* to) override {
    return ::renameat(folder, from, folder, to) == 0 ? 0 : -errno;
  }
  int Unlink(int folder, const char* name) override {
    return ::unlinkat(folder, name, 0) == 0 ? 0 : -errno;
  }
  std::uint32_t RandomTag() override {
    std::uint32_t tag = 0;
    if (::getrandom(&tag, sizeof tag, 0) != static_cast<ssize_t>(sizeof tag)) {
      // The multiplier is odd, so two different process ids give two different tags modulo 2^32.
      tag = static_cast<std::uint32_t>(::getpid()) * 2654435761U;
    }
    return tag;
  }
};

// --- Arranging ----------------------------------------------------------------

struct Slot {
  std::string title;
  std::string note;
  std::size_t origin = 0;  // the entry's number in the source
  // Set on both entries of a swap; such an entry is not chosen as a partner again.
  bool moved = false;
};

// Where the stored form of `text` as field `field` of a line with key `key`
// holds CR or 0x1A first.
std::optional<Cut> FieldCut(std::string_view text, Field field, std::uint8_t key) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The stored byte is the text byte plus its position from 1 plus the key, modulo 256. With key
    // 200 a "D" (68) in front gives 68 + 1 + 200 = 269, which wraps to 13, a CR. This has to agree
    // with ScrambledLine, which makes the bytes that are written.
    const auto stored = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i]) + i + 1 + key);
    if (stored == kLineEndByte || stored == kFileEndByte) {
      return Cut{.field = field, .byte = i + 1, .stored = stored};
    }
  }
  return std::nullopt;
}

// How entry `slot` would be cut at line `line`; nothing when it is whole there.
std::optional<Cut> CutAt(const Slot& slot, std::size_t line, const WriteOptions& options) {
  // Title and note of one entry stand on the same line number of their files and so share one key;
  // an entry is whole only if both fields are. A cut in the title is the one reported when both
  // are cut.
  const std::uint8_t key = LineKey(line, options.keyStart, options.keyPeriod);
  if (auto cut = FieldCut(slot.title, Field::kTitle, key)) return cut;
  return FieldCut(slot.note, Field::kNote, key);
}

// Reports one reason, in a fixed order: a field that holds a CR and is too long as well is refused
// for the CR. `length` is set only for kTooLong.
std::optional<Refusal> CheckField(std::string_view text, Field field, std::size_t entry) {
  Refusal refusal;
  refusal.entry = entry;
  refusal.field = field;
  if (text.find('\r') != std::string_view::npos) {
    refusal.reason = Reason::kHoldsCarriageReturn;
  } else if (text.find('\n') != std::string_view::npos) {
    refusal.reason = Reason::kHoldsLineFeed;
  } else if (text.find('\0') != std::string_view::npos) {
    refusal.reason = Reason::kHoldsNul;
  } else if (text.size() > kFieldMax) {
    refusal.reason = Reason::kTooLong;
    refusal.length = text.size();
  } else {
    return std::nullopt;
  }
  return refusal;
}

// One new file: its descriptor, its name, and a buffer of a fixed size.
class NewFile {
 public:
  explicit NewFile(WriterSystem& system) : system_(system) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // Only closes; deleting needs the folder's descriptor, so that is left to Remove.
  ~NewFile() { (void)CloseFile(); }

  // Makes the new file for `output` (a DOS name) in `folder`; -errno.
  int Make(int folder, std::string_view output) {
    // Starting with -EEXIST lets the first round run; after that only a taken name is tried again,
    // and any other error ends the loop.
    int result = -EEXIST;
    for (int attempt = 0; attempt < kNewFileAttempts && result == -EEXIST; ++attempt) {
      std::array<char, kNewFileTagDigits + 1> digits{};
      (void)std::snprintf(digits.data(), digits.size(), "%08x",
                          static_cast<unsigned>(system_.RandomTag()));
      name_ = std::string(NewFileStem(kWriterProgram, output).view()) + digits.data();
      result = system_.CreateAt(folder, name_.c_str());
    }
    if (result >= 0) {
      fd_ = result;
      return 0;
    }
    // After EEXIST the name belongs to a file of somebody else, and Remove would delete it if the
    // name were kept.
    name_.clear();
    return result;
  }

  // Appends `bytes`, writing the buffer out when it is full; -errno.
  int Append(std::string_view bytes) {
    // A piece is never split, so it must fit the whole buffer. Stored lines do: at most 255 bytes
    // plus CR LF, 257 in all.
    if (buffered_ + bytes.size() > buffer_.size()) {
      if (const int error = Drain(); error != 0) return error;
    }
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_));
    buffered_ += bytes.size();
    return 0;
  }

  // Writes out the buffer; -errno (ENOSPC for a write that stores nothing).
  int Drain() {
    std::size_t done = 0;
    while (done < buffered_) {
      // A write may store less than asked, so the rest is offered again from `done` on.
      const long long n = system_.Write(fd_, buffer_.data() + done, buffered_ - done);
      if (n < 0) return static_cast<int>(n);
      // A write of 0 bytes would otherwise repeat without end.
      if (n == 0) return -ENOSPC;
      done += static_cast<std::size_t>(n);
    }
    buffered_ = 0;
    return 0;
  }

  [[nodiscard]] int Fd() const { return fd_; }
  [[nodiscard]] const std::string& Name() const { return name_; }
  // Closes the descriptor (once); -errno.
  int CloseFile() {
    if (fd_ < 0) return 0;
    // fd_ is cleared before the close, so a close that fails is not tried again on a number that
    // may by then belong to another file.
    return system_.Close(std::exchange(fd_, -1));
  }
  // Forgets the name: the file is in place (or gone).
  void Release() { name_.clear(); }
  // Removes the new file unless released.
  void Remove(int folder) {
    (void)CloseFile();
    if (!name_.empty()) (void)system_.Unlink(folder, name_.c_str());
    name_.clear();
  }

 private:
  WriterSystem& system_;
  int fd_ = -1;
  std::string name_;
  // Two lines of the longest kind fit many times over.
  std::array<char, 65536> buffer_{};
  std::size_t buffered_ = 0;
};

// The window over the entries: line n is decided when the lines up to
// n + reach are read, and stored when no later decision can reach it.
class Arranger {
 public:
  // Keeps references, so the source, the options and the result must outlive the arranger.
  Arranger(const EntrySource& source, const WriteOptions& options, WriteResult& result)
      : source_(source), options_(options), result_(result) {
    const std::size_t period = options.keyPeriod == 0 ? 1 : options.keyPeriod;
    // Every key a line can have lies within one period either side.
    reach_ = options.keepOrder ? 0 : std::min<std::size_t>(period, 256) - 1;
    // A ring. While line n is decided, the lines n - reach_ to n + reach_ are in use, 2 * reach_ +
    // 1 of them, so no two of them share a slot.
    slots_.resize(2 * reach_ + 2);
  }

  // Takes every entry; each line to be stored goes to `store` in order.
  // False when the write stops (`result_` says why).
  bool Run(const std::function<bool(std::size_t, const Slot&)>& store) {
    std::size_t next = 1;  // the next line to decide
    for (;;) {
      // Reads ahead until every later line that this decision could swap with is in the window, or
      // the source has ended.
      while (!ended_ && read_ < next + reach_) {
        if (!Read()) return false;
      }
      // All entries are decided. An empty source ends here at once, stores nothing and still
      // counts as success.
      if (next > read_) break;
      if (!Decide(next)) return false;
      if (next > reach_ && !store(next - reach_, Line(next - reach_))) return false;
      ++next;
    }
    const std::size_t first = next > reach_ + 1 ? next - reach_ : 1;
    for (std::size_t line = first; line <= read_; ++line) {
      if (!store(line, Line(line))) return false;
    }
    return true;
  }

 private:
  Slot& Line(std::size_t line) { return slots_[line % slots_.size()]; }

  bool Read() {
    // The source writes straight into the next free slot. It becomes an entry only when read_ is
    // raised below, so at the end of the source the slot is simply not counted.
    Slot& slot = Line(read_ + 1);
    switch (source_(slot.title, slot.note)) {
      case SourceStep::kEnd:
        ended_ = true;
        return true;
      case SourceStep::kFailed:
        result_.outcome = WriteResult::Outcome::kSourceFailed;
        return false;
      case SourceStep::kEntry:
        break;
    }
    ++read_;
    result_.entries = read_;
    slot.origin = read_;
    // The slot is reused from an earlier line and may still carry its mark.
    slot.moved = false;
    std::optional<Refusal> refusal = CheckField(slot.title, Field::kTitle, read_);
    if (!refusal) refusal = CheckField(slot.note, Field::kNote, read_);
    if (refusal) return Refuse(*refusal);
    return true;
  }

  bool Refuse(Refusal refusal) {
    result_.outcome = WriteResult::Outcome::kRefused;
    result_.refusal = std::move(refusal);
    return false;
  }

  // Makes line n whole, by a swap if need be. Lines before n are already whole and stay so,
  // because each swap is checked at both of its lines.
  bool Decide(std::size_t n) {
    Slot& here = Line(n);
    const std::optional<Cut> cut = CutAt(here, n, options_);
    // An entry swapped to this line earlier was found whole here at that time, so it leaves here
    // and is not moved twice.
    if (!cut) return true;
    // Filled before the search, while `here` still holds the cut entry, and used only if no swap
    // is made.
    Refusal refusal{.reason = Reason::kCutInPlace,
                    .entry = here.origin,
                    .field = cut->field,
                    .title = here.title,
                    .note = here.note,
                    .line = n,
                    .cut = *cut};
    if (options_.keepOrder) return Refuse(std::move(refusal));
    // The nearest line that takes this entry whole and whose entry is whole
    // here; one whose own entry is cut there is taken first, since the
    // swap then mends two lines with one.
    std::size_t plain = 0;
    std::size_t mending = 0;
    for (std::size_t d = 1; d <= reach_ && mending == 0; ++d) {
      // At equal distance the later line is tried first. For d greater than n the unsigned n - d
      // wraps to a huge number, which the test against read_ rejects.
      for (const std::size_t m : {n + d, n - d}) {
        if (m < 1 || m > read_ || m == n) continue;
        const Slot& there = Line(m);
        // Both entries must be whole after the swap: this one at m, and that one at n.
        if (there.moved || CutAt(here, m, options_) || CutAt(there, n, options_)) continue;
        if (m > n && CutAt(there, m, options_)) {
          mending = m;
          break;
        }
        // Remembers the nearest ordinary partner, but the search goes on for a mending one.
        if (plain == 0) plain = m;
      }
    }
    const std::size_t m = mending != 0 ? mending : plain;
    if (m == 0) {
      // The refusal keeps the cut and the line found above; only its reason changes.
      refusal.reason = Reason::kNoPlace;
      return Refuse(std::move(refusal));
    }
    Slot& there = Line(m);
    // Must be worked out before the swap, while the partner still stands at its own line.
    const std::optional<Cut> thereCut = CutAt(there, m, options_);
    std::swap(here, there);
    // Each entry moves at most once, so the `from` of a move is also the entry's number in the
    // source.
    here.moved = true;
    there.moved = true;
    result_.moved += 2;
    if (options_.onMove) {
      // The swap has been done: the entry that was cut at n is now `there`, and its partner is
      // `here`. The caller hears of the cut entry first.
      options_.onMove(Move{.from = n, .to = m, .title = there.title, .cutAtFrom = true,
                           .cut = *cut, .with = here.title});
      options_.onMove(Move{.from = m, .to = n, .title = here.title,
                           .cutAtFrom = thereCut.has_value(), .cut = thereCut.value_or(Cut{}),
                           .with = there.title});
    }
    return true;
  }

  const EntrySource& source_;
  const WriteOptions& options_;
  WriteResult& result_;
  std::size_t reach_ = 0;
  std::vector<Slot> slots_;
  std::size_t read_ = 0;
  bool ended_ = false;
};

// --- Putting in place ----------------------------------------------------------

// One of the two files: its name in the folder, whether it was there, and
// how its replacement is undone.
struct Target {
  std::string name;
  bool existed = false;
  mode_t mode = 0;  // of an existing regular file
  bool regular = false;
  // Records which way PutOne went, since UndoOne and DropOld must each do something different for
  // it.
  enum class Put : std::uint8_t { kNot, kRenamed, kExchanged, kMovedAside } put = Put::kNot;
  std::string aside;  // kMovedAside: where the old file is
};

// Takes a negative errno, stores it as a positive one, and returns it unchanged, so that a caller
// can report and return in one statement.
int Fail(WriteResult& result, int error, std::string step) {
  result.outcome = WriteResult::Outcome::kFailed;
  result.error = -error;
  result.step = std::move(step);
  return error;
}

// A name for the old file while the new one takes its place, where the
// file system cannot exchange two names.
std::string AsideName(WriterSystem& system, std::string_view output) {
  std::array<char, kNewFileTagDigits + 1> digits{};
  (void)std::snprintf(digits.data(), digits.size(), "%08x",
                      static_cast<unsigned>(system.RandomTag()));
  return std::string(NewFileStem(kWriterProgram, output).view()) + digits.data();
}

// Puts `file` in the place of `target`; 0 or -errno (then nothing changed).
int PutOne(WriterSystem& system, int folder, NewFile& file, Target& target,
           std::string_view output, WriteResult& result) {
  const char* name = target.name.c_str();
  if (!target.existed) {
    // Nothing was there before, so a plain rename is enough and removing the file undoes it.
    if (const int r = system.Rename(folder, file.Name().c_str(), name); r < 0) {
      return Fail(result, r, "renaming " + file.Name() + " to " + target.name);
    }
    target.put = Target::Put::kRenamed;
    file.Release();
    return 0;
  }
  const int exchanged = system.Exchange(folder, file.Name().c_str(), name);
  if (exchanged == 0) {
    // The NewFile is not released: its name must still be known, to swap back in UndoOne or to
    // delete the old file in DropOld.
    target.put = Target::Put::kExchanged;  // the new file's name holds the old file now
    return 0;
  }
  // These three codes are how a kernel or file system without the exchange answers, and lead to
  // the two renames below; other errors stop here with nothing changed.
  if (exchanged != -EINVAL && exchanged != -ENOSYS && exchanged != -ENOTSUP) {
    return Fail(result, exchanged, "exchanging " + file.Name() + " and " + target.name);
  }
  for (int attempt = 0; attempt < kNewFileAttempts; ++attempt) {
    target.aside = AsideName(system, output);
    struct stat taken {};
    // A rename silently replaces an existing file, so the search stops at the first name that is
    // reported as missing.
    if (system.StatAt(folder, target.aside.c_str(), taken) == -ENOENT) break;
  }
  // From here until the next rename succeeds, the folder has no file under the target's name.
  if (const int r = system.Rename(folder, name, target.aside.c_str()); r < 0) {
    return Fail(result, r, "renaming " + target.name + " to " + target.aside);
  }
  // On failure the old file is renamed back to its place before the error is reported, so `put`
  // stays kNot.
  if (const int r = system.Rename(folder, file.Name().c_str(), name); r < 0) {
    (void)system.Rename(folder, target.aside.c_str(), name);
    return Fail(result, r, "renaming " + file.Name() + " to " + target.name);
  }
  target.put = Target::Put::kMovedAside;
  file.Release();
  return 0;
}

// Undoes PutOne; false when it cannot.
bool UndoOne(WriterSystem& system, int folder, NewFile& file, Target& target) {
  const char* name = target.name.c_str();
  switch (target.put) {
    case Target::Put::kNot:
      return true;
    case Target::Put::kRenamed:
      return system.Unlink(folder, name) == 0;
    case Target::Put::kExchanged:
      // Swapping back gives the new file its own name again, under which the clean-up of
      // WriteCatalogue then removes it.
      return system.Exchange(folder, file.Name().c_str(), name) == 0;
    case Target::Put::kMovedAside:
      // The rename puts the old file over the new one, which is gone with that; no separate delete
      // is needed.
      return system.Rename(folder, target.aside.c_str(), name) == 0;
  }
  return false;
}

// Removes what holds the old file once the new one is in place.
void DropOld(WriterSystem& system, int folder, NewFile& file, Target& target) {
  // Failures to delete are ignored here, as both new files are already in place and only a spare
  // copy would stay behind.
  if (target.put == Target::Put::kMovedAside) (void)system.Unlink(folder, target.aside.c_str());
  if (target.put == Target::Put::kExchanged) file.Remove(folder);
}

// True when `name` is one of the writer's new files for `output`: the stem
// and kNewFileTagDigits hexadecimal digits.
bool IsNewFileName(std::string_view name, std::string_view output) {
  const ShortString<255> stem = NewFileStem(kWriterProgram, output);
  if (name.size() != stem.view().size() + kNewFileTagDigits) return false;
  if (!name.starts_with(stem.view())) return false;
  // Capital digits do not match, since the names are made with %08x, which writes small letters.
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.view().size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the user's own regular new files that a killed write left.
void RemoveLeftNewFiles(WriterSystem& system, int folder) {
  // The folder is opened anew because closedir also closes the descriptor it works on, and the
  // caller's must stay open.
  const int listing = RetryOnInterrupt(::openat, folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be listed only skips this tidying; the write itself goes on.
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    (void)CloseOnce(listing);
    return;
  }
  // Names are gathered first and deleted after the listing is closed, so the folder does not
  // change while it is being read.
  std::vector<std::string> left;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (IsNewFileName(name, kTitlesName) || IsNewFileName(name, kNotesName)) {
      left.emplace_back(name);
    }
  }
  ::closedir(dir);
  for (const std::string& name : left) {
    struct stat info {};
    if (system.StatAt(folder, name.c_str(), info) != 0) continue;
    // A link or a folder with a matching name is left alone, and so is another user's file.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    (void)system.Unlink(folder, name.c_str());
  }
}

// Looks at the file `output` in the folder: its spelling, whether it is
// there, its permissions. -errno when it is there but no regular file.
int LookAt(WriterSystem& system, int folder, std::string_view output, Target& target,
           WriteResult& result) {
  target.name = OnDiskName(folder, output).value_or(std::string(output));
  struct stat info {};
  const int r = system.StatAt(folder, target.name.c_str(), info);
  // A missing file is no error: `existed` stays false and PutOne will use a plain rename.
  if (r == -ENOENT) return 0;
  if (r < 0) return Fail(result, r, "looking at " + target.name);
  target.existed = true;
  // `regular` stays false, so no permissions are copied from the link or from what it points to.
  if (S_ISLNK(info.st_mode)) return 0;  // the link is replaced by a file of its own
  if (!S_ISREG(info.st_mode)) return Fail(result, -EISDIR, target.name + " is no regular file");
  target.regular = true;
  // Keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission bits.
  target.mode = info.st_mode & 07777;
  return 0;
}

}  // namespace

WriterSystem& PosixWriterSystem() {
  static PosixSystem system;
  return system;
}

// Both new files are written, flushed and closed before either old one is touched, so a failure up
// to that point leaves the catalogue as it was. Only then are they put in place one after the
// other, and the old files are deleted last.
WriteResult WriteCatalogue(int folder, const EntrySource& source, const WriteOptions& options,
                           WriterSystem& system) {
  WriteResult result;
  std::array<Target, 2> targets;
  const std::array<std::string_view, 2> outputs = {kTitlesName, kNotesName};
  for (std::size_t i = 0; i < 2; ++i) {
    targets[i].name = OnDiskName(folder, outputs[i]).value_or(std::string(outputs[i]));
  }
  result.titlesName = targets[0].name;
  result.notesName = targets[1].name;

  // Runs the same arranging and the same checks on the entries, but returns before the code that
  // creates or removes files.
  if (options.dryRun) {
    Arranger arranger(source, options, result);
    (void)arranger.Run([&](std::size_t line, const Slot& slot) {
      if (options.onLine) options.onLine(line, slot.title, slot.note);
      return true;
    });
    return result;
  }

  for (std::size_t i = 0; i < 2; ++i) {
    if (LookAt(system, folder, outputs[i], targets[i], result) < 0) return result;
  }
  // Must come before the new files are made: their names have the same form, and this would delete
  // them too.
  if (options.removeLeftFiles) RemoveLeftNewFiles(system, folder);
  // The buffers are large: off the stack.
  auto titles = std::make_unique<NewFile>(system);
  auto notes = std::make_unique<NewFile>(system);
  const std::array<NewFile*, 2> files = {titles.get(), notes.get()};
  // Runs at every return from here on and removes new files that were not released. It is declared
  // after `titles` and `notes`, so it is destroyed before the objects it points to.
  struct Cleanup {
    int folder;
    std::array<NewFile*, 2> files;
    ~Cleanup() {
      for (NewFile* file : files) file->Remove(folder);
    }
  } cleanup{folder, files};

  for (std::size_t i = 0; i < 2; ++i) {
    if (const int r = files[i]->Make(folder, outputs[i]); r < 0) {
      (void)Fail(result, r, "making a new file for " + targets[i].name);
      return result;
    }
  }
  std::string stored;
  Arranger arranger(source, options, result);
  const bool arranged = arranger.Run([&](std::size_t line, const Slot& slot) {
    if (options.onLine) options.onLine(line, slot.title, slot.note);
    const std::array<const std::string*, 2> fields = {&slot.title, &slot.note};
    for (std::size_t i = 0; i < 2; ++i) {
      // Both fields get the key of the line where the entry now stands, not of its place in the
      // source.
      stored = ScrambledLine(*fields[i], line, options.keyStart, options.keyPeriod);
      stored += kLineEnd;
      if (const int r = files[i]->Append(stored); r < 0) {
        (void)Fail(result, r, "writing " + files[i]->Name());
        return false;
      }
    }
    return true;
  });
  // The reason is already in `result`, set by the arranger or by Fail in the callback.
  if (!arranged) return result;

  for (std::size_t i = 0; i < 2; ++i) {
    NewFile& file = *files[i];
    // The last bytes are still in the buffer, and the flush below would not cover them.
    if (const int r = file.Drain(); r < 0) {
      (void)Fail(result, r, "writing " + file.Name());
      return result;
    }
    // The permissions are set before the file gets its final name, so it never appears there with
    // others. A file that is new or replaces a link keeps those it was created with.
    if (targets[i].regular) {
      if (const int r = system.Fchmod(file.Fd(), targets[i].mode); r < 0) {
        (void)Fail(result, r, "setting the permissions of " + file.Name());
        return result;
      }
    }
    // Flushed before the rename, so that a crash cannot leave the final name on a file whose
    // content never reached the disk.
    if (const int r = system.Fsync(file.Fd()); r < 0) {
      (void)Fail(result, r, "flushing " + file.Name());
      return result;
    }
    // Some file systems report a failed write only at the close, so its result counts as well.
    if (const int r = file.CloseFile(); r < 0) {
      (void)Fail(result, r, "closing " + file.Name());
      return result;
    }
  }

  if (PutOne(system, folder, *files[0], targets[0], outputs[0], result) < 0) return result;
  // A failed PutOne has not replaced the second file, so only the first has to be taken back to
  // keep the pair together.
  if (PutOne(system, folder, *files[1], targets[1], outputs[1], result) < 0) {
    if (!UndoOne(system, folder, *files[0], targets[0])) {
      result.mixed = true;
      // The old film1.inf is kept under the name it has now, for a rescue.
      if (targets[0].put == Target::Put::kExchanged) result.oldTitlesKept = files[0]->Name();
      if (targets[0].put == Target::Put::kMovedAside) result.oldTitlesKept = targets[0].aside;
      // After an exchange this name belongs to the old film1.inf; without the release the clean-up
      // would delete the only copy of it.
      files[0]->Release();
    }
    return result;
  }
  for (std::size_t i = 0; i < 2; ++i) DropOld(system, folder, *files[i], targets[i]);
  // Makes the renames themselves last through a crash. A failure is noted apart and leaves the
  // outcome alone, because both files are already in place.
  if (const int r = system.Fsync(folder); r < 0) result.folderFlushError = -r;
  return result;
}

// --- Texts ----------------------------------------------------------------------

std::string_view FieldName(Field field) { return field == Field::kTitle ? "title" : "note"; }

std::string Ordinal(std::size_t n) {
  const std::size_t lastTwo = n % 100;
  std::string_view suffix = "th";
  // 11, 12 and 13 keep "th" in every hundred: 112 gives "112th", while 121 gives "121st".
  if (lastTwo < 11 || lastTwo > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + std::string(suffix);
}

std::string QuotedTitle(std::string_view text) {
  std::string quoted = "\"";
  AppendCp437AsUtf8(text, quoted);
  quoted += '"';
  return quoted;
}

std::string DescribeCut(std::size_t line, const Cut& cut) {
  std::string text = "at line " + std::to_string(line) + " ";
  text += cut.field == Field::kTitle ? "its " + Ordinal(cut.byte) + " byte"
                                     : "the " + Ordinal(cut.byte) + " byte of its note";
  text += cut.stored == kFileEndByte
              ? " would be stored as 0x1A, which ends the file for filmlist"
              : " would be stored as CR, which ends the line for filmlist";
  return text;
}

std::string DescribeMove(const Move& move) {
  std::string text = QuotedTitle(move.title) + " is entry " + std::to_string(move.to) +
                     " now, not " + std::to_string(move.from) + ": ";
  // An entry moved only to make room has no cut to describe, so the entry it changed places with
  // is named as the cause.
  text += move.cutAtFrom ? DescribeCut(move.from, move.cut)
                         : "it changed places with " + QuotedTitle(move.with);
  return text;
}

std::string DescribeRefusal(const Refusal& refusal, std::string_view word) {
  std::string text = std::string(word) + " " + std::to_string(refusal.entry);
  const std::string field = ", " + std::string(FieldName(refusal.field)) + ": ";
  switch (refusal.reason) {
    case Reason::kNone:
      return text;
    case Reason::kHoldsCarriageReturn:
      return text + field + "holds a line break (CR), which a catalogue line cannot hold";
    case Reason::kHoldsLineFeed:
      return text + field + "holds a line break (LF), which a catalogue line cannot hold";
    case Reason::kHoldsNul:
      return text + field + "holds the byte 0, which a catalogue line cannot hold";
    case Reason::kTooLong:
      return text + field + std::to_string(refusal.length) +
             " bytes in code page 437, more than the " + std::to_string(kFieldMax) +
             " a catalogue line holds";
    case Reason::kCutInPlace:
      return text + " " + QuotedTitle(refusal.title) + ": " + DescribeCut(refusal.line, refusal.cut) +
             ", and the order is to be kept";
    case Reason::kNoPlace: {
      const std::string_view of = refusal.cut.field == Field::kTitle ? "its" : "its note's";
      // Cut positions count from 1 and string positions from 0. In code page 437 a byte is one
      // character, so the same number serves for "byte" and "character" in the text.
      const std::size_t at = refusal.cut.byte - 1;
      const std::string_view fieldText =
          refusal.cut.field == Field::kTitle ? std::string_view(refusal.title)
                                             : std::string_view(refusal.note);
      std::string character;
      if (at < fieldText.size()) {
        // The cast keeps bytes from 0x80 on from becoming negative indexes where char is signed.
        character = " \"" +
                    std::string(kCp437Utf8[static_cast<std::uint8_t>(fieldText[at])].view()) + "\"";
      }
      return text + " " + QuotedTitle(refusal.title) + ": " + DescribeCut(refusal.line, refusal.cut) +
             ", and no line near it takes it and the entry there whole; respell " +
             std::string(of) + " " + Ordinal(refusal.cut.byte) + " character" + character;
    }
  }
  return text;
}

std::string EntryLimitNote(std::size_t entries) {
  return std::to_string(entries) + " entries: filmlist lists at most " +
         std::to_string(kEntryLimit) + ", so filmcall list fails on this catalogue until it has " +
         std::to_string(kEntryLimit) + " or fewer";
}

}  // namespace film::catalogue
