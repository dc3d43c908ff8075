// filmcall find: each entry's title and note folded into search keys once,
// then every query word looked for in them.
#include "filmcall/find.h"

#include <cstring>

#include "catalogue/charset.h"
#include "catalogue/cp437.h"
#include "catalogue/jsonl.h"
#include "common/film_set.h"
#include "filmcall/catalogue_pair.h"
#include "filmcall/words.h"
#include "lister/text_lines.h"
#include "platform/ascii.h"

namespace film::call {
namespace {

using catalogue::EntryReader;
using catalogue::FolderFile;

// The word after `prefix` (in any ASCII letter case) at the front of
// `word`, or nothing.
bool StripPrefix(std::string_view& word, std::string_view prefix) {
  // On a mismatch `word` is left whole, so ParseQuery can try the next prefix on the same word.
  if (!StartsWithIgnoringAsciiCase(word, prefix)) return false;
  word.remove_prefix(prefix.size());
  return true;
}

// The key of `text` made by `append`, each run of blanks made one space and
// none kept at either end, between two line feeds, which no key holds
// (control characters fold to a space): a pattern of it is found in such a
// key of a title only when it spans the whole title.
template <typename Append>
std::string AnchoredKey(std::string_view text, Append append) {
  std::string key;
  append(text, key);
  std::string anchored = "\n";
  for (const char c : key) {
    // The opening line feed counts as a blank here, which drops leading spaces as well as repeated
    // ones: the key " das  boot " becomes "\ndas boot" before the end is closed.
    if (c == ' ' && (anchored.back() == ' ' || anchored.back() == '\n')) continue;
    anchored += c;
  }
  // Runs are already one space, so at most one can be left at the end.
  if (anchored.back() == ' ') anchored.pop_back();
  anchored += '\n';
  return anchored;
}

}  // namespace

void EntryTextLine(std::size_t number, std::string_view title, std::string_view note,
                   std::string& line) {
  line = std::to_string(number);
  // 42 gets three spaces in front; 123456 is already wider than the column and stays whole.
  // Without the test, 5 - size() would wrap to a huge unsigned count.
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
    // For "title:boot das" the first word is the ten characters up to the blank; `at` then stands
    // on that blank, which the next round skips.
    std::string_view word = query.substr(at, end - at);
    at = end;
    QueryField field = QueryField::kEither;
    // StripPrefix shortens `word`, so the word as typed is kept for the message.
    const std::string_view given = word;
    if (StripPrefix(word, "title:")) {
      field = QueryField::kTitle;
    } else if (StripPrefix(word, "note:")) {
      field = QueryField::kNote;
    }
    std::string key;
    catalogue::AppendUtf8Key(word, key);
    // "title:" alone leaves nothing to fold. The whole query is then refused, though `words` may
    // already hold the words before it, so callers must not use it after false.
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

bool EntryMatch::Holds(std::string_view title, std::string_view note) {
  // The key functions append, so the last entry's key has to go first; clear() usually keeps the
  // room for the next one.
  titleKey_.clear();
  catalogue::AppendCp437Key(title, titleKey_);
  noteKey_.clear();
  catalogue::AppendCp437Key(note, noteKey_);
  for (QueryWord& word : words_) {
    // A word for either field is looked for in the note only when the title lacks it; a title:
    // word never reaches the note. The first word found in neither ends the test.
    const bool inTitle = word.field != QueryField::kNote && word.pattern.Found(titleKey_);
    const bool inNote =
        !inTitle && word.field != QueryField::kTitle && word.pattern.Found(noteKey_);
    if (!inTitle && !inNote) return false;
  }
  return true;
}

bool SameTitle(std::string_view given, std::string_view title) {
  // The two sides differ in encoding and meet only as folded keys. "\ndas boot\n" is not in the
  // key of "Das Boot (1981)", where no line feed follows "boot".
  catalogue::KeyPattern pattern(AnchoredKey(given, catalogue::AppendUtf8Key));
  return pattern.Found(AnchoredKey(title, catalogue::AppendCp437Key));
}

std::string TypedAsUtf8(std::string_view text, const std::string& charset) {
  if (catalogue::IsUtf8Charset(charset)) return std::string(text);
  catalogue::CharsetConverter toUtf8("UTF-8", charset);
  std::string result;
  // A conversion that stops early may have filled part of `result`; that part is dropped and the
  // typed bytes are returned.
  if (toUtf8.Convert(text, result).stop != catalogue::CharsetConverter::Stop::kDone) {
    return std::string(text);
  }
  return result;
}

int FindInFolder(const CatalogueFolder& folder, std::span<QueryWord> words, OutputFormat format,
                 const std::string& charset, LineKeys keys, const Reporter& report) {
  std::array<FolderFile, 2> files;
  if (const int status = OpenCataloguePair(folder, report, files); status != 0) return status;
  // JSON Lines are UTF-8 whatever the terminal uses, so `charset` matters for text only.
  catalogue::Cp437Converter terminal(format == OutputFormat::kText ? charset : "UTF-8");
  if (!terminal.Ready()) {
    return report.Fail(Outcome::kTrouble,
                       "the C library cannot convert code page 437 to " + charset);
  }
  std::ostream& out = report.Out();
  EntryReader entries(files[0], files[1], keys);
  TextLine title;
  TextLine note;
  EntryMatch match(words);
  std::string line;
  std::string titleText;
  std::string noteText;
  std::size_t found = 0;
  // Testing `out` first ends the reading as soon as a write has failed, instead of going through
  // the rest of the catalogue.
  while (out && entries.Next(title, note)) {
    if (!match.Holds(title.view(), note.view())) continue;
    ++found;
    // This is the reader's count, not `found`, so entries that did not match still count towards
    // the number shown.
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
  // Flushing brings out write errors still hidden in the buffer before `out` is tested below.
  out.flush();
  // The loop also ends when reading fails, so this is asked before the result is judged; otherwise
  // a broken read could pass for "nothing found". It also comes before a lost output.
  if (const int status = PairReadFailed(entries, folder.Path(), PairUse::kRead, report);
      status != 0) {
    return status;
  }
  if (!out) return report.OutputLost();
  return StatusOf(found != 0 ? Outcome::kDone : Outcome::kNo);
}

}  // namespace film::call
