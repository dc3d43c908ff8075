// The lock of a catalogue folder as filmpack and filmlist take it, for the
// commands of filmcall that write the catalogue's files or must read them
// while no run changes them: the one rule of platform/folder_lock.h (a
// flock on the folder's lock file, which only those who may write the
// folder can open), taken without waiting. A run that may not write the
// folder takes none and goes on, as the programs do. It says who
// holds the lock; the words of a refusal are the caller's.
#pragma once

#include <cstdint>

#include "platform/folder_lock.h"

namespace film::catalogue {

class FolderLock {
 public:
  enum class Status : std::uint8_t { kTaken, kHeld, kFailed };

  // kTaken: the run may go on, and holds what it needs until the object
  // is destroyed. kHeld: another run holds it. kFailed: it could not be
  // taken (Error()).
  [[nodiscard]] Status State() const;
  [[nodiscard]] bool Taken() const { return hold_.MayGoOn(); }
  // True when taken without holding the lock alone: shared beside readers
  // only, or none at all because this run may not write the folder. Such a
  // run must not remove what another run may be writing.
  [[nodiscard]] bool Shared() const {
    return Taken() && hold_.Result() != FolderLockHold::Outcome::kAlone;
  }
  [[nodiscard]] int Error() const { return hold_.Error(); }

  // Who holds the lock, when kHeld and it could be found (pid 0 when not).
  [[nodiscard]] const FolderLockHolder& Holder() const { return hold_.Holder(); }

 private:
  friend FolderLock LockCatalogueFolder(int folder);
  FolderLockHold hold_;
};

// Takes the lock of the folder open as `folder` (any descriptor of it, an
// O_PATH one too). Never waits.
[[nodiscard]] FolderLock LockCatalogueFolder(int folder);

}  // namespace film::catalogue
