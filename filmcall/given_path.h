// Paths the user gives on the command line, opened by the file layer's
// rules (platform/files.h) and named in messages: why one could not be
// opened, and where a folder reached through links actually lies. Every
// name goes into a message shown safely (words.h's Visible).
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace film::call {

// Why the file layer's open of `path` (taken from the current folder)
// answered `error` (a -errno): the system's text, and for -EACCES, when one
// is found on the way, the symbolic link of another user in a folder
// others may write that the layer would not follow ("PATH is a symbolic
// link of another user, NAME (uid N), in a folder others may write, which
// is never followed").
[[nodiscard]] std::string WhyNotOpened(files::System& system, std::string_view path, int error);

// The path of the open folder `folder` as the system names it now (links
// followed), shown safely; its given path, shown safely, when the system
// cannot tell.
[[nodiscard]] std::string WhereFolderIs(const files::Folder& folder);

}  // namespace film::call
