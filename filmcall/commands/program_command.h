// The commands that start a program (pack, unpack, test, list), one kind
// with one handler: the run of filmpack or filmlist on a catalogue folder
// as its calling program, from the checks before the start to the result
// line; and their four entries of the command table.
#pragma once

#include "filmcall/command.h"
#include "filmcall/program.h"

namespace film::call {

// Runs `run` on the catalogue folder call.directory and prints its result
// line: "NAME: done" to call.out (kExitDone; with the inputs that were not
// there, if any), or "NAME: failed (WHY)" to call.err (its status by class,
// kExitInterrupted whenever the program was stopped by Ctrl-C, kExitHungUp
// or kExitTerminated when filmcall was ended by that signal during the
// run). pack and unpack start nothing in a directory where filmpack would
// find none of their inputs, and no run that must write starts in a folder
// it may not write; list first removes a work folder a stopped run left
// (saying so in one line to call.err) and starts nothing when fil.fil is
// there but not certainly such a leftover. The program is found with
// FindProgram(call.ownDirectory, call.searchPath); the cell is locked and
// preset (PrepareChosenCell) and the program started with it
// (SpawnAndWait), its end explained by DescribeFailure.
[[nodiscard]] int RunProgram(const ProgramRun& run, const Context& call);

// The handler of a program command: RunProgram of command.run.
[[nodiscard]] int ProgramCommand(const Command& command, const Context& call);

// The entry of the program command that stands for `run`, with its help
// text.
[[nodiscard]] constexpr Command ProgramEntry(const ProgramRun& run, std::string_view help) {
  return {run.name, CommandKind::kProgram, {}, kDirectoryOperand, 0, 1, help, &ProgramCommand,
          &run};
}

inline constexpr Command kPackCommand =
    ProgramEntry(kPack, "filmpack packen    film1.inf ... film5.inf -> film1 ... film5");
inline constexpr Command kUnpackCommand =
    ProgramEntry(kUnpack, "filmpack enpacken  film1 ... film5 -> film1.inf ... film5.inf");
inline constexpr Command kTestCommand =
    ProgramEntry(kTest, "filmpack test      touches no file; shows that filmpack runs");
inline constexpr Command kListCommand =
    ProgramEntry(kList, "filmlist           film1.inf + film2.inf -> fil.001");

}  // namespace film::call
