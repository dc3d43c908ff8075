// The code page 437 table: every byte a character of its own, the same as
// the C library's CP437 (which show and export used before the table), the
// reverse look-up its inverse, UTF-8 text turned back into code page 437 up
// to the first character it lacks; and the converter, by the table for
// UTF-8 and by iconv for other sets, which names the characters it could
// not show.
#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>
#include <vector>

#include "catalogue/cp437.h"

namespace film::catalogue {
namespace {

std::string Byte(std::size_t byte) { return std::string(1, static_cast<char>(byte)); }

TEST(Cp437, EveryByteIsACharacterOfItsOwnAndComesBack) {
  std::set<char32_t> seen;
  for (std::size_t byte = 0; byte < 256; ++byte) {
    const char32_t c = kCp437Characters[byte];
    EXPECT_TRUE(seen.insert(c).second) << "byte " << byte;
    std::uint8_t back = 0;
    ASSERT_TRUE(Cp437ByteOf(c, back)) << "byte " << byte;
    EXPECT_EQ(back, byte);
    std::string utf8;
    AppendCp437AsUtf8(Byte(byte), utf8);
    std::string again;
    EXPECT_EQ(AppendUtf8AsCp437(utf8, again), std::string::npos) << "byte " << byte;
    EXPECT_EQ(again, Byte(byte));
  }
}

// Nothing a catalogue line holds reaches a terminal or a CSV file as a
// control character: every byte but 0x00 is a printable character.
TEST(Cp437, NoByteButNulIsAControlCharacter) {
  for (std::size_t byte = 1; byte < 256; ++byte) {
    const char32_t c = kCp437Characters[byte];
    EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0)) << "byte " << byte;
  }
}

TEST(Cp437, KnownCharactersInBothDirections) {
  struct Case {
    std::uint8_t byte;
    const char* utf8;
  };
  const std::vector<Case> cases = {
      {0x00, ""},           {0x01, "\xE2\x98\xBA"}, {0x0A, "\xE2\x97\x99"},  // NUL, face, ◙
      {0x0D, "\xE2\x99\xAA"}, {0x14, "\xC2\xB6"},  {0x15, "\xC2\xA7"},     // note, ¶, §
      {0x1A, "\xE2\x86\x92"}, {0x1B, "\xE2\x86\x90"},                      // arrows
      {0x41, "A"},          {0x7F, "\xE2\x8C\x82"}, {0x81, "\xC3\xBC"},      // house, ü
      {0x84, "\xC3\xA4"},   {0x9E, "\xE2\x82\xA7"},                  // ä, peseta sign
      {0xB0, "\xE2\x96\x91"}, {0xE1, "\xC3\x9F"},                    // light shade, ß
      {0xFE, "\xE2\x96\xA0"}, {0xFF, "\xC2\xA0"},                    // black square, no-break space
  };
  for (const Case& c : cases) {
    const std::string expected = c.byte == 0 ? std::string(1, '\0') : std::string(c.utf8);
    EXPECT_EQ(kCp437Utf8[c.byte].view(), expected) << "byte " << unsigned{c.byte};
    std::string back;
    EXPECT_EQ(AppendUtf8AsCp437(expected, back), std::string::npos);
    EXPECT_EQ(back, Byte(c.byte));
  }
}

// Above 0x7F, and for the printable ASCII, the table is the C library's
// CP437; below 0x20 and at 0x7F the C library has the control characters,
// where the table has the PC's graphic characters.
TEST(Cp437, TheTableIsTheCLibrarysCodePage437WhereThatIsPrintable) {
  const iconv_t cd = ::iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
    GTEST_SKIP() << "the C library has no CP437 conversion";
  }
  for (std::size_t byte = 0x20; byte < 256; ++byte) {
    if (byte == 0x7F) continue;
    char in = static_cast<char>(byte);
    char* from = &in;
    std::size_t inLeft = 1;
    std::array<char, 8> out{};
    char* to = out.data();
    std::size_t outLeft = out.size();
    ASSERT_NE(::iconv(cd, &from, &inLeft, &to, &outLeft), static_cast<std::size_t>(-1));
    EXPECT_EQ(std::string(out.data(), out.size() - outLeft), kCp437Utf8[byte].view())
        << "byte " << byte;
  }
  ::iconv_close(cd);
}

