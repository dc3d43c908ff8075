// edit and remove by content (--match QUERY) and with a title guard
// (--if-title TITLE), run as a user runs them: the built filmcall_testcell
// on a temporary catalogue folder under a pseudo-terminal. A match of one
// entry changes that entry; a match of none or of several writes nothing
// and lists the candidates exactly as find lists them, in the terminal's
// characters; a guard lets the change through only when the entry has that
// title as find folds it. (The wrong command lines are in the table of
// edit_e2e_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "film_settings.h"
#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_writing.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunResult;

constexpr LineKeys kKeys{settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod};

const test::EntryList kFilms = {{"Alien", "1979"},
                                {"Das Boot", "1981, Drama"},
                                {"M\x81nchen", "2005"},
                                {"Stalker", "1979"},
                                {"Solaris", "1972"}};
constexpr const char* kOlderNow =
    "the packed files and fil.001 are older now: filmcall pack, filmcall list\n";

class MatchGuardE2e : public test::FilmcallFolder {
 protected:
  void SetUp() override {
    test::FilmcallFolder::SetUp();
    const catalogue::WriteResult written = test::WriteEntries(dir_.string(), kFilms, kKeys);
    ASSERT_EQ(written.outcome, catalogue::WriteResult::Outcome::kWritten) << written.step;
  }

  RunResult Filmcall(std::vector<std::string> args, std::vector<std::string> environment = {
                                                        "LC_ALL=C.UTF-8"}) {
    RunResult result = test::Run(Call(std::move(args), std::move(environment)));
    EXPECT_TRUE(result.exited) << result.Describe();
    return result;
  }

  // The catalogue as filmcall export gives it, without its heading.
  std::string Export() {
    const RunResult result = Filmcall({"export"});
    EXPECT_EQ(result.exitStatus, 0) << result.Describe();
    return result.standardOutput.substr(result.standardOutput.find('\n') + 1);
  }

  // The two files' bytes, for "nothing written".
  std::string Pair() const {
    return ReadFile(dir_ / "film1.inf") + "|" + ReadFile(dir_ / "film2.inf");
  }
};

// The export of kFilms without the entries numbered in `gone`.
std::string ExportWithout(std::vector<std::size_t> gone) {
  const std::vector<std::string> rows = {"Alien,1979", "Das Boot,\"1981, Drama\"",
                                         "München,2005", "Stalker,1979", "Solaris,1972"};
  std::string text;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (std::find(gone.begin(), gone.end(), i + 1) == gone.end()) text += rows[i] + "\r\n";
  }
  return text;
}

TEST_F(MatchGuardE2e, AMatchOfOneEntryChangesThatEntry) {
  RunResult result = Filmcall({"remove", "--match", "das boot"});
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardOutput,
            std::string("remove: removed entry 2: \"Das Boot\" / \"1981, Drama\"\n"
                        "remove: the entries after entry 2 are numbered lower now, 4 left\n"
                        "remove: ") +
                kOlderNow);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(Export(), ExportWithout({2}));

  // Typed without the umlaut, from another folder, the directory given.
  result = test::Run(CallFrom(fs::temp_directory_path(),
                              {"edit", "--match", "title:muenchen", "--note=2005, Doku",
                               dir_.string()}));
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardOutput.rfind(
                "edit: changed entry 2: note \"2005, Doku\" (was \"2005\")\n", 0),
            0U)
      << result.Describe();
  std::string expected = ExportWithout({2});
  const std::string row = "München,2005";
  expected.replace(expected.find(row), row.size(), "München,\"2005, Doku\"");
  EXPECT_EQ(Export(), expected);
}

TEST_F(MatchGuardE2e, ADryRunByMatchSaysWhatItWouldDoAndWritesNothing) {
  const std::string pair = Pair();
  const RunResult result = Filmcall({"remove", "--dry-run", "--match", "solaris"});
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardOutput,
            "remove: would remove entry 5: \"Solaris\" / \"1972\"\n"
            "remove: dry run: nothing written\n");
  EXPECT_EQ(Pair(), pair);
}

