// The manifest's lines, read and written, and the check of a folder by it.
#include "filmcall/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

#include "common/film_set.h"
#include "filmcall/check.h"
#include "filmcall/given_path.h"
#include "filmcall/words.h"
#include "platform/ascii.h"
#include "platform/dos_names.h"

namespace film::call {
namespace {

// Turns manifest text into entries and compares the files of a catalogue folder with them.
// CheckAgainstManifest drives the check: ReadManifestAt opens the manifest, ReadManifest cuts it
// into lines for ParseManifestLine, and CheckManifest asks FindInFolder about one entry after the
// other and keeps the counts. A manifest is used whole or not at all: once `problem` is set, the
// entries are empty and no file is looked at. The final status comes from the counts, so a new
// finding state must be counted in CheckManifest to have an effect.
constexpr std::size_t kDigestDigits = 64;

// Both letter cases pass here; ParseManifestLine lowers the digits afterwards.
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Compares without regard to letter case, so an entry "FILM1" is decoded just as "film1" is.
bool IsPackedFile(std::string_view name) {
  return std::any_of(kFilmSet.begin(), kFilmSet.end(), [name](const FilmPair& pair) {
    return EqualIgnoringAsciiCase(name, pair.packedFile);
  });
}

}  // namespace

bool ManifestNameAllowed(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 4 covers the four characters '/', '\\', CR and LF.
  return name.find_first_of(std::string_view("/\\\r\n", 4)) == std::string_view::npos;
}

// Two spaces stand between digest and name, the text form of sha256sum. For "film1" the reserve is
// 64 + 2 + 5 + 1 = 72 bytes.
std::string ManifestLine(std::string_view digest, std::string_view name) {
  std::string line;
  line.reserve(digest.size() + 2 + name.size() + 1);
  line.append(digest).append("  ").append(name).append("\n");
  return line;
}

std::optional<ManifestEntry> ParseManifestLine(std::string_view line, std::string& why) {
  // sha256sum starts a line with a backslash when the name in it is escaped. Asked first, so that
  // such a line gets its own reason and not the general one below.
  if (!line.empty() && line.front() == '\\') {
    why = "an escaped name, which no catalogue file has";
    return std::nullopt;
  }
  // The shortest line has 67 bytes: 64 digits, a space, a space or '*', and one byte of name. The
  // length has to be tested first, because the tests after it read up to index 65 unchecked.
  if (line.size() < kDigestDigits + 3 ||
      !std::all_of(line.begin(), line.begin() + kDigestDigits, IsHexDigit) ||
      line[kDigestDigits] != ' ' || (line[kDigestDigits + 1] != ' ' && line[kDigestDigits + 1] != '*')) {
    why = "not \"<64 hexadecimal digits>  NAME\"";
    return std::nullopt;
  }
  ManifestEntry entry;
  entry.name = std::string(line.substr(kDigestDigits + 2));
  if (!ManifestNameAllowed(entry.name)) {
    why = "the name \"" + entry.name + "\" is no file of one folder";
    return std::nullopt;
  }
  entry.digest = std::string(line.substr(0, kDigestDigits));
  // FindInFolder compares digests with plain !=, so upper-case digits must be lowered here or a
  // matching file would count as different.
  for (char& c : entry.digest) c = AsciiLower(c);
  return entry;
}

// Lines may span several reads: `line` collects the pieces until a '\n' comes, and `take` then
// judges the whole line. Each failure clears the entries, so a caller never holds a partial list
// beside a problem.
Manifest ReadManifest(files::System& system, int fd) {
  Manifest manifest;
  std::array<char, 4096> buffer{};
  std::string line;
  std::size_t number = 0;
  bool ended = false;
  // One line more than the longest, to tell a line that is too long.
  auto take = [&](std::string_view text) {
    ++number;
    // Drops one CR, so a manifest with CR LF line ends is read too; a CR left in the name would be
    // refused.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::string why;
    std::optional<ManifestEntry> entry = ParseManifestLine(text, why);
    if (!entry) {
      manifest.problem = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    // Names that differ only in letter case stand for the same catalogue file, so "film1" after
    // "FILM1" is a repeat. The linear search stays short, as at most 256 entries are kept.
    for (const ManifestEntry& earlier : manifest.entries) {
      if (EqualIgnoringAsciiCase(earlier.name, entry->name)) {
        manifest.problem =
            "line " + std::to_string(number) + ": " + entry->name + " is named a second time";
        return false;
      }
    }
    // Tested before the entry is added: the 256th is kept and the 257th refused.
    if (manifest.entries.size() == kManifestMostEntries) {
      manifest.problem = "more than " + std::to_string(kManifestMostEntries) + " lines";
      return false;
    }
    manifest.entries.push_back(std::move(*entry));
    return true;
  };
  while (!ended) {
    const long long got = system.Read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      manifest.problem = "it cannot be read (" + std::string(Strerror(static_cast<int>(-got))) + ")";
      manifest.entries.clear();
      return manifest;
    }
    // Only a read of 0 bytes is the end; a short read just leads to another one.
    ended = got == 0;
    std::string_view text(buffer.data(), static_cast<std::size_t>(got));
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      // With no '\n' in the text, `end` is npos and the whole rest is appended, to be continued by
      // the next read.
      line.append(text.substr(0, end));
      // Tested on each piece, so that input without line ends cannot grow `line` without bound.
      // 4096 bytes pass and 4097 do not, a CR included. `take` has not counted this line yet,
      // hence number + 1.
      if (line.size() > kManifestLongestLine) {
        manifest.problem = "line " + std::to_string(number + 1) + ": longer than " +
                           std::to_string(kManifestLongestLine) + " bytes";
        manifest.entries.clear();
        return manifest;
      }
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
      if (!take(line)) {
        manifest.entries.clear();
        return manifest;
      }
      line.clear();
    }
  }
  // The last line may lack its '\n'; it is still waiting in `line` when the input ends.
  if (!line.empty() && !take(line)) {
    manifest.entries.clear();
    return manifest;
  }
  if (manifest.entries.empty()) manifest.problem = "it names no file";
  return manifest;
}

