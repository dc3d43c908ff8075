// CatalogueFolder: reading catalogue files through the folder's descriptor.
#include "tools/catalogue_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/dos_names.h"
#include "platform/posix_retry.h"

namespace film::call {

// Reads regular files by name relative to one directory descriptor, which is opened here and held
// until the destructor, so later calls stay with that directory even if its path is renamed. A
// failed open leaves its errno in error_. Stat and Read both pass the name through OnDisk first;
// Read then looks at the file, opens it and compares the two before taking its bytes.
CatalogueFolder::CatalogueFolder(std::string path) : path_(std::move(path)) {
  fd_ = RetryOnInterrupt(::open, path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) error_ = errno;
}

CatalogueFolder::~CatalogueFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string CatalogueFolder::OnDisk(std::string_view name) const {
  const ResolvedName resolved = ResolveDosName(path_, name);
  // The calls on fd_ need the bare name, so any folder part of the resolved path is cut off.
  const std::size_t slash = resolved.path.rfind('/');
  return slash == std::string::npos ? resolved.path : resolved.path.substr(slash + 1);
}

bool CatalogueFolder::Stat(std::string_view name, struct stat& info) const {
  if (::fstatat(fd_, OnDisk(name).c_str(), &info, 0) != 0) return false;
  if (S_ISREG(info.st_mode)) return true;
  // fstatat succeeded, so the reason for the refusal has to be put into errno by hand.
  errno = EINVAL;
  return false;
}

FileBytes CatalogueFolder::Read(std::string_view name) const {
  FileBytes result;
  const std::string onDisk = OnDisk(name);
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat looked {};
    if (::fstatat(fd_, onDisk.c_str(), &looked, 0) != 0) {
      result.error = errno;
      return result;
    }
    // This is tested before the open because opening a device or a FIFO can have effects of its
    // own.
    if (!S_ISREG(looked.st_mode)) {
      result.error = EINVAL;
      return result;
    }
    // O_NONBLOCK keeps the open from waiting if the name has become a FIFO since the look above.
    const int fd = RetryOnInterrupt(::openat, fd_, onDisk.c_str(),
                                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      result.error = errno;
      return result;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
      result.error = errno;
      (void)CloseOnce(fd);
      return result;
    }
    // An equal device and inode prove that the opened file is the one found to be regular.
    // Otherwise the look is repeated, three attempts in all, and EAGAIN is what remains after the
    // last.
    if (opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino) {
      (void)CloseOnce(fd);
      result.error = EAGAIN;  // the name was given to another file meanwhile
      continue;
    }
    // Clears an EAGAIN left by an earlier attempt.
    result.error = 0;
    result.modified = opened.st_mtim;
    std::array<char, 65536> buffer{};
    for (;;) {
      const ssize_t n = RetryOnInterrupt(::read, fd, buffer.data(), buffer.size());
      if (n > 0) {
        result.bytes.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        // Set only at the end of the file, so a partial read never counts as found, while an empty
        // file does.
        result.found = true;
        break;
      } else {
        result.error = errno;
        result.bytes.clear();
        break;
      }
    }
    (void)CloseOnce(fd);
    return result;
  }
  return result;
}

std::string GroupedNumber(unsigned long long value) {
  std::string digits = std::to_string(value);
  // Works from the right, so the places still to come do not shift: 1234567 becomes 1234,567 and
  // then 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) {
    digits.insert(at - 3, 1, ',');
  }
  return digits;
}

}  // namespace film::call
