// The catalogue folder's lock: the platform's folder lock, taken without
// waiting.
#include "catalogue/folder_lock.h"

namespace film::catalogue {

FolderLock::Status FolderLock::State() const {
  if (hold_.MayGoOn()) return Status::kTaken;
  return hold_.Result() == FolderLockHold::Outcome::kHeld ? Status::kHeld : Status::kFailed;
}

FolderLock LockCatalogueFolder(int folder) {
  FolderLock lock;
  lock.hold_ = TakeFolderLock(folder);
  return lock;
}

}  // namespace film::catalogue
