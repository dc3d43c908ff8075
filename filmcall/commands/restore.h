// filmcall restore [--dry-run] [--trust-owner USER] BACKUP DIRECTORY: the
// files of a checked backup put back (Restore, backup.h); its handler and
// its entry of the command table.
#pragma once

#include <array>

#include "filmcall/command.h"

namespace film::call {

// restore: refuses a BACKUP whose folder, SHA256SUMS or files belong to
// another user than the caller, root and the user of --trust-owner, or may
// be written by the group or others, saying which and why; checks BACKUP
// against its SHA256SUMS (one line per file) and refuses when anything
// differs; then, under DIR's lock, puts each file of the backup that is not
// already the same into DIR, all or none, and names the catalogue files of
// DIR that the backup does not hold. With --dry-run only says what it would
// do. Returns 0 done, 1 refused or failed, 2 for an unknown --trust-owner.
[[nodiscard]] int RestoreCommand(const Command& command, const Context& call);

inline constexpr std::array<Option, 2> kRestoreOptions = {
    {{"--dry-run", ""}, {"--trust-owner", "USER"}}};
inline constexpr Command kRestoreCommand{
    "restore", CommandKind::kWriting, kRestoreOptions, "BACKUP DIRECTORY", 2, 2,
    "checks BACKUP against its SHA256SUMS, then puts its files\n"
    "into DIRECTORY, all or none; --dry-run says what it would\n"
    "replace; a backup of another user's, or one others may\n"
    "write, is refused (--trust-owner USER takes USER's)",
    &RestoreCommand, nullptr};

}  // namespace film::call
