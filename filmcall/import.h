// filmcall import: a CSV file (typically an export, edited in a
// spreadsheet) becomes film1.inf and film2.inf of the folder, through the
// catalogue writer (catalogue/writer.h). Data row n is entry n. The file is
// read as a stream; each field is taken from its encoding (UTF-8, or
// windows-1252, cp850 or cp437 through iconv(3)) into code page 437 by the
// one table, and checked before the writer arranges and writes it (that
// reading: import_rows.h).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "catalogue/folder.h"
#include "filmcall/command.h"
#include "filmcall/reporter.h"
#include "lister/scramble.h"

namespace film::call {

struct ImportOptions {
  bool header = true;       // the first line is the header title,note
  char delimiter = 0;       // 0: taken from the header line (',' or ';')
  std::string encoding;     // "" or a name of EncodingName (import_rows.h)
  bool transliterate = false;
  bool keepOrder = false;
  bool excel = false;       // take the formula guard off each field
  bool dryRun = false;
  LineKeys keys{};
};

// Imports the CSV read from the descriptor `input` into `folder` (whose lock
// the caller holds), every line said through `report`: what would change
// (a dry run), each move and the one final line as results; the notes on
// the rows (empty lines skipped, rows of empty fields, cells that look like
// export --excel's), each replacement of --transliterate and every refusal
// as warnings. Returns 0 when written (in a dry run: when it would
// be), or the status of the refusal or failure, with nothing written. `lockShared`: the run does not
// hold the lock alone (FolderLock::Shared; no left new files are removed
// then).
[[nodiscard]] int ImportFolder(const catalogue::CatalogueFolder& folder, int input,
                               const ImportOptions& options, const Reporter& report,
                               bool lockShared = false);

}  // namespace film::call
