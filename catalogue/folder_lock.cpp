// The catalogue folder's lock: flock on a new descriptor of the folder,
// and who holds it when it cannot be taken.
#include "catalogue/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/lock_holder.h"
#include "platform/posix_retry.h"

namespace film::catalogue {
namespace {

using Kind = FolderLockHolder::Kind;

}  // namespace

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with no descriptor and kFailed, so a single object answers Taken() for the
// lock and releases it.
FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      status_(std::exchange(other.status_, Status::kFailed)),
      shared_(other.shared_),
      error_(other.error_),
      holderPid_(other.holderPid_),
      holderUser_(std::move(other.holderUser_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    // Closing the descriptor drops a lock this object still held before it takes over the other.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    status_ = std::exchange(other.status_, Status::kFailed);
    shared_ = other.shared_;
    error_ = other.error_;
    holderPid_ = other.holderPid_;
    holderUser_ = std::move(other.holderUser_);
  }
  return *this;
}

std::string FolderLock::Refusal() const {
  switch (status_) {
    case Status::kTaken:
      return "";
    case Status::kHeld: {
      std::string line = "another run is working in this folder";
      if (holderPid_ != 0) {
        line += " (";
        if (!holderUser_.empty()) line += "user " + holderUser_ + ", ";
        line += "process " + std::to_string(holderPid_) + ")";
      }
      return line;
    }
    case Status::kFailed:
      break;
  }
  return std::string("the folder could not be locked: ") + std::strerror(error_);
}

FolderLock LockCatalogueFolder(int folder) {
  FolderLock lock;
  // A flock belongs to the open file description, so a fresh open ties the lock to lock.fd_ and
  // leaves the caller's descriptor out of it.
  lock.fd_ = RetryOnInterrupt(::openat, folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (lock.fd_ < 0) {
    // status_ is still kFailed from construction, so only the reason has to be stored.
    lock.error_ = errno;
    return lock;
  }
  if (RetryOnInterrupt(::flock, lock.fd_, LOCK_EX | LOCK_NB) == 0) {
    lock.status_ = FolderLock::Status::kTaken;
    return lock;
  }
  // EWOULDBLOCK alone means that somebody holds the lock; other errors are failures to lock.
  if (errno != EWOULDBLOCK) {
    lock.error_ = errno;
    return lock;
  }
  struct stat info {};
  FolderLockHolder holder;
  if (::fstat(lock.fd_, &info) == 0) holder = FindFolderLockHolder(info);
  // The shared flock succeeds only while nobody holds an exclusive one; otherwise the result is
  // kHeld with the holder found first.
  if (holder.kind == Kind::kMayNotWrite &&
      RetryOnInterrupt(::flock, lock.fd_, LOCK_SH | LOCK_NB) == 0) {
    // Readers only: held shared; two such takers each look again, and one
    // that now sees a writer gives way.
    const FolderLockHolder again = FindFolderLockHolder(info);
    if (again.kind == Kind::kMayNotWrite) {
      lock.status_ = FolderLock::Status::kTaken;
      lock.shared_ = true;
      return lock;
    }
    (void)::flock(lock.fd_, LOCK_UN);
    // The refusal then names the holder seen in the second look.
    holder = again;
  }
  lock.status_ = FolderLock::Status::kHeld;
  lock.holderPid_ = holder.pid;
  lock.holderUser_ = holder.user;
  ::close(lock.fd_);
  // The descriptor is already closed, and -1 keeps the destructor from closing that number again.
  lock.fd_ = -1;
  return lock;
}

}  // namespace film::catalogue
