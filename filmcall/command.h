// What a command of filmcall is: one entry of the command table, with its
// name, its options, its help text and its handler, and what its handler is
// given. Each command's file under filmcall/commands/ holds its handler and
// its entry; every list of the commands (the usage line, --help, the
// dispatch) is made from the table (command_table.h), so none can leave one
// out.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filmcall/program.h"
#include "filmcall/reporter.h"

namespace film::call {

// Where a command stands in --help: with the commands that start a program,
// with the reading commands, which start none and write nothing in the
// catalogue folder, or with the writing commands, which change the
// catalogue's files themselves.
enum class CommandKind : std::uint8_t { kProgram, kReading, kWriting };

// One option a command takes: its name ("--make", "-o") and, for one that
// takes a value, the value's name in the synopsis ("FILE"); "" for a flag.
struct Option {
  std::string_view name;
  std::string_view value;
};

// An option as given on the command line: its name as in the command's
// table and its value ("" for a flag).
struct GivenOption {
  std::string_view name;
  std::string value;
};

// The operands' synopsis of a command that takes at most the directory.
inline constexpr std::string_view kDirectoryOperand = "[DIRECTORY]";

// No limit on the number of a command's operands.
inline constexpr std::uint8_t kAnyOperands = 255;

// A command's context, made by the dispatch from the command's entry and
// the command line: the options and the operands as read (in the order
// given; the directory, "." when none was given), the build, where the
// programs are looked for, the streams, and the reporter every line of the
// command goes through (reporter.h). The steps that open the directory and
// the catalogue's pair one way for every command are in
// commands/steps.h. `pagerAllowed`: `out` is the process's standard
// output, so show may hand it to a pager when it is a terminal.
// `progressAllowed`: `err` is the process's standard error, so a program's
// run may show its progress there when it is a terminal (progress.h).
struct Context {
  std::vector<GivenOption> options;
  std::vector<std::string> operands;
  // The last operand when the command's operands end in DIRECTORY and as
  // many as it takes at most were given; "." otherwise.
  std::string directory = ".";
  const Build& build;
  std::string_view ownDirectory;
  std::string_view searchPath;
  std::ostream& out;
  std::ostream& err;
  const Reporter& report;
  bool pagerAllowed = false;
  bool progressAllowed = false;

  // True when the option `name` was given.
  [[nodiscard]] bool Has(std::string_view name) const {
    for (const GivenOption& given : options) {
      if (given.name == name) return true;
    }
    return false;
  }
  // The value of the option `name` as last given; nullptr when not given.
  [[nodiscard]] const std::string* Value(std::string_view name) const {
    const std::string* value = nullptr;
    for (const GivenOption& given : options) {
      if (given.name == name) value = &given.value;
    }
    return value;
  }
};

struct Command;
// A command's handler: runs it and returns filmcall's exit status.
using CommandHandler = int (*)(const Command& command, const Context& call);

// One command. `options` are the options it takes (none: every word after
// the name is an operand, whatever it looks like). `operands` is the
// operands' synopsis ("[DIRECTORY]", "FILE [DIRECTORY]"), of which it takes
// from `minOperands` to `maxOperands` (kAnyOperands: no limit). `help` is
// its text in --help, after the synopsis, with "\n" between its lines.
// `run` is the run of a program it stands for (nullptr for the others).
struct Command {
  std::string_view name;
  CommandKind kind;
  std::span<const Option> options;
  std::string_view operands;
  std::uint8_t minOperands;
  std::uint8_t maxOperands;
  std::string_view help;
  CommandHandler handler;
  const ProgramRun* run;
};

}  // namespace film::call
