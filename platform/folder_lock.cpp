// The folder lock: a flock on the lock file the folder's writers may open,
// else on the folder itself, and the look at the other one's holders.
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/posix_retry.h"

namespace film {
namespace {

using Kind = FolderLockHolder::Kind;
using Outcome = FolderLockHold::Outcome;

// How the lock file is opened: for writing (which proves that the run may
// write the folder), never through a link, never waiting on a pipe.
constexpr int kLockFileFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
// How often a lock file that comes and goes meanwhile is looked at again.
constexpr int kAttempts = 4;

// The permission bits of the lock file of the folder `folder`: the owner's
// read and write, and the same for the group and for others where they may
// write the folder.
[[nodiscard]] mode_t LockFileMode(const struct stat& folder) {
  mode_t mode = S_IRUSR | S_IWUSR;
  if ((folder.st_mode & S_IWGRP) != 0) mode |= S_IRGRP | S_IWGRP;
  if ((folder.st_mode & S_IWOTH) != 0) mode |= S_IROTH | S_IWOTH;
  return mode;
}

// Gives the lock file open as `fd` (whose status is `info`) the folder's
// owner (when made by root), its group and the bits of LockFileMode, as
// far as this run may; a file system that keeps no owners or modes is no
// failure. A lock file of another user is left as it is.
void FitLockFile(int fd, const struct stat& info, const struct stat& folder, bool made) {
  const uid_t self = ::geteuid();
  if (info.st_uid != self) return;
  const uid_t owner = made && self == 0 ? folder.st_uid : static_cast<uid_t>(-1);
  if (owner != static_cast<uid_t>(-1) || info.st_gid != folder.st_gid) {
    (void)!::fchown(fd, owner, folder.st_gid);
  }
  const mode_t wanted = LockFileMode(folder);
  if ((info.st_mode & 07777) != wanted) (void)::fchmod(fd, wanted);
}

// Whether this run may make and remove entries in the folder open as `folder`.
[[nodiscard]] bool MayWriteFolder(int folder) {
  return ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// True for an error that no other way of locking gets round.
[[nodiscard]] bool OutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// Whether `holder` of the folder's own lock keeps out a run that holds the
// lock file: one that may write the folder, or one that the system does not
// name at all (this process, or a system that does not tell). A holder that
// cannot be seen into is anyone who may read the folder.
[[nodiscard]] bool WriterOnTheFolder(const FolderLockHolder& holder) {
  return holder.kind == Kind::kMayWrite || (holder.kind == Kind::kUnknown && holder.pid == 0);
}

}  // namespace

FolderLockHold::~FolderLockHold() { Release(); }

FolderLockHold::FolderLockHold(FolderLockHold&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      outcome_(std::exchange(other.outcome_, Outcome::kFailed)),
      holder_(std::move(other.holder_)),
      error_(other.error_) {}

FolderLockHold& FolderLockHold::operator=(FolderLockHold&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    outcome_ = std::exchange(other.outcome_, Outcome::kFailed);
    holder_ = std::move(other.holder_);
    error_ = other.error_;
  }
  return *this;
}

void FolderLockHold::Release() {
  if (fd_ >= 0) (void)CloseOnce(fd_);
  fd_ = -1;
}

namespace {

// What taking the lock came to: the outcome, and the descriptor that holds
// the lock when the run may go on.
struct Taken {
  Outcome outcome = Outcome::kFailed;
  int fd = -1;
  FolderLockHolder holder;
  int error = 0;
};

[[nodiscard]] Taken Done(Outcome outcome, int fd = -1, FolderLockHolder holder = {},
                         int error = 0) {
  return {outcome, fd, std::move(holder), error};
}

// The lock of one folder, being taken.
class Taking {
 public:
  Taking(int folder, bool look) : folder_(folder), look_(look) {}

  [[nodiscard]] Taken Take() {
    if (::fstat(folder_, &folderInfo_) != 0) return Done(Outcome::kFailed, -1, {}, errno);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (::fstatat(folder_, kFolderLockFile, &lockInfo_, AT_SYMLINK_NOFOLLOW) == 0) {
        lockFileThere_ = true;
        if (!S_ISREG(lockInfo_.st_mode)) return OnTheFolder();  // planted: blocks nothing
        const int fd = RetryOnInterrupt(::openat, folder_, kFolderLockFile, kLockFileFlags, 0);
        if (fd >= 0) return OnTheLockFile(fd, false);
        if (errno != ENOENT) return CannotOpen(errno);
        continue;  // removed meanwhile
      }
      if (errno != ENOENT) return CannotOpen(errno);
      lockFileThere_ = false;
      if (look_) return WriterHoldsTheFolder();
      const int fd = RetryOnInterrupt(::openat, folder_, kFolderLockFile,
                                      kLockFileFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
      if (fd >= 0) return OnTheLockFile(fd, true);
      if (errno != EEXIST) return CannotOpen(errno);
    }
    return OnTheFolder();
  }

 private:
  // The lock file could not be opened or made (`error`): a run that may
  // not write the folder needs no lock; one that may goes to the folder.
  [[nodiscard]] Taken CannotOpen(int error) {
    if (!MayWriteFolder(folder_)) return Done(Outcome::kUnwritable);
    if (OutOfResources(error)) return Done(Outcome::kFailed, -1, {}, error);
    return OnTheFolder();
  }

