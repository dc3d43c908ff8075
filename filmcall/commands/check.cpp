// The handler of check.
#include "filmcall/commands/check.h"

#include <string>

#include "filmcall/check.h"
#include "filmcall/commands/steps.h"
#include "filmcall/manifest.h"

namespace film::call {

// Settles the output form before the folder is opened, then picks one of two checks: the files a
// manifest names, or the folder's own packed files.
int CheckCommand(const Command& command, const Context& call) {
  OutputFormat format = OutputFormat::kText;
  if (!ChosenFormat(command, call, format)) return StatusOf(Outcome::kUsage);
  const CatalogueFolder folder(call.directory);
  if (const int status = ReadyToRead(folder, call); status != 0) return status;
  if (const std::string* manifest = call.Value("--manifest")) {
    // Tests for anything but text, since CheckAgainstManifest takes no format: going on would drop
    // the user's choice without a word.
    if (format != OutputFormat::kText) {
      return WrongLine(command, call,
                       "--manifest gives text lines only; --format " +
                           std::string(kFormatJsonl) + " is for the check without it");
    }
    return CheckAgainstManifest(folder, *manifest, call.report);
  }
  return CheckFolder(folder, call.Has("--against"), call.report, format);
}

}  // namespace film::call
