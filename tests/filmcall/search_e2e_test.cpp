// filmcall find and dupes run as a user runs them: the built
// filmcall_testcell on a temporary catalogue folder under a pseudo-terminal,
// in a UTF-8 locale (find's table of queries runs in process, in
// reading_commands_test.cpp). find prints in the terminal's characters; dupes
// meets the article forms, a short title beside a long one, a remake and
// plain copies; every JSON Lines line of both parses and gives the texts
// back, quotes, backslashes and control bytes too.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/cp437.h"
#include "film_settings.h"
#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/json_check.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

using test::JsonText;
using test::JsonWord;
using test::RunResult;

using Entry = test::Utf8Entry;

// A newline ends a line rather than starting one, so "a\n\nb\n" gives "a", "" and "b": blank lines
// inside the output count, while the final newline adds no element.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The base class gives the tests their temporary folder dir_, the programs' folder bin_, and
// WriteCatalogue and Call.
class SearchEndToEnd : public test::FilmcallFolder {
 protected:
  // The locale is fixed here so that the umlauts in the expected texts compare as UTF-8. A test
  // that needs another locale or program has to go through Call itself, as the LC_ALL=C run below
  // does.
  [[nodiscard]] RunResult Search(std::vector<std::string> args) const {
    return test::Run(Call(std::move(args), {"LC_ALL=C.UTF-8"}));
  }

  // The entry numbers of find's text lines.
  static std::vector<int> Numbers(const RunResult& result) {
    // Blank lines and headings such as "likely the same:" carry no number and are passed over,
    // since std::stoi would throw on them.
    std::vector<int> numbers;
    for (const std::string& line : Lines(result.standardOutput)) {
      if (line.empty() || line.ends_with(":")) continue;
      // std::stoi skips the padding in front and stops at the first character that is no digit, so
      // "    2  Die Straße" gives 2.
      numbers.push_back(std::stoi(line));
    }
    return numbers;
  }
};

// The long title of entry 4 holds its word past column 44, where the
// listing cuts it.
const std::vector<Entry> kFindCatalogue = {
    {"Die Ärzte", "Konzert, 1996"},                                          // 1
    {"Die Straße", "1954, Fellini"},                                         // 2
    {"Die Strasse", "Remake"},                                               // 3
    {"Ein sehr langer Titel, der weit über die Spalten geht: Zauberberg",  // 4
     "Notiz, die erst nach der einunddreißigsten Spalte Gold sagt"},
    {"Café Müller", "Tanz"},                                                 // 5
    {"Boot", "Ärzte im Boot"},                                               // 6
};

TEST_F(SearchEndToEnd, FindPrintsNumberTitleAndNoteInTheTerminalsCharacters) {
  WriteCatalogue(kFindCatalogue);
  RunResult result = Search({"find", "Straße"});
  // The number is set right in five columns. Comparing the whole output also shows that a query
  // with ß leaves out entry 3, "Die Strasse", whereas the query "grosse" further down does find
  // "Größe".
  EXPECT_EQ(result.standardOutput, "    2  Die Straße  |  1954, Fellini\n") << result.Describe();
  // Goes past Search to get the plain C locale. The entry must still be found and fill one line;
  // what stands in place of ß is left open, only its two UTF-8 bytes may not appear.
  result = test::Run(Call({"find", "Straße"}, {"LC_ALL=C"}));
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(Lines(result.standardOutput).size(), 1u) << result.Describe();
  EXPECT_EQ(result.standardOutput.find("\xC3\x9F"), std::string::npos)
      << "no UTF-8 for a terminal of ASCII: " << result.standardOutput;
}

