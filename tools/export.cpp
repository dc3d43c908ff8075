// filmcall export: catalogue files to CSV, with the shared text-line rules,
// descrambler, title sort and code page conversion.
#include "tools/export.h"

#include <array>
#include <cstring>
#include <memory>

#include "lister/scramble.h"
#include "lister/text_lines.h"
#include "lister/title_sort.h"
#include "tools/cp437.h"
#include "filmcall/exit_status.h"

namespace film::call {
namespace {

// Writes the two catalogue files as CSV in UTF-8, pairing line n of one with line n of the other.
// ExportFolder opens both, and Entries steps through them together and descrambles each pair with
// the same key. Unsorted, each record is written as soon as it is read, so a read error can come
// after part of the output. Sorted, all entries are read, counted and ordered before the first
// byte goes out. Both ways build their records with AppendRecord.
constexpr std::array<const char*, 2> kNames = {"film1.inf", "film2.inf"};

// The two catalogue files read in step, entry by entry.
class Entries {
 public:
  Entries(FolderFile& titles, FolderFile& notes) : titles_(titles), notes_(notes) {}

  // Takes entry n + 1 (title and note, descrambled) into `title` and
  // `note`; false when both files have ended.
  [[nodiscard]] bool Next(std::uint8_t keyStart, std::uint16_t keyPeriod, TextLine& title,
                          TextLine& note) {
    const bool titleEnded = titles_.AtEnd();
    const bool noteEnded = notes_.AtEnd();
    if (titleEnded && noteEnded) return false;
    // Raised before the key is worked out, because LineKey counts from 1.
    ++count_;
    const std::uint8_t key = LineKey(count_, keyStart, keyPeriod);
    // The file that ends first supplies empty text: 3 titles and 5 notes make 5 entries, the last
    // two without a title.
    title = titleEnded ? TextLine() : ScrambleLine(kDescrambleMode, key, titles_.Next());
    note = noteEnded ? TextLine() : ScrambleLine(kDescrambleMode, key, notes_.Next());
    return true;
  }
  // Moves past the next entry without descrambling it.
  [[nodiscard]] bool Skip() {
    const bool titleEnded = titles_.AtEnd();
    const bool noteEnded = notes_.AtEnd();
    if (titleEnded && noteEnded) return false;
    // Skipped entries count too, so Count() gives the size of the whole catalogue.
    ++count_;
    if (!titleEnded) (void)titles_.Next();
    if (!noteEnded) (void)notes_.Next();
    return true;
  }
  [[nodiscard]] std::size_t Count() const { return count_; }
  // The index (0 or 1) of a file whose reading failed, and its errno; -1
  // when none has.
  [[nodiscard]] int Failed(int& error) const {
    // If both files failed, the titles file is the one named.
    error = titles_.Error() != 0 ? titles_.Error() : notes_.Error();
    return titles_.Error() != 0 ? 0 : (notes_.Error() != 0 ? 1 : -1);
  }

 private:
  FileLines titles_;
  FileLines notes_;
  std::size_t count_ = 0;
};

// The text in converted is overwritten for each field, while record is only added to, so the
// caller clears it between entries. Passing both in lets their room be reused.
void AppendRecord(Cp437Converter& utf8, const TextLine& title, const TextLine& note,
                  std::string& converted, std::string& record) {
  converted.clear();
  utf8.AppendTo(title.view(), converted);
  AppendCsvField(converted, record);
  record += ',';
  converted.clear();
  utf8.AppendTo(note.view(), converted);
  AppendCsvField(converted, record);
  record += "\r\n";
}

// The sorted entries: at most a listing's worth, kept in tables of a fixed
// size.
struct SortedEntries {
  // Titles and notes stay in reading order; index holds, for each place in the output, an entry's
  // number counted from 1.
  std::array<TextLine, kEntryLimit> titles;
  std::array<TextLine, kEntryLimit> notes;
  std::array<EntryText, kEntryLimit> keys;
  std::array<std::int16_t, kEntryLimit> index;
};

}  // namespace

void AppendCsvField(std::string_view text, std::string& into) {
  // A field without a comma, quote, CR or LF goes out as it is. Otherwise it is quoted and its own
  // quotes are doubled: 5" disk becomes "5"" disk".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    into += text;
    return;
  }
  into += '"';
  for (const char c : text) {
    if (c == '"') into += '"';
    into += c;
  }
  into += '"';
}

