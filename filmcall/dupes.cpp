// filmcall dupes: one pass that keeps the title keys, a sort of the
// entries by key, the groups split by year, and the passes that print them.
#include "filmcall/dupes.h"

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>

#include "catalogue/cp437.h"
#include "catalogue/entries.h"
#include "catalogue/fold.h"
#include "catalogue/jsonl.h"
#include "filmcall/catalogue_pair.h"
#include "filmcall/find.h"
#include "lister/text_lines.h"

namespace film::call {
namespace {

using catalogue::EntryReader;
using catalogue::FolderFile;

// Reads the catalogue once into a DupesIndex, groups the entries whose title keys are equal, then
// rereads the catalogue to print their texts. DupesInFolder drives this: Add for each entry,
// MakeGroups once after the last, then one reading for each batch of members. The index keeps no
// titles or notes, so the printing passes fetch them again and compare title keys with the first
// reading to notice a changed catalogue. A member's place in members_ is its place in the output,
// which is why groups and members are kept in the same order.
constexpr std::string_view kLikelySameHeading = "likely the same:";
constexpr std::string_view kOtherYearsHeading = "same title, other years:";

// The texts of the entries of one printing pass.
struct Batch {
  std::array<TextLine, kDupesBatch> titles;
  std::array<TextLine, kDupesBatch> notes;
  // (entry number, place in the batch), by entry number.
  std::array<std::pair<std::uint32_t, std::uint32_t>, kDupesBatch> wanted;
};

}  // namespace

bool DupesIndex::Add(std::string_view title, std::string_view note) {
  if (records_.size() >= kDupesEntryLimit) return false;
  catalogue::TitleKey(title, key_);
  // Both limits are tested before anything is stored, so a refused entry leaves records_ and keys_
  // as they were. This bound also keeps keyAt well within 32 bits.
  if (keys_.size() + key_.size() > kDupesKeyBytes) return false;
  records_.push_back({static_cast<std::uint32_t>(keys_.size()),
                      static_cast<std::uint16_t>(key_.size()), catalogue::NoteYear(note)});
  keys_ += key_;
  return true;
}

// The view points into keys_, so a later Add, which may move that string, can invalidate it.
std::string_view DupesIndex::Key(std::uint32_t number) const {
  const Record& r = records_[number - 1];
  return std::string_view(keys_).substr(r.keyAt, r.keyLength);
}

std::uint16_t DupesIndex::Year(std::uint32_t number) const {
  return records_[number - 1].year;
}

void DupesIndex::AddTitle(std::span<const std::uint32_t> title) {
  // The years of the title's entries, each with the number of its entries
  // (0 stands for the entries without a year).
  std::vector<std::pair<std::uint16_t, std::size_t>> years;
  for (const std::uint32_t n : title) {
    const std::uint16_t year = Year(n);
    const auto known = std::find_if(years.begin(), years.end(),
                                    [&](const auto& seen) { return seen.first == year; });
    if (known == years.end()) {
      years.emplace_back(year, 1);
    } else {
      ++known->second;
    }
  }
  const auto entriesOf = [&](std::uint16_t year) {
    return std::find_if(years.begin(), years.end(),
                        [&](const auto& seen) { return seen.first == year; })->second;
  };
  const auto add = [&](DupesKind kind, std::size_t least, auto&& take) {
    const std::size_t begin = members_.size();
    for (const std::uint32_t n : title) {
      if (take(n)) members_.push_back(n);
    }
    if (members_.size() - begin < least) {
      members_.resize(begin);
      return;
    }
    groups_.push_back({kind, begin, members_.size(), title.front()});
  };
  const auto dated = std::count_if(years.begin(), years.end(),
                                   [](const auto& seen) { return seen.first != 0; });
  if (dated <= 1) {
    add(DupesKind::kLikelySame, 2, [](std::uint32_t) { return true; });
    return;
  }
  for (const auto& [year, count] : years) {
    if (count < 2) continue;
    add(DupesKind::kLikelySame, 2, [&, y = year](std::uint32_t n) { return Year(n) == y; });
  }
  // The others of the title, each its year's only entry (or the only one
  // without a year), beside the groups of the title said before them.
  add(DupesKind::kOtherYears, 1, [&](std::uint32_t n) { return entriesOf(Year(n)) < 2; });
}

void DupesIndex::MakeGroups() {
  groups_.clear();
  members_.clear();
  std::vector<std::uint32_t> order(records_.size());
  std::iota(order.begin(), order.end(), std::uint32_t{1});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return Key(a) < Key(b); });
  for (std::size_t at = 0; at < order.size();) {
    std::size_t end = at + 1;
    while (end < order.size() && Key(order[end]) == Key(order[at])) ++end;
    if (end - at >= 2) AddTitle(std::span(order).subspan(at, end - at));
    at = end;
  }
  std::stable_sort(groups_.begin(), groups_.end(), [&](const Group& a, const Group& b) {
    if (a.titleFirst != b.titleFirst) return a.titleFirst < b.titleFirst;
    if (a.kind != b.kind) return a.kind == DupesKind::kLikelySame;
    return members_[a.begin] < members_[b.begin];
  });
  // The members in the order of the groups, so that printing walks them once.
  std::vector<std::uint32_t> ordered;
  ordered.reserve(members_.size());
  for (Group& g : groups_) {
    const std::size_t begin = ordered.size();
    const std::span<const std::uint32_t> group =
        std::span<const std::uint32_t>(members_).subspan(g.begin, g.end - g.begin);
    ordered.insert(ordered.end(), group.begin(), group.end());
    g = {g.kind, begin, ordered.size(), g.titleFirst};
  }
  members_ = std::move(ordered);
}

