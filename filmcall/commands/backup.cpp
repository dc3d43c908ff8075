// The handler of backup: the folders opened by the file layer's rules and
// checked, the lock taken, the work done by backup.h, and what it did said,
// every name shown safely.
#include "filmcall/commands/backup.h"

#include <fcntl.h>

#include <cerrno>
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

// The destination `destPath` opened into `dest`; when only its last
// component is missing, made first in its folder (but never inside the
// catalogue folder `folder`, where a backup is refused), with `made`
// naming it in that folder. 0, or the status said.
int OpenDestination(const Context& call, const files::Folder& folder,
                    const std::string& destPath, files::Folder& dest, files::Resolved& made) {
  files::System& system = files::HostSystem();
  const int opened = files::OpenFolder(system, AT_FDCWD, destPath, dest);
  if (opened == 0) return 0;
  std::string path = destPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string parentPath =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  files::Folder parent;
  if (opened != -ENOENT || last.empty() || last == "." || last == ".." ||
      files::OpenFolder(system, AT_FDCWD, parentPath, parent) != 0) {
    return call.report.Fail(Outcome::kFolder, FolderUnusable(destPath, -opened, "the destination"));
  }
  int error = 0;
  if (InsideFolder(folder, parent, error) && error == 0) {
    return call.report.Fail(Outcome::kFolder,
                            FolderUnusable(destPath, -opened, "the destination") +
                                " (and it is not made inside the catalogue folder " +
                                call.directory + ", where a backup is lost with the folder)");
  }
  files::Resolved where;
  int r = files::Resolve(parent, last, where);
  if (r == 0 && !where.exists) {
    r = system.MakeFolderAt(where.folder.Descriptor(), where.name.c_str(), 0777);
  }
  if (r == 0) r = files::OpenFolder(system, where.folder.Descriptor(), where.name, dest);
  if (r < 0) {
    return call.report.Fail(Outcome::kFolder, "the destination " + destPath +
                                                  " could not be made: " +
                                                  std::string(Strerror(-r)));
  }
  made = std::move(where);
  call.report.Warn("made the destination folder " + destPath);
  return 0;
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
  files::Resolved made;
  if (const int status = OpenDestination(call, folder, destPath, dest, made); status != 0) {
    return status;
  }
  // A destination made for a backup that was not made goes again (when
  // it is still empty).
  const auto done = [&](int status) {
    if (status != 0 && made.folder.IsOpen()) {
      (void)made.folder.Calls().RemoveAt(made.folder.Descriptor(), made.name.c_str(),
                                         AT_REMOVEDIR);
    }
    return status;
  };
  int error = 0;
  if (InsideFolder(folder, dest, error)) {
    if (error != 0) {
      return done(report.Fail(Outcome::kTrouble, "where " + destPath + " lies cannot be told: " +
                                                     std::string(Strerror(error))));
    }
    return done(report.Fail(Outcome::kRefused, "the destination " + destPath +
                                                   " lies inside the catalogue folder " +
                                                   call.directory +
                                                   "; a backup there is lost with the folder"));
  }
  const catalogue::FolderLock lock = catalogue::LockCatalogueFolder(folder.Descriptor());
  if (!lock.Taken()) return done(report.Fail(Outcome::kBusy, LockRefusal(lock)));
  if (StoppedByInterruptedWrite(report, folder.Descriptor(), call.directory, &lock)) {
    return done(StatusOf(Outcome::kCatalogue));
  }
  // The folder actually used, which a link may have led to.
  const std::string where = WhereFolderIs(dest);
  const BackupOutcome outcome = BackUp(folder, dest, Now(call.build));
  return done(SayBackedUp(call, outcome, where, destPath));
}

}  // namespace film::call
