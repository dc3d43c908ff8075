// The shared ASCII spellings: letter case folded for letters only, and the
// hexadecimal forms of bytes, numbers and code points.
#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace film {
namespace {

// Both cases of a letter differ only in bit 0x20, and so do '[' and '{', '@' and '`', and the
// bytes 0xC4 and 0xE4. A fold that merely set that bit would call each of these pairs equal, so
// the pairs on both edges of the letters and one above 0x7F have to stay different.
TEST(AsciiCase, FoldsLettersOnly) {
  EXPECT_TRUE(EqualIgnoringAsciiCase("Film1.INF", "fILM1.inf"));
  EXPECT_FALSE(EqualIgnoringAsciiCase("film1", "film1.inf"));
  EXPECT_FALSE(EqualIgnoringAsciiCase("[", "{"));  // 0x5B and 0x7B
  EXPECT_FALSE(EqualIgnoringAsciiCase("@", "`"));
  EXPECT_FALSE(EqualIgnoringAsciiCase("\xC4", "\xE4"));
  EXPECT_EQ(AsciiLower('Q'), 'q');
  EXPECT_EQ(AsciiLower('['), '[');
  EXPECT_EQ(AsciiLower('\xC4'), '\xC4');
}

TEST(AsciiCase, PrefixIgnoringCase) {
  EXPECT_TRUE(StartsWithIgnoringAsciiCase("Title:dog", "title:"));
  EXPECT_TRUE(StartsWithIgnoringAsciiCase("note:", "NOTE:"));
  // The text is shorter than the prefix and agrees with it as far as it goes, which must not count
  // as a match.
  EXPECT_FALSE(StartsWithIgnoringAsciiCase("not", "note:"));
  EXPECT_FALSE(StartsWithIgnoringAsciiCase("xtitle:", "title:"));
}

TEST(AsciiHex, BytesNumbersAndCodePoints) {
  const std::array<std::uint8_t, 4> bytes = {0x00, 0xFF, 0x1A, 0x9b};
  EXPECT_EQ(LowerHex(bytes), "00ff1a9b");
  EXPECT_EQ(LowerHex({}), "");
  std::string into = "\\u00";
  AppendLowerHex(0x1F, into);
  EXPECT_EQ(into, "\\u001f");

  struct Case {
    std::uint32_t value;
    int digits;
    const char* shown;
  };
  // The digit count is a minimum: 0 is padded to 0x0000, while 0x12345 keeps its five digits
  // though four were asked for.
  for (const Case& c : {Case{0x1A, 2, "0x1A"}, Case{0x05, 2, "0x05"}, Case{0x1D0F, 4, "0x1D0F"},
                        Case{0, 4, "0x0000"}, Case{0x12345, 4, "0x12345"}}) {
    EXPECT_EQ(HexNumber(c.value, c.digits), c.shown) << c.shown;
  }
  EXPECT_EQ(CodePointName(U'\u201E'), "U+201E");
  EXPECT_EQ(CodePointName(0x9B), "U+009B");
  EXPECT_EQ(CodePointName(0x1F600), "U+1F600");
}

}  // namespace
}  // namespace film
