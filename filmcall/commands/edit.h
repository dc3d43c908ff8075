// filmcall edit [--dry-run] [--title TEXT] [--note TEXT] [--transliterate] N [DIRECTORY]:
// gives entry N the title or note given, through the catalogue writer
// (entry_changes.h); its handler and its entry of the command table.
#pragma once

#include <array>

#include "filmcall/command.h"

namespace film::call {

// edit: N is the first operand (digits, from 1); --title, --note or both,
// stored in code page 437. Returns 0 when the change is written (with
// --dry-run: when it would be), 1 when it is refused or fails (nothing
// written), 2 for a wrong command line (the problem and the usage line on
// call.err).
[[nodiscard]] int EditCommand(const Command& command, const Context& call);

inline constexpr std::array<Option, 4> kEditOptions = {
    {{"--dry-run", ""}, {"--title", "TEXT"}, {"--note", "TEXT"}, {"--transliterate", ""}}};
inline constexpr Command kEditCommand{"edit", CommandKind::kWriting, kEditOptions,
                                      "N [DIRECTORY]", 1, 2,
                                      "gives entry N the title or note given (at least one);\n"
                                      "a value that starts with '-' as --title=-30-",
                                      &EditCommand, nullptr};

}  // namespace film::call
