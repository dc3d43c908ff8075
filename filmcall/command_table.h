// The command table of filmcall: every command, with its handler, its
// options and its help text, in the order the usage line and --help give
// them, each entry taken from its command's file under filmcall/commands/;
// and the one dispatch from the command line to a handler.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "filmcall/command.h"
#include "filmcall/program.h"

namespace film::call {

// Every command of filmcall, in the order of the usage line and --help.
[[nodiscard]] std::span<const Command> Commands();

// filmcall with `args` (without argv[0]), read by ParseCommandLine against
// Commands(): prints the help (PrintHelp; for "--help" or "-h" anywhere,
// before any command; PrintCommandHelp for a command named first) or the
// version to `out`, a wrong command line's
// problem and usage line to `err` (kExitUsage), or hands the command to its
// handler and returns what that returns (RunProgram for the program
// commands, filmcall/commands/ for the others). The programs are found with
// FindProgram(ownDirectory, searchPath); a pager is allowed when `out` is
// std::cout.
[[nodiscard]] int FilmcallMain(std::span<const std::string_view> args,
                               const Build& build, std::string_view ownDirectory,
                               std::string_view searchPath, std::ostream& out,
                               std::ostream& err);

}  // namespace film::call