int DigestOfFile(files::System& system, int fd, std::string& digest) {
  // Static, which keeps 64 KiB off the stack; calls share it, so two must not run at the same
  // time.
  alignas(16) static std::array<std::uint8_t, 65536> buffer;
  Sha256 sha;
  for (;;) {
    const long long got = system.Read(fd, buffer.data(), buffer.size());
    if (got < 0) return static_cast<int>(got);
    if (got == 0) break;
    sha.Update(std::span(buffer).first(static_cast<std::size_t>(got)));
  }
  digest = HexDigest(sha.Finish());
  return 0;
}

ManifestCheck CheckManifest(const Manifest& manifest, std::ostream& out,
                            const std::function<std::optional<EntryFinding>(const ManifestEntry&)>& find) {
  ManifestCheck check;
  for (const ManifestEntry& entry : manifest.entries) {
    const std::optional<EntryFinding> found = find(entry);
    // Nothing from `find` ends the check before the entry is counted, so `files` holds only the
    // entries that got a line.
    if (!found) break;
    ++check.files;
    switch (found->state) {
      case EntryFinding::State::kMatches:
        break;
      case EntryFinding::State::kDiffers:
      case EntryFinding::State::kMissing:
        ++check.different;
        break;
      case EntryFinding::State::kUnreadable:
        ++check.unreadable;
        break;
    }
    out << Visible(entry.name) << ": " << found->text << "\n" << std::flush;
  }
  return check;
}

