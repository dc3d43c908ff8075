// CatalogueFolder: reading catalogue files through the folder's descriptor.
#include "catalogue/folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/dos_names.h"
#include "platform/posix_retry.h"

namespace film::catalogue {

// A failed open is not thrown: fd_ stays negative, so the destructor closes nothing, and errno is
// copied at once, before another call can change it.
CatalogueFolder::CatalogueFolder(std::string path) : path_(std::move(path)) {
  fd_ = RetryOnInterrupt(::open, path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) error_ = errno;
}

CatalogueFolder::~CatalogueFolder() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The spelling of `name` on disk in `folder` by the DOS-name rules; `name`
// itself when none matches.
std::string OnDisk(int folder, std::string_view name) {
  return OnDiskName(folder, name).value_or(std::string(name));
}

}  // namespace

// Follows links. A name that is there but is no regular file sets errno by hand, since the
// successful fstatat gave none; `info` is filled even then.
bool CatalogueFolder::Stat(std::string_view name, struct stat& info) const {
  if (::fstatat(fd_, OnDisk(fd_, name).c_str(), &info, 0) != 0) return false;
  if (S_ISREG(info.st_mode)) return true;
  errno = EINVAL;
  return false;
}

FolderFile CatalogueFolder::Open(std::string_view name) const { return OpenFolderFile(fd_, name); }

// Looks at the name, opens it, then compares the two by device and inode, so the type check made
// on the name also holds for the descriptor.
FolderFile OpenFolderFile(int folder, std::string_view name) {
  FolderFile result;
  const std::string onDisk = OnDisk(folder, name);
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat looked {};
    if (::fstatat(folder, onDisk.c_str(), &looked, 0) != 0) {
      result.error_ = errno;
      return result;
    }
    // The type is checked before the open, because merely opening a device or a pipe can block or
    // act on it.
    if (!S_ISREG(looked.st_mode)) {
      result.error_ = EINVAL;
      return result;
    }
    // The name can still change after the look: O_NONBLOCK keeps a pipe from blocking the open,
    // and O_NOCTTY keeps a terminal from becoming the process's own.
    const int fd = RetryOnInterrupt(::openat, folder, onDisk.c_str(),
                                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      result.error_ = errno;
      return result;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
      // errno is saved before the close, which may overwrite it.
      result.error_ = errno;
      (void)CloseOnce(fd);
      return result;
    }
    if (opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino) {
      (void)CloseOnce(fd);
      result.error_ = EAGAIN;  // the name was given to another file meanwhile
      continue;
    }
    result.fd_ = fd;
    // Clears the EAGAIN that an earlier round may have left.
    result.error_ = 0;
    result.size_ = static_cast<std::uint64_t>(opened.st_size);
    return result;
  }
  // Reached only when the file changed in every round: fd_ is still -1 and error_ is EAGAIN.
  return result;
}

FolderFile::~FolderFile() {
  if (fd_ >= 0) (void)CloseOnce(fd_);
}

FolderFile::FolderFile(FolderFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      error_(other.error_),
      size_(other.size_) {}

FolderFile& FolderFile::operator=(FolderFile&& other) noexcept {
  // Without this test a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) (void)CloseOnce(fd_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    size_ = other.size_;
  }
  return *this;
}

// Loops because read may return fewer bytes than asked before the end; only a 0 from it counts as
// the end.
long long FolderFile::Read(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n =
        RetryOnInterrupt(::read, fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      error_ = errno;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

bool FolderFile::Seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
  error_ = errno;
  return false;
}

// Refills only when every byte is used up, and then overwrites the buffer, so a span from Unread()
// holds only until the next refill. A file of exactly 65536 bytes needs a second read, which gets
// 0 and sets ended_.
void FileLines::Fill() {
  if (next_ < filled_ || ended_) return;
  const long long got = file_.Read(buffer_);
  next_ = 0;
  filled_ = got > 0 ? static_cast<std::size_t>(got) : 0;
  if (got < 0) error_ = file_.Error();
  // A short fill has met the end of the file: no further read is needed.
  if (got < static_cast<long long>(buffer_.size())) ended_ = true;
}

bool FileLines::AtEnd() {
  Fill();
  return AtFileEnd(Unread());
}

TextLine FileLines::Next() {
  if (AtEnd()) return {};
  ++count_;
  LineScanner scanner;
  // The last two bytes the line took: a CR, or a CR and an LF, end it.
  std::uint8_t last = 0;
  std::uint8_t beforeLast = 0;
  while (!scanner.Done()) {
    Fill();
    // The bytes ran out before a line end: what the scanner has so far is still returned as a
    // line.
    if (next_ >= filled_) break;
    const std::span<const std::uint8_t> unread = Unread();
    const std::size_t used = scanner.Scan(unread);
    if (used > 0) {
      // When a scan took a single byte, the byte before it is the `last` of the previous buffer; a
      // CR and LF split across two buffers are thus still seen as a pair.
      beforeLast = used > 1 ? unread[used - 2] : last;
      last = unread[used - 1];
    }
    next_ += used;
  }
  lineEnded_ = last == kLineEndByte || (last == kLineEndFollower && beforeLast == kLineEndByte);
  return scanner.Line();
}

std::optional<std::uint64_t> CountLines(FolderFile& file) {
  FileLines lines(file);
  while (!lines.AtEnd()) (void)lines.Next();
  // A read error also ends the loop, so it must be told apart from a true end here.
  if (lines.Error() != 0) return std::nullopt;
  return lines.Count();
}

bool FileLines::ReadPastEnd(PastEnd& past) {
  past = PastEnd{};
  if (!AtEnd()) return true;
  if (error_ != 0) return false;
  if (next_ >= filled_) return true;  // the physical end ended the file
  // From the 0x1A on, lines are counted as if it were an ordinary byte: the
  // line that holds it is the first of the rest.
  std::size_t restLines = 0;
  bool inLine = false;
  bool afterLineEnd = false;
  // Its state lives outside the lambda, so a line or a CR LF that spans two buffers is counted
  // once.
  const auto count = [&](std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
      if (afterLineEnd && byte == kLineEndFollower) {
        afterLineEnd = false;
        continue;
      }
      afterLineEnd = byte == kLineEndByte;
      if (afterLineEnd) ++restLines;
      inLine = !afterLineEnd;
    }
  };
  // The byte at next_ is the 0x1A itself, which is not counted.
  past.bytes = filled_ - next_ - 1;
  count(Unread());
  next_ = filled_;
  while (!ended_) {
    Fill();
    if (error_ != 0) return false;
    past.bytes += filled_;
    count(Unread());
    next_ = filled_;
  }
  if (inLine) ++restLines;
  if (past.bytes == 0) {
    past = PastEnd{};
    return true;
  }
  past.markLine = lineEnded_ ? count_ + 1 : count_;
  // restLines includes the line with the 0x1A, so it is at least 1. For 0x1A, a, CR, LF, b it is
  // 2: bytes is 4 and linesAfter 1.
  past.linesAfter = restLines - 1;
  return true;
}

}  // namespace film::catalogue
