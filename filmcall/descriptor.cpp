// A folder opened by its path, through the file layer.
#include "filmcall/descriptor.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/files.h"

namespace film::call {

int OpenFolderPath(const std::string& path) {
  files::Folder folder;
  if (const int r = files::OpenFolder(files::HostSystem(), AT_FDCWD, path, folder); r < 0) {
    errno = -r;
    return -1;
  }
  // The descriptor is the caller's from here; the layer's Folder gives it up.
  return files::HostSystem().Duplicate(folder.Descriptor());
}

}  // namespace film::call