std::string CsvField(std::string_view text) {
  std::string field;
  AppendCsvField(text, field);
  return field;
}

int ExportFolder(const CatalogueFolder& folder, bool sorted, std::uint8_t keyStart,
                 std::uint16_t keyPeriod, std::ostream& out, std::ostream& err) {
  std::array<FolderFile, 2> files;
  for (std::size_t f = 0; f < files.size(); ++f) {
    // Both files are opened before anything is written, so a missing one leaves the output empty.
    files[f] = folder.Open(kNames[f]);
    if (!files[f].Found()) {
      err << "filmcall: export: " << kNames[f] << " in " << folder.Path()
          << " cannot be read: " << std::strerror(files[f].Error()) << "\n" << std::flush;
      return kExitFailed;
    }
  }
  const auto readFailure = [&](const Entries& entries) {
    int error = 0;
    const int failed = entries.Failed(error);
    if (failed < 0) return false;
    // Sends out the records already written before the message appears.
    out.flush();
    err << "filmcall: export: " << kNames[static_cast<std::size_t>(failed)] << " in "
        << folder.Path() << " cannot be read: " << std::strerror(error) << "\n" << std::flush;
    return true;
  };
  Entries entries(files[0], files[1]);

  // The sorted export reads its entries before it writes anything.
  std::unique_ptr<SortedEntries> kept;
  std::size_t keptCount = 0;
  if (sorted) {
    kept = std::make_unique<SortedEntries>();
    // The limit is tested first; otherwise Next would be given a place past the end of the tables.
    while (keptCount < kEntryLimit &&
           entries.Next(keyStart, keyPeriod, kept->titles[keptCount], kept->notes[keptCount])) {
      ++keptCount;
    }
    if (keptCount == kEntryLimit) {
      // Runs only to count the rest for the message below. With exactly kEntryLimit entries Skip
      // returns false at once, and the export goes on.
      while (entries.Skip()) {
      }
    }
    // Comes before the test of the count, which cannot be relied on after a failed read.
    if (readFailure(entries)) return kExitFailed;
    if (entries.Count() > kEntryLimit) {
      err << "filmcall: export: --sorted takes the listing's order, which exists for at most "
          << kEntryLimit << " entries; this catalogue has " << entries.Count()
          << " (export without --sorted takes them all)\n" << std::flush;
      return kExitFailed;
    }
    for (std::size_t n = 0; n < keptCount; ++n) {
      kept->keys[n].Assign(kept->titles[n].bytes());
      // The number must fit 16 signed bits, so kEntryLimit may not exceed 32,767.
      kept->index[n] = static_cast<std::int16_t>(n + 1);
    }
    if (keptCount != 1) {
      OrderTitles(std::span(kept->keys).first(keptCount),
                  std::span(kept->index).first(keptCount));
    }
  }

  Cp437Converter utf8("UTF-8");
  // Tested before the heading line, so a failure here leaves the output empty.
  if (!utf8.Ready()) {
    err << "filmcall: export: the C library cannot convert code page 437 to UTF-8\n"
        << std::flush;
    return kExitFailed;
  }
  out << "title,note\r\n";
  std::string converted;
  std::string record;
  if (sorted) {
    // Stops at the first failed write; the test after the flush reports it.
    for (std::size_t k = 0; k < keptCount && out; ++k) {
      const auto at = static_cast<std::size_t>(kept->index[k] - 1);
      record.clear();
      AppendRecord(utf8, kept->titles[at], kept->notes[at], converted, record);
      out << record;
    }
  } else {
    TextLine title;
    TextLine note;
    // The output is tested first, so no further entry is read once a write has failed.
    while (out && entries.Next(keyStart, keyPeriod, title, note)) {
      record.clear();
      AppendRecord(utf8, title, note, converted, record);
      out << record;
    }
    // Next also returns false when reading breaks off, so only this test tells an error from the
    // true end.
    if (readFailure(entries)) return kExitFailed;
  }
  out.flush();
  if (!out) {
    err << "filmcall: export: standard output could not be written\n" << std::flush;
    return kExitFailed;
  }
  return kExitDone;
}

}  // namespace film::call
