// A catalogue folder: opened once through the file layer (platform/files.h),
// its files then found by their DOS names (letter case does not matter, by
// the programs' own rules in platform/dos_names.h) and opened through the
// folder's descriptor by the layer's rules for inputs: a symbolic link of
// another user in a folder that the group or others may write is never
// followed, and only a regular file is opened. Nothing here writes anything.
//
// A file is read as a stream (FolderFile, and FileLines for its lines by the
// text-line rules) through buffers of a fixed size, so that what a command
// keeps does not grow with the file.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lister/text_lines.h"
#include "platform/files.h"

namespace film::catalogue {

// One regular file of the folder, opened for reading from its start. Closes
// its descriptor when destroyed.
class FolderFile {
 public:
  FolderFile() = default;

  // True when the file is open; otherwise Error() says why (ENOENT: missing).
  [[nodiscard]] bool Found() const { return fd_.Valid(); }
  [[nodiscard]] int Error() const { return error_; }
  // When the open was refused (EACCES) because the name is a symbolic link
  // of another user in a folder that the group or others may write: true,
  // and LinkOwner() is that user.
  [[nodiscard]] bool ForeignLink() const { return foreignLink_; }
  [[nodiscard]] uid_t LinkOwner() const { return linkOwner_; }
  // The opened file's size when it was opened.
  [[nodiscard]] std::uint64_t Size() const { return size_; }
  // The opened file's identity (device and inode), 0 when not open.
  [[nodiscard]] dev_t Device() const { return device_; }
  [[nodiscard]] ino_t Inode() const { return inode_; }

  // Fills `buffer` from the current position, as far as the file goes: the
  // count read, fewer than asked only at the end of the file. -1 on a read
  // error (Error() then holds its errno; what was read before it is lost).
  [[nodiscard]] long long Read(std::span<std::uint8_t> buffer);
  // Moves the position to `offset` from the start; false (with Error()) when
  // it cannot.
  [[nodiscard]] bool Seek(std::uint64_t offset);

 private:
  friend FolderFile OpenFolderFile(const files::Folder& folder, std::string_view name);
  files::System* system_ = nullptr;
  files::Fd fd_;
  int error_ = 0;
  std::uint64_t size_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool foreignLink_ = false;
  uid_t linkOwner_ = 0;
};

// The lines of a FolderFile by the text-line rules (LineScanner), read
// through a buffer of its own, as TextFile reads them for filmlist: Next()
// as long as AtEnd() is false; Next() at the end yields an empty line. A
// read error ends the file; Error() then holds its errno.
class FileLines {
 public:
  explicit FileLines(FolderFile& file) : file_(file) {}
  FileLines(const FileLines&) = delete;
  FileLines& operator=(const FileLines&) = delete;

  [[nodiscard]] bool AtEnd();
  [[nodiscard]] TextLine Next();
  [[nodiscard]] int Error() const { return error_; }
  // How many lines Next() has taken.
  [[nodiscard]] std::size_t Count() const { return count_; }
  // What follows the 0x1A that ended a file.
  struct PastEnd {
    std::uint64_t bytes = 0;  // bytes after the 0x1A
    std::size_t markLine = 0;  // the line (from 1) that holds the 0x1A; 0 when no byte follows it
    // The lines after that one, counted by the text-line rules as if every
    // 0x1A were an ordinary byte.
    std::size_t linesAfter = 0;
  };
  // Once AtEnd(): what follows the 0x1A that ended the file (all 0 when the
  // physical end ended it, or nothing follows its 0x1A). Bytes there are a
  // sign of a cut file: text written after the end mark, or a line whose
  // stored form holds 0x1A. Reads the rest of the file as a stream to count
  // them (no line can be taken after); false on a read error (Error()).
  [[nodiscard]] bool ReadPastEnd(PastEnd& past);

