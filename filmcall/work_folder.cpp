// Removing a work folder a stopped run left.
#include "filmcall/work_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <bitset>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/folder_lock.h"
#include "filmcall/folder_state.h"
#include "filmcall/words.h"
#include "lister/title_sort.h"
#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/owners.h"

namespace film::call {
namespace {

// The highest number filmlist gives a file in its work folder.
constexpr std::size_t kHighestWorkFile = kEntrySlots;

// The number of a work file name as filmlist writes it ("1" ... "751", no
// leading zero); 0 for any other name.
std::size_t WorkFileNumber(std::string_view name) {
  // At most three digits, so the sum below stays under 1000 and cannot overflow. Refusing a
  // leading zero leaves one spelling for each number.
  if (name.empty() || name.size() > 3 || name.front() == '0') return 0;
  std::size_t number = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  // The upper bound also keeps the result a valid index for the bitset in RemoveLeftWorkFolder.
  return number <= kHighestWorkFile ? number : 0;
}

// "WHAT: the error's text".
std::string Failure(std::string_view what, int error) {
  return std::string(what) + ": " + std::string(Strerror(error));
}

using Numbered = std::bitset<kHighestWorkFile + 1>;

// Opens the work folder `name` of `folder`, found by `info` (not followed),
// into `work` with its status in `info` and its file system's type in
// `type`: "", or why it is not certainly a folder of the user's own.
std::string OpenOwnWorkFolder(files::System& system, int folder, const std::string& name,
                              struct stat& info, files::Fd& work, unsigned long& type) {
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  const int opened = system.OpenAt(
      folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
      0);
  if (opened < 0) return Failure("it cannot be opened", -opened);
  work = files::Fd(system, opened);
  if (const int r = system.Stat(work.get(), info); r < 0) return Failure("it cannot be opened", -r);
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  // Where the file system stores no owners, the work folder and its files
  // show the mount's owner, as the catalogue folder does.
  struct stat parent {};
  if (const int r = system.Stat(folder, parent); r < 0) return Failure("it cannot be looked at", -r);
  if (const int r = system.FileSystemType(work.get(), type); r < 0) {
    return Failure("it cannot be looked at", -r);
  }
  if (!CountsAsOwn(info, parent, type, system.User())) {
    return "it belongs to another user, " + UserName(info.st_uid);
  }
  return "";
}

// The numbers of the files in the work folder open as `work` (its status
// `info`, its file system's type `type`) into `numbered`: "", or why it
// holds something else than the user's own work files.
std::string NumberedWorkFiles(files::System& system, int work, const struct stat& info,
                              unsigned long type, Numbered& numbered) {
  std::vector<std::string> names;
  if (const int r = system.List(work, names); r < 0) return Failure("it cannot be read", -r);
  for (const std::string& entryName : names) {
    if (entryName == "." || entryName == "..") continue;
    const std::size_t number = WorkFileNumber(entryName);
    if (number == 0) return "it holds " + ShellQuoted(entryName) + ", which a run does not make";
    struct stat file {};
    if (const int r = system.StatAt(work, entryName.c_str(), file); r < 0) {
      if (r == -ENOENT) continue;
      return Failure("it cannot be read", -r);
    }
    if (!S_ISREG(file.st_mode) || !CountsAsOwn(file, info, type, system.User())) {
      return "it holds " + ShellQuoted(entryName) + ", which is not a file of yours";
    }
    numbered.set(number);
  }
  return "";
}

// Removes the `numbered` files of the work folder open as `work`, then the
// folder `name` from `folder`: "", or what could not be done.
std::string RemoveWorkFolder(files::System& system, int folder, const std::string& name, int work,
                             const Numbered& numbered) {
  for (std::size_t number = 1; number <= kHighestWorkFile; ++number) {
    if (!numbered.test(number)) continue;
    const std::string fileName = std::to_string(number);
    if (const int r = system.RemoveAt(work, fileName.c_str(), 0); r < 0 && r != -ENOENT) {
      return Failure("it could not be emptied", -r);
    }
  }
  if (const int r = system.RemoveAt(folder, name.c_str(), AT_REMOVEDIR); r < 0) {
    return Failure("it could not be removed", -r);
  }
  return "";
}

}  // namespace

WorkFolderCleanup RemoveLeftWorkFolder(int folder, files::System& system) {
  WorkFolderCleanup result;
  const auto uncertain = [&](std::string found) {
    result.status = WorkFolderCleanup::Status::kUncertain;
    result.found = std::move(found);
    return result;
  };
  const std::optional<std::string> name = OnDiskName(folder, kWorkFolder);
  if (!name) return result;
  // The same lock the programs take: no run works here while it is held.
  const catalogue::FolderLock lock = catalogue::LockCatalogueFolder(folder);
  if (lock.State() == catalogue::FolderLock::Status::kFailed) {
    return uncertain(Failure("the folder cannot be locked", lock.Error()));
  }
  if (!lock.Taken()) {
    result.status = WorkFolderCleanup::Status::kFolderLocked;
    return result;
  }
  struct stat info {};
  if (const int r = system.StatAt(folder, name->c_str(), info); r < 0) {
    if (r == -ENOENT) return result;
    return uncertain(Failure("it cannot be looked at", -r));
  }
  files::Fd work;
  unsigned long type = 0;
  Numbered numbered;
  if (std::string why = OpenOwnWorkFolder(system, folder, *name, info, work, type); !why.empty()) {
    return uncertain(std::move(why));
  }
  if (std::string why = NumberedWorkFiles(system, work.get(), info, type, numbered);
      !why.empty()) {
    return uncertain(std::move(why));
  }
  if (std::string why = RemoveWorkFolder(system, folder, *name, work.get(), numbered);
      !why.empty()) {
    return uncertain(std::move(why));
  }
  result.status = WorkFolderCleanup::Status::kRemoved;
  result.files = numbered.count();
  return result;
}

}  // namespace film::call
