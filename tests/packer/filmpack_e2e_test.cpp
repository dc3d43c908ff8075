// The built filmpack, run as a calling program runs it: in a temporary
// catalogue directory, under a pseudo-terminal, with the access code as raw
// bytes. Checks the files, the terminal, standard output, the exit status
// and the completion cell (which this build keeps in the directory it runs in).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "film_settings.h"
#include "tests/support/access_codes.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunOptions;
using test::RunResult;
using test::WriteFile;

const std::string& kCode = test::FilmpackCode();

// Film n gets 400 * n lines, 400 for film1 up to 2000 for film5, so the five texts differ in
// length and content and one unpacked under another's name would show. The last number scatters
// from line to line: i = 1 gives 7919, i = 2 gives 15838 % 10007 = 5831.
std::string CatalogueText(int n) {
  std::string text;
  for (int i = 0; i < 400 * n; ++i) {
    // The literals are split after the hex escapes because 'd', 'e' and 'b' are hex digits too and
    // would be read as part of the escape.
    text += "Titel " + std::to_string(n * 1000 + i) + " \x94" "de \x81" "ber " +
            std::to_string(i * 7919 % 10007) + "\r\n";
  }
  return text;
}

// Leaves the directory without film files until a test calls AddCatalogue, since several tests
// depend on some or all of them being missing.
class FilmpackEndToEnd : public test::CatalogueDirectory {
 protected:
  RunOptions Options(std::vector<std::string> args, bool terminal = true) const {
    return RunOptionsFor(FILMPACK_BINARY, std::move(args), terminal);
  }

  void AddCatalogue() {
    for (int n = 1; n <= 5; ++n) {
      WriteFile(dir_ / ("film" + std::to_string(n) + ".inf"), CatalogueText(n));
    }
  }
};

