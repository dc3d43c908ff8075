// filmcall export: the catalogue as CSV. Entry n is line n of film1.inf (the
// title) and line n of film2.inf (the note), read by filmlist's text-line
// rules and descrambled with this build's line key, as filmlist reads them;
// a file with fewer lines gives empty fields. Unlike the listing, every
// entry is taken, past 750 too. Both files are read in step as streams and
// each record is written as soon as its lines are read; only the sorted
// export keeps entries, at most the 750 a listing holds.
//
// CSV: a header line "title,note", then one record per entry; fields that
// hold the delimiter, a double quote, a CR or an LF are put in double
// quotes, with each double quote doubled; every line ends with CR LF; text
// in UTF-8. The format can give another delimiter, a byte-order mark first,
// and the formula guard (a cell that a spreadsheet would take as a formula
// gets a leading '\''; catalogue/csv.h). When the catalogue is cut (bytes
// after a 0x1A that ends a file for filmlist, files with different numbers
// of lines), it is said on `err` after the export.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "catalogue/csv.h"
#include "catalogue/folder.h"
#include "filmcall/reporter.h"
#include "lister/scramble.h"

namespace film::call {

using catalogue::CatalogueFolder;

// One CSV field: `text` as it is, or quoted when it must be (CsvField), or
// the same field appended to `into` (AppendCsvField); catalogue/csv.h.
using catalogue::AppendCsvField;
using catalogue::CsvField;

// How the CSV is written.
struct ExportFormat {
  bool sorted = false;         // the listing's order instead of catalogue order
  char delimiter = ',';
  bool byteOrderMark = false;  // the UTF-8 byte-order mark first
  bool formulaGuard = false;   // FormulaGuarded fields
  // JSON Lines instead of CSV: no header, one object
  // {"entry":N,"title":"...","note":"..."} per entry (N its number in the
  // catalogue, also in the sorted order), no delimiter, mark or guard.
  bool jsonl = false;
};

// The format of export --excel: what a spreadsheet opens by a double click
// in a locale whose decimal mark is a comma: the byte-order mark, ';', the
// formula guard.
inline constexpr ExportFormat kExcelFormat{
    .sorted = false, .delimiter = ';', .byteOrderMark = true, .formulaGuard = true,
    .jsonl = false};

// What ExportFolder returns when `out` could not be written (it has said
// nothing then: the caller knows what `out` is).
inline constexpr int kExportOutputFailed = -1;

// export on `folder` with the line keys `keys` into `out`.
// `format.sorted`: the order of the listing (the title sort) instead of
// catalogue order, for at most 750 entries (a listing holds no more): past
// them it is refused before anything is written, with the number of entries
// the catalogue has. Returns 0, kExportOutputFailed, or the status said
// through `report`.
[[nodiscard]] int ExportFolder(const CatalogueFolder& folder, const ExportFormat& format,
                               LineKeys keys, std::ostream& out, const Reporter& report);

}  // namespace film::call
