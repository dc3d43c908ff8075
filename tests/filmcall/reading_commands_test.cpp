// The reading commands' logic in process, through FilmcallMain on a
// temporary catalogue folder: find's matching as a table of queries (case,
// accents, the German spellings, fields, words past the listing's columns)
// and export's formats; the end-to-end tests keep what needs a process or a
// terminal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "film_settings.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/filmcall_in_process.h"
#include "tests/support/temp_folder.h"

namespace film::test {
namespace {

constexpr LineKeys kKeys{settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod};

class ReadingCommands : public TempDirectory {
 protected:
  void SetUp() override {
    TempDirectory::SetUp();
    // find takes the query and prints in the locale's character set.
    ASSERT_EQ(::setenv("LC_ALL", "C.UTF-8", 1), 0);
  }
  void TearDown() override {
    ::unsetenv("LC_ALL");
    TempDirectory::TearDown();
  }
  [[nodiscard]] Ended Filmcall(std::vector<std::string> words) const {
    words.push_back(dir_.string());
    return FilmcallInProcess(words, kKeys);
  }
  // The entry numbers of find's text lines.
  static std::vector<int> Numbers(const std::string& out) {
    std::vector<int> numbers;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) numbers.push_back(std::stoi(line));
    return numbers;
  }
};

TEST_F(ReadingCommands, FindsByCaseAccentsAndGermanSpellings) {
  // The long title of entry 4 holds its word past column 44, where the
  // listing cuts it.
  PutEntries({{"Die Ärzte", "Konzert, 1996"},                                         // 1
              {"Die Straße", "1954, Fellini"},                                        // 2
              {"Die Strasse", "Remake"},                                              // 3
              {"Ein sehr langer Titel, der weit über die Spalten geht: Zauberberg",  // 4
               "Notiz, die erst nach der einunddreißigsten Spalte Gold sagt"},
              {"Café Müller", "Tanz"},                                                // 5
              {"Boot", "Ärzte im Boot"}},                                             // 6
             kKeys);
  struct Case {
    std::string query;
    int status;
    std::vector<int> entries;
  };
  const std::vector<Case> cases = {
      {"ärzte", 0, {1, 6}},
      {"ARZTE", 0, {1, 6}},
      {"Aerzte", 0, {1, 6}},
      {"arzte", 0, {1, 6}},
      {"title:ärzte", 0, {1}},
      {"note:ärzte", 0, {6}},
      {"strasse", 0, {2, 3}},
      {"Straße", 0, {2}},
      {"fellini strasse", 0, {2}},  // two words, one in the title, one in the note
      {"1954 Straße", 0, {2}},
      {"title:fellini", 1, {}},
      {"zauberberg", 0, {4}},  // past column 44 of the title
      {"gold", 0, {4}},        // past column 31 of the note
      {"cafe MULLER", 0, {5}},
      {"tanz title:cafe note:tanz", 0, {5}},
      {"nirgends", 1, {}},
  };
  for (const Case& c : cases) {
    const Ended ended = Filmcall({"find", c.query});
    EXPECT_EQ(ended.status, c.status) << c.query << "\n" << ended.err;
    EXPECT_EQ(Numbers(ended.out), c.entries) << c.query << "\n" << ended.out;
  }
  EXPECT_EQ(Filmcall({"find", "Straße"}).out, "    2  Die Straße  |  1954, Fellini\n");
}

TEST_F(ReadingCommands, ExportWritesEachFormat) {
  WriteFile(dir_ / "film1.inf",
            ScrambledCatalogue({"=HYPERLINK(1)", "a;b", "Der \"Pate\"", "x,y"}, kKeys));
  WriteFile(dir_ / "film2.inf", ScrambledCatalogue({"-3", "@x", "'q", "+"}, kKeys));
  struct Case {
    std::vector<std::string> options;
    std::string csv;
  };
  const std::vector<Case> cases = {
      {{}, "title,note\r\n=HYPERLINK(1),-3\r\na;b,@x\r\n\"Der \"\"Pate\"\"\",'q\r\n\"x,y\",+\r\n"},
      {{"--excel"},
       "\xEF\xBB\xBFtitle;note\r\n'=HYPERLINK(1);'-3\r\n\"a;b\";'@x\r\n"
       "\"Der \"\"Pate\"\"\";''q\r\nx,y;'+\r\n"},
      {{"--delimiter", "|"},
       "title|note\r\n=HYPERLINK(1)|-3\r\na;b|@x\r\n\"Der \"\"Pate\"\"\"|'q\r\nx,y|+\r\n"},
      {{"--excel", "--delimiter=,"},
       "\xEF\xBB\xBFtitle,note\r\n'=HYPERLINK(1),'-3\r\na;b,'@x\r\n"
       "\"Der \"\"Pate\"\"\",''q\r\n\"x,y\",'+\r\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(args.size() > 1 ? args[1] : "plain");
    const Ended ended = Filmcall(args);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, c.csv);
    EXPECT_EQ(ended.err, "");
  }
  for (const std::string bad : {"", "ab", "\"", "\xC3\xA4"}) {
    const Ended ended = Filmcall({"export", "--delimiter", bad});
    EXPECT_EQ(ended.status, 2) << bad;
    EXPECT_EQ(ended.out, "") << bad;
    EXPECT_NE(ended.err.find("filmcall: export: --delimiter takes one character other than a "
                             "double quote, CR or LF, such as ';' or a tab; '" + bad +
                             "' is not one\n"),
              std::string::npos)
        << ended.err;
  }
}

}  // namespace
}  // namespace film::test
