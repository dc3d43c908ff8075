// The exit statuses of filmcall as a table of classes of outcome, run
// against the built program as a calling script would: one class gives one
// status whatever the command (0 done; 1 the command's no, a refused change,
// a run that failed; 2 a wrong command line or trouble), and no name the
// command echoes reaches the terminal raw.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/held_lock.h"

namespace film::test {
namespace {

// A folder name that would clear the screen and turn the line around, and
// how every message shows it.
const std::string kHostile = "no\x1b[2Jsuch\xE2\x80\xAE";
const std::string kHostileShown = "no\\x1b[2Jsuch\\u202e";

// Whether `text` holds a byte that could steer a terminal: a control byte
// other than LF, CR and TAB, or the right-to-left override.
bool Steers(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\r' && c != '\t') || byte == 0x7F) return true;
  }
  return text.find("\xE2\x80\xAE") != std::string::npos;
}

struct Row {
  const char* label;
  std::vector<std::string> args;
};

class ExitStatusTable : public FilmcallFolder {
 protected:
  [[nodiscard]] RunResult Filmcall(const std::vector<std::string>& args) const {
    return test::Run(Call(args));
  }
  // A standard output of `output` (such as /dev/full), opened by sh.
  [[nodiscard]] RunResult FilmcallInto(const std::string& output,
                                       const std::vector<std::string>& args) const {
    std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" >" + output,
                                      (bin_ / "filmcall_testcell").string()};
    words.insert(words.end(), args.begin(), args.end());
    RunOptions options = Call({});
    options.program = "/bin/sh";
    options.arguments = std::move(words);
    return test::Run(options);
  }
  // Two entries of one film under two spellings, packed and listed.
  void MakeCatalogue() const {
    ASSERT_EQ(Filmcall({"add", "Das Boot", "1981, Drama"}).exitStatus, 0);
    ASSERT_EQ(Filmcall({"add", "Boot, Das", "1981"}).exitStatus, 0);
    ASSERT_EQ(Filmcall({"list"}).exitStatus, 0);
    // The other three files of the set, so that pack waits for no Enter.
    for (const char* name : {"film3.inf", "film4.inf", "film5.inf"}) WriteFile(dir_ / name, "");
  }
  // Expects `status` from every row, each said once on standard error with
  // nothing that steers the terminal.
  void ExpectAll(const std::vector<Row>& rows, int status, const std::string& said = "") const {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.label);
      const RunResult result = Filmcall(row.args);
      ASSERT_TRUE(result.exited) << result.Describe();
      EXPECT_EQ(result.exitStatus, status) << result.Describe();
      EXPECT_FALSE(Steers(result.standardError + result.standardOutput + result.terminal))
          << result.Describe();
      if (!said.empty()) {
        EXPECT_NE(result.standardError.find(said), std::string::npos) << result.Describe();
      }
    }
  }
};

TEST_F(ExitStatusTable, AWrongCommandLineIsTwo) {
  ExpectAll({{"pack", {"pack", "a", "b"}},
             {"unpack", {"unpack", "a", "b"}},
             {"test", {"test", "a", "b"}},
             {"list", {"list", "a", "b"}},
             {"show", {"show", "--bogus"}},
             {"check", {"check", "--format", "xml"}},
             {"export", {"export", "--delimiter", "ab"}},
             {"find", {"find"}},
             {"dupes", {"dupes", "--format", "xml"}},
             {"import", {"import"}},
             {"add", {"add", "only a title"}},
             {"edit", {"edit", "x", "--title", "y"}},
             {"remove", {"remove"}},
             {"backup", {"backup"}},
             {"restore", {"restore", "b", "--trust-owner", kHostile}}},
            2);
}

TEST_F(ExitStatusTable, AFolderThatCannotBeUsedIsTwoAndNamedSafely) {
  ExpectAll({{"pack", {"pack", kHostile}},
             {"unpack", {"unpack", kHostile}},
             {"test", {"test", kHostile}},
             {"list", {"list", kHostile}},
             {"show", {"show", kHostile}},
             {"check", {"check", kHostile}},
             {"export", {"export", kHostile}},
             {"dupes", {"dupes", kHostile}},
             {"import", {"import", "films.csv", kHostile}},
             {"add", {"add", "a", "b", kHostile}},
             {"edit", {"edit", "1", "--title", "x", kHostile}},
             {"remove", {"remove", "1", kHostile}},
             {"backup", {"backup", kHostile}},
             {"restore", {"restore", kHostile, "."}}},
            2, kHostileShown + " cannot be used");
  // find's second word was perhaps meant as part of the query.
  ExpectAll({{"find", {"find", "Boot", kHostile}}}, 2, "there is no directory " + kHostileShown);
}

