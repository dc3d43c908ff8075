// The manifest of a backup: one line per file, "<64 hex digits>  <name>\n",
// the form sha256sum writes and `sha256sum -c` reads, so that a backup can
// be checked without filmcall. Reading takes also the binary marker
// ("<digits> *<name>") and upper-case digits. A name with a backslash or a
// line end would have to be written in sha256sum's escaped form; the
// catalogue's names never have one, so such names (and those with a '/',
// which lead out of the folder) are refused both ways.
//
// CheckManifest compares the files of a folder with a manifest: each named
// file present, with its digest, and each packed file film1 ... film5 also
// decoding whole.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/folder.h"
#include "common/sha256.h"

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

// Reads the manifest open as `fd` from its current position to its end.
[[nodiscard]] Manifest ReadManifest(int fd);

// The digest of `file` from its current position to its end, read through a
// fixed buffer; nothing on a read error (file.Error()).
[[nodiscard]] std::optional<std::string> DigestOf(catalogue::FolderFile& file);

// What CheckManifest found.
struct ManifestCheck {
  std::size_t files = 0;      // entries checked
  std::size_t different = 0;  // missing, other digest, or (with decode) damaged
  std::size_t unreadable = 0;  // could not be read
};

// Checks each entry of `manifest` in `folder` (names found in any letter
// case) and writes one line for each to `out`, flushed as it is written:
//   "NAME: matches"                  (with decode, for a packed file:
//   "NAME: matches, whole, N bytes, CRC 0xHHHH" or
//   "NAME: matches, but damaged (WHY)")
//   "NAME: differs from MANIFEST"
//   "NAME: missing"
//   "NAME: cannot be read (WHY)"
// `shownManifest` is the manifest's name in these lines.
[[nodiscard]] ManifestCheck CheckManifest(const catalogue::CatalogueFolder& folder,
                                          const Manifest& manifest,
                                          std::string_view shownManifest, bool decode,
                                          std::ostream& out);

// check --manifest: reads the manifest `manifestPath` (taken from the
// current directory), checks `folder` with decode, and ends with a summary
// line: "check: all N files match MANIFEST" or "check: K of N files differ
// from MANIFEST or are missing". Returns cmp's statuses (kCheckWhole,
// kCheckDamaged, kCheckNotDone of check.h): not done when the manifest
// cannot be read or is none (said on `err`), a file cannot be read, or
// `out` cannot be written.
[[nodiscard]] int CheckAgainstManifest(const catalogue::CatalogueFolder& folder,
                                       const std::string& manifestPath, std::ostream& out,
                                       std::ostream& err);

}  // namespace film::call