TEST_F(FilmpackEndToEnd, TestWritesTheCellAndTouchesNoFile) {
  const RunResult result = test::Run(Options({kCode, "test"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  // Built by count because a plain "\0" literal would convert to an empty string, not to one zero
  // byte.
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
  EXPECT_EQ(Names(), std::vector<std::string>{"completion.cell"});
  EXPECT_EQ(result.terminal, "");
  EXPECT_EQ(result.standardOutput, "");
}

// A refused start also exits with 0, so only the cell, still 0xFF, tells the caller that nothing
// ran. The catalogue is in place so that a start wrongly accepted would leave a film1 behind.
TEST_F(FilmpackEndToEnd, RefusedStartsLeaveTheCellAsItWas) {
  AddCatalogue();
  // In order: no arguments, no command, the command in capitals, one argument too many, the code
  // with a byte added, and the code cut to 9 bytes.
  const std::vector<std::vector<std::string>> starts = {
      {},
      {kCode},
      {kCode, "PACKEN"},
      {kCode, "packen", "extra"},
      {kCode + "x", "packen"},
      {kCode.substr(0, 9), "packen"},
  };
  for (const auto& args : starts) {
    const RunResult result = test::Run(Options(args));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(CellValue(), "\xFF");
    EXPECT_FALSE(fs::exists(dir_ / "film1"));
    EXPECT_EQ(result.terminal + result.standardOutput + result.standardError, "");
  }
}

TEST_F(FilmpackEndToEnd, PackRemoveUnpackGivesTheCatalogueBack) {
  AddCatalogue();
  RunResult result = test::Run(Options({kCode, "packen"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
  for (int n = 1; n <= 5; ++n) {
    const fs::path text = dir_ / ("film" + std::to_string(n) + ".inf");
    EXPECT_LT(fs::file_size(dir_ / ("film" + std::to_string(n))),
              fs::file_size(text));
    // With the text gone, the later comparison can only succeed if unpacking rebuilds it from the
    // packed file.
    fs::remove(text);
  }
  // Packing left 0 in the cell; setting it back to 0xFF makes the check below prove that the
  // unpacking run wrote it.
  WriteFile(Cell(), "\xFF");
  result = test::Run(Options({kCode, "enpacken"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(ReadFile(dir_ / ("film" + std::to_string(n) + ".inf")),
              CatalogueText(n));
  }
  EXPECT_EQ(result.terminal + result.standardOutput + result.standardError, "");
}

TEST_F(FilmpackEndToEnd, UpperCaseNamesFromDosMediaAreUsedNotDoubled) {
  WriteFile(dir_ / "FILM1.INF", CatalogueText(1));
  WriteFile(dir_ / "FILM2", "stale");
  // Only film 1 has a text file, so films 2 to 5 each show a message and wait: four presses of
  // Enter.
  const RunResult pack = test::RunPressingEnter(Options({kCode, "packen"}), 4);
  ASSERT_TRUE(pack.exited) << pack.Describe();
  EXPECT_EQ(ReadFile(dir_ / "FILM2"), "stale");  // its text file is missing
  ASSERT_TRUE(fs::exists(dir_ / "film1"));
  // Without FILM2, films 2 to 5 have no packed file either, and unpacking again needs exactly four
  // presses.
  fs::remove(dir_ / "FILM2");
  WriteFile(dir_ / "FILM1.INF", "to be replaced");
  const RunResult unpack = test::RunPressingEnter(Options({kCode, "enpacken"}), 4);
  ASSERT_TRUE(unpack.exited) << unpack.Describe();
  EXPECT_EQ(ReadFile(dir_ / "FILM1.INF"), CatalogueText(1));
  EXPECT_FALSE(fs::exists(dir_ / "film1.inf"));
}

TEST_F(FilmpackEndToEnd, MissingFilesAreShownOnTheTerminalEachWaitingForEnter) {
  WriteFile(dir_ / "film1", "old packed film");
  test::PtyProcess run(Options({kCode, "packen"}));
  ASSERT_TRUE(run.Started()) << run.StartError();
  for (int n = 1; n <= 5; ++n) {
    // Each message comes only after the wait for the one before has ended.
    const std::string line =
        "film" + std::to_string(n) + ".inf Datei nicht gefunden\r\n";
    ASSERT_TRUE(run.WaitForText(line)) << test::Printable(run.Terminal());
    ASSERT_TRUE(run.WaitForLineInput()) << n;
    // For film2 the keys are j, a, delete, a and Enter. The delete is echoed as "\b \b", which
    // wipes the first 'a', so the terminal shows "ja\b \ba" and the line ends as "ja". The literal
    // is split because 'a' would extend the hex escape.
    ASSERT_TRUE(run.SendKeys(n == 2 ? "ja\x7F" "a\r" : "\r"));
  }
  const RunResult result = run.Finish();
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.terminal,
            "film1.inf Datei nicht gefunden\r\n\r\n"
            "film2.inf Datei nicht gefunden\r\nja\b \ba\r\n"
            "film3.inf Datei nicht gefunden\r\n\r\n"
            "film4.inf Datei nicht gefunden\r\n\r\n"
            "film5.inf Datei nicht gefunden\r\n\r\n");
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(ReadFile(dir_ / "film1"), "old packed film");
  // Missing files do not count as a failure: the cell gets 0 although nothing was packed.
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
  ASSERT_TRUE(run.TerminalSettings().has_value());
  EXPECT_TRUE(test::SameSettings(run.InitialSettings(), *run.TerminalSettings()))
      << test::DescribeSettings(*run.TerminalSettings());
}

// Removing film2.inf makes the run stop at the second film, so film1 is already packed and film3
// not yet begun when the interrupt comes.
TEST_F(FilmpackEndToEnd, CtrlCDuringTheWaitEndsWith255AndRestoresTheTerminal) {
  AddCatalogue();
  fs::remove(dir_ / "film2.inf");
  test::PtyProcess run(Options({kCode, "packen"}));
  ASSERT_TRUE(run.Started()) << run.StartError();
  ASSERT_TRUE(run.WaitForText("film2.inf Datei nicht gefunden\r\n"));
  ASSERT_TRUE(run.WaitForLineInput());
  ASSERT_TRUE(run.SendKeys("ab"));
  // Waiting for the echo makes sure the interrupt arrives with a line half typed, not before the
  // keys were read.
  ASSERT_TRUE(run.WaitForText("ab"));
  ASSERT_TRUE(run.SendInterruptChar());
  const RunResult result = run.Finish();
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_TRUE(result.terminal.ends_with("^C\r\n")) << result.Describe();
  // The first and last positions being equal means that "^C" is echoed exactly once; the check
  // above has shown that it is there.
  EXPECT_EQ(result.terminal.find("^C"), result.terminal.rfind("^C"));
  EXPECT_EQ(CellValue(), "\xFF");
  EXPECT_TRUE(fs::exists(dir_ / "film1"));
  EXPECT_FALSE(fs::exists(dir_ / "film3"));
  ASSERT_TRUE(run.TerminalSettings().has_value());
  EXPECT_TRUE(test::SameSettings(run.InitialSettings(), *run.TerminalSettings()))
      << test::DescribeSettings(*run.TerminalSettings());
}

// Half of film3 is cut off after a good packing run. The exit status is still 0, so the failure
// shows only in the message and in the cell staying at 0xFF.
TEST_F(FilmpackEndToEnd, DamagedPackedFileShowsTheDiskErrorOnStandardOutput) {
  AddCatalogue();
  ASSERT_EQ(test::Run(Options({kCode, "packen"})).exitStatus, 0);
  std::string packed = ReadFile(dir_ / "film3");
  packed.resize(packed.size() / 2);
  WriteFile(dir_ / "film3", packed);
  WriteFile(Cell(), "\xFF");
  const RunResult result = test::Run(Options({kCode, "enpacken"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, std::string(kDiskErrorMessage));
  // The terminal receives just the sequence that clears the screen; the message itself goes to
  // standard output.
  EXPECT_EQ(result.terminal, "\x1b[2J");
  EXPECT_EQ(CellValue(), "\xFF");
  // The text files were left in place after packing, so this holds whether unpacking rewrote
  // film5.inf or never reached it.
  EXPECT_EQ(ReadFile(dir_ / "film5.inf"), CatalogueText(5));
  // The good text file of the damaged pair keeps every byte, and the new
  // file the damaged stream went into is gone.
  EXPECT_EQ(ReadFile(dir_ / "film3.inf"), CatalogueText(3));
  EXPECT_FALSE(fs::exists(dir_ / ".film3.inf.filmpack-new"));
}

TEST_F(FilmpackEndToEnd, ReadOnlyPackedFileIsReportedAsNotFound) {
  AddCatalogue();
  ASSERT_EQ(test::Run(Options({kCode, "packen"})).exitStatus, 0);
  // The packed file can still be read but not written, and that alone gets it reported as missing.
  fs::permissions(dir_ / "film4", fs::perms::owner_read | fs::perms::group_read);
  fs::remove(dir_ / "film4.inf");
  const RunResult result = test::RunPressingEnter(Options({kCode, "enpacken"}), 1);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.terminal, "film4 Datei nicht gefunden\r\n\r\n");
  // The text was removed beforehand, so its absence shows that the refused film left not even an
  // empty file.
  EXPECT_FALSE(fs::exists(dir_ / "film4.inf"));
  EXPECT_EQ(ReadFile(dir_ / "film2.inf"), CatalogueText(2));
}

// No keys are sent here, so a run that waited for Enter could not finish by itself. The messages
// lack the blank line seen on the terminal, which is the echo of Enter.
TEST_F(FilmpackEndToEnd, WithoutATerminalMessagesGoToStandardErrorAndNothingWaits) {
  const RunResult result = test::Run(Options({kCode, "packen"}, /*terminal=*/false));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  std::string expected;
  for (int n = 1; n <= 5; ++n) {
    expected += "film" + std::to_string(n) + ".inf Datei nicht gefunden\r\n";
  }
  EXPECT_EQ(result.standardError, expected);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
}

}  // namespace
}  // namespace film
