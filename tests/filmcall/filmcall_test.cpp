// filmcall in-process: its command line and messages, the program lookup,
// the completion cell as the calling side prepares and reads it (with the
// refusals that keep a forged or planted cell from passing as success), and
// the start of a program.
#include "filmcall/cell.h"
#include "filmcall/cell_holders.h"
#include "filmcall/cell_refusal.h"
#include "filmcall/command_line.h"
#include "filmcall/command_table.h"
#include "filmcall/exit_status.h"
#include "filmcall/explain.h"
#include "filmcall/folder_state.h"
#include "filmcall/program.h"
#include "filmcall/spawn.h"
#include "filmcall/work_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lister/text_lines.h"
#include "tests/support/access_codes.h"
#include "tests/support/catalogue_directory.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

const Build kBuild{.packCode = test::kFilmpackTestCode,
                   .listCode = test::kFilmlistTestCode,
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
    if (folder_ >= 0) ::close(folder_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The directory's descriptor, as filmcall holds its catalogue folder.
  int Folder() {
    if (folder_ < 0) folder_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(folder_, 0);
    return folder_;
  }
  fs::path dir_;
  int folder_ = -1;
};

// A child process running `body` with the write end of a pipe, then ending
// at once (exit status 0, no exit handlers); `output` is the read end, for the
// test to read and close. pid is -1 when no child could be started.
struct Child {
  pid_t pid = -1;
  int output = -1;
};
Child StartChild(const std::function<void(int out)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  return {.pid = pid, .output = fds[0]};
}

// The note of a calling program that waits for `cell`, held by this test
// process (its name as started, its folder), the only holder.
std::string HeldByThisTest(const std::string& cell) {
  std::string name = ReadFile("/proc/self/cmdline");
  name = name.substr(0, name.find('\0'));
  name = name.substr(name.rfind('/') + 1);
  return "filmcall: waiting for another calling program to finish with the completion cell " +
         cell + " (held by " + name + " (pid " + std::to_string(::getpid()) + ") in " +
         fs::current_path().string() + ", which may be waiting for Enter in another terminal)\n";
}

// --- Command line ------------------------------------------------------------

struct CommandLineCase {
  std::vector<std::string_view> args;
  int status;
  std::string out;  // expected part of standard output ("" = must be empty)
  std::string err;  // expected part of standard error ("" = must be empty)
};

TEST(FilmcallCommandLine, AnswersHelpVersionAndWrongCommandLines) {
  const std::string usage =
      "usage: filmcall pack|unpack|test|list|show|check|export [OPTION] [DIRECTORY]   "
      "(or --help, --version)";
  const std::vector<CommandLineCase> cases = {
      {{"--help"}, kExitDone, "Completion cell of this build: /nowhere/cell-{uid}", ""},
      {{"--help"}, kExitDone, "filmpack_x and filmlist_x", ""},
      {{"--help"}, kExitDone, "--sorted in the order\n                    of the listing (at most 750 entries)", ""},
      {{"--version"}, kExitDone, "filmcall 9.8.7\n", ""},
      {{}, kExitUsage, "", "filmcall: no command given\n" + usage},
      {{"PACK"}, kExitUsage, "", "filmcall: unknown command 'PACK'\n" + usage},
      {{"packen"}, kExitUsage, "", "unknown command 'packen'"},
      {{"-h"}, kExitDone, "Usage: filmcall COMMAND [DIRECTORY]", ""},
      {{"help"}, kExitDone, "Usage: filmcall COMMAND [DIRECTORY]", ""},
      {{"list", "--help"}, kExitDone, "Usage: filmcall COMMAND [DIRECTORY]", ""},
      {{"PACK", "a", "-h"}, kExitDone, "Ctrl-C stops the program and then filmcall", ""},
      {{"--version", "--help"}, kExitDone, "Usage: filmcall COMMAND", ""},
      {{"-V"}, kExitDone, "filmcall 9.8.7\n", ""},
      {{"help", "list"}, kExitDone, "Usage: filmcall COMMAND", ""},
      {{"show", "--help"}, kExitDone, "Usage: filmcall COMMAND", ""},
      {{"check", "--against", "-h"}, kExitDone, "Usage: filmcall COMMAND", ""},
      {{"list", "a", "b"}, kExitUsage, "", "too many arguments\n" + usage},
      {{"list", ""}, kExitUsage, "", "the directory name is empty"},
      {{"--version", "list"}, kExitUsage, "", "nothing may follow --version"},
      {{"-V", "x"}, kExitUsage, "", "nothing may follow -V"},
  };
  for (const CommandLineCase& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = FilmcallMain(c.args, kBuild, "", "", out, err);
    std::string label = "(none)";
    if (!c.args.empty()) label = std::string(c.args[0]) + "... " + std::to_string(c.args.size());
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
  const std::array<std::string_view, 4> words = {"packen", "enpacken", "test", ""};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::array<std::string_view, 1> args = {names[i]};
    const Request request = ParseCommandLine(args, Commands());
    ASSERT_EQ(request.kind, Request::Kind::kRun) << names[i];
    EXPECT_EQ(request.command->run->word, words[i]);
    EXPECT_EQ(request.command->run->program,
              i == 3 ? Program::kFilmlist : Program::kFilmpack);
    EXPECT_EQ(request.directory, ".");
  }
  const std::array<std::string_view, 2> withDirectory = {"list", "old pc/FILME"};
  EXPECT_EQ(ParseCommandLine(withDirectory, Commands()).directory, "old pc/FILME");
  const std::array<std::string_view, 2> helpFolder = {"list", "help"};
  EXPECT_EQ(ParseCommandLine(helpFolder, Commands()).kind, Request::Kind::kRun);
  EXPECT_EQ(ParseCommandLine(helpFolder, Commands()).directory, "help");
}

// --- Finding the programs ------------------------------------------------------

class FilmcallFindProgram : public TempDirectory {
 protected:
  // Makes dir_/folder/name, executable or not.
  void Put(const std::string& folder, bool executable) {
    fs::create_directories(dir_ / folder);
    WriteFile(dir_ / folder / "filmpack", "#!/bin/sh\n");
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
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [folder, executable] : c.files) Put(folder, executable);
    const std::string found = FindProgram("filmpack", Own(), Path());
    EXPECT_EQ(found, c.expected.empty() ? "" : (dir_ / c.expected / "filmpack").string())
        << c.label;
  }
}

