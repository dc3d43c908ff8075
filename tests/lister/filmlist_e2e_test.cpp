// The built filmlist and filmcat, run as a calling program runs them: in a
// temporary catalogue directory, under a pseudo-terminal where the console
// matters, with the access code as raw bytes. The catalogues are made with
// the built filmcat. Checks the files, the terminal, standard output, the
// exit status and the completion cell (which this build of filmlist keeps in
// the directory it runs in).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "film_settings.h"
#include "lister/scramble.h"
#include "tests/support/access_codes.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunOptions;
using test::RunResult;
using settings::kFilmlistKeyPeriod;
using settings::kFilmlistKeyStart;
using test::WriteFile;

const std::string& kCode = test::FilmlistCode();

std::string Line(const std::string& first, const std::string& second) {
  return test::ExpectedListingLine(first, second) + "\r\n";
}

// Every line gets the ending, the last one too, so an empty list gives an empty file and no line
// at all.
std::string Joined(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

class FilmlistEndToEnd : public test::CatalogueDirectory {
 protected:
  RunOptions Filmlist(std::vector<std::string> args, bool terminal = true) const {
    return RunOptionsFor(FILMLIST_BINARY, std::move(args), terminal);
  }
  // Run without a terminal, so that filmcat's messages are read from the standard error and
  // standard output of the result.
  RunOptions Filmcat(std::vector<std::string> args) const {
    return RunOptionsFor(FILMCAT_BINARY, std::move(args), /*terminal=*/false);
  }

  // Writes the plain lines and turns them into a catalogue file with filmcat.
  void MakeCatalogue(const std::string& name, const std::string& plain) {
    WriteFile(dir_ / (name + ".txt"), plain);
    const RunResult made = test::Run(Filmcat({"scramble", name + ".txt", name}));
    // ASSERT needs a function returning void and leaves only this helper, not the test that called
    // it.
    ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.Describe();
    ASSERT_EQ(made.standardError, "");
    // The plain text must be gone before the run, since the tests compare the complete list of
    // names in the folder.
    fs::remove(dir_ / (name + ".txt"));
  }

  void MakeCatalogues(const std::vector<std::string>& titles,
                      const std::vector<std::string>& notes,
                      const std::string& first = "film1.inf",
                      const std::string& second = "film2.inf") {
    // The titles are given to filmcat with LF and the notes with CR LF. Both must come out as the
    // same kind of line, as a CR kept in a note would show in the listing.
    MakeCatalogue(first, Joined(titles));
    MakeCatalogue(second, Joined(notes, "\r\n"));
  }

};

const std::vector<std::string> kTitles = {"Creme", "Alpen", "Blau", "Dach",
                                          "Haar", "Zorn", "Vase", "Post"};
// The number in a note is the place of its title in the input, so a listing shows whether each
// note moved along with its title.
const std::vector<std::string> kNotes = {"1 Creme", "2 Alpen", "3 Blau", "4 Dach",
                                         "5 Haar", "6 Zorn", "7 Vase", "8 Post"};
// The order is written out by hand and is not alphabetical: entry 3, Blau, comes first, before
// Alpen, and Post stays last. Calculating it here with a sort of the test's own would hide a
// change in the program's order.
const std::string kListing = Line("Blau", "3 Blau") + Line("Alpen", "2 Alpen") +
                             Line("Creme", "1 Creme") + Line("Haar", "5 Haar") +
                             Line("Dach", "4 Dach") + Line("Vase", "7 Vase") +
                             Line("Zorn", "6 Zorn") + Line("Post", "8 Post");

TEST_F(FilmlistEndToEnd, ACompleteRunLeavesTheListingAndWritesTheCell) {
  MakeCatalogues(kTitles, kNotes);
  const RunResult result = test::Run(Filmlist({kCode}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ReadFile(dir_ / "fil.001"), kListing);
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
  // The full list proves two things at once: the work folder fil.fil is gone, and the lock file
  // stays behind after a complete run.
  EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "completion.cell", "fil.001", "film1.inf",
                                               "film2.inf"}));
  // Joining the three outputs makes one check that the run was silent, and a failure shows
  // whatever text there was.
  EXPECT_EQ(result.terminal + result.standardOutput + result.standardError, "");
}

