// The work folder fil.fil that a stopped filmlist run left: removed before
// the next list when it is certainly such a leftover.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace film::call {

// What filmcall list found of a work folder fil.fil (any letter case) in the
// catalogue folder before the start.
struct WorkFolderCleanup {
  enum class Status : std::uint8_t {
    kNone,          // there is none
    kRemoved,       // a stopped run's leftover: removed, `files` numbered files in it
    kFolderLocked,  // another run holds the catalogue folder: nothing touched
    kUncertain,     // not certainly a leftover: nothing touched, `found` says why
  };
  Status status = Status::kNone;
  std::size_t files = 0;
  std::string found;  // for kUncertain: "it is a symbolic link", ...
};

// Removes a work folder fil.fil that a killed filmlist left in the folder
// open as `folder`, when that is certain: no run holds the folder (its lock
// is taken for the time of the removal and given back before returning),
// fil.fil is a folder (not a link) of the effective user, and it holds
// nothing but regular files of that user named 1 ... 751 as a run names
// them. On a file system that stores no owners (FAT, exFAT, ...), an entry
// that shows the same owner as the folder it lies in counts as the user's
// (CountsAsOwn). Everything is reached through descriptors; the numbered
// files are removed, then the empty folder, every call through `system`. In any other case nothing is
// touched and `found` says what was there.
[[nodiscard]] WorkFolderCleanup RemoveLeftWorkFolder(int folder,
                                                    files::System& system = files::HostSystem());

}  // namespace film::call
