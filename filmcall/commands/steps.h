// The steps the handlers of filmcall/commands/ share: a wrong command line
// said with the command's usage, and the folder a command was given opened
// one way, or refused in one wording.
#pragma once

#include <string>
#include <string_view>

#include "catalogue/folder.h"
#include "filmcall/command.h"
#include "platform/files.h"

namespace film::call {

// Says "filmcall: NAME: PROBLEM" and the command's usage line; returns the
// status of a wrong command line.
[[nodiscard]] int WrongLine(const Command& command, const Context& call, std::string_view problem);

// Why the folder `path` that the user gave as `role` ("the directory",
// "the destination", "the backup") cannot be used, `error` the errno of
// the file layer's open: "ROLE PATH cannot be used: WHY" (WhyNotOpened),
// or "PATH is not a directory".
[[nodiscard]] std::string FolderUnusable(const std::string& path, int error,
                                         std::string_view role = "the directory");

// 0 when `folder`, opened from call.directory, can be used; otherwise says
// "the directory DIR cannot be used: WHY" and returns its status
// (Outcome::kFolder).
[[nodiscard]] int UseFolder(const catalogue::CatalogueFolder& folder, const Context& call);

// 0 when a reading command may read `folder`, opened from call.directory:
// UseFolder, and no write between two versions is left there
// (StoppedByInterruptedWrite, settled first when it can be, saying so);
// otherwise the status, said.
[[nodiscard]] int ReadyToRead(const catalogue::CatalogueFolder& folder, const Context& call);

// Opens the folder `path` that the user gave as `role` ("the directory",
// "the destination", "the backup") by the file layer's rules: 0, or the
// status (Outcome::kFolder) with FolderUnusable said.
[[nodiscard]] int OpenGivenFolder(const Context& call, const std::string& path,
                                  std::string_view role, files::Folder& folder);

}  // namespace film::call
