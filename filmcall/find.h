// filmcall find: the entries whose title and note hold every word of a
// query. The words are folded as catalogue/fold.h folds them (letter case
// and accents do not count; a word typed without umlauts also finds the
// German letters), each may stand in the title or in the note, in any
// order, and "title:WORD" or "note:WORD" holds a word to one of them. The
// whole lines are searched, not the columns of the listing. The catalogue
// is read as a stream: nothing is kept but the current entry.
//
// The same rule picks the entry of edit and remove --match (EntryMatch),
// and the same folding judges their --if-title (SameTitle).
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/entries.h"
#include "catalogue/fold.h"
#include "catalogue/folder.h"
#include "filmcall/output_format.h"
#include "filmcall/reporter.h"
#include "lister/scramble.h"

namespace film::call {

using catalogue::CatalogueFolder;


// Writes over `line` the text line of entry `number` with its title and
// note (both already in the terminal's characters): the number
// right-aligned in five columns, two spaces, the title, "  |  " and the note
// when it has one, and LF.
void EntryTextLine(std::size_t number, std::string_view title, std::string_view note,
                   std::string& line);

// Where a query word must stand.
enum class QueryField : std::uint8_t { kEither, kTitle, kNote };

struct QueryWord {
  QueryField field = QueryField::kEither;
  catalogue::KeyPattern pattern;
};

// The words of `query` (UTF-8), split at spaces and tabs, into `words`.
// False, with the reason in `problem`, when it has no word, or a field
// prefix with no word after it ("title:").
[[nodiscard]] bool ParseQuery(std::string_view query, std::vector<QueryWord>& words,
                              std::string& problem);

// find's test of one entry: its title and note folded into search keys,
// every word of the query looked for in them. The keys' room is reused
// from entry to entry.
class EntryMatch {
 public:
  // The test for `words` (as ParseQuery gives them), which must outlive it.
  explicit EntryMatch(std::span<QueryWord> words) : words_(words) {}

  // True when `title` and `note` (code page 437) hold every word, each in
  // the field it is held to.
  [[nodiscard]] bool Holds(std::string_view title, std::string_view note);

 private:
  std::span<QueryWord> words_;
  std::string titleKey_;
  std::string noteKey_;
};

// Whether `given` (UTF-8, as typed or copied from find's lines) is the
// title `title` (code page 437) as find reads both: letter case, accents
// and the spellings of the German letters do not count (as for a query
// word), nor runs of blanks or blanks at either end, but `given` must be
// the whole title, not a part of it ("das boot" is "Das Boot", not "Das
// Boot (1981)").
[[nodiscard]] bool SameTitle(std::string_view given, std::string_view title);

// `text`, given on the command line in the character set `charset`, as
// UTF-8; as it is when it is not valid there (as a query typed in UTF-8
// under the C locale) or the C library knows no such conversion.
[[nodiscard]] std::string TypedAsUtf8(std::string_view text, const std::string& charset);

// find on `folder` with the line keys `keys`: every entry
// whose title and note hold all of `words`, in catalogue order, on `out`;
// as text, one line per entry (its number right-aligned in five columns,
// two spaces, the title, and "  |  " and the note when it has one),
// converted for `charset` (the terminal's character set); as JSON Lines,
// one object {"entry":N,"title":"...","note":"..."} per entry, in UTF-8.
// The lines go to report.Out(). Returns the status of Outcome::kDone when
// an entry was found, of Outcome::kNo when none was (as grep's), or the
// status said through `report` when a file cannot be read or the output
// cannot be written.
[[nodiscard]] int FindInFolder(const CatalogueFolder& folder, std::span<QueryWord> words,
                               OutputFormat format, const std::string& charset, LineKeys keys,
                               const Reporter& report);

}  // namespace film::call
