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
  if (!build.clockVariable.empty()) {
    if (const char* given = std::getenv(std::string(build.clockVariable).c_str())) {
      return static_cast<std::time_t>(std::strtoll(given, nullptr, 10));
    }
  }
  return std::time(nullptr);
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

}  // namespace

int BackupCommand(const Command& command, const Invocation& call) {
  const std::string& destPath = call.operands.front();
  files::Folder folder;
  files::Folder dest;
  if (OpenGivenFolder(command, call, call.directory, "the directory", folder) != 0 ||
      OpenGivenFolder(command, call, destPath, "the destination", dest) != 0) {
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

}  // namespace film::call
