// The words of messages: a shell word always quoted, a quote inside it
// closed, escaped and reopened, so that the line pastes back into sh.
#include "filmcall/words.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace film::call
