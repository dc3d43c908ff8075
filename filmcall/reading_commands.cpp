// The handlers of the reading commands.
#include "filmcall/reading_commands.h"

#include <cstring>

#include "film_settings.h"
#include "filmcall/exit_status.h"
#include "filmcall/program_command.h"
#include "filmcall/check.h"
#include "filmcall/export.h"
#include "filmcall/output_format.h"
#include "filmcall/manifest.h"
#include "filmcall/show.h"

namespace film::call {
namespace {

// Whether the folder of `call` could be opened; says why not on call.err.
bool Usable(const CatalogueFolder& folder, const Command& command, const Invocation& call) {
  if (folder.Error() == 0) return true;
  call.err << "filmcall: " << command.name << ": the directory " << call.directory
           << " cannot be used: " << std::strerror(folder.Error()) << "\n" << std::flush;
  return false;
}

}  // namespace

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
  if (!Usable(folder, command, call)) return kExitFailed;
  return ShowFolder(folder, settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod,
                    call.pagerAllowed, call.out, call.err);
}

int CheckCommand(const Command& command, const Invocation& call) {
  OutputFormat format = OutputFormat::kText;
  if (!ChosenFormat(command, call, format)) return kCheckNotDone;
  const CatalogueFolder folder(call.directory);
  if (!Usable(folder, command, call)) return kCheckNotDone;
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

int ExportCommand(const Command& command, const Invocation& call) {
  const CatalogueFolder folder(call.directory);
  if (!Usable(folder, command, call)) return kExitFailed;
  return ExportFolder(folder, call.Has("--sorted"), settings::kFilmlistKeyStart,
                      settings::kFilmlistKeyPeriod, call.out, call.err);
}

}  // namespace film::call
