// The handlers of backup and restore: the folders opened by the file
// layer's rules and checked, the lock taken, the work done by backup.h, and
// what it did said, every name shown safely.
#include "filmcall/backup_commands.h"

#include <fcntl.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "catalogue/folder_lock.h"
#include "filmcall/backup.h"
#include "filmcall/catalogue_words.h"
#include "filmcall/exit_status.h"
#include "filmcall/given_path.h"
#include "filmcall/manifest.h"
#include "filmcall/pending_write.h"
#include "filmcall/words.h"
#include "platform/files.h"

namespace film::call {
namespace {

// `folder` and `name` joined as the user would write them.
std::string Joined(const std::string& folder, const std::string& name) {
  // The empty test has to come first, since back() on an empty string is undefined. "/mnt" and "a"
  // give "/mnt/a", "/mnt/" and "a" give the same, and an empty folder gives just "a".
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// `path` made absolute from the current folder, without "." and ".." and a
// last slash, shown safely: what the user named, to compare with where a
// folder lies.
std::string Named(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
  std::string text = absolute.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return Printable(text);
}

// The time a backup is named after: the clock's, or in the tests' build the
// value of its clock variable when that is set.
std::time_t Now(const Build& build) {
  // The variable's text is read as decimal seconds since the epoch, so a test can fix the folder
  // name; an unset variable falls through to the real clock.
  if (!build.clockVariable.empty()) {
    if (const char* given = std::getenv(std::string(build.clockVariable).c_str())) {
      return static_cast<std::time_t>(std::strtoll(given, nullptr, 10));
    }
  }
  return std::time(nullptr);
}

// The user named by `text`: a user's name, or a number.
std::optional<uid_t> UserOf(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
      text.size() < 11) {
    const unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
    if (number < static_cast<unsigned long long>(static_cast<uid_t>(-1))) {
      return static_cast<uid_t>(number);
    }
    return std::nullopt;
  }
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->pw_uid;
  }
  return std::nullopt;
}

// Returns the failure status itself, so a handler can report and leave in one return statement.
int Refuse(const Command& command, const Invocation& call, const std::string& why) {
  call.err << "filmcall: " << command.name << ": " << why << "\n" << std::flush;
  return kExitFailed;
}

// Opens the folder `path` that the user gave as `role` ("the directory",
// "the destination", "the backup"): 0, or the refusal said.
int OpenGiven(const Command& command, const Invocation& call, const std::string& path,
              std::string_view role, files::Folder& folder) {
  files::System& system = files::HostSystem();
  if (const int r = files::OpenFolder(system, AT_FDCWD, path, folder); r < 0) {
    return Refuse(command, call, std::string(role) + " " + Printable(path) +
                                     " cannot be used: " + WhyNotOpened(system, path, r));
  }
  return 0;
}

// Says what the backup `outcome` into the destination given as `destPath`,
// reached at `where`, did: its result line (kExitDone) or its refusal.
int SayBackedUp(const Command& command, const Invocation& call, const BackupOutcome& outcome,
                const std::string& where, const std::string& destPath) {
  for (const std::string& name : outcome.cleared) {
    call.err << "filmcall: backup: removed " << Joined(where, Printable(name))
             << ", left unfinished by a backup that was stopped\n";
  }
  if (!outcome.done) {
    if (outcome.destinationRefused) {
      return Refuse(command, call, "the destination " + where + " cannot be written: " +
                                       outcome.problem);
    }
    std::string why = "failed: " + outcome.problem;
    why += outcome.leftOver.empty()
               ? "; nothing was left in " + where
               : "; the unfinished folder " + Joined(where, Printable(outcome.leftOver)) +
                     " could not be removed";
    return Refuse(command, call, why);
  }
  call.out << "backup: " << outcome.files << (outcome.files == 1 ? " file in " : " files in ")
           << Joined(where, outcome.name) << " ("
           << (where == Named(destPath) ? "" : "reached through " + Printable(destPath) + "; ")
           << "sha256sum -c " << kManifestName << " there checks it)\n"
           << std::flush;
  return kExitDone;
}

// The owner restore's --trust-owner names into trust.owner: 0, or
// kExitUsage with the refusal said.
int TrustGiven(const Invocation& call, Trust& trust) {
  if (const std::string* user = call.Value("--trust-owner"); user != nullptr) {
    trust.owner = UserOf(*user);
    if (!trust.owner) {
      call.err << "filmcall: restore: --trust-owner takes a user's name or number; "
               << Shown(*user) << " is no user here\n" << std::flush;
      return kExitUsage;
    }
  }
  return 0;
}

// Opens the backup given as the operand into `backup` and reads its
// manifest into `manifest`, every file checked against it (said on
// call.out): 0, or the refusal said.
int CheckedBackup(const Command& command, const Invocation& call, const Trust& trust,
                  files::Folder& backup, Manifest& manifest) {
  const std::string& backupPath = call.operands.front();
  const std::string shownBackup = Printable(backupPath);
  if (OpenGiven(command, call, backupPath, "the backup", backup) != 0) return kExitFailed;
  manifest = ReadBackupManifest(backup, trust);
  if (!manifest.problem.empty()) {
    return Refuse(command, call, "the backup " + shownBackup + " cannot be used: " +
                                     manifest.problem + "; nothing was written");
  }
  const BackupCheck checked = CheckBackup(backup, manifest, trust, call.out);
  if (!checked.refused.empty()) {
    return Refuse(command, call, "the backup " + shownBackup + " cannot be used: " +
                                     checked.refused + "; nothing was written");
  }
  if (checked.counts.different != 0 || checked.counts.unreadable != 0) {
    return Refuse(command, call,
                  "the backup " + shownBackup + " differs from its " + std::string(kManifestName) +
                      "; nothing was written");
  }
  return 0;
}

// Writes the files of `plan` from `backup` into `folder`, the catalogue
// folder given as call.directory, and says what is left to know: 0, or
// the refusal said.
int RestoreFiles(const Command& command, const Invocation& call, const files::Folder& backup,
                 const files::Folder& folder, const RestorePlan& plan, const Trust& trust) {
  const std::string shownFolder = Printable(call.directory);
  const RestoreOutcome outcome = Restore(backup, folder, plan, trust);
  if (!outcome.done) {
    if (!outcome.pending.empty()) {
      return Refuse(command, call,
                    "failed: " + outcome.problem + "; the files of " + shownFolder +
                        " are between their old versions and the backup's until the next "
                        "filmcall command in " + shownFolder + " completes or undoes the restore");
    }
    return Refuse(command, call,
                  "failed: " + outcome.problem + "; the files of " + shownFolder +
                      " are as they were");
  }
  if (!outcome.oldKept.empty()) {
    call.err << "filmcall: restore: the old bytes of a replaced file could not be removed; the "
                "next filmcall command in " << shownFolder << " removes them\n";
  }
  if (outcome.flushError != 0) {
    call.err << "filmcall: restore: the folder " << shownFolder << " could not be flushed ("
             << Strerror(outcome.flushError)
             << "); the restore is done, but a power cut now could still undo it\n";
  }
  return 0;
}

// Says, a line a file, what the restore by `plan` did (or, on a dry run,
// would do), then the count of files written.
void SayRestored(const Invocation& call, const RestorePlan& plan, bool dryRun) {
  std::size_t written = 0;
  for (const RestoreItem& item : plan.items) {
    call.out << "restore: " << Printable(item.target);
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
    call.out << "restore: " << Printable(name) << " is not in the backup; "
             << (dryRun ? "it would be left as it is\n" : "left as it is\n");
  }
  call.out << "restore: " << written << (written == 1 ? " file " : " files ")
           << (dryRun ? "would be written into " : "written into ") << Printable(call.directory)
           << " from " << Printable(call.operands.front()) << "\n"
           << std::flush;
}

}  // namespace

