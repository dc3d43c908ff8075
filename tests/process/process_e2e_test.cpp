// The built programs as processes, run as a calling program runs them (a
// temporary catalogue directory, a pseudo-terminal where the console
// matters):
//
// - started with standard descriptors closed, no file they open takes the
//   place of one, so no message lands in a catalogue file;
// - started in a background process group of their terminal, they run as
//   without a terminal (console text on standard error, no wait for Enter)
//   and are never stopped by terminal output, and so is filmcall, whose
//   verdict follows the program's message on standard error;
// - ended by SIGTERM, SIGHUP or SIGQUIT while waiting for Enter, they leave
//   the terminal as they found it, end by that signal and write no cell.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "film_settings.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/access_codes.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::Millis;
using test::ReadFile;
using test::RunOptions;
using test::RunResult;
using test::WriteFile;

constexpr Millis kRunLimit{10000};
const std::string kUnwritten = "\xFF";
const std::string kMissingPackedFiles =
    "film2 Datei nicht gefunden\r\nfilm3 Datei nicht gefunden\r\n"
    "film4 Datei nicht gefunden\r\nfilm5 Datei nicht gefunden\r\n";
const std::string kZero(1, '\0');
const std::string kDirectoryFailure =
    "\r\nError: 5\r\nVerzeichnis konnte nicht erstelt werden.\r\n";

std::string Scrambled(const std::vector<std::string>& lines) {
  return test::ScrambledCatalogue(lines,
                                  {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod});
}

std::string CatalogueText() {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Film " + std::to_string(i) + " \x94\x81\r\n";
  return text;
}

class ProcessEndToEnd : public test::CatalogueDirectory {
 protected:
  [[nodiscard]] RunOptions Filmpack(const char* word) const {
    return RunOptionsFor(FILMPACK_BINARY, {test::FilmpackCode(), word});
  }
  [[nodiscard]] RunOptions Filmlist() const {
    return RunOptionsFor(FILMLIST_BINARY, {test::FilmlistCode()});
  }

  // film1 packed from CatalogueText() by the program itself, then cut, and
  // film1.inf removed.
  void AddCutPackedFile() {
    WriteFile(dir_ / "film1.inf", CatalogueText());
    RunOptions pack = Filmpack("packen");
    pack.terminal = false;  // pairs 2 to 5 are missing: no waits for Enter
    const RunResult packed = test::Run(pack, kRunLimit);
    ASSERT_TRUE(packed.exited && packed.exitStatus == 0) << packed.Describe();
    const std::string whole = ReadFile(dir_ / "film1");
    ASSERT_GT(whole.size(), 100u);
    WriteFile(dir_ / "film1", whole.substr(0, whole.size() / 2));
    fs::remove(dir_ / "film1.inf");
    WriteFile(Cell(), kUnwritten);
  }

  void AddCatalogues() {
    WriteFile(dir_ / "film1.inf", Scrambled({"Das Boot", "Aguirre", "Stroszek"}));
    WriteFile(dir_ / "film2.inf", Scrambled({"1981", "1972", "1977"}));
  }
};

// --- Closed standard descriptors ---------------------------------------------

struct ClosedCase {
  const char* name;
  std::vector<int> closed;
  bool terminal;
};

class ClosedDescriptors : public ProcessEndToEnd,
                          public ::testing::WithParamInterface<ClosedCase> {};

// Without the fix the packed file, opened in the place of standard output,
// received the disk-error message.
TEST_P(ClosedDescriptors, TheDiskErrorMessageNeverLandsInTheDamagedFile) {
  ASSERT_NO_FATAL_FAILURE(AddCutPackedFile());
  const std::string cut = ReadFile(dir_ / "film1");
  RunOptions options = Filmpack("enpacken");
  options.closedDescriptors = GetParam().closed;
  options.terminal = GetParam().terminal;
  // Pairs 2 to 5 are missing: a wait for Enter each when there is a terminal.
  const RunResult result = GetParam().terminal
                               ? test::RunPressingEnter(options, 4, kRunLimit)
                               : test::Run(options, kRunLimit);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ReadFile(dir_ / "film1"), cut);
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(ReadFile(entry.path()).find(kDiskErrorMessage), std::string::npos)
        << entry.path().filename();
  }
  EXPECT_EQ(CellValue(), kUnwritten);
}

