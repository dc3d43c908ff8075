// filmcall find [--format F] QUERY [DIRECTORY]: the entries that hold every
// word of QUERY (FindInFolder, find.h); its handler and its entry of the
// command table.
#pragma once

#include <array>

#include "filmcall/command.h"
#include "filmcall/output_format.h"

namespace film::call {

// find: QUERY is the first operand, taken from the locale's character set
// into UTF-8. Follows grep's statuses: 0 found, 1 none, 2 could not search
// or a wrong command line (StatusOf, reporter.h).
[[nodiscard]] int FindCommand(const Command& command, const Context& call);

inline constexpr std::array<Option, 1> kFindOptions = {{{kFormatOption, "FORMAT"}}};
inline constexpr Command kFindCommand{
    "find", CommandKind::kReading, kFindOptions, "QUERY [DIRECTORY]", 1, 2,
    "the entries whose title and note hold every word of\n"
    "QUERY, in any case, accents and umlauts folded\n"
    "(title:WORD, note:WORD: in that field only); exit 0\n"
    "found, 1 none; --format jsonl: JSON Lines",
    &FindCommand, nullptr};

}  // namespace film::call
