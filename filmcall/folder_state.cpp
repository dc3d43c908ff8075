// What filmcall sees of the catalogue folder.
#include "filmcall/folder_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/folder.h"
#include "filmcall/descriptor.h"
#include "filmcall/words.h"
#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/posix_retry.h"

namespace film::call {
namespace {

// A regular file without any write permission bit: read-only, which the
// programs never write or replace (and filmpack takes as not found when it
// is a packed input).
bool ReadOnlyFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0;
}

// True when filmpack will find `name` in `directory` as the input of a
// pair: a regular file (any letter case) that may be opened for reading,
// and, when `mustBeWritable`, one that has a write permission bit, which is
// how the program tells a packed file that may not be written.
bool InputThere(int folder, std::string_view name, bool mustBeWritable) {
  const std::optional<std::string> onDisk = OnDiskName(folder, name);
  if (!onDisk) return false;
  // By the readers' rules: only a regular file is opened (opening a device
  // may do something), and another user's link in a shared folder is none.
  files::System& system = files::HostSystem();
  files::Folder opened;
  int again = system.OpenAt(folder, ".", O_RDONLY | O_DIRECTORY, 0);
  if (again == -EACCES) again = system.Duplicate(folder);  // entered, not listed
  if (again < 0 || files::AdoptFolder(system, again, ".", opened) != 0) return false;
  files::Fd file;
  struct stat info {};
  if (files::OpenInput(opened, *onDisk, file, info) != 0) return false;
  return !mustBeWritable || (info.st_mode & 0222) != 0;
}

// What can be seen of `name` in the folder open as `folder` now.
PairOutput MarkOf(int folder, std::string_view name) {
  PairOutput mark;
  mark.name = std::string(name);
  const std::optional<std::string> onDisk = OnDiskName(folder, name);
  struct stat info {};
  if (!onDisk || ::fstatat(folder, onDisk->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return mark;
  }
  mark.name = *onDisk;
  mark.existed = true;
  mark.readOnly = ReadOnlyFile(info);
  mark.device = info.st_dev;
  mark.inode = info.st_ino;
  mark.changeTime = static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL +
                    info.st_ctim.tv_nsec;
  return mark;
}

}  // namespace

// `name` as spelled in the folder open as `folder`, as given when it is not
// there.
std::string Spelled(int folder, std::string_view name) {
  return OnDiskName(folder, name).value_or(std::string(name));
}

PairNames PairsOf(const ProgramRun& command) {
  if (command.program != Program::kFilmpack || !command.touchesFiles) return {};
  if (command.word == "packen") return {&kTextFiles, &kPackedFiles, false};
  return {&kPackedFiles, &kTextFiles, true};
}

bool FolderLockHeld(int folder) {
  return TakeFolderLock(folder, true).Result() == FolderLockHold::Outcome::kHeld;
}

std::vector<std::string> MissingInputs(const ProgramRun& command, int folder) {
  std::vector<std::string> missing;
  const PairNames pairs = PairsOf(command);
  if (pairs.inputs == nullptr) return missing;
  for (const std::string_view name : *pairs.inputs) {
    if (!InputThere(folder, name, pairs.inputMustBeWritable)) {
      missing.emplace_back(name);
    }
  }
  return missing;
}

std::vector<PairOutput> MarkOutputs(const ProgramRun& command, int folder,
                                    std::span<const std::string> missing) {
  std::vector<PairOutput> marks;
  const PairNames pairs = PairsOf(command);
  if (pairs.inputs == nullptr) return marks;
  for (std::size_t i = 0; i < pairs.inputs->size(); ++i) {
    if (std::find(missing.begin(), missing.end(), (*pairs.inputs)[i]) == missing.end()) {
      marks.push_back(MarkOf(folder, (*pairs.outputs)[i]));
    }
  }
  return marks;
}

std::vector<std::string> UnwrittenOutputs(std::span<const PairOutput> before, int folder) {
  std::vector<std::string> unwritten;
  for (const PairOutput& old : before) {
    const PairOutput now = MarkOf(folder, old.name);
    const bool written = now.existed &&
                         (!old.existed || now.device != old.device ||
                          now.inode != old.inode || now.changeTime != old.changeTime);
    if (!written) unwritten.push_back(old.name);
  }
  return unwritten;
}

PairOutput MarkListing(const ProgramRun& command, int folder) {
  if (command.program != Program::kFilmlist) return {};
  return MarkOf(folder, kListingName);
}

std::vector<std::string> ReadOnlyInputs(const ProgramRun& command, int folder) {
  std::vector<std::string> readOnly;
  const PairNames pairs = PairsOf(command);
  if (pairs.inputs == nullptr || !pairs.inputMustBeWritable) return readOnly;
  for (const std::string_view name : *pairs.inputs) {
    const std::optional<std::string> onDisk = OnDiskName(folder, name);
    struct stat info {};
    if (onDisk && ::fstatat(folder, onDisk->c_str(), &info, 0) == 0 && ReadOnlyFile(info)) {
      readOnly.push_back(*onDisk);
    }
  }
  return readOnly;
}

FolderWrite FolderWritable(int folder) {
  struct statvfs system {};
  if (::fstatvfs(folder, &system) == 0 && (system.f_flag & ST_RDONLY) != 0) {
    return FolderWrite::kReadOnlyFileSystem;
  }
  if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    if (errno == EROFS) return FolderWrite::kReadOnlyFileSystem;
    if (errno == EACCES || errno == EPERM) return FolderWrite::kNotWritable;
  }
  return FolderWrite::kWritable;
}

Unwritable WhyUnwritable(int folder, std::string_view where, std::string_view directory) {
  constexpr std::string_view kCopy = "copy the catalogue to a folder of your own";
  struct stat info {};
  switch (FolderWritable(folder)) {
    case FolderWrite::kWritable:
      break;
    case FolderWrite::kReadOnlyFileSystem:
      return {std::string(where) + " is on a read-only file system", std::string(kCopy)};
    case FolderWrite::kNotWritable:
      if (::fstat(folder, &info) == 0 && info.st_uid == ::geteuid()) {
        return {"you may not write in " + std::string(where),
                "make it writable (chmod u+w -- " + ShellQuoted(directory) + ") or " +
                    std::string(kCopy)};
      }
      return {"you may not write in " + std::string(where),
              "it belongs to " + UserName(info.st_uid) + "; " + std::string(kCopy)};
  }
  return {};
}

std::optional<std::uint64_t> CountCatalogueLines(int folder, std::string_view name) {
  catalogue::FolderFile file = catalogue::OpenFolderFile(folder, name);
  if (!file.Found()) return std::nullopt;
  return catalogue::CountLines(file);
}

}  // namespace film::call