TEST_F(FilmlistEndToEnd, RefusedStartsTouchNothing) {
  MakeCatalogues(kTitles, kNotes);
  // No argument, one too many, a code one byte too long, and only the first nine bytes of the
  // code.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {kCode, "x"}, {kCode + "x"}, {kCode.substr(0, 9)}}) {
    const RunResult result = test::Run(Filmlist(args));
    ASSERT_TRUE(result.exited) << result.Describe();
    // A refused start also ends with status 0, so only the untouched cell and the missing listing
    // tell it from a complete run.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(CellValue(), "\xFF");
    // The lock file is not in this list, unlike after the other runs: the arguments are refused
    // before anything is created in the folder.
    EXPECT_EQ(Names(), (std::vector<std::string>{"completion.cell", "film1.inf", "film2.inf"}));
    EXPECT_EQ(result.terminal + result.standardOutput + result.standardError, "");
  }
}

TEST_F(FilmlistEndToEnd, AMissingFilm1IsRuntimeError2OnStandardOutput) {
  MakeCatalogue("film2.inf", Joined(kNotes));
  const RunResult result = test::Run(Filmlist({kCode}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 2);
  // The address may differ from build to build, so only its form is checked. regex_match must
  // cover the whole output, so further text before or after the message fails too.
  EXPECT_TRUE(std::regex_match(result.standardOutput,
                               std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << result.Describe();
  EXPECT_EQ(result.terminal, "");
  EXPECT_EQ(CellValue(), "\xFF");
  // The lock file is there, so the run had passed the check of its arguments and begun work in the
  // folder; no listing and no fil.fil remain.
  EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "completion.cell", "film2.inf"}));
}

TEST_F(FilmlistEndToEnd, PastTheEntryLimitNothingRemainsAndTheCellIsLeftAlone) {
  std::vector<std::string> titles;
  // One title more than the 750 that still make a whole listing in
  // CatalogueShapesComeOutAsAWholeListing.
  for (int n = 1; n <= 751; ++n) titles.push_back("Titel " + std::to_string(n));
  MakeCatalogues(titles, {"eine Notiz"});
  // With an old listing in place, the list of names below shows that the run removes it, and not
  // merely that it makes no new one.
  WriteFile(dir_ / "fil.001", "an old listing");
  const RunResult result = test::Run(Filmlist({kCode}));
  ASSERT_TRUE(result.exited) << result.Describe();
  // The status is 0 here as well; a caller learns of the failure from the cell, which keeps its
  // 0xFF.
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(CellValue(), "\xFF");
  EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "completion.cell", "film1.inf",
                                               "film2.inf"}));
  EXPECT_EQ(result.terminal + result.standardOutput + result.standardError, "");
}

TEST_F(FilmlistEndToEnd, UpperCaseNamesFromDosMediaAreRead) {
  MakeCatalogues(kTitles, kNotes, "FILM1.INF", "FILM2.INF");
  const RunResult result = test::Run(Filmlist({kCode}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ReadFile(dir_ / "fil.001"), kListing);
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
  // The catalogues keep their upper-case names while the listing is made in lower case. The
  // expected names are in byte order, which puts FILM1.INF before completion.cell.
  EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "FILM1.INF", "FILM2.INF", "completion.cell",
                                               "fil.001"}));
}

// The listing of titles and notes that the title sort leaves in input order.
std::string InOrder(const std::vector<std::string>& titles,
                    const std::vector<std::string>& notes) {
  std::string listing;
  // The titles decide the number of lines: a title without a note gets an empty one, and notes
  // past the last title are dropped. Two titles with four notes give two lines.
  for (std::size_t i = 0; i < titles.size(); ++i) {
    listing += Line(titles[i], i < notes.size() ? notes[i] : "");
  }
  return listing;
}

std::vector<std::string> Numbered(const std::string& stem, int count) {
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n) {
    std::string number = std::to_string(n);
    // Pads to three digits, 7 becoming "007", so that the texts are equally long and their order
    // is that of the numbers. The count must stay below 1000: with four digits the unsigned
    // subtraction would wrap round to a huge number.
    number.insert(0, 3 - number.size(), '0');
    lines.push_back(stem + number);
  }
  return lines;
}

