// filmcall in-process: its command line and messages, the program lookup,
// the completion cell as the calling side prepares and reads it (with the
// refusals that keep a forged or planted cell from passing as success), and
// the start of a program.
#include "tools/filmcall.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/catalogue_directory.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// The cell path keeps {uid} as it stands, so the help text can be checked for the unexpanded form,
// and the suffix makes the program names filmpack_x and filmlist_x.
const Build kBuild{.packCode = {0xC6, 0x69, 0x6C, 0x6D, 0x70, 0x61, 0x63, 0x6B, 0xA7, 0x31},
                   .listCode = {0xC6, 0x69, 0x6C, 0x6D, 0x6C, 0x69, 0x73, 0x74, 0xA7, 0x32},
                   .cellPath = "/nowhere/cell-{uid}",
                   .programSuffix = "_x",
                   .version = "9.8.7"};

// A fresh temporary directory per test, removed afterwards.
class TempDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "filmcall-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

// --- Command line ------------------------------------------------------------

struct CommandLineCase {
  std::vector<std::string_view> args;
  int status;
  std::string out;  // expected part of standard output ("" = must be empty)
  std::string err;  // expected part of standard error ("" = must be empty)
};

TEST(FilmcallCommandLine, AnswersHelpVersionAndWrongCommandLines) {
  const std::string usage =
      "usage: filmcall pack|unpack|test|list [DIRECTORY]";
  // A row holds one expected part per stream, so --help has two rows. Wrong command lines print
  // nothing on standard output, and the correct ones nothing on standard error. Commands are
  // matched in full and by case: "PACK" and the program's own word "packen" are both unknown.
  const std::vector<CommandLineCase> cases = {
      {{"--help"}, kExitDone, "Completion cell of this build: /nowhere/cell-{uid}", ""},
      {{"--help"}, kExitDone, "filmpack_x and filmlist_x", ""},
      {{"--version"}, kExitDone, "filmcall 9.8.7\n", ""},
      {{}, kExitUsage, "", "filmcall: no command given\n" + usage},
      {{"PACK"}, kExitUsage, "", "filmcall: unknown command 'PACK'\n" + usage},
      {{"packen"}, kExitUsage, "", "unknown command 'packen'"},
      {{"-h"}, kExitUsage, "", "unknown command '-h'"},
      {{"list", "a", "b"}, kExitUsage, "", "too many arguments\n" + usage},
      {{"list", ""}, kExitUsage, "", "the directory name is empty"},
      {{"--version", "list"}, kExitUsage, "", "nothing may follow --version"},
  };
  for (const CommandLineCase& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = FilmcallMain(c.args, kBuild, "", "", out, err);
    const std::string label = c.args.empty() ? "(none)" : std::string(c.args[0]);
    EXPECT_EQ(status, c.status) << label;
    if (c.out.empty()) {
      EXPECT_EQ(out.str(), "") << label;
    } else {
      EXPECT_NE(out.str().find(c.out), std::string::npos) << label << ": " << out.str();
    }
    if (c.err.empty()) {
      EXPECT_EQ(err.str(), "") << label;
    } else {
      EXPECT_NE(err.str().find(c.err), std::string::npos) << label << ": " << err.str();
    }
  }
}

TEST(FilmcallCommandLine, MapsEachCommandToItsProgramAndWord) {
  const std::array<std::string_view, 4> names = {"pack", "unpack", "test", "list"};
  // The word differs from the command for pack and unpack and is empty for list, the one command
  // that goes to filmlist, hence i == 3 below.
  const std::array<std::string_view, 4> words = {"packen", "enpacken", "test", ""};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::array<std::string_view, 1> args = {names[i]};
    const Request request = ParseCommandLine(args);
    ASSERT_EQ(request.kind, Request::Kind::kRun) << names[i];
    EXPECT_EQ(request.command->word, words[i]);
    EXPECT_EQ(request.command->program,
              i == 3 ? Program::kFilmlist : Program::kFilmpack);
    EXPECT_EQ(request.directory, ".");
  }
  const std::array<std::string_view, 2> withDirectory = {"list", "old pc/FILME"};
  EXPECT_EQ(ParseCommandLine(withDirectory).directory, "old pc/FILME");
}

