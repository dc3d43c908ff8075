// unpack's care for the text files: before filmpack is started, each packed
// file it will take is decoded and compared with its text file (the one way
// check does it, CheckPacked), and a pair whose text file would be lost is
// kept from filmpack: a text file that differs from what its packed file
// gives (edited since the last pack, or its packed file changed), one
// beside a damaged packed file, and one filmpack cannot replace (read-only,
// another user's, no regular file) or filmcall cannot read to compare.
//
// filmpack walks all five pairs and skips only a pair whose packed file is
// missing, with a wait for Enter. So when a pair is kept and others are to
// be unpacked, filmpack runs in a private work folder (UnpackFolder) inside
// the catalogue folder, holding a copy of each packed file to unpack and,
// in place of each kept one, the packed form of an empty file, which it
// unpacks without a word; its outputs of the pairs to unpack are then put
// in place of the text files as one set through the file layer, and the
// work folder is removed. The catalogue folder's lock is held meanwhile, so
// no other run writes there.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace film::call {

// What unpack does with one pair whose packed file filmpack will take.
struct PairGuard {
  enum class Kind : std::uint8_t {
    kUnpack,        // its text file is missing, the same, or replaced as asked
    kChanged,       // its text file differs from what the packed file gives
    kDamaged,       // the packed file is damaged or cannot be read to its end
    kReadOnly,      // its text file is read-only
    kNotReplaced,   // its text file cannot be read, or filmpack could not replace it
  };
  std::size_t pair = 0;  // in kFilmSet
  Kind kind = Kind::kUnpack;
  std::string packed;     // as spelled in the folder
  std::string text;       // as spelled in the folder; as filmcall names it when missing
  bool textThere = false;
  // The text file differs from what the packed file gives (kChanged, or
  // kUnpack when the changed ones are to be replaced).
  bool differs = false;
  bool newer = false;                 // differs: the text file changed later than the packed file
  std::uint64_t firstDifference = 0;  // differs: the offset of the first differing byte
  std::string why;                    // kDamaged, kNotReplaced: why, in words

  [[nodiscard]] bool Kept() const { return kind != Kind::kUnpack; }
};

// Looks at every pair of `folder` whose packed file filmpack will take (its
// name not among `notTaken`, the inputs MissingInputs found not there), in
// the programs' order: its packed file decoded and, when its text file is
// there, compared with it. With `replaceChanged`, a text file that only
// differs is to be replaced (kUnpack, `differs` set).
[[nodiscard]] std::vector<PairGuard> LookAtPairs(const files::Folder& folder,
                                                 std::span<const std::string> notTaken,
                                                 bool replaceChanged);

// The line (no prefix, no line end) that names the kept pair `pair` and why
// it is kept, or for a changed text file that is to be replaced, says so;
// `program` is filmpack's name as the messages give it.
[[nodiscard]] std::string GuardNote(const PairGuard& pair, std::string_view program);

// The packed form of an empty file: a clear code, then the end code, each
// 9 bits wide, least significant bit first.
inline constexpr std::array<std::uint8_t, 3> kEmptyStream = {0x00, 0x03, 0x02};

// The stem of unpack's work folders in a catalogue folder: the stem and a
// tag (files::TaggedName).
inline constexpr std::string_view kUnpackFolderStem = ".filmcall-unpack-";

// The private work folder of one unpack, inside the catalogue folder: made
// 0700 under a fresh tagged name, removed with everything in it when the
// object is destroyed.
class UnpackFolder {
 public:
  UnpackFolder() = default;
  ~UnpackFolder();
  UnpackFolder(const UnpackFolder&) = delete;
  UnpackFolder& operator=(const UnpackFolder&) = delete;

  // Makes the work folder in `catalogue` and fills it: for each pair of
  // `pairs`, the copy of its packed file (kUnpack) or kEmptyStream (kept),
  // under the packed file's name in lower case, with the permissions the
  // packed file allows. "" or the problem (nothing is left then).
  [[nodiscard]] std::string Make(const files::Folder& catalogue,
                                 std::span<const PairGuard> pairs);
  [[nodiscard]] const files::Folder& Files() const { return folder_; }
  [[nodiscard]] const std::string& Name() const { return name_; }

  // Puts the text files filmpack wrote here for the pairs to unpack in
  // place of those of the catalogue, all or none (files::ReplaceSet), each
  // with no more permissions than the one filmpack made and the one it
  // replaces. "" or the problem; `flushError` gets the errno of a last
  // flush that failed after the set was in place; `torn` is set when the
  // set could be neither completed nor undone (its record stays for the
  // next command to settle).
  [[nodiscard]] std::string PutInPlace(std::span<const PairGuard> pairs, int& flushError,
                                       bool& torn);

  // Removes the work folder and what it holds now.
  void Remove();

 private:
  const files::Folder* catalogue_ = nullptr;
  files::Folder folder_;
  std::string name_;
};

// Removes the work folders of unpack that a stopped run left in
// `catalogue`: folders of the user's own named kUnpackFolderStem and a tag
// that hold only regular files. The caller holds the folder's lock. Their
// names.
[[nodiscard]] std::vector<std::string> RemoveLeftUnpackFolders(const files::Folder& catalogue);

}  // namespace film::call
