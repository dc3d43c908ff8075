// unpack's look at each pair before the start, and its private work folder.
#include "filmcall/unpack_guard.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/film_set.h"
#include "filmcall/backup.h"
#include "filmcall/backup_files.h"
#include "filmcall/check.h"
#include "filmcall/folder_state.h"

namespace film::call {
namespace {

// The modification time of the entry `name` of `folder` after one's own
// links, in nanoseconds; -1 when it cannot be seen.
long long ModifiedAt(const files::Folder& folder, std::string_view name) {
  // A missing entry and a failed lookup both give -1, which is below any time since 1970, so in
  // Compare a text file whose time cannot be seen never counts as newer.
  files::Resolved where;
  if (files::Resolve(folder, name, where) != 0 || !where.exists) return -1;
  // Seconds and nanoseconds are joined in one number so that two times compare in one step: 5 s
  // and 20 ns become 5000000020.
  return static_cast<long long>(where.info.st_mtim.tv_sec) * 1000000000LL +
         where.info.st_mtim.tv_nsec;
}

// Why filmpack could not replace the text file, from CheckOutput's -errno.
std::string NotReplaceable(int negative) {
  // EACCES has no case here because LookAtPairs takes it out earlier as kReadOnly; when it comes
  // from PutInPlace it gets the system's text by the default.
  switch (-negative) {
    case EISDIR:
      return "it is a folder";
    case EINVAL:
      return "it is not a regular file";
    case EPERM:
      return "it belongs to another user";
    default:
      return Errno(negative);
  }
}

// The kind of a pair whose text file is there, from the comparison.
void Compare(const files::Folder& folder, const PackedCheck& check, bool replaceChanged,
             PairGuard& pair) {
  // This test comes first because only a packed file decoded to its end gives something to compare
  // with. The pair is then kept even when `replaceChanged` is set.
  if (check.state != PackedCheck::State::kWhole) {
    pair.kind = PairGuard::Kind::kDamaged;
    pair.why = (check.state == PackedCheck::State::kDamaged ? "damaged (" : "cannot be read (") +
               check.reason + ")";
    return;
  }
  // A text file that was not opened has its own error; one that was opened can still fail while it
  // is being compared. Either error keeps the pair, again whatever `replaceChanged` says.
  const int textError = check.text.Found() ? check.result.againstError : check.text.Error();
  if (textError != 0) {
    pair.kind = PairGuard::Kind::kNotReplaced;
    pair.why = "cannot be read (" + std::string(std::strerror(textError)) + ")";
    return;
  }
  // An equal text file leaves the pair at its defaults, kUnpack with `differs` false, and
  // GuardNote then has nothing to say about it.
  if (check.result.same) return;
  pair.differs = true;
  pair.firstDifference = check.result.firstDifference;
  pair.newer = ModifiedAt(folder, pair.text) > ModifiedAt(folder, pair.packed);
  // With `replaceChanged` the kind stays kUnpack, but `differs` is already set, so GuardNote can
  // still tell the user that an edited text file is being replaced.
  if (!replaceChanged) pair.kind = PairGuard::Kind::kChanged;
}

}  // namespace

std::vector<PairGuard> LookAtPairs(const files::Folder& folder,
                                   std::span<const std::string> notTaken,
                                   bool replaceChanged) {
  std::vector<PairGuard> pairs;
  for (std::size_t i = 0; i < kFilmSet.size(); ++i) {
    const std::string_view packedName = kFilmSet[i].packedFile;
    if (std::find(notTaken.begin(), notTaken.end(), packedName) != notTaken.end()) continue;
    PairGuard pair;
    // The index into kFilmSet is stored because skipped pairs leave no gap in the result: when
    // only the packed file of pair 1 is missing, pairs[1].pair is 2. Later steps must look names
    // up by this index, not by the position in the vector.
    pair.pair = i;
    pair.packed = Spelled(folder.Descriptor(), packedName);
    pair.text = Spelled(folder.Descriptor(), kFilmSet[i].textFile);
    files::Output output;
    const int replaceable = files::CheckOutput(folder, pair.text, output);
    // An error from CheckOutput counts as a text file being there, so that a doubtful case ends in
    // keeping the file and not in unpacking over it.
    pair.textThere = replaceable != 0 || output.replaces;
    if (!pair.textThere) {
      // Nothing to lose: a damaged packed file fails in filmpack as it always has.
      pairs.push_back(std::move(pair));
      continue;
    }
    const PackedCheck check = CheckPacked(folder, packedName, pair.textThere);
    // Read-only is told apart before the other errors because it has its own kind and its own
    // sentence in GuardNote, and needs no `why`.
    if (replaceable == -EACCES) {
      pair.kind = PairGuard::Kind::kReadOnly;
    } else if (replaceable != 0) {
      pair.kind = PairGuard::Kind::kNotReplaced;
      pair.why = "cannot be replaced by filmpack (" + NotReplaceable(replaceable) + ")";
    } else {
      Compare(folder, check, replaceChanged, pair);
    }
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

std::string GuardNote(const PairGuard& pair, std::string_view program) {
  const std::string& text = pair.text;
  switch (pair.kind) {
    case PairGuard::Kind::kUnpack:
    // Both kinds share the sentence about the difference; Kept() picks its ending.
    // `firstDifference` counts from 0 and the message from 1, so offset 0 is shown as byte 1.
    case PairGuard::Kind::kChanged: {
      if (!pair.differs) return "";
      std::string line = text + " differs from what " + pair.packed +
                         " gives (first difference at byte " +
                         std::to_string(pair.firstDifference + 1) + ") and is " +
                         (pair.newer ? "newer" : "not newer") + " than " + pair.packed;
      return line + (pair.Kept() ? ": it is kept" : ": it is replaced, as --replace-changed asks");
    }
    case PairGuard::Kind::kDamaged:
      return pair.packed + " is " + pair.why + ": " + text + " is kept";
    case PairGuard::Kind::kReadOnly:
      return text + " is read-only, so " + std::string(program) + " cannot replace it: it is kept";
    case PairGuard::Kind::kNotReplaced:
      return text + " " + pair.why + ": it is kept";
  }
  return "";
}

// Covers every way out of the caller, early returns included. After an explicit Remove the name is
// empty and this call does nothing.
UnpackFolder::~UnpackFolder() { Remove(); }

std::string UnpackFolder::Make(const files::Folder& catalogue, std::span<const PairGuard> pairs) {
  files::System& system = catalogue.Calls();
  // Starting at -EEXIST lets the loop run the first time. After that only a name already taken
  // leads to another tag; success or any other error ends the loop at once.
  int made = -EEXIST;
  for (int attempt = 0; attempt < files::kNameAttempts && made == -EEXIST; ++attempt) {
    name_ = files::TaggedName(kUnpackFolderStem, system.RandomTag());
    made = system.MakeFolderAt(catalogue.Descriptor(), name_.c_str(), 0700);
  }
  if (made < 0) {
    // No folder was made, so Name() must not go on giving the last name tried.
    name_.clear();
    return "a work folder cannot be made in it (" + Errno(made) + ")";
  }
  // Set only once the folder exists, for from here on Remove has something to take away. Only the
  // address is kept, so `catalogue` must outlive this object or the call of Remove.
  catalogue_ = &catalogue;
  if (const int r = files::OpenFolder(system, catalogue.Descriptor(), name_, folder_); r < 0) {
    Remove();
    return "the work folder " + name_ + " cannot be opened (" + Errno(r) + ")";
  }
  for (const PairGuard& pair : pairs) {
    // Inside the work folder the file takes its name from kFilmSet, while the source below is
    // opened as `pair.packed`, the spelling found in the catalogue.
    const std::string inside(kFilmSet[pair.pair].packedFile);
    files::Fd source;
    struct stat info {};
    // A kept pair still needs a packed file here, since filmpack would wait for Enter at a missing
    // one. Its real packed file is not even opened.
    if (pair.Kept()) {
      files::NewFile empty;
      if (const int r = empty.MakeNamed(folder_, inside, 0600); r < 0) {
        Remove();
        return inside + " cannot be made in the work folder (" + Errno(r) + ")";
      }
      // Finish runs only after a good write, so the first error is the one reported.
      const int written = empty.Write(kEmptyStream);
      const int finished = written < 0 ? written : empty.Finish();
      if (finished < 0) {
        Remove();
        return inside + " cannot be written in the work folder (" + Errno(finished) + ")";
      }
      empty.Forget();
      continue;
    }
    if (const int r = files::OpenInput(catalogue, pair.packed, source, info); r < 0) {
      Remove();
      return pair.packed + " cannot be read (" + Errno(r) + ")";
    }
    files::NewFile copy;
    // The mask drops the file type bits from the source's mode: 0100644 becomes 0644.
    if (const int r =
            copy.MakeNamed(folder_, inside, files::NewFileMode(system, info.st_mode & 07777));
        r < 0) {
      Remove();
      return inside + " cannot be made in the work folder (" + Errno(r) + ")";
    }
    std::string digest;
    if (std::string problem =
            CopyInto(system, source.get(), folder_, copy, pair.packed, nullptr, digest);
        !problem.empty()) {
      Remove();
      return problem;
    }
    copy.Forget();
  }
  return "";
}

std::string UnpackFolder::PutInPlace(std::span<const PairGuard> pairs, int& flushError,
                                     bool& torn) {
  // Both results are reset before anything can fail, so the early returns below leave them at "no
  // flush error" and "not torn".
  flushError = 0;
  torn = false;
  // Make must have succeeded and Remove must not have run yet, because Remove sets `catalogue_` to
  // null.
  files::System& system = catalogue_->Calls();
  std::vector<std::string> stems;
  // Kept pairs are included, so what an earlier run left for them goes too. This has to come
  // before the loop below, which makes new files under the same stems.
  for (const PairGuard& pair : pairs) stems.push_back(NewFileStem(pair.text));
  (void)files::RemoveLeftFiles(*catalogue_, stems);
  files::ReplaceSet set(*catalogue_, kSetProgram);
  bool any = false;
  for (const PairGuard& pair : pairs) {
    if (pair.Kept()) continue;
    const std::string written(kFilmSet[pair.pair].textFile);
    files::Fd source;
    struct stat info {};
    if (const int r = files::OpenInput(folder_, written, source, info); r < 0) {
      return "the unpacked " + written + " cannot be read in the work folder (" + Errno(r) + ")";
    }
    files::Output target;
    // LookAtPairs checked this before filmpack ran; the text file may have changed since, and its
    // present mode is needed below.
    if (const int r = files::CheckOutput(*catalogue_, pair.text, target); r < 0) {
      return pair.text + " cannot be replaced (" + NotReplaceable(r) + ")";
    }
    // Only bits that both files have survive: an unpacked 0644 over an existing 0600 gives 0600.
    // With no text file to replace, 07777 leaves the unpacked file's bits as they are.
    const mode_t limit = (info.st_mode & 07777) & (target.replaces ? target.mode : 07777);
    files::NewFile file;
    if (const int r = file.Make(*catalogue_, NewFileStem(pair.text),
                                files::NewFileMode(system, limit));
        r < 0) {
      return "the new " + pair.text + " cannot be made (" + Errno(r) + ")";
    }
    std::string digest;
    if (std::string problem =
            CopyInto(system, source.get(), *catalogue_, file, written, nullptr, digest);
        !problem.empty()) {
      return problem;
    }
    // The set takes the file over but puts nothing in place until Commit, so a problem with a
    // later pair returns with the text files of the catalogue unchanged.
    set.Add(std::move(file), pair.text);
    any = true;
  }
  if (!any) return "";
  const files::ReplaceSet::Outcome outcome = set.Commit();
  if (outcome.error != 0) {
    // An error with nothing pending means the old text files stand again; pending entries mean the
    // set is half done.
    torn = !outcome.pending.empty();
    return outcome.step + " (" + Errno(outcome.error) + ")";
  }
  // The new text files are in place by now, so a failed flush is handed over separately and the
  // result is still "".
  flushError = outcome.folderFlushError;
  return "";
}

namespace {

// Removes the regular files of the user's own in the folder `name` of
// `catalogue`, then the folder: true when it is gone.
bool RemoveWorkFolder(const files::Folder& catalogue, const std::string& name) {
  files::System& system = catalogue.Calls();
  files::Folder work;
  if (files::OpenFolder(system, catalogue.Descriptor(), name, work) != 0) return false;
  std::vector<std::string> names;
  if (system.List(work.Descriptor(), names) < 0) return false;
  for (const std::string& entry : names) {
    struct stat info {};
    // The first entry that is a folder, a special file or another user's ends the removal, and the
    // work folder stays. Entries removed before it are not brought back.
    if (system.StatAt(work.Descriptor(), entry.c_str(), info) != 0 || !S_ISREG(info.st_mode) ||
        !files::OwnEntry(work, info)) {
      return false;
    }
    (void)system.RemoveAt(work.Descriptor(), entry.c_str(), 0);
  }
  // Failed removals in the loop need no check of their own: a folder that still holds an entry
  // cannot be removed, so this call fails and the result is false.
  return system.RemoveAt(catalogue.Descriptor(), name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

void UnpackFolder::Remove() {
  if (catalogue_ == nullptr || name_.empty()) return;
  folder_ = files::Folder();
  (void)RemoveWorkFolder(*catalogue_, name_);
  // Forgotten even when the removal failed, so the destructor does not try again;
  // RemoveLeftUnpackFolders can take the folder away in a later run.
  name_.clear();
  catalogue_ = nullptr;
}

std::vector<std::string> RemoveLeftUnpackFolders(const files::Folder& catalogue) {
  std::vector<std::string> removed;
  files::System& system = catalogue.Calls();
  std::vector<std::string> names;
  if (system.List(catalogue.Descriptor(), names) < 0) return removed;
  for (const std::string& name : names) {
    if (!files::IsTaggedName(name, kUnpackFolderStem)) continue;
    struct stat info {};
    // The name alone is not enough, since anyone who may write in the catalogue could have chosen
    // it: the entry must also be a folder of the user's own.
    if (system.StatAt(catalogue.Descriptor(), name.c_str(), info) != 0 ||
        !S_ISDIR(info.st_mode) || !files::OwnEntry(catalogue, info)) {
      continue;
    }
    // Only folders that are really gone are reported; one with unexpected content is passed over
    // and the search goes on.
    if (RemoveWorkFolder(catalogue, name)) removed.push_back(name);
  }
  return removed;
}

}  // namespace film::call
