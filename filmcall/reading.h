// filmcall's reading commands, which look at a catalogue folder without
// starting either program and write nothing into it:
//
//   show [--make] [DIR]     the listing fil.001, converted for the terminal
//   check [--against] [DIR] decodes film1 ... film5 into nothing, one line each
//   export [--sorted] [DIR] the catalogue as CSV (title,note) in UTF-8
//
// Each prints its result to `out` and its problems to `err`, and returns
// filmcall's exit status: 0 done, 1 failed, 2 a wrong command line,
// kExitInterrupted when the list run of show --make was stopped by Ctrl-C.
// check gives cmp's statuses instead: 0 all whole, 1 damaged or different,
// 2 could not check (kCheckWhole, kCheckDamaged, kCheckNotDone in check.h).
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "filmcall/filmcall.h"

namespace film::call {

// True for "show", "check" and "export".
[[nodiscard]] bool IsReadingCommand(std::string_view name);

// Runs the reading command args[0] with the rest of `args`. `pagerAllowed`:
// `out` is the process's standard output, so show may hand it to a pager
// when it is a terminal. show --make runs `filmcall list` through
// FilmcallMain with the other parameters, and shows nothing when that
// fails (kExitFailed) or was stopped (kExitInterrupted, passed on).
[[nodiscard]] int ReadingMain(std::span<const std::string_view> args, const Build& build,
                              std::string_view ownDirectory, std::string_view searchPath,
                              std::ostream& out, std::ostream& err, bool pagerAllowed);

}  // namespace film::call
