// The lock of a catalogue folder as filmpack and filmlist take it, for the
// commands of filmcall that write the catalogue's files or must read them
// while no run changes them: an exclusive flock on the folder itself,
// taken without waiting, which leaves no file behind and works on a
// read-only folder too. As with the programs, a lock that only processes
// which may not write the folder hold (a reader's `flock -s`) keeps nobody
// out: it is then taken shared, and a run that may write still sees this
// one as a holder.
#pragma once

#include <cstdint>
#include <string>

namespace film::catalogue {

class FolderLock {
 public:
  enum class Status : std::uint8_t { kTaken, kHeld, kFailed };

  FolderLock() = default;
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // kTaken: this process holds the lock until the object is destroyed.
  // kHeld: another run holds it. kFailed: it could not be taken (Error()).
  [[nodiscard]] Status State() const { return status_; }
  [[nodiscard]] bool Taken() const { return status_ == Status::kTaken; }
  // True when taken shared, beside readers only.
  [[nodiscard]] bool Shared() const { return shared_; }
  [[nodiscard]] int Error() const { return error_; }

  // Why the lock was not taken, as the programs word it after their name:
  // "another run is working in this folder (user NAME, process PID)" (the
  // parenthesis only when a holder can be named), or "the folder could not
  // be locked: REASON". "" when taken.
  [[nodiscard]] std::string Refusal() const;

 private:
  friend FolderLock LockCatalogueFolder(int folder);
  int fd_ = -1;
  Status status_ = Status::kFailed;
  bool shared_ = false;
  int error_ = 0;
  std::uint32_t holderPid_ = 0;
  std::string holderUser_;
};

// Takes the lock of the folder open as `folder` (any descriptor of it, an
// O_PATH one too: the folder is opened again for the lock). Never waits.
[[nodiscard]] FolderLock LockCatalogueFolder(int folder);

}  // namespace film::catalogue
