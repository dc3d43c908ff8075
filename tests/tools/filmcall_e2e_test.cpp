// The built filmcall, run as a user runs it: under a pseudo-terminal, on a
// temporary catalogue directory. Its test build starts filmpack_testcell and
// filmlist_testcell and keeps the completion cell in the catalogue
// directory, so no real cell is touched. Each test gets a folder of its own
// holding a copy of filmcall_testcell and links to the two programs, so that
// filmcall finds them next to itself; PATH holds none of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "film_settings.h"
#include "tests/lister/catalogue_model.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"
#include "tools/catalogue.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunOptions;
using test::RunResult;
using test::WriteFile;

// The cell value that counts as success. It is built by count because the literal "\0" would turn
// into an empty string, which is not the same as a cell holding a zero byte.
const std::string kZero(1, '\0');

std::string Scrambled(const std::vector<std::string>& lines) {
  return test::ScrambledCatalogue(lines, settings::kFilmlistKeyStart,
                                  settings::kFilmlistKeyPeriod);
}

// Gives each file its own content and size, so a mix-up of two files shows. For n = 1 it is 300
// lines, "Film 1000" to "Film 1299"; for n = 5 it is 1500 lines, "Film 5000" to "Film 6499". The
// bytes above 0x7F and the CR LF ends must survive packing unchanged.
std::string CatalogueText(int n) {
  std::string text;
  for (int i = 0; i < 300 * n; ++i) {
    text += "Film " + std::to_string(n * 1000 + i) + " \x94\x81\r\n";
  }
  return text;
}

class FilmcallEndToEnd : public test::CatalogueDirectory {
 protected:
  void SetUp() override {
    test::CatalogueDirectory::SetUp();
    // mkdtemp writes the name it chose over the six X in place, so it needs a writable buffer, and
    // bin_ can take the name only after the call.
    std::string pattern = (fs::temp_directory_path() / "filmcall-bin-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    bin_ = pattern;
    // A copy, not a link, so that the running executable itself lies in bin_. The programs are
    // links, whose targets must be absolute paths, as a relative one would be resolved from bin_.
    fs::copy_file(FILMCALL_BINARY, bin_ / "filmcall_testcell");
    fs::create_symlink(FILMPACK_BINARY, bin_ / "filmpack_testcell");
    fs::create_symlink(FILMLIST_BINARY, bin_ / "filmlist_testcell");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(bin_, ignored);
    test::CatalogueDirectory::TearDown();
  }

  // filmcall with `args`, started in `directory` (the catalogue by default).
  RunOptions Call(std::vector<std::string> args, const std::string& directory = "") const {
    return RunOptions{.program = (bin_ / "filmcall_testcell").string(),
                      .arguments = std::move(args),
                      .directory = directory.empty() ? dir_.string() : directory,
                      .terminal = true,
                      .environment = {"PATH=/usr/bin:/bin"}};
  }

  void AddCatalogue() {
    for (int n = 1; n <= 5; ++n) {
      WriteFile(dir_ / ("film" + std::to_string(n) + ".inf"), CatalogueText(n));
    }
  }

  fs::path bin_;
};

TEST_F(FilmcallEndToEnd, ListBuildsTheListingInTheCurrentDirectory) {
  WriteFile(dir_ / "FILM1.INF", Scrambled({"Das Boot", "Aguirre"}));
  WriteFile(dir_ / "FILM2.INF", Scrambled({"1981", "1972"}));
  WriteFile(Cell(), kZero);  // a stale success must not count
  const RunResult result = test::Run(Call({"list"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "list: done\n");
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.terminal, "");
  EXPECT_EQ(CellValue(), kZero);
  const std::string listing = ReadFile(dir_ / "fil.001");
  // Two films give two records of 80 bytes, 160 in all. The second starts at offset 80, and the
  // titles come out sorted although "Das Boot" was written first. The blank after each title is
  // compared too, so a longer title would not pass.
  ASSERT_EQ(listing.size(), 160u);
  EXPECT_EQ(listing.substr(0, 8), "Aguirre ");
  EXPECT_EQ(listing.substr(80, 9), "Das Boot ");
}

TEST_F(FilmcallEndToEnd, PackAndUnpackTheDirectoryGivenAsArgument) {
  AddCatalogue();
  RunResult result = test::Run(Call({"pack", dir_.string()}, bin_.string()));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "pack: done\n");
  for (int n = 1; n <= 5; ++n) {
    ASSERT_TRUE(fs::exists(dir_ / ("film" + std::to_string(n))));
    // The originals go before unpacking, otherwise the comparison below would pass on files that
    // unpack never wrote.
    fs::remove(dir_ / ("film" + std::to_string(n) + ".inf"));
  }
  result = test::Run(Call({"unpack", dir_.string()}, bin_.string()));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "unpack: done\n");
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(ReadFile(dir_ / ("film" + std::to_string(n) + ".inf")), CatalogueText(n));
  }
  EXPECT_EQ(CellValue(), kZero);
  // A relative cell belongs to the directory worked on, not to the one filmcall was started in.
  EXPECT_FALSE(fs::exists(bin_ / "completion.cell"));
}

