// The words of messages: a shell word always quoted, a quote inside it
// closed, escaped and reopened, so that the line pastes back into sh.
#include "filmcall/catalogue_words.h"
#include "filmcall/words.h"

#include <gtest/gtest.h>

#include <string>

namespace film::call {
namespace {

TEST(ShellQuoted, EveryWordInSingleQuotes) {
  struct Case {
    const char* text;
    const char* quoted;
  };
  for (const Case& c : {Case{"film1.inf", "'film1.inf'"}, Case{"my film1.inf", "'my film1.inf'"},
                        Case{"", "''"}, Case{"it's", "'it'\\''s'"}, Case{"$HOME;`x`", "'$HOME;`x`'"},
                        Case{"''", "''\\'''\\'''"}}) {
    EXPECT_EQ(ShellQuoted(c.text), c.quoted) << c.text;
  }
}

// What could steer a terminal or turn a line around is shown as a visible
// escape, in a shell word too; every other character, umlauts among them,
// stays.
TEST(Visible, ControlsDirectionMarksAndBrokenUtf8AreShownAsEscapes) {
  struct Case {
    const char* label;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "Die Stra\xC3\x9F" "e", "Die Stra\xC3\x9F" "e"},
      {"escape sequence", "a\x1b[2Jb", "a\\x1b[2Jb"},
      {"bell, delete, line feed", "\x07\x7f\n", "\\x07\\x7f\\x0a"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"C1 control (CSI)", "a\xC2\x9B" "31mb", "a\\u009b31mb"},
      {"C1 control as a lone byte", "a\x9B" "31mb", "a\\x9b31mb"},
      {"no-break space is no control", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"right-to-left override", "abc\xE2\x80\xAE" "fdp.exe", "abc\\u202efdp.exe"},
      {"left-to-right embedding", "\xE2\x80\xAA" "x", "\\u202ax"},
      {"right-to-left mark", "x\xE2\x80\x8F", "x\\u200f"},
      {"arabic letter mark", "x\xD8\x9C", "x\\u061c"},
      {"first strong isolate", "\xE2\x81\xA8" "y", "\\u2068y"},
      {"pop directional isolate", "y\xE2\x81\xA9", "y\\u2069"},
      {"en dash stays", "a\xE2\x80\x93" "b", "a\xE2\x80\x93" "b"},
      {"four bytes stay", "\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},
      {"cut short", "a\xE2\x80", "a\\xe2\\x80"},
      {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Visible(c.text), c.shown) << c.label;
    EXPECT_EQ(ShellQuoted(c.text), "'" + c.shown + "'") << c.label;
  }
}

// A character code page 437 lacks is named with its spelling, unless the
// spelling could steer the terminal or turn the line around: then by its
// number alone.
TEST(NamedCharacter, OnlyHarmlessSpellingsAreShown) {
  EXPECT_EQ(NamedCharacter(U'\u201E', "\xE2\x80\x9E", true), "the character \xE2\x80\x9E (U+201E)");
  EXPECT_EQ(NamedCharacter(U'\u202E', "\xE2\x80\xAE", true), "the character U+202E");
  EXPECT_EQ(NamedCharacter(U'\u009B', "\xC2\x9B", true), "the control character U+009B");
}

}  // namespace
}  // namespace film::call