int BackupCommand(const Command& command, const Invocation& call) {
  const std::string& destPath = call.operands.front();
  files::Folder folder;
  files::Folder dest;
  if (OpenGiven(command, call, call.directory, "the directory", folder) != 0 ||
      OpenGiven(command, call, destPath, "the destination", dest) != 0) {
    return kExitFailed;
  }
  const std::string shownDest = Printable(destPath);
  int error = 0;
  if (InsideFolder(folder, dest, error)) {
    if (error != 0) {
      return Refuse(command, call,
                    "where " + shownDest + " lies cannot be told: " + std::string(Strerror(error)));
    }
    return Refuse(command, call,
                  "the destination " + shownDest + " lies inside the catalogue folder " +
                      Printable(call.directory) + "; a backup there is lost with the folder");
  }
  const catalogue::FolderLock lock = catalogue::LockCatalogueFolder(folder.Descriptor());
  if (!lock.Taken()) return Refuse(command, call, LockRefusal(lock));
  if (StoppedByInterruptedWrite(command.name, folder.Descriptor(), call.directory, &lock,
                                call.err)) {
    return kExitFailed;
  }
  // The folder actually used, which a link may have led to.
  const std::string where = WhereFolderIs(dest);
  const BackupOutcome outcome = BackUp(folder, dest, Now(call.build));
  return SayBackedUp(command, call, outcome, where, destPath);
}

int RestoreCommand(const Command& command, const Invocation& call) {
  Trust trust;
  if (const int status = TrustGiven(call, trust); status != 0) return status;
  const bool dryRun = call.Has("--dry-run");
  files::Folder backup;
  Manifest manifest;
  if (CheckedBackup(command, call, trust, backup, manifest) != 0) return kExitFailed;
  files::Folder folder;
  if (OpenGiven(command, call, call.directory, "the directory", folder) != 0) return kExitFailed;
  catalogue::FolderLock lock;
  if (!dryRun) {
    lock = catalogue::LockCatalogueFolder(folder.Descriptor());
    if (!lock.Taken()) return Refuse(command, call, LockRefusal(lock));
  }
  if (StoppedByInterruptedWrite(command.name, folder.Descriptor(), call.directory,
                                dryRun ? nullptr : &lock, call.err)) {
    return kExitFailed;
  }
  const RestorePlan plan = PlanRestore(folder, manifest);
  if (!plan.problem.empty()) {
    return Refuse(command, call, "refused: " + plan.problem + "; nothing was written");
  }
  if (!dryRun && RestoreFiles(command, call, backup, folder, plan, trust) != 0) {
    return kExitFailed;
  }
  SayRestored(call, plan, dryRun);
  return kExitDone;
}

}  // namespace film::call
