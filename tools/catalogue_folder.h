// A catalogue folder as filmcall's reading commands see it: opened once,
// its files then found by their DOS names (letter case does not matter, as
// for the programs) and opened through the folder's descriptor. Nothing
// here writes anything.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>
#include <string_view>

namespace film::call {

// A whole file's bytes, or why it could not be read.
struct FileBytes {
  bool found = false;  // false: missing (error ENOENT) or unreadable
  int error = 0;       // errno when !found
  std::string bytes;
  struct timespec modified {};  // the opened file's modification time (when found)
};

class CatalogueFolder {
 public:
  // Opens `path` as a directory; Error() is then 0 or its errno.
  explicit CatalogueFolder(std::string path);
  ~CatalogueFolder();
  CatalogueFolder(const CatalogueFolder&) = delete;
  CatalogueFolder& operator=(const CatalogueFolder&) = delete;

  [[nodiscard]] int Error() const { return error_; }
  [[nodiscard]] const std::string& Path() const { return path_; }

  // Reads the regular file `name` (a DOS name; a link is followed) whole. A
  // folder, a pipe or a device is refused (EINVAL) without being opened. The
  // file opened must be the one looked at; when the name was given to another
  // file in between, it is looked at again, and after a few such changes the
  // read fails with EAGAIN.
  [[nodiscard]] FileBytes Read(std::string_view name) const;
  // Fills `info` for the regular file `name`; false (with errno) when it is
  // missing or not a regular file.
  [[nodiscard]] bool Stat(std::string_view name, struct stat& info) const;

 private:
  // The spelling of `name` on disk, found by the DOS-name rules. The
  // entries are listed by the folder's path: the rules have no form that
  // takes a descriptor.
  [[nodiscard]] std::string OnDisk(std::string_view name) const;

  std::string path_;
  int fd_ = -1;
  int error_ = 0;
};

// A byte count with thousands separated by commas: 15283 -> "15,283".
[[nodiscard]] std::string GroupedNumber(unsigned long long value);

}  // namespace film::call