TEST_F(SearchEndToEnd, FindRefusesAQueryWithoutWordsAndAMissingCatalogue) {
  WriteCatalogue(kFindCatalogue);
  // In turn: an empty query, one of blanks, a field prefix with no word after it, no query at all,
  // and an unknown format with a good query. They must all end with status 2 and the usage on
  // standard error, leaving standard output empty for whoever reads it through a pipe.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"find", ""},
                                             {"find", "  "},
                                             {"find", "title:"},
                                             {"find"},
                                             {"find", "--format", "xml", "boot"}}) {
    const RunResult result = Search(args);
    EXPECT_TRUE(result.exited && result.exitStatus == 2) << result.Describe();
    EXPECT_EQ(result.standardOutput, "") << result.Describe();
    EXPECT_NE(result.standardError.find("usage"), std::string::npos) << result.Describe();
  }
  // Two words without quotes: the second is no directory, and the quotes
  // are shown, as a shell word that pastes back whatever the words hold.
  const RunResult unquoted = Search({"find", "die", "boot"});
  // The argument after the query is taken as the catalogue folder, which is why "boot" is reported
  // as a directory.
  EXPECT_TRUE(unquoted.exited && unquoted.exitStatus == 2) << unquoted.Describe();
  EXPECT_NE(unquoted.standardError.find(
                "there is no directory boot; a query of several words goes in quotes: "
                "filmcall find 'die boot'"),
            std::string::npos)
      << unquoted.Describe();
  // A single quote cannot stand inside single quotes, so the hint closes them, adds \' and opens
  // them again: it's becomes 'it'\''s. $HOME stays inside the quotes, where a shell would not
  // expand it.
  const RunResult dollar = Search({"find", "it's", "$HOME"});
  EXPECT_NE(dollar.standardError.find("filmcall find 'it'\\''s $HOME'"), std::string::npos)
      << dollar.Describe();
  // Comes last in this test because the catalogue is incomplete from here on; the error has to
  // name the file that is gone.
  std::filesystem::remove(dir_ / "film2.inf");
  const RunResult result = Search({"find", "boot"});
  EXPECT_TRUE(result.exited && result.exitStatus == 2) << result.Describe();
  EXPECT_NE(result.standardError.find("film2.inf"), std::string::npos) << result.Describe();
}

// Writes to /dev/full fail as on a full disk. The commands must then end with 2, not with the 0 of
// a successful find or the 1 of a dupes that found groups.
TEST_F(SearchEndToEnd, AStandardOutputThatCannotBeWrittenIsAnError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Two equal entries, so that dupes has a group to print; with nothing to write it would never
  // meet the failing output.
  WriteCatalogue({{"Solaris", "1972"}, {"Solaris", "1972"}});
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"find", "solaris"}, {"dupes"}}) {
    // With sh -c the first argument after the script becomes $0 and the rest "$@", so the
    // program's path goes first. Only standard output is redirected, which leaves the error
    // message readable, and exec makes the status the program's own.
    test::RunOptions options = Call({"-c", "exec \"$0\" \"$@\" >/dev/full",
                                     (bin_ / "filmcall_testcell").string()});
    options.program = "/bin/sh";
    // Added behind the program's path, so that the shell hands them on as "$@".
    options.arguments.insert(options.arguments.end(), args.begin(), args.end());
    const RunResult result = test::Run(options);
    EXPECT_TRUE(result.exited && result.exitStatus == 2) << result.Describe();
    EXPECT_NE(result.standardError.find("standard output could not be written"),
              std::string::npos)
        << result.Describe();
  }
}

TEST_F(SearchEndToEnd, FindReadsPastTheListingsLimit) {
  std::vector<Entry> entries;
  for (int n = 1; n <= 800; ++n) {
    // Only entry 761 can match, and only by its note: "grosse" has to meet "Größe", with ö read as
    // o and ß as ss.
    entries.push_back({"Film " + std::to_string(n), n == 761 ? "Größe" : "Notiz"});
  }
  WriteCatalogue(entries);
  const RunResult result = Search({"find", "grosse", dir_.string()});
  EXPECT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  EXPECT_EQ(Numbers(result), std::vector<int>{761}) << result.standardOutput;
}

