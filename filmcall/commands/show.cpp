// The handler of show.
#include "filmcall/commands/show.h"

#include "filmcall/commands/program_command.h"
#include "filmcall/commands/steps.h"
#include "filmcall/exit_status.h"
#include "filmcall/show.h"

namespace film::call {

// Shows the catalogue's listing, with --make only after the list program has run to status 0 on
// the same directory. The folder is opened after that run, and ReadyToRead must pass before
// ShowFolder reads it. A failing step ends the command with its own status, so a later step can
// count on the earlier ones.
int ShowCommand(const Command& /*command*/, const Context& call) {
  if (call.Has("--make")) {
    // The list run gets call.err as both its streams, which keeps its result line out of call.out.
    const Reporter listReport(kList.name, call.err, call.err);
    const Context list{.options = {},
                          .operands = {},
                          .directory = call.directory,
                          .build = call.build,
                          .ownDirectory = call.ownDirectory,
                          .searchPath = call.searchPath,
                          .out = call.err,
                          .err = call.err,
                          .report = listReport,
                          .pagerAllowed = false,
                          .progressAllowed = call.progressAllowed};
    const int listed = RunProgram(kList, list);
    // Ctrl-C, SIGTERM or SIGHUP during the list stop the caller too.
    if (EndingSignalOf(listed) != 0) return listed;
    if (listed != 0) return listed;
  }
  const CatalogueFolder folder(call.directory);
  if (const int status = ReadyToRead(folder, call); status != 0) return status;
  return ShowFolder(folder, call.build.lineKeys, call.pagerAllowed, call.report);
}

}  // namespace film::call