 private:
  // Makes at least one unread byte available unless the file has ended.
  void Fill();
  [[nodiscard]] std::span<const std::uint8_t> Unread() const {
    return std::span(buffer_).first(filled_).subspan(next_);
  }

  FolderFile& file_;
  std::array<std::uint8_t, 65536> buffer_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  int error_ = 0;
  std::size_t count_ = 0;
  // Whether the last line taken ended at a line end (a 0x1A after it then
  // starts a line of its own); true before the first line.
  bool lineEnded_ = true;
};

// The lines `file` holds from its current position to its end by the
// text-line rules, as filmlist would read them (the physical end or 0x1A
// ends the file); nothing on a read error.
[[nodiscard]] std::optional<std::uint64_t> CountLines(FolderFile& file);

// Opens the regular file `name` (a DOS name, found by OnDiskName,
// platform/dos_names.h) of the opened folder `folder`, by the rules of
// CatalogueFolder::Open.
[[nodiscard]] FolderFile OpenFolderFile(const files::Folder& folder, std::string_view name);
// The same for a caller that holds the folder's descriptor itself (any
// descriptor of it, also O_PATH; it stays the caller's), through the
// host's calls.
[[nodiscard]] FolderFile OpenFolderFile(int folder, std::string_view name);

// Whether the entry `name` of `folder` is a symbolic link of another user
// in a folder that the group or others may write: one the file layer never
// follows (`owner` then names that user). For saying why a name was
// refused with EACCES.
[[nodiscard]] bool ForeignLinkAt(const files::Folder& folder, std::string_view name, uid_t& owner);

class CatalogueFolder {
 public:
  // Opens the folder `path` by files::OpenFolder (a path of any length;
  // another user's link on the way in a folder others may write is
  // refused: EACCES) through `system`; Error() is then 0 or its errno.
  explicit CatalogueFolder(std::string path, files::System& system = files::HostSystem());
  CatalogueFolder(const CatalogueFolder&) = delete;
  CatalogueFolder& operator=(const CatalogueFolder&) = delete;

  [[nodiscard]] int Error() const { return error_; }
  [[nodiscard]] const std::string& Path() const { return path_; }
  // The folder's descriptor (-1 when it could not be opened), for a caller
  // that works through it (the writer); it stays the folder's.
  [[nodiscard]] int Descriptor() const { return folder_.IsOpen() ? folder_.Descriptor() : -1; }
  // The opened folder, for a caller that works through the file layer.
  [[nodiscard]] const files::Folder& Files() const { return folder_; }

  // Opens the regular file `name` (a DOS name), to be read as a stream;
  // nothing of it is read yet. A link of the user's own is followed, one
  // of another user in a folder that the group or others may write is
  // refused (EACCES, FolderFile::ForeignLink). A folder, a pipe or a device
  // is refused (EINVAL) without being opened. The file opened must be the
  // one looked at; when the name was given to another file in between, it
  // is looked at again, and after a few such changes the open fails with
  // EAGAIN.
  [[nodiscard]] FolderFile Open(std::string_view name) const;
  // Fills `info` for the regular file `name` (after links by the rules of
  // Open); false (with errno) when it is missing, not a regular file
  // (EINVAL) or not reached.
  [[nodiscard]] bool Stat(std::string_view name, struct stat& info) const;
  // Opens film1.inf and film2.inf (files[0], files[1]) as one version of
  // the pair, for a reader that takes no lock: once both are open, each
  // name must still lead to the file opened and no writer's intent record
  // may stand in the folder, else a writer replaced the pair meanwhile and
  // both are opened again, for a bounded time. Returns 0; or the errno of
  // the first file that could not be opened (each FolderFile says why,
  // both having been tried); or EAGAIN when no quiet moment came.
  [[nodiscard]] int OpenPair(std::array<FolderFile, 2>& files) const;

 private:
  std::string path_;
  files::Folder folder_;
  int error_ = 0;
};

}  // namespace film::catalogue
