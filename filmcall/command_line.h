// filmcall's command line: reading it against a list of commands, the
// usage lines and the help, all made from that list.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filmcall/command.h"
#include "filmcall/program.h"

namespace film::call {

struct Request {
  enum class Kind : std::uint8_t { kRun, kHelp, kVersion, kUsage };
  Kind kind = Kind::kUsage;
  const Command* command = nullptr;  // for kRun; for kUsage the command named, if any
  std::vector<GivenOption> options;  // for kRun: the options given, in order
  std::vector<std::string> operands; // for kRun: the operands, in order
  std::string directory = ".";       // for kRun: as Context::directory
  std::string problem;               // for kUsage: what was wrong
  std::string usage;                 // for kUsage: the usage line to give
};

// Reads filmcall's arguments (without argv[0]) against `commands`:
// "--help" or "-h" anywhere, or "help" first, asks for the help (kHelp,
// with `command` the command named first, "list --help" or "help list",
// nullptr for the whole help);
// "--version" or "-V" alone for the version; otherwise a command's name and
// what it takes. A command without options takes its operands whatever
// they look like (a folder may be called "-x"). A command with options
// takes each of them at most once, anywhere among its operands: a flag
// alone, an option with a value as "--name VALUE" (the next word, whatever
// it looks like) or "--name=VALUE"; "--" ends the options, "-" alone is an
// operand, any other word that starts with '-' is refused. The operands
// must number from the command's minOperands to its maxOperands, and the
// directory's may not be empty (the handler judges the others). An unknown
// command's problem names the nearest (NearestCommand); an unknown option
// of one dash adds that an argument beginning with '-' goes after "--".
// Anything else gives kUsage with `problem` saying why and
// `usage` the line to show: the command's own (CommandUsage) for a command
// with options or a required operand, else UsageLine.
[[nodiscard]] Request ParseCommandLine(std::span<const std::string_view> args,
                                       std::span<const Command> commands);

// The command of `commands` whose name `word` is most likely a slip for:
// at most two edits away (a letter put in, left out or changed, two
// neighbours swapped; letter case aside) and fewer than `word` has letters,
// the first of the nearest; nullptr when none is.
[[nodiscard]] const Command* NearestCommand(std::span<const Command> commands,
                                            std::string_view word);

// The help of one command, for "filmcall COMMAND --help": its usage line,
// its help text, its options one a line, and where to read more.
void PrintCommandHelp(std::ostream& out, const Command& command);

// The short usage line, which names every one of `commands`:
// "usage: filmcall pack|unpack|...|export [OPTION]... [ARGUMENT]...   (or --help, --version)".
[[nodiscard]] std::string UsageLine(std::span<const Command> commands);

// One command's usage line: "usage: filmcall show [--make] [DIRECTORY]",
// "usage: filmcall import [--encoding NAME] ... FILE [DIRECTORY]".
[[nodiscard]] std::string CommandUsage(const Command& command);

// The help for --help: how filmcall is called, every one of `commands`
// with its help text (the program commands, then the reading commands),
// the exit statuses, and this build's programs and completion cell.
void PrintHelp(std::ostream& out, const Build& build, std::span<const Command> commands);

}  // namespace film::call