namespace {

// The first pass: the title key and year of every entry of `folder`, read
// with the line keys `keys`, into `index`: 0, or the status said through
// `report` when the pair cannot be read or holds more than dupes compares.
int ReadIndex(const CatalogueFolder& folder, LineKeys keys, DupesIndex& index,
              const Reporter& report) {
  std::array<FolderFile, 2> files;
  if (const int status = OpenCataloguePair(folder, report, files); status != 0) return status;
  EntryReader entries(files[0], files[1], keys);
  TextLine title;
  TextLine note;
  while (entries.Next(title, note)) {
    if (!index.Add(title.view(), note.view())) {
      return report.Fail(Outcome::kTrouble,
                         "the catalogue in " + folder.Path() +
                             " holds more entries than dupes compares (at most " +
                             std::to_string(kDupesEntryLimit) + " entries and " +
                             std::to_string(kDupesKeyBytes >> 20) + " MiB of titles)");
    }
  }
  return PairReadFailed(entries, folder.Path(), PairUse::kRead, report);
}

// A printing pass's read: the texts of the `count` members of `index` from
// Members()[chunk] on, read with the line keys `keys`, into `batch`: 0, or
// the status said through `report` (after its output is flushed when the
// catalogue changed since the first pass) when they cannot all be read.
int ReadBatch(const CatalogueFolder& folder, LineKeys keys, const DupesIndex& index,
              std::size_t chunk, std::size_t count, Batch& batch, const Reporter& report) {
  const auto& members = index.Members();
  for (std::size_t i = 0; i < count; ++i) {
    batch.wanted[i] = {members[chunk + i], static_cast<std::uint32_t>(i)};
  }
  std::sort(batch.wanted.begin(), batch.wanted.begin() + static_cast<std::ptrdiff_t>(count));
  std::array<FolderFile, 2> files;
  if (const int status = OpenCataloguePair(folder, report, files); status != 0) return status;
  EntryReader entries(files[0], files[1], keys);
  TextLine title;
  TextLine note;
  std::string key;
  std::size_t next = 0;
  while (next < count) {
    const std::uint32_t wanted = batch.wanted[next].first;
    if (entries.Count() + 1 < wanted) {
      if (!entries.Skip()) break;
      continue;
    }
    if (!entries.Next(title, note)) break;
    catalogue::TitleKey(title.view(), key);
    if (key != index.Key(wanted)) break;
    for (; next < count && batch.wanted[next].first == wanted; ++next) {
      batch.titles[batch.wanted[next].second] = title;
      batch.notes[batch.wanted[next].second] = note;
    }
  }
  if (const int status = PairReadFailed(entries, folder.Path(), PairUse::kRead, report);
      status != 0) {
    return status;
  }
  if (next < count) {
    report.Out().flush();
    return report.Fail(Outcome::kBusy, "the catalogue in " + folder.Path() +
                                           " changed while dupes read it; run it again");
  }
  return 0;
}

// Prints the groups of dupes, a batch of their entries at a time.
class DupesPrinter {
 public:
  // Prints through `terminal` (the texts' character set) to `out` as `format`.
  DupesPrinter(const DupesIndex& index, OutputFormat format,
               catalogue::Cp437Converter& terminal, std::ostream& out)
      : index_(index), format_(format), terminal_(terminal), out_(out) {}

