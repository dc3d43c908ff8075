// filmcall export [--sorted] [--excel] [--delimiter C] [-o FILE]
// [--format F] [DIRECTORY]: the catalogue as CSV (title,note) in UTF-8, or
// as JSON Lines (ExportFolder, export.h); its handler and its entry of the
// command table.
#pragma once

#include <array>

#include "filmcall/command.h"
#include "filmcall/output_format.h"

namespace film::call {

// export; --sorted in the order of the listing, -o into a file replaced
// only when whole (never one of the catalogue's own files). Returns 0
// written, 1 failed, 2 for a wrong option value (the problem on call.err).
[[nodiscard]] int ExportCommand(const Command& command, const Context& call);

inline constexpr std::array<Option, 6> kExportOptions = {{{"--sorted", ""},
                                                          {"--excel", ""},
                                                          {"--delimiter", "C"},
                                                          {"--html", ""},
                                                          {"-o", "FILE"},
                                                          {kFormatOption, "FORMAT"}}};
inline constexpr Command kExportCommand{
    "export", CommandKind::kReading, kExportOptions, kDirectoryOperand, 0, 1,
    "film1.inf and film2.inf as CSV (title,note) in UTF-8 on\n"
    "standard output, every entry; --sorted in the order\n"
    "of the listing (at most 750 entries); --excel for a\n"
    "spreadsheet (byte-order mark, ';', formulas kept as\n"
    "text); --delimiter another delimiter; -o into FILE,\n"
    "replaced only when whole; --format jsonl: JSON Lines;\n"
    "--html: one page to search, sort, chart and print\n"
    "in a browser, offline",
    &ExportCommand, nullptr};

}  // namespace film::call
