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

// The owner restore's --trust-owner names into trust.owner: 0, or the
// status of a wrong command line with the refusal said.
int TrustGiven(const Command& command, const Context& call, Trust& trust) {
  if (const std::string* user = call.Value("--trust-owner"); user != nullptr) {
    trust.owner = UserOf(*user);
    if (!trust.owner) {
      return WrongLine(command, call,
                       "--trust-owner takes a user's name or number; " + ShellQuoted(*user) +
                           " is no user here");
    }
  }
  return 0;
}

// Opens the backup given as the operand into `backup` and reads its
// manifest into `manifest`, every file checked against it (said on
// call.out): 0, or the refusal said.
int CheckedBackup(const Context& call, const Trust& trust, files::Folder& backup,
                  Manifest& manifest) {
  const Reporter& report = call.report;
  const std::string& backupPath = call.operands.front();
  if (const int status = OpenGivenFolder(call, backupPath, "the backup", backup); status != 0) {
    return status;
  }
  manifest = ReadBackupManifest(backup, trust);
  if (!manifest.problem.empty()) {
    return report.Fail(Outcome::kCatalogue, "the backup " + backupPath + " cannot be used: " +
                                                manifest.problem + "; nothing was written");
  }
  const BackupCheck checked = CheckBackup(backup, manifest, trust, call.out);
  if (!checked.refused.empty()) {
    return report.Fail(Outcome::kCatalogue, "the backup " + backupPath + " cannot be used: " +
                                                checked.refused + "; nothing was written");
  }
  if (checked.counts.different != 0 || checked.counts.unreadable != 0) {
    return report.Fail(Outcome::kCatalogue, "the backup " + backupPath + " differs from its " +
                                                std::string(kManifestName) +
                                                "; nothing was written");
  }
  return 0;
}

// Writes the files of `plan` from `backup` into `folder`, the catalogue
// folder given as call.directory, and says what is left to know: 0, or
// the refusal said.
int RestoreFiles(const Context& call, const files::Folder& backup, const files::Folder& folder,
                 const RestorePlan& plan, const Trust& trust) {
  const Reporter& report = call.report;
  const std::string& shownFolder = call.directory;
  const RestoreOutcome outcome = Restore(backup, folder, plan, trust);
  if (!outcome.done) {
    if (!outcome.pending.empty()) {
      return report.Fail(Outcome::kTrouble,
                         "failed: " + outcome.problem + "; the files of " + shownFolder +
                             " are between their old versions and the backup's until the next "
                             "filmcall command in " + shownFolder +
                             " completes or undoes the restore");
    }
    return report.Fail(Outcome::kTrouble, "failed: " + outcome.problem + "; the files of " +
                                              shownFolder + " are as they were");
  }
  if (!outcome.oldKept.empty()) {
    report.Warn("the old bytes of a replaced file could not be removed; the next filmcall "
                "command in " + shownFolder + " removes them");
  }
  if (outcome.flushError != 0) {
    report.Warn("the folder " + shownFolder + " could not be flushed (" +
                std::string(Strerror(outcome.flushError)) +
                "); the restore is done, but a power cut now could still undo it");
  }
  return 0;
}

// Says, a line a file, what the restore by `plan` did (or, on a dry run,
// would do), then the count of files written.
void SayRestored(const Context& call, const RestorePlan& plan, bool dryRun) {
  const Reporter& report = call.report;
  std::size_t written = 0;
  for (const RestoreItem& item : plan.items) {
    switch (item.action) {
      case RestoreItem::Action::kReplace:
        report.Result(item.target + (dryRun ? " would be replaced" : " replaced"));
        ++written;
        break;
      case RestoreItem::Action::kAdd:
        report.Result(item.target + (dryRun ? " would be put back (it is not there now)"
                                            : " put back (it was not there)"));
        ++written;
        break;
      case RestoreItem::Action::kSame:
        report.Result(item.target + " is the same as in the backup");
        break;
    }
  }
  for (const std::string& name : plan.leftAlone) {
    report.Result(name + " is not in the backup; " +
                  (dryRun ? "it would be left as it is" : "left as it is"));
  }
  report.Result(std::to_string(written) + (written == 1 ? " file " : " files ") +
                (dryRun ? "would be written into " : "written into ") + call.directory +
                " from " + call.operands.front());
}

}  // namespace

int RestoreCommand(const Command& command, const Context& call) {
  Trust trust;
  if (const int status = TrustGiven(command, call, trust); status != 0) return status;
  const Reporter& report = call.report;
  const bool dryRun = call.Has("--dry-run");
  files::Folder backup;
  Manifest manifest;
  if (const int status = CheckedBackup(call, trust, backup, manifest); status != 0) return status;
  files::Folder folder;
  if (const int status = OpenGivenFolder(call, call.directory, "the directory", folder);
      status != 0) {
    return status;
  }
  catalogue::FolderLock lock;
  if (!dryRun) {
    lock = catalogue::LockCatalogueFolder(folder.Descriptor());
    if (!lock.Taken()) return report.Fail(Outcome::kBusy, LockRefusal(lock));
  }
  if (StoppedByInterruptedWrite(report, folder.Descriptor(), call.directory,
                                dryRun ? nullptr : &lock)) {
    return StatusOf(Outcome::kCatalogue);
  }
  const RestorePlan plan = PlanRestore(folder, manifest);
  if (!plan.problem.empty()) {
    return report.Fail(Outcome::kRefused, "refused: " + plan.problem + "; nothing was written");
  }
  if (!plan.readOnly.empty()) {
    const int status = report.Fail(Outcome::kRefused,
                                   "refused: " + ReadOnlyRefusal(plan.readOnly) +
                                       (dryRun ? "; nothing would be written"
                                               : "; nothing was written"));
    report.Warn(ChmodLine(plan.readOnly, call.directory));
    return status;
  }
  if (!dryRun) {
    if (const int status = RestoreFiles(call, backup, folder, plan, trust); status != 0) {
      return status;
    }
  }
  SayRestored(call, plan, dryRun);
  return StatusOf(Outcome::kDone);
}

}  // namespace film::call
