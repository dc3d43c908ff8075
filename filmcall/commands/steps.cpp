// The steps the handlers share.
#include "filmcall/commands/steps.h"

#include <fcntl.h>

#include <cstring>

#include "filmcall/command_line.h"
#include "filmcall/exit_status.h"
#include "filmcall/given_path.h"
#include "filmcall/pending_write.h"
#include "filmcall/words.h"

namespace film::call {

int Refuse(const Command& command, const Invocation& call, std::string_view why) {
  call.err << "filmcall: " << command.name << ": " << why << "\n" << std::flush;
  return kExitFailed;
}

int RefuseWithUsage(const Command& command, const Invocation& call, std::string_view problem) {
  call.err << "filmcall: " << command.name << ": " << problem << "\n"
           << CommandUsage(command) << "\n" << std::flush;
  return kExitUsage;
}

bool FolderUsable(const catalogue::CatalogueFolder& folder, const Command& command,
                  const Invocation& call) {
  if (folder.Error() == 0) return true;
  static_cast<void>(Refuse(command, call,
                           "the directory " + Printable(call.directory) +
                               " cannot be used: " + std::strerror(folder.Error())));
  return false;
}

bool ReadyToRead(const catalogue::CatalogueFolder& folder, const Command& command,
                 const Invocation& call) {
  return FolderUsable(folder, command, call) &&
         !StoppedByInterruptedWrite(command.name, folder.Descriptor(), call.directory, nullptr,
                                    call.err);
}

int OpenGivenFolder(const Command& command, const Invocation& call, const std::string& path,
                    std::string_view role, files::Folder& folder) {
  files::System& system = files::HostSystem();
  if (const int r = files::OpenFolder(system, AT_FDCWD, path, folder); r < 0) {
    return Refuse(command, call, std::string(role) + " " + Printable(path) +
                                     " cannot be used: " + WhyNotOpened(system, path, r));
  }
  return 0;
}

}  // namespace film::call
