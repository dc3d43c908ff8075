// Outputs that are replaced only when the new one is whole, and the lock that
// keeps one run per catalogue folder.
//
// A program writes each output into a new file of its own in the same
// folder, named ".<output>.<program>-new-" and eight hexadecimal digits of a
// random tag, a name no catalogue or user file has and that nobody else can
// know before it is made. Only when the new file is whole, flushed and
// closed is it renamed over the output; on every failure it is removed and
// the old output keeps every byte. A run killed in between can leave such a
// file behind: the next run in the folder, which holds the folder lock,
// removes every one of them that is the user's own, whatever its
// permissions, and leaves those of other users alone.
//
// This file drives those steps through the Platform; the rules of each
// (the exclusive private new file with its final permissions before its
// first byte, its names, the removal of what a killed run left) are the
// file layer's (platform/files.h), on which the real platform stands.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/short_string.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace film {

// The stem of the names of the new files in which `program` writes
// `output`: the output's last name component becomes
// ".<component>.<program>-new-" in the same folder. The programs' outputs
// (common/film_set.h) are plain names in the current folder, and only their
// new files are removed by TakeFolder; a name with a folder in front, which
// testc and testd may be given, keeps that folder, so that the new file lies
// beside its output and is renamed within one folder.
[[nodiscard]] ShortString<255> NewFileStem(std::string_view program,
                                           std::string_view output);

// The name of one new file: the stem and `tag` as kNewFileTagDigits
// lower-case hexadecimal digits (files::TaggedName).
[[nodiscard]] ShortString<255> NewFileName(std::string_view program,
                                           std::string_view output,
                                           std::uint32_t tag);

// How often MakeNewFile draws a new tag when the name is taken: as often as
// the file layer draws one (files::kNameAttempts).
inline constexpr int kNewFileAttempts = files::kNameAttempts;

// Makes the new file for `output` by `create` (the platform's
// CreateReplacement of the name it is given and `output`, as the caller
// wraps it) under a name with a fresh RandomTag, drawing another while the
// name is taken (kFileExists), at most kNewFileAttempts times. `name` gets
// the last name tried; the result is `create`'s last.
[[nodiscard]] DosError MakeNewFile(
    Platform& platform, std::string_view program, std::string_view output,
    const std::function<DosError(std::string_view)>& create,
    ShortString<255>& name);

// Removes a new file when it goes out of scope, unless it was never made
// (`armed` false) or Keep was called: so that a failure, a run-time error
// stop or a keyboard break that unwinds the program leaves no new file
// behind. Deletion failures are ignored.
class NewFileGuard {
 public:
  NewFileGuard(Platform& platform, std::string_view name, bool armed)
      : platform_(platform), name_(name), kept_(!armed) {}
  NewFileGuard(const NewFileGuard&) = delete;
  NewFileGuard& operator=(const NewFileGuard&) = delete;
  ~NewFileGuard();

  // The new file has been put in place: nothing to remove.
  void Keep() { kept_ = true; }

 private:
  Platform& platform_;
  ShortString<255> name_;
  bool kept_;
};

// Flushes the new file open as `handle`, closes it and renames `newName`
// over `output`. The handle is closed whatever happens; on failure the
// output is as it was and the error of the first failed step is returned.
[[nodiscard]] DosError PutInPlace(Platform& platform, FileHandle handle,
                                  std::string_view newName,
                                  std::string_view output);

// Takes the folder lock for `program` at the start of a run that writes
// files. When another run holds it, writes "<program>: another run is
// working in this folder" and a line end to standard error and returns
// false; when the platform names a holder, the line ends in " (user NAME,
// process PID)" (or " (process PID)" without a user) before the line end. A
// folder this run may write but not list gives "<program>: the folder can
// be written but not read (mode MMMM): <program> needs to list it"; when the
// lock cannot be taken for another reason, writes "<program>: the folder
// could not be locked (error N)" and returns false. Otherwise removes every
// new file of the user's own that a killed run of either program may have
// left in the current folder (for the packed files, the text files and the
// listing, in one RemoveOwnNewFiles; a failure there is ignored) and returns
// true; a run that does not hold the lock alone (FolderLockShared: shared
// beside readers, or none for a run that may not write the folder, see
// Platform::LockFolder) removes none.
[[nodiscard]] bool TakeFolder(Platform& platform, std::string_view program);

}  // namespace film
