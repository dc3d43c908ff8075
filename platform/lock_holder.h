// Who holds a flock on a file, as the system tells it in its own text
// (/proc/locks, the "lock:" lines of /proc/PID/fdinfo, /proc/PID/status),
// and whether that holder may write a folder.
//
// A run that finds a catalogue folder's lock held asks who holds it before
// it gives way: only a holder that may write the folder (or one the system
// does not show) keeps a run out. The folder lock (platform/folder_lock.h)
// and the cell's holders (filmcall) read the lock lines through here alone.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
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

// How a lock line names the file `info`: its device's major and minor
// number in hexadecimal and its inode in decimal ("08:01:5678").
[[nodiscard]] std::string LockedFileKey(const struct stat& info);

// Whether `line`, a line of /proc/locks or a "lock:" line of
// /proc/PID/fdinfo/N ("lock:\t1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0
// EOF"), tells of a flock held (not waited for: "->") on the file whose
// key is `key`. `pid` gets the process the line names.
[[nodiscard]] bool IsHeldFlockOf(std::string_view line, std::string_view key,
                                 std::uint32_t& pid);

// The processes other than this one that hold a flock on the file `info`
// (from /proc/locks; empty where it cannot be read). Waiters are left out.
[[nodiscard]] std::vector<std::uint32_t> FlockHolders(const struct stat& info);

// Who besides this process holds a flock on the file `locked`, judged
// against the folder `folder` (the same file for a lock on the folder
// itself): the first holder that may write the folder; else, when one
// cannot be seen into or none is seen at all, kUnknown (with the pid of the
// first unseen one); else the first holder, which may not write it.
[[nodiscard]] FolderLockHolder FindFolderLockHolder(const struct stat& locked,
                                                    const struct stat& folder);

}  // namespace film
