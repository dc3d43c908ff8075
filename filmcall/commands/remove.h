// filmcall remove [--dry-run] [--match QUERY] [--if-title TITLE] [N]...
// [DIRECTORY]: removes the entries N..., or the one entry that find's QUERY
// finds, through the catalogue writer (entry_changes.h); its handler and
// its entry of the command table.
#pragma once

#include <array>

#include "filmcall/command.h"

namespace film::call {

// remove: the operands that are all digits are entry numbers (from 1, none
// twice); a last operand that is not is the directory. --match QUERY names
// the one entry by its content instead (then the one operand is the
// directory); --if-title TITLE guards a single number. Returns 0 when the
// change is written (with --dry-run: when it would be), 1 when it is
// refused or fails (nothing written: also when --match finds no entry or
// several, or the entry has another title), 2 for a wrong command line
// (the problem and the usage line on call.err).
[[nodiscard]] int RemoveCommand(const Command& command, const Context& call);

inline constexpr std::array<Option, 3> kRemoveOptions = {
    {{"--dry-run", ""}, {"--match", "QUERY"}, {"--if-title", "TITLE"}}};
inline constexpr Command kRemoveCommand{
    "remove", CommandKind::kWriting, kRemoveOptions, "[N]... [DIRECTORY]", 0, kAnyOperands,
    "removes the entries N... (the later ones are numbered lower);\n"
    "--match QUERY in place of N...: the one entry find QUERY finds;\n"
    "--if-title TITLE: only when entry N (one) has that title;\n"
    "a last argument that is not a number is the directory",
    &RemoveCommand, nullptr};

}  // namespace film::call
