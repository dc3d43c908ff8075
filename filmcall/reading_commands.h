// filmcall's reading commands, which look at a catalogue folder without
// starting either program and write nothing into it:
//
//   show [--make] [DIR]     the listing fil.001, converted for the terminal
//   check [--against] [DIR] decodes film1 ... film5 into nothing, one line each
//   export [--sorted] [DIR] the catalogue as CSV (title,note) in UTF-8
//
// Each handler opens the folder once and hands it to ShowFolder,
// CheckFolder or ExportFolder, which print the result to call.out and the
// problems to call.err, and returns filmcall's exit status: 0 done, 1
// failed, kExitInterrupted when the list run of show --make was stopped by
// Ctrl-C. check gives cmp's statuses instead: 0 all whole, 1 damaged or
// different, 2 could not check (kCheckWhole, kCheckDamaged, kCheckNotDone
// in check.h).
#pragma once

#include "filmcall/command.h"

namespace film::call {

// show; with its option (--make), first the run of list on the same
// folder (RunProgram with kList, its result line to call.err), and nothing
// shown when that fails (kExitFailed) or was stopped (its status passed on,
// kExitInterrupted, kExitHungUp or kExitTerminated).
[[nodiscard]] int ShowCommand(const Command& command, const Invocation& call);

// check; with its option (--against), each packed file compared with its
// text file too.
[[nodiscard]] int CheckCommand(const Command& command, const Invocation& call);

// export; with its option (--sorted), in the order of the listing.
[[nodiscard]] int ExportCommand(const Command& command, const Invocation& call);

}  // namespace film::call
