// A cut catalogue, made as a damaged one is made for a test (filmcat
// scramble --allow-cut), is named by list, show and export on standard
// error, and list still says done; the lines after a 0x1A come back with
// filmcat descramble --past-end; export's formats (plain, --excel,
// --delimiter) and its output file (-o: replaced only when whole, never a
// file of the catalogue, a failed write leaving the old file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/lines.h"
#include "film_settings.h"
#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunOptions;
using test::RunResult;
using test::WriteFile;

constexpr std::uint8_t kStart = settings::kFilmlistKeyStart;
constexpr std::uint16_t kPeriod = settings::kFilmlistKeyPeriod;

// A plain line that, as line `n`, is stored as "A" then 0x1A then "bc": the
// catalogue ends inside it for filmlist.
std::string CutAt(std::size_t n) {
  std::string plain = catalogue::DescrambledLine("A\x1A" "bc", n, {kStart, kPeriod});
  EXPECT_EQ(plain.find_first_of("\r\n"), std::string::npos) << "line " << n;
  return plain;
}

class CutCatalogue : public test::FilmcallFolder {
 protected:
  // Writes the catalogue file `name` of `lines` with filmcat, which must be
  // told to write a cut one; false when it could not.
  [[nodiscard]] bool Make(const std::string& name, const std::vector<std::string>& lines) const {
    std::string plain;
    for (const std::string& line : lines) plain += line + "\n";
    WriteFile(bin_ / "plain.txt", plain);
    const RunResult made = test::Run(test::RunOptionsIn(
        FILMCAT_BINARY, {"scramble", "--allow-cut", (bin_ / "plain.txt").string(),
                         (dir_ / name).string()},
        {}, false));
    EXPECT_TRUE(made.exited && made.exitStatus == 0) << made.Describe();
    return made.exited && made.exitStatus == 0;
  }
  [[nodiscard]] RunResult Filmcat(std::vector<std::string> args) const {
    return test::Run(test::RunOptionsIn(FILMCAT_BINARY, std::move(args), dir_, false));
  }
};

const std::vector<std::string> kTitles = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon"};
const std::vector<std::string> kNotes = {"1", "2", "3", "4", "5"};

// show converts the listing to the locale's character set; in one that
// has every letter of code page 437 it adds no line of its own.
const std::string kUtf8 = "LC_ALL=C.UTF-8";

// Each of list, show and export names the cut in the same words; list
// says it before its result line, which is still "done".
TEST_F(CutCatalogue, ListShowAndExportNameACutCatalogue) {
  struct Case {
    const char* name;
    std::vector<std::string> titles;
    std::vector<std::string> notes;
    std::string said;  // the lines after "filmcall: COMMAND: "
  };
  std::vector<std::string> cutTitles = kTitles;
  cutTitles[2] = CutAt(3);
  std::vector<std::string> cutNotes = kNotes;
  cutNotes[0] = CutAt(1);
  const std::vector<Case> cases = {
      {"a whole catalogue", kTitles, kNotes, ""},
      {"a 0x1A in line 3 of film1.inf", cutTitles, kNotes,
       "film1.inf: line 3 holds the byte 0x1A, which ends the file for filmlist; 2 more lines "
       "follow it and are in no listing or export\n"
       "film1.inf holds 3 lines up to its 0x1A and film2.inf 5: entries 4-5 have no title\n"},
      {"a 0x1A in line 1 of film2.inf", kTitles, cutNotes,
       "film2.inf: line 1 holds the byte 0x1A, which ends the file for filmlist; 4 more lines "
       "follow it and are in no listing or export\n"
       "film1.inf holds 5 lines and film2.inf 1 up to its 0x1A: entries 2-5 have no note\n"},
      {"two notes fewer", kTitles, {"1", "2", "3"},
       "film1.inf holds 5 lines and film2.inf 3: entries 4-5 have no note\n"},
      {"one title fewer", {"Alpha", "Beta", "Gamma", "Delta"}, kNotes,
       "film1.inf holds 4 lines and film2.inf 5: entry 5 has no title\n"},
  };
  const auto prefixed = [](const std::string& command, const std::string& said) {
    std::string lines;
    std::size_t at = 0;
    while (at < said.size()) {
      const std::size_t end = said.find('\n', at);
      lines += "filmcall: " + command + ": " + said.substr(at, end + 1 - at);
      at = end + 1;
    }
    return lines;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Make("film1.inf", c.titles));
    ASSERT_TRUE(Make("film2.inf", c.notes));
    const RunResult list = test::Run(Call({"list"}, {kUtf8}));
    ASSERT_TRUE(list.exited) << list.Describe();
    EXPECT_EQ(list.exitStatus, 0) << list.Describe();
    EXPECT_EQ(list.standardError, prefixed("list", c.said));
    EXPECT_EQ(list.standardOutput, "list: done\n");
    const RunResult show = test::Run(Call({"show"}, {kUtf8}));
    EXPECT_EQ(show.exitStatus, 0) << show.Describe();
    EXPECT_EQ(show.standardError, prefixed("show", c.said));
    const RunResult exported = test::Run(Call({"export"}, {kUtf8}));
    EXPECT_EQ(exported.exitStatus, 0) << exported.Describe();
    EXPECT_EQ(exported.standardError, prefixed("export", c.said));
    EXPECT_TRUE(exported.standardOutput.starts_with("title,note\r\nAlpha,")) << exported.Describe();
  }
}