TEST_F(SearchEndToEnd, DupesGroupsTitlesThatLookLikeOneFilm) {
  std::vector<test::Utf8Entry> films = test::LookAlikeFilms();
  // Pairs with entry 9, "Die Ärzte": the article stands behind the comma and Ä is spelled Ae.
  // Neither has a note, hence no year, and they still count as likely the same.
  films.push_back({"Aerzte, Die", ""});  // 10
  WriteCatalogue(films);
  const RunResult result = Search({"dupes"});
  // Status 1 means that groups were found, 0 that there were none. The groups come in the order of
  // their first entries, 1, 3, 7 and 9, with a blank line between them but none at the end.
  // Entries 2 and 5 belong to no group and must not show up.
  EXPECT_TRUE(result.exited && result.exitStatus == 1) << result.Describe();
  EXPECT_EQ(result.standardOutput,
            "likely the same:\n"
            "    1  Das Boot  |  1981, Drama\n"
            "    4  Boot, Das  |  1981\n"
            "\n"
            "same title, other years:\n"
            "    3  Solaris  |  1972, Tarkowski\n"
            "    6  Solaris  |  2002, Soderbergh\n"
            "\n"
            "likely the same:\n"
            "    7  Stalker  |  1979\n"
            "    8  STALKER!  |  1979\n"
            "\n"
            "likely the same:\n"
            "    9  Die Ärzte\n"
            "   10  Aerzte, Die\n")
      << result.Describe();
}

TEST_F(SearchEndToEnd, DupesFindsNoneInACatalogueOfDifferentFilms) {
  // "M" opens the longer title and shares its year, which must not be enough to group the two.
  WriteCatalogue({{"M", "1931"}, {"M - Eine Stadt sucht einen Mörder", "1931"}, {"Boot", ""}});
  const RunResult result = Search({"dupes", dir_.string()});
  EXPECT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  EXPECT_EQ(result.standardOutput, "") << result.Describe();
}

TEST_F(SearchEndToEnd, DupesPrintsGroupsLargerThanItHoldsAtOnce) {
  // Two years of one title: 1200 entries each, so "likely the same" twice,
  // each entry once, printed over several passes.
  std::vector<Entry> entries;
  // Odd numbers get 1972 and even ones 2002, so the two groups interleave through the whole
  // catalogue and neither can be gathered from one stretch of it.
  for (int n = 1; n <= 2400; ++n) entries.push_back({"Solaris", n % 2 == 1 ? "1972" : "2002"});
  // A film without a partner, which may not appear in the output.
  entries.push_back({"Stalker", "1979"});
  WriteCatalogue(entries);
  const RunResult result = Search({"dupes"});
  EXPECT_TRUE(result.exited && result.exitStatus == 1) << result.Describe();
  std::vector<std::string> expected = {"likely the same:"};
  for (int n = 1; n <= 2400; n += 2) {
    // Pads the number to five columns: 9 gets four blanks, 99 three, 999 two and 2399 one.
    expected.push_back(std::string(n < 1000 ? (n < 100 ? (n < 10 ? 4 : 3) : 2) : 1, ' ') +
                       std::to_string(n) + "  Solaris  |  1972");
  }
  // The empty string is the blank line between groups. The heading stands once for each group,
  // however many passes its entries take.
  expected.insert(expected.end(), {"", "likely the same:"});
  for (int n = 2; n <= 2400; n += 2) {
    expected.push_back(std::string(n < 1000 ? (n < 100 ? (n < 10 ? 4 : 3) : 2) : 1, ' ') +
                       std::to_string(n) + "  Solaris  |  2002");
  }
  EXPECT_EQ(Lines(result.standardOutput), expected);
}

// 100001 entries are one more than the limit named in the message.
TEST_F(SearchEndToEnd, DupesRefusesACatalogueLargerThanItCompares) {
  std::vector<std::string> lines;
  for (int n = 1; n <= 100001; ++n) {
    // The lines are built with the same key start and period that scramble the catalogue below;
    // the two have to agree.
    lines.push_back(test::CleanLine("F" + std::to_string(n), static_cast<std::size_t>(n),
                                    {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod}));
  }
  const std::string file =
      test::ScrambledCatalogue(lines, {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod});
  // Both files get the same content, so their numbers of entries match and the size is what dupes
  // refuses.
  test::WriteFile(dir_ / "film1.inf", file);
  test::WriteFile(dir_ / "film2.inf", file);
  const RunResult result = Search({"dupes"});
  EXPECT_TRUE(result.exited && result.exitStatus == 2) << result.Describe();
  EXPECT_NE(result.standardError.find("holds more entries than dupes compares (at most 100000"),
            std::string::npos)
      << result.Describe();
  EXPECT_EQ(result.standardOutput, "");
}