TEST_F(FilmcallFindProgram, SkipsADirectoryOfThatNameAndGivesAnAbsolutePath) {
  fs::create_directories(dir_ / "own" / "filmpack");
  Put("two", true);
  EXPECT_EQ(FindProgram("filmpack", Own(), Path()), (dir_ / "two" / "filmpack").string());
  EXPECT_EQ(FindProgram("filmpack", "", "/nonexistent:"), "");

  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const std::string found = FindProgram("filmpack", "", "two");
  fs::current_path(before);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), '/');
  EXPECT_TRUE(fs::equivalent(found, dir_ / "two" / "filmpack"));
}

// --- The completion cell -------------------------------------------------------

TEST(FilmcallCellPath, ExpandsTheUserAndPlacesARelativeCellInTheDirectory) {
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

// PrepareCell with a lock that is given up at once, and no note expected.
CellResult Prepare(const std::string& path) {
  CellLock lock;
  std::ostringstream note;
  const CellResult result = PrepareCell(path, lock, note);
  EXPECT_EQ(note.str(), "") << path;
  return result;
}

// Writes every character to a descriptor at once, so that a note reaches
// the reader while its writer still waits.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    const char byte = static_cast<char>(c);
    return ::write(fd_, &byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  int fd_;
};

// True when another open of `path` can take the exclusive lock now.
bool Lockable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return locked;
}

