// filmcall find: each entry's title and note folded into search keys once,
// then every query word looked for in them.
#include "filmcall/find.h"

#include <cstring>

#include "catalogue/cp437.h"
#include "catalogue/jsonl.h"
#include "common/film_set.h"
#include "filmcall/words.h"
#include "lister/text_lines.h"
#include "platform/ascii.h"

namespace film::call {
namespace {

using catalogue::EntryReader;
using catalogue::FolderFile;

constexpr std::array<std::string_view, 2> kNames = {kTitlesName, kNotesName};

// The word after `prefix` (in any ASCII letter case) at the front of
// `word`, or nothing.
bool StripPrefix(std::string_view& word, std::string_view prefix) {
  if (!StartsWithIgnoringAsciiCase(word, prefix)) return false;
  word.remove_prefix(prefix.size());
  return true;
}

}  // namespace

bool OpenEntryFiles(const CatalogueFolder& folder, std::string_view command,
                    std::array<FolderFile, 2>& files, std::ostream& err) {
  const int opened = folder.OpenPair(files);
  if (opened == 0) return true;
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!files[f].Found()) {
      err << "filmcall: " << command << ": " << kNames[f] << " in " << Printable(folder.Path())
          << " cannot be read: " << ReadProblem(files[f]) << "\n" << std::flush;
      return false;
    }
  }
  err << "filmcall: " << command << ": " << kNames[0] << " and " << kNames[1] << " in "
      << Printable(folder.Path())
      << " are being replaced by another run; try again when it has ended\n" << std::flush;
  return false;
}

bool EntryReadFailed(const CatalogueFolder& folder, std::string_view command,
                     const EntryReader& entries, std::ostream& err) {
  int error = 0;
  const int failed = entries.Failed(error);
  if (failed < 0) return false;
  err << "filmcall: " << command << ": " << kNames[static_cast<std::size_t>(failed)] << " in "
      << Printable(folder.Path()) << " cannot be read: " << std::strerror(error) << "\n" << std::flush;
  return true;
}

void EntryTextLine(std::size_t number, std::string_view title, std::string_view note,
                   std::string& line) {
  line = std::to_string(number);
  if (line.size() < 5) line.insert(0, 5 - line.size(), ' ');
  line += "  ";
  line += title;
  if (!note.empty()) {
    line += "  |  ";
    line += note;
  }
  line += '\n';
}

bool ParseQuery(std::string_view query, std::vector<QueryWord>& words, std::string& problem) {
  words.clear();
  std::size_t at = 0;
  while (at < query.size()) {
    if (query[at] == ' ' || query[at] == '\t') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < query.size() && query[end] != ' ' && query[end] != '\t') ++end;
    std::string_view word = query.substr(at, end - at);
    at = end;
    QueryField field = QueryField::kEither;
    const std::string_view given = word;
    if (StripPrefix(word, "title:")) {
      field = QueryField::kTitle;
    } else if (StripPrefix(word, "note:")) {
      field = QueryField::kNote;
    }
    std::string key;
    catalogue::AppendUtf8Key(word, key);
    if (key.empty()) {
      problem = "\"" + std::string(given) + "\" has no word to look for after it";
      return false;
    }
    words.push_back({field, catalogue::KeyPattern(std::move(key))});
  }
  if (words.empty()) {
    problem = "the query has no word to look for";
    return false;
  }
  return true;
}

int FindInFolder(const CatalogueFolder& folder, std::vector<QueryWord>& words, OutputFormat format,
                 const std::string& charset, LineKeys keys, std::ostream& out, std::ostream& err) {
  std::array<FolderFile, 2> files;
  if (!OpenEntryFiles(folder, "find", files, err)) return kFindNotDone;
  catalogue::Cp437Converter terminal(format == OutputFormat::kText ? charset : "UTF-8");
  if (!terminal.Ready()) {
    err << "filmcall: find: the C library cannot convert code page 437 to " << charset << "\n"
        << std::flush;
    return kFindNotDone;
  }
  EntryReader entries(files[0], files[1], keys);
  TextLine title;
  TextLine note;
  std::string titleKey;
  std::string noteKey;
  std::string line;
  std::string titleText;
  std::string noteText;
  std::size_t found = 0;
  while (out && entries.Next(title, note)) {
    titleKey.clear();
    catalogue::AppendCp437Key(title.view(), titleKey);
    noteKey.clear();
    catalogue::AppendCp437Key(note.view(), noteKey);
    bool all = true;
    for (QueryWord& word : words) {
      const bool inTitle = word.field != QueryField::kNote && word.pattern.Found(titleKey);
      const bool inNote =
          !inTitle && word.field != QueryField::kTitle && word.pattern.Found(noteKey);
      if (!inTitle && !inNote) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    ++found;
    const std::size_t number = entries.Count();
    titleText.clear();
    terminal.AppendTo(title.view(), titleText);
    noteText.clear();
    terminal.AppendTo(note.view(), noteText);
    if (format == OutputFormat::kJsonl) {
      out << catalogue::JsonLine(line)
                 .Number("entry", number)
                 .String("title", titleText)
                 .String("note", noteText)
                 .End();
      continue;
    }
    EntryTextLine(number, titleText, noteText, line);
    out << line;
  }
  out.flush();
  if (EntryReadFailed(folder, "find", entries, err)) return kFindNotDone;
  if (!out) {
    err << "filmcall: find: standard output could not be written\n" << std::flush;
    return kFindNotDone;
  }
  return found != 0 ? kFindFound : kFindNone;
}

}  // namespace film::call