TEST_F(SearchEndToEnd, JsonLinesParseAndGiveTheTextsBack) {
  // 0x00 is the one byte of code page 437 that stays a control character.
  const std::string odd = std::string("say \"hi\" \\ back") + '\0' + "slash";
  WriteCatalogue({{odd, "1999 " + odd}, {odd, "Ärzte"}, {"Straße", "ß"}});
  RunResult result = Search({"find", "--format", "jsonl", "say"});
  EXPECT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  std::vector<std::string> lines = Lines(result.standardOutput);
  // An ASSERT, since the loop expects exactly entries 1 and 2; the third entry has no "say".
  ASSERT_EQ(lines.size(), 2u) << result.Describe();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto fields = test::ParseJsonObject(lines[i]);
    ASSERT_TRUE(fields.has_value()) << lines[i];
    EXPECT_EQ(fields->size(), 3u) << lines[i];
    EXPECT_EQ(fields->at("entry"), JsonWord(std::to_string(i + 1)));
    EXPECT_EQ(fields->at("title"), JsonText(odd));
    EXPECT_EQ(fields->at("note"), JsonText(i == 0 ? "1999 " + odd : "Ärzte"));
  }

  // Uses the joined form --format=jsonl, where find above takes the format as a separate argument.
  result = Search({"dupes", "--format=jsonl"});
  EXPECT_TRUE(result.exited && result.exitStatus == 1) << result.Describe();
  lines = Lines(result.standardOutput);
  ASSERT_EQ(lines.size(), 2u) << result.Describe();
  // The first note begins with 1999, the second holds no year and must give null. A missing year
  // does not keep two equal titles apart: both lines carry group 1 and "likely-same".
  const std::vector<test::JsonValue> years = {JsonWord("1999"), JsonWord("null")};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto fields = test::ParseJsonObject(lines[i]);
    ASSERT_TRUE(fields.has_value()) << lines[i];
    EXPECT_EQ(fields->at("group"), JsonWord("1"));
    EXPECT_EQ(fields->at("kind"), JsonText("likely-same"));
    EXPECT_EQ(fields->at("entry"), JsonWord(std::to_string(i + 1)));
    EXPECT_EQ(fields->at("title"), JsonText(odd));
    EXPECT_EQ(fields->at("year"), years[i]);
  }
}

TEST_F(SearchEndToEnd, ExportJsonLinesHoldEveryEntryInEitherOrder) {
  // The leading "=" is what a spreadsheet would take for a formula; JSON Lines must give it back
  // unchanged.
  const std::string odd = std::string("=say \"hi\" \\ back") + '\0' + "slash";
  WriteCatalogue({{"Zauberberg", odd}, {odd, ""}, {"Ärzte", "ß"}});
  struct Case {
    std::vector<std::string> args;
    std::vector<int> entries;
  };
  const std::vector<Entry> expected = {{"Zauberberg", odd}, {odd, ""}, {"Ärzte", "ß"}};
  // Sorted, "=say" comes before the letters and "Ärzte" before "Zauberberg", so Ä sorts as a
  // letter near A and not by its byte value, which lies above Z.
  for (const Case& c : std::vector<Case>{{{"export", "--format", "jsonl"}, {1, 2, 3}},
                                         {{"export", "--sorted", "--format=jsonl"}, {2, 3, 1}}}) {
    const RunResult result = Search(c.args);
    EXPECT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
    const std::vector<std::string> lines = Lines(result.standardOutput);
    ASSERT_EQ(lines.size(), c.entries.size()) << result.Describe();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto fields = test::ParseJsonObject(lines[i]);
      ASSERT_TRUE(fields.has_value()) << lines[i];
      // Entry numbers start at 1, the vector at 0. Sorting moves the lines, but the entries keep
      // their catalogue numbers.
      const Entry& entry = expected[static_cast<std::size_t>(c.entries[i] - 1)];
      EXPECT_EQ(fields->at("entry"), JsonWord(std::to_string(c.entries[i]))) << lines[i];
      EXPECT_EQ(fields->at("title"), JsonText(entry.title)) << lines[i];
      EXPECT_EQ(fields->at("note"), JsonText(entry.note)) << "no formula guard: " << lines[i];
    }
  }
  // The two options contradict each other and are refused before anything is printed.
  const RunResult excel = Search({"export", "--excel", "--format", "jsonl"});
  EXPECT_TRUE(excel.exited && excel.exitStatus == 2) << excel.Describe();
  EXPECT_EQ(excel.standardOutput, "");
}

