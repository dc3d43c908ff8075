// filmcall import: the command's handler and the folder work (the pair on
// disk compared and checked, the rows of import_rows.h handed to the
// catalogue writer, and what came of it said).
#include "filmcall/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "catalogue/entries.h"
#include "catalogue/folder_lock.h"
#include "catalogue/writer.h"
#include "common/film_set.h"
#include "filmcall/catalogue_words.h"
#include "filmcall/commands/steps.h"
#include "filmcall/exit_status.h"
#include "filmcall/explain.h"
#include "filmcall/entry_changes.h"
#include "filmcall/import_rows.h"
#include "filmcall/pending_write.h"
#include "filmcall/words.h"
#include "lister/title_sort.h"
#include "platform/dos_names.h"
#include "platform/files.h"

namespace film::call {
namespace {

using catalogue::CatalogueFolder;
using catalogue::WriteResult;

// The existing catalogue, read in step with the lines a dry run would
// write, for what would be added, changed and removed.
class Comparison {
 public:
  Comparison(const CatalogueFolder& folder, const ImportOptions& options)
      : titles_(folder.Open(kTitlesName)), notes_(folder.Open(kNotesName)) {
    if (titles_.Found() || notes_.Found()) {
      reader_.emplace(titles_, notes_, options.keys);
    }
  }

  void Line(std::size_t line, std::string_view title, std::string_view note,
            const Reporter& report) {
    TextLine oldTitle;
    TextLine oldNote;
    if (!reader_ || !reader_->Next(oldTitle, oldNote)) {
      report.Result("entry " + std::to_string(line) + " would be added: " + QuotedTitle(title));
      return;
    }
    if (oldTitle.view() != title || oldNote.view() != note) {
      report.Result("entry " + std::to_string(line) + " would change: " +
                    QuotedTitle(oldTitle.view()) + " to " + QuotedTitle(title) +
                    (oldNote.view() != note ? " (note changed)" : ""));
    }
  }

  void End(std::size_t lines, const Reporter& report) {
    if (!reader_) return;
    std::size_t last = lines;
    while (reader_->Skip()) ++last;
    if (last > lines) {
      report.Result(std::string(last == lines + 1 ? "entry " : "entries ") +
                    std::to_string(lines + 1) +
                    (last > lines + 1 ? " to " + std::to_string(last) : "") +
                    " would be removed");
    }
  }