namespace {

// The digest of `file` from its current position to its end; nothing on a
// read error (file.Error()).
std::optional<std::string> DigestOf(catalogue::FolderFile& file) {
  std::array<std::uint8_t, 65536> buffer{};
  Sha256 sha;
  for (;;) {
    const long long got = file.Read(buffer);
    if (got < 0) return std::nullopt;
    sha.Update(std::span(buffer).first(static_cast<std::size_t>(got)));
    // Less than a full buffer counts as the end. A file of exactly 65536 bytes takes a second
    // read, which gives 0.
    if (static_cast<std::size_t>(got) < buffer.size()) break;
  }
  return HexDigest(sha.Finish());
}

// What the file of `folder` that `entry` names is, a packed file decoded.
EntryFinding FindInFolder(const catalogue::CatalogueFolder& folder, const ManifestEntry& entry,
                          std::string_view shownManifest) {
  using State = EntryFinding::State;
  catalogue::FolderFile file = folder.Open(entry.name);
  // Only ENOENT means missing. Any other failure to open leaves `digest` empty and is reported as
  // unreadable below.
  if (!file.Found() && file.Error() == ENOENT) return {State::kMissing, "missing"};
  std::optional<std::string> digest;
  if (file.Found()) digest = DigestOf(file);
  if (!digest) {
    return {State::kUnreadable, "cannot be read (" + ReadProblem(file) + ")"};
  }
  if (*digest != entry.digest) {
    return {State::kDiffers, "differs from " + std::string(shownManifest)};
  }
  // The digest settles the matter for files that are not packed. A packed file is decoded as well,
  // since a matching digest only shows that it is the file the manifest was made from, not that it
  // was whole then.
  if (!IsPackedFile(entry.name)) return {State::kMatches, "matches"};
  // DigestOf left the position at the end, and decoding has to start from the first byte.
  if (!file.Seek(0)) {
    return {State::kUnreadable,
            "matches, but cannot be read again (" + std::string(Strerror(file.Error())) + ")"};
  }
  const DecodeResult result = DecodeInto(file, nullptr);
  // Asked before `whole`, so that a failed read counts as unreadable and not as damage.
  if (result.readError != 0) {
    return {State::kUnreadable,
            "matches, but cannot be read again (" + std::string(Strerror(result.readError)) + ")"};
  }
  if (!result.whole) {
    return {State::kDiffers, "matches, but damaged (" + std::string(DescribeFault(result.fault)) + ")"};
  }
  return {State::kMatches, "matches, whole, " + std::to_string(result.bytes) + " bytes, CRC " +
                               HexNumber(result.crc, 4)};
}

// Reads the manifest `path` from the current folder through `system`.
Manifest ReadManifestAt(files::System& system, const std::string& path) {
  Manifest manifest;
  files::Fd file;
  struct stat info {};
  const int r = files::OpenInputPath(system, path, file, info);
  if (r == -EINVAL) {
    manifest.problem = "it is not a regular file";
  } else if (r < 0) {
    manifest.problem = "it cannot be opened (" + WhyNotOpened(system, path, r) + ")";
  } else {
    manifest = ReadManifest(system, file.get());
  }
  return manifest;
}

}  // namespace

int CheckAgainstManifest(const catalogue::CatalogueFolder& folder,
                         const std::string& manifestPath, const Reporter& report,
                         files::System& system) {
  const Manifest manifest = ReadManifestAt(system, manifestPath);
  // Covers a manifest that could not be opened as well as one with a bad line.
  if (!manifest.problem.empty()) {
    return report.Fail(Outcome::kCatalogue,
                       "the manifest " + manifestPath + " cannot be used: " + manifest.problem);
  }
  const std::string shown = Visible(manifestPath);
  std::ostream& out = report.Out();
  // This `find` always gives a finding, so each entry is counted and "all N files" below means the
  // whole manifest.
  const ManifestCheck check = CheckManifest(
      manifest, out, [&](const ManifestEntry& entry) -> std::optional<EntryFinding> {
        return FindInFolder(folder, entry, shown);
      });
  if (check.different == 0 && check.unreadable == 0) {
    report.Result("all " + std::to_string(check.files) +
                  (check.files == 1 ? " file matches " : " files match ") + manifestPath);
  } else {
    // Unreadable files are in this number too: one different and one unreadable of five give "2 of
    // 5 files". The status tells the two apart.
    const std::size_t bad = check.different + check.unreadable;
    report.Result(std::to_string(bad) + " of " + std::to_string(check.files) +
                  (bad == 1 ? " files differs from " : " files differ from ") + manifestPath +
                  (bad == 1 ? " or is missing" : " or are missing"));
  }
  if (!out) return report.OutputLost();
  // Trouble outranks a difference: with both, the status is kCatalogue and not kNo.
  if (check.unreadable != 0) return StatusOf(Outcome::kCatalogue);
  return StatusOf(check.different == 0 ? Outcome::kDone : Outcome::kNo);
}

}  // namespace film::call
