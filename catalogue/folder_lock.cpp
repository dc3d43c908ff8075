// The catalogue folder's lock: the platform's folder lock, and the line
// that says why it was not taken.
#include "catalogue/folder_lock.h"

#include <cstring>

namespace film::catalogue {

FolderLock::Status FolderLock::State() const {
  if (hold_.MayGoOn()) return Status::kTaken;
  return hold_.Result() == FolderLockHold::Outcome::kHeld ? Status::kHeld : Status::kFailed;
}

std::string FolderLock::Refusal() const {
  switch (State()) {
    case Status::kTaken:
      return "";
    case Status::kHeld: {
      const FolderLockHolder& holder = hold_.Holder();
      std::string line = "another run is working in this folder";
      if (holder.pid != 0) {
        line += " (";
        if (!holder.user.empty()) line += "user " + holder.user + ", ";
        line += "process " + std::to_string(holder.pid) + ")";
      }
      return line;
    }
    case Status::kFailed:
      break;
  }
  return std::string("the folder could not be locked: ") + std::strerror(Error());
}

FolderLock LockCatalogueFolder(int folder) {
  FolderLock lock;
  lock.hold_ = TakeFolderLock(folder);
  return lock;
}

}  // namespace film::catalogue