 private:
  catalogue::FolderFile titles_;
  catalogue::FolderFile notes_;
  std::optional<catalogue::EntryReader> reader_;
};

// The lines of a catalogue file as a write left them: a 0x1A inside the
// file, which cuts it for filmlist, read as an ordinary byte.
std::size_t LinesWritten(std::size_t lines, std::size_t endLine, std::size_t linesAfterEnd) {
  return endLine == 0 ? lines : endLine + linesAfterEnd;
}

// Names a mixed pair on disk: the two files' line counts differ, counted
// past a 0x1A inside either, so that a cut catalogue (one an import is to
// mend) is not taken for a half-done write.
void NoteMixedPair(const CatalogueFolder& folder, const ImportOptions& options,
                   const Reporter& report) {
  const std::string titlesName =
      OnDiskName(folder.Descriptor(), kTitlesName).value_or(std::string(kTitlesName));
  const std::string notesName =
      OnDiskName(folder.Descriptor(), kNotesName).value_or(std::string(kNotesName));
  catalogue::FolderFile titles = folder.Open(kTitlesName);
  catalogue::FolderFile notes = folder.Open(kNotesName);
  if (!titles.Found() || !notes.Found()) return;
  catalogue::EntryReader reader(titles, notes, options.keys);
  catalogue::CatalogueEnds ends;
  if (!reader.ReadEnds(ends)) return;
  const std::size_t titleLines =
      LinesWritten(ends.titleLines, ends.titlesEndLine, ends.titlesLinesAfterEnd);
  const std::size_t noteLines =
      LinesWritten(ends.noteLines, ends.notesEndLine, ends.notesLinesAfterEnd);
  if (titleLines == noteLines) return;
  report.Result(titlesName + " has " + std::to_string(titleLines) + " lines and " + notesName +
                " " + std::to_string(noteLines) +
                ": the pair in the folder is mixed (one was changed without the other)");
}

// The writer's options for an import: moves said as results, and in a dry
// run each line compared (by `comparison`, made here) with the catalogue
// on disk, the last line's number kept in `lines`.
catalogue::WriteOptions ImportWriteOptions(const CatalogueFolder& folder,
                                           const ImportOptions& options, bool lockShared,
                                           std::optional<Comparison>& comparison,
                                           std::size_t& lines, const Reporter& report) {
  catalogue::WriteOptions write;
  write.keys = options.keys;
  write.keepOrder = options.keepOrder;
  write.dryRun = options.dryRun;
  write.removeLeftFiles = !lockShared;
  write.onMove = [&report](const catalogue::Move& move) { report.Result(DescribeMove(move)); };
  if (options.dryRun) {
    comparison.emplace(folder, options);
    write.onLine = [&comparison, &lines, &report](std::size_t line, std::string_view title,
                                                  std::string_view note) {
      lines = line;
      comparison->Line(line, title, note, report);
    };
  }
  return write;
}

// Says why the write (`result`, its entries from `rows`) into the folder
// given as `directory` did not happen, ended by `nothing` where nothing was
// written; its status.
int SayNotWritten(const WriteResult& result, const RowSource& rows, std::string_view directory,
                  std::string_view nothing, const Reporter& report) {
  switch (result.outcome) {
    case WriteResult::Outcome::kSourceFailed:
      return report.Fail(Outcome::kRefused, rows.Why() + std::string(nothing));
    case WriteResult::Outcome::kRefused:
      return report.Fail(
          Outcome::kRefused,
          DescribeRefusal(result.refusal, "row") +
              (result.refusal.reason == catalogue::Reason::kCutInPlace ? " (--keep-order)" : "") +
              std::string(nothing));
    case WriteResult::Outcome::kUnsettled:
      return report.Fail(Outcome::kCatalogue, "an interrupted write left its record " +
                                                  result.pending + " in the folder" +
                                                  std::string(nothing));
    case WriteResult::Outcome::kReadOnly: {
      const int status = report.Fail(Outcome::kRefused,
                                     ReadOnlyRefusal(result.readOnly) + std::string(nothing));
      report.Warn(ChmodLine(result.readOnly, directory));
      return status;
    }
    case WriteResult::Outcome::kFailed:
      break;
    case WriteResult::Outcome::kWritten:
      return StatusOf(Outcome::kDone);
  }
  const std::string why = result.step + ": " + std::strerror(result.error);
  if (!result.pending.empty()) {
    return report.Fail(Outcome::kTrouble,
                       why + "; the write could be neither completed nor undone: " +
                           result.titlesName + " and " + result.notesName +
                           " are between two versions, and the next filmcall command in this "
                           "folder completes or undoes it (its record is " +
                           result.pending + ")");
  }
  return report.Fail(Outcome::kTrouble, why + "; nothing written, " + result.titlesName +
                                            " and " + result.notesName + " are as they were");
}

// Says what a write that put the new pair in place (`result`) left to
// know: its warnings, then its one result line.
void SayImported(const WriteResult& result, const Reporter& report) {
  if (result.folderFlushError != 0) {
    report.Warn(std::string("the folder could not be flushed after the replacement: ") +
                std::strerror(result.folderFlushError));
  }
  if (!result.oldKept.empty()) {
    report.Warn("an old file could not be removed; its record " + result.oldKept +
                " stays, and the next filmcall command in this folder removes it");
  }
  report.Result(std::to_string(result.entries) + " entries written to " + result.titlesName +
                " and " + result.notesName + " (" + std::to_string(result.moved) +
                " moved); " + std::string(kOlderNow));
}

}  // namespace

int ImportFolder(const CatalogueFolder& folder, int input, const ImportOptions& options,
                 const Reporter& report, bool lockShared) {
  const std::string_view nothing = options.dryRun ? "; nothing would be written"
                                                  : "; nothing written";
  CsvInput source(input);
  if (!source.Peek()) {
    return report.Fail(Outcome::kTrouble, "the file could not be read: " +
                                              std::string(std::strerror(errno)) +
                                              std::string(nothing));
  }
  char delimiter = options.delimiter;
  if (delimiter == 0) delimiter = options.header ? HeaderDelimiter(source.Peeked()) : ',';
  RowSource rows(source, options, delimiter, report);

  std::optional<Comparison> comparison;
  std::size_t lines = 0;
  const catalogue::WriteOptions write =
      ImportWriteOptions(folder, options, lockShared, comparison, lines, report);
  NoteMixedPair(folder, options, report);

  files::Folder layer;
  if (const int r = LayerFolder(folder.Descriptor(), folder.Path(), layer); r < 0) {
    return report.Fail(Outcome::kFolder,
                       FolderUnusable(folder.Path(), -r) + std::string(nothing));
  }
  const WriteResult result = catalogue::WriteCatalogue(
      layer, [&rows](catalogue::Entry& entry) { return rows.Next(entry.title, entry.note); },
      write);
  if (result.outcome != WriteResult::Outcome::kWritten) {
    return SayNotWritten(result, rows, folder.Path(), nothing, report);
  }
  for (const std::string& note : rows.Notes()) report.Warn(note);
  if (result.entries > kEntryLimit) report.Result(EntryLimitNote(result.entries));
  if (options.dryRun) {
    comparison->End(lines, report);
    report.Result("dry run: " + std::to_string(result.entries) + " entries would be written to " +
                  result.titlesName + " and " + result.notesName + " (" +
                  std::to_string(result.moved) + " moved); nothing written");
    return StatusOf(Outcome::kDone);
  }
  SayImported(result, report);
  return StatusOf(Outcome::kDone);
}

}  // namespace film::call