TEST_F(FilmcallCell, PrepareCreatesAMissingCellForItsUserAlone) {
  ASSERT_EQ(Prepare(Cell()).status, CellStatus::kOk);
  EXPECT_EQ(ReadFile(Cell()), "\xFF");
  struct stat info {};
  ASSERT_EQ(::stat(Cell().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(FilmcallCell, PrepareTurnsAStaleSuccessIntoThePresetAndReadSeesIt) {
  WriteFile(Cell(), std::string(1, '\0'));
  CellResult read = ReadCell(Cell());
  ASSERT_EQ(read.status, CellStatus::kOk);
  EXPECT_EQ(read.value, 0);
  ASSERT_EQ(Prepare(Cell()).status, CellStatus::kOk);
  read = ReadCell(Cell());
  ASSERT_EQ(read.status, CellStatus::kOk);
  EXPECT_EQ(read.value, kCellPreset);
}

TEST_F(FilmcallCell, ReadReportsAMissingOrEmptyCell) {
  const CellResult missing = ReadCell(Cell());
  EXPECT_EQ(missing.status, CellStatus::kSystemError);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_FALSE(fs::exists(Cell()));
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
       CellStatus::kSymbolicLink},
      {"dangling symbolic link",
       [](const fs::path& cell, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere, cell);
       },
       CellStatus::kSymbolicLink},
      {"directory",
       [](const fs::path& cell, const fs::path&) { fs::create_directory(cell); },
       CellStatus::kNotRegular},
      {"FIFO (must not block)",
       [](const fs::path& cell, const fs::path&) {
         ASSERT_EQ(::mkfifo(cell.c_str(), 0600), 0);
       },
       CellStatus::kFifo},
      {"writable by the group",
       [](const fs::path& cell, const fs::path&) {
         WriteFile(cell, std::string(1, '\0'));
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
    const fs::path cell = dir_ / c.label;
    const fs::path elsewhere = dir_ / (std::string(c.label) + ".target");
    c.plant(cell, elsewhere);
    const bool targetBefore = fs::exists(elsewhere);
    const std::string before = fs::is_regular_file(cell) ? ReadFile(cell) : "";
    EXPECT_EQ(Prepare(cell.string()).status, c.expected) << c.label;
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
  ASSERT_EQ(::chown(Cell().c_str(), 4242, 4242), 0);
  EXPECT_EQ(Prepare(Cell()).status, CellStatus::kOtherOwner);
  EXPECT_EQ(ReadCell(Cell()).status, CellStatus::kOtherOwner);
  EXPECT_EQ(ReadFile(Cell()), std::string(1, '\0'));
}

// The lock is held from the preset until the lock is given up, and a
// refused cell is neither locked nor kept.
TEST_F(FilmcallCell, PrepareHoldsTheCellLockUntilItIsGivenUp) {
  {
    CellLock lock;
    std::ostringstream note;
    ASSERT_EQ(PrepareCell(Cell(), lock, note).status, CellStatus::kOk);
    EXPECT_TRUE(lock.Held());
    EXPECT_FALSE(Lockable(Cell()));
    EXPECT_EQ(ReadCell(Cell()).value, kCellPreset);
  }
  EXPECT_TRUE(Lockable(Cell()));
  fs::permissions(Cell(), fs::perms(0622));
  CellLock refused;
  std::ostringstream note;
  EXPECT_EQ(PrepareCell(Cell(), refused, note).status, CellStatus::kOpenToOthers);
  EXPECT_FALSE(refused.Held());
}

// A second calling program waits for the lock, saying so once, and presets
// the cell only once the first has given it up.
TEST_F(FilmcallCell, ASecondPrepareWaitsForTheLockAndSaysSo) {
  WriteFile(Cell(), std::string(1, '\0'));
  // The first calling program's lock, given up by closing.
  struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
    void GiveUp() {
      ::close(fd);
      fd = -1;
    }
  } first{::open(Cell().c_str(), O_RDWR | O_CLOEXEC)};
  const int held = first.fd;
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const Child child = StartChild([&](int out) {
    ::close(held);  // a copy would keep the test's lock alive
    DescriptorBuffer buffer(out);
    std::ostream note(&buffer);
    CellLock lock;
    const CellResult result = PrepareCell(Cell(), lock, note);
    note << (result.status == CellStatus::kOk ? "ok" : "refused") << std::flush;
  });
  ASSERT_GE(child.pid, 0);
  std::string report;
  char c = 0;
  while (report.find('\n') == std::string::npos && ::read(child.output, &c, 1) == 1) report += c;
  EXPECT_EQ(report, HeldByThisTest(Cell()));
  EXPECT_EQ(ReadFile(Cell()), std::string(1, '\0')) << "preset while the lock was held";
  first.GiveUp();
  while (::read(child.output, &c, 1) == 1) report += c;
  ::close(child.output);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(report.ends_with("\nok")) << report;
  EXPECT_EQ(ReadFile(Cell()), "\xFF");
}

// A cell removed and made again while the second calling program waited for
// its lock: once the old file's lock is given up, the second opens the cell
// the path names now and presets that one, so its run can be judged by it.
TEST_F(FilmcallCell, ACellReplacedDuringTheWaitIsOpenedAgain) {
  WriteFile(Cell(), std::string(1, '\0'));
  const int held = ::open(Cell().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const Child child = StartChild([&](int out) {
    ::close(held);  // a copy would keep the test's lock alive
    DescriptorBuffer buffer(out);
    std::ostream note(&buffer);
    CellLock lock;
    const CellResult result = PrepareCell(Cell(), lock, note);
    struct stat named {};
    const bool same = ::lstat(Cell().c_str(), &named) == 0 && named.st_ino == result.inode &&
                      named.st_dev == result.device;
    note << (result.status != CellStatus::kOk ? "refused" : same ? "ok" : "another file")
         << std::flush;
  });
  ASSERT_GE(child.pid, 0);
  std::string report;
  char c = 0;
  while (report.find('\n') == std::string::npos && ::read(child.output, &c, 1) == 1) report += c;
  EXPECT_EQ(report, HeldByThisTest(Cell()));
  // The child has opened the old file and waits for its lock (or is about to).
  fs::remove(Cell());
  WriteFile(Cell(), std::string(1, '\0'));
  fs::permissions(Cell(), fs::perms(0600));
  ::close(held);
  while (::read(child.output, &c, 1) == 1) report += c;
  ::close(child.output);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(report.ends_with("\nok")) << report;
  EXPECT_EQ(ReadFile(Cell()), "\xFF") << "the cell at the path was preset";
}

// The user's runtime folder appears while a calling program waits for the
// lock of the fallback cell: once it holds that lock it chooses again, as
// the programs will, lets the fallback go and presets the new cell, so that
// a good run is not read from a cell nobody wrote.
TEST_F(FilmcallCell, TheCellIsChosenAgainOnceTheLockIsHeld) {
  const fs::path runtime = dir_ / "run";
  const std::string setting = (runtime / "cell").string() + ":" + Cell();
  WriteFile(Cell(), std::string(1, '\0'));
  fs::permissions(Cell(), fs::perms(0600));
  const int held = ::open(Cell().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const Child child = StartChild([&](int out) {
    ::close(held);  // a copy would keep the test's lock alive
    DescriptorBuffer buffer(out);
    std::ostream note(&buffer);
    const int folder = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    CellPlace place;
    CellLock lock;
    const CellResult result =
        PrepareChosenCell(setting, folder, dir_.string(), ::getuid(), place, lock, note);
    note << (result.status == CellStatus::kOk ? place.path : "refused") << std::flush;
  });
  ASSERT_GE(child.pid, 0);
  std::string report;
  char c = 0;
  while (report.find('\n') == std::string::npos && ::read(child.output, &c, 1) == 1) report += c;
  EXPECT_EQ(report, HeldByThisTest(Cell()));
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms(0700));
  ::close(held);
  while (::read(child.output, &c, 1) == 1) report += c;
  ::close(child.output);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(report.ends_with("\n" + (runtime / "cell").string())) << report;
  EXPECT_EQ(ReadFile(runtime / "cell"), "\xFF");
  EXPECT_EQ(ReadFile(Cell()), std::string(1, '\0')) << "the cell left behind is not touched";
}

// Each refusal names its cause and advice that works for the reader.
TEST_F(FilmcallCell, DescribesTheCauseAndWhatToDo) {
  const std::string cell = Cell();
  const std::string quoted = "'" + cell + "'";
  CellResult result;
  result.owner = ::geteuid();
  const std::vector<std::pair<CellStatus, std::string>> cases = {
      {CellStatus::kSymbolicLink, "the completion cell " + cell +
           " is a symbolic link, which is never followed; remove it (rm -- " + quoted +
           ") if you did not make it"},
      {CellStatus::kFifo, "the completion cell " + cell +
           " is a FIFO (named pipe), not a file; remove it (rm -- " + quoted +
           ") if you did not make it"},
      {CellStatus::kNotRegular, "the completion cell " + cell +
           " is not a regular file; remove it (rm -- " + quoted + ") if you did not make it"},
      {CellStatus::kOpenToOthers, "the completion cell " + cell +
           " may be written by other users; make it yours alone (chmod go-w -- " + quoted + ")"},
  };
  for (const auto& [status, text] : cases) {
    result.status = status;
    EXPECT_EQ(DescribeCell(result, cell), text);
  }
  fs::create_directory(cell);
  result.status = CellStatus::kNotRegular;
  EXPECT_EQ(DescribeCell(result, cell), "the completion cell " + cell +
                                            " is a directory, not a file; remove it (rmdir -- " +
                                            quoted + ") if you did not make it")
      << "rmdir removes an empty folder only, never someone's files";
  result.status = CellStatus::kSystemError;
  result.error = EACCES;
  EXPECT_EQ(DescribeCell(result, "/c"),
            "the completion cell /c cannot be used: Permission denied");
}

// What sits at the path belongs to another user: the cause names that user,
// and the advice depends on who may remove it from that folder.
TEST_F(FilmcallCell, NamesAnotherUsersCellAndWhoCanRemoveIt) {
  const std::string cell = Cell();
  CellResult result;
  result.owner = 4242;
  result.status = CellStatus::kOtherOwner;
  EXPECT_EQ(DescribeCell(result, cell),
            "the completion cell " + cell + " belongs to another user, uid 4242; remove it "
            "(rm -- '" + cell + "') if that user does not need it");
  result.status = CellStatus::kSymbolicLink;
  EXPECT_EQ(DescribeCell(result, cell),
            "the completion cell " + cell + " is a symbolic link of another user, uid 4242, "
            "which is never followed; remove it (rm -- '" + cell + "') if that user does not "
            "need it");

  // A folder this user may not write (root may write any).
  const fs::path closed = dir_ / "closed";
  fs::create_directory(closed);
  fs::permissions(closed, fs::perms(0555));
  const std::string inClosed = (closed / "cell").string();
  result.owner = ::geteuid();
  result.status = CellStatus::kFifo;
  EXPECT_EQ(DescribeCell(result, inClosed),
            "the completion cell " + inClosed + " is a FIFO (named pipe), not a file; " +
                (::geteuid() == 0
                     ? "remove it (rm -- '" + inClosed + "') if you did not make it"
                     : "you may not remove it, as you may not write " + closed.string() +
                           "; or build with another FILM_COMPLETION_CELL"));
  fs::permissions(closed, fs::perms(0755));
}

// Another user's file in a shared sticky folder can be removed only by root
// or that user; the advice says so instead of "remove it".
TEST_F(FilmcallCell, AnotherUsersFileInAStickyFolderCannotBeRemovedByUs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can act as two other users";
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string cell = (shared / "cell").string();
  WriteFile(cell, std::string(1, '\0'));
  ASSERT_EQ(::chown(cell.c_str(), 4242, 4242), 0);
  const Child child = StartChild([&](int out) {
    std::string text = "cannot drop privileges";
    if (::setresgid(4243, 4243, 4243) == 0 && ::setresuid(4243, 4243, 4243) == 0) {
      CellLock lock;
      std::ostringstream note;
      const CellResult result = PrepareCell(cell, lock, note);
      text = DescribeCell(result, cell);
    }
    const ssize_t ignored = ::write(out, text.data(), text.size());
    static_cast<void>(ignored);
  });
  ASSERT_GE(child.pid, 0);
  std::string text;
  char c = 0;
  while (::read(child.output, &c, 1) == 1) text += c;
  ::close(child.output);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  EXPECT_EQ(text, "the completion cell " + cell + " belongs to another user, uid 4242; "
                  "only root or uid 4242 can remove it; or build with another "
                  "FILM_COMPLETION_CELL");
  EXPECT_EQ(ReadFile(cell), std::string(1, '\0'));
}

// --- Explaining a run ------------------------------------------------------------

class FilmcallExplain : public TempDirectory {
 protected:
  static RunOutcome Exited(int status) {
    return RunOutcome{.started = true, .error = 0, .exited = true, .exitStatus = status, .signal = 0};
  }
  static RunOutcome Killed(int signal) {
    return RunOutcome{.started = true, .error = 0, .exited = false, .exitStatus = 0, .signal = signal};
  }
  static const ProgramRun& Run(std::string_view name) {
    for (const film::call::Command& entry : Commands()) {
      if (entry.name == name && entry.run != nullptr) return *entry.run;
    }
    return kPack;
  }
  std::string Explain(std::string_view command, const RunOutcome& outcome) {
    return DescribeFailure(Run(command), outcome, Folder(), dir_.string(), "prog");
  }
};

TEST_F(FilmcallExplain, NamesHowTheProgramEnded) {
  WriteFile(dir_ / "film1.inf", "a\r\n");
  WriteFile(dir_ / "film2.inf", "b\r\n");
  const std::vector<std::pair<RunOutcome, std::string>> cases = {
      {Exited(255), "stopped by Ctrl-C"},
      {Killed(SIGINT), "stopped by Ctrl-C"},
      {Killed(SIGTERM), "prog was ended by SIGTERM"},
      {Killed(SIGKILL), "prog was ended by SIGKILL"},
      {Killed(SIGSEGV), "prog was ended by SIGSEGV"},
      {Exited(203), "run-time error 203: not enough memory"},
      {Exited(2), "run-time error 002: file not found"},
      {Exited(3), "run-time error 003: path not found"},
      {Exited(4), "run-time error 004: too many open files"},
      {Exited(5), "run-time error 005: access denied"},
      {Exited(101), "run-time error 101: disk full"},
      {Exited(150), "run-time error 150: write-protected"},
      {Exited(152), "run-time error 152: drive not ready"},
      {Exited(162), "run-time error 162"},
      {Exited(0), "prog reported no success; see its messages above"},
  };
  for (const auto& [outcome, text] : cases) {
    EXPECT_EQ(Explain("list", outcome), text);
  }
  EXPECT_TRUE(StoppedByBreak(Exited(255)));
  EXPECT_TRUE(StoppedByBreak(Killed(SIGINT)));
  EXPECT_FALSE(StoppedByBreak(Killed(SIGTERM)));
  EXPECT_FALSE(StoppedByBreak(Exited(2)));
  EXPECT_EQ(SignalName(SIGHUP), "SIGHUP");
  EXPECT_EQ(SignalName(77), "signal 77");
}

// For list and error 2, the file that is missing, found in any letter case.
TEST_F(FilmcallExplain, SaysWhichCatalogueFileIsMissing) {
  EXPECT_EQ(Explain("list", Exited(2)),
            "run-time error 002: file not found (film1.inf and film2.inf are missing)");
  WriteFile(dir_ / "FILM1.INF", "a\r\n");
  EXPECT_EQ(Explain("list", Exited(2)),
            "run-time error 002: file not found (film2.inf is missing)");
  fs::create_directory(dir_ / "film2.inf");
  EXPECT_EQ(Explain("list", Exited(2)),
            "run-time error 002: file not found (film2.inf is missing)");
  fs::remove(dir_ / "film2.inf");
  fs::remove(dir_ / "FILM1.INF");
  WriteFile(dir_ / "Film2.Inf", "a\r\n");
  EXPECT_EQ(Explain("list", Exited(2)),
            "run-time error 002: file not found (film1.inf is missing)");
  EXPECT_EQ(Explain("pack", Exited(2)), "run-time error 002: file not found");
}

// The hint after a list past the entry limit.
const std::string kSplit =
    "; split it into folders of at most 750 entries: see \"When something fails\" in the "
    "README";

// A program that ended by itself without success: what filmcall can see.
TEST_F(FilmcallExplain, NamesTheTracesOfAFailedRun) {
  const std::string base = "prog reported no success; see its messages above";
  std::string lines;
  for (int i = 0; i < 751; ++i) lines += "x\r\n";
  WriteFile(dir_ / "film1.inf", lines);
  EXPECT_EQ(Explain("list", Exited(0)),
            base + "; film1.inf has 751 lines, more than the 750 entries a listing can hold" +
                kSplit);
  lines.resize(lines.size() - 3);
  WriteFile(dir_ / "film1.inf", lines + "\x1A" + "x\r\n");
  EXPECT_EQ(Explain("list", Exited(0)), base) << "0x1A ends the file";
  fs::create_directory(dir_ / "FIL.FIL");
  EXPECT_EQ(Explain("list", Exited(0)),
            base + "; a stopped run left the work folder fil.fil: run filmcall list '" +
                dir_.string() + "' again, which removes it when it holds only what a run "
                "leaves");
  EXPECT_EQ(Explain("unpack", Exited(0)), base) << "no pair to look at";
  EXPECT_EQ(Explain("test", Exited(0)), base);

  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  EXPECT_TRUE(FolderLockHeld(Folder()));
  EXPECT_EQ(Explain("pack", Exited(0)),
            base + "; another run is working in this folder (it holds the folder lock)");
  ::close(folder);
  EXPECT_FALSE(FolderLockHeld(Folder()));
}

// A lock on the folder counts only when its holder may write the folder, as
// the programs count it: any reader can take one. The holder is a child of
// another user (or root), holding the lock shared until the test lets go.
TEST_F(FilmcallExplain, OnlyALockOfSomeoneWhoMayWriteTheFolderCounts) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can act as another user";
  struct Case {
    const char* name;
    uid_t holder;
    mode_t folderMode;
    bool held;
  };
  fs::create_directory(dir_ / "fil.fil");
  for (const Case& c : {Case{"a reader", 4243, 0755, false},
                        Case{"another user who may write it", 4243, 0777, true},
                        Case{"root", 0, 0755, true}}) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "fil.fil" / "1", "x");
    ASSERT_EQ(::chmod(dir_.c_str(), c.folderMode), 0);
    std::array<int, 2> release{};
    ASSERT_EQ(::pipe(release.data()), 0);
    const Child child = StartChild([&](int out) {
      ::close(release[1]);
      if (c.holder != 0 && (::setresgid(c.holder, c.holder, c.holder) != 0 ||
                            ::setresuid(c.holder, c.holder, c.holder) != 0)) {
        return;
      }
      const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, LOCK_SH) != 0) return;
      const ssize_t ignored = ::write(out, "l", 1);
      static_cast<void>(ignored);
      char c = 0;
      while (::read(release[0], &c, 1) > 0) {
      }
    });
    ::close(release[0]);
    ASSERT_GE(child.pid, 0);
    char locked = 0;
    ASSERT_EQ(::read(child.output, &locked, 1), 1) << "the child took no lock";
    EXPECT_EQ(FolderLockHeld(Folder()), c.held);
    EXPECT_EQ(RemoveLeftWorkFolder(Folder()).status,
              c.held ? WorkFolderCleanup::Status::kFolderLocked
                     : WorkFolderCleanup::Status::kRemoved);
    EXPECT_EQ(fs::exists(dir_ / "fil.fil"), c.held);
    ::close(release[1]);
    ::close(child.output);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    if (!fs::exists(dir_ / "fil.fil")) fs::create_directory(dir_ / "fil.fil");
  }
}