// The lines after a stored 0x1A are read back by descramble --past-end,
// and only by it; a 0x1A that ends the file after its last line is no line.
TEST_F(CutCatalogue, DescramblePastEndRescuesTheLinesAfterA0x1A) {
  std::vector<std::string> titles = kTitles;
  titles[2] = CutAt(3);
  ASSERT_TRUE(Make("film1.inf", titles));
  std::string all;
  for (const std::string& title : titles) all += title + "\n";
  RunResult result = Filmcat({"descramble", "film1.inf", "short.txt"});
  ASSERT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(ReadFile(dir_ / "short.txt"), "Alpha\nBeta\n" + titles[2].substr(0, 1) + "\n");
  result = Filmcat({"descramble", "--past-end", "film1.inf", "all.txt"});
  ASSERT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(ReadFile(dir_ / "all.txt"), all);

  WriteFile(dir_ / "film2.inf", ReadFile(dir_ / "film1.inf") + "\x1A");
  result = Filmcat({"descramble", "film2.inf", "--past-end", "marked.txt"});
  ASSERT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(ReadFile(dir_ / "marked.txt"), all);
}

// scramble refuses a line whose stored form holds a CR or 0x1A: exit 1,
// every such line named with its byte, nothing written; --allow-cut
// writes the file after the same lines as warnings.
TEST_F(CutCatalogue, ScrambleRefusesALineThatWouldCutTheCatalogue) {
  const std::string crAt2 = catalogue::DescrambledLine("x\ry", 2, {kStart, kPeriod});
  ASSERT_EQ(crAt2.find_first_of("\r\n"), std::string::npos);
  WriteFile(dir_ / "plain.txt", "Alpha\n" + crAt2 + "\nGamma\n" + CutAt(4) + "\n");
  WriteFile(dir_ / "film1.inf", "old\r\n");
  const RunResult refused = Filmcat({"scramble", "plain.txt", "film1.inf"});
  ASSERT_TRUE(refused.exited) << refused.Describe();
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.standardError,
            "filmcat: plain.txt, line 2: its 2nd byte would be stored as CR, which ends a line "
            "for filmlist\n"
            "filmcat: plain.txt, line 4: its 2nd byte would be stored as 0x1A, which ends the "
            "file for filmlist\n"
            "filmcat: nothing was written to film1.inf: filmcall import places entries on "
            "lines where they are whole (--allow-cut writes a cut file all the same)\n");
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), "old\r\n");
  const RunResult toNew = Filmcat({"scramble", "plain.txt", "new.inf"});
  EXPECT_EQ(toNew.exitStatus, 1);
  EXPECT_FALSE(fs::exists(dir_ / "new.inf"));

  const RunResult allowed = Filmcat({"scramble", "--allow-cut", "plain.txt", "film1.inf"});
  EXPECT_EQ(allowed.exitStatus, 0) << allowed.Describe();
  EXPECT_EQ(allowed.standardError,
            "filmcat: warning: plain.txt, line 2: its 2nd byte is stored as CR, which ends a "
            "line for filmlist\n"
            "filmcat: warning: plain.txt, line 4: its 2nd byte is stored as 0x1A, which ends "
            "the file for filmlist\n");
  const std::vector<std::string> lines = {"Alpha", crAt2, "Gamma", CutAt(4)};
  std::string stored;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    stored += catalogue::ScrambledLine(lines[n - 1], n, {kStart, kPeriod}) + "\r\n";
  }
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), stored);
}


