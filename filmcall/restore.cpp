// Restore on the file layer: the trust a restore puts in a backup, its
// manifest read and every file checked against it, the plan, and the new
// files replaced into the catalogue folder as one set.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "common/film_set.h"
#include "filmcall/backup.h"
#include "filmcall/backup_files.h"
#include "filmcall/words.h"
#include "platform/dos_names.h"

namespace film::call {

// Brings a backup's files back into a catalogue folder. ReadBackupManifest gives the expected
// digests, CheckBackup compares the backup's files with them, PlanRestore compares the folder's
// files and picks an action for each, and Restore copies what differs and commits it as one set.
// Distrust is asked again wherever a backup file is opened, with the owner and mode that came with
// that opening. A reason to stop comes back as text in the result, and an empty text means go on.
std::string Distrust(files::System& system, const struct stat& info, const Trust& trust,
                     std::string_view what) {
  const uid_t owner = info.st_uid;
  // The user's own files and root's are accepted, and trust.owner adds exactly one more user. For
  // user 1000, a file of user 1001 is refused unless trust.owner is 1001.
  if (owner != system.User() && owner != 0 && (!trust.owner || *trust.owner != owner)) {
    return std::string(what) + " belongs to another user, " + UserName(owner) +
           ", who could have changed it and SHA256SUMS alike (--trust-owner " +
           std::to_string(owner) + " takes that user's backup all the same)";
  }
  // trust.owner does not lift this test: who else may write matters whoever the owner is. Mode
  // 0664 is refused for its group, 0666 for every user.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // The mask leaves at most four octal digits, so the text and its end fit in 8 bytes.
    std::array<char, 8> octal{};
    (void)std::snprintf(octal.data(), octal.size(), "%04o",
                        static_cast<unsigned>(info.st_mode & 07777));
    return std::string(what) + " may be written by " +
           ((info.st_mode & S_IWOTH) != 0 ? "every user" : "its group") + " (mode " +
           octal.data() + "), who could have changed it and SHA256SUMS alike";
  }
  return "";
}

Manifest ReadBackupManifest(const files::Folder& backup, const Trust& trust) {
  Manifest manifest;
  files::System& system = backup.Calls();
  // The folder is judged before anything in it, because whoever may write to it can swap the files
  // it holds, whatever their own modes say.
  if (std::string why = Distrust(system, backup.Info(), trust, "its folder"); !why.empty()) {
    manifest.problem = std::move(why);
    return manifest;
  }
  std::vector<std::string> names;
  if (manifest.problem = Listed(backup, names, "its folder"); !manifest.problem.empty()) {
    return manifest;
  }
  const std::string name(kManifestName);
  files::Fd file;
  struct stat info {};
  if (const int r = OpenBackupFile(backup, names, name, file, info); r < 0) {
    manifest.problem = r == -ENOENT ? "it has no " + name : name + " cannot be read (" + NotRead(r) + ")";
    return manifest;
  }
  if (std::string why = Distrust(system, info, trust, name); !why.empty()) {
    manifest.problem = std::move(why);
    return manifest;
  }
  // This replaces the whole manifest, which is still empty here; the problem, if there is one,
  // then gets the file's name in front.
  manifest = ReadManifest(system, file.get());
  if (!manifest.problem.empty()) {
    manifest.problem = std::string(kManifestName) + ": " + manifest.problem;
  }
  return manifest;
}

// Missing, unreadable and differing files are findings of their entries, while distrust is a
// refusal of the whole backup. Look at refused before using the counts.
BackupCheck CheckBackup(const files::Folder& backup, const Manifest& manifest,
                        const Trust& trust, std::ostream& out) {
  BackupCheck check;
  files::System& system = backup.Calls();
  std::vector<std::string> names;
  if (check.refused = Listed(backup, names, "its folder"); !check.refused.empty()) return check;
  using State = EntryFinding::State;
  check.counts = CheckManifest(manifest, out, [&](const ManifestEntry& entry)
                                                  -> std::optional<EntryFinding> {
    files::Fd file;
    struct stat info {};
    if (const int r = OpenBackupFile(backup, names, entry.name, file, info); r < 0) {
      if (r == -ENOENT) return EntryFinding{State::kMissing, "missing"};
      return EntryFinding{State::kUnreadable, "cannot be read (" + NotRead(r) + ")"};
    }
    if (std::string why = Distrust(system, info, trust, Visible(entry.name)); !why.empty()) {
      check.refused = std::move(why);
      // No finding is given for this entry; the reason stands in refused alone.
      return std::nullopt;
    }
    std::string digest;
    if (const int r = DigestOfFile(system, file.get(), digest); r < 0) {
      return EntryFinding{State::kUnreadable, "cannot be read (" + Errno(r) + ")"};
    }
    if (digest != entry.digest) {
      return EntryFinding{State::kDiffers, "differs from " + std::string(kManifestName)};
    }
    return EntryFinding{State::kMatches, "matches"};
  });
  return check;
}

