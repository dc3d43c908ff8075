// Backup and restore: the copy with its digest and read-back, the hidden
// folder and its naming, the new files and their exchange into place.
#include "filmcall/backup.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "common/film_set.h"
#include "common/sha256.h"
#include "platform/dos_names.h"
#include "platform/posix_retry.h"

namespace film::call {
namespace {

// The highest number NameFolder tries. The plain name counts as 1 and the suffixes run from -2 to
// -99, so 99 names are tried before it gives up with EEXIST.
constexpr int kMostSuffixes = 99;

std::string Errno(int error) { return std::strerror(error); }

// Eight random lower-case hexadecimal digits.
std::string RandomTag() {
  // The tag only has to make a clash unlikely. The callers create their entries exclusively, so a
  // repeated tag shows up as an error and never as an overwritten file. The process id mixed with
  // the clock stands in when the system gives no random bytes.
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<std::uint32_t>(::getpid()) ^ static_cast<std::uint32_t>(std::time(nullptr));
  }
  // Eight digits and the closing zero. The value is padded on the left, so 0x1f becomes
  // "0000001f".
  std::array<char, 9> text{};
  (void)std::snprintf(text.data(), text.size(), "%08x", static_cast<unsigned>(value));
  return text.data();
}

// Writes all of `data`; false with errno (ENOSPC for a write that takes
// nothing).
bool WriteAll(FileCalls& calls, int fd, std::span<const std::uint8_t> data) {
  // A write may store fewer bytes than asked, so the loop goes on with the rest: if 4096 of 65536
  // bytes are taken, the next call gets the remaining 61440. Empty data succeeds without a call.
  while (!data.empty()) {
    const ssize_t n = calls.Write(fd, data.data(), data.size());
    if (n < 0) return false;
    // Without this exit a write that takes nothing would be repeated forever. It sets no errno of
    // its own, so one is supplied for the caller's message.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// The digest of `fd` from its current position to its end; nothing with
// errno on a read error.
std::optional<std::string> DigestOfDescriptor(FileCalls& calls, int fd,
                                              std::span<std::uint8_t> buffer) {
  // The caller must first move the descriptor to where the digest is to start. The buffer is
  // overwritten, and an empty file gives the digest of no bytes, not a failure.
  Sha256 sha;
  for (;;) {
    const ssize_t n = calls.Read(fd, buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    sha.Update(buffer.first(static_cast<std::size_t>(n)));
  }
  return HexDigest(sha.Finish());
}

// One buffer shared by CopyFile and WriteManifest, for copying and for reading back. Each use
// overwrites the one before, so two of these operations must not run at the same time.
alignas(16) std::array<std::uint8_t, 65536> copyBuffer;

// `digest` is filled before the last checks are made, so it can hold a value even when the copy
// failed. Look at `done` first.
struct Copied {
  bool done = false;
  std::string digest;   // of the bytes read from the source
  std::string problem;  // why not done
};

// Copies the regular file `name` of `from` (not through a link) into the new
// file `to` of `into` (made exclusively, never through a link) with
// `mode`: streamed through one buffer, digested on the way, flushed, read
// back and compared. With `expected`, the digest read must be that one.
// The new file is left for the caller to remove on failure.
Copied CopyFile(FileCalls& calls, int from, const std::string& name, int into,
                const std::string& to, mode_t mode, const std::string* expected) {
  Copied result;
  // O_NONBLOCK keeps the open from waiting when the name belongs to a pipe without a writer; such
  // an entry is then turned away by the S_ISREG test below. O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  CallsDescriptor source(calls, calls.OpenAt(from, name.c_str(),
                                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (source.get() < 0) {
    // With O_NOFOLLOW, opening a name that is a symbolic link fails with ELOOP, which gets its own
    // message.
    result.problem = name + (errno == ELOOP ? " is a symbolic link, not a file"
                                            : " cannot be read (" + Errno(errno) + ")");
    return result;
  }
  // The open descriptor is examined, not the name, so the file tested is the one that is read even
  // if the name is given to another file meanwhile.
  if (calls.Stat(source.get(), info) != 0) {
    result.problem = name + " cannot be read (" + Errno(errno) + ")";
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.problem = name + " is not a regular file";
    return result;
  }
  // The copy starts readable and writable by its owner alone and gets its final mode when its
  // content is complete. It is opened for reading too, because the same descriptor serves the
  // read-back.
  CallsDescriptor copy(calls, calls.OpenAt(into, to.c_str(),
                                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (copy.get() < 0) {
    result.problem = "the copy of " + name + " cannot be made (" + Errno(errno) + ")";
    return result;
  }
  Sha256 sha;
  for (;;) {
    const ssize_t n = calls.Read(source.get(), copyBuffer.data(), copyBuffer.size());
    if (n < 0) {
      result.problem = name + " cannot be read (" + Errno(errno) + ")";
      return result;
    }
    if (n == 0) break;
    const auto piece = std::span(copyBuffer).first(static_cast<std::size_t>(n));
    sha.Update(piece);
    if (!WriteAll(calls, copy.get(), piece)) {
      result.problem = "the copy of " + name + " cannot be written (" + Errno(errno) + ")";
      return result;
    }
  }
  result.digest = HexDigest(sha.Finish());
  // Compared only after the whole source has been read, so by now the new file holds the changed
  // bytes. The caller has to remove it and must not put it in place.
  if (expected != nullptr && result.digest != *expected) {
    result.problem = name + " has changed since it was checked";
    return result;
  }
  // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky bits.
  // The mode is set before the flush so that the flush comes after the last change to the file.
  if (calls.ChangeMode(copy.get(), mode & 07777) != 0 || calls.Sync(copy.get()) != 0) {
    result.problem = "the copy of " + name + " cannot be written (" + Errno(errno) + ")";
    return result;
  }
  std::optional<std::string> back;
  // After writing, the descriptor stands at the end of the file; without the seek the digest would
  // be that of no bytes. A failed seek leaves `back` empty and so shares the error path of a
  // failed read.
  if (calls.SeekToStart(copy.get()) == 0) back = DigestOfDescriptor(calls, copy.get(), copyBuffer);
  if (!back) {
    result.problem = "the copy of " + name + " cannot be read back (" + Errno(errno) + ")";
    return result;
  }
  if (*back != result.digest) {
    result.problem = "the copy of " + name + " reads back other bytes than were written";
    return result;
  }
  // Closed by hand because a close can still report a write error, which would otherwise go
  // unnoticed.
  if (copy.Close() != 0) {
    result.problem = "the copy of " + name + " cannot be written (" + Errno(errno) + ")";
    return result;
  }
  result.done = true;
  return result;
}

// Writes the manifest `text` as the new file kManifestName of `into`,
// flushed and read back.
std::string WriteManifest(FileCalls& calls, int into, const std::string& text) {
  // Returns "" on success, otherwise the sentence that describes the problem. A manifest that
  // fails partway stays in the folder for the caller to remove.
  const std::string name(kManifestName);
  CallsDescriptor file(calls, calls.OpenAt(into, name.c_str(),
                                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The tests stop at the first failure, so errno still belongs to the call that failed.
  if (file.get() < 0 || !WriteAll(calls, file.get(), bytes) || calls.Sync(file.get()) != 0) {
    return "the manifest cannot be written (" + Errno(errno) + ")";
  }
  // The digest of the text in memory is the yardstick for the bytes read back from the file.
  Sha256 written;
  written.Update(bytes);
  std::optional<std::string> back;
  if (calls.SeekToStart(file.get()) == 0) back = DigestOfDescriptor(calls, file.get(), copyBuffer);
  if (!back) return "the manifest cannot be read back (" + Errno(errno) + ")";
  if (*back != HexDigest(written.Finish())) return "the manifest reads back other bytes";
  if (file.Close() != 0) return "the manifest cannot be written (" + Errno(errno) + ")";
  return "";
}

// Removes the files `names` and then the folder `hidden` of `dest`; false
// when anything of it stays.
bool RemoveHidden(FileCalls& calls, int dest, const std::string& hidden,
                  const std::vector<std::string>& names) {
  CallsDescriptor folder(calls, calls.OpenAt(dest, hidden.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (folder.get() >= 0) {
    // Single failures are ignored here: a file that stays keeps the folder from being empty, so
    // removing the folder below fails and reports it. Files not listed in `names` are not touched
    // and have the same effect.
    for (const std::string& name : names) (void)calls.RemoveAt(folder.get(), name.c_str(), 0);
  }
  (void)folder.Close();
  // A folder that is already gone counts as removed.
  return calls.RemoveAt(dest, hidden.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Gives the whole folder `hidden` of `dest` the name `name`, or the first
// free of name-2, name-3, ...: never over an existing entry. The chosen
// name, or "" with errno.
std::string NameFolder(FileCalls& calls, int dest, const std::string& hidden,
                       const std::string& name) {
  // With the name taken and name-2 taken too, the third round tries name-3. Errors other than a
  // taken name end the search at once, since another number would not help.
  for (int n = 1; n <= kMostSuffixes; ++n) {
    std::string tried = n == 1 ? name : name + "-" + std::to_string(n);
    if (calls.RenameAt(dest, hidden.c_str(), dest, tried.c_str(), RENAME_NOREPLACE) == 0) {
      return tried;
    }
    if (errno == EEXIST) continue;
    // EINVAL is how a rename reports that the file system does not support the flag; only then is
    // the detour below taken.
    if (errno != EINVAL) return "";
    // No RENAME_NOREPLACE on this file system: an empty folder of our own
    // is made exclusively and then replaced, which a rename may do.
    if (calls.MakeFolderAt(dest, tried.c_str(), 0700) != 0) {
      // The exclusive creation takes over the part of RENAME_NOREPLACE: an existing entry makes it
      // fail, and the next number is tried.
      if (errno == EEXIST) continue;
      return "";
    }
    // A plain rename replaces a folder only while it is empty. If something has been put into it
    // in the meantime, the rename fails and nothing is lost.
    if (calls.RenameAt(dest, hidden.c_str(), dest, tried.c_str(), 0) == 0) return tried;
    // Removing the placeholder may change errno, and the caller reports the error of the rename.
    const int error = errno;
    (void)calls.RemoveAt(dest, tried.c_str(), AT_REMOVEDIR);
    errno = error;
    return "";
  }
  errno = EEXIST;
  return "";
}

}  // namespace

// The order is fixed: all text files, then all packed files, then the listing. BackUp writes its
// manifest lines in this order and PlanRestore lists the files left alone in it.
std::vector<std::string_view> CatalogueFileNames() {
  std::vector<std::string_view> names;
  names.reserve(2 * kFilmSet.size() + 1);
  for (const FilmPair& pair : kFilmSet) names.push_back(pair.textFile);
  for (const FilmPair& pair : kFilmSet) names.push_back(pair.packedFile);
  names.push_back(kListingFile);
  return names;
}

// ASCII case is ignored, so a name counts however it is spelled on the disk. PlanRestore uses this
// to turn away any manifest entry with another name before that name is looked up in the folder.
bool IsCatalogueFileName(std::string_view name) {
  const std::vector<std::string_view> names = CatalogueFileNames();
  return std::any_of(names.begin(), names.end(),
                     [name](std::string_view known) { return EqualIgnoringAsciiCase(name, known); });
}

// Walks from `dest` up through ".." and compares device and inode numbers, so links and different
// spellings of a path do not matter. For dest /a/b/c and folder /a it looks at c, b and a and
// returns true; `dest` being the folder itself also gives true. When the question cannot be
// settled the answer is true as well, with `error` set, so a caller must look at `error` to tell
// the two apart.
bool InsideFolder(int folder, int dest, int& error) {
  error = 0;
  struct stat target {};
  if (::fstat(folder, &target) != 0) {
    error = errno;
    return true;
  }
  // O_PATH is enough for fstat and for stepping to "..", and it does not need read permission on
  // the folders passed.
  int current = RetryOnInterrupt(::openat, dest, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  constexpr int kDeepest = 4096;
  for (int depth = 0; depth < kDeepest && current >= 0; ++depth) {
    struct stat here {};
    struct stat up {};
    const int parent = RetryOnInterrupt(::openat, current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const bool looked = ::fstat(current, &here) == 0 && parent >= 0 && ::fstat(parent, &up) == 0;
    // Saved before the close below, which may change errno.
    if (!looked) error = errno;
    (void)CloseOnce(current);
    // Only one descriptor is carried from round to round. If the parent could not be opened this
    // is -1, and nothing is left to close.
    current = parent;
    if (!looked) break;
    if (here.st_dev == target.st_dev && here.st_ino == target.st_ino) {
      (void)CloseOnce(current);
      return true;
    }
    // The parent of the root is the root itself, so equal numbers mean that the walk has ended
    // without meeting the folder.
    if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) {  // the root
      (void)CloseOnce(current);
      return false;
    }
  }
  if (current >= 0) (void)CloseOnce(current);
  // Also reached when 4096 levels have been climbed without finding the root, where no call has
  // failed and an error has to be supplied.
  if (error == 0) error = ELOOP;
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

// The backup is built in a hidden folder and gets its visible name only when the copies and the
// manifest are written, checked and flushed. An interrupted run therefore leaves a hidden folder
// behind, not a partial backup under a proper name.
BackupOutcome BackUp(FileCalls& calls, int folder, int dest, std::time_t now) {
  BackupOutcome outcome;
  std::string hidden;
  // Only a tag already in use leads to another attempt; any other error is reported at once.
  for (int attempt = 0; attempt < 8 && hidden.empty(); ++attempt) {
    const std::string tried = ".film-backup-" + RandomTag();
    if (calls.MakeFolderAt(dest, tried.c_str(), 0777) == 0) {
      hidden = tried;
    } else if (errno != EEXIST) {
      outcome.problem = "a folder cannot be made in it (" + Errno(errno) + ")";
      return outcome;
    }
  }
  if (hidden.empty()) {
    outcome.problem = "a folder cannot be made in it (" + Errno(EEXIST) + ")";
    return outcome;
  }
  std::vector<std::string> made;  // the names made in the hidden folder
  // The one way out after the hidden folder exists. It holds `hidden` and `made` by reference, so
  // it acts on their values at the time of the failure. What cannot be removed is named in
  // `leftOver`.
  auto fail = [&](std::string problem) {
    outcome.problem = std::move(problem);
    if (!RemoveHidden(calls, dest, hidden, made)) outcome.leftOver = hidden;
    return outcome;
  };
  CallsDescriptor into(calls, calls.OpenAt(dest, hidden.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (into.get() < 0) return fail("the new folder cannot be opened (" + Errno(errno) + ")");
  std::string manifest;
  for (const std::string_view name : CatalogueFileNames()) {
    // A catalogue file that the folder does not have is skipped. One that is there keeps its
    // spelling on the disk, both in the copy and in the manifest.
    const std::optional<std::string> spelled = OnDiskName(folder, name);
    if (!spelled) continue;
    struct stat info {};
    if (calls.StatAt(folder, spelled->c_str(), info) != 0) {
      if (errno == ENOENT) continue;  // gone since the folder was read
      return fail(*spelled + " cannot be read (" + Errno(errno) + ")");
    }
    // Noted before the copy is tried, because CopyFile leaves a partial file behind on failure and
    // the clean-up removes only noted names.
    made.push_back(*spelled);
    const Copied copied = CopyFile(calls, folder, *spelled, into.get(), *spelled, info.st_mode,
                                   nullptr);
    if (!copied.done) return fail(copied.problem);
    manifest += ManifestLine(copied.digest, *spelled);
    ++outcome.files;
  }
  // Zero files is a failure, so an empty backup never gets a name.
  if (outcome.files == 0) return fail("there is no catalogue file in the folder");
  made.emplace_back(kManifestName);
  if (std::string problem = WriteManifest(calls, into.get(), manifest); !problem.empty()) {
    return fail(problem);
  }
  // The folder's entries are flushed before the rename, so that the visible name is not given to a
  // folder whose entries may not have reached the disk.
  if (calls.Sync(into.get()) != 0) return fail("the new folder cannot be flushed (" + Errno(errno) + ")");
  (void)into.Close();
  outcome.name = NameFolder(calls, dest, hidden, BackupName(now));
  if (outcome.name.empty()) return fail("the new folder cannot be named (" + Errno(errno) + ")");
  if (calls.Sync(dest) != 0) {
    // The backup is whole under its name; only its entry is not yet known
    // to be on the disk.
    outcome.problem = "the destination cannot be flushed (" + Errno(errno) + ")";
    // The folder no longer has its hidden name, so the clean-up has to look for it under the new
    // one.
    hidden = outcome.name;
    return fail(outcome.problem);
  }
  outcome.done = true;
  return outcome;
}

// Only reads and compares; Restore does the writing. A filled `problem` means that planning
// stopped early and `items` may cover just the first entries, so such a plan must not be carried
// out.
RestorePlan PlanRestore(int folder, const Manifest& manifest) {
  RestorePlan plan;
  for (const ManifestEntry& entry : manifest.entries) {
    if (!IsCatalogueFileName(entry.name)) {
      plan.problem = entry.name + " is no file of a catalogue";
      return plan;
    }
    // The assumption is that the folder lacks the file: it is added under the manifest's spelling.
    // The block below changes target and action when the file is found.
    RestoreItem item{.name = entry.name, .target = entry.name, .digest = entry.digest,
                     .action = RestoreItem::Action::kAdd};
    if (const std::optional<std::string> spelled = OnDiskName(folder, entry.name)) {
      // The spelling on the disk becomes the target. Otherwise a file that differs only in case
      // would get a second file beside it instead of being replaced.
      item.target = *spelled;
      catalogue::FolderFile now = catalogue::OpenFolderFile(folder, *spelled);
      struct stat link {};
      // The entry itself is examined, not what it may point to, so a symbolic link in the folder
      // stops the plan instead of being replaced.
      if (::fstatat(folder, spelled->c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(link.st_mode) || !now.Found()) {
        plan.problem = *spelled + " in the folder is not a regular file that can be read";
        return plan;
      }
      const std::optional<std::string> digest = DigestOf(now);
      if (!digest) {
        plan.problem = *spelled + " in the folder cannot be read (" + Errno(now.Error()) + ")";
        return plan;
      }
      // Equal digests mean that the content already matches; Restore makes no step for such a file
      // and leaves it alone.
      item.action = *digest == entry.digest ? RestoreItem::Action::kSame
                                            : RestoreItem::Action::kReplace;
    }
    plan.items.push_back(std::move(item));
  }
  // Collects the catalogue files that are in the folder but not in the backup. Restore does not
  // touch them; the list is there for the caller to report.
  for (const std::string_view name : CatalogueFileNames()) {
    const std::optional<std::string> spelled = OnDiskName(folder, name);
    if (!spelled) continue;
    const bool held = std::any_of(plan.items.begin(), plan.items.end(), [&](const RestoreItem& item) {
      return EqualIgnoringAsciiCase(item.name, name);
    });
    if (!held) plan.leftAlone.push_back(*spelled);
  }
  return plan;
}

// Works in two passes: first every new file is written and checked beside its target under a
// temporary name, then the files are renamed into place. If the third of three copies fails, no
// target has been touched yet.
RestoreOutcome Restore(FileCalls& calls, int backup, int folder, const RestorePlan& plan) {
  RestoreOutcome outcome;
  struct Step {
    // Points into `plan.items`, which must stay unchanged until Restore returns.
    const RestoreItem* item;
    std::string newName;
    bool made = false;       // the new file exists under newName
    bool placed = false;     // it has been put in place
    bool exchanged = false;  // and the old file is under newName now
  };
  std::vector<Step> steps;
  for (const RestoreItem& item : plan.items) {
    if (item.action != RestoreItem::Action::kSame) {
      // The new file is made in the target's own folder, because a rename cannot cross file
      // systems. The leading dot hides it and the random tag keeps it apart from those of other
      // runs.
      steps.push_back({&item, "." + item.target + ".filmcall-new-" + RandomTag()});
    }
  }
  auto undo = [&](std::string problem) {
    outcome.problem = std::move(problem);
    // Steps are taken back in reverse order, the last one first.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      if (step->placed) {
        const char* target = step->item->target.c_str();
        // An exchanged pair is swapped again, which brings the old file back to its name. An added
        // file had no predecessor, so it is moved back to its temporary name, without replacing
        // anything there.
        const int put = step->exchanged
                            ? calls.RenameAt(folder, step->newName.c_str(), folder, target,
                                             RENAME_EXCHANGE)
                            : calls.RenameAt(folder, target, folder, step->newName.c_str(),
                                             RENAME_NOREPLACE);
        if (put != 0) {
          outcome.problem += "; " + step->item->target + " could not be put back as it was (" +
                             Errno(errno) + ")";
        }
      }
      if (step->made && calls.RemoveAt(folder, step->newName.c_str(), 0) != 0 && errno != ENOENT) {
        outcome.problem += "; the new file " + step->newName + " is left (" + Errno(errno) + ")";
      }
    }
    return outcome;
  };
  for (Step& step : steps) {
    const RestoreItem& item = *step.item;
    struct stat info {};
    const bool replaces = item.action == RestoreItem::Action::kReplace;
    // A replacement takes its mode from the file it replaces, so permissions set in the folder
    // survive. An added file takes the mode of the backup copy.
    if (calls.StatAt(replaces ? folder : backup, (replaces ? item.target : item.name).c_str(),
                     info) != 0) {
      return undo((replaces ? item.target : item.name) + " cannot be read (" + Errno(errno) + ")");
    }
    // Set before the copy, since a failed CopyFile can leave a partial file that undo has to
    // remove.
    step.made = true;
    // The digest from the manifest is passed along, so a backup file whose bytes no longer match
    // it is refused here, before anything is put in place.
    const Copied copied =
        CopyFile(calls, backup, item.name, folder, step.newName, info.st_mode, &item.digest);
    if (!copied.done) return undo(copied.problem);
  }
  for (Step& step : steps) {
    const char* target = step.item->target.c_str();
    if (step.item->action == RestoreItem::Action::kReplace) {
      // The exchange swaps both names in one step: the target name exists throughout, and the old
      // file stays available under newName until the end.
      if (calls.RenameAt(folder, step.newName.c_str(), folder, target, RENAME_EXCHANGE) == 0) {
        step.placed = step.exchanged = true;
        continue;
      }
      if (errno != EINVAL) {
        return undo(step.item->target + " cannot be replaced (" + Errno(errno) + ")");
      }
      // No exchange on this file system: replaced by a plain rename, which
      // cannot be taken back.
      if (calls.RenameAt(folder, step.newName.c_str(), folder, target, 0) != 0) {
        return undo(step.item->target + " cannot be replaced (" + Errno(errno) + ")");
      }
      // The rename used up the temporary name, so there is nothing under it to remove. With
      // `placed` still false, undo passes over this step.
      step.made = false;
      continue;
    }
    // The plan found no such file. If one has appeared since, the rename fails instead of
    // overwriting it.
    if (calls.RenameAt(folder, step.newName.c_str(), folder, target, RENAME_NOREPLACE) != 0) {
      return undo(step.item->target + " cannot be put in place (" + Errno(errno) + ")");
    }
    step.placed = true;
  }
  // Flushed while the exchanged old files still exist, so a failure here can still swap them back.
  if (calls.Sync(folder) != 0) return undo("the folder cannot be flushed (" + Errno(errno) + ")");
  // Every file is in place: the old ones, now under the new names, go.
  for (Step& step : steps) {
    // The restore has succeeded by now, so an old file that cannot be removed is only listed in
    // `leftOver` and does not turn the result into a failure.
    if (step.exchanged && calls.RemoveAt(folder, step.newName.c_str(), 0) != 0) {
      outcome.leftOver.push_back(step.newName);
    }
  }
  (void)calls.Sync(folder);
  // Counts the files added or replaced. With five items in the plan, two of them unchanged, the
  // result is 3.
  outcome.written = steps.size();
  outcome.done = true;
  return outcome;
}

}  // namespace film::call
