// filmcall import [OPTIONS] FILE [DIRECTORY]: a CSV file becomes film1.inf
// and film2.inf; its handler and its entry of the command table. Its work
// is in filmcall/import.h.
#pragma once

#include <array>

#include "filmcall/command.h"
#include "filmcall/import.h"

namespace film::call {

// The handler of `filmcall import [OPTIONS] FILE [DIRECTORY]`: checks the
// options (a wrong line exits 2), opens the folder once and the file (`-`:
// standard input), refuses a file that is one of the folder's own
// catalogue files, takes the folder lock, and calls ImportFolder.
[[nodiscard]] int ImportCommand(const Command& command, const Context& call);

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
