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

}  // namespace

WorkFolderCleanup RemoveLeftWorkFolder(int folder) {
  WorkFolderCleanup result;
  const auto uncertain = [&](std::string found) {
    result.status = WorkFolderCleanup::Status::kUncertain;
    result.found = std::move(found);
    return result;
  };
  const auto failure = [](std::string_view what, int error) {
    return std::string(what) + ": " + std::string(Strerror(error));
  };
  const std::optional<std::string> name = OnDiskName(folder, kWorkFolder);
  if (!name) return result;
  // The same lock the programs take: no run works here while it is held.
  const catalogue::FolderLock lock = catalogue::LockCatalogueFolder(folder);
  if (lock.State() == catalogue::FolderLock::Status::kFailed) {
    return uncertain(failure("the folder cannot be locked", lock.Error()));
  }
  if (!lock.Taken()) {
    result.status = WorkFolderCleanup::Status::kFolderLocked;
    return result;
  }
  struct stat info {};
  if (::fstatat(folder, name->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return result;
    return uncertain(failure("it cannot be looked at", errno));
  }
  if (S_ISLNK(info.st_mode)) return uncertain("it is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return uncertain("it is not a folder");
  const Descriptor work(RetryOnInterrupt(
      ::openat, folder, name->c_str(),
      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
  if (work.get() < 0) return uncertain(failure("it cannot be opened", errno));
  if (::fstat(work.get(), &info) != 0) return uncertain(failure("it cannot be opened", errno));
  if (!S_ISDIR(info.st_mode)) return uncertain("it is not a folder");
  // Where the file system stores no owners, the work folder and its files
  // show the mount's owner, as the catalogue folder does.
  struct stat parent {};
  struct statfs system {};
  if (::fstat(folder, &parent) != 0 || ::fstatfs(work.get(), &system) != 0) {
    return uncertain(failure("it cannot be looked at", errno));
  }
  const auto type = static_cast<unsigned long>(system.f_type);
  if (!CountsAsOwn(info, parent, type, ::geteuid())) {
    return uncertain("it belongs to another user, " + UserName(info.st_uid));
  }

  const int listed =
      RetryOnInterrupt(::openat, work.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listed < 0) return uncertain(failure("it cannot be read", errno));
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listed), ::closedir);
  if (!entries) {
    const int error = errno;
    ::close(listed);
    return uncertain(failure("it cannot be read", error));
  }
  std::bitset<kHighestWorkFile + 1> numbered;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(entries.get());
    if (entry == nullptr) {
      if (errno != 0) return uncertain(failure("it cannot be read", errno));
      break;
    }
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    const std::size_t number = WorkFileNumber(entryName);
    if (number == 0) {
      return uncertain("it holds " + Shown(entryName) + ", which a run does not make");
    }
    struct stat file {};
    if (::fstatat(work.get(), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return uncertain(failure("it cannot be read", errno));
    }
    if (!S_ISREG(file.st_mode) || !CountsAsOwn(file, info, type, ::geteuid())) {
      return uncertain("it holds " + Shown(entryName) + ", which is not a file of yours");
    }
    numbered.set(number);
  }
  for (std::size_t number = 1; number <= kHighestWorkFile; ++number) {
    if (!numbered.test(number)) continue;
    const std::string fileName = std::to_string(number);
    if (::unlinkat(work.get(), fileName.c_str(), 0) != 0 && errno != ENOENT) {
      return uncertain(failure("it could not be emptied", errno));
    }
  }
  if (::unlinkat(folder, name->c_str(), AT_REMOVEDIR) != 0) {
    return uncertain(failure("it could not be removed", errno));
  }
  result.status = WorkFolderCleanup::Status::kRemoved;
  result.files = numbered.count();
  return result;
}

}  // namespace film::call
