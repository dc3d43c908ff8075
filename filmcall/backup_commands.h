// filmcall's commands that keep a catalogue safe outside its folder:
//
//   backup DEST [DIR]            a checked copy of the catalogue's files in
//                                DEST/film-YYYYMMDD-HHMMSS with SHA256SUMS
//   restore [--dry-run] [--trust-owner USER] BACKUP DIR
//                                the files of a checked backup put back
//
// (check --manifest, the third, is a reading command: reading_commands.h.)
// Each returns filmcall's exit status: 0 done, 1 refused or failed.
#pragma once

#include "filmcall/command.h"

namespace film::call {

// backup: refuses a DEST (or DIR) that is or goes through another user's
// link in a folder others may write, a DEST inside DIR or one that cannot be
// written, and a DIR another run holds; otherwise backs up under DIR's lock
// and ends with "backup: N files in WHERE/NAME (sha256sum -c SHA256SUMS
// there checks it)", WHERE the folder DEST actually is (with "reached
// through DEST; " when a link led there).
[[nodiscard]] int BackupCommand(const Command& command, const Invocation& call);

// restore: refuses a BACKUP whose folder, SHA256SUMS or files belong to
// another user than the caller, root and the user of --trust-owner, or may
// be written by the group or others, saying which and why; checks BACKUP
// against its SHA256SUMS (one line per file) and refuses when anything
// differs; then, under DIR's lock, puts each file of the backup that is not
// already the same into DIR, all or none, and names the catalogue files of
// DIR that the backup does not hold. With --dry-run only says what it would
// do.
[[nodiscard]] int RestoreCommand(const Command& command, const Invocation& call);

}  // namespace film::call