TEST_P(ClosedDescriptors, PackingAndListingComeOutWhole) {
  WriteFile(dir_ / "film3.inf", CatalogueText());
  RunOptions options = Filmpack("packen");
  options.closedDescriptors = GetParam().closed;
  options.terminal = GetParam().terminal;
  RunResult result = GetParam().terminal ? test::RunPressingEnter(options, 4, kRunLimit)
                                         : test::Run(options, kRunLimit);
  ASSERT_TRUE(result.exited) << result.Describe();
  ASSERT_EQ(CellValue(), kZero);
  fs::rename(dir_ / "film3.inf", dir_ / "original.inf");
  WriteFile(Cell(), kUnwritten);
  options.arguments[1] = "enpacken";
  result = GetParam().terminal ? test::RunPressingEnter(options, 4, kRunLimit)
                               : test::Run(options, kRunLimit);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(CellValue(), kZero);
  EXPECT_EQ(ReadFile(dir_ / "film3.inf"), CatalogueText());

  AddCatalogues();
  WriteFile(Cell(), kUnwritten);
  RunOptions list = Filmlist();
  list.closedDescriptors = GetParam().closed;
  list.terminal = GetParam().terminal;
  result = test::Run(list, kRunLimit);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(CellValue(), kZero);
  const std::string listing = ReadFile(dir_ / "fil.001");
  ASSERT_EQ(listing.size(), 240u);
  EXPECT_EQ(listing.substr(0, 7), "Aguirre");
  EXPECT_EQ(listing.substr(80, 8), "Das Boot");
  EXPECT_EQ(listing.substr(160, 8), "Stroszek");
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ClosedDescriptors,
    ::testing::Values(ClosedCase{"StdoutWithoutTerminal", {1}, false},
                      ClosedCase{"StdinAndStdoutOnATerminal", {0, 1}, true},
                      ClosedCase{"AllThreeWithoutTerminal", {0, 1, 2}, false},
                      ClosedCase{"StderrOnATerminal", {2}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A background process group ----------------------------------------------

struct BackgroundCase {
  const char* name;
  bool outputToTerminal;
};

class Background : public ProcessEndToEnd,
                   public ::testing::WithParamInterface<BackgroundCase> {
 protected:
  // The console text of a background run: on the terminal when standard
  // error is the terminal, else on standard error.
  [[nodiscard]] static const std::string& ConsoleText(const RunResult& result) {
    return GetParam().outputToTerminal ? result.terminal : result.standardError;
  }
  [[nodiscard]] RunOptions InBackground(RunOptions options) const {
    options.background = true;
    options.outputToTerminal = GetParam().outputToTerminal;
    return options;
  }
};

TEST_P(Background, FilmlistShowsItsMessageOnStandardErrorAndDoesNotWait) {
  AddCatalogues();
  fs::create_directory(dir_ / "fil.fil");
  test::PtyProcess process(InBackground(Filmlist()));
  const RunResult result = process.Finish(kRunLimit);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ConsoleText(result), kDirectoryFailure);
  if (!GetParam().outputToTerminal) {
    EXPECT_EQ(result.terminal, "");
  }
  const auto settings = process.TerminalSettings();
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(test::SameSettings(*settings, process.InitialSettings()))
      << test::DescribeSettings(*settings);
  EXPECT_EQ(CellValue(), kUnwritten);
  EXPECT_FALSE(fs::exists(dir_ / "fil.001"));
}

TEST_P(Background, FilmpackReportsMissingInputsWithoutWaiting) {
  WriteFile(dir_ / "film2.inf", CatalogueText());
  const RunResult result = test::Run(InBackground(Filmpack("packen")), kRunLimit);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ConsoleText(result),
            "film1.inf Datei nicht gefunden\r\nfilm3.inf Datei nicht gefunden\r\n"
            "film4.inf Datei nicht gefunden\r\nfilm5.inf Datei nicht gefunden\r\n");
  EXPECT_TRUE(fs::exists(dir_ / "film2"));
  EXPECT_EQ(CellValue(), kZero);
}

TEST_P(Background, FilmcallEndsAndReportsTheFailedRun) {
  std::string pattern = (fs::temp_directory_path() / "film-bin-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path bin = pattern;
  fs::copy_file(FILMCALL_BINARY, bin / "filmcall_testcell");
  fs::create_symlink(FILMPACK_BINARY, bin / "filmpack_testcell");
  AddCutPackedFile();  // and film2 ... film5 not there
  RunOptions options =
      InBackground(RunOptionsFor((bin / "filmcall_testcell").string(), {"unpack"}));
  options.environment = {"PATH=/usr/bin:/bin"};
  const RunResult result = test::Run(options, kRunLimit);
  std::error_code ignored;
  fs::remove_all(bin, ignored);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  const std::string verdict =
      "unpack: failed (filmpack_testcell reported no success; see its messages above; "
      "film1.inf was not written)\n";
  // The disk-error message of the cut pair is program output, on standard
  // output; the console text and the verdict follow it on standard error.
  if (GetParam().outputToTerminal) {
    EXPECT_NE(result.terminal.find("DISK I/O ERROR"), std::string::npos) << result.Describe();
    EXPECT_TRUE(result.terminal.ends_with(kMissingPackedFiles + verdict)) << result.Describe();
  } else {
    EXPECT_NE(result.standardOutput.find("DISK I/O ERROR"), std::string::npos)
        << result.Describe();
    // filmcall names the missing inputs before the start.
    EXPECT_EQ(result.standardError,
              "filmcall: unpack: film2, film3, film4 and film5 are not in this folder; "
              "filmpack_testcell will say so for each and wait for Enter\n" +
                  kMissingPackedFiles + verdict)
        << result.Describe();
  }
  EXPECT_EQ(CellValue(), kUnwritten);
}

INSTANTIATE_TEST_SUITE_P(Runs, Background,
                         ::testing::Values(BackgroundCase{"OutputToPipes", false},
                                           BackgroundCase{"OutputToTheTerminal", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Signals during a wait for Enter ------------------------------------------

struct SignalCase {
  const char* name;
  int signal;
  bool filmlist;
};

class EndingSignal : public ProcessEndToEnd,
                     public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndingSignal, PutsTheTerminalBackAndEndsByThatSignal) {
  RunOptions options = Filmpack("packen");
  if (GetParam().filmlist) {
    AddCatalogues();
    fs::create_directory(dir_ / "fil.fil");
    options = Filmlist();
  }
  test::PtyProcess process(options);
  ASSERT_TRUE(process.Started()) << process.StartError();
  ASSERT_TRUE(process.WaitForLineInput(true, kRunLimit));
  const auto during = process.TerminalSettings();
  ASSERT_TRUE(during.has_value());
  ASSERT_FALSE(test::SameSettings(*during, process.InitialSettings()));
  ASSERT_TRUE(process.SendSignal(GetParam().signal));
  const RunResult result = process.Finish(kRunLimit);
  EXPECT_FALSE(result.exited) << result.Describe();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.signal, GetParam().signal) << result.Describe();
  const auto after = process.TerminalSettings();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(test::SameSettings(*after, process.InitialSettings()))
      << "after:  " << test::DescribeSettings(*after)
      << "\nbefore: " << test::DescribeSettings(process.InitialSettings());
  EXPECT_EQ(CellValue(), kUnwritten);
  EXPECT_FALSE(fs::exists(dir_ / "fil.001"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignal,
    ::testing::Values(SignalCase{"FilmpackTerm", SIGTERM, false},
                      SignalCase{"FilmpackHangUp", SIGHUP, false},
                      SignalCase{"FilmpackQuit", SIGQUIT, false},
                      SignalCase{"FilmlistTerm", SIGTERM, true},
                      SignalCase{"FilmlistHangUp", SIGHUP, true},
                      SignalCase{"FilmlistQuit", SIGQUIT, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace film