TEST_F(FilmlistEndToEnd, CatalogueShapesComeOutAsAWholeListing) {
  struct Shape {
    const char* name;
    std::vector<std::string> titles;
    std::vector<std::string> notes;
    std::string listing;
  };
  const auto titles20 = Numbered("Titel ", 20);  // past one key period
  const auto titles750 = Numbered("Film ", 750);
  const std::vector<Shape> shapes = {
      {"no entries", {}, {}, ""},
      {"one entry", {"Zorn"}, {"1 Zorn"}, Line("Zorn", "1 Zorn")},
      {"two entries sorted", {"Dach", "Haar"}, {"1", "2"},
       Line("Haar", "2") + Line("Dach", "1")},
      {"film2 shorter", {"Apfel", "Birne", "Creme"}, {"eins"},
       InOrder({"Apfel", "Birne", "Creme"}, {"eins"})},
      {"film2 longer", {"Apfel", "Birne"}, {"eins", "zwei", "drei", "vier"},
       InOrder({"Apfel", "Birne"}, {"eins", "zwei"})},
      {"film2 empty", {"Apfel", "Birne"}, {}, InOrder({"Apfel", "Birne"}, {})},
      {"keys repeat after a period", titles20, Numbered("Notiz ", 20),
       InOrder(titles20, Numbered("Notiz ", 20))},
      {"750 entries", titles750, {}, InOrder(titles750, {})},
  };
  // The period is a setting of the build. If it were 20 or more, the 20 titles would no longer
  // reach a repeated key, and that shape would test nothing of its own.
  ASSERT_LT(kFilmlistKeyPeriod, 20);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    MakeCatalogues(shape.titles, shape.notes);
    // Longer than the longest listing expected here, 750 entries of 80 bytes or 60,000 bytes, so
    // that an old file overwritten without being cut would show its tail.
    WriteFile(dir_ / "fil.001", std::string(100'000, 'x'));
    // The shape before left a zero in the cell; without this reset a run that never wrote it would
    // pass.
    WriteFile(Cell(), "\xFF");
    const RunResult result = test::Run(Filmlist({kCode}));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(ReadFile(dir_ / "fil.001"), shape.listing);
    EXPECT_EQ(CellValue(), std::string(1, '\0'));
    EXPECT_FALSE(fs::exists(dir_ / "fil.fil"));
    EXPECT_EQ(result.terminal + result.standardOutput + result.standardError, "");
  }
}

TEST_F(FilmlistEndToEnd, AScrambledEndOfFileByteEndsTheCatalogueThere) {
  // Line 2 is "Ok" followed by a byte that scrambles to 0x1A, then "rest".
  const auto key = [](int n) {
    return static_cast<std::uint8_t>(kFilmlistKeyStart + (n - 1) % kFilmlistKeyPeriod);
  };
  const std::uint8_t key2 = key(2);
  // Scrambling adds the line's key and the byte's position, counted from 1, modulo 256. The byte
  // after "Ok" is at position 3, so both are taken off beforehand. With a key of 0x30, for
  // example, this gives 0xE7, and 0xE7 + 3 + 0x30 is 0x11A, stored as 0x1A.
  const auto hidden = static_cast<char>(0x1A - 3 - key2);
  const auto scrambled = [](std::uint8_t key, const std::string& plain) {
    const ShortString<255> text =
        ScrambleLine(kScrambleMode, key, ShortString<255>(plain));
    return std::string(text.view());
  };
  const std::string line2 = scrambled(key2, std::string("Ok") + hidden + "rest");
  // Position 3 is index 2. This stops the test if the scrambling changes, since the file would
  // then hold no end-of-file byte and the rest would prove nothing.
  ASSERT_EQ(line2[2], '\x1A');
  WriteFile(dir_ / "film1.inf", scrambled(key(1), "Erste") + "\r\n" +
                                    line2 + "\r\n" +
                                    scrambled(key(3), "Dritte") + "\r\n");
  MakeCatalogue("film2.inf", "eins\ntwo\ndrei\n");
  const RunResult result = test::Run(Filmlist({kCode}));
  ASSERT_TRUE(result.exited) << result.Describe();
  // What stands before the 0x1A still counts as a line, so "Ok" is listed with its note. "rest"
  // and "Dritte" lie behind it and are not read, and "drei" has no title left to go with.
  EXPECT_EQ(ReadFile(dir_ / "fil.001"), Line("Erste", "eins") + Line("Ok", "two"));
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
}

// Compared byte for byte, blank line and spelling included, on the terminal in one test and on
// standard error in the other.
const std::string kDirectoryMessage =
    "\r\nError: 5\r\nVerzeichnis konnte nicht erstelt werden.\r\n";

TEST_F(FilmlistEndToEnd, AWorkDirectoryLeftBehindIsShownAndEnterIsAwaited) {
  MakeCatalogues(kTitles, kNotes);
  fs::create_directory(dir_ / "fil.fil");
  // A file inside makes it visible if a run empties or replaces a folder that it did not make
  // itself.
  WriteFile(dir_ / "fil.fil" / "3", "left from an earlier run");
  test::PtyProcess run(Filmlist({kCode}));
  ASSERT_TRUE(run.Started()) << run.StartError();
  ASSERT_TRUE(run.WaitForText(kDirectoryMessage)) << test::Printable(run.Terminal());
  // The keys are sent only once the message is out and the program waits for a line; sent earlier,
  // their echo could land elsewhere in the terminal text compared below.
  ASSERT_TRUE(run.WaitForLineInput());
  ASSERT_TRUE(run.SendKeys("ja\r"));
  const RunResult result = run.Finish();
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  // Enter is sent as CR, and the terminal shows it as CR LF after the echoed "ja".
  EXPECT_EQ(result.terminal, kDirectoryMessage + "ja\r\n");
  EXPECT_EQ(result.standardOutput + result.standardError, "");
  EXPECT_EQ(CellValue(), "\xFF");
  EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "completion.cell", "fil.fil", "film1.inf",
                                               "film2.inf"}));
  EXPECT_EQ(ReadFile(dir_ / "fil.fil" / "3"), "left from an earlier run");
  // The optional must hold a value before the comparison below dereferences it.
  ASSERT_TRUE(run.TerminalSettings().has_value());
  EXPECT_TRUE(test::SameSettings(run.InitialSettings(), *run.TerminalSettings()))
      << test::DescribeSettings(*run.TerminalSettings());
}

