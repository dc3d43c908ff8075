// The commands that start a program (pack, unpack, test, list), one kind
// with one handler: the run of filmpack or filmlist on a catalogue folder
// as its calling program, from the checks before the start to the result
// line; and their four entries of the command table. unpack keeps every
// text file that its packed file would not give back (unpack_guard.h).
#pragma once

#include <array>
#include <span>
#include <string_view>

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
// (SpawnAndWait), its end explained by DescribeFailure. unpack replaces no
// text file that differs from what its packed file gives (unless
// --replace-changed is given), none beside a damaged packed file and none
// filmpack could not replace: it names each, unpacks the other pairs in a
// work folder (or starts nothing when none is left) and fails with
// Outcome::kRefused.
[[nodiscard]] int RunProgram(const ProgramRun& run, const Context& call);

// The handler of a program command: RunProgram of command.run.
[[nodiscard]] int ProgramCommand(const Command& command, const Context& call);

// The entry of the program command that stands for `run`, with its help
// text and its options (none: every word after the name is an operand).
[[nodiscard]] constexpr Command ProgramEntry(const ProgramRun& run, std::string_view help,
                                             std::span<const Option> options = {}) {
  return {run.name, CommandKind::kProgram, options, kDirectoryOperand, 0, 1, help,
          &ProgramCommand, &run};
}

// unpack's option: a text file that differs from what its packed file
// gives is replaced too.
inline constexpr std::string_view kReplaceChanged = "--replace-changed";
inline constexpr std::array<Option, 1> kUnpackOptions = {{{kReplaceChanged, ""}}};

inline constexpr Command kPackCommand =
    ProgramEntry(kPack, "filmpack packen    film1.inf ... film5.inf -> film1 ... film5");
inline constexpr Command kUnpackCommand =
    ProgramEntry(kUnpack,
                 "filmpack enpacken  film1 ... film5 -> film1.inf ... film5.inf;\n"
                 "a text file that differs from what its packed file gives\n"
                 "is named and kept (exit 1) unless --replace-changed",
                 kUnpackOptions);
inline constexpr Command kTestCommand =
    ProgramEntry(kTest, "filmpack test      touches no file; shows that filmpack runs");
inline constexpr Command kListCommand =
    ProgramEntry(kList, "filmlist           film1.inf + film2.inf -> fil.001");

}  // namespace film::call
