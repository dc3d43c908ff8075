// Who holds a lock on a catalogue folder, as the system tells it.
//
// Anyone who may read a folder can take a flock on it, so a run that finds
// the folder locked asks who holds it before it gives way: only a holder
// that may write the folder (or one the system does not show) keeps a run
// out. The programs' folder lock and filmcall's look before a start use the
// same rule from here.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace film {

struct FolderLockHolder {
  // kMayWrite: root, the owner with the owner's write bit, a member of the
  // folder's group with the group's write bit, or anyone with the others'
  // write bit. kUnknown: no holder is seen, or one whose ids cannot be read.
  enum class Kind : std::uint8_t { kUnknown, kMayWrite, kMayNotWrite };
  Kind kind = Kind::kUnknown;
  std::uint32_t pid = 0;  // the holder named (0: none can be named)
  std::string user;       // its user's name, else its number; "" unknown
};

// The processes other than this one that hold a flock on the file `info`
// (from /proc/locks; empty where it cannot be read). Waiters are left out.
[[nodiscard]] std::vector<std::uint32_t> FlockHolders(const struct stat& info);

// Who besides this process holds a flock on the folder `info`: the first
// holder that may write it; else, when one cannot be seen into or none is
// seen at all, kUnknown (with the pid of the first unseen one); else the
// first holder, which may not write it.
[[nodiscard]] FolderLockHolder FindFolderLockHolder(const struct stat& info);

}  // namespace film