// film1.inf is read through a fixed buffer: a line end or the file end that
// falls on the buffer's edge counts as the in-memory reader counts it.
TEST_F(FilmcallExplain, CountsLinesAsFilmlistReadsThemAcrossTheReadBuffer) {
  constexpr std::size_t kEdge = 65536;  // the reader's buffer size
  const std::string before(kEdge - 1, 'x');
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"", 0},
      {"\x1A" "a\r\n", 0},
      {"a\r\nb", 2},
      {"a\r\r\nb\r\n", 3},
      {"a\n\nb\r\n", 1},
      {before + "\r\n" + "y\r\n", 2},            // CR last in the buffer, LF first in the next
      {before + "\r" + "y\r\n", 2},               // CR last in the buffer, no LF after it
      {before + "x\x1A" + "z\r\n", 1},            // 0x1A first in the next buffer
      {before + "\r\n" + std::string(kEdge * 2, 'q'), 2},  // a long last line
  };
  for (const auto& [bytes, expected] : cases) {
    WriteFile(dir_ / "FILM1.INF", bytes);
    TextLines reference(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::uint64_t inMemory = 0;
    for (; !reference.AtEnd(); ++inMemory) static_cast<void>(reference.Next());
    ASSERT_EQ(inMemory, expected) << "the in-memory reader, " << bytes.size() << " bytes";
    EXPECT_EQ(CountCatalogueLines(Folder(), "film1.inf"), expected) << bytes.size() << " bytes";
  }
  fs::remove(dir_ / "FILM1.INF");
  EXPECT_EQ(CountCatalogueLines(Folder(), "film1.inf"), std::nullopt);
}

