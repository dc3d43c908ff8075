// WriteCatalogue: arranging entries so that no stored line is cut, and
// replacing film1.inf and film2.inf as one set through the file layer.
#include "catalogue/writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "catalogue/entries.h"
#include "catalogue/lines.h"
#include "common/film_set.h"
#include "common/new_file.h"
#include "lister/scramble.h"
#include "lister/text_lines.h"
#include "platform/dos_names.h"

namespace film::catalogue {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::array<std::string_view, 2> kOutputs = {kTitlesName, kNotesName};

// --- Arranging ----------------------------------------------------------------

struct Slot : Entry {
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
  const std::uint8_t key = LineKey(line, options.keys);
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

// One new file of the pair and a buffer of a fixed size before it.
class PairFile {
 public:
  files::NewFile file;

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
    if (buffered_ == 0) return 0;
    const int r = file.Write(std::span(buffer_).first(buffered_));
    buffered_ = 0;
    return r;
  }

 private:
  // Two lines of the longest kind fit many times over.
  std::array<std::uint8_t, 65536> buffer_{};
  std::size_t buffered_ = 0;
};


// The window over the entries: line n is decided when the lines up to
// n + reach are read, and stored when no later decision can reach it.
class Arranger {
 public:
  Arranger(const EntrySource& source, const WriteOptions& options, WriteResult& result)
      : source_(source), options_(options), result_(result) {
    const std::size_t period = options.keys.period == 0 ? 1 : options.keys.period;
    // Every key a line can have lies within one period either side.
    reach_ = options.keepOrder ? 0 : std::min<std::size_t>(period, 256) - 1;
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
    Slot& slot = Line(read_ + 1);
    switch (source_(slot)) {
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

int Fail(WriteResult& result, int error, std::string step) {
  result.outcome = WriteResult::Outcome::kFailed;
  result.error = -error;
  result.step = std::move(step);
  return error;
}

// ".film1.inf.filmcall-new-": the stem of the new files of `output`.
std::string NewStem(std::string_view output) {
  return std::string(NewFileStem(kWriterProgram, output).view());
}

// ".film1.inf.filmcall-old-": the stem under which writes of earlier
// versions laid the old file aside, without a record. Never one the
// clean-up of new files removes, since a kill can leave the only copy of
// the old file under it.
std::string LegacyAsideStem(std::string_view output) {
  return "." + std::string(output) + "." + std::string(kWriterProgram) + "-old-";
}

// The spelling of `output` among the folder's `names`, chosen as
// ResolveDosName chooses; `output` itself when none is there.
std::optional<std::string> Spelled(std::span<const std::string> names, std::string_view output) {
  std::vector<std::string> spellings;
  for (const std::string& name : names) {
    if (EqualIgnoringAsciiCase(name, output)) spellings.push_back(name);
  }
  std::sort(spellings.begin(), spellings.end());
  return UsedSpelling(output, spellings);
}

bool HasRecord(std::span<const std::string> names) {
  const std::string stem = files::IntentStem(kWriterProgram);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return files::IsTaggedName(name, stem); });
}

// Puts back (or, without `act`, only finds) the old files that writes of
// earlier versions left aside in place of a missing output.
std::vector<PutBack> LeftAside(const files::Folder& folder, bool act) {
  std::vector<PutBack> found;
  files::System& system = folder.Calls();
  const int fd = folder.Descriptor();
  std::vector<std::string> names;
  if (system.List(fd, names) < 0 || HasRecord(names)) return found;
  std::sort(names.begin(), names.end());
  for (const std::string_view output : kOutputs) {
    if (Spelled(names, output)) continue;
    for (const std::string& name : names) {
      if (!files::IsTaggedName(name, LegacyAsideStem(output))) continue;
      struct stat info {};
      if (system.StatAt(fd, name.c_str(), info) != 0) continue;
      if (!S_ISREG(info.st_mode) || !files::OwnEntry(folder, info)) continue;
      const std::string target(output);
      if (act && files::RenameToFree(folder, name, target) != 0) continue;
      found.push_back({name, target});
      break;
    }
  }
  if (act && !found.empty()) (void)system.Sync(fd);
  return found;
}

// One of the two files: its name in the folder and the permissions of its
// new file.
struct Target {
  std::string name;
  mode_t mode = 0;
};

// Looks at the file `target.name`: the permissions its new file gets.
// -errno when it is there but neither a regular file nor a link.
int LookAt(const files::Folder& folder, Target& target, WriteResult& result) {
  files::System& system = folder.Calls();
  target.mode = files::NewFileMode(system);
  struct stat info {};
  const int r = system.StatAt(folder.Descriptor(), target.name.c_str(), info);
  if (r == -ENOENT) return 0;
  if (r < 0) return Fail(result, r, "looking at " + target.name);
  if (S_ISREG(info.st_mode)) {
    target.mode = info.st_mode & 07777;
    return 0;
  }
  if (S_ISLNK(info.st_mode)) {
    // The link is replaced by a file of its own, which allows no more than
    // the file it led to.
    files::Resolved where;
    if (files::Resolve(folder, target.name, where) == 0 && where.exists &&
        S_ISREG(where.info.st_mode)) {
      target.mode = files::NewFileMode(system, where.info.st_mode & 07777);
    }
    return 0;
  }
  return Fail(result, S_ISDIR(info.st_mode) ? -EISDIR : -EINVAL,
              target.name + " is no regular file");
}

// The names of the two files as the folder's `names` spell them, into
// `targets` and the result's titlesName and notesName.
void SpellTargets(std::span<const std::string> names, std::array<Target, 2>& targets,
                  WriteResult& result) {
  for (std::size_t i = 0; i < 2; ++i) {
    targets[i].name = Spelled(names, kOutputs[i]).value_or(std::string(kOutputs[i]));
  }
  result.titlesName = targets[0].name;
  result.notesName = targets[1].name;
}

// A dry run: every entry arranged and checked, each line handed to onLine,
// nothing written.
void ArrangeOnly(const EntrySource& source, const WriteOptions& options, WriteResult& result) {
  Arranger arranger(source, options, result);
  (void)arranger.Run([&](std::size_t line, const Slot& slot) {
    if (options.onLine) options.onLine(line, slot.title, slot.note);
    return true;
  });
}

// The targets whose file (or the file a link of its name leads to) has no
// write bit for its owner, into result.readOnly. False when there is one.
bool NoneReadOnly(const files::Folder& folder, const std::array<Target, 2>& targets,
                  WriteResult& result) {
  for (const Target& target : targets) {
    files::Resolved where;
    if (files::Resolve(folder, target.name, where) == 0 && where.exists &&
        S_ISREG(where.info.st_mode) && (where.info.st_mode & S_IWUSR) == 0) {
      result.readOnly.push_back(target.name);
    }
  }
  if (result.readOnly.empty()) return true;
  result.outcome = WriteResult::Outcome::kReadOnly;
  return false;
}

// Readies the folder listed into `names` (`listed`: the listing's result)
// for a write: no earlier write's record there, the old files left aside
// put back and the new files left removed (with
// removeLeftFiles), and the permissions of each target's new file. False when the write stops
// (`result` says why).
bool ReadyToWrite(const files::Folder& folder, int listed, std::vector<std::string>& names,
                  const WriteOptions& options, std::array<Target, 2>& targets,
                  WriteResult& result) {
  if (listed < 0) {
    (void)Fail(result, listed, "listing the folder");
    return false;
  }
  const std::string recordStem = files::IntentStem(kWriterProgram);
  for (const std::string& name : names) {
    if (!files::IsTaggedName(name, recordStem)) continue;
    result.outcome = WriteResult::Outcome::kUnsettled;
    result.pending = name;
    return false;
  }
  if (options.removeLeftFiles) {
    if (!PutBackLeftAside(folder).empty()) {
      if (const int r = folder.Calls().List(folder.Descriptor(), names); r < 0) {
        (void)Fail(result, r, "listing the folder");
        return false;
      }
      SpellTargets(names, targets, result);
    }
    const std::array<std::string, 2> stems = {NewStem(kTitlesName), NewStem(kNotesName)};
    (void)files::RemoveLeftFiles(folder, stems);
  }
  for (Target& target : targets) {
    if (LookAt(folder, target, result) < 0) return false;
  }
  return true;
}

// Makes the new file of each target, with the target's permissions. False
// when one cannot be made (`result` says why).
bool MakeNewFiles(const files::Folder& folder, const std::array<Target, 2>& targets,
                  std::array<PairFile, 2>& files, WriteResult& result) {
  for (std::size_t i = 0; i < 2; ++i) {
    if (const int r = files[i].file.Make(folder, NewStem(kOutputs[i]), targets[i].mode); r < 0) {
      (void)Fail(result, r, "making a new file for " + targets[i].name);
      return false;
    }
  }
  return true;
}

// Arranges the source's entries and appends each line, scrambled and ended,
// to the new files. False when the write stops (`result` says why).
bool WriteLines(const EntrySource& source, const WriteOptions& options,
                std::array<PairFile, 2>& files, WriteResult& result) {
  std::string stored;
  Arranger arranger(source, options, result);
  return arranger.Run([&](std::size_t line, const Slot& slot) {
    if (options.onLine) options.onLine(line, slot.title, slot.note);
    const std::array<const std::string*, 2> fields = {&slot.title, &slot.note};
    for (std::size_t i = 0; i < 2; ++i) {
      stored = ScrambledLine(*fields[i], line, options.keys);
      stored += kLineEnd;
      if (const int r = files[i].Append(stored); r < 0) {
        (void)Fail(result, r, "writing " + files[i].file.Name());
        return false;
      }
    }
    return true;
  });
}

// Writes out what the new files buffer and flushes them. False when that
// fails (`result` says why).
bool FinishNewFiles(std::array<PairFile, 2>& files, WriteResult& result) {
  for (PairFile& pair : files) {
    if (const int r = pair.Drain(); r < 0) {
      (void)Fail(result, r, "writing " + pair.file.Name());
      return false;
    }
    if (const int r = pair.file.Finish(); r < 0) {
      (void)Fail(result, r, "flushing " + pair.file.Name());
      return false;
    }
  }
  return true;
}

// Replaces the targets by the finished new files as one set; what came of
// it into `result`.
void PutInPlace(const files::Folder& folder, const std::array<Target, 2>& targets,
                std::array<PairFile, 2>& files, WriteResult& result) {
  files::ReplaceSet set(folder, kWriterProgram);
  for (std::size_t i = 0; i < 2; ++i) set.Add(std::move(files[i].file), targets[i].name);
  const files::ReplaceSet::Outcome outcome = set.Commit();
  result.folderFlushError = outcome.folderFlushError;
  result.oldKept = outcome.oldKept;
  if (outcome.error != 0) {
    (void)Fail(result, outcome.error, outcome.step);
    result.pending = outcome.pending;
  }
}

}  // namespace

std::vector<PutBack> PutBackLeftAside(const files::Folder& folder) {
  return LeftAside(folder, true);
}

bool LeftAsideToPutBack(const files::Folder& folder) { return !LeftAside(folder, false).empty(); }

WriteResult WriteCatalogue(const files::Folder& folder, const EntrySource& source,
                           const WriteOptions& options) {
  WriteResult result;
  std::vector<std::string> names;
  const int listed = folder.Calls().List(folder.Descriptor(), names);
  std::array<Target, 2> targets;
  SpellTargets(names, targets, result);
  if (!NoneReadOnly(folder, targets, result)) return result;
  if (options.dryRun) {
    ArrangeOnly(source, options, result);
    return result;
  }
  if (!ReadyToWrite(folder, listed, names, options, targets, result)) return result;
  // The buffers are large: off the stack.
  auto files = std::make_unique<std::array<PairFile, 2>>();
  if (!MakeNewFiles(folder, targets, *files, result)) return result;
  if (!WriteLines(source, options, *files, result)) return result;
  if (!FinishNewFiles(*files, result)) return result;
  PutInPlace(folder, targets, *files, result);
  return result;
}

}  // namespace film::catalogue
