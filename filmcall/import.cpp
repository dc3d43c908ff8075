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
#include "filmcall/exit_status.h"
#include "filmcall/explain.h"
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

  void Line(std::size_t line, std::string_view title, std::string_view note, std::ostream& out) {
    TextLine oldTitle;
    TextLine oldNote;
    if (!reader_ || !reader_->Next(oldTitle, oldNote)) {
      out << "import: entry " << line << " would be added: " << QuotedTitle(title)
          << "\n";
      return;
    }
    if (oldTitle.view() != title || oldNote.view() != note) {
      out << "import: entry " << line << " would change: " << QuotedTitle(oldTitle.view())
          << " to " << QuotedTitle(title);
      if (oldNote.view() != note) out << " (note changed)";
      out << "\n";
    }
  }

  void End(std::size_t lines, std::ostream& out) {
    if (!reader_) return;
    std::size_t last = lines;
    while (reader_->Skip()) ++last;
    if (last > lines) {
      out << "import: entr" << (last == lines + 1 ? "y " : "ies ") << lines + 1;
      if (last > lines + 1) out << " to " << last;
      out << " would be removed\n";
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
                   std::ostream& out) {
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
  out << "import: " << titlesName << " has " << titleLines << " lines and " << notesName
      << " " << noteLines
      << ": the pair in the folder is mixed (one was changed without the other)\n";
}

// The writer's options for an import: moves said on `out`, and in a dry
// run each line compared (by `comparison`, made here) with the catalogue
// on disk, the last line's number kept in `lines`.
catalogue::WriteOptions ImportWriteOptions(const CatalogueFolder& folder,
                                           const ImportOptions& options, bool lockShared,
                                           std::optional<Comparison>& comparison,
                                           std::size_t& lines, std::ostream& out) {
  catalogue::WriteOptions write;
  write.keys = options.keys;
  write.keepOrder = options.keepOrder;
  write.dryRun = options.dryRun;
  write.removeLeftFiles = !lockShared;
  write.onMove = [&out](const catalogue::Move& move) {
    out << "import: " << DescribeMove(move) << "\n";
  };
  if (options.dryRun) {
    comparison.emplace(folder, options);
    write.onLine = [&comparison, &lines, &out](std::size_t line, std::string_view title,
                                               std::string_view note) {
      lines = line;
      comparison->Line(line, title, note, out);
    };
  }
  return write;
}

// Says on `err` why the write (`result`, its entries from `rows`) into the
// folder given as `directory` did not happen, ended by `nothing` where
// nothing was written; kExitFailed.
int SayNotWritten(const WriteResult& result, const RowSource& rows, std::string_view directory,
                  std::string_view nothing, std::ostream& err) {
  switch (result.outcome) {
    case WriteResult::Outcome::kSourceFailed:
      err << "import: " << rows.Why() << nothing;
      break;
    case WriteResult::Outcome::kRefused:
      err << "import: " << DescribeRefusal(result.refusal, "row");
      if (result.refusal.reason == catalogue::Reason::kCutInPlace) err << " (--keep-order)";
      err << nothing;
      break;
    case WriteResult::Outcome::kUnsettled:
      err << "import: an interrupted write left its record " << result.pending
          << " in the folder" << nothing;
      break;
    case WriteResult::Outcome::kReadOnly:
      err << "import: " << ReadOnlyRefusal(result.readOnly) << nothing
          << ChmodLine(result.readOnly, directory) << "\n";
      break;
    case WriteResult::Outcome::kFailed:
      err << "import: " << result.step << ": " << std::strerror(result.error);
      if (!result.pending.empty()) {
        err << "; the write could be neither completed nor undone: " << result.titlesName
            << " and " << result.notesName
            << " are between two versions, and the next filmcall command in this folder "
               "completes or undoes it (its record is "
            << result.pending << ")\n";
      } else {
        err << "; nothing written, " << result.titlesName << " and " << result.notesName
            << " are as they were\n";
      }
      break;
    case WriteResult::Outcome::kWritten:
      break;
  }
  err << std::flush;
  return kExitFailed;
}

// Says what a write that put the new pair in place (`result`) left to
// know: its warnings on `err`, its one line on `out`.
void SayImported(const WriteResult& result, std::ostream& out, std::ostream& err) {
  if (result.folderFlushError != 0) {
    err << "import: the folder could not be flushed after the replacement: "
        << std::strerror(result.folderFlushError) << "\n";
  }
  if (!result.oldKept.empty()) {
    err << "import: an old file could not be removed; its record " << result.oldKept
        << " stays, and the next filmcall command in this folder removes it\n";
  }
  out << "import: " << result.entries << " entries written to " << result.titlesName << " and "
      << result.notesName << " (" << result.moved
      << " moved); the packed files and fil.001 are older now: filmcall pack, filmcall list\n"
      << std::flush;
}

}  // namespace

