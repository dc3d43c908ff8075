// The building blocks of filmlist: the line descrambler, the 78-column
// listing line, and the text-line rules, both as TextFile reads them on the
// platform and as the catalogue tool's library splits a catalogue (the two
// must agree, since the tests' and the README's catalogues are made with it).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "catalogue/lines.h"
#include "lister/listing_line.h"
#include "lister/scramble.h"
#include "lister/text_file.h"
#include "lister/text_lines.h"
#include "tests/support/fault_platform.h"
#include "tests/support/memory_platform.h"

namespace film {
namespace {

using Op = FaultPlatform::Op;

// Copies by length rather than up to a zero byte, so texts holding 0x00 compare in full against a
// std::string.
std::string Bytes(const ShortString<255>& text) { return std::string(text.view()); }

ShortString<255> Short(const std::string& text) { return ShortString<255>(text); }

// --- ScrambleLine ---------------------------------------------------------

TEST(ScrambleLine, EmptyTextStaysEmptyInBothModes) {
  // Position and key only matter once there is a byte to shift, so an empty text has to come back
  // empty for the extreme keys 0 and 255 as well.
  for (const char mode : {'c', 'd'}) {
    for (const int key : {0, 1, 200, 255}) {
      EXPECT_TRUE(ScrambleLine(mode, static_cast<std::uint8_t>(key), Short("")).empty());
    }
  }
}

// Positions count from 1, and the sum is kept to one byte. With key 2, 'A' (0x41) at position 1
// becomes 0x41 + 1 + 2 = 0x44 'D', and the next 'A' becomes 0x41 + 2 + 2 = 'E'. Descrambling
// subtracts the same amount: 0x03 at position 1 with key 5 gives 3 - 6 = -3, which is 0xFD.
TEST(ScrambleLine, ShiftsEachBytePositionPlusKey) {
  struct Case {
    const char* name;
    char mode;
    int key;
    std::string text;
    std::string expected;
  };
  // The case with line-end bytes passes an explicit length of 4, because its text holds a zero
  // byte at which a plain literal would be cut off.
  const std::vector<Case> cases = {
      {"small shifts", 'c', 2, "AAA", "DEF"},
      {"one byte repeated gives consecutive values", 'c', 0, std::string(5, 'a'), "bcdef"},
      {"255 at position 1 wraps to the key", 'c', 7, "\xFF", "\x07"},
      {"descramble undoes the shift", 'd', 2, "DEF", "AAA"},
      {"descramble wraps below 0 to the top", 'd', 5, "\x03", "\xFD"},
      {"line-end and file-end bytes are shifted like any other", 'c', 0,
       std::string("\r\n\x1A\0", 4), std::string("\x0E\x0C\x1D\x04", 4)},
      {"capital C is not a mode", 'C', 9, "abc", "abc"},
      {"capital D is not a mode", 'D', 9, "abc", "abc"},
      {"any other letter leaves the text", 'x', 9, "abc", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bytes(ScrambleLine(c.mode, static_cast<std::uint8_t>(c.key), Short(c.text))),
              c.expected)
        << c.name;
  }
}

// The text is all zero bytes, so each scrambled byte is the shift itself. With key 10 the shift
// reaches 256 at position 246, where the byte wraps to 0, and position 255 gives 265 - 256 = 9.
TEST(ScrambleLine, TransformsAll255PositionsOfAFullText) {
  const std::uint8_t key = 10;
  const ShortString<255> scrambled = ScrambleLine('c', key, Short(std::string(255, '\0')));
  ASSERT_EQ(scrambled.size(), 255u);
  for (std::size_t i = 1; i <= 255; ++i) {
    EXPECT_EQ(scrambled[i - 1], static_cast<std::uint8_t>(i + key)) << "position " << i;
  }
  EXPECT_EQ(scrambled[254], static_cast<std::uint8_t>(255 + key));
}

TEST(ScrambleLine, DescramblingTheScrambledFormGivesTheTextBackOnlyWithItsKey) {
  // The fixed seed gives the same texts and keys in every run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // The length runs from 1 to 255 and is never 0: an empty text would descramble to itself under
    // any key and fail the wrong-key check below.
    std::string text(1 + random() % 255, '\0');
    for (char& c : text) c = static_cast<char>(random());
    const auto key = static_cast<std::uint8_t>(random());
    const ShortString<255> scrambled = ScrambleLine('c', key, Short(text));
    EXPECT_EQ(scrambled.size(), text.size());
    EXPECT_EQ(Bytes(ScrambleLine('d', key, scrambled)), text);
    // A key one too high makes every byte one lower, so a text of at least one byte must differ.
    // Key 255 wraps to 0 here, which is still one step up modulo 256.
    EXPECT_NE(Bytes(ScrambleLine('d', static_cast<std::uint8_t>(key + 1), scrambled)), text);
    // And the other way round: scrambling undoes descrambling.
    EXPECT_EQ(Bytes(ScrambleLine('c', key, ScrambleLine('d', key, Short(text)))), text);
  }
}

// --- The listing line -------------------------------------------------------

// A first text of n bytes "ABC...ZAB..." and a second text "abc...".
std::string First(std::size_t n) {
  std::string text;
  // Running letters, unlike one repeated byte, show which part of a text survived a cut or an
  // overwrite.
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}
std::string Second(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}
std::string Repeat(std::size_t n, char c) { return std::string(n, c); }

// The second text starts at offset 47 and has room for 31 bytes, as 47 + 31 = 78. After the first
// text come one blank and then dots through offset 45, so 3 bytes leave 42 dots, 44 leave one and
// 45 leave none. A first text longer than 47 bytes runs on through the second column, and a second
// text overwrites only as many bytes as it has: for 255/10 the first text shows again from offset
// 57.
TEST(ListingLine, LaysOutTheTwoTextsInTheirColumns) {
  struct Case {
    std::size_t first;
    std::size_t second;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {3, 3, First(3) + " " + Repeat(42, '.') + " " + Second(3) + Repeat(28, ' ')},
      {0, 0, std::string(" ").append(Repeat(45, '.')) + Repeat(32, ' ')},
      {0, 31, std::string(" ").append(Repeat(45, '.')) + " " + Second(31)},
      {3, 40, First(3) + " " + Repeat(42, '.') + " " + Second(31)},
      {44, 0, First(44) + " ." + Repeat(32, ' ')},
      {45, 0, First(45) + Repeat(33, ' ')},
      {46, 0, First(46) + Repeat(32, ' ')},
      {46, 2, First(46) + " " + Second(2) + Repeat(29, ' ')},
      {47, 0, First(47) + Repeat(31, ' ')},
      {47, 31, First(47) + Second(31)},
      {48, 0, First(48) + Repeat(30, ' ')},
      {48, 5, First(47) + Second(5) + Repeat(26, ' ')},
      {255, 0, First(78)},
      {255, 10, First(47) + Second(10) + First(255).substr(57, 21)},
      {255, 40, First(47) + Second(31)},
  };
  for (const Case& c : cases) {
    ListingLine line;
    // Old content of another length shows that blanking resets both the bytes and the length to
    // 78.
    line.Assign(std::string_view("left over from the line before"));
    BlankListingLine(line);
    ASSERT_EQ(line.view(), Repeat(78, ' '));
    FormatListingLine(line, Short(First(c.first)), Short(Second(c.second)));
    // Checks the table itself, so a miscounted expectation is reported as a bad case and not as a
    // layout failure.
    ASSERT_EQ(c.expected.size(), 78u) << "bad case " << c.first << "/" << c.second;
    EXPECT_EQ(line.view(), c.expected) << "first " << c.first << ", second " << c.second;
  }
}

// --- The text-line rules ------------------------------------------------------

struct LineCase {
  const char* name;
  std::string bytes;
  // The expected lines without their line ends; a file that ends in CR LF has no further empty
  // line after it.
  std::vector<std::string> lines;
};

// One table serves the TextFile, catalogue and scanner tests, so a changed rule has to hold in all
// three. The literals break after \x1A because a hex escape would otherwise swallow following
// letters such as "abc" as digits. In the split line end, 127 bytes plus CR make 128, which leaves
// the LF for the next buffer fill.
std::vector<LineCase> LineCases() {
  return {
      {"empty file", "", {}},
      {"one line with CR LF", "abc\r\n", {"abc"}},
      {"last line without line end", "abc\r\ndef", {"abc", "def"}},
      {"CR alone ends a line", "a\rb", {"a", "b"}},
      {"LF not after CR is a byte of the line", "a\nb\r\nc", {"a\nb", "c"}},
      {"LF at the start of a line", "a\r\n\nb", {"a", "\nb"}},
      {"CR CR LF gives an empty line", "a\r\r\nb", {"a", "", "b"}},
      {"a lone line end", "\r\n", {""}},
      {"a lone LF", "\n", {"\n"}},
      {"0x1A at the start ends the file", "\x1A" "abc\r\n", {}},
      {"0x1A inside a line keeps the bytes before it", "ab\x1A" "cd\r\nef", {"ab"}},
      {"0x1A at the start of a line", "ab\r\n\x1A" "cd\r\n", {"ab"}},
      {"a line of 300 bytes keeps 255", Repeat(300, 'x') + "\r\nnext\r\n", {Repeat(255, 'x'), "next"}},
      {"a line end split over two buffer fills", Repeat(127, 'y') + "\r\nab", {Repeat(127, 'y'), "ab"}},
      {"a line of exactly one buffer", Repeat(128, 'z') + "\r\nab", {Repeat(128, 'z'), "ab"}},
      {"bytes above 0x7F pass unchanged", "\x84\x94\x81\xE1\r\n", {"\x84\x94\x81\xE1"}},
  };
}

// Every line TextFile reads from `bytes`, up to its end.
std::vector<std::string> ReadAll(const std::string& bytes) {
  MemoryPlatform platform;
  platform.AddFile("t.txt", bytes);
  TextFile file(platform);
  EXPECT_EQ(file.OpenForReading("t.txt"), DosError::kNone);
  std::vector<std::string> lines;
  // The end has to be tested before each read, since ReadLine at the end reports no error and
  // would yield empty lines without limit.
  for (;;) {
    bool atEnd = false;
    EXPECT_EQ(file.AtEnd(atEnd), DosError::kNone);
    if (atEnd) break;
    ShortString<255> line;
    EXPECT_EQ(file.ReadLine(line), DosError::kNone);
    lines.push_back(Bytes(line));
    // Bounds the loop, so an end that is never reported shows up as a wrong list of lines and not
    // as a hang.
    if (lines.size() > 1000) break;
  }
  // Reading at the end yields an empty line and no error, again and again.
  for (int i = 0; i < 2; ++i) {
    ShortString<255> line = Short("stale");
    EXPECT_EQ(file.ReadLine(line), DosError::kNone);
    EXPECT_TRUE(line.empty());
  }
  return lines;
}

TEST(TextLines, TextFileReadsByTheRules) {
  for (const LineCase& c : LineCases()) {
    EXPECT_EQ(ReadAll(c.bytes), c.lines) << c.name;
  }
}

TEST(TextLines, TheCatalogueLibrarySplitsTheSameWay) {
  for (const LineCase& c : LineCases()) {
    EXPECT_EQ(catalogue::SplitCatalogueLines(c.bytes), c.lines) << c.name;
  }
}

// The scanner fed the same bytes in pieces of every size from 1 up, as a
// buffered reader of that size would feed it, finds the same lines.
TEST(TextLines, TheScannerFindsTheSameLinesWhateverPiecesItIsFed) {
  for (const LineCase& c : LineCases()) {
    const auto* const data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    // The empty file gives no piece sizes at all, so this test passes over it; the two tests above
    // cover it.
    for (std::size_t piece = 1; piece <= c.bytes.size(); ++piece) {
      std::vector<std::string> lines;
      std::size_t at = 0;
      // The file end is looked for only at the start of a line. For "ab", 0x1A, "cd" the scanner
      // must stop in front of the 0x1A, so that this test sees it and "cd" never becomes a line.
      while (!AtFileEnd(std::span(data + at, c.bytes.size() - at))) {
        // A fresh scanner for each line, kept across the pieces of that line so that a CR and its
        // LF may arrive separately.
        LineScanner scanner;
        while (!scanner.Done()) {
          const std::size_t left = c.bytes.size() - at;
          if (left == 0) break;  // the physical end: the line is as scanned
          // Scan returns how many bytes it took, which can be fewer than it was offered when the
          // line ends inside the piece; the next piece starts right after them.
          at += scanner.Scan(std::span(data + at, std::min(piece, left)));
        }
        lines.emplace_back(scanner.Line().view());
      }
      EXPECT_EQ(lines, c.lines) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(TextLines, ReadingAndTestingTheEndReportReadErrors) {
  for (const bool testEnd : {true, false}) {
    MemoryPlatform memory;
    FaultPlatform platform(memory);
    memory.AddFile("t.txt", "abc\r\n");
    // The fault hits the first read, and opening still succeeds below, so the error has to surface
    // from AtEnd or ReadLine. Each turn builds new platforms because one fault serves one call.
    platform.InjectFault({.op = Op::kRead, .nth = 1, .error = DosError::kDriveNotReady});
    TextFile file(platform);
    ASSERT_EQ(file.OpenForReading("t.txt"), DosError::kNone);
    ShortString<255> line;
    bool atEnd = false;
    EXPECT_EQ(testEnd ? file.AtEnd(atEnd) : file.ReadLine(line), DosError::kDriveNotReady);
  }
}

TEST(TextLines, WritingPutsCrLfAfterEachLineAndNothingElse) {
  MemoryPlatform platform;
  TextFile file(platform);
  ASSERT_EQ(file.Create("out.txt"), DosError::kNone);
  EXPECT_EQ(file.WriteLine(Short("first").bytes()), DosError::kNone);
  EXPECT_EQ(file.WriteLine(Short("").bytes()), DosError::kNone);
  // 0x1A and CR inside a line are written as they are, although reading the file back would end at
  // the 0x1A.
  EXPECT_EQ(file.WriteLine(Short("\x1A\r").bytes()), DosError::kNone);
  EXPECT_EQ(file.Close(), DosError::kNone);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(platform.FileText("out.txt"), "first\r\n\r\n\x1A\r\r\n");
}

TEST(TextLines, AShortWriteIsError101AndAFailedWriteItsOwnError) {
  struct Case {
    FaultPlatform::Fault fault;
    DosError expected;
  };
  // "abcde" with its CR LF is 7 bytes, so 3 and 6 are both short; with 6 only the LF is lacking. A
  // write that fails outright keeps its own error code.
  const std::vector<Case> cases = {
      {{.op = Op::kWrite, .nth = 1, .shortWrite = true, .shortCount = 3}, kDiskFull},
      {{.op = Op::kWrite, .nth = 1, .shortWrite = true, .shortCount = 6}, kDiskFull},
      {{.op = Op::kWrite, .nth = 1, .error = DosError::kWriteProtected},
       DosError::kWriteProtected},
  };
  for (const Case& c : cases) {
    MemoryPlatform memory;
    FaultPlatform platform(memory);
    platform.InjectFault(c.fault);
    TextFile file(platform);
    ASSERT_EQ(file.Create("out.txt"), DosError::kNone);
    EXPECT_EQ(file.WriteLine(Short("abcde").bytes()), c.expected);
  }
  EXPECT_EQ(Number(kDiskFull), 101);
}

TEST(TextLines, ATextFileClosesItsHandleWhenItGoesAway) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  memory.AddFile("t.txt", "abc");
  {
    TextFile file(platform);
    ASSERT_EQ(file.OpenForReading("t.txt"), DosError::kNone);
    EXPECT_EQ(memory.OpenHandleCount(), 1u);
  }
  EXPECT_EQ(memory.OpenHandleCount(), 0u);
  EXPECT_EQ(platform.CallsOf(Op::kClose).size(), 1u);
}

// --- The line key ---------------------------------------------------------------

TEST(Catalogue, LineNUsesStartPlusNMinusOneModuloThePeriod) {
  EXPECT_EQ(LineKey(1, {42, 17}), 42);
  EXPECT_EQ(LineKey(17, {42, 17}), 58);
  EXPECT_EQ(LineKey(18, {42, 17}), 42);
  EXPECT_EQ(LineKey(3, {255, 256}), 1);
  EXPECT_EQ(LineKey(5, {9, 1}), 9);
  EXPECT_EQ(LineKey(5, {9, 0}), 9);  // a period of 0 counts as 1
}

}  // namespace
}  // namespace film