// --- Finding the programs ------------------------------------------------------

class FilmcallFindProgram : public TempDirectory {
 protected:
  // Makes dir_/folder/name, executable or not.
  void Put(const std::string& folder, bool executable) {
    fs::create_directories(dir_ / folder);
    WriteFile(dir_ / folder / "filmpack", "#!/bin/sh\n");
    // 0644 has no execute bit for anyone, so the file does not count as executable even when the
    // tests run as the superuser.
    fs::permissions(dir_ / folder / "filmpack",
                    executable ? fs::perms(0755) : fs::perms(0644));
  }
  std::string Own() const { return (dir_ / "own").string(); }
  std::string Path() const {
    return (dir_ / "one").string() + ":" + (dir_ / "two").string();
  }
};

TEST_F(FilmcallFindProgram, LooksNextToItselfFirstThenAlongThePath) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, bool>> files;  // folder, executable
    std::string expected;                             // folder, "" = none
  };
  const std::vector<Case> cases = {
      {"own directory wins", {{"own", true}, {"one", true}}, "own"},
      {"first path entry", {{"one", true}, {"two", true}}, "one"},
      {"later path entry", {{"two", true}}, "two"},
      {"not executable is skipped", {{"own", false}, {"two", true}}, "two"},
      {"nowhere", {{"one", false}}, ""},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty dir_, or files of an earlier case would decide it. Folders
    // that a case does not name do not exist, and the search has to pass over them. In the fourth
    // case own holds a file without an execute bit and one is missing, so two is the answer.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [folder, executable] : c.files) Put(folder, executable);
    const std::string found = FindProgram("filmpack", Own(), Path());
    EXPECT_EQ(found, c.expected.empty() ? "" : (dir_ / c.expected / "filmpack").string())
        << c.label;
  }
}

TEST_F(FilmcallFindProgram, SkipsADirectoryOfThatNameAndGivesAnAbsolutePath) {
  // A directory usually carries execute bits, so a check of the permissions alone would take
  // own/filmpack for the program.
  fs::create_directories(dir_ / "own" / "filmpack");
  Put("two", true);
  EXPECT_EQ(FindProgram("filmpack", Own(), Path()), (dir_ / "two" / "filmpack").string());
  EXPECT_EQ(FindProgram("filmpack", "", "/nonexistent:"), "");

  // The current directory belongs to the whole process. It is put back before the next assertion,
  // so a failure cannot leave later tests in a folder that is about to be removed.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const std::string found = FindProgram("filmpack", "", "two");
  fs::current_path(before);
  ASSERT_FALSE(found.empty());
  // A relative PATH entry must still give an absolute path, as the program can be started in
  // another directory, where "two/filmpack" would name nothing. The files are compared, not the
  // strings, since the temporary folder may be reached through a link.
  EXPECT_EQ(found.front(), '/');
  EXPECT_TRUE(fs::equivalent(found, dir_ / "two" / "filmpack"));
}

// --- The completion cell -------------------------------------------------------

TEST(FilmcallCellPath, ExpandsTheUserAndPlacesARelativeCellInTheDirectory) {
  // An absolute cell path ignores the directory. A relative one is put behind it and is not
  // tidied, so "." gives "./cells/0/c".
  EXPECT_EQ(CellPath("/dev/shm/film-completion-{uid}", "cat", 1234),
            "/dev/shm/film-completion-1234");
  EXPECT_EQ(CellPath("completion.cell", "old/cat", 7), "old/cat/completion.cell");
  EXPECT_EQ(CellPath("cells/{uid}/c", ".", 0), "./cells/0/c");
}

using CellStatus = CellResult::Status;

class FilmcallCell : public TempDirectory {
 protected:
  std::string Cell() const { return (dir_ / "cell").string(); }
};

