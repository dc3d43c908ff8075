// JSON Lines: every line parses, strings come back as they went in, and no
// line holds a line break or another control byte of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/jsonl.h"
#include "tests/support/json_check.h"

namespace film::catalogue {
namespace {

using test::JsonText;
using test::JsonWord;

TEST(JsonLines, StringsOfEveryByteComeBackAsTheyWent) {
  std::vector<std::string> texts = {"", "Das Boot", "say \"hi\"", "back\\slash", "ä ß ☺",
                                    "\\\"", "ends in \\"};
  // One string of 33 bytes: 0x00 to 0x1F, then 0x7F. The zero byte is added as a char, since a C
  // string would end at it.
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += '\x7f';
  texts.push_back(controls);
  std::string line;
  for (const std::string& text : texts) {
    JsonLine(line).Number("entry", 12).String("title", text).Bool("same", false).Null("none").End();
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\n');
    // The final line break is taken off first, so one found in the body is an error.
    const std::string_view body(line.data(), line.size() - 1);
    for (const char ch : body) {
      // Where char is signed, the UTF-8 bytes of the umlauts are negative and would fail the
      // comparison with 0x20 without this cast.
      const auto byte = static_cast<unsigned char>(ch);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "a raw control byte in " << body;
    }
    const auto fields = test::ParseJsonObject(body);
    ASSERT_TRUE(fields.has_value()) << body;
    EXPECT_EQ(fields->at("entry"), JsonWord("12"));
    EXPECT_EQ(fields->at("title"), JsonText(text)) << body;
    EXPECT_EQ(fields->at("same"), JsonWord("false"));
    EXPECT_EQ(fields->at("none"), JsonWord("null"));
  }
}

TEST(JsonLines, FieldsKeepTheirOrderAndALineStartsAfresh) {
  // The old content must be gone from the result, and the second JsonLine must likewise drop the
  // first one's fields.
  std::string line = "left over";
  EXPECT_EQ(JsonLine(line).Number("entry", 3).String("title", "M").End(),
            "{\"entry\":3,\"title\":\"M\"}\n");
  EXPECT_EQ(JsonLine(line).End(), "{}\n");
}

// The round trip above proves something only if the reader itself is strict: raw control bytes,
// unknown escapes, repeated names and trailing text must all fail.
TEST(JsonCheck, TheTestReaderRefusesWhatIsNoObject) {
  for (const std::string_view bad :
       {"", "{", "{\"a\":1", "{\"a\":\"x\ty\"}", "{\"a\":\"\\q\"}", "{\"a\":1}x", "{a:1}",
        "{\"a\":1,\"a\":2}", "{\"a\":tru}", "[1]"}) {
    EXPECT_FALSE(test::ParseJsonObject(bad).has_value()) << bad;
  }
  // A valid escape must still pass, or a reader that refuses everything would satisfy the loop.
  EXPECT_TRUE(test::ParseJsonObject("{\"a\":\"\\u00e4\"}").has_value());
}

}  // namespace
}  // namespace film::catalogue