  // The lock file is open as `fd` (`made`: by this run, just now).
  [[nodiscard]] Taken OnTheLockFile(int fd, bool made) {
    struct stat opened {};
    if (RetryOnInterrupt(::fstat, fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      (void)CloseOnce(fd);
      return OnTheFolder();
    }
    lockFileThere_ = true;
    lockInfo_ = opened;
    if (!look_) FitLockFile(fd, opened, folderInfo_, made);
    if (RetryOnInterrupt(::flock, fd, LOCK_EX | LOCK_NB) == 0) {
      // A run on the folder's own lock (where the lock file was of no use
      // to it) that may write the folder is another run all the same.
      std::optional<FolderLockHolder> onFolder = Holder(".", O_DIRECTORY, folderInfo_);
      if (onFolder && WriterOnTheFolder(*onFolder)) {
        (void)CloseOnce(fd);
        return Done(Outcome::kHeld, -1, std::move(*onFolder));
      }
      return Done(Outcome::kAlone, fd);
    }
    const int error = errno;
    (void)CloseOnce(fd);
    if (error == EWOULDBLOCK) {
      FolderLockHolder holder = FindFolderLockHolder(opened, folderInfo_);
      if (holder.kind != Kind::kMayNotWrite) return Done(Outcome::kHeld, -1, std::move(holder));
    }
    return OnTheFolder();  // held only by processes that may not write the folder
  }

  // A look with no lock file: only a run on the folder's own lock counts.
  [[nodiscard]] Taken WriterHoldsTheFolder() {
    std::optional<FolderLockHolder> onFolder = Holder(".", O_DIRECTORY, folderInfo_);
    if (onFolder && WriterOnTheFolder(*onFolder)) {
      return Done(Outcome::kHeld, -1, std::move(*onFolder));
    }
    return Done(Outcome::kAlone);
  }

  // The lock on the folder itself: exclusive, or shared beside processes
  // that may not write the folder; then a writer on the lock file keeps
  // this run out all the same.
  [[nodiscard]] Taken OnTheFolder() {
    const int fd =
        RetryOnInterrupt(::openat, folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return Done(Outcome::kFailed, -1, {}, errno);
    Outcome outcome = Outcome::kAlone;
    if (RetryOnInterrupt(::flock, fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error != EWOULDBLOCK) {
        (void)CloseOnce(fd);
        return Done(Outcome::kFailed, -1, {}, error);
      }
      FolderLockHolder holder = FindFolderLockHolder(folderInfo_, folderInfo_);
      // Only readers hold it: taken shared, so that a run that may write
      // the folder is still refused. Two such runs starting together each
      // look again once they hold it, and one that sees the other gives way.
      // A reader's exclusive lock here still keeps the run out.
      const bool shared = holder.kind == Kind::kMayNotWrite &&
                          RetryOnInterrupt(::flock, fd, LOCK_SH | LOCK_NB) == 0;
      if (shared) holder = FindFolderLockHolder(folderInfo_, folderInfo_);
      if (!shared || holder.kind != Kind::kMayNotWrite) {
        (void)CloseOnce(fd);
        return Done(Outcome::kHeld, -1, std::move(holder));
      }
      outcome = Outcome::kBesideReaders;
    }
    // Whoever holds the lock file could open it for writing: unless it is
    // seen to be one that may not write the folder, it is another run.
    if (lockFileThere_ && S_ISREG(lockInfo_.st_mode)) {
      std::optional<FolderLockHolder> onFile = Holder(kFolderLockFile, O_NOFOLLOW, lockInfo_);
      if (onFile && onFile->kind != Kind::kMayNotWrite) {
        (void)CloseOnce(fd);
        return Done(Outcome::kHeld, -1, std::move(*onFile));
      }
    }
    return Done(outcome, fd);
  }

  // Who else holds a flock on the entry `name` of the folder (the folder
  // itself for "."; opened with `flags` besides O_RDONLY), whose status was
  // `info`, as a lock of a new descriptor of it, given back at once, tells:
  // nothing when it can be taken; else the holder /proc/locks names
  // (kUnknown with pid 0 when it names none besides this process). An
  // entry that cannot be opened for reading is judged by /proc/locks alone.
  [[nodiscard]] std::optional<FolderLockHolder> Holder(const char* name, int flags,
                                                       const struct stat& info) const {
    const int fd = RetryOnInterrupt(::openat, folder_, name,
                                    flags | O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    struct stat opened {};
    if (fd >= 0 && RetryOnInterrupt(::fstat, fd, &opened) == 0 &&
        opened.st_dev == info.st_dev && opened.st_ino == info.st_ino) {
      const bool taken = RetryOnInterrupt(::flock, fd, LOCK_EX | LOCK_NB) == 0;
      const bool held = !taken && errno == EWOULDBLOCK;
      (void)CloseOnce(fd);
      if (!held) return std::nullopt;
      return FindFolderLockHolder(info, folderInfo_);
    }
    if (fd >= 0) (void)CloseOnce(fd);
    if (FlockHolders(info).empty()) return std::nullopt;
    return FindFolderLockHolder(info, folderInfo_);
  }

  int folder_;
  bool look_;
  struct stat folderInfo_ {};
  bool lockFileThere_ = false;
  struct stat lockInfo_ {};
};

}  // namespace

FolderLockHold TakeFolderLock(int folder, bool look) {
  Taken taken = Taking(folder, look).Take();
  FolderLockHold hold;
  hold.outcome_ = taken.outcome;
  hold.fd_ = taken.fd;
  hold.holder_ = std::move(taken.holder);
  hold.error_ = taken.error;
  if (look) hold.Release();
  return hold;
}

}  // namespace film
