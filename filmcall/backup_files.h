// The file steps backup and restore share (backup.cpp, restore.cpp): names
// spelled as the programs spell them, folders listed, plain files opened
// without following a link, copies streamed and digested, and the words for
// what could not be read.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace film::call {

// The system's text for the -errno value `negative`.
[[nodiscard]] std::string Errno(long long negative);

// The spelling of the DOS name `name` among `names` (one folder's entries),
// chosen as the programs choose it; nothing when it has none.
[[nodiscard]] std::optional<std::string> Spelling(std::span<const std::string> names,
                                                  std::string_view name);

// The entries of `folder` into `names`: "" or that `what` cannot be read.
[[nodiscard]] std::string Listed(const files::Folder& folder, std::vector<std::string>& names,
                                 std::string_view what);

// Opens the regular file `name` of `folder` for reading, never through a
// link: 0, -ELOOP for a link, -EINVAL for what is no regular file, -ENOENT,
// or another -errno.
[[nodiscard]] int OpenPlainFile(const files::Folder& folder, const std::string& name,
                                files::Fd& file, struct stat& info);

// Copies the file open as `source` (`shown` in messages, read through
// `system`) into the new file `copy` of `into`, streamed through one buffer
// and digested on the way, then finishes the copy and reads it back by its
// name through a descriptor of its own. With `expected`, the digest read
// must be that one. "" with `digest`, or the problem.
[[nodiscard]] std::string CopyInto(files::System& system, int source, const files::Folder& into,
                                   files::NewFile& copy, const std::string& shown,
                                   const std::string* expected, std::string& digest);

// Opens the file `name` of the backup (spelled as among `names`) as
// OpenPlainFile does.
[[nodiscard]] int OpenBackupFile(const files::Folder& backup, std::span<const std::string> names,
                                 const std::string& name, files::Fd& file, struct stat& info);

// Why a file of a backup could not be opened (`error`), after "cannot be
// read".
[[nodiscard]] std::string NotRead(int error);

}  // namespace film::call
