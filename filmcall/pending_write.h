// What a killed writer left in a catalogue folder, settled before a
// command works there. The writers of filmcall (import, add, edit, remove,
// restore) replace their files as one set through an intent record
// (files::ReplaceSet, program "filmcall"); a run killed between the first
// replacement and the last leaves that record. Every filmcall command that
// opens a catalogue folder first hands it to SettleInterruptedWrite, which
// completes or undoes what a record names (files::SettlePending) where this
// run may write the folder and holds its lock, and says so in one line.
// What it cannot settle leaves the catalogue between two versions: the
// command then refuses, saying so and what mends it, and never reads the
// torn set as a whole one.
//
// Old files that writes of earlier versions laid aside without a record
// are put back here too where their file is missing
// (catalogue::PutBackLeftAside).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "catalogue/folder_lock.h"
#include "filmcall/reporter.h"
#include "platform/files.h"

namespace film::call {

struct InterruptedWrite {
  enum class State : std::uint8_t {
    kNone,     // nothing was left: the folder holds one version
    kSettled,  // what was left is completed or undone (said on `err`)
    kPending,  // a record stays: the set it names is between two versions
  };
  State state = State::kNone;
  // kPending: one line (no prefix, no line end) that says so and what
  // mends it: "the catalogue is between two versions: ...".
  std::string why;
};

// Settles what killed writers left in `folder`. `lock` is the folder lock
// the caller holds, or nullptr for a caller that holds none: the lock is
// then taken for the settling only, and only when there is something to
// settle. Settles only where this run may write the folder and holds the
// lock exclusively. What was done is said through `report` in one line, "filmcall:
// COMMAND: completed an interrupted write of film1.inf and film2.inf" (or
// "undid ..."); a pending record is returned, not said. The user's own new
// files of the catalogue's files that no record names (a write or restore
// killed before its record) are removed without a word.
[[nodiscard]] InterruptedWrite SettleInterruptedWrite(const Reporter& report,
                                                      const files::Folder& folder,
                                                      const catalogue::FolderLock* lock);

// SettleInterruptedWrite for a command that stops on a pending record: true
// after "filmcall: COMMAND: WHY" said through `report`. `folder` is any descriptor of
// the folder (an O_PATH one too), `path` its name for messages; a folder
// that cannot be listed holds nothing to settle.
[[nodiscard]] bool StoppedByInterruptedWrite(const Reporter& report, int folder,
                                             std::string_view path,
                                             const catalogue::FolderLock* lock);

// The folder open as the descriptor `descriptor` (any kind) opened again
// through the file layer's host System, for a caller that opened it
// otherwise: 0 or -errno.
[[nodiscard]] int LayerFolder(int descriptor, std::string_view path, files::Folder& folder);

}  // namespace film::call