TEST_F(ExitStatusTable, NoCatalogueIsTwoForEveryCommandThatNeedsOne) {
  ExpectAll({{"pack", {"pack"}},
             {"unpack", {"unpack"}},
             {"list", {"list"}},
             {"show", {"show"}},
             {"check", {"check"}},
             {"export", {"export"}},
             {"find", {"find", "Boot"}},
             {"dupes", {"dupes"}}},
            2);
}

TEST_F(ExitStatusTable, OneFileMissingBesideTheOtherIsTwoInOneWording) {
  MakeCatalogue();
  fs::remove(dir_ / "film2.inf");
  fs::remove(dir_ / "fil.001");
  ExpectAll({{"export", {"export"}},
             {"find", {"find", "Boot"}},
             {"dupes", {"dupes"}},
             {"add", {"add", "a", "b"}},
             {"edit", {"edit", "1", "--title", "x"}},
             {"remove", {"remove", "1"}}},
            2, "film2.inf is missing beside film1.inf");
  ExpectAll({{"show", {"show"}}}, 2, "film2.inf is missing beside film1.inf");
}

TEST_F(ExitStatusTable, AFolderAnotherRunHoldsIsTwo) {
  MakeCatalogue();
  ASSERT_EQ(Filmcall({"pack"}).exitStatus, 0);
  const fs::path safe = bin_ / "safe";
  fs::create_directory(safe);
  const RunResult backedUp = Filmcall({"backup", safe.string()});
  ASSERT_EQ(backedUp.exitStatus, 0) << backedUp.Describe();
  fs::path backup;
  for (const auto& entry : fs::directory_iterator(safe)) backup = entry.path();
  WriteFile(dir_ / "films.csv", "title,note\nAlien,1979\n");
  const test::HeldFolderLock held(dir_);
  ASSERT_TRUE(held.Held());
  ExpectAll({{"pack", {"pack"}},
             {"unpack", {"unpack"}},
             {"list", {"list"}},
             {"import", {"import", "films.csv"}},
             {"add", {"add", "a", "b"}},
             {"edit", {"edit", "1", "--title", "x"}},
             {"remove", {"remove", "1"}},
             {"backup", {"backup", safe.string()}},
             {"restore", {"restore", backup.string(), "."}}},
            2, "another run");
}

TEST_F(ExitStatusTable, AnOutputThatCannotBeWrittenIsTwo) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "there is no /dev/full";
  MakeCatalogue();
  ASSERT_EQ(Filmcall({"pack"}).exitStatus, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show"}, {"check"}, {"export"}, {"find", "Boot"}, {"dupes"}}) {
    SCOPED_TRACE(args.front());
    const RunResult result = FilmcallInto("/dev/full", args);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2) << result.Describe();
    EXPECT_NE(result.standardError.find("standard output could not be written"),
              std::string::npos)
        << result.Describe();
  }
}

TEST_F(ExitStatusTable, TheAnswerNoIsOneAndYesIsZero) {
  MakeCatalogue();
  ASSERT_EQ(Filmcall({"pack"}).exitStatus, 0);
  ExpectAll({{"find, found", {"find", "Boot"}}, {"check, whole", {"check"}}}, 0);
  ExpectAll({{"find, nothing", {"find", "Titanic"}}, {"dupes, a group", {"dupes"}}}, 1);
  ASSERT_EQ(Filmcall({"remove", "2"}).exitStatus, 0);
  ExpectAll({{"dupes, none", {"dupes"}}}, 0);
  // Cut short, the stream lacks its end.
  const std::string packed = ReadFile(dir_ / "film1");
  WriteFile(dir_ / "film1", packed.substr(0, packed.size() - 2));
  ExpectAll({{"check, damaged", {"check"}}}, 1);
}

TEST_F(ExitStatusTable, ARefusedChangeIsOneAndWritesNothing) {
  MakeCatalogue();
  const std::string titles = ReadFile(dir_ / "film1.inf");
  WriteFile(dir_ / "rows.csv", "title,note\nAlien,1979,extra\n");
  ExpectAll({{"add, a character code page 437 lacks", {"add", "\xE2\x82\xAC uro", "x"}},
             {"edit, past the last entry", {"edit", "9", "--title", "x"}},
             {"remove, past the last entry", {"remove", "9"}},
             {"import, a row of three fields", {"import", "rows.csv"}}},
            1, "nothing");
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), titles);
}

}  // namespace
}  // namespace film::test