TEST_F(FilmlistEndToEnd, WithoutATerminalTheMessageGoesToStandardErrorAndNothingWaits) {
  MakeCatalogues(kTitles, kNotes);
  fs::create_directory(dir_ / "fil.fil");
  // No key is sent, so the run can end only if it does not wait for Enter.
  const RunResult result = test::Run(Filmlist({kCode}, /*terminal=*/false));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, kDirectoryMessage);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(CellValue(), "\xFF");
  EXPECT_FALSE(fs::exists(dir_ / "fil.001"));
}

// --- filmcat --------------------------------------------------------------------

TEST_F(FilmlistEndToEnd, FilmcatScramblesWithTheBuildsLineKeyAndReadsItBack) {
  const std::uint16_t period = film::settings::kFilmlistKeyPeriod;
  // One line more than the period, all alike, so that the last of them meets the first line's key
  // again.
  std::vector<std::string> lines(period + 1, "Gleich");
  // The literal is split after \x81 because a hex escape takes in every hex digit that follows,
  // and "be" would become part of it.
  lines.push_back("\x94l, \x84pfel & \x81" "ber");
  WriteFile(dir_ / "plain.txt", Joined(lines, "\r\n"));
  RunResult result = test::Run(Filmcat({"scramble", "plain.txt", "film1.inf"}));
  ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  const std::string stored = ReadFile(dir_ / "film1.inf");
  const std::string first =
      std::string(ScrambleLine('c', film::settings::kFilmlistKeyStart,
                               ShortString<255>(std::string_view("Gleich")))
                      .view());
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(period + 1) * 8 + lines.back().size() + 2);
  EXPECT_EQ(stored.substr(0, 8), first + "\r\n");
  EXPECT_EQ(stored.substr(static_cast<std::size_t>(period) * 8, 8), first + "\r\n");
  // With a period of 1 every line has the same key, and the second line would rightly equal the
  // first.
  if (period > 1) {
    EXPECT_NE(stored.substr(8, 8), first + "\r\n");
  }

  result = test::Run(Filmcat({"descramble", "film1.inf", "back.txt"}));
  ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  // The plain text went in with CR LF and comes back with LF alone.
  EXPECT_EQ(ReadFile(dir_ / "back.txt"), Joined(lines));
}

