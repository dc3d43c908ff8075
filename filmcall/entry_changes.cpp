// ChangeCatalogue: the catalogue read twice as a stream (first to count its
// entries, find the ones touched, or the one a --match names, judge an
// --if-title and see whether it is cut, then into the writer), under the
// folder lock for the whole of it.
#include "filmcall/entry_changes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "catalogue/cp437.h"
#include "catalogue/folder.h"
#include "catalogue/folder_lock.h"
#include "common/film_set.h"
#include "filmcall/catalogue_pair.h"
#include "filmcall/catalogue_words.h"
#include "filmcall/cut_catalogue.h"
#include "filmcall/exit_status.h"
#include "filmcall/explain.h"
#include "filmcall/find.h"
#include "filmcall/pending_write.h"
#include "filmcall/words.h"
#include "lister/text_lines.h"
#include "lister/title_sort.h"

namespace film::call {
namespace {

using catalogue::CatalogueEnds;
using catalogue::EntryReader;
using catalogue::FolderFile;
using catalogue::SourceStep;
using catalogue::WriteResult;

constexpr std::array<std::string_view, 2> kNames = {kTitlesName, kNotesName};

// "\"Das Boot\" / \"1981, Drama\"".
std::string Pair(std::string_view title, std::string_view note) {
  return QuotedTitle(title) + " / " + QuotedTitle(note);
}

// The catalogue's two files, open, or why not. Both missing is an empty
// catalogue.
struct Files {
  std::array<FolderFile, 2> file;
  bool none = false;
};

// 0, or the status said through `report`.
int OpenFiles(const files::Folder& folder, Files& files, const Reporter& report) {
  for (std::size_t f = 0; f < 2; ++f) {
    files.file[f] = catalogue::OpenFolderFile(folder, kNames[f]);
  }
  return PairOpened(files.file, 0, folder.Path(), PairUse::kWrite, report, &files.none);
}

// What the first reading found: the number of entries and the old texts of
// the entries the change touches (the edited one; each removed one). For a
// --match: how many entries matched, and the number of the first.
struct Found {
  std::size_t entries = 0;
  std::vector<catalogue::Entry> old;
  std::size_t matched = 0;
  std::size_t matchedEntry = 0;
};

bool Touched(const EntryChange& change, std::size_t number) {
  switch (change.kind) {
    case EntryChange::Kind::kAdd:
      return false;
    case EntryChange::Kind::kEdit:
      return number == change.entry;
    case EntryChange::Kind::kRemove:
      // The binary search needs `removed` in ascending order.
      return std::binary_search(change.removed.begin(), change.removed.end(), number);
  }
  return false;
}

// The number entry `line` of the written catalogue had before a removal.
std::size_t NumberBefore(const EntryChange& change, std::size_t line) {
  if (change.kind != EntryChange::Kind::kRemove) return line;
  std::size_t number = line;
  for (const std::size_t gone : change.removed) {
    if (gone > number) break;
    ++number;
  }
  return number;
}

// Hands the catalogue to the writer with the change made. Says through
// the reporter why it failed (Status() is then the exit status).
class ChangedEntries {
 public:
  ChangedEntries(Files& files, const EntryChange& change, std::size_t expected,
                 const ChangeSettings& settings, const Reporter& report, std::string_view where)
      : change_(change), expected_(expected), report_(report), where_(where) {
    if (!files.none) reader_.emplace(files.file[0], files.file[1], settings.keys);
  }

  [[nodiscard]] int Status() const { return status_; }

