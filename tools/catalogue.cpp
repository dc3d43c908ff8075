// Plain and scrambled catalogue lines, for the catalogue tool and the tests'
// fixtures.
#include "tools/catalogue.h"

#include "common/short_string.h"
#include "lister/scramble.h"

namespace film::catalogue {
namespace {

// Cuts catalogue text into lists of lines and turns such lists back into text, scrambling or
// descrambling each line on the way. SplitPlainLines takes plain text and SplitCatalogueLines
// scrambled bytes; they differ in what ends a line and in what they do with a long one. Scramble
// and Descramble both ask LineKey for a key by the line's place in the list, so dropping a blank
// line or changing the order gives later lines the wrong key.
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFile = '\x1A';

ShortString<255> ToShort(std::string_view text) { return ShortString<255>(text); }

std::string ToString(const ShortString<255>& text) { return std::string(text.view()); }

}  // namespace

std::uint8_t LineKey(std::size_t n, std::uint8_t keyStart,
                     std::uint16_t keyPeriod) {
  const std::size_t period = keyPeriod == 0 ? 1 : keyPeriod;
  return static_cast<std::uint8_t>(keyStart + (n - 1) % period);
}

std::vector<std::string> SplitPlainLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find(kLineFeed);
    std::string_view line = text.substr(0, end);
    // Only one CR, right before the LF or the end of the text, is dropped: "a\r\n\nb\n" gives "a",
    // "" and "b", with no empty line after the last LF.
    if (line.ends_with(kCarriageReturn)) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string> SplitCatalogueLines(std::string_view bytes) {
  // Without an end mark find returns npos, and substr then keeps everything.
  bytes = bytes.substr(0, bytes.find(kEndOfFile));
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find(kCarriageReturn);
    const std::string_view line = bytes.substr(0, end);
    // A long line is cut to kLineMax here, while Scramble refuses one.
    lines.emplace_back(line.substr(0, kLineMax));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
    // An LF goes only when it follows a CR; elsewhere it stays in the line as data.
    if (bytes.starts_with(kLineFeed)) bytes.remove_prefix(1);
  }
  return lines;
}

std::string Scramble(const std::vector<std::string>& lines,
                     std::uint8_t keyStart, std::uint16_t keyPeriod,
                     std::size_t& problemLine, LineProblem& problem) {
  problemLine = 0;
  problem = LineProblem::kNone;
  std::string bytes;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    const std::string& line = lines[n - 1];
    if (line.size() > kLineMax) {
      problemLine = n;
      problem = LineProblem::kTooLong;
      // A line that is too long ends the work with no bytes, and replaces a problem noted for an
      // earlier line.
      return {};
    }
    const std::string scrambled = ToString(ScrambleLine(
        kScrambleMode, LineKey(n, keyStart, keyPeriod), ToShort(line)));
    const std::size_t special = scrambled.find_first_of("\r\x1A");
    // Only the first such line is reported, and scrambling goes on, so the caller gets both the
    // problem and the full bytes.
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
                       std::uint8_t keyStart, std::uint16_t keyPeriod) {
  std::string text;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    text += ToString(ScrambleLine(kDescrambleMode,
                                  LineKey(n, keyStart, keyPeriod),
                                  ToShort(lines[n - 1])));
    text += kLineFeed;
  }
  return text;
}

}  // namespace film::catalogue
