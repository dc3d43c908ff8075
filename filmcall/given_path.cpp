// The reasons and places of paths given on the command line.
#include "filmcall/given_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "filmcall/words.h"

namespace film::call {

std::string WhyNotOpened(files::System& system, std::string_view path, int error) {
  std::string text(Strerror(-error));
  if (error != -EACCES) return text;
  // The path's steps as given, each looked at without following its last
  // link: the first that is another user's link in a folder others may
  // write is what the layer refused.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string step(path.substr(0, end));
    struct stat info {};
    if (!step.empty() && step != "/" && system.StatAt(AT_FDCWD, step.c_str(), info) == 0 &&
        S_ISLNK(info.st_mode) && info.st_uid != system.User()) {
      const std::size_t slash = step.rfind('/');
      const std::string parent =
          slash == std::string::npos ? "." : (slash == 0 ? "/" : step.substr(0, slash));
      struct stat above {};
      if (system.StatAt(AT_FDCWD, (parent + "/.").c_str(), above) == 0 &&
          (above.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Visible(step) + " is a symbolic link of another user, " +
               UserName(info.st_uid) + ", in a folder others may write, which is never followed";
      }
    }
    if (end == std::string_view::npos) break;
  }
  return text;
}

std::string WhereFolderIs(const files::Folder& folder) {
  std::string target;
  const std::string own = "/proc/self/fd/" + std::to_string(folder.Descriptor());
  if (folder.Calls().ReadLinkAt(AT_FDCWD, own.c_str(), target) > 0 && target.starts_with('/')) {
    return Visible(target);
  }
  return Visible(folder.Path());
}

}  // namespace film::call