TEST_F(FilmcallEndToEnd, TestTouchesNoFile) {
  const RunResult result = test::Run(Call({"test"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "test: done\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"completion.cell"});
}

// filmlist stops with its run-time error (exit status 2); filmcall passes
// its message through and goes by the cell alone.
TEST_F(FilmcallEndToEnd, AMissingCatalogueFileFails) {
  WriteFile(dir_ / "film1.inf", Scrambled({"Das Boot"}));
  // The old 0 would read as success, so filmcall has to put the preset back before it starts
  // filmlist. The 0xFF checked at the end shows that it did, and that filmlist left it alone.
  WriteFile(Cell(), kZero);
  const RunResult result = test::Run(Call({"list"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  // rfind with position 0 matches only at the very start, so this is a prefix test. Together with
  // the suffix test below it leaves the text between the two open.
  EXPECT_EQ(result.standardOutput.rfind("Runtime error 002 at ", 0), 0u)
      << result.Describe();
  EXPECT_TRUE(result.standardOutput.ends_with(
      ".\r\nlist: failed (the completion cell was not set)\n"))
      << result.Describe();
  EXPECT_EQ(CellValue(), "\xFF");
  EXPECT_FALSE(fs::exists(dir_ / "fil.001"));
}

TEST_F(FilmcallEndToEnd, ADamagedPackedFileFails) {
  AddCatalogue();
  ASSERT_EQ(test::Run(Call({"pack"})).exitStatus, 0);
  std::string packed = ReadFile(dir_ / "film2");
  packed.resize(packed.size() / 2);
  WriteFile(dir_ / "film2", packed);
  const RunResult result = test::Run(Call({"unpack"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardOutput.find("DISK I/O ERROR"), std::string::npos)
      << result.Describe();
  EXPECT_TRUE(result.standardOutput.ends_with(
      "unpack: failed (the completion cell was not set)\n"))
      << result.Describe();
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), CatalogueText(1));
  EXPECT_EQ(CellValue(), "\xFF");
}

// The messages and the waits for Enter of a program go through filmcall's
// terminal. filmpack reports success for a catalogue without files.
TEST_F(FilmcallEndToEnd, MessagesAndWaitsForEnterReachTheTerminal) {
  // One Enter for each of the five missing files. The messages are looked for in the terminal text
  // and not on standard output, which holds just filmcall's own line.
  const RunResult result = test::RunPressingEnter(Call({"pack"}), 5);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  for (int n = 1; n <= 5; ++n) {
    EXPECT_NE(result.terminal.find("film" + std::to_string(n) + ".inf Datei nicht gefunden"),
              std::string::npos)
        << result.Describe();
  }
  EXPECT_EQ(result.standardOutput, "pack: done\n");
}

// A keyboard break in a wait for Enter ends the program (exit status 255),
// not filmcall, which then reports the failure.
TEST_F(FilmcallEndToEnd, ABreakEndsTheProgramAndIsReported) {
  WriteFile(dir_ / "film1.inf", Scrambled({"Das Boot"}));
  WriteFile(dir_ / "film2.inf", Scrambled({"1981"}));
  fs::create_directory(dir_ / "fil.fil");  // left behind by a stopped run
  test::PtyProcess run(Call({"list"}));
  ASSERT_TRUE(run.Started()) << run.StartError();
  // The order matters: the text shows that the program got as far as its message, and the wait for
  // line input that it is now reading. A break sent earlier could arrive before the program is
  // ready to take it.
  ASSERT_TRUE(run.WaitForText("Verzeichnis konnte nicht erstelt werden.\r\n"))
      << test::Printable(run.Terminal());
  ASSERT_TRUE(run.WaitForLineInput());
  ASSERT_TRUE(run.SendInterruptChar());
  const RunResult result = run.Finish();
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.terminal.find("^C"), std::string::npos) << result.Describe();
  EXPECT_EQ(result.standardOutput, "list: failed (the completion cell was not set)\n");
}

// The pid of the only child of `parent`; -1 when it cannot be seen.
pid_t ChildOf(pid_t parent) {
  // The list of children belongs to a thread, and the main thread has the number of its process,
  // so `parent` appears twice.
  const std::string path = "/proc/" + std::to_string(parent) + "/task/" +
                           std::to_string(parent) + "/children";
  // The child may not have been started yet, which shows as an empty list. The file is opened
  // afresh for each try, up to 200 tries 10 ms apart, about two seconds. A file that cannot be
  // opened ends the search at once.
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::ifstream in(path);
    if (!in) return -1;
    pid_t child = -1;
    if (in >> child) return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// A program killed in the middle of a wait for Enter cannot put the
// terminal back; filmcall does.
TEST_F(FilmcallEndToEnd, AKilledProgramLeavesTheTerminalAsItWas) {
  WriteFile(dir_ / "film1.inf", Scrambled({"Das Boot"}));
  WriteFile(dir_ / "film2.inf", Scrambled({"1981"}));
  fs::create_directory(dir_ / "fil.fil");  // left behind by a stopped run
  test::PtyProcess run(Call({"list"}));
  ASSERT_TRUE(run.Started()) << run.StartError();
  // The kill has to come while the terminal is in the state the program set for its wait, or there
  // would be nothing to put back.
  ASSERT_TRUE(run.WaitForLineInput()) << test::Printable(run.Terminal());
  const pid_t program = ChildOf(run.Pid());
  // This must stand before the kill: a pid of -1 would send SIGKILL to every process the test may
  // signal.
  if (program < 0) GTEST_SKIP() << "the kernel does not list a process's children";
  ASSERT_EQ(::kill(program, SIGKILL), 0);
  const RunResult result = run.Finish();
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, "list: failed (the completion cell was not set)\n");
  const auto settings = run.TerminalSettings();
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(test::SameSettings(*settings, run.InitialSettings()))
      << test::DescribeSettings(*settings);
}

// Starts that cannot lead to success, each with the line filmcall prints.
TEST_F(FilmcallEndToEnd, RefusedStartsAreReportedAsFailures) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& dir, const fs::path& bin)> prepare;
    std::vector<std::string> args;
    std::string line;  // the whole standard output
  };
  const std::string cell = "./completion.cell";
  // The cases run in this order on the same two folders, and what one prepares stays for the next.
  // filmpack_testcell, removed by the first, becomes a link to filmlist in the second and remains
  // one. The linked cell of the third stays too, but the last case works on another directory,
  // "old".
  const std::vector<Case> cases = {
      {"the program is missing",
       [](const fs::path&, const fs::path& bin) { fs::remove(bin / "filmpack_testcell"); },
       {"pack"},
       "pack: failed (filmpack_testcell was not found next to filmcall or on PATH)\n"},
      {"the program refuses the start (it is the other program)",
       [](const fs::path&, const fs::path& bin) {
         // remove reports no error for a name that is already gone, as after the first case, while
         // create_symlink fails on a name in use.
         fs::remove(bin / "filmpack_testcell");
         fs::create_symlink(FILMLIST_BINARY, bin / "filmpack_testcell");
       },
       {"pack"},
       "pack: failed (the completion cell was not set)\n"},
      {"the cell is a symbolic link",
       [](const fs::path& dir, const fs::path& bin) {
         fs::remove(dir / "completion.cell");
         // The target holds 0, so following the link would give a false success.
         WriteFile(bin / "elsewhere", kZero);
         fs::create_symlink(bin / "elsewhere", dir / "completion.cell");
       },
       {"pack"},
       "pack: failed (the completion cell " + cell +
           " is not a regular file (a symbolic link is refused); "
           "filmpack_testcell was not started)\n"},
      {"the directory is missing",
       [](const fs::path& dir, const fs::path&) { fs::remove_all(dir / "old"); },
       {"pack", "old"},
       "pack: failed (the directory old cannot be used: No such file or directory)\n"},
  };
  for (const Case& c : cases) {
    AddCatalogue();
    c.prepare(dir_, bin_);
    const RunResult result = test::Run(Call(c.args));
    ASSERT_TRUE(result.exited) << c.label << "\n" << result.Describe();
    EXPECT_EQ(result.exitStatus, 1) << c.label;
    EXPECT_EQ(result.standardOutput, c.line) << c.label;
    // film1 is what pack would have written, so its absence shows that no packing took place.
    EXPECT_FALSE(fs::exists(dir_ / "film1")) << c.label;
    if (fs::exists(bin_ / "elsewhere")) {
      EXPECT_EQ(ReadFile(bin_ / "elsewhere"), kZero) << c.label;
    }
  }
}

TEST_F(FilmcallEndToEnd, WrongCommandLinesGetTheUsageLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"PACK"}, {"list", "a", "b"}}) {
    const RunResult result = test::Run(Call(args));
    ASSERT_TRUE(result.exited) << result.Describe();
    // 2 stands for a wrong command line and 1 for a run that failed, so a caller can tell them
    // apart.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_NE(result.standardError.find("usage: filmcall pack|unpack|test|list [DIRECTORY]"),
              std::string::npos);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"completion.cell"});
}

}  // namespace
}  // namespace film
