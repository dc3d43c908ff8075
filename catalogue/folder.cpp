// CatalogueFolder: reading catalogue files through the folder's descriptor,
// by the file layer's rules for inputs.
#include "catalogue/folder.h"

#include <fcntl.h>

#include <time.h>

#include <cerrno>
#include <utility>

#include "catalogue/entries.h"
#include "catalogue/writer.h"
#include "platform/dos_names.h"

namespace film::catalogue {

// Opens a catalogue folder once and reads its files through that one descriptor. A DOS name goes
// through OnDisk to its spelling on disk and then to the file layer, which gives a FolderFile that
// is ready to read or carries an errno. FileLines draws the FolderFile into its fixed buffer and
// feeds the unread bytes to a LineScanner. When the folder could not be opened, later lookups and
// opens answer EBADF.
CatalogueFolder::CatalogueFolder(std::string path, files::System& system) : path_(std::move(path)) {
  error_ = -files::OpenFolder(system, AT_FDCWD, path_, folder_);
}

namespace {

// The spelling of `name` on disk in `folder` by the DOS-name rules; `name`
// itself when none matches.
std::string OnDisk(int folder, std::string_view name) {
  return OnDiskName(folder, name).value_or(std::string(name));
}

}  // namespace

bool CatalogueFolder::Stat(std::string_view name, struct stat& info) const {
  if (!folder_.IsOpen()) {
    errno = EBADF;
    return false;
  }
  files::Resolved where;
  if (const int r = files::Resolve(folder_, OnDisk(folder_.Descriptor(), name), where); r < 0) {
    errno = -r;
    return false;
  }
  if (!where.exists) {
    errno = ENOENT;
    return false;
  }
  if (!S_ISREG(where.info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  info = where.info;
  return true;
}

FolderFile CatalogueFolder::Open(std::string_view name) const { return OpenFolderFile(folder_, name); }

bool ForeignLinkAt(const files::Folder& folder, std::string_view name, uid_t& owner) {
  if (!folder.IsOpen() || !folder.Shared()) return false;
  files::System& system = folder.Calls();
  struct stat entry {};
  if (system.StatAt(folder.Descriptor(), std::string(name).c_str(), entry) != 0 ||
      !S_ISLNK(entry.st_mode) || entry.st_uid == system.User()) {
    return false;
  }
  owner = entry.st_uid;
  return true;
}

FolderFile OpenFolderFile(const files::Folder& folder, std::string_view name) {
  FolderFile result;
  if (!folder.IsOpen()) {
    result.error_ = EBADF;
    return result;
  }
  files::System& system = folder.Calls();
  const std::string onDisk = OnDisk(folder.Descriptor(), name);
  struct stat info {};
  const int r = files::OpenInput(folder, onDisk, result.fd_, info);
  if (r < 0) {
    result.error_ = -r;
    // EACCES alone does not tell another user's link from missing permission, so the entry is
    // looked at again.
    result.foreignLink_ = r == -EACCES && ForeignLinkAt(folder, onDisk, result.linkOwner_);
    return result;
  }
  result.system_ = &system;
  result.size_ = static_cast<std::uint64_t>(info.st_size);
  result.device_ = info.st_dev;
  result.inode_ = info.st_ino;
  return result;
}

FolderFile OpenFolderFile(int folder, std::string_view name) {
  files::System& system = files::HostSystem();
  files::Folder opened;
  const int fd = system.Duplicate(folder);
  // The Folder gets a duplicate, so the caller's descriptor stays its own. Without one, the open
  // below answers EBADF.
  if (fd >= 0) (void)files::AdoptFolder(system, fd, "", opened);
  return OpenFolderFile(opened, name);
}

long long FolderFile::Read(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  // One call may give fewer bytes than asked, so reading goes on until the buffer is full or a
  // call gives 0. Fill depends on this: it takes a short count for the end.
  while (done < buffer.size()) {
    const long long n = system_ == nullptr
                            ? -EBADF
                            : system_->Read(fd_.get(), buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      error_ = static_cast<int>(-n);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

bool FolderFile::Seek(std::uint64_t offset) {
  const long long r = system_ == nullptr ? -EBADF
                                         : system_->Seek(fd_.get(), static_cast<long long>(offset));
  if (r >= 0) return true;
  error_ = static_cast<int>(-r);
  return false;
}

void FileLines::Fill() {
  // A fill overwrites the buffer from its start, so the old bytes must be used up first. A read
  // error also sets ended_.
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
    if (next_ >= filled_) break;
    const std::span<const std::uint8_t> unread = Unread();
    const std::size_t used = scanner.Scan(unread);
    if (used > 0) {
      // After a scan of one byte, the byte before it belongs to the previous scan. With a CR last
      // in one buffer and an LF first in the next, beforeLast becomes CR and last LF, so the line
      // counts as ended.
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
  // A read error makes AtEnd() true as well, so a count cut short must be told from a full one.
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
  // afterLineEnd and inLine outlive each call, so a CR and LF split between two buffers are one
  // line end.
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
  past.linesAfter = restLines - 1;
  return true;
}

int CatalogueFolder::OpenPair(std::array<FolderFile, 2>& files) const {
  constexpr std::array<std::string_view, 2> kNames = {kTitlesName, kNotesName};
  // A writer holds the pair between two versions for as long as it takes
  // to exchange two names: a few milliseconds at the most.
  constexpr int kAttempts = 50;
  // 50 attempts with 10 ms each sleep for half a second in all before EAGAIN.
  constexpr timespec kPause{0, 10'000'000};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    for (std::size_t f = 0; f < files.size(); ++f) files[f] = Open(kNames[f]);
    for (const FolderFile& file : files) {
      if (!file.Found()) return file.Error();
    }
    // Checked after both opens: a writer at work shows by its record, one that has finished by a
    // changed inode. The open descriptors keep their inode numbers from being reused, so a match
    // means the same file.
    bool same = files::PendingRecords(folder_, kWriterProgram).empty();
    for (std::size_t f = 0; f < files.size() && same; ++f) {
      struct stat now {};
      same = Stat(kNames[f], now) && now.st_dev == files[f].Device() &&
             now.st_ino == files[f].Inode();
    }
    if (same) return 0;
    (void)::nanosleep(&kPause, nullptr);
  }
  return EAGAIN;
}

}  // namespace film::catalogue
