// filmcall remove [--dry-run] N... [DIRECTORY]: removes the entries N...
// through the catalogue writer (entry_changes.h); its handler and its entry
// of the command table.
#pragma once

#include <array>

#include "filmcall/command.h"

namespace film::call {

// remove: the operands that are all digits are entry numbers (from 1, none
// twice); a last operand that is not is the directory. Returns 0 when the
// change is written (with --dry-run: when it would be), 1 when it is
// refused or fails (nothing written), 2 for a wrong command line (the
// problem and the usage line on call.err).
[[nodiscard]] int RemoveCommand(const Command& command, const Context& call);

inline constexpr std::array<Option, 1> kRemoveOptions = {{{"--dry-run", ""}}};
inline constexpr Command kRemoveCommand{
    "remove", CommandKind::kWriting, kRemoveOptions, "N... [DIRECTORY]", 1, kAnyOperands,
    "removes the entries N... (the later ones are numbered lower);\n"
    "a last argument that is not a number is the directory",
    &RemoveCommand, nullptr};

}  // namespace film::call
