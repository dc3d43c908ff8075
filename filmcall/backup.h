// Backups of a catalogue folder and their restore, on folder descriptors.
//
// A backup is a folder "film-YYYYMMDD-HHMMSS" (local time; "-2", "-3", ...
// after it when that name is taken) in a destination folder, holding a copy
// of each catalogue file the folder has (film1.inf ... film5.inf, film1 ...
// film5, fil.001; names found in any letter case and kept as spelled, the
// bytes and permission bits as they are) and the manifest SHA256SUMS of the
// bytes read from the catalogue folder. Each copy is flushed and read back
// before it counts. The folder is built under a hidden name and given its
// own only when whole, so a failure (a full disk, a read error, a copy that
// reads back other bytes) leaves nothing behind.
//
// A restore puts the files of a checked backup into the catalogue folder:
// each written as a new file beside the one it replaces, flushed and read
// back; only when every one is whole are they put in place, each by one
// rename (an exchange with the old file, so that a failure on the way can
// put the old ones back). An existing file keeps its permissions.
//
// Every file call goes through FileCalls, so that a test can fail each.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "filmcall/file_calls.h"
#include "filmcall/manifest.h"

namespace film::call {

// The catalogue's files, in the order a backup copies them.
[[nodiscard]] std::vector<std::string_view> CatalogueFileNames();

// Whether `name` is one of CatalogueFileNames in any letter case.
[[nodiscard]] bool IsCatalogueFileName(std::string_view name);

// Whether the folder open as `dest` is the folder open as `folder` or lies
// anywhere below it (compared by device and inode, walking up through
// ".." to the root). On an error of the walk, true with `error` set.
[[nodiscard]] bool InsideFolder(int folder, int dest, int& error);

// The name a backup made at `now` is given first, e.g. "film-20261224-183000".
[[nodiscard]] std::string BackupName(std::time_t now);

struct BackupOutcome {
  bool done = false;
  std::string name;        // the backup's folder in the destination (when done)
  std::size_t files = 0;   // the files copied
  std::string problem;     // why it was not done
  std::string leftOver;    // the hidden folder that could not be removed, if any
};

// Backs up the catalogue folder open as `folder` into the folder open as
// `dest`, named after `now`. The caller holds the catalogue folder's lock.
// A folder without any catalogue file is not backed up.
[[nodiscard]] BackupOutcome BackUp(FileCalls& calls, int folder, int dest, std::time_t now);

// What a restore does with one file of the backup.
struct RestoreItem {
  enum class Action : std::uint8_t { kAdd, kReplace, kSame };
  std::string name;    // in the backup
  std::string target;  // in the catalogue folder, as spelled there when it exists
  std::string digest;  // the manifest's
  Action action = Action::kAdd;
};

struct RestorePlan {
  std::vector<RestoreItem> items;       // in the manifest's order
  std::vector<std::string> leftAlone;   // catalogue files of the folder not in the backup
  std::string problem;                  // why it cannot be made
};

// What restoring `manifest` (already checked against the backup) into the
// folder open as `folder` would do. Refuses (problem) a name that is no
// catalogue file and a target that is there but no regular file.
[[nodiscard]] RestorePlan PlanRestore(int folder, const Manifest& manifest);

struct RestoreOutcome {
  bool done = false;
  std::size_t written = 0;  // files added or replaced
  std::string problem;      // why not; the folder is then as it was
  // When done: the hidden names under which a replaced file's old bytes
  // are left because they could not be removed.
  std::vector<std::string> leftOver;
};

// Carries out `plan` from the backup open as `backup` into `folder`. The
// caller holds the catalogue folder's lock. On failure every file of the
// folder is as it was and no new file is left (as far as the removals and
// the exchanges back succeed; problem says so when one did not).
[[nodiscard]] RestoreOutcome Restore(FileCalls& calls, int backup, int folder,
                                     const RestorePlan& plan);

}  // namespace film::call
