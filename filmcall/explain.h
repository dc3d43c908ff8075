// Explaining a run: how a program ended (Ctrl-C, a run-time error with its
// meaning, a signal by name), the traces a failed run leaves in the folder,
// and the notes said before a start and the mending line after the result.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filmcall/folder_state.h"
#include "filmcall/program.h"
#include "filmcall/spawn.h"

namespace film::call {

// The name of signal `number` ("SIGTERM"), or "signal N" for one without.
[[nodiscard]] std::string SignalName(int number);

// The notes filmcall writes to standard error before it starts `program`
// for `command` in the folder open as `folder` (named `where` in texts),
// each a line without prefix or line end: the names the folder holds in more than
// one spelling and the one the program uses; the inputs in `missing`
// (MissingInputs) and the waits for Enter they will cause, the read-only
// ones and those that are not regular readable files apart; and the outputs
// in `outputsBefore` and `listingBefore` that are read-only and so will not
// be written (ChmodLine, after the result line, mends them). Every file is
// named as spelled in the folder.
[[nodiscard]] std::vector<std::string> NotesBeforeTheStart(
    const ProgramRun& command, int folder, std::string_view where,
    std::string_view program,
    std::span<const std::string> missing, std::span<const PairOutput> outputsBefore,
    const PairOutput& listingBefore);

// The line that gives the command making `names` (spelled as in the folder
// given as `directory`) writable, without a prefix: "to make it writable: chmod u+w
// -- 'DIRECTORY/NAME'" ("them" for several; the bare names for ".").
[[nodiscard]] std::string ChmodLine(std::span<const std::string> names,
                                    std::string_view directory);

// Why a run failed, from how `program` ended and what can be seen in the
// folder open as `folder` (given as `directory`) afterwards: Ctrl-C, a
// run-time error with its meaning (for list and error 2, the missing file),
// not enough memory, a signal by name, or for a program that ended by itself
// with status 0 the traces filmcall can see (the folder lock of another run;
// for list a work folder left behind, with the command that removes it as
// filmcall list does, and more lines in film1.inf than the entry limit
// kEntryLimit, counted in constant memory; for pack and unpack the outputs
// in `outputsBefore` that were not written).
//
// For list past the entry limit, `listingBefore` (MarkListing before the
// start) tells whether an older fil.001 was there, which the program has
// removed when none is there now, and the line points to the README's
// "When something fails", which shows how to split the catalogue; a
// read-only fil.001 is named as not replaced. Read-only outputs are named
// apart from the others. Files are named as spelled in the folder.
[[nodiscard]] std::string DescribeFailure(
    const ProgramRun& command, const RunOutcome& outcome, int folder,
    std::string_view directory, std::string_view program,
    std::span<const PairOutput> outputsBefore = {},
    const PairOutput& listingBefore = {});

// ended by SIGINT.
[[nodiscard]] bool StoppedByBreak(const RunOutcome& outcome);

}  // namespace film::call
