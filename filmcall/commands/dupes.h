// filmcall dupes [--format F] [DIRECTORY]: the groups of entries that look
// like the same film (DupesInFolder, dupes.h); its handler and its entry of
// the command table.
#pragma once

#include <array>

#include "filmcall/command.h"
#include "filmcall/output_format.h"

namespace film::call {

// dupes: says whether there were groups: 0 none, 1 some, 2 could not look
// or a wrong command line (StatusOf, reporter.h).
[[nodiscard]] int DupesCommand(const Command& command, const Context& call);

inline constexpr std::array<Option, 1> kDupesOptions = {{{kFormatOption, "FORMAT"}}};
inline constexpr Command kDupesCommand{"dupes", CommandKind::kReading, kDupesOptions,
                                       kDirectoryOperand, 0, 1,
                                       "groups of entries whose titles look like one film's,\n"
                                       "split by the year in the note; exit 0 none, 1 some;\n"
                                       "--format jsonl: JSON Lines",
                                       &DupesCommand, nullptr};

}  // namespace film::call
