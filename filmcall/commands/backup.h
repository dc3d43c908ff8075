// filmcall backup DEST [DIRECTORY]: a checked copy of the catalogue's files
// in DEST/film-YYYYMMDD-HHMMSS with SHA256SUMS (BackUp, backup.h); its
// handler and its entry of the command table.
#pragma once

#include "filmcall/command.h"

namespace film::call {

// backup: refuses a DEST (or DIR) that is or goes through another user's
// link in a folder others may write, a DEST inside DIR or one that cannot be
// written, and a DIR another run holds; otherwise backs up under DIR's lock
// and ends with "backup: N files in WHERE/NAME (sha256sum -c SHA256SUMS
// there checks it)", WHERE the folder DEST actually is (with "reached
// through DEST; " when a link led there). Returns 0 done, 1 refused or
// failed.
[[nodiscard]] int BackupCommand(const Command& command, const Context& call);

inline constexpr Command kBackupCommand{
    "backup", CommandKind::kWriting, {}, "DEST [DIRECTORY]", 1, 2,
    "copies the catalogue's files into DEST/film-YYYYMMDD-HHMMSS\n"
    "with SHA256SUMS, each read back and compared; DEST lies\n"
    "outside DIRECTORY, never reached through a link of\n"
    "another user's in a folder others may write",
    &BackupCommand, nullptr};

}  // namespace film::call
