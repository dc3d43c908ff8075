// filmcall export --html: the whole catalogue as one self-contained HTML5
// page in UTF-8, to search, sort, chart and print in a browser, offline.
//
// The page holds everything it shows: its style and script are fixed text
// of this build (filmcall/page/), allowed by their digests in a
// Content-Security-Policy that forbids every request, so the page loads
// nothing from anywhere and no script but its own runs. Every title and
// note is written as escaped text (what could steer the text shown as a
// visible escape, as the terminal commands show it); the script never
// evaluates catalogue text.
//
// What the page knows comes from this code, in one place: each row's
// search keys (catalogue/fold.h, as find folds), the folding table of every
// character whose key is not itself and the spellings of the German
// letters (for the script to fold a query alike and match as find does),
// the orders of the header sorts, the groups of dupes and the decades of
// the years in the notes (NoteYear). The table opens in the listing's order
// (the title sort), which exists for at most kEntryLimit entries: past
// them it opens in catalogue order, and the page says so.
//
// Memory: the page keeps every entry's texts and keys while it is written,
// for at most kPageEntryLimit entries (the number dupes compares); past
// them the export is refused before anything is written.
#pragma once

#include <cstddef>
#include <ctime>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/entries.h"
#include "catalogue/folder.h"
#include "filmcall/dupes.h"
#include "filmcall/reporter.h"
#include "lister/scramble.h"

namespace film::call {

inline constexpr std::size_t kPageEntryLimit = kDupesEntryLimit;

// A catalogue read for its page (as many notes as titles): entry n is
// titles[n - 1] and notes[n - 1] (code page 437, as read), and how its
// files end.
struct PageCatalogue {
  std::vector<std::string> titles;
  std::vector<std::string> notes;
  catalogue::CatalogueEnds ends;
};

// What the page's header says besides the catalogue: the folder's name (as
// the file system has it, any bytes) and when the page was made.
struct PageFacts {
  std::string folderName;
  std::time_t made = 0;
};

// The page's Content-Security-Policy: nothing may be fetched, and only the
// page's own style and script (by their SHA-256 digests) apply.
[[nodiscard]] std::string PagePolicy();

// The name a page gives the folder `directory` (a path from the current
// folder): its last step, "." and ".." resolved against the current folder.
[[nodiscard]] std::string FolderNameOf(std::string_view directory);

// Writes the page of `catalogue` (at most kPageEntryLimit entries) with
// `facts` to `out`; whether it was written is `out`'s state.
void WritePage(const PageCatalogue& catalogue, const PageFacts& facts, std::ostream& out);

// export --html on `folder` with the line keys `keys` into `out`: reads the
// whole catalogue, then writes its page. Returns 0 (after the cut lines,
// said through `report` as export says them, when the catalogue is cut),
// the status said through `report` (a file cannot be read, or the
// catalogue has more than kPageEntryLimit entries), or kExportOutputFailed
// when `out` could not be written.
[[nodiscard]] int ExportPage(const catalogue::CatalogueFolder& folder, const PageFacts& facts,
                             LineKeys keys, std::ostream& out, const Reporter& report);

}  // namespace film::call
