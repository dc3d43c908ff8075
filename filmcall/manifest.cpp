// The manifest's lines, read and written, and the check of a folder by it.
#include "filmcall/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "common/film_set.h"
#include "filmcall/check.h"
#include "platform/dos_names.h"
#include "platform/posix_retry.h"

namespace film::call {
namespace {

// Turns checksum lines into entries and back, and compares a folder's files with them. A manifest
// is read in fixed-size chunks, cut into lines, and each line is parsed and tested against the
// entries already held; the first fault ends the reading. A non-empty problem is the sole sign of
// failure, so it must be looked at before the entries are used. The check then opens each named
// file once, digests it to the end, and rewinds the same open file when a packed one is also to be
// decoded. Its counts decide both the summary line and the exit status.
constexpr std::size_t kDigestDigits = 64;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsPackedFile(std::string_view name) {
  return std::any_of(kFilmSet.begin(), kFilmSet.end(), [name](const FilmPair& pair) {
    return EqualIgnoringAsciiCase(name, pair.packedFile);
  });
}

// Pads to four upper-case digits: 26 gives "0x001A". The result is at most six characters and the
// terminating NUL, which fits the eight bytes.
std::string Hex16(std::uint16_t value) {
  std::array<char, 8> text{};
  (void)std::snprintf(text.data(), text.size(), "0x%04X", static_cast<unsigned>(value));
  return text.data();
}

}  // namespace

// The explicit length 4 covers '/', the backslash, CR and LF. Writing and parsing keep to this
// same rule.
bool ManifestNameAllowed(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\r\n", 4)) == std::string_view::npos;
}

std::string ManifestLine(std::string_view digest, std::string_view name) {
  std::string line;
  line.reserve(digest.size() + 2 + name.size() + 1);
  line.append(digest).append("  ").append(name).append("\n");
  return line;
}

std::optional<ManifestEntry> ParseManifestLine(std::string_view line, std::string& why) {
  // Tested first for the sake of its own message; the digit test below would refuse such a line
  // too, but less clearly.
  if (!line.empty() && line.front() == '\\') {
    why = "an escaped name, which no catalogue file has";
    return std::nullopt;
  }
  // The least length is 67: 64 digits, two separator characters and one character of name. It
  // stands first in the condition because the later tests index up to position 65.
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
  // CheckManifest compares digests as plain strings, so the letter case has to be settled here.
  for (char& c : entry.digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return entry;
}

// Entries and problem are never both filled on return: each failure path clears the entries
// gathered so far.
Manifest ReadManifest(int fd) {
  Manifest manifest;
  std::array<char, 4096> buffer{};
  std::string line;
  std::size_t number = 0;
  bool ended = false;
  // One line more than the longest, to tell a line that is too long.
  auto take = [&](std::string_view text) {
    // Counted before parsing, so messages number lines from 1. An empty line is counted too, and
    // then refused by the parser.
    ++number;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::string why;
    std::optional<ManifestEntry> entry = ParseManifestLine(text, why);
    if (!entry) {
      manifest.problem = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    // Names are compared without letter case because the folder lookup ignores it as well:
    // FILM1.INF and film1.inf would check one file twice.
    for (const ManifestEntry& earlier : manifest.entries) {
      if (EqualIgnoringAsciiCase(earlier.name, entry->name)) {
        manifest.problem =
            "line " + std::to_string(number) + ": " + entry->name + " is named a second time";
        return false;
      }
    }
    if (manifest.entries.size() == kManifestMostEntries) {
      manifest.problem = "more than " + std::to_string(kManifestMostEntries) + " lines";
      return false;
    }
    manifest.entries.push_back(std::move(*entry));
    return true;
  };
  while (!ended) {
    const ssize_t got = RetryOnInterrupt(::read, fd, buffer.data(), buffer.size());
    if (got < 0) {
      manifest.problem = std::string("it cannot be read (") + std::strerror(errno) + ")";
      manifest.entries.clear();
      return manifest;
    }
    ended = got == 0;
    std::string_view text(buffer.data(), static_cast<std::size_t>(got));
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      line.append(text.substr(0, end));
      // Tested after each piece is added, so a file without line ends cannot grow the buffer much
      // past the limit. The length includes a CR but not the LF: 4096 bytes pass, 4097 do not. The
      // message uses number + 1 because take has not yet counted this line.
      if (line.size() > kManifestLongestLine) {
        manifest.problem = "line " + std::to_string(number + 1) + ": longer than " +
                           std::to_string(kManifestLongestLine) + " bytes";
        manifest.entries.clear();
        return manifest;
      }
      // The unfinished line stays in `line`, and the next chunk continues it.
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
      if (!take(line)) {
        manifest.entries.clear();
        return manifest;
      }
      line.clear();
    }
  }
  // A last line without a line end still counts as an entry.
  if (!line.empty() && !take(line)) {
    manifest.entries.clear();
    return manifest;
  }
  if (manifest.entries.empty()) manifest.problem = "it names no file";
  return manifest;
}

std::optional<std::string> DigestOf(catalogue::FolderFile& file) {
  std::array<std::uint8_t, 65536> buffer{};
  Sha256 sha;
  for (;;) {
    const long long got = file.Read(buffer);
    if (got < 0) return std::nullopt;
    sha.Update(std::span(buffer).first(static_cast<std::size_t>(got)));
    // A read that does not fill the buffer is taken as the end. A file of exactly 65536 bytes
    // therefore needs a second read, which returns 0.
    if (static_cast<std::size_t>(got) < buffer.size()) break;
  }
  return HexDigest(sha.Finish());
}

// Each entry raises at most one of `different` and `unreadable`, so their sum is a number of files
// and never exceeds `files`.
ManifestCheck CheckManifest(const catalogue::CatalogueFolder& folder, const Manifest& manifest,
                            std::string_view shownManifest, bool decode, std::ostream& out) {
  ManifestCheck check;
  for (const ManifestEntry& entry : manifest.entries) {
    ++check.files;
    out << entry.name << ": ";
    catalogue::FolderFile file = folder.Open(entry.name);
    // Only ENOENT means missing; another open error, such as EACCES, falls through to the
    // unreadable case.
    if (!file.Found() && file.Error() == ENOENT) {
      out << "missing\n" << std::flush;
      ++check.different;
      continue;
    }
    std::optional<std::string> digest;
    if (file.Found()) digest = DigestOf(file);
    if (!digest) {
      out << "cannot be read (" << std::strerror(file.Error()) << ")\n" << std::flush;
      ++check.unreadable;
      continue;
    }
    if (*digest != entry.digest) {
      out << "differs from " << shownManifest << "\n" << std::flush;
      ++check.different;
      continue;
    }
    out << "matches";
    if (decode && IsPackedFile(entry.name)) {
      // DigestOf left the position at the end, and decoding has to start from the first byte.
      if (!file.Seek(0)) {
        out << ", but cannot be read again (" << std::strerror(file.Error()) << ")\n"
            << std::flush;
        ++check.unreadable;
        continue;
      }
      const DecodeResult result = DecodeInto(file, nullptr);
      // Looked at before `whole`, so that a failed read is not reported as damage.
      if (result.readError != 0) {
        out << ", but cannot be read again (" << std::strerror(result.readError) << ")";
        ++check.unreadable;
      } else if (!result.whole) {
        out << ", but damaged (" << DescribeFault(result.fault) << ")";
        ++check.different;
      } else {
        out << ", whole, " << result.bytes << " bytes, CRC " << Hex16(result.crc);
      }
    }
    out << "\n" << std::flush;
  }
  return check;
}

int CheckAgainstManifest(const catalogue::CatalogueFolder& folder,
                         const std::string& manifestPath, std::ostream& out, std::ostream& err) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG test
  // then refuses it.
  const int fd = RetryOnInterrupt(::open, manifestPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  Manifest manifest;
  if (fd < 0) {
    manifest.problem = std::string("it cannot be opened (") + std::strerror(errno) + ")";
  } else if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    manifest.problem = "it is not a regular file";
  } else {
    manifest = ReadManifest(fd);
  }
  if (fd >= 0) (void)CloseOnce(fd);
  if (!manifest.problem.empty()) {
    err << "filmcall: check: the manifest " << manifestPath << " cannot be used: "
        << manifest.problem << "\n" << std::flush;
    return kCheckNotDone;
  }
  const ManifestCheck check = CheckManifest(folder, manifest, manifestPath, true, out);
  if (check.different == 0 && check.unreadable == 0) {
    out << "check: all " << check.files << (check.files == 1 ? " file matches " : " files match ")
        << manifestPath << "\n";
  } else {
    const std::size_t bad = check.different + check.unreadable;
    out << "check: " << bad << " of " << check.files
        << (bad == 1 ? " files differs from " : " files differ from ") << manifestPath
        << (bad == 1 ? " or is missing\n" : " or are missing\n");
  }
  // Flushed before the stream is tested, since a failed write of buffered text may show only then.
  out.flush();
  if (!out) {
    err << "filmcall: check: standard output could not be written\n" << std::flush;
    return kCheckNotDone;
  }
  // Unreadable outranks different: with one file of each kind the status is kCheckNotDone, not
  // kCheckDamaged.
  if (check.unreadable != 0) return kCheckNotDone;
  return check.different == 0 ? kCheckWhole : kCheckDamaged;
}

}  // namespace film::call
