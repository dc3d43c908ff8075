// The command table, built from the entries the commands' files export,
// and the dispatch.
#include "filmcall/command_table.h"
#include "filmcall/words.h"

#include <algorithm>
#include <array>
#include <iostream>

#include "filmcall/command_line.h"
#include "filmcall/commands/add.h"
#include "filmcall/commands/backup.h"
#include "filmcall/commands/check.h"
#include "filmcall/commands/dupes.h"
#include "filmcall/commands/edit.h"
#include "filmcall/commands/export.h"
#include "filmcall/commands/find.h"
#include "filmcall/commands/import.h"
#include "filmcall/commands/program_command.h"
#include "filmcall/commands/remove.h"
#include "filmcall/commands/restore.h"
#include "filmcall/commands/show.h"
#include "filmcall/exit_status.h"

namespace film::call {
namespace {

// In the order of the usage line and --help. Its length is counted by the
// compiler; each entry must have a name and a handler (checked below), so a
// deleted entry leaves no empty command.
constexpr auto kCommandTable = std::to_array<Command>(
    {kPackCommand, kUnpackCommand, kTestCommand, kListCommand, kShowCommand, kCheckCommand,
     kExportCommand, kFindCommand, kDupesCommand, kImportCommand, kAddCommand, kEditCommand,
     kRemoveCommand, kBackupCommand, kRestoreCommand});

static_assert(std::all_of(kCommandTable.begin(), kCommandTable.end(),
                          [](const Command& command) {
                            return !command.name.empty() && command.handler != nullptr &&
                                   (command.kind == CommandKind::kProgram) ==
                                       (command.run != nullptr);
                          }),
              "every command has a name and a handler, and a program command its run");

// No two entries share a name: the dispatch would only ever reach the first.
constexpr bool NamesDiffer() {
  for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
    for (std::size_t j = i + 1; j < kCommandTable.size(); ++j) {
      if (kCommandTable[i].name == kCommandTable[j].name) return false;
    }
  }
  return true;
}
static_assert(NamesDiffer(), "every command has a name of its own");

}  // namespace

// The table is static, so the span and the pointers a Request keeps into it stay valid for the
// whole run.
std::span<const Command> Commands() { return kCommandTable; }

int FilmcallMain(std::span<const std::string_view> args, const Build& build,
                 std::string_view ownDirectory, std::string_view searchPath,
                 std::ostream& out, std::ostream& err) {
  const Request request = ParseCommandLine(args, Commands());
  switch (request.kind) {
    case Request::Kind::kHelp:
      if (request.command != nullptr) {
        PrintCommandHelp(out, *request.command);
      } else {
        PrintHelp(out, build, Commands());
      }
      out.flush();
      return kExitDone;
    case Request::Kind::kVersion:
      out << "filmcall " << build.version << "\n" << std::flush;
      return kExitDone;
    case Request::Kind::kUsage:
      // A wrong line of a known command is said in that command's words.
      if (request.command != nullptr) {
        return Reporter(request.command->name, out, err).WrongLine(request.problem, request.usage);
      }
      err << "filmcall: " << Visible(request.problem) << "\n" << request.usage << "\n" << std::flush;
      return kExitUsage;
    case Request::Kind::kRun:
      break;
  }
  const Command& command = *request.command;
  const Reporter report(command.name, out, err);
  return command.handler(command, Context{.options = request.options,
                                             .operands = request.operands,
                                             .directory = request.directory,
                                             .build = build,
                                             .ownDirectory = ownDirectory,
                                             .searchPath = searchPath,
                                             .out = out,
                                             .err = err,
                                             .report = report,
                                             .pagerAllowed = &out == &std::cout,
                                             .progressAllowed = &err == &std::cerr});
}

}  // namespace film::call