// --- A work folder a stopped run left ----------------------------------------------

class FilmcallWorkFolder : public TempDirectory {};

// Nothing is removed while another run holds the folder; once it is free, a
// leftover of numbered files goes, files first, then the folder.
TEST_F(FilmcallWorkFolder, IsRemovedOnlyWhenNoRunHoldsTheFolder) {
  EXPECT_EQ(RemoveLeftWorkFolder(Folder()).status, WorkFolderCleanup::Status::kNone);
  fs::create_directory(dir_ / "fil.fil");
  for (const char* name : {"1", "9", "751"}) WriteFile(dir_ / "fil.fil" / name, "x");
  const int other = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_EQ(RemoveLeftWorkFolder(Folder()).status, WorkFolderCleanup::Status::kFolderLocked);
  EXPECT_TRUE(fs::exists(dir_ / "fil.fil" / "9"));
  ::close(other);
  const WorkFolderCleanup cleanup = RemoveLeftWorkFolder(Folder());
  EXPECT_EQ(cleanup.status, WorkFolderCleanup::Status::kRemoved);
  EXPECT_EQ(cleanup.files, 3u);
  EXPECT_FALSE(fs::exists(dir_ / "fil.fil"));
  EXPECT_FALSE(FolderLockHeld(Folder())) << "the folder lock is given back";
}

