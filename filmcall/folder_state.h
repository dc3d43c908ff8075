// What filmcall sees of the catalogue folder before and after a run: the
// folder lock of another run, the inputs a program will not find, the
// outputs as they were and whether they were written since, whether the
// folder may be written, and the lines of a catalogue file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/film_set.h"
#include "filmcall/program.h"

namespace film::call {

// One side of every pair of the film set, in the programs' order.
[[nodiscard]] constexpr std::array<std::string_view, kFilmSet.size()> SideOfFilmSet(
    std::string_view FilmPair::*side) {
  std::array<std::string_view, kFilmSet.size()> names{};
  for (std::size_t i = 0; i < kFilmSet.size(); ++i) names[i] = kFilmSet[i].*side;
  return names;
}
inline constexpr auto kTextFiles = SideOfFilmSet(&FilmPair::textFile);
inline constexpr auto kPackedFiles = SideOfFilmSet(&FilmPair::packedFile);

// filmlist's work folder, and its listing.
inline constexpr std::string_view kWorkFolder = "fil.fil";
inline constexpr std::string_view kListingName = "fil.001";

// The input and output names of the five pairs of `command` (pack or
// unpack); nothing for the other commands. `inputMustBeWritable`: filmpack
// takes an input without any write permission bit as not found (unpack).
struct PairNames {
  const std::array<std::string_view, kFilmSet.size()>* inputs = nullptr;
  const std::array<std::string_view, kFilmSet.size()>* outputs = nullptr;
  bool inputMustBeWritable = false;
};
[[nodiscard]] PairNames PairsOf(const ProgramRun& command);

// `name` as spelled in the folder open as `folder`, as given when it is not
// there.
[[nodiscard]] std::string Spelled(int folder, std::string_view name);

// True when a run of the programs in the catalogue folder open as `folder`
// would be refused now because another run holds its lock (TakeFolderLock,
// the programs' own rule, asked without making a lock file): a lock that
// only readers of the folder hold does not keep the programs out, so it
// does not count here either.
[[nodiscard]] bool FolderLockHeld(int folder);

// The input files of `command` (film1.inf ... for pack, film1 ... for
// unpack, none for the others) that filmpack will not find in the folder
// open as `folder` (each is looked for in any letter case, as the programs
// look): not a
// regular file, one that cannot be opened for reading, or, for unpack, a
// packed file without any write permission bit (which filmpack takes as not
// found).
[[nodiscard]] std::vector<std::string> MissingInputs(const ProgramRun& command,
                                                   int folder);

// The output of a pair as it was before a run: its name as spelled in the
// folder ("FILM2.INF"; as filmcall names it, "film2.inf", when there was
// none) and, when it existed, which file it was, when that file last
// changed, and whether it was read-only (a regular file without any write
// permission bit, which the programs never replace).
struct PairOutput {
  std::string name;
  bool existed = false;
  bool readOnly = false;
  unsigned long device = 0;
  unsigned long inode = 0;
  long long changeTime = 0;  // status change, in nanoseconds
};

// The outputs in the folder open as `folder`, as they are now, of the pairs
// of `command`
// whose input is not among `missing`, the inputs MissingInputs found not
// there (none for test and list). The inputs are not looked at again.
[[nodiscard]] std::vector<PairOutput> MarkOutputs(const ProgramRun& command,
                                                  int folder,
                                                  std::span<const std::string> missing);

// The names of the outputs in `before` that no new file has been put in
// place of since: still missing, or the same file, unchanged.
[[nodiscard]] std::vector<std::string> UnwrittenOutputs(
    std::span<const PairOutput> before, int folder);

// The listing fil.001 in the folder open as `folder` as it is now (as
// MarkOutputs marks an output), for list; `existed` false for the other
// commands.
[[nodiscard]] PairOutput MarkListing(const ProgramRun& command, int folder);

// The packed inputs of unpack in the folder open as `folder` that filmpack
// takes as not found because they are read-only (regular files without any
// write permission bit), spelled as in the folder; none for the other
// commands.
[[nodiscard]] std::vector<std::string> ReadOnlyInputs(const ProgramRun& command,
                                                      int folder);

// Whether this user can write in the folder open as `folder`.
enum class FolderWrite : std::uint8_t {
  kWritable,
  kReadOnlyFileSystem,  // the file system is mounted read-only
  kNotWritable,         // the folder's permissions do not let this user write
};
[[nodiscard]] FolderWrite FolderWritable(int folder);

// Why this user cannot write in the folder open as `folder` (named `where`
// in texts, given as `directory` on the command line), and what mends it:
// the chmod line for a folder of one's own, else a copy in a folder of
// one's own. Both empty when the folder may be written.
struct Unwritable {
  std::string why;     // "you may not write in DIR"
  std::string remedy;  // "make it writable (chmod u+w -- DIR) or copy ..."
};
[[nodiscard]] Unwritable WhyUnwritable(int folder, std::string_view where,
                                       std::string_view directory);

// The number of lines of the regular file `name` (any letter case) in the
// folder open as `folder`, by the text-line rules filmlist reads by, read
// through a buffer of fixed size; nothing when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> CountCatalogueLines(int folder,
                                                              std::string_view name);

}  // namespace film::call
