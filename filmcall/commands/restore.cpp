// The handler of restore: the backup checked against its manifest, the
// folder opened by the file layer's rules and locked, the files put back by
// backup.h, and what it did said, every name shown safely.
#include "filmcall/commands/restore.h"

#include <pwd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/folder_lock.h"
#include "filmcall/backup.h"
#include "filmcall/catalogue_words.h"
#include "filmcall/commands/steps.h"
#include "filmcall/exit_status.h"
#include "filmcall/explain.h"
#include "filmcall/manifest.h"
#include "filmcall/pending_write.h"
#include "filmcall/words.h"
#include "platform/files.h"

namespace film::call {
namespace {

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
  if (OpenGivenFolder(command, call, backupPath, "the backup", backup) != 0) return kExitFailed;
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

int RestoreCommand(const Command& command, const Invocation& call) {
  Trust trust;
  if (const int status = TrustGiven(call, trust); status != 0) return status;
  const bool dryRun = call.Has("--dry-run");
  files::Folder backup;
  Manifest manifest;
  if (CheckedBackup(command, call, trust, backup, manifest) != 0) return kExitFailed;
  files::Folder folder;
  if (OpenGivenFolder(command, call, call.directory, "the directory", folder) != 0) return kExitFailed;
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
  if (!plan.readOnly.empty()) {
    const int status = Refuse(command, call,
                              "refused: " + ReadOnlyRefusal(plan.readOnly) +
                                  (dryRun ? "; nothing would be written" : "; nothing was written"));
    call.err << ChmodLine(plan.readOnly, call.directory) << "\n" << std::flush;
    return status;
  }
  if (!dryRun && RestoreFiles(command, call, backup, folder, plan, trust) != 0) {
    return kExitFailed;
  }
  SayRestored(call, plan, dryRun);
  return kExitDone;
}

}  // namespace film::call