int ImportFolder(const CatalogueFolder& folder, int input, const ImportOptions& options,
                 std::ostream& out, std::ostream& err, bool lockShared) {
  const std::string_view nothing = options.dryRun ? "; nothing would be written\n"
                                                  : "; nothing written\n";
  CsvInput source(input);
  if (!source.Peek()) {
    err << "import: the file could not be read: " << std::strerror(errno) << nothing << std::flush;
    return kExitFailed;
  }
  char delimiter = options.delimiter;
  if (delimiter == 0) delimiter = options.header ? HeaderDelimiter(source.Peeked()) : ',';
  RowSource rows(source, options, delimiter, err);

  std::optional<Comparison> comparison;
  std::size_t lines = 0;
  const catalogue::WriteOptions write =
      ImportWriteOptions(folder, options, lockShared, comparison, lines, out);
  NoteMixedPair(folder, options, out);

  files::Folder layer;
  if (const int r = LayerFolder(folder.Descriptor(), folder.Path(), layer); r < 0) {
    err << "import: the folder cannot be used: " << std::strerror(-r) << nothing << std::flush;
    return kExitFailed;
  }
  const WriteResult result = catalogue::WriteCatalogue(
      layer, [&rows](std::string& title, std::string& note) { return rows.Next(title, note); },
      write);
  out << std::flush;
  if (result.outcome != WriteResult::Outcome::kWritten) {
    return SayNotWritten(result, rows, folder.Path(), nothing, err);
  }
  if (result.entries > kEntryLimit) out << "import: " << EntryLimitNote(result.entries) << "\n";
  if (options.dryRun) {
    comparison->End(lines, out);
    out << "import --dry-run: " << result.entries << " entries would be written to "
        << result.titlesName << " and " << result.notesName << " (" << result.moved
        << " moved); nothing written\n"
        << std::flush;
    return kExitDone;
  }
  SayImported(result, out, err);
  return kExitDone;
}

namespace {

// The folder's own file that `input` is, if any.
std::optional<std::string_view> OwnFile(const CatalogueFolder& folder, int input) {
  struct stat given {};
  if (::fstat(input, &given) != 0) return std::nullopt;
  for (const std::string_view name : kCatalogueFiles) {
    struct stat own {};
    if (folder.Stat(name, own) && own.st_dev == given.st_dev && own.st_ino == given.st_ino) {
      return name;
    }
  }
  return std::nullopt;
}

int Usage(const Command& command, const Invocation& call, const std::string& problem) {
  call.err << "filmcall: " << command.name << ": " << problem << "\n" << std::flush;
  return kExitUsage;
}

}  // namespace

int ImportCommand(const Command& command, const Invocation& call) {
  ImportOptions options;
  options.header = !call.Has("--no-header");
  options.transliterate = call.Has("--transliterate");
  options.keepOrder = call.Has("--keep-order");
  options.excel = call.Has("--excel");
  options.dryRun = call.Has("--dry-run");
  options.keys = call.build.lineKeys;
  if (const std::string* delimiter = call.Value("--delimiter")) {
    if (delimiter->size() != 1 || *delimiter == "\"" || *delimiter == "\r" || *delimiter == "\n") {
      return Usage(command, call, "--delimiter takes one character other than a double quote");
    }
    options.delimiter = (*delimiter)[0];
  }
  if (const std::string* encoding = call.Value("--encoding")) {
    if (!KnownEncoding(*encoding)) {
      return Usage(command, call,
                   "--encoding takes utf-8, windows-1252, cp850 or cp437, not " + *encoding);
    }
    options.encoding = *encoding;
  }
  const std::string& file = call.operands.front();
  const CatalogueFolder folder(call.directory);
  if (folder.Error() != 0) {
    call.err << "filmcall: import: the directory " << Printable(call.directory)
             << " cannot be used: " << std::strerror(folder.Error()) << "\n" << std::flush;
    return kExitFailed;
  }
  int input = STDIN_FILENO;
  // The CSV file by the readers' rules: a regular file only (a pipe could
  // hold the run for good), never another user's link in a folder others
  // may write.
  files::Fd opened;
  if (file != "-") {
    struct stat info {};
    if (const int r = files::OpenInputPath(files::HostSystem(), file, opened, info); r < 0) {
      call.err << "import: " << Printable(file) << " cannot be read: "
               << (r == -EINVAL ? std::string("it is no regular file (use - for standard input)")
                                : std::string(std::strerror(-r)))
               << "; nothing written\n" << std::flush;
      return kExitFailed;
    }
    input = opened.get();
  }
  if (const std::optional<std::string_view> own = OwnFile(folder, input)) {
    call.err << "import: " << Printable(file) << " is the folder's own " << *own
             << ", which the import would replace; export it to another file first"
             << "; nothing written\n" << std::flush;
    return kExitFailed;
  }
  const catalogue::FolderLock lock = catalogue::LockCatalogueFolder(folder.Descriptor());
  if (!lock.Taken()) {
    call.err << "import: " << LockRefusal(lock) << "; nothing written\n" << std::flush;
    return kExitFailed;
  }
  if (StoppedByInterruptedWrite("import", folder.Descriptor(), call.directory, &lock, call.err)) {
    return kExitFailed;
  }
  return ImportFolder(folder, input, options, call.out, call.err, lock.Shared());
}

}  // namespace film::call
