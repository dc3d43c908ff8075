// The steps the handlers share.
#include "filmcall/commands/steps.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "filmcall/command_line.h"
#include "filmcall/given_path.h"
#include "filmcall/pending_write.h"

namespace film::call {

// Turns a wrong command line or an unusable folder into one wording and an exit status that a
// handler can return as it is. ReadyToRead builds on UseFolder, and the check of an opened
// CatalogueFolder and the opening of a given path both take their text from FolderUnusable.
int WrongLine(const Command& command, const Context& call, std::string_view problem) {
  return call.report.WrongLine(problem, CommandUsage(command));
}

std::string FolderUnusable(const std::string& path, int error, std::string_view role) {
  files::System& system = files::HostSystem();
  struct stat info {};
  // ENOTDIR also comes when an earlier part of the path is a file, as in film1.inf/sub; the stat
  // then fails too, and the general wording below is used.
  if (error == ENOTDIR && system.StatAt(AT_FDCWD, path.c_str(), info) == 0 &&
      !S_ISDIR(info.st_mode)) {
    return path + " is not a directory";
  }
  return std::string(role) + " " + path + " cannot be used: " + WhyNotOpened(system, path, -error);
}

int UseFolder(const catalogue::CatalogueFolder& folder, const Context& call) {
  if (folder.Error() == 0) return 0;
  return call.report.Fail(Outcome::kFolder, FolderUnusable(call.directory, folder.Error()));
}

int ReadyToRead(const catalogue::CatalogueFolder& folder, const Context& call) {
  if (const int status = UseFolder(folder, call); status != 0) return status;
  // Comes after UseFolder because it works on the folder's open descriptor.
  if (StoppedByInterruptedWrite(call.report, folder.Descriptor(), call.directory, nullptr)) {
    return StatusOf(Outcome::kCatalogue);
  }
  return 0;
}

int OpenGivenFolder(const Context& call, const std::string& path, std::string_view role,
                    files::Folder& folder) {
  if (const int r = files::OpenFolder(files::HostSystem(), AT_FDCWD, path, folder); r < 0) {
    return call.report.Fail(Outcome::kFolder, FolderUnusable(path, -r, role));
  }
  return 0;
}

}  // namespace film::call
