// The steps the handlers of filmcall/commands/ share: a refusal said in the
// command's words, and the folder a command was given opened or refused.
#pragma once

#include <string>
#include <string_view>

#include "catalogue/folder.h"
#include "filmcall/command.h"
#include "platform/files.h"

namespace film::call {

// Says "filmcall: NAME: WHY" on call.err; returns kExitFailed.
[[nodiscard]] int Refuse(const Command& command, const Invocation& call, std::string_view why);

// Says "filmcall: NAME: PROBLEM" and the command's usage line on call.err;
// returns kExitUsage.
[[nodiscard]] int RefuseWithUsage(const Command& command, const Invocation& call,
                                  std::string_view problem);

// Whether `folder`, opened from call.directory, can be used; when not, says
// "the directory DIR cannot be used: WHY" as Refuse does.
[[nodiscard]] bool FolderUsable(const catalogue::CatalogueFolder& folder, const Command& command,
                                const Invocation& call);

// Whether a reading command may read `folder`, opened from call.directory:
// FolderUsable, and no write between two versions is left there
// (StoppedByInterruptedWrite, settled first when it can be, saying so).
[[nodiscard]] bool ReadyToRead(const catalogue::CatalogueFolder& folder, const Command& command,
                               const Invocation& call);

// Opens the folder `path` that the user gave as `role` ("the directory",
// "the destination", "the backup") by the file layer's rules: 0, or
// kExitFailed with the refusal said, the path shown safely.
[[nodiscard]] int OpenGivenFolder(const Command& command, const Invocation& call,
                                  const std::string& path, std::string_view role,
                                  files::Folder& folder);

}  // namespace film::call
