// Plain and scrambled catalogue lines, for filmcat and the tests' fixtures.
#include "catalogue/lines.h"

#include <algorithm>

#include "catalogue/cp437.h"
#include "common/short_string.h"
#include "lister/scramble.h"
#include "lister/text_lines.h"

namespace film::catalogue {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

ShortString<255> ToShort(std::string_view text) { return ShortString<255>(text); }

std::string ToString(const ShortString<255>& text) { return std::string(text.view()); }

}  // namespace

std::string ScrambledLine(std::string_view plain, std::size_t n, LineKeys keys) {
  return ToString(ScrambleLine(kScrambleMode, LineKey(n, keys), ToShort(plain)));
}

std::string DescrambledLine(std::string_view stored, std::size_t n, LineKeys keys) {
  return ToString(ScrambleLine(kDescrambleMode, LineKey(n, keys), ToShort(stored)));
}

std::vector<std::string> SplitPlainLines(std::string_view text) {
  std::vector<std::string> lines;
  // A final LF leaves `text` empty and ends the loop, so "a\n" is one line, while "a\n\nb" is
  // three with an empty one between.
  while (!text.empty()) {
    const std::size_t end = text.find(kLineFeed);
    std::string_view line = text.substr(0, end);
    if (line.ends_with(kCarriageReturn)) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::size_t FirstUtf8BeyondAscii(std::string_view text) {
  std::size_t line = 1;
  std::size_t first = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t character = 0;
    const std::size_t length = DecodeUtf8(text.substr(at), character);
    // One invalid sequence voids the whole answer, even after a character was found, so the scan
    // runs on to the end of the text.
    if (length == 0) return 0;
    if (character == static_cast<char32_t>(kLineFeed)) ++line;
    if (length > 1 && first == 0) first = line;
    at += length;
  }
  return first;
}

std::vector<std::string> SplitCatalogueLines(std::string_view bytes) {
  TextLines reader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             bytes.size()));
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.emplace_back(reader.Next().view());
  return lines;
}

std::vector<std::string> SplitCatalogueLinesPastEnd(std::string_view bytes) {
  // A 0x1A last in the file, where a line would start, is the DOS end mark.
  if (bytes.ends_with(static_cast<char>(kFileEndByte))) {
    const std::string_view before = bytes.substr(0, bytes.size() - 1);
    // Elsewhere a last 0x1A stays, as it may be a scrambled character: "ab" and 0x1A give one line
    // of three bytes.
    if (before.empty() || before.ends_with(kCarriageReturn) || before.ends_with("\r\n")) {
      bytes = before;
    }
  }
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find(kCarriageReturn);
    // Only the kept part is limited. The text is removed up to the CR, so the rest of a long line
    // does not become another line.
    lines.emplace_back(bytes.substr(0, std::min(end, kLineMax)));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
    if (bytes.starts_with(kLineFeed)) bytes.remove_prefix(1);
  }
  return lines;
}

std::vector<CutByte> CutBytes(const std::vector<std::string>& lines, LineKeys keys) {
  std::vector<CutByte> cut;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    const std::string scrambled = ScrambledLine(lines[n - 1], n, keys);
    const std::size_t at = scrambled.find_first_of("\r\x1A");
    if (at != std::string::npos) {
      cut.push_back({n, at + 1, static_cast<std::uint8_t>(scrambled[at])});
    }
  }
  return cut;
}

std::string Scramble(const std::vector<std::string>& lines,
                     LineKeys keys,
                     std::size_t& problemLine, LineProblem& problem) {
  problemLine = 0;
  problem = LineProblem::kNone;
  std::string bytes;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    const std::string& line = lines[n - 1];
    if (line.size() > kLineMax) {
      problemLine = n;
      problem = LineProblem::kTooLong;
      return {};
    }
    const std::string scrambled = ScrambledLine(line, n, keys);
    const std::size_t special = scrambled.find_first_of("\r\x1A");
    // Only the first such line is noted, and the bytes are still built in full, so the caller must
    // look at `problem`.
    if (problemLine == 0 && special != std::string::npos) {
      problemLine = n;
      problem = scrambled[special] == kCarriageReturn ? LineProblem::kHoldsLineEnd
                                                      : LineProblem::kHoldsFileEnd;
    }
    bytes += scrambled;
    bytes += "\r\n";
  }
  return bytes;
}

std::string Descramble(const std::vector<std::string>& lines,
                       LineKeys keys) {
  std::string text;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    text += DescrambledLine(lines[n - 1], n, keys);
    // The last line gets its LF too; SplitPlainLines then gives the same lines back, unless one
    // holds an LF or ends with a CR.
    text += kLineFeed;
  }
  return text;
}

}  // namespace film::catalogue