  // Prints the `count` members from Members()[chunk] on, their texts in `batch`.
  void Print(std::size_t chunk, std::size_t count, const Batch& batch) {
    const auto& groups = index_.Groups();
    const auto& members = index_.Members();
    for (std::size_t i = 0; i < count && out_; ++i) {
      const std::size_t at = chunk + i;
      while (group_ + 1 < groups.size() && groups[group_].end <= at) ++group_;
      const auto& g = groups[group_];
      const std::uint32_t number = members[at];
      titleText_.clear();
      terminal_.AppendTo(batch.titles[i].view(), titleText_);
      noteText_.clear();
      terminal_.AppendTo(batch.notes[i].view(), noteText_);
      if (format_ == OutputFormat::kJsonl) {
        PrintJsonl(g.kind, number);
        continue;
      }
      if (at == g.begin) {
        if (group_ != 0) out_ << "\n";
        out_ << (g.kind == DupesKind::kLikelySame ? kLikelySameHeading : kOtherYearsHeading)
             << "\n";
      }
      EntryTextLine(number, titleText_, noteText_, line_);
      out_ << line_;
    }
  }

 private:
  // The JSON line of the entry `number`, of the current group of kind `kind`.
  void PrintJsonl(DupesKind kind, std::uint32_t number) {
    catalogue::JsonLine json(line_);
    json.Number("group", group_ + 1)
        .String("kind", kind == DupesKind::kLikelySame ? "likely-same" : "other-years")
        .Number("entry", number)
        .String("title", titleText_)
        .String("note", noteText_);
    if (index_.Year(number) != 0) {
      json.Number("year", index_.Year(number));
    } else {
      json.Null("year");
    }
    out_ << json.End();
  }

  const DupesIndex& index_;
  OutputFormat format_;
  catalogue::Cp437Converter& terminal_;
  std::ostream& out_;
  std::size_t group_ = 0;  // the group of the entry printed last
  std::string line_;
  std::string titleText_;
  std::string noteText_;
};

}  // namespace

int DupesInFolder(const CatalogueFolder& folder, OutputFormat format, const std::string& charset,
                  LineKeys keys, const Reporter& report) {
  catalogue::Cp437Converter terminal(format == OutputFormat::kText ? charset : "UTF-8");
  if (!terminal.Ready()) {
    return report.Fail(Outcome::kTrouble,
                       "the C library cannot convert code page 437 to " + charset);
  }
  std::ostream& out = report.Out();
  DupesIndex index;
  if (const int status = ReadIndex(folder, keys, index, report); status != 0) return status;
  index.MakeGroups();
  const std::size_t members = index.Members().size();
  auto batch = std::make_unique<Batch>();
  DupesPrinter printer(index, format, terminal, out);
  for (std::size_t chunk = 0; chunk < members && out; chunk += kDupesBatch) {
    const std::size_t count = std::min(kDupesBatch, members - chunk);
    if (const int status = ReadBatch(folder, keys, index, chunk, count, *batch, report);
        status != 0) {
      return status;
    }
    printer.Print(chunk, count, *batch);
  }
  out.flush();
  if (!out) return report.OutputLost();
  return StatusOf(index.Groups().empty() ? Outcome::kDone : Outcome::kNo);
}

}  // namespace film::call