  SourceStep Next(std::string& title, std::string& note) {
    while (reader_ && reader_->Next(title_, note_)) {
      const std::size_t number = reader_->Count();
      if (number > expected_) return Changed();
      if (change_.kind == EntryChange::Kind::kRemove && Touched(change_, number)) continue;
      title.assign(title_.view());
      note.assign(note_.view());
      if (change_.kind == EntryChange::Kind::kEdit && number == change_.entry) {
        if (change_.title) title = *change_.title;
        if (change_.note) note = *change_.note;
      }
      return SourceStep::kEntry;
    }
    if (reader_) {
      status_ = PairReadFailed(*reader_, where_, PairUse::kWrite, report_);
      if (status_ != 0) return SourceStep::kFailed;
      if (reader_->Count() != expected_) return Changed();
    }
    if (change_.kind == EntryChange::Kind::kAdd && !added_) {
      added_ = true;
      title = *change_.title;
      note = *change_.note;
      return SourceStep::kEntry;
    }
    return SourceStep::kEnd;
  }

 private:
  SourceStep Changed() {
    status_ = report_.Fail(Outcome::kBusy,
                           "nothing written: " + std::string(kTitlesName) + " and " +
                               std::string(kNotesName) +
                               " changed while they were read (another program wrote them "
                               "without the folder lock)");
    return SourceStep::kFailed;
  }

