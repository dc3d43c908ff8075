// filmcall export: the catalogue as CSV. Entry n is line n of film1.inf (the
// title) and line n of film2.inf (the note), read by filmlist's text-line
// rules and descrambled with this build's line key, as filmlist reads them;
// a file with fewer lines gives empty fields. Unlike the listing, every
// entry is taken, past 750 too. Both files are read in step as streams and
// each record is written as soon as its lines are read; only the sorted
// export keeps entries, at most the 750 a listing holds.
//
// CSV: a header line "title,note", then one record per entry; fields that
// hold a comma, a double quote, a CR or an LF are put in double quotes, with
// each double quote doubled; every line ends with CR LF; text in UTF-8.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "catalogue/csv.h"
#include "catalogue/folder.h"

namespace film::call {

using catalogue::CatalogueFolder;

// One CSV field: `text` as it is, or quoted when it must be (CsvField), or
// the same field appended to `into` (AppendCsvField); catalogue/csv.h.
using catalogue::AppendCsvField;
using catalogue::CsvField;

// export on `folder` with the line key (keyStart, keyPeriod). `sorted`: the
// order of the listing (the title sort) instead of catalogue order, for at
// most 750 entries (a listing holds no more): past them it is refused before
// anything is written, with the number of entries the catalogue has.
[[nodiscard]] int ExportFolder(const CatalogueFolder& folder, bool sorted,
                               std::uint8_t keyStart, std::uint16_t keyPeriod,
                               std::ostream& out, std::ostream& err);

}  // namespace film::call
