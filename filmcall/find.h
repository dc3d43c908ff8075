// filmcall find: the entries whose title and note hold every word of a
// query. The words are folded as catalogue/fold.h folds them (letter case
// and accents do not count; a word typed without umlauts also finds the
// German letters), each may stand in the title or in the note, in any
// order, and "title:WORD" or "note:WORD" holds a word to one of them. The
// whole lines are searched, not the columns of the listing. The catalogue
// is read as a stream: nothing is kept but the current entry.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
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
[[nodiscard]] int FindInFolder(const CatalogueFolder& folder, std::vector<QueryWord>& words,
                               OutputFormat format, const std::string& charset, LineKeys keys,
                               const Reporter& report);

}  // namespace film::call