// The inputs filmpack will not find: missing, not a regular file, or for
// unpack a packed file that may not be written (filmpack says "Datei nicht
// gefunden" for it).
TEST_F(FilmcallExplain, ListsTheInputsThatAreNotThere) {
  WriteFile(dir_ / "FILM2.INF", "a");
  WriteFile(dir_ / "film3", "a");
  WriteFile(dir_ / "film5", "a");
  fs::permissions(dir_ / "film5", fs::perms(0444));
  fs::create_directory(dir_ / "film4.inf");
  EXPECT_EQ(MissingInputs(Run("pack"), Folder()),
            (std::vector<std::string>{"film1.inf", "film3.inf", "film4.inf", "film5.inf"}));
  EXPECT_EQ(MissingInputs(Run("unpack"), Folder()),
            (std::vector<std::string>{"film1", "film2", "film4", "film5"}));
  EXPECT_TRUE(MissingInputs(Run("test"), Folder()).empty());
  EXPECT_TRUE(MissingInputs(Run("list"), Folder()).empty());
}

// A pair counts as written when a new file took the output's place (or the
// output appeared); an output that is missing or the same, unchanged file
// afterwards is named.
TEST_F(FilmcallExplain, NamesTheOutputsOfFailedPairs) {
  for (const char* name : {"film1", "film2", "FILM3", "film4"}) WriteFile(dir_ / name, "p");
  WriteFile(dir_ / "film1.inf", "old");
  WriteFile(dir_ / "FILM3.INF", "old");
  WriteFile(dir_ / "film4.inf", "old");
  const std::vector<std::string> missing = MissingInputs(Run("unpack"), Folder());
  const std::vector<PairOutput> before = MarkOutputs(Run("unpack"), Folder(), missing);
  ASSERT_EQ(before.size(), 4u);
  EXPECT_TRUE(MarkOutputs(Run("list"), Folder(), {}).empty());
  EXPECT_TRUE(MarkOutputs(Run("test"), Folder(), {}).empty());
  // The inputs are taken as MissingInputs found them, not looked at again.
  const std::vector<std::string> notThere = {"film2", "film5"};
  std::vector<std::string> marked;
  for (const PairOutput& mark : MarkOutputs(Run("unpack"), Folder(), notThere)) {
    marked.push_back(mark.name);
  }
  EXPECT_EQ(marked, (std::vector<std::string>{"film1.inf", "FILM3.INF", "film4.inf"}))
      << "spelled as in the folder";

  WriteFile(dir_ / ".new", "new");
  fs::rename(dir_ / ".new", dir_ / "FILM3.INF");  // replaced when whole
  WriteFile(dir_ / "film2.inf", "new");           // made where there was none
  EXPECT_EQ(UnwrittenOutputs(before, Folder()),
            (std::vector<std::string>{"film1.inf", "film4.inf"}));
  EXPECT_EQ(Explain("unpack", Exited(0)), Explain("test", Exited(0)))
      << "without the outputs before, no pair is named";
  EXPECT_EQ(DescribeFailure(Run("unpack"), Exited(0), Folder(), dir_.string(), "prog", before),
            "prog reported no success; see its messages above; film1.inf and "
            "film4.inf were not written");
  fs::remove(dir_ / "film4.inf");
  WriteFile(dir_ / "film4.inf", "new");
  EXPECT_EQ(DescribeFailure(Run("unpack"), Exited(0), Folder(), dir_.string(), "prog", before),
            "prog reported no success; see its messages above; film1.inf was not written");
}

