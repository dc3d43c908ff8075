// SettleInterruptedWrite: the intent records of a folder looked at, settled
// under the folder lock where this run may write, and what stays named.
#include "filmcall/pending_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "catalogue/writer.h"
#include "common/film_set.h"
#include "filmcall/catalogue_words.h"
#include "filmcall/words.h"

namespace film::call {
namespace {

using catalogue::kWriterProgram;

// 0 when this run may write the folder, else why not (its errno).
int WriteDenied(const files::Folder& folder) {
  // Making, renaming or removing an entry needs both write and search permission on the folder
  // itself. AT_EACCESS asks for the effective user, the one the later file calls run as, not the
  // real one.
  return ::faccessat(folder.Descriptor(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::vector<std::string> PrintableNames(const std::vector<std::string>& names) {
  std::vector<std::string> shown;
  shown.reserve(names.size());
  for (const std::string& name : names) shown.push_back(Visible(name));
  return shown;
}

// What mends the record `record` that this run could not settle.
std::string Mend(const files::Folder& folder, const std::string& record, int denied,
                 const catalogue::FolderLock* lock, int failed) {
  // The reasons are tried in order, the first that applies being the one told. A record that
  // cannot be looked at has no known owner, so it falls through to the reasons below.
  struct stat info {};
  const bool looked = folder.Calls().StatAt(folder.Descriptor(), record.c_str(), info) == 0;
  if (looked && !files::OwnEntry(folder, info)) {
    const std::string owner = UserName(info.st_uid);
    return "it is the record of " + owner + ", and a filmcall command that " + owner +
           " runs in this folder completes or undoes it";
  }
  // This comes before the lock: a run that may not write takes none itself, so a null `lock` here
  // would otherwise be blamed on another run.
  if (denied != 0) {
    return std::string("this run may not write the folder (") + std::string(Strerror(denied)) +
           "); once it may, any filmcall command run in this folder completes or undoes it";
  }
  if (lock == nullptr || !lock->Taken()) {
    const std::string holder = lock == nullptr ? "" : LockRefusal(*lock);
    return (holder.empty() ? std::string("another run holds the folder's lock") : holder) +
           "; once it has ended, any filmcall command run in this folder completes or undoes it";
  }
  if (lock->Shared()) {
    return "the folder's lock is held beside another run; once no other run works in this "
           "folder, any filmcall command run in it completes or undoes it";
  }
  // `failed` is 0 when settling reported no error though the record is still there; EIO then
  // stands in, so that the message does not give the text for success.
  return "it could be neither completed nor undone (" +
         std::string(Strerror(failed != 0 ? failed : EIO)) +
         "); the record stays, and the next filmcall command in this folder tries again";
}

// The stems of the new files of the catalogue's own files (in any
// spelling) that a killed write or restore left among `names`
// (".FILM3.INF.filmcall-new-" and a tag), each once.
std::vector<std::string> LeftNewStems(const std::vector<std::string>& names) {
  const std::string tail = "." + std::string(kWriterProgram) + "-new-";
  std::vector<std::string> stems;
  for (const std::string& name : names) {
    // The length check leaves at least one character for the file's name between the leading dot
    // and the tail, and keeps the subtractions below from wrapping around.
    if (name.size() <= files::kTagDigits + tail.size() + 1 || name.front() != '.') continue;
    const std::string stem = name.substr(0, name.size() - files::kTagDigits);
    if (!stem.ends_with(tail) || !files::IsTaggedName(name, stem)) continue;
    // ".FILM3.INF.filmcall-new-" has 24 characters and the tail 14, so 24 - 1 - 14 = 9 are taken
    // from position 1: "FILM3.INF".
    if (!IsCatalogueFile(std::string_view(stem).substr(1, stem.size() - 1 - tail.size()))) continue;
    if (std::find(stems.begin(), stems.end(), stem) == stems.end()) stems.push_back(stem);
  }
  return stems;
}

}  // namespace

int LayerFolder(int descriptor, std::string_view path, files::Folder& folder) {
  files::System& system = files::HostSystem();
  // Opening "." relative to the descriptor reaches the same folder even if its path has since been
  // renamed, and gives a descriptor that can be listed, which an O_PATH one cannot.
  const int fd = system.OpenAt(descriptor, ".", O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return fd;
  return files::AdoptFolder(system, fd, path, folder);
}

InterruptedWrite SettleInterruptedWrite(const Reporter& report, const files::Folder& folder,
                                        const catalogue::FolderLock* lock) {
  InterruptedWrite result;
  std::vector<std::string> names;
  // A folder that cannot be listed counts as pending, not as clean: going on could mean reading a
  // torn set.
  if (const int r = folder.Calls().List(folder.Descriptor(), names); r < 0) {
    result.state = InterruptedWrite::State::kPending;
    result.why = "the folder could not be listed (" + std::string(Strerror(-r)) +
                 "), so whether an interrupted write left the catalogue between two versions "
                 "cannot be told";
    return result;
  }
  const std::string stem = files::IntentStem(kWriterProgram);
  const std::vector<std::string> leftNew = LeftNewStems(names);
  // With no record, no left new file and nothing laid aside, the function ends here, before any
  // lock is taken.
  if (std::none_of(names.begin(), names.end(),
                   [&](const std::string& name) { return files::IsTaggedName(name, stem); }) &&
      leftNew.empty() && !catalogue::LeftAsideToPutBack(folder)) {
    return result;
  }
  const int denied = WriteDenied(folder);
  std::optional<catalogue::FolderLock> taken;
  // `taken` is declared outside this block so that its lock lasts until the function returns:
  // `lock` points into it, and the settling, the second look for records and Mend all rely on it.
  if (lock == nullptr && denied == 0) {
    taken.emplace(catalogue::LockCatalogueFolder(folder.Descriptor()));
    lock = &*taken;
  }
  int failed = 0;
  if (denied == 0 && lock != nullptr && lock->Taken() && !lock->Shared()) {
    std::vector<std::string> said;
    const files::Settled settled = files::SettlePending(folder, kWriterProgram);
    // The error comes back as a negative errno; the sign is turned for Mend, which passes it to
    // Strerror.
    failed = -settled.error;
    for (const files::Settled::Done& done : settled.done) {
      said.push_back(std::string(done.completed ? "completed" : "undid") +
                     " an interrupted write of " + JoinNames(PrintableNames(done.targets)));
    }
    for (const catalogue::PutBack& back : catalogue::PutBackLeftAside(folder)) {
      said.push_back("put back " + Visible(back.output) + ", which a write of an earlier "
                     "version had left as " + Visible(back.aside));
    }
    // New files a killed run made and no record names: private copies,
    // never the only one of anything.
    if (!leftNew.empty()) (void)files::RemoveLeftFiles(folder, leftNew);
    // Removed new files add nothing to `said`, so when they were all that was found the state
    // stays kNone.
    if (!said.empty()) {
      std::string line;
      for (std::size_t i = 0; i < said.size(); ++i) line += (i == 0 ? "" : "; ") + said[i];
      report.Warn(line);
      result.state = InterruptedWrite::State::kSettled;
    }
  }
  // The folder is asked again after the settling, so the answer rests on what is there now. A
  // record still present turns even kSettled into kPending, as one write may have been settled
  // while another was not.
  const std::vector<std::string> left = files::PendingRecords(folder, kWriterProgram);
  if (left.empty()) return result;
  result.state = InterruptedWrite::State::kPending;
  result.why = "the catalogue is between two versions: a write of it was interrupted, and its "
               "record " + Visible(left.front()) + " is still in the folder; " +
               Mend(folder, left.front(), denied, lock, failed);
  return result;
}

bool StoppedByInterruptedWrite(const Reporter& report, int folder, std::string_view path,
                               const catalogue::FolderLock* lock) {
  files::Folder opened;
  // A folder that cannot be opened again does not stop the command, while one that opens but
  // cannot be listed comes back as kPending and does.
  if (LayerFolder(folder, path, opened) < 0) return false;
  const InterruptedWrite pending = SettleInterruptedWrite(report, opened, lock);
  // kSettled lets the command go on as well; its line has already been reported.
  if (pending.state != InterruptedWrite::State::kPending) return false;
  report.Warn(pending.why);
  return true;
}

}  // namespace film::call