// Only reads, and writes nothing into the folder. The first problem ends the plan, so items may be
// incomplete whenever problem is set.
RestorePlan PlanRestore(const files::Folder& folder, const Manifest& manifest) {
  RestorePlan plan;
  files::System& system = folder.Calls();
  std::vector<std::string> names;
  if (plan.problem = Listed(folder, names, "the folder"); !plan.problem.empty()) return plan;
  for (const ManifestEntry& entry : manifest.entries) {
    // The names come from the manifest and later become targets in the folder, so a name outside
    // the catalogue's own set must stop here.
    if (!IsCatalogueFile(entry.name)) {
      plan.problem = Visible(entry.name) + " is no file of a catalogue";
      return plan;
    }
    RestoreItem item{.name = entry.name, .target = entry.name, .digest = entry.digest};
    if (const std::optional<std::string> spelled = Spelling(names, entry.name)) {
      // The target takes the spelling already in the folder, so that the new file replaces that
      // one instead of standing beside it.
      item.target = *spelled;
      const std::string shown = Visible(*spelled) + " in the folder";
      files::Fd now;
      struct stat info {};
      const int r = OpenPlainFile(folder, *spelled, now, info);
      // A file that was listed but is gone by now is no problem: its item keeps the default
      // action, as if the name had not been there.
      if (r < 0 && r != -ENOENT) {
        plan.problem = r == -ELOOP || r == -EINVAL
                           ? shown + " is not a regular file"
                           : shown + " cannot be read (" + Errno(r) + ")";
        return plan;
      }
      if (r == 0) {
        if (!files::OwnEntry(folder, info)) {
          plan.problem = shown + " belongs to another user, " + UserName(info.st_uid) +
                         "; a restore replaces only files of your own";
          return plan;
        }
        std::string digest;
        if (const int read = DigestOfFile(system, now.get(), digest); read < 0) {
          plan.problem = shown + " cannot be read (" + Errno(read) + ")";
          return plan;
        }
        // Equal digests mark the file kSame, and Restore then neither copies nor replaces it.
        item.action = digest == entry.digest ? RestoreItem::Action::kSame
                                             : RestoreItem::Action::kReplace;
        // Only the permission bits are kept; Restore gives them to the new file in place of the
        // backup's mode.
        item.mode = info.st_mode & 0777;
        // A read-only file is not refused here, only listed for the caller to deal with.
        if (item.action == RestoreItem::Action::kReplace && (info.st_mode & S_IWUSR) == 0) {
          plan.readOnly.push_back(*spelled);
        }
      }
    }
    plan.items.push_back(std::move(item));
  }
  // Catalogue files that are in the folder but not in the manifest are neither removed nor
  // changed, so they may belong to another state than the restored ones. They are listed so the
  // caller can say so.
  for (const std::string_view name : kCatalogueFiles) {
    const std::optional<std::string> spelled = Spelling(names, name);
    if (!spelled) continue;
    const bool held = std::any_of(plan.items.begin(), plan.items.end(), [&](const RestoreItem& item) {
      return EqualIgnoringAsciiCase(item.name, name);
    });
    if (!held) plan.leftAlone.push_back(*spelled);
  }
  return plan;
}

// Every new file is made and filled before the one Commit at the end, so a return from inside the
// loop leaves the folder's old files in place.
RestoreOutcome Restore(const files::Folder& backup, const files::Folder& folder,
                       const RestorePlan& plan, const Trust& trust) {
  RestoreOutcome outcome;
  files::System& system = folder.Calls();
  std::vector<std::string> names;
  if (outcome.problem = Listed(backup, names, "the backup's folder"); !outcome.problem.empty()) {
    return outcome;
  }
  files::ReplaceSet set(folder, kSetProgram);
  for (const RestoreItem& item : plan.items) {
    if (item.action == RestoreItem::Action::kSame) continue;
    files::Fd source;
    struct stat info {};
    const std::string name = Visible(item.name);
    // The backup is opened and judged anew, since it may have changed after CheckBackup looked at
    // it.
    if (const int r = OpenBackupFile(backup, names, item.name, source, info); r < 0) {
      outcome.problem = name + " in the backup cannot be read (" + NotRead(r) + ")";
      return outcome;
    }
    if (std::string why = Distrust(backup.Calls(), info, trust, name); !why.empty()) {
      outcome.problem = std::move(why);
      return outcome;
    }
    // A replaced file keeps the mode it had in the folder; a new one starts from the backup's
    // permission bits, passed through NewFileMode.
    const mode_t mode = item.action == RestoreItem::Action::kReplace
                            ? item.mode
                            : files::NewFileMode(system, info.st_mode & 0777);
    files::NewFile file;
    const std::string shown = Visible(item.target);
    if (const int r = file.Make(folder, NewFileStem(item.target), mode); r < 0) {
      outcome.problem = "the new " + shown + " cannot be made (" + Errno(r) + ")";
      return outcome;
    }
    std::string digest;
    // The expected digest goes with the copy itself, so the bytes that are written count and not
    // those an earlier check read.
    if (std::string problem =
            CopyInto(backup.Calls(), source.get(), folder, file, name, &item.digest, digest);
        !problem.empty()) {
      outcome.problem = std::move(problem);
      return outcome;
    }
    set.Add(std::move(file), item.target);
    ++outcome.written;
  }
  // With every item kSame there is nothing to commit, and that is a success.
  if (outcome.written == 0) {
    outcome.done = true;
    return outcome;
  }
  const files::ReplaceSet::Outcome committed = set.Commit();
  if (committed.error != 0) {
    outcome.problem = Visible(committed.step) + " (" + Errno(committed.error) + ")";
    outcome.pending = committed.pending;
    // The count was of files made ready, not of files in place, so a failed commit reports none.
    outcome.written = 0;
    return outcome;
  }
  outcome.oldKept = committed.oldKept;
  // A failed flush of the folder does not undo the commit: the outcome is done, and the caller
  // reads this error apart from problem.
  outcome.flushError = committed.folderFlushError;
  outcome.done = true;
  return outcome;
}

}  // namespace film::call