// A folder this user may not write is told apart from one it may. Root
// passes every mode check, so as root the look is made by a child that has
// become another user.
TEST_F(FilmcallExplain, TellsAFolderThatCannotBeWritten) {
  EXPECT_EQ(FolderWritable(Folder()), FolderWrite::kWritable);
  fs::permissions(dir_, fs::perms(0555));
  const Child child = StartChild([&](int out) {
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) return;
    const char answer = FolderWritable(Folder()) == FolderWrite::kNotWritable ? 'n' : 'w';
    (void)!::write(out, &answer, 1);
  });
  ASSERT_GE(child.pid, 0);
  char answer = 0;
  const bool read = ::read(child.output, &answer, 1) == 1;
  ::close(child.output);
  ASSERT_EQ(::waitpid(child.pid, nullptr, 0), child.pid);
  fs::permissions(dir_, fs::perms::owner_all);
  ASSERT_TRUE(read) << "the child could not become another user";
  EXPECT_EQ(answer, 'n');
}

// --- Starting a program --------------------------------------------------------

class FilmcallSpawnAndWait : public TempDirectory {};

TEST_F(FilmcallSpawnAndWait, PassesRawArgumentsAndRunsInTheDirectory) {
  const std::string code = "\xC6ilm\xA7\x31 ";
  const std::vector<std::string> args = {
      "-c", "printf '%s' \"$1\" > got; pwd > where; exit 7", "sh", code};
  const RunOutcome outcome = SpawnAndWait("/bin/sh", "sh", args, Folder());
  ASSERT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 7);
  EXPECT_EQ(ReadFile(dir_ / "got"), code);
  const std::string where = ReadFile(dir_ / "where");
  ASSERT_FALSE(where.empty());
  EXPECT_TRUE(fs::equivalent(where.substr(0, where.size() - 1), dir_));
}

