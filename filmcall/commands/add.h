// filmcall add [--dry-run] [--transliterate] TITLE NOTE [DIRECTORY]: appends the entry TITLE /
// NOTE through the catalogue writer (entry_changes.h); its handler and its
// entry of the command table.
#pragma once

#include <array>

#include "filmcall/command.h"

namespace film::call {

// add: TITLE and NOTE are the first two operands, stored in code page 437.
// Returns 0 when the entry is written (with --dry-run: when it would be), 1
// when it is refused or fails (nothing written).
[[nodiscard]] int AddCommand(const Command& command, const Context& call);

inline constexpr std::array<Option, 2> kAddOptions = {{{"--dry-run", ""},
                                                       {"--transliterate", ""}}};
inline constexpr Command kAddCommand{
    "add", CommandKind::kWriting, kAddOptions, "TITLE NOTE [DIRECTORY]", 2, 3,
    "appends the entry TITLE / NOTE (UTF-8, stored in code page\n"
    "437); --dry-run shows what would change and writes nothing;\n"
    "texts that begin with '-' after --",
    &AddCommand, nullptr};

}  // namespace film::call
