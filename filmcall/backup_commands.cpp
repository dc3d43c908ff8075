// The handlers of backup and restore: the folders opened and checked, the
// lock taken, the work done by backup.h, and what it did said.
#include "filmcall/backup_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "catalogue/folder.h"
#include "catalogue/folder_lock.h"
#include "filmcall/backup.h"
#include "filmcall/descriptor.h"
#include "filmcall/exit_status.h"
#include "filmcall/manifest.h"
#include "filmcall/pending_write.h"
#include "platform/posix_retry.h"

namespace film::call {
namespace {

// Opens the folder `path` for reading its entries; -1 with errno.
int OpenFolder(const std::string& path) {
  return RetryOnInterrupt(::open, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// `folder` and `name` joined as the user would write them.
std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The time a backup is named after: the clock's, or in the tests' build the
// value of its clock variable when that is set.
std::time_t Now(const Build& build) {
  if (!build.clockVariable.empty()) {
    if (const char* given = std::getenv(std::string(build.clockVariable).c_str())) {
      return static_cast<std::time_t>(std::strtoll(given, nullptr, 10));
    }
  }
  return std::time(nullptr);
}

int Refuse(const Command& command, const Invocation& call, const std::string& why) {
  call.err << "filmcall: " << command.name << ": " << why << "\n" << std::flush;
  return kExitFailed;
}

}  // namespace

int BackupCommand(const Command& command, const Invocation& call) {
  const std::string& destPath = call.operands.front();
  const Descriptor folder(OpenFolder(call.directory));
  if (folder.get() < 0) {
    return Refuse(command, call,
                  "the directory " + call.directory + " cannot be used: " + std::strerror(errno));
  }
  const Descriptor dest(OpenFolder(destPath));
  if (dest.get() < 0) {
    return Refuse(command, call,
                  "the destination " + destPath + " cannot be used: " + std::strerror(errno));
  }
  int error = 0;
  if (InsideFolder(folder.get(), dest.get(), error)) {
    if (error != 0) {
      return Refuse(command, call, "where " + destPath + " lies cannot be told: " +
                                       std::strerror(error));
    }
    return Refuse(command, call,
                  "the destination " + destPath + " lies inside the catalogue folder " +
                      call.directory + "; a backup there is lost with the folder");
  }
  if (::faccessat(dest.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return Refuse(command, call,
                  "the destination " + destPath + " cannot be written: " + std::strerror(errno));
  }
  const catalogue::FolderLock lock = catalogue::LockCatalogueFolder(folder.get());
  if (!lock.Taken()) return Refuse(command, call, lock.Refusal());
  if (StoppedByInterruptedWrite(command.name, folder.get(), call.directory, &lock, call.err)) {
    return kExitFailed;
  }
  FileCalls calls;
  const BackupOutcome outcome = BackUp(calls, folder.get(), dest.get(), Now(call.build));
  if (!outcome.done) {
    std::string why = "failed: " + outcome.problem;
    why += outcome.leftOver.empty()
               ? "; nothing was left in " + destPath
               : "; the unfinished folder " + Joined(destPath, outcome.leftOver) +
                     " could not be removed";
    return Refuse(command, call, why);
  }
  call.out << "backup: " << outcome.files << (outcome.files == 1 ? " file in " : " files in ")
           << Joined(destPath, outcome.name) << " (sha256sum -c " << kManifestName
           << " there checks it)\n"
           << std::flush;
  return kExitDone;
}

int RestoreCommand(const Command& command, const Invocation& call) {
  const std::string& backupPath = call.operands.front();
  const bool dryRun = call.Has("--dry-run");
  const catalogue::CatalogueFolder backup(backupPath);
  if (backup.Error() != 0) {
    return Refuse(command, call,
                  "the backup " + backupPath + " cannot be used: " + std::strerror(backup.Error()));
  }
  const Descriptor backupFolder(OpenFolder(backupPath));
  const Descriptor manifestFile(
      backupFolder.get() < 0
          ? -1
          : RetryOnInterrupt(::openat, backupFolder.get(), std::string(kManifestName).c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (manifestFile.get() < 0) {
    return Refuse(command, call,
                  "the backup " + backupPath + " has no " + std::string(kManifestName) +
                      " that can be read: " + std::strerror(errno));
  }
  const Manifest manifest = ReadManifest(manifestFile.get());
  if (!manifest.problem.empty()) {
    return Refuse(command, call,
                  "the manifest " + Joined(backupPath, std::string(kManifestName)) +
                      " cannot be used: " + manifest.problem);
  }
  const ManifestCheck checked = CheckManifest(backup, manifest, kManifestName, false, call.out);
  if (checked.different != 0 || checked.unreadable != 0) {
    return Refuse(command, call,
                  "the backup " + backupPath + " differs from its " + std::string(kManifestName) +
                      "; nothing was written");
  }
  const Descriptor folder(OpenFolder(call.directory));
  if (folder.get() < 0) {
    return Refuse(command, call,
                  "the directory " + call.directory + " cannot be used: " + std::strerror(errno));
  }
  catalogue::FolderLock lock;
  if (!dryRun) {
    lock = catalogue::LockCatalogueFolder(folder.get());
    if (!lock.Taken()) return Refuse(command, call, lock.Refusal());
  }
  if (StoppedByInterruptedWrite(command.name, folder.get(), call.directory,
                                dryRun ? nullptr : &lock, call.err)) {
    return kExitFailed;
  }
  const RestorePlan plan = PlanRestore(folder.get(), manifest);
  if (!plan.problem.empty()) {
    return Refuse(command, call, "refused: " + plan.problem + "; nothing was written");
  }
  if (!dryRun) {
    FileCalls calls;
    const RestoreOutcome outcome = Restore(calls, backupFolder.get(), folder.get(), plan);
    if (!outcome.done) {
      return Refuse(command, call,
                    "failed: " + outcome.problem + "; the files of " + call.directory +
                        " are as they were");
    }
    for (const std::string& name : outcome.leftOver) {
      call.err << "filmcall: restore: the old bytes of a replaced file are left as "
               << Joined(call.directory, name) << "; it can be removed\n";
    }
  }
  std::size_t written = 0;
  for (const RestoreItem& item : plan.items) {
    call.out << "restore: " << item.target;
    switch (item.action) {
      case RestoreItem::Action::kReplace:
        call.out << (dryRun ? " would be replaced" : " replaced");
        ++written;
        break;
      case RestoreItem::Action::kAdd:
        call.out << (dryRun ? " would be put back (it is not there now)"
                            : " put back (it was not there)");
        ++written;
        break;
      case RestoreItem::Action::kSame:
        call.out << " is the same as in the backup";
        break;
    }
    call.out << "\n";
  }
  for (const std::string& name : plan.leftAlone) {
    call.out << "restore: " << name << " is not in the backup; "
             << (dryRun ? "it would be left as it is\n" : "left as it is\n");
  }
  call.out << "restore: " << written << (written == 1 ? " file " : " files ")
           << (dryRun ? "would be written into " : "written into ") << call.directory
           << " from " << backupPath << "\n"
           << std::flush;
  return kExitDone;
}

}  // namespace film::call