TEST_F(FilmlistEndToEnd, FilmcatRefusesBadCommandLinesAndReportsFileErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string stderrPart;
  };
  // 256 bytes is one over the limit, and the good line before it shows that the message counts
  // lines from 1.
  WriteFile(dir_ / "long.txt", "short\n" + std::string(256, 'x') + "\n");
  // Status 2 stands for a wrong command line, status 1 for a file that cannot be used. The command
  // word must match in letter case, so "Scramble" is refused.
  const std::vector<Case> cases = {
      {{}, 2, "Usage: filmcat scramble [--allow-cut] PLAIN CATALOGUE"},
      {{"scramble", "a"}, 2, "Usage:"},
      {{"Scramble", "a", "b"}, 2, "Usage:"},
      {{"scramble", "missing.txt", "out.inf"}, 1, "filmcat: cannot read missing.txt"},
      {{"descramble", "missing.inf", "out.txt"}, 1, "filmcat: cannot read missing.inf"},
      {{"scramble", "long.txt", "out.inf"}, 1, "long.txt, line 2: longer than 255 bytes"},
  };
  for (const Case& c : cases) {
    const RunResult result = test::Run(Filmcat(c.args));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, c.status) << result.Describe();
    EXPECT_NE(result.standardError.find(c.stderrPart), std::string::npos) << result.Describe();
    EXPECT_EQ(result.standardOutput, "");
  }
  // The file long.txt begins with a good line, yet not even that much of a catalogue may be
  // written.
  EXPECT_FALSE(fs::exists(dir_ / "out.inf"));
  // A readable, valid input leaves the output path as the only thing that can fail.
  WriteFile(dir_ / "ok.txt", "fine\n");
  const RunResult unwritable = test::Run(Filmcat({"scramble", "ok.txt", "no/such/dir/out.inf"}));
  EXPECT_EQ(unwritable.exitStatus, 1);
  EXPECT_NE(unwritable.standardError.find("cannot write no/such/dir/out.inf"), std::string::npos);

  const RunResult help = test::Run(Filmcat({"--help"}));
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.standardOutput.find("Usage: filmcat"), std::string::npos);
  // The help text names the key settings of this build, so the expected text is put together from
  // the same constants.
  EXPECT_NE(help.standardOutput.find(
                "start " + std::to_string(film::settings::kFilmlistKeyStart) + ", period " +
                std::to_string(film::settings::kFilmlistKeyPeriod)),
            std::string::npos);
}

// A line that would not read back whole is refused, and nothing written;
// with --allow-cut it is written after a warning, as filmlist then reads it.
TEST_F(FilmlistEndToEnd, FilmcatRefusesALineThatWillNotReadBackWhole) {
  // A byte that the build's key for line 1 scrambles to CR at position 1.
  const char onto = static_cast<char>(0x0D - 1 - film::settings::kFilmlistKeyStart);
  // For a start key of 0x20, for example, the first byte would be 0xEC, and 0xEC + 1 + 0x20 is
  // 0x10D, stored as 0x0D. The "x" is the part of the line that a reader stopping at the CR would
  // lose.
  WriteFile(dir_ / "plain.txt", std::string(1, onto) + "x\n");
  const std::string said =
      "plain.txt, line 1: its 1st byte would be stored as CR, which ends a line for filmlist";
  RunResult result = test::Run(Filmcat({"scramble", "plain.txt", "film1.inf"}));
  EXPECT_EQ(result.exitStatus, 1) << result.Describe();
  EXPECT_NE(result.standardError.find(said), std::string::npos) << result.Describe();
  EXPECT_FALSE(fs::exists(dir_ / "film1.inf"));

  result = test::Run(Filmcat({"scramble", "--allow-cut", "plain.txt", "film1.inf"}));
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_NE(result.standardError.find("warning: plain.txt, line 1: its 1st byte is stored as CR"),
            std::string::npos)
      << result.Describe();
  // The CR is stored as it comes out of the scrambling, neither replaced nor left out.
  EXPECT_EQ(ReadFile(dir_ / "film1.inf").substr(0, 1), "\r");
}

}  // namespace
}  // namespace film