TEST_F(SearchEndToEnd, CheckJsonLinesSayWhatItsTextLinesSay) {
  WriteCatalogue(kFindCatalogue);
  // Together with the two catalogue files these make five, which check later reports as five
  // lines.
  for (const char* name : {"film3.inf", "film4.inf", "film5.inf"}) test::WriteFile(dir_ / name, "");
  const RunResult packed = test::Run(Call({"pack"}));
  ASSERT_TRUE(packed.exited && packed.exitStatus == 0) << packed.Describe();
  // Both changes must follow pack, which would otherwise take them in. Three bytes of 0xFF are no
  // packed file, so film3 is damaged; film2 itself stays whole, and only its text file grows by
  // one byte.
  test::WriteFile(dir_ / "film3", "\xff\xff\xff");                 // damaged
  test::WriteFile(dir_ / "film2.inf", test::ReadFile(dir_ / "film2.inf") + "x");  // differs
  // Both runs see the same folder, so their lines can be compared pair by pair.
  const RunResult text = Search({"check", "--against"});
  const RunResult json = Search({"check", "--format", "jsonl", "--against"});
  EXPECT_TRUE(json.exited && json.exitStatus == 1) << json.Describe();
  EXPECT_EQ(json.exitStatus, text.exitStatus);
  const std::vector<std::string> lines = Lines(json.standardOutput);
  ASSERT_EQ(lines.size(), 5u) << json.Describe();
  std::vector<std::map<std::string, test::JsonValue>> files;
  for (const std::string& line : lines) {
    const auto fields = test::ParseJsonObject(line);
    ASSERT_TRUE(fields.has_value()) << line;
    files.push_back(*fields);
  }
  const std::vector<std::string> textLines = Lines(text.standardOutput);
  ASSERT_EQ(textLines.size(), 5u) << text.Describe();
  // film1: whole and the same; its bytes and CRC as the text line has them.
  EXPECT_EQ(files[0].at("file"), JsonText("film1"));
  EXPECT_EQ(files[0].at("state"), JsonText("whole"));
  EXPECT_EQ(files[0].at("same"), JsonWord("true"));
  EXPECT_EQ(files[0].at("against"), JsonText("film1.inf"));
  // The text line is rebuilt from the JSON fields, so the two forms are held to each other without
  // a CRC written into the test.
  EXPECT_EQ(textLines[0], "film1: whole, " + files[0].at("bytes").text + " bytes, CRC " +
                              files[0].at("crc").text + "; the same as film1.inf");
  // The size is that of the unpacked text, not of the packed file.
  EXPECT_EQ(files[0].at("bytes"),
            JsonWord(std::to_string(test::ReadFile(dir_ / "film1.inf").size())));
  // film2: whole, but differs from its changed text file.
  // (one byte more than the packed file gives, which the first read of the
  // text file already holds)
  EXPECT_NE(textLines[1].find("; differs from film2.inf ("), std::string::npos) << textLines[1];
  EXPECT_EQ(files[1].at("same"), JsonWord("false"));
  // Counts the text file as it is now, with the added "x".
  EXPECT_EQ(files[1].at("against_bytes"),
            JsonWord(std::to_string(test::ReadFile(dir_ / "film2.inf").size())));
  // A manifest has text lines only, so asking for JSON Lines as well is refused with nothing on
  // standard output.
  const RunResult both = Search({"check", "--manifest", "SUMS", "--format", "jsonl"});
  EXPECT_TRUE(both.exited && both.exitStatus == 2) << both.Describe();
  EXPECT_EQ(both.standardOutput, "") << both.Describe();
  EXPECT_NE(both.standardError.find("--manifest gives text lines only"), std::string::npos);
  // film3: damaged, with the reason the text line names.
  EXPECT_EQ(files[2].at("state"), JsonText("damaged"));
  EXPECT_EQ(textLines[2], "film3: damaged (" + files[2].at("reason").text + ")");
}

}  // namespace
}  // namespace film