TEST_F(FilmcallCell, PrepareCreatesAMissingCellForItsUserAlone) {
  ASSERT_EQ(PrepareCell(Cell()).status, CellStatus::kOk);
  EXPECT_EQ(ReadFile(Cell()), "\xFF");
  struct stat info {};
  ASSERT_EQ(::stat(Cell().c_str(), &info), 0);
  // The mask drops the file type and leaves the permission bits. A write bit for the group or
  // others would make the next PrepareCell refuse the cell as kOpenToOthers.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(FilmcallCell, PrepareTurnsAStaleSuccessIntoThePresetAndReadSeesIt) {
  WriteFile(Cell(), std::string(1, '\0'));
  CellResult read = ReadCell(Cell());
  ASSERT_EQ(read.status, CellStatus::kOk);
  EXPECT_EQ(read.value, 0);
  ASSERT_EQ(PrepareCell(Cell()).status, CellStatus::kOk);
  read = ReadCell(Cell());
  ASSERT_EQ(read.status, CellStatus::kOk);
  EXPECT_EQ(read.value, kCellPreset);
}

TEST_F(FilmcallCell, ReadReportsAMissingOrEmptyCell) {
  const CellResult missing = ReadCell(Cell());
  EXPECT_EQ(missing.status, CellStatus::kSystemError);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_FALSE(fs::exists(Cell()));
  // An empty file has a status of its own, so that a byte that is not there cannot be taken for a
  // value of 0.
  WriteFile(Cell(), "");
  EXPECT_EQ(ReadCell(Cell()).status, CellStatus::kEmpty);
}

// Cells that must be refused by both sides, and left exactly as they are:
// something planted at the path could otherwise pass a stale or forged 0.
TEST_F(FilmcallCell, RefusesPlantedCellsWithoutTouchingThem) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& cell, const fs::path& elsewhere)> plant;
    CellStatus expected;
  };
  const std::vector<Case> cases = {
      {"symbolic link to a file",
       [](const fs::path& cell, const fs::path& elsewhere) {
         WriteFile(elsewhere, std::string(1, '\0'));
         fs::create_symlink(elsewhere, cell);
       },
       CellStatus::kNotRegular},
      {"dangling symbolic link",
       [](const fs::path& cell, const fs::path& elsewhere) {
         // Creating a file through a dangling link would make its target; the later check that
         // `elsewhere` still does not exist catches that.
         fs::create_symlink(elsewhere, cell);
       },
       CellStatus::kNotRegular},
      {"directory",
       [](const fs::path& cell, const fs::path&) { fs::create_directory(cell); },
       CellStatus::kNotRegular},
      {"FIFO (must not block)",
       [](const fs::path& cell, const fs::path&) {
         // Opening a FIFO for reading normally waits for a writer, and there is none, so a plain
         // open would hang the test here.
         ASSERT_EQ(::mkfifo(cell.c_str(), 0600), 0);
       },
       CellStatus::kNotRegular},
      {"writable by the group",
       [](const fs::path& cell, const fs::path&) {
         WriteFile(cell, std::string(1, '\0'));
         // The mode is set after the write, because the umask can take the group's write bit away
         // from a new file. The bit that matters here is 020, in the next case 002.
         fs::permissions(cell, fs::perms(0620));
       },
       CellStatus::kOpenToOthers},
      {"writable by others",
       [](const fs::path& cell, const fs::path&) {
         WriteFile(cell, std::string(1, '\0'));
         fs::permissions(cell, fs::perms(0602));
       },
       CellStatus::kOpenToOthers},
  };
  for (const Case& c : cases) {
    // The label is also the file name, so labels must differ and hold no slash.
    const fs::path cell = dir_ / c.label;
    const fs::path elsewhere = dir_ / (std::string(c.label) + ".target");
    c.plant(cell, elsewhere);
    const bool targetBefore = fs::exists(elsewhere);
    // is_regular_file follows links, so in the first case this reads the target. A directory, a
    // FIFO or a dangling link gives "", and the FIFO is not opened, which could block. The
    // comparison below leaves links out, as their target is checked separately.
    const std::string before = fs::is_regular_file(cell) ? ReadFile(cell) : "";
    EXPECT_EQ(PrepareCell(cell.string()).status, c.expected) << c.label;
    EXPECT_EQ(ReadCell(cell.string()).status, c.expected) << c.label;
    EXPECT_EQ(fs::exists(elsewhere), targetBefore) << c.label;
    if (targetBefore) {
      EXPECT_EQ(ReadFile(elsewhere), std::string(1, '\0')) << c.label;
    }
    if (!fs::is_symlink(cell) && fs::is_regular_file(cell)) {
      EXPECT_EQ(ReadFile(cell), before) << c.label;
    }
  }
}

