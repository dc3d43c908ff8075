// CharsetConverter: whole texts of any length, the stops at an invalid and
// at a cut-off character with the bytes taken before them, near spellings
// counted, and an unknown set refused.
#include "catalogue/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace film::catalogue {
namespace {

using Stop = CharsetConverter::Stop;

// Each row gets a converter of its own and is checked for the reason it stopped, the input bytes
// taken and the text written. A malformed byte and a character the target set lacks give the same
// stop, as 0xFF and the euro sign do on the way to CP437. A character begun but not finished is
// not counted as taken: "ab" and two bytes of a three-byte sequence give 2, not 4.
TEST(CharsetConverter, ConvertsAndStopsWhereTheTextCannotBeRead) {
  struct Case {
    const char* to;
    const char* from;
    std::string text;
    Stop stop;
    std::size_t taken;
    std::string into;
  };
  const Case cases[] = {
      {"UTF-8", "WINDOWS-1252", "a\x80z", Stop::kDone, 3, "a\xE2\x82\xAC" "z"},
      {"UTF-8", "CP850", "\x81", Stop::kDone, 1, "\xC3\xBC"},
      {"CP437", "UTF-8", "ab\xFF" "cd", Stop::kInvalid, 2, "ab"},
      {"CP437", "UTF-8", "ab\xE2\x82", Stop::kIncomplete, 2, "ab"},
      {"CP437", "UTF-8", "x\xE2\x82\xAC", Stop::kInvalid, 1, "x"},
      {"UTF-8", "CP437", "", Stop::kDone, 0, ""},
  };
  for (const Case& c : cases) {
    CharsetConverter converter(c.to, c.from);
    ASSERT_TRUE(converter.Ready()) << c.from << " to " << c.to;
    // Convert appends, so what the string held before must still be there afterwards.
    std::string into = "<";
    const CharsetConverter::Converted done = converter.Convert(c.text, into);
    EXPECT_EQ(done.stop, c.stop) << c.text;
    EXPECT_EQ(done.taken, c.taken) << c.text;
    EXPECT_EQ(into, "<" + c.into) << c.text;
  }
}

TEST(CharsetConverter, ATextLongerThanTheBufferComesWhole) {
  CharsetConverter converter("UTF-8", "WINDOWS-1252");
  ASSERT_TRUE(converter.Ready());
  // Each 0xE9 becomes two bytes in UTF-8, so 3000 bytes in make 6000 out.
  const std::string text(3000, '\xE9');
  std::string into;
  const CharsetConverter::Converted done = converter.Convert(text, into);
  EXPECT_EQ(done.stop, Stop::kDone);
  EXPECT_EQ(done.taken, text.size());
  std::string expected;
  for (std::size_t i = 0; i < text.size(); ++i) expected += "\xC3\xA9";
  EXPECT_EQ(into, expected);
}

TEST(CharsetConverter, NearSpellingsAreCountedAndTheStateStartsAnew) {
  CharsetConverter converter("CP437//TRANSLIT", "UTF-8");
  ASSERT_TRUE(converter.Ready());
  std::string exactly;
  const CharsetConverter::Converted exact = converter.Convert("\xC3\xA9", exactly);
  std::string nearly;
  // CP437 has no low quotation mark, so this one is spelled by a substitute, which //TRANSLIT
  // permits.
  const CharsetConverter::Converted near = converter.Convert("\xE2\x80\x9E", nearly);
  EXPECT_EQ(exact.stop, Stop::kDone);
  EXPECT_EQ(exact.inexact, 0U);
  EXPECT_EQ(exactly, "\x82");
  EXPECT_EQ(near.stop, Stop::kDone);
  EXPECT_EQ(near.inexact, 1U);
  // Which substitute comes is not fixed here, only that there is one and that it is not the input
  // passed through.
  EXPECT_FALSE(nearly.empty());
  EXPECT_NE(nearly, "\xE2\x80\x9E");
}

TEST(CharsetConverter, AnUnknownSetIsNotReadyAndTakesNothing) {
  CharsetConverter converter("UTF-8", "NO-SUCH-SET-AT-ALL");
  std::string into;
  const CharsetConverter::Converted done = converter.Convert("abc", into);
  EXPECT_FALSE(converter.Ready());
  EXPECT_EQ(done.stop, Stop::kInvalid);
  // Both numbers are unsigned, so the sum is zero only when each of them is.
  EXPECT_EQ(done.taken + into.size(), 0U);
}

}  // namespace
}  // namespace film::catalogue