  const EntryChange& change_;
  std::size_t expected_;
  const Reporter& report_;
  std::string_view where_;
  int status_ = 0;
  std::optional<EntryReader> reader_;
  TextLine title_;
  TextLine note_;
  bool added_ = false;
};

// What the change did, for `out`: one line per entry.
std::vector<std::string> ChangedLines(const EntryChange& change, const Found& found, bool dryRun) {
  std::vector<std::string> lines;
  switch (change.kind) {
    case EntryChange::Kind::kAdd:
      lines.push_back(std::string(dryRun ? "would add" : "added") + " entry " +
                      std::to_string(found.entries + 1) + ": " +
                      Pair(*change.title, *change.note));
      break;
    case EntryChange::Kind::kEdit: {
      const auto& [oldTitle, oldNote] = found.old.front();
      std::string line = std::string(dryRun ? "would change" : "changed") + " entry " +
                         std::to_string(change.entry) + ": ";
      bool first = true;
      if (change.title && *change.title != oldTitle) {
        line += "title " + QuotedTitle(*change.title) + " (was " + QuotedTitle(oldTitle) + ")";
        first = false;
      }
      if (change.note && *change.note != oldNote) {
        if (!first) line += ", ";
        line += "note " + QuotedTitle(*change.note) + " (was " + QuotedTitle(oldNote) + ")";
      }
      lines.push_back(line);
      break;
    }
    case EntryChange::Kind::kRemove:
      for (std::size_t i = 0; i < change.removed.size(); ++i) {
        lines.push_back(std::string(dryRun ? "would remove" : "removed") + " entry " +
                        std::to_string(change.removed[i]) + ": " +
                        Pair(found.old[i].title, found.old[i].note));
      }
      if (change.removed.back() < found.entries) {
        lines.push_back("the entries after entry " + std::to_string(change.removed.front()) +
                        (dryRun ? " would be" : " are") + " numbered lower now, " +
                        std::to_string(found.entries - change.removed.size()) + " left");
      }
      break;
  }
  return lines;
}

// Says why a write (a dry run with `dryRun`) into the folder given as
// `directory` did not happen; its status. `sourceStatus` is the status of
// a source that failed, which has said why.
int WriteFailure(const WriteResult& result, const EntryChange& change, int sourceStatus,
                 std::string_view directory, bool dryRun, const Reporter& report) {
  switch (result.outcome) {
    case WriteResult::Outcome::kWritten:
      return StatusOf(Outcome::kDone);
    case WriteResult::Outcome::kSourceFailed:
      return sourceStatus;
    case WriteResult::Outcome::kRefused: {
      catalogue::Refusal refusal = result.refusal;
      refusal.entry = NumberBefore(change, refusal.entry);
      return report.Fail(Outcome::kRefused, "nothing written: " + DescribeRefusal(refusal));
    }
    case WriteResult::Outcome::kFailed:
      break;
    case WriteResult::Outcome::kUnsettled:
      return report.Fail(Outcome::kCatalogue,
                         "nothing written: an interrupted write left its record " +
                             result.pending + " in the folder");
    case WriteResult::Outcome::kReadOnly: {
      const int status =
          report.Fail(Outcome::kRefused,
                      std::string(dryRun ? "would write nothing: " : "nothing written: ") +
                          ReadOnlyRefusal(result.readOnly));
      report.Warn(ChmodLine(result.readOnly, directory));
      return status;
    }
  }
  const std::string why = result.step + ": " + std::strerror(result.error);
  if (result.pending.empty()) return report.Fail(Outcome::kTrouble, "nothing written: " + why);
  return report.Fail(Outcome::kTrouble,
                     "writing failed half-way (" + why + ") and could not be undone: " +
                         result.titlesName + " and " + result.notesName +
                         " are between two versions; the next filmcall command in this folder "
                         "completes or undoes the write (its record is " + result.pending + ")");
}

// The first reading of the catalogue open as `files`: the entries the
// change touches and their number into `found`, the catalogue checked to
// be whole, and both files put back at their start for the writer: 0, or
// the status said through `report` when it cannot be read or is cut.
int ReadFirst(Files& files, std::string_view where, EntryChange& change,
              const ChangeSettings& settings, Found& found, const Reporter& report) {
  EntryReader reader(files.file[0], files.file[1], settings.keys);
  TextLine title;
  TextLine note;
  std::optional<EntryMatch> match;
  if (!change.match.empty()) match.emplace(change.match);
  for (;;) {
    if (!match && !Touched(change, reader.Count() + 1)) {
      if (!reader.Skip()) break;
      continue;
    }
    if (!reader.Next(title, note)) break;
    if (match) {
      if (!match->Holds(title.view(), note.view()) || ++found.matched > 1) continue;
      found.matchedEntry = reader.Count();
    }
    found.old.push_back({std::string(title.view()), std::string(note.view())});
  }
  CatalogueEnds ends;
  const bool ended = reader.ReadEnds(ends);
  if (const int status = PairReadFailed(reader, where, PairUse::kWrite, report); status != 0) {
    return status;
  }
  if (!ended) return report.Fail(Outcome::kCatalogue, "nothing written: the catalogue could not be read");
  if (ends.Cut()) {
    SayCut(ends, report);
    return report.Fail(
        Outcome::kRefused,
        "nothing written: this catalogue is cut, and writing it would drop or misalign "
        "entries; rescue them first (filmcat descramble --past-end reads each file past its "
        "0x1A; put the titles and notes together as CSV and give it to filmcall import)");
  }
  found.entries = reader.Count();
  for (std::size_t f = 0; f < 2; ++f) {
    if (!files.file[f].Seek(0)) {
      return report.Fail(Outcome::kCatalogue, "nothing written: " + std::string(kNames[f]) +
                                                  " in " + std::string(where) +
                                                  " cannot be read: " +
                                                  std::strerror(files.file[f].Error()));
    }
  }
  return 0;
}

// Refuses entry `number`, which the catalogue (`found`) lacks; its status.
int NoEntry(std::size_t number, const Files& files, const Found& found, const Reporter& report) {
  std::string why = "nothing written: there is no entry " + std::to_string(number) + ": ";
  if (files.none) return report.Fail(Outcome::kRefused, why + "the folder holds no catalogue");
  return report.Fail(Outcome::kRefused,
                     why + "the catalogue has " +
                         (found.entries == 1 ? std::string("1 entry")
                                             : std::to_string(found.entries) + " entries"));
}

// Lists on report.Out(), as find lists them, the entries of the catalogue
// open as `files` (at their start) that hold `words`:
// 0, or the status said through `report`.
int ListMatches(Files& files, std::string_view where, std::span<QueryWord> words,
                const ChangeSettings& settings, const Reporter& report) {
  catalogue::Cp437Converter terminal(settings.charset);
  if (!terminal.Ready()) {
    return report.Fail(Outcome::kTrouble,
                       "the C library cannot convert code page 437 to " + settings.charset);
  }
  std::ostream& out = report.Out();
  EntryReader reader(files.file[0], files.file[1], settings.keys);
  EntryMatch match(words);
  TextLine title;
  TextLine note;
  std::string titleText;
  std::string noteText;
  std::string line;
  while (out && reader.Next(title, note)) {
    if (!match.Holds(title.view(), note.view())) continue;
    titleText.clear();
    terminal.AppendTo(title.view(), titleText);
    noteText.clear();
    terminal.AppendTo(note.view(), noteText);
    EntryTextLine(reader.Count(), titleText, noteText, line);
    out << line;
  }
  out.flush();
  if (const int status = PairReadFailed(reader, where, PairUse::kRead, report); status != 0) {
    return status;
  }
  if (!out) return report.OutputLost();
  return 0;
}

// The entry of a --match, put into `change` as the entry edited or
// removed when exactly one matched; otherwise the exit, the matches listed
// (ListMatches) and the change refused.
std::optional<int> ChooseMatch(Files& files, std::string_view where, EntryChange& change,
                               const Found& found, const ChangeSettings& settings,
                               const Reporter& report) {
  const std::string query = "\"" + change.query + "\"";
  if (found.matched == 0) {
    return report.Fail(Outcome::kRefused,
                       "nothing written: no entry matches " + query +
                           (files.none ? ": the folder holds no catalogue" : ""));
  }
  if (found.matched > 1) {
    if (const int status = ListMatches(files, where, change.match, settings, report); status != 0) {
      return status;
    }
    return report.Fail(Outcome::kRefused,
                       "nothing written: " + std::to_string(found.matched) + " entries match " +
                           query + " (listed on standard output), and --match takes one: add a "
                           "word to the query, or give the entry's number with --if-title TITLE");
  }
  if (change.kind == EntryChange::Kind::kEdit) {
    change.entry = found.matchedEntry;
  } else {
    change.removed = {found.matchedEntry};
  }
  return std::nullopt;
}

// The exit of a change that ends before the write: an entry the catalogue
// lacks, an edit that changes nothing (said as a result), or a dry run in
// a folder that cannot be written; nothing when the write is to go on.
std::optional<int> StopBeforeWriting(int folder, const Files& files, const EntryChange& change,
                                     const Found& found, const ChangeSettings& settings,
                                     const Reporter& report) {
  if (change.kind == EntryChange::Kind::kEdit && change.entry > found.entries) {
    return NoEntry(change.entry, files, found, report);
  }
  if (change.kind == EntryChange::Kind::kRemove && change.removed.back() > found.entries) {
    return NoEntry(change.removed.back(), files, found, report);
  }
  if (change.ifTitle && !SameTitle(*change.ifTitle, found.old.front().title)) {
    const std::size_t number =
        change.kind == EntryChange::Kind::kEdit ? change.entry : change.removed.front();
    return report.Fail(Outcome::kRefused,
                       "nothing written: entry " + std::to_string(number) + " is " +
                           QuotedTitle(found.old.front().title) + ", not \"" +
                           *change.ifTitle +
                           "\"; the entries may have moved since their numbers were shown: "
                           "look again (filmcall find), or name the entry with --match");
  }
  if (change.kind == EntryChange::Kind::kEdit &&
      (!change.title || *change.title == found.old.front().title) &&
      (!change.note || *change.note == found.old.front().note)) {
    report.Result("entry " + std::to_string(change.entry) + " is unchanged: " +
                  Pair(found.old.front().title, found.old.front().note) +
                  "; nothing written");
    return StatusOf(Outcome::kDone);
  }
  if (settings.dryRun && ::faccessat(folder, ".", W_OK, AT_EACCESS) != 0) {
    return report.Fail(Outcome::kFolder, "would write nothing: the folder cannot be written: " +
                                             std::string(std::strerror(errno)));
  }
  return std::nullopt;
}

// Says what a write (`result`) of `change` did: its lines and `moves` as
// results, then its notes as warnings, then the closing result line.
void SayWritten(const WriteResult& result, const EntryChange& change, const Found& found,
                const std::vector<std::string>& moves, const ChangeSettings& settings,
                const Reporter& report) {
  for (const std::string& line : ChangedLines(change, found, settings.dryRun)) report.Result(line);
  for (const std::string& move : moves) report.Result(move);
  if (result.entries > kEntryLimit) report.Warn(EntryLimitNote(result.entries));
  if (result.folderFlushError != 0) {
    report.Warn(std::string("the folder could not be flushed after the files were replaced (") +
                std::strerror(result.folderFlushError) +
                "): a crash of the system now may still lose the change");
  }
  if (!result.oldKept.empty()) {
    report.Warn("an old file could not be removed; its record " + result.oldKept +
                " stays, and the next filmcall command in this folder removes it");
  }
  report.Result(settings.dryRun ? std::string_view("dry run: nothing written") : kOlderNow);
}

}  // namespace

bool FieldToCp437(std::string_view text, catalogue::Field field, std::string& into,
                  std::string& problem) {
  into.clear();
  const std::size_t at = catalogue::AppendUtf8AsCp437(text, into);
  if (at == std::string_view::npos) return true;
  problem = std::string(FieldName(field)) + ": ";
  char32_t character = 0;
  const std::size_t length = catalogue::DecodeUtf8(text.substr(at), character);
  if (length == 0) {
    problem += "the " + Ordinal(at + 1) + " byte is no valid UTF-8";
  } else {
    problem += NamedCharacter(character, text.substr(at, length)) +
               " is not in code page 437";
  }
  return false;
}

int ChangeCatalogue(const Reporter& report, const files::Folder& layer,
                    const EntryChange& change, const ChangeSettings& settings) {
  const int folder = layer.Descriptor();
  const catalogue::FolderLock lock = catalogue::LockCatalogueFolder(folder);
  if (!lock.Taken()) return report.Fail(Outcome::kBusy, LockRefusal(lock));
  const InterruptedWrite pending = SettleInterruptedWrite(report, layer, &lock);
  if (pending.state == InterruptedWrite::State::kPending) {
    return report.Fail(Outcome::kCatalogue, "nothing written: " + pending.why);
  }

  Files files;
  if (const int status = OpenFiles(layer, files, report); status != 0) return status;
  EntryChange chosen = change;
  Found found;
  if (!files.none) {
    if (const int status = ReadFirst(files, layer.Path(), chosen, settings, found, report);
        status != 0) {
      return status;
    }
  }
  if (!chosen.match.empty()) {
    if (const std::optional<int> stop =
            ChooseMatch(files, layer.Path(), chosen, found, settings, report)) {
      return *stop;
    }
  }
  if (const std::optional<int> stop =
          StopBeforeWriting(folder, files, chosen, found, settings, report)) {
    return *stop;
  }

  ChangedEntries entries(files, chosen, found.entries, settings, report, layer.Path());
  std::vector<std::string> moves;
  catalogue::WriteOptions options;
  options.keys = settings.keys;
  options.dryRun = settings.dryRun;
  // Beside another run, its new files cannot be told from a killed run's.
  options.removeLeftFiles = !lock.Shared();
  options.onMove = [&moves](const catalogue::Move& move) {
    moves.push_back(DescribeMove(move));
  };
  const WriteResult result = catalogue::WriteCatalogue(
      layer, [&entries](catalogue::Entry& entry) { return entries.Next(entry.title, entry.note); },
      options);
  if (result.outcome != WriteResult::Outcome::kWritten) {
    return WriteFailure(result, chosen, entries.Status(), layer.Path(), settings.dryRun, report);
  }
  SayWritten(result, chosen, found, moves, settings, report);
  return StatusOf(Outcome::kDone);
}

}  // namespace film::call
