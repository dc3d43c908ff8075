// Search keys: a query word typed without umlauts meets the German
// spellings of a text, one typed with them only those letters; case and
// accents never count. Title keys bring the article forms of one title
// together and keep other titles apart; the year of a note is four digits
// in the years of film.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/cp437.h"
#include "catalogue/fold.h"

namespace film::catalogue {
namespace {

// `utf8` as code page 437, as a catalogue holds it.
std::string Cp437(std::string_view utf8) {
  std::string bytes;
  EXPECT_EQ(AppendUtf8AsCp437(utf8, bytes), std::string_view::npos) << utf8;
  return bytes;
}

bool Finds(std::string_view query, std::string_view textUtf8) {
  std::string key;
  AppendUtf8Key(query, key);
  KeyPattern pattern(key);
  std::string text;
  AppendCp437Key(Cp437(textUtf8), text);
  return pattern.Found(text);
}

TEST(SearchKey, QueryWordsMeetTextsByCaseAccentsAndGermanSpellings) {
  struct Case {
    std::string_view query;
    std::string_view text;
    bool found;
  };
  const std::vector<Case> cases = {
      {"ärzte", "Die Ärzte", true},
      {"ARZTE", "Die Ärzte", true},
      {"Aerzte", "Die Ärzte", true},
      {"arzte", "Die Ärzte", true},
      {"ÄRZTE", "Die Ärzte", true},
      {"ärzte", "Die Aerzte", false},  // an umlaut typed matches only itself
      {"ärzte", "Die Arzte", false},
      {"arzte", "Die Aerzte", false},
      {"strasse", "Die Straße", true},
      {"STRASSE", "Die Straße", true},
      {"straße", "Die Straße", true},
      {"STRAẞE", "Die Straße", true},
      {"Straße", "Die Strasse", false},
      {"stras", "Die Straße", true},   // a word may end inside a letter's spelling
      {"erzte", "Die Ärzte", true},    // or begin inside one
      {"muller", "Müller", true},
      {"mueller", "MÜLLER", true},
      {"moerder", "Mörder", true},
      {"mörder", "Moerder", false},
      {"cafe", "Café", true},
      {"CAFÉ", "cafe", true},          // accents count on neither side
      {"ETRE", "être", true},
      {"noel", "Noël", true},
      {"aeon", "Æon", true},
      {"LODZ", "Lódz", true},
      {"ñ", "Mañana", true},
      {"n", "Ñ", true},
      {"boot", "Das Boot", true},
      {"boote", "Das Boot", false},
      {"", "anything", true},
      {"ae", "Ä", true},
      {"aee", "Äe", true},
      {"aea", "Äa", true},
      {"aeb", "Äa", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Finds(c.query, c.text), c.found) << c.query << " in " << c.text;
  }
}

TEST(SearchKey, LettersOutsideCodePage437FoldInQueries) {
  std::string key;
  AppendUtf8Key("ŐŁŒĲ", key);
  EXPECT_EQ(key, "oloeij");
  key.clear();
  AppendUtf8Key("ΣΩ", key);
  std::string small;
  AppendUtf8Key("σω", small);
  EXPECT_EQ(key, small);
  key.clear();
  AppendUtf8Key("a\tb\x7f", key);
  EXPECT_EQ(key, "a b ");
}

TEST(SearchKey, APatternIsUsedAgainForManyTexts) {
  std::string key;
  AppendUtf8Key("oe", key);
  KeyPattern pattern(key);
  std::string first;
  AppendCp437Key(Cp437("Schön"), first);
  std::string second;
  AppendCp437Key(Cp437("Schon"), second);
  EXPECT_TRUE(pattern.Found(first));
  EXPECT_FALSE(pattern.Found(second)) << "nothing of the first text is left over";
  EXPECT_TRUE(pattern.Found(first));
}

TEST(TitleKey, ArticleFormsMeetAndOtherTitlesStayApart) {
  struct Case {
    std::string_view title;
    std::string_view key;
  };
  const std::vector<Case> cases = {
      {"Das Boot", "boot"},
      {"Boot, Das", "boot"},
      {"BOOT,das", "boot"},
      {"  Das   Boot!  ", "boot"},
      {"The Third Man", "third man"},
      {"Third Man, The", "third man"},
      {"Eine Stadt", "stadt"},
      {"A", "a"},                     // an article alone stays
      {"Das", "das"},
      {", Das", "das"},
      {"M", "m"},
      {"M - Eine Stadt sucht einen Mörder", "m eine stadt sucht einen moerder"},
      {"Die Ärzte", "aerzte"},
      {"Aerzte, Die", "aerzte"},
      {"Straße: Zwei", "strasse zwei"},
      {"Solaris", "solaris"},
      {"Dark, Star", "dark star"},    // a comma before a word that is no article
      {"Der Die Das", "die das"},
      {"Café Müller", "cafe mueller"},
  };
  std::string key;
  for (const Case& c : cases) {
    TitleKey(Cp437(c.title), key);
    EXPECT_EQ(key, c.key) << c.title;
  }
}

TEST(NoteYear, FourDigitsInTheYearsOfFilm) {
  struct Case {
    std::string_view note;
    std::uint16_t year;
  };
  const std::vector<Case> cases = {
      {"1981, Drama, 149 Min.", 1981},
      {"Drama (2002)", 2002},
      {"1880", 1880},
      {"2099", 2099},
      {"1879, 2100", 0},
      {"12345 1972", 1972},           // a longer number is no year
      {"149 Min.", 0},
      {"", 0},
      {"Teil 2, 1972/2002", 1972},
      {"x1999y", 1999},
  };
  for (const Case& c : cases) EXPECT_EQ(NoteYear(c.note), c.year) << c.note;
}

}  // namespace
}  // namespace film::catalogue
