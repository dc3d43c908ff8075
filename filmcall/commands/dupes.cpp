// The handler of dupes.
#include "filmcall/commands/dupes.h"

#include "catalogue/cp437.h"
#include "filmcall/commands/steps.h"
#include "filmcall/dupes.h"
#include "filmcall/exit_status.h"

namespace film::call {

// Settles the output form, then the folder, and hands both to DupesInFolder, whose result becomes
// the exit status; a wrong --format ends the run with the usage status before the folder is
// opened.
int DupesCommand(const Command& command, const Context& call) {
  OutputFormat format = OutputFormat::kText;
  if (!ChosenFormat(command, call, format)) return StatusOf(Outcome::kUsage);
  const CatalogueFolder folder(call.directory);
  if (const int status = ReadyToRead(folder, call); status != 0) return status;
  return DupesInFolder(folder, format, catalogue::LocaleCharset(), call.build.lineKeys,
                       call.report);
}

}  // namespace film::call
