// What a command of filmcall is: one entry of the command table, with its
// name, its option, its help text and its handler, and what its handler is
// given. Every list of the commands (the usage line, --help, the dispatch)
// is made from the table (command_table.h), so none can leave one out.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "filmcall/program.h"

namespace film::call {

// Where a command stands in --help: with the commands that start a program,
// or with the reading commands, which start none and write nothing.
enum class CommandKind : std::uint8_t { kProgram, kReading };

// What a handler is given: the command line as read (the option, the
// directory, "." when none was given), the build, where the programs are
// looked for, and the streams. `pagerAllowed`: `out` is the process's
// standard output, so show may hand it to a pager when it is a terminal.
struct Invocation {
  bool option = false;
  std::string directory = ".";
  const Build& build;
  std::string_view ownDirectory;
  std::string_view searchPath;
  std::ostream& out;
  std::ostream& err;
  bool pagerAllowed = false;
};

struct Command;
// A command's handler: runs it and returns filmcall's exit status.
using CommandHandler = int (*)(const Command& command, const Invocation& call);

// One command. `option` is the one option it takes ("" for none). `help`
// is its text in --help, after the name and the option, with "\n" between
// its lines. `run` is the run of a program it stands for (nullptr for a
// reading command).
struct Command {
  std::string_view name;
  CommandKind kind;
  std::string_view option;
  std::string_view help;
  CommandHandler handler;
  const ProgramRun* run;
};

}  // namespace film::call
