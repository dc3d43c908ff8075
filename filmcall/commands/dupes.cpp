// The handler of dupes.
#include "filmcall/commands/dupes.h"

#include "catalogue/cp437.h"
#include "filmcall/commands/steps.h"
#include "filmcall/dupes.h"
#include "filmcall/exit_status.h"

namespace film::call {

int DupesCommand(const Command& command, const Invocation& call) {
  OutputFormat format = OutputFormat::kText;
  if (!ChosenFormat(command, call, format)) return kExitUsage;
  const CatalogueFolder folder(call.directory);
  if (!ReadyToRead(folder, command, call)) return kDupesNotDone;
  return DupesInFolder(folder, format, catalogue::LocaleCharset(), call.build.lineKeys, call.out,
                       call.err);
}

}  // namespace film::call
