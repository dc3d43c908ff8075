// Removing a work folder a stopped run left.
#include "filmcall/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/folder_lock.h"
#include "filmcall/descriptor.h"
#include "filmcall/folder_state.h"
#include "filmcall/words.h"
#include "lister/title_sort.h"
#include "platform/dos_names.h"
#include "platform/owners.h"
#include "platform/posix_retry.h"

namespace film::call {
namespace {

// The highest number filmlist gives a file in its work folder.
constexpr std::size_t kHighestWorkFile = kEntrySlots;

// The number of a work file name as filmlist writes it ("1" ... "751", no
// leading zero); 0 for any other name.
std::size_t WorkFileNumber(std::string_view name) {
  if (name.empty() || name.size() > 3 || name.front() == '0') return 0;
  std::size_t number = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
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
std::string OpenOwnWorkFolder(int folder, const std::string& name, struct stat& info,
                              Descriptor& work, unsigned long& type) {
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  work = Descriptor(RetryOnInterrupt(
      ::openat, folder, name.c_str(),
      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
  if (work.get() < 0) return Failure("it cannot be opened", errno);
  if (::fstat(work.get(), &info) != 0) return Failure("it cannot be opened", errno);
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  // Where the file system stores no owners, the work folder and its files
  // show the mount's owner, as the catalogue folder does.
  struct stat parent {};
  struct statfs system {};
  if (::fstat(folder, &parent) != 0 || ::fstatfs(work.get(), &system) != 0) {
    return Failure("it cannot be looked at", errno);
  }
  type = static_cast<unsigned long>(system.f_type);
  if (!CountsAsOwn(info, parent, type, ::geteuid())) {
    return "it belongs to another user, " + UserName(info.st_uid);
  }
  return "";
}

// The numbers of the files in the work folder open as `work` (its status
// `info`, its file system's type `type`) into `numbered`: "", or why it
// holds something else than the user's own work files.
std::string NumberedWorkFiles(int work, const struct stat& info, unsigned long type,
                              Numbered& numbered) {
  const int listed = RetryOnInterrupt(::openat, work, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listed < 0) return Failure("it cannot be read", errno);
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listed), ::closedir);
  if (!entries) {
    const int error = errno;
    ::close(listed);
    return Failure("it cannot be read", error);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(entries.get());
    if (entry == nullptr) {
      if (errno != 0) return Failure("it cannot be read", errno);
      return "";
    }
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    const std::size_t number = WorkFileNumber(entryName);
    if (number == 0) return "it holds " + ShellQuoted(entryName) + ", which a run does not make";
    struct stat file {};
    if (::fstatat(work, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return Failure("it cannot be read", errno);
    }
    if (!S_ISREG(file.st_mode) || !CountsAsOwn(file, info, type, ::geteuid())) {
      return "it holds " + ShellQuoted(entryName) + ", which is not a file of yours";
    }
    numbered.set(number);
  }
}

// Removes the `numbered` files of the work folder open as `work`, then the
// folder `name` from `folder`: "", or what could not be done.
std::string RemoveWorkFolder(int folder, const std::string& name, int work,
                             const Numbered& numbered) {
  for (std::size_t number = 1; number <= kHighestWorkFile; ++number) {
    if (!numbered.test(number)) continue;
    const std::string fileName = std::to_string(number);
    if (::unlinkat(work, fileName.c_str(), 0) != 0 && errno != ENOENT) {
      return Failure("it could not be emptied", errno);
    }
  }
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
    return Failure("it could not be removed", errno);
  }
  return "";
}

}  // namespace

WorkFolderCleanup RemoveLeftWorkFolder(int folder) {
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
  if (::fstatat(folder, name->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return result;
    return uncertain(Failure("it cannot be looked at", errno));
  }
  Descriptor work(-1);
  unsigned long type = 0;
  Numbered numbered;
  if (std::string why = OpenOwnWorkFolder(folder, *name, info, work, type); !why.empty()) {
    return uncertain(std::move(why));
  }
  if (std::string why = NumberedWorkFiles(work.get(), info, type, numbered); !why.empty()) {
    return uncertain(std::move(why));
  }
  if (std::string why = RemoveWorkFolder(folder, *name, work.get(), numbered); !why.empty()) {
    return uncertain(std::move(why));
  }
  result.status = WorkFolderCleanup::Status::kRemoved;
  result.files = numbered.count();
  return result;
}

}  // namespace film::call
