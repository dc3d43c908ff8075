// The handler of backup: the folders opened by the file layer's rules and
// checked, the lock taken, the work done by backup.h, and what it did said,
// every name shown safely.
#include "filmcall/commands/backup.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "catalogue/folder_lock.h"
#include "filmcall/backup.h"
#include "filmcall/catalogue_words.h"
#include "filmcall/commands/steps.h"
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
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// `path` made absolute from the current folder, without "." and ".." and a
// last slash: what the user named, to compare with where a
// folder lies.
std::string Named(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
  std::string text = absolute.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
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

// Says what the backup `outcome` into the destination given as `destPath`,
// reached at `where`, did: its result line (0) or its refusal.
int SayBackedUp(const Context& call, const BackupOutcome& outcome, const std::string& where,
                const std::string& destPath) {
  const Reporter& report = call.report;
  for (const std::string& name : outcome.cleared) {
    report.Warn("removed " + Joined(where, name) + ", left unfinished by a backup that was stopped");
  }
  if (!outcome.done) {
    if (outcome.destinationRefused) {
      return report.Fail(Outcome::kFolder, "the destination " + where + " cannot be written: " +
                                               outcome.problem);
    }
    std::string why = "failed: " + outcome.problem;
    why += outcome.leftOver.empty()
               ? "; nothing was left in " + where
               : "; the unfinished folder " + Joined(where, outcome.leftOver) +
                     " could not be removed";
    return report.Fail(Outcome::kTrouble, why);
  }
  report.Result(std::to_string(outcome.files) + (outcome.files == 1 ? " file in " : " files in ") +
                Joined(where, outcome.name) + " (" +
                (where == Named(destPath) ? "" : "reached through " + destPath + "; ") +
                "sha256sum -c " + std::string(kManifestName) + " there checks it)");
  return StatusOf(Outcome::kDone);
}

}  // namespace

int BackupCommand(const Command& /*command*/, const Context& call) {
  const Reporter& report = call.report;
  const std::string& destPath = call.operands.front();
  files::Folder folder;
  files::Folder dest;
  if (const int status = OpenGivenFolder(call, call.directory, "the directory", folder);
      status != 0) {
    return status;
  }
  if (const int status = OpenGivenFolder(call, destPath, "the destination", dest); status != 0) {
    return status;
  }
  int error = 0;
  if (InsideFolder(folder, dest, error)) {
    if (error != 0) {
      return report.Fail(Outcome::kTrouble, "where " + destPath + " lies cannot be told: " +
                                                std::string(Strerror(error)));
    }
    return report.Fail(Outcome::kRefused, "the destination " + destPath +
                                              " lies inside the catalogue folder " +
                                              call.directory +
                                              "; a backup there is lost with the folder");
  }
  const catalogue::FolderLock lock = catalogue::LockCatalogueFolder(folder.Descriptor());
  if (!lock.Taken()) return report.Fail(Outcome::kBusy, LockRefusal(lock));
  if (StoppedByInterruptedWrite(report, folder.Descriptor(), call.directory, &lock)) {
    return StatusOf(Outcome::kCatalogue);
  }
  // The folder actually used, which a link may have led to.
  const std::string where = WhereFolderIs(dest);
  const BackupOutcome outcome = BackUp(folder, dest, Now(call.build));
  return SayBackedUp(call, outcome, where, destPath);
}

}  // namespace film::call
