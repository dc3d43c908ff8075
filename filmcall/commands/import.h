// filmcall import [OPTIONS] FILE [DIRECTORY]: a CSV file becomes film1.inf
// and film2.inf; its entry of the command table. Its handler,
// ImportCommand, and its work are in filmcall/import.h.
#pragma once

#include <array>

#include "filmcall/command.h"
#include "filmcall/import.h"

namespace film::call {

inline constexpr std::array<Option, 7> kImportOptions = {{{"--no-header", ""},
                                                          {"--delimiter", "C"},
                                                          {"--encoding", "NAME"},
                                                          {"--transliterate", ""},
                                                          {"--keep-order", ""},
                                                          {"--excel", ""},
                                                          {"--dry-run", ""}}};
inline constexpr Command kImportCommand{
    "import", CommandKind::kWriting, kImportOptions, "FILE [DIRECTORY]", 1, 2,
    "a CSV file (title,note; - for standard input) becomes\n"
    "film1.inf and film2.inf, both or neither replaced; an\n"
    "entry whose line would be cut is moved and reported",
    &ImportCommand, nullptr};

}  // namespace film::call