// export's formats: the bytes of each, from a catalogue whose fields hold
// the delimiters, a double quote and what a spreadsheet runs as a formula.
// True when a new file of filmcall's is left in `folder`.
bool NewFileLeft(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".filmcall-") != std::string::npos) return true;
  }
  return false;
}

// -o: a file replaced whole (its second name keeps the old bytes, its
// permissions are not widened), never a file of the catalogue, and a write
// that fails part way leaves the old file as it was.
TEST_F(CutCatalogue, ExportIntoAFileReplacesItOnlyWhenWhole) {
  std::vector<std::string> titles;
  titles.reserve(200);
  for (int n = 0; n < 200; ++n) titles.push_back("Film number " + std::to_string(n));
  ASSERT_TRUE(Make("film1.inf", titles));
  ASSERT_TRUE(Make("film2.inf", std::vector<std::string>(titles.size(), "note")));
  const std::string csv = test::Run(Call({"export"}, {kUtf8})).standardOutput;
  ASSERT_GT(csv.size(), 1024u);
  fs::create_directory(dir_ / "out");
  const fs::path file = dir_ / "out" / "filme.csv";
  WriteFile(file, "old");
  fs::permissions(file, fs::perms(0640));
  fs::create_hard_link(file, dir_ / "out" / "second.csv");

  RunResult result = test::Run(Call({"export", "-o", file.string()}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(ReadFile(file), csv);
  EXPECT_EQ(ReadFile(dir_ / "out" / "second.csv"), "old");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
  EXPECT_FALSE(NewFileLeft(dir_ / "out"));

  // The catalogue's own files, by any spelling or link, also one not there.
  fs::create_symlink(dir_ / "film1.inf", dir_ / "out" / "link.csv");
  const std::string titlesBefore = ReadFile(dir_ / "film1.inf");
  struct Refused {
    std::string path;
    std::string name;
  };
  for (const Refused& r : {Refused{(dir_ / "film1.inf").string(), "film1.inf"},
                           Refused{(dir_ / "FILM2.INF").string(), "film2.inf"},
                           Refused{(dir_ / "out" / "link.csv").string(), "film1.inf"},
                           Refused{(dir_ / "fil.001").string(), "fil.001"},
                           Refused{(dir_ / "Film3").string(), "film3"}}) {
    result = test::Run(Call({"export", "-o", r.path}));
    EXPECT_EQ(result.exitStatus, 1) << r.path;
    EXPECT_EQ(result.standardError, "filmcall: export: " + r.path + " is " + r.name +
                                        " of the catalogue in this folder; write the export to another file\n");
  }
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), titlesBefore);
  EXPECT_FALSE(fs::exists(dir_ / "film3"));
  EXPECT_FALSE(NewFileLeft(dir_));

  // A file size limit of one block: the write fails part way.
  WriteFile(file, "old");
  RunOptions limited = Call({"-c", "ulimit -f 1; trap '' XFSZ; exec \"$0\" export -o \"$1\"",
                             (bin_ / "filmcall_testcell").string(), file.string()});
  limited.program = "/bin/sh";
  result = test::Run(limited);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 2) << result.Describe();
  EXPECT_EQ(result.standardError, "filmcall: export: " + file.string() +
                                      " could not be written: " + std::strerror(EFBIG) +
                                      "; no file was replaced\n");
  EXPECT_EQ(ReadFile(file), "old");
  EXPECT_FALSE(NewFileLeft(dir_ / "out"));
}

}  // namespace
}  // namespace film
