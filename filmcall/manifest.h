// The manifest of a backup: one line per file, "<64 hex digits>  <name>\n",
// the form sha256sum writes and `sha256sum -c` reads, so that a backup can
// be checked without filmcall. Reading takes also the binary marker
// ("<digits> *<name>") and upper-case digits. A name with a backslash or a
// line end would have to be written in sha256sum's escaped form; the
// catalogue's names never have one, so such names (and those with a '/',
// which lead out of the folder) are refused both ways.
//
// CheckManifest compares the files of a folder with a manifest: each named
// file present, with its digest, and (for check --manifest) each packed
// file film1 ... film5 also decoding whole. Manifests are read through the
// file layer (platform/files.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/folder.h"
#include "filmcall/reporter.h"
#include "filmcall/sha256.h"
#include "platform/files.h"

namespace film::call {

// The manifest's name in a backup folder.
inline constexpr std::string_view kManifestName = "SHA256SUMS";
// The most lines a manifest may have, and the longest line.
inline constexpr std::size_t kManifestMostEntries = 256;
inline constexpr std::size_t kManifestLongestLine = 4096;

struct ManifestEntry {
  std::string digest;  // 64 lower-case hexadecimal digits
  std::string name;
};

// Whether `name` can stand in a manifest as it is: not empty, not "." or
// "..", and without '/', '\\', CR or LF.
[[nodiscard]] bool ManifestNameAllowed(std::string_view name);

// The manifest line of `name` with `digest` (64 lower-case digits), its
// line end included. `name` must be ManifestNameAllowed.
[[nodiscard]] std::string ManifestLine(std::string_view digest, std::string_view name);

// The entry of one manifest line (its line end taken off), or nothing when
// it is not a line of this form (then `why` says how).
[[nodiscard]] std::optional<ManifestEntry> ParseManifestLine(std::string_view line,
                                                             std::string& why);

// A manifest read whole: its entries in order, or `problem` ("line 3: ..."),
// the first thing that makes it no manifest (also: no entry, more than
// kManifestMostEntries, a name twice in any letter case, a read error).
struct Manifest {
  std::vector<ManifestEntry> entries;
  std::string problem;
};

// Reads the manifest open as `fd` (a descriptor of `system`) from its
// current position to its end.
[[nodiscard]] Manifest ReadManifest(files::System& system, int fd);

// The digest of the file open as `fd` (a descriptor of `system`) from its
// current position to its end, read through a fixed buffer: 0 with
// `digest`, or -errno of the read that failed.
[[nodiscard]] int DigestOfFile(files::System& system, int fd, std::string& digest);

// What was found of one file a manifest names: its state and the rest of
// its line after "NAME: ".
struct EntryFinding {
  enum class State : std::uint8_t { kMatches, kDiffers, kMissing, kUnreadable };
  State state = State::kMissing;
  std::string text;  // "matches", "differs from SHA256SUMS", "missing", "cannot be read (WHY)"
};

// What CheckManifest found.
struct ManifestCheck {
  std::size_t files = 0;      // entries checked
  std::size_t different = 0;  // missing, other digest, or (with decode) damaged
  std::size_t unreadable = 0;  // could not be read
};

// Checks each entry of `manifest` by `find` (which reads the file the entry
// names; nothing from it ends the check there, without a line) and writes
// one line for each to `out`, flushed as it is written:
//   "NAME: matches"                  (check --manifest, for a packed file:
//   "NAME: matches, whole, N bytes, CRC 0xHHHH" or
//   "NAME: matches, but damaged (WHY)", counted as different)
//   "NAME: differs from MANIFEST"
//   "NAME: missing"
//   "NAME: cannot be read (WHY)"
[[nodiscard]] ManifestCheck CheckManifest(
    const Manifest& manifest, std::ostream& out,
    const std::function<std::optional<EntryFinding>(const ManifestEntry&)>& find);

// check --manifest: reads the manifest `manifestPath` (taken from the
// current directory, through `system` by the file layer's rules: another
// user's link in a folder others may write is not followed), checks
// `folder` with decode, and ends with a summary line: "check: all N files
// match MANIFEST" or "check: K of N files differ from MANIFEST or are
// missing", on report.Out(). Returns cmp's statuses, as CheckFolder
// does: Outcome::kDone, Outcome::kNo when a file differs or is missing, or
// a status of trouble when the manifest cannot be read or is none (said
// through `report`), a file cannot be read, or the output cannot be
// written.
[[nodiscard]] int CheckAgainstManifest(const catalogue::CatalogueFolder& folder,
                                       const std::string& manifestPath, const Reporter& report,
                                       files::System& system = files::HostSystem());

}  // namespace film::call
