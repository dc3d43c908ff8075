// filmcall export: catalogue entries to CSV, by the catalogue library's
// entries, code page table and CSV writer, and the lister's title sort.
#include "filmcall/export.h"

#include <array>
#include <cstring>
#include <memory>

#include "catalogue/cp437.h"
#include "catalogue/entries.h"
#include "catalogue/jsonl.h"
#include "common/film_set.h"
#include "filmcall/catalogue_pair.h"
#include "filmcall/cut_catalogue.h"
#include "filmcall/find.h"
#include "lister/text_lines.h"
#include "lister/title_sort.h"

namespace film::call {
namespace {

using catalogue::EntryReader;
using catalogue::FolderFile;

// Appends the record of entry `number` to `record` (a JSON line replaces
// what it holds); `converted` and `guarded` are rooms the caller reuses.
void AppendRecord(std::size_t number, const TextLine& title, const TextLine& note,
                  const ExportFormat& format, std::string& converted, std::string& guarded,
                  std::string& record) {
  // JSON needs both texts at once, so `guarded` serves here as the second buffer and holds the
  // note; no formula guard is put in.
  if (format.jsonl) {
    converted.clear();
    catalogue::AppendCp437AsUtf8(title.view(), converted);
    guarded.clear();
    catalogue::AppendCp437AsUtf8(note.view(), guarded);
    catalogue::JsonLine(record)
        .Number("entry", number)
        .String("title", converted)
        .String("note", guarded)
        .End();
    return;
  }
  const auto field = [&](const TextLine& text) {
    converted.clear();
    catalogue::AppendCp437AsUtf8(text.view(), converted);
    guarded.clear();
    // The guard is chosen from the converted text and put before it, so AppendCsvField sees both
    // as one field.
    if (format.formulaGuard) guarded += catalogue::FormulaGuard(converted);
    guarded += converted;
    AppendCsvField(guarded, record, format.delimiter);
  };
  field(title);
  record += format.delimiter;
  field(note);
  record += "\r\n";
}

// The sorted entries: at most a listing's worth, kept in tables of a fixed
// size.
struct SortedEntries {
  // Titles, notes and keys share one row for each entry, in catalogue order. Sorting leaves titles
  // and notes in place; `index` tells the order, holding entry numbers from 1.
  std::array<TextLine, kEntryLimit> titles;
  std::array<TextLine, kEntryLimit> notes;
  std::array<EntryText, kEntryLimit> keys;
  std::array<std::int16_t, kEntryLimit> index;
};

// 0, or the status said through `report` (after `out` is flushed) when
// `entries` of `folder` met a read error.
int ReadFailed(const CatalogueFolder& folder, const EntryReader& entries, std::ostream& out,
               const Reporter& report) {
  int error = 0;
  if (entries.Failed(error) < 0) return 0;
  out.flush();
  return PairReadFailed(entries, folder.Path(), PairUse::kRead, report);
}

// The sorted export's read: every entry into `kept` (`count` of them), put
// in the listing's order: 0, or the status said through `report` on a read
// error or when there are more entries than that order exists for.
int ReadSorted(const CatalogueFolder& folder, EntryReader& entries, SortedEntries& kept,
               std::size_t& count, std::ostream& out, const Reporter& report) {
  count = 0;
  while (count < kEntryLimit && entries.Next(kept.titles[count], kept.notes[count])) ++count;
  if (count == kEntryLimit) {
    while (entries.Skip()) {
    }
  }
  if (const int status = ReadFailed(folder, entries, out, report); status != 0) return status;
  if (entries.Count() > kEntryLimit) {
    return report.Fail(Outcome::kRefused,
                       "--sorted takes the listing's order, which exists for at most " +
                           std::to_string(kEntryLimit) + " entries; this catalogue has " +
                           std::to_string(entries.Count()) +
                           " (export without --sorted takes them all)");
  }
  for (std::size_t n = 0; n < count; ++n) {
    kept.keys[n].Assign(kept.titles[n].bytes());
    kept.index[n] = static_cast<std::int16_t>(n + 1);
  }
  if (count != 1) {
    OrderTitles(std::span(kept.keys).first(count), std::span(kept.index).first(count));
  }
  return 0;
}

// Writes the records of the `count` entries of `kept`, in its order, to `out`.
void WriteSorted(const SortedEntries& kept, std::size_t count, const ExportFormat& format,
                 std::ostream& out) {
  std::string converted;
  std::string guarded;
  std::string record;
  for (std::size_t k = 0; k < count && out; ++k) {
    const auto at = static_cast<std::size_t>(kept.index[k] - 1);
    record.clear();
    AppendRecord(at + 1, kept.titles[at], kept.notes[at], format, converted, guarded, record);
    out << record;
  }
}

// Writes the record of every entry still to come from `entries`, as they
// come, to `out`: 0, or the status said through `report` on a read error.
int WriteAsRead(const CatalogueFolder& folder, EntryReader& entries, const ExportFormat& format,
                std::ostream& out, const Reporter& report) {
  std::string converted;
  std::string guarded;
  std::string record;
  TextLine title;
  TextLine note;
  while (out && entries.Next(title, note)) {
    record.clear();
    AppendRecord(entries.Count(), title, note, format, converted, guarded, record);
    out << record;
  }
  return ReadFailed(folder, entries, out, report);
}

}  // namespace

int ExportFolder(const CatalogueFolder& folder, const ExportFormat& format,
                 LineKeys keys, std::ostream& out, const Reporter& report) {
  std::array<FolderFile, 2> files;
  if (const int status = OpenCataloguePair(folder, report, files); status != 0) return status;
  EntryReader entries(files[0], files[1], keys);
  // The sorted export reads its entries before it writes anything.
  std::unique_ptr<SortedEntries> kept;
  std::size_t keptCount = 0;
  if (format.sorted) {
    kept = std::make_unique<SortedEntries>();
    if (const int status = ReadSorted(folder, entries, *kept, keptCount, out, report);
        status != 0) {
      return status;
    }
  }
  if (!format.jsonl) {
    out << catalogue::CsvStart(format.byteOrderMark) << "title" << format.delimiter
        << "note\r\n";
  }
  if (format.sorted) {
    WriteSorted(*kept, keptCount, format, out);
  } else if (const int status = WriteAsRead(folder, entries, format, out, report); status != 0) {
    return status;
  }
  out.flush();
  if (!out) return kExportOutputFailed;
  catalogue::CatalogueEnds ends;
  if (!entries.ReadEnds(ends)) return ReadFailed(folder, entries, out, report);
  SayCut(ends, report);
  return StatusOf(Outcome::kDone);
}

}  // namespace film::call
