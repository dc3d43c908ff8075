// filmcall's searching commands, which read a catalogue folder without
// starting either program and write nothing into it:
//
//   find [--format F] QUERY [DIR]  the entries that hold every word of QUERY
//   dupes [--format F] [DIR]       the entries that look like the same film
//
// Each handler reads its options, opens the folder once and hands it to
// FindInFolder or DupesInFolder, and returns their status, which follows
// grep's for find (0 found, 1 none, 2 could not search or a wrong command
// line) and says for dupes whether there were groups (0 none, 1 some, 2
// could not look or a wrong command line).
#pragma once

#include "filmcall/command.h"

namespace film::call {

[[nodiscard]] int FindCommand(const Command& command, const Invocation& call);
[[nodiscard]] int DupesCommand(const Command& command, const Invocation& call);

}  // namespace film::call
