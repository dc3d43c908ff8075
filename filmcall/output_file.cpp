// OutputFile: a new file beside the output, renamed over it when whole.
#include "filmcall/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string_view>

#include "common/film_set.h"
#include "platform/dos_names.h"
#include "platform/posix_retry.h"

namespace film::call {
namespace {

// The signals held back while a new file exists.
sigset_t HeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  return held;
}

// True when one of the held-back signals has come.
bool SignalCame() {
  sigset_t pending;
  sigemptyset(&pending);
  // A blocked signal stays pending, so the process can ask for it here without a handler. If the
  // query itself fails, that counts as no signal.
  if (::sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}

// Compares names with ASCII letters folded, so "FILM1.INF" equals "film1.inf"; other bytes must
// match exactly. The size test comes first and keeps b[i] in range.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The catalogue's own files: the film set's text and packed files and the
// listing.
template <typename Visit>
void ForEachCatalogueName(Visit visit) {
  for (const FilmPair& pair : kFilmSet) {
    visit(pair.textFile);
    visit(pair.packedFile);
  }
  visit(kListingFile);
}

}  // namespace

OutputFile::OutputFile(const std::string& path, int catalogue) { Open(path, catalogue); }

// Remove() comes first because its unlinkat needs folder_ still open. The old signal mask comes
// back last, since a pending signal may end the process at that moment.
OutputFile::~OutputFile() {
  Remove();
  if (folder_ >= 0) (void)CloseOnce(folder_);
  if (held_) (void)::sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
}

void OutputFile::Open(const std::string& path, int catalogue) {
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (!exists) {
    // Saved because the lstat below can overwrite errno.
    const int error = errno;
    struct stat link {};
    // A link that leads nowhere (or in a loop) is not replaced by a file.
    if (error != ENOENT || (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))) {
      error_ = error;
      return;
    }
  }
  std::string target = path;
  // rename replaces a name, not what a link leads to, so a link to a regular file is resolved
  // first; otherwise the link itself would be replaced.
  if (exists && S_ISREG(info.st_mode)) {
    std::array<char, PATH_MAX> resolved{};
    if (::realpath(path.c_str(), resolved.data()) == nullptr) {
      error_ = errno;
      return;
    }
    target = resolved.data();
  }
  const std::size_t slash = target.rfind('/');
  // "out/list.txt" splits into "out" and "list.txt", "/list.txt" into "/" and "list.txt", and a
  // bare "list.txt" gets the folder ".".
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  base_ = slash == std::string::npos ? target : target.substr(slash + 1);
  // The new file is created, renamed and removed relative to this descriptor, so the three steps
  // stay in one folder even if its path changes meanwhile.
  folder_ = RetryOnInterrupt(::open, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    error_ = errno;
    return;
  }
  // A catalogue file: the very file (under any name), or a name of one in
  // the catalogue folder, also when it is not there yet.
  struct stat folderInfo {};
  struct stat catalogueInfo {};
  const bool inCatalogue = ::fstat(folder_, &folderInfo) == 0 &&
                           ::fstat(catalogue, &catalogueInfo) == 0 &&
                           folderInfo.st_dev == catalogueInfo.st_dev &&
                           folderInfo.st_ino == catalogueInfo.st_ino;
  ForEachCatalogueName([&](std::string_view name) {
    // The visitor cannot stop the loop, so the first match is kept and later names are passed
    // over.
    if (!catalogueFile_.empty()) return;
    if (inCatalogue && SameName(base_, name)) {
      catalogueFile_ = std::string(name);
      return;
    }
    const std::string onDisk = OnDiskName(catalogue, name).value_or(std::string(name));
    struct stat own {};
    // Device and inode catch a catalogue file reached from another folder, through a hard link or
    // a symbolic link.
    if (exists && ::fstatat(catalogue, onDisk.c_str(), &own, 0) == 0 &&
        own.st_dev == info.st_dev && own.st_ino == info.st_ino) {
      catalogueFile_ = std::string(name);
    }
  });
  // This return stands before any open with O_TRUNC or O_CREAT. error_ is still 0 here, so a
  // caller has to look at CatalogueFile() as well as Error().
  if (!catalogueFile_.empty()) return;

