// filmcall's command line: reading it against a list of commands, the
// usage lines and the help, all made from that list.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "filmcall/command.h"
#include "filmcall/program.h"

namespace film::call {

struct Request {
  enum class Kind : std::uint8_t { kRun, kHelp, kVersion, kUsage };
  Kind kind = Kind::kUsage;
  const Command* command = nullptr;  // for kRun
  bool option = false;               // for kRun: the command's option was given
  std::string directory = ".";       // for kRun
  std::string problem;               // for kUsage: what was wrong
  std::string usage;                 // for kUsage: the usage line to give
};

// Reads filmcall's arguments (without argv[0]) against `commands`:
// "--help" or "-h" anywhere, or "help" first, asks for the help;
// "--version" or "-V" alone for the version; otherwise a command's name and
// what it takes. A command without an option takes at most one argument,
// its directory, whatever it looks like (a folder may be called "-x"); a
// command with an option takes it once and a directory, in any order, and
// refuses any other word that starts with '-'. Anything else gives kUsage
// with `problem` saying why and `usage` the line to show: the command's own
// (CommandUsage) for a command with an option, else UsageLine.
[[nodiscard]] Request ParseCommandLine(std::span<const std::string_view> args,
                                       std::span<const Command> commands);

// The short usage line, which names every one of `commands`:
// "usage: filmcall pack|unpack|...|export [OPTION] [DIRECTORY]   (or --help, --version)".
[[nodiscard]] std::string UsageLine(std::span<const Command> commands);

// One command's usage line: "usage: filmcall show [--make] [DIRECTORY]".
[[nodiscard]] std::string CommandUsage(const Command& command);

// The help for --help: how filmcall is called, every one of `commands`
// with its help text (the program commands, then the reading commands),
// the exit statuses, and this build's programs and completion cell.
void PrintHelp(std::ostream& out, const Build& build, std::span<const Command> commands);

}  // namespace film::call