// A query that matches several entries or none: nothing written, exit 1,
// the candidates on standard output exactly as find gives them, in the
// terminal's characters under each locale.
TEST_F(MatchGuardE2e, AMatchOfSeveralOrNoneListsTheCandidatesAsFindDoes) {
  const std::string pair = Pair();
  struct Case {
    std::vector<std::string> args;
    const char* query;
    const char* locale;
    std::size_t candidates;
  };
  for (const Case& c : {
           Case{{"remove", "--match", "1979"}, "1979", "LC_ALL=C.UTF-8", 2},
           Case{{"edit", "--title", "X", "--match", "a"}, "a", "LC_ALL=C.UTF-8", 4},
           Case{{"edit", "--note", "X", "--match=e"}, "e", "LC_ALL=C", 3},
           Case{{"remove", "--match", "tarkowski"}, "tarkowski", "LC_ALL=C.UTF-8", 0},
       }) {
    SCOPED_TRACE(c.args.front() + " " + c.query + " " + c.locale);
    const RunResult found = Filmcall({"find", c.query}, {c.locale});
    const RunResult result = Filmcall(c.args, {c.locale});
    EXPECT_EQ(result.exitStatus, 1) << result.Describe();
    EXPECT_EQ(Pair(), pair);
    if (c.candidates == 0) {
      EXPECT_EQ(found.exitStatus, 1) << found.Describe();
      EXPECT_EQ(result.standardOutput, "");
      EXPECT_EQ(result.standardError, "filmcall: " + c.args.front() +
                                          ": nothing written: no entry matches \"" + c.query +
                                          "\"\n");
      continue;
    }
    EXPECT_EQ(found.exitStatus, 0) << found.Describe();
    EXPECT_EQ(result.standardOutput, found.standardOutput);
    EXPECT_EQ(std::count(result.standardOutput.begin(), result.standardOutput.end(), '\n'),
              static_cast<long>(c.candidates))
        << result.standardOutput;
    EXPECT_EQ(result.standardError,
              "filmcall: " + c.args.front() + ": nothing written: " +
                  std::to_string(c.candidates) + " entries match \"" + c.query +
                  "\" (listed on standard output), and --match takes one: add a word to the "
                  "query, or give the entry's number with --if-title TITLE\n");
  }
}

TEST_F(MatchGuardE2e, AGuardLetsOnlyTheTitleItNames) {
  const std::string pair = Pair();
  struct Case {
    std::vector<std::string> args;
    const char* has;  // the title entry N has, as the refusal names it
  };
  // The refusals first: each writes nothing.
  for (const Case& c : {
           Case{{"remove", "2", "--if-title", "Alien"}, "Das Boot"},
           Case{{"remove", "--if-title=Das Boot", "1"}, "Alien"},
           Case{{"edit", "4", "--if-title", "Solaris", "--note", "x"}, "Stalker"},
           Case{{"edit", "3", "--if-title", "Mün", "--note", "x"}, "München"},
       }) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const RunResult result = Filmcall(c.args);
    EXPECT_EQ(result.exitStatus, 1) << result.Describe();
    EXPECT_EQ(result.standardOutput, "");
    const std::string number = c.args[1].starts_with("-") ? c.args[2] : c.args[1];
    EXPECT_EQ(result.standardError.rfind("filmcall: " + c.args.front() + ": nothing written: entry " +
                                             number + " is \"" + c.has + "\", not \"",
                                         0),
              0U)
        << result.standardError;
    EXPECT_NE(result.standardError.find("look again (filmcall find), or name the entry with "
                                        "--match"),
              std::string::npos);
    EXPECT_EQ(Pair(), pair);
  }
  // The title as find folds it: letter case, blanks, the umlaut spelled out.
  RunResult result = Filmcall({"edit", "3", "--if-title", "  MUENCHEN ", "--note", "2005, Doku"});
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  result = Filmcall({"remove", "2", "--if-title", "das boot"});
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardOutput.rfind("remove: removed entry 2: \"Das Boot\"", 0), 0U)
      << result.Describe();
  std::string expected = ExportWithout({2});
  const std::string row = "München,2005";
  expected.replace(expected.find(row), row.size(), "München,\"2005, Doku\"");
  EXPECT_EQ(Export(), expected);
}

}  // namespace
}  // namespace film
