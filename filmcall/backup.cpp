// Backup on the file layer: the copy with its digest and read-back, the
// hidden folder and its naming; and the file steps restore shares
// (backup_files.h).
#include "filmcall/backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <span>

#include "common/film_set.h"
#include "common/new_file.h"
#include "filmcall/backup_files.h"
#include "filmcall/sha256.h"
#include "filmcall/words.h"
#include "platform/dos_names.h"

namespace film::call {
namespace {

// The highest number NameFolder tries. The plain name counts as 1 and the suffixes run from -2 to
// -99, so 99 names are tried before it gives up with EEXIST.
constexpr int kMostSuffixes = 99;


// A flush that the file system does not do for folders.
bool FlushFailed(int result) { return result < 0 && result != -EINVAL; }




// Why the file `shown` could not be opened by OpenPlainFile (`error`).
std::string NotOpened(const std::string& shown, int error) {
  if (error == -ELOOP) return shown + " is a symbolic link, not a file";
  if (error == -EINVAL) return shown + " is not a regular file";
  return shown + " cannot be read (" + Errno(error) + ")";
}

// One buffer shared by CopyFile and WriteManifest, for copying and for reading back. Each use
// overwrites the one before, so two of these operations must not run at the same time.
alignas(16) std::array<std::uint8_t, 65536> copyBuffer;

// Finishes the new file `file` of `folder` (flushed and closed), then reads
// it back through a descriptor of its own, opened by its name and checked
// to be that file, and compares its digest with `digest`: what the file
// system gives a reader, not what one descriptor holds (some FUSE file
// systems give a descriptor that wrote a file zeros when it reads it
// back). "" or what went wrong with `what`.
std::string FinishChecked(const files::Folder& folder, files::NewFile& file,
                          const std::string& digest, const std::string& what) {
  files::System& system = folder.Calls();
  if (const int finished = file.Finish(); finished < 0) {
    return what + " cannot be written (" + Errno(finished) + ")";
  }
  files::Fd reader(system, system.OpenAt(folder.Descriptor(), file.Name().c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NOCTTY, 0));
  if (!reader.Valid()) return what + " cannot be read back (" + Errno(reader.Release()) + ")";
  struct stat info {};
  if (const int r = system.Stat(reader.get(), info); r < 0) {
    return what + " cannot be read back (" + Errno(r) + ")";
  }
  if (info.st_dev != file.Device() || info.st_ino != file.Inode()) {
    return what + " was replaced by another file before it was read back";
  }
  std::string back;
  if (const long long r = DigestOfFile(system, reader.get(), back); r < 0) {
    return what + " cannot be read back (" + Errno(r) + ")";
  }
  if (back != digest) return what + " reads back other bytes than were written";
  return "";
}


// --- The backup's folder -----------------------------------------------------------

// Removes the user's own regular files of the open folder `inside`.
void EmptyFolder(const files::Folder& inside) {
  files::System& system = inside.Calls();
  std::vector<std::string> names;
  if (system.List(inside.Descriptor(), names) < 0) return;
  for (const std::string& name : names) {
    struct stat info {};
    if (system.StatAt(inside.Descriptor(), name.c_str(), info) == 0 && S_ISREG(info.st_mode) &&
        files::OwnEntry(inside, info)) {
      (void)system.RemoveAt(inside.Descriptor(), name.c_str(), 0);
    }
  }
}

// Opens the folder `name` of `dest` that a backup builds, not through a
// link, and takes its lock without waiting: 0 or -errno. Where the file
// system has no such locks it goes on without.
int OpenUnfinished(const files::Folder& dest, const std::string& name, files::Folder& into) {
  files::System& system = dest.Calls();
  const int fd =
      system.OpenAt(dest.Descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd < 0) return fd;
  if (const int r = files::AdoptFolder(system, fd, name, into); r < 0) return r;
  if (!files::OwnEntry(dest, into.Info())) return -EPERM;
  const int locked = system.Lock(into.Descriptor(), LOCK_EX | LOCK_NB);
  if (locked < 0 && locked != -ENOLCK && locked != -EOPNOTSUPP && locked != -ENOSYS &&
      locked != -EINVAL) {
    return locked;
  }
  return 0;
}

// Removes the hidden folder `hidden` of `dest` (open as `into`, when it
// could be opened) with the files in it; false when it stays.
bool RemoveUnfinished(const files::Folder& dest, const std::string& hidden, files::Folder& into) {
  if (into.IsOpen()) EmptyFolder(into);
  const int r = dest.Calls().RemoveAt(dest.Descriptor(), hidden.c_str(), AT_REMOVEDIR);
  into = files::Folder();
  return r == 0 || r == -ENOENT;
}

// Removes the hidden folders of the user's own that killed backups left in
// `dest`: only those whose lock can be taken, which no backup still builds.
std::vector<std::string> ClearUnfinished(const files::Folder& dest) {
  files::System& system = dest.Calls();
  std::vector<std::string> names;
  std::vector<std::string> cleared;
  if (system.List(dest.Descriptor(), names) < 0) return cleared;
  for (const std::string& name : names) {
    if (!files::IsTaggedName(name, kUnfinishedStem)) continue;
    files::Folder left;
    const int fd =
        system.OpenAt(dest.Descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (fd < 0 || files::AdoptFolder(system, fd, name, left) < 0) continue;
    if (!files::OwnEntry(dest, left.Info())) continue;
    if (system.Lock(left.Descriptor(), LOCK_EX | LOCK_NB) < 0) continue;
    if (RemoveUnfinished(dest, name, left)) cleared.push_back(name);
  }
  return cleared;
}

// The count of entries the folder `name` of `dest` shows, opened anew by
// that name (0 when it cannot be opened or listed).
std::size_t NamesHeld(const files::Folder& dest, const std::string& name) {
  files::System& system = dest.Calls();
  const int fd =
      system.OpenAt(dest.Descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  files::Folder named;
  if (fd < 0 || files::AdoptFolder(system, fd, name, named) < 0) return 0;
  std::vector<std::string> names;
  if (system.List(named.Descriptor(), names) < 0) return 0;
  return names.size();
}

// Gives the whole folder `hidden` of `dest` the name `name`, or the first
// free of name-2, name-3, ...: never over an existing entry. The chosen
// name, or "" with `error`.
std::string NameFolder(const files::Folder& dest, const std::string& hidden,
                       const std::string& name, int& error) {
  for (int n = 1; n <= kMostSuffixes; ++n) {
    std::string tried = n == 1 ? name : name + "-" + std::to_string(n);
    error = files::RenameToFree(dest, hidden, tried);
    if (error == 0) return tried;
    if (error != -EEXIST && error != -ENOTEMPTY) return "";
  }
  error = -EEXIST;
  return "";
}

// Copies the catalogue file `spelled` of `folder` into the folder `into`
// under its own name: "" with `digest` (`gone` when it went since the
// folder was read), or the problem.
std::string CopyOne(const files::Folder& folder, const std::string& spelled,
                    const files::Folder& into, std::string& digest, bool& gone) {
  const std::string shown = Visible(spelled);
  files::Fd source;
  struct stat info {};
  if (const int r = OpenPlainFile(folder, spelled, source, info); r < 0) {
    gone = r == -ENOENT;
    return gone ? "" : NotOpened(shown, r);
  }
  files::NewFile copy;
  if (const int r = copy.Make(into, NewFileStem(spelled), info.st_mode & 0755); r < 0) {
    return "the copy of " + shown + " cannot be made (" + Errno(r) + ")";
  }
  if (std::string problem =
          CopyInto(folder.Calls(), source.get(), into, copy, shown, nullptr, digest);
      !problem.empty()) {
    return problem;
  }
  if (const int r = files::RenameToFree(into, copy.Name(), spelled); r < 0) {
    return "the copy of " + shown + " cannot be named (" + Errno(r) + ")";
  }
  copy.Forget();
  return "";
}

// Writes the manifest `text` as kManifestName of `into`, read back.
std::string WriteManifest(const files::Folder& into, const std::string& text) {
  files::System& system = into.Calls();
  const std::string name(kManifestName);
  files::NewFile file;
  int r = file.Make(into, NewFileStem(name), files::NewFileMode(system, 0644));
  if (r == 0) r = file.Write(text);
  if (r < 0) return "the manifest cannot be written (" + Errno(r) + ")";
  Sha256 written;
  written.Update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (std::string problem = FinishChecked(into, file, HexDigest(written.Finish()), "the manifest");
      !problem.empty()) {
    return problem;
  }
  if (const int named = files::RenameToFree(into, file.Name(), name); named < 0) {
    return "the manifest cannot be named (" + Errno(named) + ")";
  }
  file.Forget();
  return "";
}

// A permission change that the file system cannot hold.
bool CannotHoldPermissions(int error) {
  return error == -EPERM || error == -ENOSYS || error == -EOPNOTSUPP;
}

}  // namespace

std::string Errno(long long negative) { return std::string(Strerror(static_cast<int>(-negative))); }

// The spelling of the DOS name `name` among `names` (one folder's entries),
// chosen as the programs choose it; nothing when it has none.
std::optional<std::string> Spelling(std::span<const std::string> names, std::string_view name) {
  std::vector<std::string> spellings;
  for (const std::string& entry : names) {
    if (EqualIgnoringAsciiCase(entry, name)) spellings.push_back(entry);
  }
  return UsedSpelling(name, spellings);
}

// The entries of `folder` into `names`: "" or that `what` cannot be read.
std::string Listed(const files::Folder& folder, std::vector<std::string>& names,
                   std::string_view what) {
  const int r = folder.Calls().List(folder.Descriptor(), names);
  return r < 0 ? std::string(what) + " cannot be read (" + Errno(r) + ")" : "";
}

// Opens the regular file `name` of `folder` for reading, never through a
// link: 0, -ELOOP for a link, -EINVAL for what is no regular file, -ENOENT,
// or another -errno.
int OpenPlainFile(const files::Folder& folder, const std::string& name, files::Fd& file,
                  struct stat& info) {
  struct stat entry {};
  if (const int r = folder.Calls().StatAt(folder.Descriptor(), name.c_str(), entry); r < 0) {
    return r;
  }
  if (S_ISLNK(entry.st_mode)) return -ELOOP;
  if (!S_ISREG(entry.st_mode)) return -EINVAL;
  if (const int r = files::OpenInput(folder, name, file, info); r < 0) return r;
  if (info.st_dev != entry.st_dev || info.st_ino != entry.st_ino) return -EAGAIN;
  return 0;
}

// Copies the file open as `source` (`shown` in messages) into the new file
// `copy`, streamed through one buffer and digested on the way, then reads
// the copy back and finishes it. With `expected`, the digest read must be
// that one. "" with `digest`, or the problem.
std::string CopyInto(files::System& system, int source, const files::Folder& into,
                     files::NewFile& copy, const std::string& shown, const std::string* expected,
                     std::string& digest) {
  Sha256 sha;
  for (;;) {
    const long long n = system.Read(source, copyBuffer.data(), copyBuffer.size());
    if (n < 0) return shown + " cannot be read (" + Errno(n) + ")";
    if (n == 0) break;
    const auto piece = std::span(copyBuffer).first(static_cast<std::size_t>(n));
    sha.Update(piece);
    if (const int r = copy.Write(piece); r < 0) {
      return "the copy of " + shown + " cannot be written (" + Errno(r) + ")";
    }
  }
  digest = HexDigest(sha.Finish());
  if (expected != nullptr && digest != *expected) return shown + " has changed since it was checked";
  return FinishChecked(into, copy, digest, "the copy of " + shown);
}

// Opens the file `name` of the backup (spelled as among `names`) as
// OpenPlainFile does.
int OpenBackupFile(const files::Folder& backup, std::span<const std::string> names,
                   const std::string& name, files::Fd& file, struct stat& info) {
  const std::optional<std::string> spelled = Spelling(names, name);
  return spelled ? OpenPlainFile(backup, *spelled, file, info) : -ENOENT;
}

// Why a file of a backup could not be opened (`error`), after "cannot be
// read".
std::string NotRead(int error) {
  if (error == -ELOOP) return "a symbolic link, which a backup never holds";
  if (error == -EINVAL) return "not a regular file";
  return Errno(error);
}

std::string NewFileStem(std::string_view target) {
  return std::string(film::NewFileStem(kSetProgram, target).view());
}

bool InsideFolder(const files::Folder& folder, const files::Folder& dest, int& error) {
  files::System& system = dest.Calls();
  const struct stat& target = folder.Info();
  error = 0;
  constexpr int kStep = O_PATH | O_DIRECTORY;
  files::Fd current(system, system.OpenAt(dest.Descriptor(), ".", kStep, 0));
  if (!current.Valid()) {
    error = -current.Release();
    return true;
  }
  constexpr int kDeepest = 4096;
  for (int depth = 0; depth < kDeepest; ++depth) {
    struct stat here {};
    struct stat up {};
    if (const int r = system.Stat(current.get(), here); r < 0) {
      error = -r;
      return true;
    }
    if (here.st_dev == target.st_dev && here.st_ino == target.st_ino) return true;
    files::Fd parent(system, system.OpenAt(current.get(), "..", kStep, 0));
    if (!parent.Valid()) {
      error = -parent.Release();
      return true;
    }
    if (const int r = system.Stat(parent.get(), up); r < 0) {
      error = -r;
      return true;
    }
    if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) return false;  // the root
    current = std::move(parent);
  }
  error = ELOOP;
  return true;
}

// The result is local time with the year first, so names sort by time as plain text. It has 20
// characters, 5 for the prefix, 8 for the date, a dash and 6 for the time, and fits the 32-byte
// array.
std::string BackupName(std::time_t now) {
  std::tm local{};
  (void)::localtime_r(&now, &local);
  std::array<char, 32> text{};
  (void)std::strftime(text.data(), text.size(), "film-%Y%m%d-%H%M%S", &local);
  return text.data();
}

BackupOutcome BackUp(const files::Folder& folder, const files::Folder& dest, std::time_t now) {
  BackupOutcome outcome;
  files::System& system = dest.Calls();
  outcome.cleared = ClearUnfinished(dest);
  std::string hidden;
  int made = -EEXIST;
  for (int attempt = 0; attempt < files::kNameAttempts && made == -EEXIST; ++attempt) {
    hidden = files::TaggedName(kUnfinishedStem, system.RandomTag());
    made = system.MakeFolderAt(dest.Descriptor(), hidden.c_str(), 0700);
  }
  if (made < 0) {
    outcome.problem = "a folder cannot be made in it (" + Errno(made) + ")";
    outcome.destinationRefused = true;
    return outcome;
  }
  files::Folder into;
  auto fail = [&](std::string problem) {
    outcome.problem = std::move(problem);
    if (!RemoveUnfinished(dest, hidden, into)) outcome.leftOver = hidden;
    return outcome;
  };
  if (const int r = OpenUnfinished(dest, hidden, into); r < 0) {
    return fail("the new folder cannot be opened (" + Errno(r) + ")");
  }
  std::vector<std::string> names;
  if (std::string problem = Listed(folder, names, "the catalogue folder"); !problem.empty()) {
    return fail(problem);
  }
  std::string manifest;
  for (const std::string_view name : kCatalogueFiles) {
    const std::optional<std::string> spelled = Spelling(names, name);
    if (!spelled) continue;
    std::string digest;
    bool gone = false;
    if (std::string problem = CopyOne(folder, *spelled, into, digest, gone); !problem.empty()) {
      return fail(problem);
    }
    if (gone) continue;
    manifest += ManifestLine(digest, *spelled);
    ++outcome.files;
  }
  if (outcome.files == 0) return fail("there is no catalogue file in the folder");
  if (std::string problem = WriteManifest(into, manifest); !problem.empty()) return fail(problem);
  // Open to those who may read the catalogue folder, now that it is whole;
  // never to writers but its owner.
  const mode_t mode = 0755 & ~system.Umask() & (folder.Info().st_mode | 0700);
  if (const int r = system.ChangeMode(into.Descriptor(), mode); r < 0 && !CannotHoldPermissions(r)) {
    return fail("the new folder cannot be given its permissions (" + Errno(r) + ")");
  }
  if (const int r = system.Sync(into.Descriptor()); FlushFailed(r)) {
    return fail("the new folder cannot be flushed (" + Errno(r) + ")");
  }
  int error = 0;
  outcome.name = NameFolder(dest, hidden, BackupName(now), error);
  if (outcome.name.empty()) return fail("the new folder cannot be named (" + Errno(error) + ")");
  hidden = outcome.name;
  if (const std::size_t held = NamesHeld(dest, outcome.name); held != outcome.files + 1) {
    // Some FUSE file systems rename a folder but not what it holds.
    return fail("the new folder holds " + std::to_string(held) + " of its " +
                std::to_string(outcome.files + 1) +
                " files once it has its name: this file system cannot rename a folder whole");
  }
  if (const int r = system.Sync(dest.Descriptor()); FlushFailed(r)) {
    // Whole under its name, but its entry not known to be on the disk: not
    // a backup to count on.
    return fail("the destination cannot be flushed (" + Errno(r) + ")");
  }
  outcome.done = true;
  return outcome;
}

}  // namespace film::call