TEST(Cp437, Utf8TextStopsAtTheFirstCharacterItCannotTake) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t stop;  // npos: all converted
    std::string converted;
  };
  const std::vector<Case> cases = {
      {"ASCII and letters", "M\xC3\xBCnchen \xC3\x9F", std::string::npos, "M\x81nchen \xE1"},
      {"a euro sign", "5 \xE2\x82\xAC", 2, "5 "},
      {"a four-byte character", "a\xF0\x9F\x8E\xAC", 1, "a"},
      {"an overlong slash", "x\xC0\xAF", 1, "x"},
      {"a surrogate", "\xED\xA0\x80", 0, ""},
      {"a cut sequence", "ab\xC3", 2, "ab"},
      {"a lone continuation byte", "\x80", 0, ""},
      {"a code page 437 byte", "\x81", 0, ""},
      {"control characters as their own bytes", "a\tb\x1B\x7F", std::string::npos,
       "a\tb\x1B\x7F"},
      {"a C1 control character", "a\xC2\x9B", 1, "a"},
  };
  for (const Case& c : cases) {
    std::string into = "<";
    EXPECT_EQ(AppendUtf8AsCp437(c.text, into), c.stop) << c.name;
    EXPECT_EQ(into, "<" + c.converted) << c.name;
  }
}

TEST(Cp437, Utf8CharsetNamesAreKnownInAnyLetterCase) {
  for (const char* name : {"UTF-8", "utf-8", "UTF8", "utf8", "Utf-8"}) {
    EXPECT_TRUE(IsUtf8Charset(name)) << name;
  }
  for (const char* name : {"", "UTF-16", "ANSI_X3.4-1968", "ISO-8859-1", "UTF-8 ", "UTF-"}) {
    EXPECT_FALSE(IsUtf8Charset(name)) << name;
  }
}

TEST(Cp437Converter, ToUtf8IsTheTableAndReplacesNothing) {
  Cp437Converter converter("UTF-8");
  ASSERT_TRUE(converter.Ready());
  std::string all;
  std::string expected = "[";
  for (std::size_t byte = 0; byte < 256; ++byte) {
    all += Byte(byte);
    expected += kCp437Utf8[byte].view();
    EXPECT_EQ(converter.Spelling(static_cast<std::uint8_t>(byte)), kCp437Utf8[byte].view());
  }
  std::string into = "[";
  converter.AppendTo(all, into);
  EXPECT_EQ(into, expected);
  EXPECT_EQ(converter.Convert("\x81"), "\xC3\xBC");
  EXPECT_TRUE(converter.Replaced().none());
}

TEST(Cp437Converter, ToAsciiSpellsWhatItLacksAndNamesIt) {
  Cp437Converter converter("ANSI_X3.4-1968");
  if (!converter.Ready()) GTEST_SKIP() << "the C library has no conversion to ASCII";
  EXPECT_EQ(converter.Convert("Das Boot"), "Das Boot");
  EXPECT_TRUE(converter.Replaced().none());
  const std::string shown = converter.Convert("Stra\xE1" "e");  // ß
  EXPECT_NE(shown, "Stra\xE1" "e");
  EXPECT_TRUE(shown.starts_with("Stra") && shown.ends_with("e")) << shown;
  EXPECT_TRUE(converter.Replaced().test(0xE1));
  EXPECT_EQ(converter.Replaced().count(), 1u);
  EXPECT_EQ(converter.Spelling(0x41), "A");
  EXPECT_FALSE(converter.Spelling(0xE1).empty());
  // The arrow of an ESC byte has no ASCII spelling that is an ESC.
  EXPECT_EQ(converter.Convert("\x1B[2J").find('\x1B'), std::string::npos);
}

TEST(Cp437Converter, AnUnknownSetIsNotReady) {
  Cp437Converter converter("NO-SUCH-SET-AT-ALL");
  EXPECT_FALSE(converter.Ready());
  std::string into = "x";
  converter.AppendTo("abc", into);
  EXPECT_EQ(into, "x");
}

}  // namespace
}  // namespace film::catalogue