TEST_F(FilmcallCell, RefusesACellOfAnotherUser) {
  WriteFile(Cell(), std::string(1, '\0'));
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only the superuser can give the cell to another user";
  }
  // The superuser may open the file whoever owns it, so the refusal has to come from comparing the
  // owners, not from a failed open.
  ASSERT_EQ(::chown(Cell().c_str(), 4242, 4242), 0);
  EXPECT_EQ(PrepareCell(Cell()).status, CellStatus::kOtherOwner);
  EXPECT_EQ(ReadCell(Cell()).status, CellStatus::kOtherOwner);
  EXPECT_EQ(ReadFile(Cell()), std::string(1, '\0'));
}

TEST(FilmcallDescribeCell, NamesThePathAndTheReason) {
  CellResult result;
  result.status = CellStatus::kOtherOwner;
  EXPECT_EQ(DescribeCell(result, "/c"), "the completion cell /c belongs to another user");
  result.status = CellStatus::kSystemError;
  result.error = EACCES;
  EXPECT_EQ(DescribeCell(result, "/c"),
            "the completion cell /c cannot be used: Permission denied");
}

// --- Starting a program --------------------------------------------------------

class FilmcallRunProgram : public TempDirectory {};

TEST_F(FilmcallRunProgram, PassesRawArgumentsAndRunsInTheDirectory) {
  const std::string code = "\xC6ilm\xA7\x31 ";
  // With sh -c the argument after the script becomes $0, so the code arrives as $1. The name the
  // shell itself is started under is not part of args; RunProgram takes it separately.
  const std::vector<std::string> args = {
      "-c", "printf '%s' \"$1\" > got; pwd > where; exit 7", "sh", code};
  const RunOutcome outcome = RunProgram("/bin/sh", "sh", args, dir_.string());
  ASSERT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 7);
  EXPECT_EQ(ReadFile(dir_ / "got"), code);
  const std::string where = ReadFile(dir_ / "where");
  ASSERT_FALSE(where.empty());
  EXPECT_TRUE(fs::equivalent(where.substr(0, where.size() - 1), dir_));
}

TEST_F(FilmcallRunProgram, AMissingProgramIsNotStarted) {
  const RunOutcome outcome =
      RunProgram((dir_ / "filmpack").string(), "filmpack", {}, dir_.string());
  EXPECT_FALSE(outcome.started);
  // A failed start is reported with its errno and not as an exit status, so that it cannot be
  // mistaken for a program that ran and failed.
  EXPECT_EQ(outcome.error, ENOENT);
}

// The program gets the keyboard break with its default handling even when
// the caller ignores it, and a break aimed at the caller while the program
// runs does not end the caller.
TEST_F(FilmcallRunProgram, TheBreakGoesToTheProgramNotToTheCaller) {
  struct sigaction ignore {};
  struct sigaction old {};
  // An ignored signal stays ignored across exec, so without a reset by RunProgram the shell would
  // outlive its own kill and exit with 3.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &old), 0);
  const std::vector<std::string> self = {"-c", "kill -INT $$; exit 3"};
  // The outcome is kept and the old handling restored before anything is asserted, so a failure
  // here does not leave the break ignored for later tests.
  const RunOutcome own = RunProgram("/bin/sh", "sh", self, dir_.string());
  ::sigaction(SIGINT, &old, nullptr);
  ASSERT_TRUE(own.started);
  EXPECT_FALSE(own.exited);
  EXPECT_EQ(own.signal, SIGINT);

  // $PPID is the test process itself, as the shell is its direct child. With default handling
  // either signal would end the whole test process, not just fail this test. Status 4 shows that
  // the shell ran to its end.
  const std::vector<std::string> caller = {"-c", "kill -INT $PPID; kill -QUIT $PPID; exit 4"};
  const RunOutcome outcome = RunProgram("/bin/sh", "sh", caller, dir_.string());
  ASSERT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 4);
}

}  // namespace
}  // namespace film::call