// The locked cell is open in the program when it is handed over, so its lock
// lasts as long as the program; no other descriptor of filmcall's is.
TEST_F(FilmcallSpawnAndWait, TheHandedOverCellStaysOpenInTheProgram) {
  CellLock lock;
  std::ostringstream note;
  ASSERT_EQ(PrepareCell((dir_ / "cell").string(), lock, note).status, CellResult::Status::kOk);
  const std::vector<std::string> probe = {
      "-c", "test -e /proc/self/fd/" + std::to_string(lock.Fd())};
  const RunOutcome handed = SpawnAndWait("/bin/sh", "sh", probe, Folder(), lock.Fd());
  ASSERT_TRUE(handed.started);
  EXPECT_TRUE(handed.exited);
  EXPECT_EQ(handed.exitStatus, 0) << "the cell is open in the program";
  const RunOutcome kept = SpawnAndWait("/bin/sh", "sh", probe, Folder());
  ASSERT_TRUE(kept.started);
  EXPECT_EQ(kept.exitStatus, 1) << "nothing else is handed over";
}

TEST_F(FilmcallSpawnAndWait, AMissingProgramIsNotStarted) {
  const RunOutcome outcome =
      SpawnAndWait((dir_ / "filmpack").string(), "filmpack", {}, Folder());
  EXPECT_FALSE(outcome.started);
  EXPECT_EQ(outcome.error, ENOENT);
}

// The program gets the keyboard break with its default handling even when
// the caller ignores it, and a break aimed at the caller while the program
// runs does not end the caller.
TEST_F(FilmcallSpawnAndWait, TheBreakGoesToTheProgramNotToTheCaller) {
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &old), 0);
  const std::vector<std::string> self = {"-c", "kill -INT $$; exit 3"};
  const RunOutcome own = SpawnAndWait("/bin/sh", "sh", self, Folder());
  ::sigaction(SIGINT, &old, nullptr);
  ASSERT_TRUE(own.started);
  EXPECT_FALSE(own.exited);
  EXPECT_EQ(own.signal, SIGINT);

  const std::vector<std::string> caller = {"-c", "kill -INT $PPID; kill -QUIT $PPID; exit 4"};
  const RunOutcome outcome = SpawnAndWait("/bin/sh", "sh", caller, Folder());
  ASSERT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitStatus, 4);
}

}  // namespace
}  // namespace film::call
