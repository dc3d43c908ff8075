// The handler of check.
#include "filmcall/commands/check.h"

#include <string>

#include "filmcall/check.h"
#include "filmcall/commands/steps.h"
#include "filmcall/manifest.h"

namespace film::call {

int CheckCommand(const Command& command, const Invocation& call) {
  OutputFormat format = OutputFormat::kText;
  if (!ChosenFormat(command, call, format)) return kCheckNotDone;
  const CatalogueFolder folder(call.directory);
  if (!ReadyToRead(folder, command, call)) return kCheckNotDone;
  if (const std::string* manifest = call.Value("--manifest")) {
    if (format != OutputFormat::kText) {
      call.err << "filmcall: check: --manifest gives text lines only; --format "
               << kFormatJsonl << " is for the check without it\n" << std::flush;
      return kCheckNotDone;
    }
    return CheckAgainstManifest(folder, *manifest, call.out, call.err);
  }
  return CheckFolder(folder, call.Has("--against"), call.out, call.err, format);
}

}  // namespace film::call
