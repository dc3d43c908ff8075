// The reading commands' command lines and their dispatch.
#include "filmcall/reading.h"

#include <array>
#include <cstring>
#include <string>

#include "film_settings.h"
#include "tools/catalogue_folder.h"
#include "tools/check.h"
#include "tools/export.h"
#include "tools/show.h"

namespace film::call {
namespace {

// Serves show, check and export from one table, in which each command has a single option of its
// own. IsReadingCommand only tests a name against the table; ReadingMain finds the entry, parses
// the arguments by it, opens the folder and hands it to the function that does the work. For show
// --make the list command runs first, so the folder is opened only after the listing was made.
struct ReadingCommand {
  std::string_view name;
  std::string_view option;  // the one option it takes
};

constexpr std::array<ReadingCommand, 3> kReadingCommands = {{
    {"show", "--make"},
    {"check", "--against"},
    {"export", "--sorted"},
}};

// Returns kExitUsage so that the parser can return the call directly. For show the second line
// reads "usage: filmcall show [--make] [DIRECTORY]".
int Usage(std::ostream& err, const ReadingCommand& command, const std::string& problem) {
  err << "filmcall: " << problem << "\n"
      << "usage: filmcall " << command.name << " [" << command.option << "] [DIRECTORY]\n"
      << std::flush;
  return kExitUsage;
}

}  // namespace

bool IsReadingCommand(std::string_view name) {
  for (const ReadingCommand& command : kReadingCommands) {
    if (command.name == name) return true;
  }
  return false;
}

int ReadingMain(std::span<const std::string_view> args, const Build& build,
                std::string_view ownDirectory, std::string_view searchPath, std::ostream& out,
                std::ostream& err, bool pagerAllowed) {
  const ReadingCommand* command = nullptr;
  for (const ReadingCommand& entry : kReadingCommands) {
    // With no arguments the test for empty keeps front() from being called and command stays null.
    // A command that was found therefore proves that subspan(1) below is valid.
    if (!args.empty() && entry.name == args.front()) command = &entry;
  }
  if (command == nullptr) {
    err << "filmcall: not a reading command\n" << std::flush;
    return kExitUsage;
  }
  bool option = false;
  bool haveDirectory = false;
  std::string directory = ".";
  for (const std::string_view arg : args.subspan(1)) {
    // A second use of the option falls through to the error below. A directory whose name begins
    // with "-" has to be given as "./-name".
    if (arg == command->option && !option) {
      option = true;
    } else if (arg.starts_with("-")) {
      return Usage(err, *command, "unknown option '" + std::string(arg) + "' for " +
                                      std::string(command->name));
    } else if (haveDirectory) {
      return Usage(err, *command, "too many arguments");
    } else if (arg.empty()) {
      return Usage(err, *command, "the directory name is empty");
    } else {
      haveDirectory = true;
      directory = std::string(arg);
    }
  }

  if (command->name == "show" && option) {
    const std::array<std::string_view, 2> list = {"list", directory};
    // Both streams of the list run are err, so its result line does not mix with what show writes
    // to out.
    const int listed = FilmcallMain(list, build, ownDirectory, searchPath, err, err);
    // Ctrl-C, SIGTERM or SIGHUP during the list stop the caller too.
    if (EndingSignalOf(listed) != 0) return listed;
    // Without a finished list run nothing is shown, so an older listing is not passed off as the
    // new one.
    if (listed != kExitDone) return kExitFailed;
  }
  const CatalogueFolder folder(directory);
  if (folder.Error() != 0) {
    err << "filmcall: " << command->name << ": the directory " << directory
        << " cannot be used: " << std::strerror(folder.Error()) << "\n" << std::flush;
    return command->name == "check" ? kCheckNotDone : kExitFailed;
  }
  if (command->name == "show") {
    return ShowFolder(folder, settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod,
                      pagerAllowed, out, err);
  }
  if (command->name == "check") return CheckFolder(folder, option, out, err);
  // Only export is left here. A new entry in the table needs its own branch above, or it would run
  // as export.
  return ExportFolder(folder, option, settings::kFilmlistKeyStart,
                      settings::kFilmlistKeyPeriod, out, err);
}

}  // namespace film::call
