// The one rule of a catalogue folder's lock, over a descriptor of the
// folder: filmpack and filmlist take it through PosixPlatform::LockFolder,
// filmcall's writers through catalogue::LockCatalogueFolder, and filmcall's
// look before a start asks it the same way.
//
// The lock is a flock on the folder's lock file `.film.lock`, opened for
// reading and writing. Opening it for writing proves that the run may write
// the folder: the file is made with the folder's own write classes (0600,
// plus 0060 when the folder's group may write the folder, plus 0006 when
// others may) and the folder's group, so a user who may only read the
// folder cannot open it, and so can keep nobody out. A run that cannot
// write the folder at all (no write permission, a read-only medium) takes
// no lock: it can change nothing there, so it disturbs no writer. A lock
// file that is there but cannot be used by a run that may write the folder
// (another user's private file, a link, a pipe or a directory planted in
// its place, or one held only by processes that may not write the folder)
// blocks nothing: the run then locks the folder itself as the lock did
// before there was a lock file, where a lock that only processes which may
// not write the folder hold is shared. Each run, once it holds one of the
// two, looks at the holders of the other, so that a run on the lock file
// and a run on the folder still shut each other out. The lock file stays
// (it holds no data); nothing else is ever made.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/lock_holder.h"

namespace film {

// The lock file's name in a catalogue folder.
inline constexpr char kFolderLockFile[] = ".film.lock";

// A folder's lock as taken (or looked at) by TakeFolderLock; what it holds
// is let go when the object goes.
class FolderLockHold {
 public:
  enum class Outcome : std::uint8_t {
    kAlone,          // this run holds the lock alone
    kBesideReaders,  // held shared on the folder beside processes that may not write it
    kUnwritable,     // this run may not write the folder: no lock is needed, none is held
    kHeld,           // another run holds it (Holder())
    kFailed,         // it could not be taken (Error())
  };

  FolderLockHold() = default;
  ~FolderLockHold();
  FolderLockHold(FolderLockHold&& other) noexcept;
  FolderLockHold& operator=(FolderLockHold&& other) noexcept;
  FolderLockHold(const FolderLockHold&) = delete;
  FolderLockHold& operator=(const FolderLockHold&) = delete;

  [[nodiscard]] Outcome Result() const { return outcome_; }
  // The run may go on: kAlone, kBesideReaders or kUnwritable.
  [[nodiscard]] bool MayGoOn() const {
    return outcome_ == Outcome::kAlone || outcome_ == Outcome::kBesideReaders ||
           outcome_ == Outcome::kUnwritable;
  }
  // For kHeld: the holder named (a pid of 0 when none can be named).
  [[nodiscard]] const FolderLockHolder& Holder() const { return holder_; }
  // For kFailed: the errno value.
  [[nodiscard]] int Error() const { return error_; }

 private:
  friend FolderLockHold TakeFolderLock(int folder, bool look);
  void Release();
  int fd_ = -1;  // the descriptor holding the lock (the lock file's or the folder's)
  Outcome outcome_ = Outcome::kFailed;
  FolderLockHolder holder_;
  int error_ = 0;
};

// Takes the lock of the folder open as `folder` (any descriptor of it, an
// O_PATH one too), without waiting. With `look`, only asks whether a run
// would be refused now: a missing lock file is not made, and nothing is
// held once the object goes (kHeld is the answer that counts).
[[nodiscard]] FolderLockHold TakeFolderLock(int folder, bool look = false);

}  // namespace film
