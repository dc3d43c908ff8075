// Backups of a catalogue folder and their restore, on the file layer
// (platform/files.h): every call goes through the folders' files::System,
// so that a test can fail each one or stop the run at it.
//
// A backup is a folder "film-YYYYMMDD-HHMMSS" (local time; "-2", "-3", ...
// after it when that name is taken) in a destination folder, holding a copy
// of each catalogue file the folder has (film1.inf ... film5.inf, film1 ...
// film5, fil.001; names found in any letter case and kept as spelled, the
// bytes and the permission bits as they are, but for write access of the
// group and others, which a backup never gives) and the manifest SHA256SUMS
// of the bytes read from the catalogue folder. Each copy is a new file,
// private from the moment it exists and given its permissions before its
// first byte, flushed and read back by its name through a descriptor of
// its own before it counts. The folder is built under a
// hidden name (".film-backup-" and a tag), locked and closed to others
// while it is built, and given its name only when whole, so a failure (a
// full disk, a read error, a copy that reads back other bytes) leaves
// nothing behind, and a killed run leaves only a hidden folder, which the
// next backup into that destination removes.
//
// A restore takes a backup only when its folder, its SHA256SUMS and every
// file it uses belong to the user, to root or to the one user the caller
// trusts, and neither the group nor others may write any of them: a
// manifest someone else could have written proves nothing. It puts the
// backup's files into the catalogue folder all or none through
// files::ReplaceSet (program "filmcall"): each written as a new file
// ".NAME.filmcall-new-" and a tag beside the one it replaces, checked
// against the manifest and read back, and the set then replaced under an
// intent record that the next filmcall command settles after a kill.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/writer.h"
#include "filmcall/manifest.h"
#include "platform/files.h"

namespace film::call {

// The program name of filmcall's sets replaced all or none: the writer's,
// so that every command settles what a killed restore left as it settles
// a killed write.
inline constexpr std::string_view kSetProgram = catalogue::kWriterProgram;
// The stem of the new file that stands in for `target` until it is put in
// place (".film1.inf.filmcall-new-"), as every new file's stem is made.
[[nodiscard]] std::string NewFileStem(std::string_view target);

// The stem of a backup's folder while it is built.
inline constexpr std::string_view kUnfinishedStem = ".film-backup-";

// Whether the folder `dest` is the folder `folder` or lies anywhere below it
// (compared by device and inode, walking up through ".." to the root). On
// an error of the walk, true with `error` set (an errno).
[[nodiscard]] bool InsideFolder(const files::Folder& folder, const files::Folder& dest,
                                int& error);

// The name a backup made at `now` is given first, e.g. "film-20261224-183000".
[[nodiscard]] std::string BackupName(std::time_t now);

struct BackupOutcome {
  bool done = false;
  std::string name;         // the backup's folder in the destination (when done)
  std::size_t files = 0;    // the files copied
  std::string problem;      // why it was not done
  bool destinationRefused = false;  // no folder could be made in the destination at all
  std::string leftOver;     // the hidden folder that could not be removed, if any
  // Hidden folders that killed backups had left in the destination and
  // that this one removed.
  std::vector<std::string> cleared;
};

// Backs up the catalogue folder `folder` into the folder `dest`, named
// after `now`. The caller holds the catalogue folder's lock. A folder
// without any catalogue file is not backed up.
[[nodiscard]] BackupOutcome BackUp(const files::Folder& folder, const files::Folder& dest,
                                   std::time_t now);

// Whose backup a restore takes: the user's, root's, and `owner`'s when set
// (--trust-owner).
struct Trust {
  std::optional<uid_t> owner;
};

// Why the entry `info` (`what` in the message: "its folder",
// "film1.inf") of a backup is not taken under `trust`: "" when it is.
[[nodiscard]] std::string Distrust(files::System& system, const struct stat& info,
                                   const Trust& trust, std::string_view what);

// The manifest of the backup `backup`, the folder and SHA256SUMS taken
// under `trust`; `problem` says why not ("its folder belongs to another
// user, ...", "SHA256SUMS cannot be read (...)", "SHA256SUMS line 3: ...").
[[nodiscard]] Manifest ReadBackupManifest(const files::Folder& backup, const Trust& trust);

// What CheckBackup found: the lines' counts, and the first file refused
// under the trust (then the restore is refused, whatever the counts).
struct BackupCheck {
  ManifestCheck counts;
  std::string refused;
};

// Checks each file `manifest` names in `backup` against its digest, one
// line for each on `out` as check --manifest prints them (without decoding).
// A link, a file that is not regular or one not taken under `trust` is not
// read.
[[nodiscard]] BackupCheck CheckBackup(const files::Folder& backup, const Manifest& manifest,
                                      const Trust& trust, std::ostream& out);

// What a restore does with one file of the backup.
struct RestoreItem {
  enum class Action : std::uint8_t { kAdd, kReplace, kSame };
  std::string name;    // in the backup
  std::string target;  // in the catalogue folder, as spelled there when it exists
  std::string digest;  // the manifest's
  Action action = Action::kAdd;
  mode_t mode = 0;     // kReplace: the permission bits of the file replaced
};

struct RestorePlan {
  std::vector<RestoreItem> items;       // in the manifest's order
  std::vector<std::string> leftAlone;   // catalogue files of the folder not in the backup
  // The files it would replace that have no write bit for their owner, who
  // chose not to change them: a restore refuses them (a dry run says so),
  // as every writing command does.
  std::vector<std::string> readOnly;
  std::string problem;                  // why it cannot be made
};

// What restoring `manifest` (already checked against the backup) into the
// folder `folder` would do. Refuses (problem) a name that is no catalogue
// file, and a target that is there but is no regular file of the user's
// own; names in `readOnly` the read-only files it would replace.
[[nodiscard]] RestorePlan PlanRestore(const files::Folder& folder, const Manifest& manifest);

struct RestoreOutcome {
  bool done = false;
  std::size_t written = 0;  // files added or replaced
  std::string problem;      // why not
  // When not done: the intent record of a set that could neither be
  // completed nor undone (the folder is between the two sets until the
  // next filmcall command settles it); "" when the folder is as it was.
  std::string pending;
  // When done: the record kept because an old file could not be removed
  // (the next filmcall command removes it), and a flush that failed.
  std::string oldKept;
  int flushError = 0;
};

// Carries out `plan` from the backup `backup` into `folder`, each file of
// the backup taken under `trust` again as it is copied. The caller holds
// the catalogue folder's lock. A replaced file keeps its permissions; an
// added one gets the backup's, never more than the umask allows.
[[nodiscard]] RestoreOutcome Restore(const files::Folder& backup, const files::Folder& folder,
                                     const RestorePlan& plan, const Trust& trust);

}  // namespace film::call
