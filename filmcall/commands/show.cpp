// The handler of show.
#include "filmcall/commands/show.h"

#include "filmcall/commands/program_command.h"
#include "filmcall/commands/steps.h"
#include "filmcall/exit_status.h"
#include "filmcall/show.h"

namespace film::call {

int ShowCommand(const Command& command, const Invocation& call) {
  if (call.Has("--make")) {
    const Invocation list{.options = {},
                          .operands = {},
                          .directory = call.directory,
                          .build = call.build,
                          .ownDirectory = call.ownDirectory,
                          .searchPath = call.searchPath,
                          .out = call.err,
                          .err = call.err,
                          .pagerAllowed = false};
    const int listed = RunProgram(kList, list);
    // Ctrl-C, SIGTERM or SIGHUP during the list stop the caller too.
    if (EndingSignalOf(listed) != 0) return listed;
    if (listed != kExitDone) return kExitFailed;
  }
  const CatalogueFolder folder(call.directory);
  if (!ReadyToRead(folder, command, call)) return kExitFailed;
  return ShowFolder(folder, call.build.lineKeys,
                    call.pagerAllowed, call.out, call.err);
}

}  // namespace film::call
