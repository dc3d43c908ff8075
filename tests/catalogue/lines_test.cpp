// Plain and scrambled catalogue lines: plain text split by LF or CR LF,
// lines scrambled with each line's key and read back by the text-line
// rules, the lines that cannot be stored or read back whole named, and
// UTF-8 text with letters beyond ASCII told from code page 437 text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/lines.h"
#include "common/short_string.h"
#include "lister/scramble.h"

namespace film {
namespace {

std::string Bytes(const ShortString<255>& text) { return std::string(text.view()); }
ShortString<255> Short(const std::string& text) { return ShortString<255>(text); }
std::string Repeat(std::size_t n, char c) { return std::string(n, c); }

TEST(Catalogue, PlainLinesAreSeparatedByLfOrCrLf) {
  EXPECT_EQ(catalogue::SplitPlainLines(""), std::vector<std::string>{});
  EXPECT_EQ(catalogue::SplitPlainLines("a\nb\r\nc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(catalogue::SplitPlainLines("a\n"), std::vector<std::string>{"a"});
  EXPECT_EQ(catalogue::SplitPlainLines("\n\n"), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(catalogue::SplitPlainLines("a\rb\n"), std::vector<std::string>{"a\rb"});
}

TEST(Catalogue, ScrambledLinesReadBackToThePlainLines) {
  const std::vector<std::string> lines = {"Die Insel", "", "\x94l und \x84pfel", Repeat(100, 'q')};
  std::size_t problemLine = 99;
  catalogue::LineProblem problem{};
  const std::string bytes = catalogue::Scramble(lines, {250, 3}, problemLine, problem);
  EXPECT_EQ(problem, catalogue::LineProblem::kNone);
  EXPECT_EQ(problemLine, 0u);
  EXPECT_EQ(bytes.substr(0, 1), std::string(1, static_cast<char>('D' + 1 + 250)));
  const std::vector<std::string> stored = catalogue::SplitCatalogueLines(bytes);
  ASSERT_EQ(stored.size(), 4u);
  // Line 4 uses the start value again: the key returned after 3 lines.
  EXPECT_EQ(Bytes(ScrambleLine('d', 250, Short(stored[3]))), lines[3]);
  EXPECT_EQ(catalogue::Descramble(stored, {250, 3}),
            "Die Insel\n\n\x94l und \x84pfel\n" + Repeat(100, 'q') + "\n");
}

TEST(Catalogue, TooLongLinesAndLinesThatScrambleToLineEndsAreNamed) {
  std::size_t problemLine = 0;
  catalogue::LineProblem problem{};
  EXPECT_EQ(catalogue::Scramble({"ok", Repeat(256, 'x')}, {0, 1}, problemLine, problem), "");
  EXPECT_EQ(problemLine, 2u);
  EXPECT_EQ(problem, catalogue::LineProblem::kTooLong);
  // Key 0, position 2: the plain byte 0x0B becomes CR, 0x18 becomes 0x1A.
  const std::string withCr = catalogue::Scramble({"ab", "a\x0B"}, {0, 1}, problemLine, problem);
  EXPECT_EQ(problemLine, 2u);
  EXPECT_EQ(problem, catalogue::LineProblem::kHoldsLineEnd);
  EXPECT_EQ(withCr.size(), 8u);
  (void)catalogue::Scramble({"a\x18"}, {0, 1}, problemLine, problem);
  EXPECT_EQ(problemLine, 1u);
  EXPECT_EQ(problem, catalogue::LineProblem::kHoldsFileEnd);
}

TEST(Catalogue, OneLineScramblesWithItsOwnKeyAndBack) {
  // Line 4 with start 250 and period 3 takes the key of line 1 again.
  EXPECT_EQ(catalogue::ScrambledLine("AB", 4, {250, 3}),
            std::string({static_cast<char>('A' + 1 + 250), static_cast<char>('B' + 2 + 250)}));
  EXPECT_EQ(catalogue::ScrambledLine("AB", 2, {250, 3}),
            std::string({static_cast<char>('A' + 1 + 251), static_cast<char>('B' + 2 + 251)}));
  const std::string plain = "\x94l und \x84pfel";
  for (std::size_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(catalogue::DescrambledLine(catalogue::ScrambledLine(plain, n, {7, 2}), n, {7, 2}),
              plain);
  }
  EXPECT_EQ(catalogue::ScrambledLine(Repeat(300, 'x'), 1, {0, 1}).size(), 255u);
}

TEST(Catalogue, Utf8WithLettersBeyondAsciiIsToldFromCodePage437) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t line;
  };
  const std::vector<Case> cases = {
      {"ASCII only", "Das Boot\nAguirre\n", 0},
      {"UTF-8 on line 2", "Das Boot\nM\xC3\xBCnchen\n", 2},
      {"UTF-8 of four bytes", "\xF0\x9F\x8E\xAC", 1},
      {"code page 437", "M\x81nchen\n", 0},
      {"an overlong form", "\xC0\xAF", 0},
      {"a surrogate", "\xED\xA0\x80", 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"a cut sequence", "ab\xC3", 0},
      {"UTF-8 then a stray byte", "\xC3\xBC\n\x81", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalogue::FirstUtf8BeyondAscii(c.text), c.line) << c.name;
  }
}

}  // namespace
}  // namespace film