  if (exists && !S_ISREG(info.st_mode)) {
    // No new file is made here, so no signals are held back and held_ stays false. O_NOCTTY keeps
    // a terminal from becoming the controlling one.
    inPlace_ = true;
    fd_ = RetryOnInterrupt(::open, path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) error_ = errno;
    return;
  }
  // The mask can only be read by setting it, so the second call puts it back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The old file's mode can only narrow this. With mask 022 a new file gets 0644; an old file of
  // 0600 gives 0600, and one of 0755 gives 0644.
  mode_t mode = 0666 & ~mask;
  if (exists) mode &= info.st_mode & 07777;
  const sigset_t held = HeldSignals();
  held_ = ::sigprocmask(SIG_BLOCK, &held, &oldMask_) == 0;
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts && fd_ < 0; ++attempt) {
    unsigned int tag = 0;
    if (::getrandom(&tag, sizeof tag, 0) != static_cast<ssize_t>(sizeof tag)) {
      // Unsigned arithmetic may wrap here; adding the attempt number gives each retry another tag.
      tag = static_cast<unsigned int>(::getpid()) * 2654435761U + static_cast<unsigned int>(attempt);
    }
    std::array<char, 16> hex{};
    (void)std::snprintf(hex.data(), hex.size(), "%08x", tag);
    fresh_ = "." + base_ + ".filmcall-" + hex.data();
    // O_EXCL refuses a name already there, and EEXIST leads to another tag; other errors end the
    // loop. Mode 0600 keeps other users out until fchmod sets the final mode.
    fd_ = RetryOnInterrupt(::openat, folder_, fresh_.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    error_ = errno;
    // The name is dropped so that Remove() cannot unlink a file this object did not create.
    fresh_.clear();
    return;
  }
  if (::fchmod(fd_, mode) != 0) error_ = errno;
}

// Commit() calls this on failure and the destructor calls it again; the second call does nothing,
// as fd_ is -1 and fresh_ is empty by then. For a device it only closes.
void OutputFile::Remove() {
  if (fd_ >= 0) (void)CloseOnce(fd_);
  fd_ = -1;
  if (!fresh_.empty()) (void)::unlinkat(folder_, fresh_.c_str(), 0);
  fresh_.clear();
}

bool OutputFile::Buffer::Drain() {
  std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  while (!pending.empty()) {
    // An error from an earlier step stops further writing, and the first errno is kept.
    if (owner_.error_ != 0 || owner_.fd_ < 0) return false;
    if (owner_.held_ && SignalCame()) {
      owner_.error_ = EINTR;
      return false;
    }
    const ssize_t n = RetryOnInterrupt(::write, owner_.fd_, pending.data(), pending.size());
    if (n < 0) {
      owner_.error_ = errno;
      return false;
    }
    // write may take only part: of 65536 bytes with 4096 taken, 61440 remain for the next round,
    // which looks for a signal again.
    pending.remove_prefix(static_cast<std::size_t>(n));
  }
  // Reached only when everything was written, so a failed drain never empties the buffer.
  setp(room_.data(), room_.data() + room_.size());
  return true;
}

OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  // An eof argument asks only for a flush. Otherwise the drain has just made room for the one
  // character.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int OutputFile::Buffer::sync() { return Drain() ? 0 : -1; }

int OutputFile::Commit() {
  stream_.flush();
  // A stream can fail without Drain() having recorded an errno, so EIO stands in.
  if (error_ == 0 && !stream_) error_ = EIO;
  if (error_ == 0 && inPlace_) {
    if (CloseOnce(fd_) != 0) error_ = errno;
    fd_ = -1;
    return error_;
  }
  // The contents reach the disk before the rename, so that after a crash the output's name does
  // not lead to a half-written file.
  if (error_ == 0 && ::fsync(fd_) != 0) error_ = errno;
  if (error_ == 0) {
    const int fd = fd_;
    // Cleared before the close, so that Remove() does not close the same descriptor number again
    // if the close fails.
    fd_ = -1;
    if (CloseOnce(fd) != 0) error_ = errno;
  }
  if (error_ == 0 &&
      ::renameat(folder_, fresh_.c_str(), folder_, base_.c_str()) != 0) {
    error_ = errno;
  }
  if (error_ != 0) {
    Remove();
    return error_;
  }
  // The name is gone after the rename, and clearing it leaves the destructor nothing to unlink.
  fresh_.clear();
  // Some file systems cannot flush a folder and answer EINVAL, which does not count as a failure.
  if (::fsync(folder_) != 0 && errno != EINVAL) error_ = errno;
  return error_;
}

}  // namespace film::call
