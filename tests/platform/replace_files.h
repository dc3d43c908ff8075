// The replacement the sweeps of the file layer fail: a set of files of one
// folder, each new file made, written and finished, then all put in place
// by one ReplaceSet.
#pragma once

#include <fcntl.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace film::test {

// Replaces each target of `files` (a name of the folder `path`, with its
// new bytes) through `system`, the new files named ".<target>.filmcall-new-"
// and a tag, mode 0600: the commit's outcome, or the error of the step
// before it that failed (nothing committed then).
[[nodiscard]] inline files::ReplaceSet::Outcome ReplaceFiles(
    files::System& system, const std::string& path,
    const std::vector<std::pair<std::string, std::string>>& files) {
  using files::NewFile;
  files::Folder folder;
  files::ReplaceSet::Outcome failed;
  if (const int r = files::OpenFolder(system, AT_FDCWD, path, folder); r < 0) {
    failed.error = r;
    return failed;
  }
  files::ReplaceSet set(folder, "filmcall");
  for (const auto& [target, bytes] : files) {
    NewFile file;
    int r = file.Make(folder, "." + target + ".filmcall-new-", 0600);
    if (r == 0) r = file.Write(bytes);
    if (r == 0) r = file.Finish();
    if (r < 0) {
      failed.error = r;
      return failed;
    }
    set.Add(std::move(file), target);
  }
  return set.Commit();
}

}  // namespace film::test
