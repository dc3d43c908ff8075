// filmcall show [--make] [DIRECTORY]: the listing fil.001, converted for the
// terminal (ShowFolder, show.h); its handler and its entry of the command
// table.
#pragma once

#include <array>

#include "filmcall/command.h"

namespace film::call {

// show; with --make, first the run of list on the same folder (RunProgram
// with kList, its result line to call.err), and nothing shown when that
// fails or was stopped (its status passed on, kExitInterrupted,
// kExitHungUp or kExitTerminated among them). Otherwise the folder opened
// once and ShowFolder's status (StatusOf, reporter.h).
[[nodiscard]] int ShowCommand(const Command& command, const Context& call);

inline constexpr std::array<Option, 1> kShowOptions = {{{"--make", ""}}};
inline constexpr Command kShowCommand{"show", CommandKind::kReading, kShowOptions,
                                      kDirectoryOperand, 0, 1,
                                      "fil.001 converted from code page 437 for the terminal,\n"
                                      "through $PAGER (else less) on a terminal; --make runs\n"
                                      "list first",
                                      &ShowCommand, nullptr};

}  // namespace film::call
