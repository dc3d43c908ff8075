// The built filmcall, run as a user runs it: under a pseudo-terminal, on a
// temporary catalogue directory. Its test build starts filmpack_testcell and
// filmlist_testcell and keeps the completion cell in the catalogue
// directory, so no real cell is touched. Each test gets a folder of its own
// holding a copy of filmcall_testcell and links to the two programs, so that
// filmcall finds them next to itself; PATH holds none of them. Where a real
// program cannot be made to end in some way on demand (a run-time error
// other than 2 and 5, no memory, a crash), a shell script of its name
// stands in for it.
//
// Checked: the result line on standard output (done) or standard error
// (failed, with the reason), the exit status or the SIGINT that ends
// filmcall after Ctrl-C (and so stops a calling shell loop), the lock on
// the cell that makes a second calling program wait, the refused cells and
// the starts that cannot lead to success.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "catalogue/lines.h"
#include "film_settings.h"
#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunOptions;
using test::RunResult;
using test::WriteFile;
using test::StandIn;

const std::string kZero(1, '\0');

std::string Scrambled(const std::vector<std::string>& lines) {
  return test::ScrambledCatalogue(lines,
                                  {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod});
}

std::string CatalogueText(int n) {
  std::string text;
  for (int i = 0; i < 300 * n; ++i) {
    text += "Film " + std::to_string(n * 1000 + i) + " \x94\x81\r\n";
  }
  return text;
}

// A user as filmcall names one: "name (uid N)", or "uid N" for an id
// without a name.
std::string UserName(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return "uid " + std::to_string(uid);
  }
  return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
}

// The line filmcall writes before it starts filmpack_testcell for `command`
// (pack or unpack) in `where` that lacks `names` (one or several).
std::string NotThereNote(const std::string& command, const std::string& names,
                         const std::string& where = "this folder") {
  const bool one = names.find(' ') == std::string::npos;
  return "filmcall: " + command + ": " + names + (one ? " is" : " are") + " not in " + where +
         "; filmpack_testcell will say so" + (one ? "" : " for each") +
         " and wait for Enter\n";
}
// The note for a pack of a catalogue that holds film1.inf alone.
const std::string kOnlyFilm1 =
    NotThereNote("pack", "film2.inf, film3.inf, film4.inf and film5.inf");

// All five text files, for a stand-in that reads none (so nothing is missing).
void AllInputs(const fs::path& dir) {
  for (int n = 1; n <= 5; ++n) WriteFile(dir / ("film" + std::to_string(n) + ".inf"), "x\r\n");
}

class FilmcallEndToEnd : public test::FilmcallFolder {
 protected:
  void AddCatalogue() {
    for (int n = 1; n <= 5; ++n) {
      WriteFile(dir_ / ("film" + std::to_string(n) + ".inf"), CatalogueText(n));
    }
  }
};

// The tables of cases below: each case has a `name`, which names its test
// and is all a failure message shows of it (not its bytes). A case that
// gives a file to another user (`needsRoot`) is skipped unless run as root.
template <class C>
class FilmcallTable : public FilmcallEndToEnd, public ::testing::WithParamInterface<C> {
 protected:
  void SetUp() override {
    FilmcallEndToEnd::SetUp();
    if constexpr (requires(const C& c) { bool(c.needsRoot); }) {
      if (this->GetParam().needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can give a file to another user";
      }
    }
  }
};

template <class C>
  requires requires(const C& c) { std::string_view(c.name); }
void PrintTo(const C& c, std::ostream* out) {
  *out << c.name;
}

struct CaseName {
  template <class C>
  std::string operator()(const ::testing::TestParamInfo<C>& info) const {
    return std::string(info.param.name);
  }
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
  ASSERT_EQ(listing.size(), 160u);
  EXPECT_EQ(listing.substr(0, 8), "Aguirre ");
  EXPECT_EQ(listing.substr(80, 9), "Das Boot ");
}

TEST_F(FilmcallEndToEnd, PackAndUnpackTheDirectoryGivenAsArgument) {
  AddCatalogue();
  RunResult result = test::Run(CallFrom(bin_, {"pack", dir_.string()}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "pack: done\n");
  for (int n = 1; n <= 5; ++n) {
    ASSERT_TRUE(fs::exists(dir_ / ("film" + std::to_string(n))));
    fs::remove(dir_ / ("film" + std::to_string(n) + ".inf"));
  }
  result = test::Run(CallFrom(bin_, {"unpack", dir_.string()}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "unpack: done\n");
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(ReadFile(dir_ / ("film" + std::to_string(n) + ".inf")), CatalogueText(n));
  }
  EXPECT_EQ(CellValue(), kZero);
  EXPECT_FALSE(fs::exists(bin_ / "completion.cell"));
}

TEST_F(FilmcallEndToEnd, TestTouchesNoFile) {
  const RunResult result = test::Run(Call({"test"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "test: done\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"completion.cell"});
}

// A directory named with control bytes (an escape sequence) is named with
// them shown as \xHH, so that it cannot steer the terminal.
TEST_F(FilmcallEndToEnd, ADirectoryWithAnEscapeSequenceIsNamedSafely) {
  const std::string name = "no\x1b[2Jsuch";
  for (const char* command : {"pack", "list"}) {
    const RunResult result = test::Run(Call({command, name}));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2) << result.Describe();
    EXPECT_EQ(result.standardError.find('\x1b'), std::string::npos) << result.Describe();
    EXPECT_EQ(result.terminal.find('\x1b'), std::string::npos) << result.Describe();
    EXPECT_NE(result.standardError.find("the directory no\\x1b[2Jsuch cannot be used"),
              std::string::npos)
        << result.Describe();
  }
  // Every other command that takes a directory, and an entry number that
  // is none, name what they were given as safely.
  const std::vector<std::vector<std::string>> others = {
      {"show", name},          {"export", name},        {"find", "x", name},
      {"dupes", name},         {"check", name},         {"add", "T", "n", name},
      {"edit", "1", "--title", "T", name}, {"remove", "1", name},
      {"import", "-", name},   {"backup", ".", name},   {"edit", "1\x1b[2J", "--title", "T"},
      {"remove", "1", "2\x1b[2Jx", "."}};
  for (const std::vector<std::string>& args : others) {
    const RunResult result = test::Run(Call(args));
    ASSERT_TRUE(result.exited) << args.front() << "\n" << result.Describe();
    EXPECT_NE(result.exitStatus, 0) << args.front() << "\n" << result.Describe();
    EXPECT_EQ(result.standardError.find('\x1b'), std::string::npos)
        << args.front() << "\n" << result.Describe();
    EXPECT_EQ(result.terminal.find('\x1b'), std::string::npos)
        << args.front() << "\n" << result.Describe();
  }
}

// A damaged packed file beside its good text file: filmcall names it and
// keeps the text file from filmpack (which would fail it with its disk
// error), unpacks the other pair and ends with 1.
TEST_F(FilmcallEndToEnd, ADamagedPackedFileFails) {
  AddCatalogue();
  ASSERT_EQ(test::Run(Call({"pack"})).exitStatus, 0);
  std::string packed = ReadFile(dir_ / "film2");
  packed.resize(packed.size() / 2);
  WriteFile(dir_ / "film2", packed);
  const std::vector<std::string> before = Names();
  const RunResult result = test::Run(Call({"unpack"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput.find("DISK I/O ERROR"), std::string::npos)
      << result.Describe();
  EXPECT_EQ(result.standardError,
            "filmcall: unpack: film2 is damaged (the stream ends before its end code): "
            "film2.inf is kept\n"
            "unpack: failed (film2.inf was kept; film1.inf, film3.inf, film4.inf and "
            "film5.inf were unpacked)\n");
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), CatalogueText(1));
  EXPECT_EQ(ReadFile(dir_ / "film2.inf"), CatalogueText(2));
  EXPECT_EQ(Names(), before) << "the work folder is gone";
}

// The messages and the waits for Enter of a program go through filmcall's
// terminal. filmpack reports success for a catalogue with fewer files, and
// filmcall's line names those that were not there.
TEST_F(FilmcallEndToEnd, MessagesAndWaitsForEnterReachTheTerminal) {
  WriteFile(dir_ / "film1.inf", CatalogueText(1));
  const RunResult result = test::RunPressingEnter(Call({"pack"}), 4);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  for (int n = 2; n <= 5; ++n) {
    EXPECT_NE(result.terminal.find("film" + std::to_string(n) + ".inf Datei nicht gefunden"),
              std::string::npos)
        << result.Describe();
  }
  EXPECT_EQ(result.standardOutput,
            "pack: done (film2.inf, film3.inf, film4.inf and film5.inf were not there)\n");
  EXPECT_EQ(result.standardError, kOnlyFilm1) << "said before the start";
}

// A keyboard break in a wait for Enter ends the program (exit status 255);
// filmcall says so, puts the terminal back and ends itself by SIGINT, as a
// command stopped by Ctrl-C does.
TEST_F(FilmcallEndToEnd, ABreakEndsTheProgramAndThenFilmcallBySigint) {
  WriteFile(dir_ / "film1.inf", CatalogueText(1));  // the wait for film2.inf
  test::PtyProcess run(Call({"pack"}));
  ASSERT_TRUE(run.Started()) << run.StartError();
  ASSERT_TRUE(run.WaitForText("film2.inf Datei nicht gefunden"))
      << test::Printable(run.Terminal());
  ASSERT_TRUE(run.WaitForLineInput());
  ASSERT_TRUE(run.SendInterruptChar());
  const RunResult result = run.Finish();
  EXPECT_FALSE(result.exited) << result.Describe();
  EXPECT_EQ(result.signal, SIGINT) << result.Describe();
  EXPECT_NE(result.terminal.find("^C"), std::string::npos) << result.Describe();
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, kOnlyFilm1 + "pack: failed (stopped by Ctrl-C)\n");
  const auto settings = run.TerminalSettings();
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(test::SameSettings(*settings, run.InitialSettings()))
      << test::DescribeSettings(*settings);
  EXPECT_EQ(CellValue(), "\xFF");
}

// Ctrl-C in the first run of a shell loop stops the loop: the shell sees
// filmcall end by SIGINT and stops too, so the next folders are not listed.
TEST_F(FilmcallEndToEnd, CtrlCStopsTheShellLoopThatCalledFilmcall) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "bash is not installed";
  for (const char* folder : {"a", "b", "c"}) {
    fs::create_directory(dir_ / folder);
    // Each run waits for Enter after film2.inf is not found.
    WriteFile(dir_ / folder / "film1.inf", CatalogueText(1));
  }
  RunOptions options = RunOptionsFor(
      "/bin/bash", {"-c", "for d in a b c; do filmcall_testcell pack \"$d\"; done"});
  options.environment = {"PATH=" + bin_.string() + ":/usr/bin:/bin"};
  test::PtyProcess run(options);
  ASSERT_TRUE(run.Started()) << run.StartError();
  ASSERT_TRUE(run.WaitForText("film2.inf Datei nicht gefunden"))
      << test::Printable(run.Terminal());
  ASSERT_TRUE(run.WaitForLineInput());
  ASSERT_TRUE(run.SendInterruptChar());
  const RunResult result = run.Finish();
  EXPECT_FALSE(result.exited) << result.Describe();
  EXPECT_EQ(result.signal, SIGINT) << result.Describe();
  EXPECT_EQ(result.standardError,
            NotThereNote("pack", "film2.inf, film3.inf, film4.inf and film5.inf", "a") +
                "pack: failed (stopped by Ctrl-C)\n");
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_FALSE(fs::exists(dir_ / "b" / "film1"));
  EXPECT_FALSE(fs::exists(dir_ / "c" / "film1"));
}

// The pid of the only child of `parent`; -1 when it cannot be seen.
pid_t ChildOf(pid_t parent) {
  const std::string path = "/proc/" + std::to_string(parent) + "/task/" +
                           std::to_string(parent) + "/children";
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::ifstream in(path);
    if (!in) return -1;
    pid_t child = -1;
    if (in >> child) return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// The line a second filmcall running `command` writes while `holders` (pid,
// name, folder; any order) hold the cell ./completion.cell.
std::string WaitingLine(const std::string& command,
                        std::vector<std::tuple<pid_t, std::string, fs::path>> holders) {
  std::sort(holders.begin(), holders.end());
  std::string named;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) named += i + 1 == holders.size() ? " and " : ", ";
    const auto& [pid, name, folder] = holders[i];
    named += name + " (pid " + std::to_string(pid) + ") in " + fs::canonical(folder).string();
  }
  return "filmcall: " + command +
         ": waiting for another calling program to finish with the completion cell "
         "./completion.cell (held by " +
         named + ", which may be waiting for Enter in another terminal)\n";
}

// A program killed in the middle of a wait for Enter cannot put the
// terminal back; filmcall does, and names the signal.
TEST_F(FilmcallEndToEnd, AKilledProgramLeavesTheTerminalAsItWas) {
  WriteFile(dir_ / "film1.inf", CatalogueText(1));  // the wait for film2.inf
  test::PtyProcess run(Call({"pack"}));
  ASSERT_TRUE(run.Started()) << run.StartError();
  ASSERT_TRUE(run.WaitForLineInput()) << test::Printable(run.Terminal());
  const pid_t program = ChildOf(run.Pid());
  if (program < 0) GTEST_SKIP() << "the kernel does not list a process's children";
  ASSERT_EQ(::kill(program, SIGKILL), 0);
  const RunResult result = run.Finish();
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            kOnlyFilm1 + "pack: failed (filmpack_testcell was ended by SIGKILL)\n");
  const auto settings = run.TerminalSettings();
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(test::SameSettings(*settings, run.InitialSettings()))
      << test::DescribeSettings(*settings);
}

// Two calling programs of one user share one cell (here two catalogue
// folders whose cells are one file). The second waits while the first
// holds the cell, saying so once, so the first, a failing unpack, cannot
// take the second's success for its own.
TEST_F(FilmcallEndToEnd, ASecondCallingProgramWaitsForTheCell) {
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  fs::create_hard_link(Cell(), other / "completion.cell");
  const std::string empty("\x00\x03\x02", 3);  // the packed form of an empty file
  WriteFile(dir_ / "film2", "\xFF\xFF");       // damaged: the pair fails
  for (const char* name : {"film3", "film4", "film5"}) WriteFile(dir_ / name, empty);

  test::PtyProcess unpack(Call({"unpack"}));
  ASSERT_TRUE(unpack.Started()) << unpack.StartError();
  ASSERT_TRUE(unpack.WaitForText("film1 Datei nicht gefunden"))
      << test::Printable(unpack.Terminal());
  ASSERT_TRUE(unpack.WaitForLineInput());

  const pid_t program = ChildOf(unpack.Pid());
  if (program < 0) GTEST_SKIP() << "the kernel does not list a process's children";
  test::PtyProcess second(CallFrom(other, {"test"}));
  ASSERT_TRUE(second.Started()) << second.StartError();
  // Both hold the locked cell: the first filmcall and its program, which
  // inherited it; each is named with its folder.
  const std::string waiting = WaitingLine("test", {{unpack.Pid(), "filmcall_testcell", dir_},
                                                   {program, "filmpack_testcell", dir_}});
  ASSERT_TRUE(second.WaitFor(test::PtyProcess::Stream::kStderr, waiting))
      << "stdout: " << second.Stdout() << "\nstderr: " << second.Stderr();
  EXPECT_EQ(second.Stdout(), "");

  ASSERT_TRUE(unpack.SendKeys("\r"));
  const RunResult first = unpack.Finish();
  ASSERT_TRUE(first.exited) << first.Describe();
  EXPECT_EQ(first.exitStatus, 1) << first.Describe();
  EXPECT_EQ(first.standardError,
            NotThereNote("unpack", "film1") +
                "unpack: failed (filmpack_testcell reported no success; see its messages "
                "above; film2.inf was not written)\n");
  EXPECT_EQ(first.standardOutput.find("unpack: done"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "film2.inf"));
  EXPECT_EQ(ReadFile(dir_ / "film3.inf"), "");

  const RunResult result = second.Finish();
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "test: done\n");
  EXPECT_EQ(result.standardError, waiting);
  EXPECT_EQ(CellValue(), kZero);
}

// A calling program in a folder where another run works starts nothing and
// says so at once, without waiting for the cell that run's caller holds.
TEST_F(FilmcallEndToEnd, AnotherRunInTheFolderIsNotJoined) {
  WriteFile(dir_ / "film1.inf", CatalogueText(1));
  WriteFile(dir_ / "film2.inf", Scrambled({"1981"}));
  test::PtyProcess pack(Call({"pack"}));
  ASSERT_TRUE(pack.Started()) << pack.StartError();
  ASSERT_TRUE(pack.WaitForText("film3.inf Datei nicht gefunden"))
      << test::Printable(pack.Terminal());
  ASSERT_TRUE(pack.WaitForLineInput());

  const RunResult list = test::Run(Call({"list"}));
  ASSERT_TRUE(list.exited) << list.Describe();
  EXPECT_EQ(list.exitStatus, 2);
  EXPECT_EQ(list.standardError,
            "list: failed (another run is working in this folder; filmlist_testcell was "
            "not started)\n");
  EXPECT_EQ(list.standardOutput, "");
  EXPECT_FALSE(fs::exists(dir_ / "fil.001"));

  ASSERT_TRUE(pack.SendInterruptChar());
  const RunResult packed = pack.Finish();
  EXPECT_EQ(packed.signal, SIGINT) << packed.Describe();
  EXPECT_EQ(packed.standardError, NotThereNote("pack", "film3.inf, film4.inf and film5.inf") +
                                       "pack: failed (stopped by Ctrl-C)\n");
}

// --- How a program ended, and filmcall's line for it ----------------------------

struct EndingCase {
  const char* name;
  std::function<void(const fs::path& dir, const fs::path& bin)> prepare;
  std::vector<std::string> args;
  int enters;           // waits for Enter to answer
  std::string output;   // a part of standard output (the program's own); "": none
  std::string verdict;  // the whole standard error
  int signal;           // filmcall ends by this signal; 0: exit status 1
};

using FilmcallEnding = FilmcallTable<EndingCase>;

TEST_P(FilmcallEnding, SaysWhyTheRunFailed) {
  const EndingCase& c = GetParam();
  c.prepare(dir_, bin_);
  const RunResult result = test::RunPressingEnter(Call(c.args), c.enters);
  EXPECT_FALSE(result.timedOut) << result.Describe();
  if (c.signal == 0) {
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 1);
  } else {
    EXPECT_FALSE(result.exited) << result.Describe();
    EXPECT_EQ(result.signal, c.signal) << result.Describe();
  }
  EXPECT_EQ(result.standardError, c.verdict) << result.Describe();
  if (c.output.empty()) {
    EXPECT_EQ(result.standardOutput, "") << result.Describe();
  } else {
    EXPECT_NE(result.standardOutput.find(c.output), std::string::npos) << result.Describe();
  }
  EXPECT_EQ(CellValue(), "\xFF");
  EXPECT_FALSE(fs::exists(dir_ / "fil.001"));
}

void Catalogues(const fs::path& dir, bool first, bool second) {
  if (first) WriteFile(dir / "film1.inf", Scrambled({"Das Boot"}));
  if (second) WriteFile(dir / "film2.inf", Scrambled({"1981"}));
}

// A pack by a stand-in for filmpack that ends with `body` (every input is
// there), and filmcall's `reason` for the failure; filmcall ends by `signal`
// when it is not 0.
EndingCase PackEnding(const char* name, const std::string& body, const std::string& reason,
                      int signal = 0) {
  return EndingCase{name,
                    [body](const fs::path& dir, const fs::path& bin) {
                      AllInputs(dir);
                      StandIn(bin, "filmpack_testcell", body);
                    },
                    {"pack"}, 0, "", "pack: failed (" + reason + ")\n", signal};
}

// list without its pair would end in filmlist's run-time error 002:
// filmcall says what is missing and starts nothing.
TEST_F(FilmcallEndToEnd, ListStartsNothingWithoutItsPair) {
  struct Case {
    bool titles;
    bool notes;
    std::string verdict;
  };
  for (const Case& c :
       {Case{false, false,
             "list: failed (there is no catalogue in this folder: no film1.inf and no "
             "film2.inf; filmlist_testcell was not started)\n"},
        Case{true, false,
             "list: failed (film2.inf is missing beside film1.inf in this folder, so the titles "
             "and notes cannot be paired; filmlist_testcell was not started)\n"},
        Case{false, true,
             "list: failed (film1.inf is missing beside film2.inf in this folder, so the titles "
             "and notes cannot be paired; filmlist_testcell was not started)\n"}}) {
    SCOPED_TRACE(c.verdict);
    for (const char* name : {"film1.inf", "film2.inf"}) fs::remove(dir_ / name);
    Catalogues(dir_, c.titles, c.notes);
    const RunResult result = test::Run(Call({"list"}));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardError, c.verdict);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.terminal.find("Runtime error"), std::string::npos) << result.Describe();
    EXPECT_EQ(CellValue(), "\xFF");
    EXPECT_FALSE(fs::exists(dir_ / "fil.001"));
  }
}

const std::string kNoSuccess = "_testcell reported no success; see its messages above; ";

INSTANTIATE_TEST_SUITE_P(
    Endings, FilmcallEnding,
    ::testing::Values(
        EndingCase{"ListWithAFolderForTheFirstFile",
                   [](const fs::path& dir, const fs::path&) {
                     Catalogues(dir, false, true);
                     fs::create_directory(dir / "film1.inf");
                   },
                   {"list"}, 0, "Runtime error 005 at ",
                   "list: failed (run-time error 005: access denied)\n", 0},
        PackEnding("PathNotFound", "exit 3", "run-time error 003: path not found"),
        PackEnding("TooManyOpenFiles", "exit 4", "run-time error 004: too many open files"),
        PackEnding("DiskFull", "exit 101", "run-time error 101: disk full"),
        PackEnding("WriteProtected", "exit 150", "run-time error 150: write-protected"),
        PackEnding("DriveNotReady", "exit 152", "run-time error 152: drive not ready"),
        PackEnding("AnotherRunTimeError", "exit 17", "run-time error 017"),
        PackEnding("NotEnoughMemory", "exit 203", "run-time error 203: not enough memory"),
        PackEnding("EndedBySignal", "kill -s SEGV $$", "filmpack_testcell was ended by SIGSEGV"),
        PackEnding("StoppedByCtrlC", "exit 255", "stopped by Ctrl-C", SIGINT),
        EndingCase{"ListThatLeftItsWorkFolder",
                   [](const fs::path& dir, const fs::path& bin) {
                     Catalogues(dir, true, true);
                     StandIn(bin, "filmlist_testcell", "mkdir fil.fil && : > fil.fil/1");
                   },
                   {"list"}, 0, "",
                   "list: failed (filmlist" + kNoSuccess +
                       "a stopped run left the work folder fil.fil: run filmcall list "
                       "again, which removes it when it holds only what a run leaves)\n",
                   0},
        EndingCase{"ListOfMoreThan750Entries",
                   [](const fs::path& dir, const fs::path&) {
                     const std::vector<std::string> titles(751, "Film");
                     WriteFile(dir / "film1.inf", Scrambled(titles));
                     WriteFile(dir / "film2.inf", Scrambled({"1981"}));
                   },
                   {"list"}, 0, "",
                   "filmcall: list: film1.inf holds 751 lines and film2.inf 1: entries "
                   "2-751 have no note\n"
                   "list: failed (filmlist_testcell made no listing; "
                       "film1.inf has 751 lines, more than the 750 entries a listing "
                       "can hold; split it into folders of at most 750 entries: see \"When "
                       "something fails\" in the README)\n",
                   0},
        // A damaged packed file with no text file to keep: filmpack fails
        // the pair, as it always has.
        EndingCase{"UnpackWithAFailedPair",
                   [](const fs::path& dir, const fs::path&) {
                     const std::string empty("\x00\x03\x02", 3);
                     for (const char* name : {"film1", "film3", "film4", "film5"}) {
                       WriteFile(dir / name, empty);
                     }
                     WriteFile(dir / "film2", "\xFF\xFF");
                   },
                   {"unpack"}, 0, "DISK I/O ERROR",
                   "unpack: failed (filmpack" + kNoSuccess + "film2.inf was not written)\n", 0},
        EndingCase{"AProgramThatRefusesTheStart",
                   [](const fs::path& dir, const fs::path& bin) {
                     Catalogues(dir, true, true);
                     fs::remove(bin / "filmpack_testcell");
                     fs::create_symlink(FILMLIST_BINARY, bin / "filmpack_testcell");
                   },
                   {"pack"}, 0, "",
                   NotThereNote("pack", "film3.inf, film4.inf and film5.inf") +
                       "pack: failed (filmpack" +
                       kNoSuccess + "film1 and film2 were not written)\n",
                   0}),
    CaseName());

// --- pack and unpack: the inputs that were not there ------------------------------

struct InputsCase {
  const char* name;
  std::vector<std::string> files;  // in the catalogue folder
  std::vector<std::string> readOnly;
  const char* command;
  int enters;
  std::string line;  // standard output, or standard error when it failed
  bool done;
  std::string notes = "";  // standard error when it was done
};

using FilmcallInputs = FilmcallTable<InputsCase>;

TEST_P(FilmcallInputs, NamesTheInputsThatWereNotThere) {
  const InputsCase& c = GetParam();
  const std::string empty("\x00\x03\x02", 3);
  for (const std::string& name : c.files) {
    WriteFile(dir_ / name, name.ends_with(".inf") ? "x\r\n" : empty);
  }
  for (const std::string& name : c.readOnly) fs::permissions(dir_ / name, fs::perms(0444));
  const std::vector<std::string> before = Names();
  const RunResult result = test::RunPressingEnter(Call({c.command}), c.enters);
  ASSERT_TRUE(result.exited) << result.Describe();
  if (c.done) {
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, c.line);
    EXPECT_EQ(result.standardError, c.notes);
    EXPECT_EQ(CellValue(), kZero);
  } else {
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardError, c.line);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.terminal, "") << "nothing was started";
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(CellValue(), "\xFF");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FilmcallInputs,
    ::testing::Values(
        InputsCase{"PackSomeMissing", {"film1.inf", "film2.inf", "film3.inf"}, {}, "pack", 2,
                   "pack: done (film4.inf and film5.inf were not there)\n", true,
                   NotThereNote("pack", "film4.inf and film5.inf")},
        InputsCase{"PackOneMissing",
                   {"film1.inf", "FILM2.INF", "film3.inf", "film4.inf"}, {}, "pack", 1,
                   "pack: done (film5.inf was not there)\n", true,
                   NotThereNote("pack", "film5.inf")},
        InputsCase{"UnpackSomeMissingOrReadOnly", {"film2", "FILM3", "film5"}, {"FILM3"},
                   "unpack", 3,
                   "unpack: done (film1 and film4 were not there; FILM3 was taken as not "
                   "there: it is read-only)\n",
                   true,
                   NotThereNote("unpack", "film1 and film4") +
                       "filmcall: unpack: FILM3 is read-only, which filmpack_testcell takes "
                       "as not there; it will say so and wait for Enter\n"
                       "filmcall: unpack: to make it writable: chmod u+w -- 'FILM3'\n"},
        InputsCase{"PackNone", {"film1", "film2", "notes.txt"}, {}, "pack", 0,
                   "pack: failed (filmpack_testcell would find none of film1.inf, "
                   "film2.inf, film3.inf, film4.inf and film5.inf in this folder; it was "
                   "not started)\n",
                   false},
        InputsCase{"UnpackNone", {"film1.inf", "film2"}, {"film2"}, "unpack", 0,
                   "unpack: failed (filmpack_testcell would find none of film1, film2, "
                   "film3, film4 and film5 in this folder: film2 is read-only, which "
                   "filmpack_testcell takes as not there; it was not started)\n"
                   "filmcall: unpack: to make it writable: chmod u+w -- 'film2'\n",
                   false}),
    CaseName());

// --- Starts that cannot lead to success --------------------------------------------

struct RefusedCase {
  const char* name;
  std::function<void(const fs::path& dir, const fs::path& bin)> prepare;
  std::vector<std::string> args;
  std::string line;  // the whole standard error
  bool needsRoot;
};

using FilmcallRefused = FilmcallTable<RefusedCase>;

TEST_P(FilmcallRefused, StartsNothingAndSaysWhy) {
  const RefusedCase& c = GetParam();
  AddCatalogue();
  WriteFile(bin_ / "elsewhere", kZero);
  c.prepare(dir_, bin_);
  const RunResult result = test::Run(Call(c.args));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardError, c.line);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_FALSE(fs::exists(dir_ / "film1"));
  EXPECT_EQ(ReadFile(bin_ / "elsewhere"), kZero);
}

const std::string kCellIs = "pack: failed (the completion cell ./completion.cell ";
const std::string kNotStarted = "; filmpack_testcell was not started)\n";

INSTANTIATE_TEST_SUITE_P(
    Starts, FilmcallRefused,
    ::testing::Values(
        RefusedCase{"ProgramMissing",
                    [](const fs::path&, const fs::path& bin) {
                      fs::remove(bin / "filmpack_testcell");
                    },
                    {"pack"},
                    "pack: failed (filmpack_testcell was not found next to filmcall or on "
                    "PATH)\n",
                    false},
        RefusedCase{"DirectoryMissing", [](const fs::path&, const fs::path&) {}, {"pack", "old"},
                    "pack: failed (the directory old cannot be used: No such file or "
                    "directory)\n",
                    false},
        RefusedCase{"NotADirectory", [](const fs::path&, const fs::path&) {},
                    {"pack", "film1.inf"}, "pack: failed (film1.inf is not a directory)\n",
                    false},
        RefusedCase{"CellIsASymbolicLink",
                    [](const fs::path& dir, const fs::path& bin) {
                      fs::remove(dir / "completion.cell");
                      fs::create_symlink(bin / "elsewhere", dir / "completion.cell");
                    },
                    {"pack"},
                    kCellIs + "is a symbolic link, which is never followed; remove it "
                              "(rm -- './completion.cell') if you did not make it" +
                        kNotStarted,
                    false},
        RefusedCase{"CellIsAFifo",
                    [](const fs::path& dir, const fs::path&) {
                      fs::remove(dir / "completion.cell");
                      ASSERT_EQ(::mkfifo((dir / "completion.cell").c_str(), 0600), 0);
                    },
                    {"pack"},
                    kCellIs + "is a FIFO (named pipe), not a file; remove it "
                              "(rm -- './completion.cell') if you did not make it" +
                        kNotStarted,
                    false},
        RefusedCase{"CellIsADirectory",
                    [](const fs::path& dir, const fs::path&) {
                      fs::remove(dir / "completion.cell");
                      fs::create_directory(dir / "completion.cell");
                    },
                    {"pack"},
                    kCellIs + "is a directory, not a file; remove it "
                              "(rmdir -- './completion.cell') if you did not make it" +
                        kNotStarted,
                    false},
        RefusedCase{"CellOthersMayWrite",
                    [](const fs::path& dir, const fs::path&) {
                      fs::permissions(dir / "completion.cell", fs::perms(0622));
                    },
                    {"pack"},
                    kCellIs + "may be written by other users; make it yours alone "
                              "(chmod go-w -- './completion.cell')" +
                        kNotStarted,
                    false},
        RefusedCase{"CellOfAnotherUser",
                    [](const fs::path& dir, const fs::path&) {
                      ASSERT_EQ(::chown((dir / "completion.cell").c_str(), 4242, 4242), 0);
                    },
                    {"pack"},
                    kCellIs + "belongs to another user, " + UserName(4242) +
                        "; remove it (rm -- './completion.cell') if that user does not "
                        "need it" +
                        kNotStarted,
                    true}),
    CaseName());

// In a shared sticky folder such as /dev/shm, another user's file, link or
// FIFO at the cell's path can be removed only by root or that user; the
// advice says so instead of "remove it".
TEST_F(FilmcallEndToEnd, AnotherUsersCellInASharedFolderNamesWhoCanRemoveIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can act as two other users";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  fs::permissions(dir_, fs::perms(01777));
  // The other user runs copies of the programs: the build tree may be closed to it.
  if (const std::string closed = ShareWith(4243); !closed.empty()) GTEST_SKIP() << closed;
  const std::string cell = "./completion.cell";
  const std::string advice = "only root or " + UserName(4242) +
                             " can remove it; or build with another FILM_COMPLETION_CELL; "
                             "filmpack_testcell was not started)\n";
  const std::vector<std::pair<std::function<void()>, std::string>> plants = {
      {[&] { ASSERT_EQ(::chown(Cell().c_str(), 4242, 4242), 0); },
       "belongs to another user, " + UserName(4242) + "; "},
      {[&] {
         fs::remove(Cell());
         fs::create_symlink("/nowhere", Cell());
         ASSERT_EQ(::lchown(Cell().c_str(), 4242, 4242), 0);
       },
       "is a symbolic link of another user, " + UserName(4242) +
           ", which is never followed; "},
      {[&] {
         fs::remove(Cell());
         ASSERT_EQ(::mkfifo(Cell().c_str(), 0600), 0);
         ASSERT_EQ(::chown(Cell().c_str(), 4242, 4242), 0);
       },
       "is a FIFO (named pipe) of another user, " + UserName(4242) + ", not a file; "},
  };
  for (const auto& [plant, cause] : plants) {
    fs::remove(Cell());
    WriteFile(Cell(), kZero);
    plant();
    RunOptions options = RunOptionsFor(
        "/usr/bin/setpriv", {"--reuid=4243", "--regid=4243", "--clear-groups", "--",
                             (bin_ / "filmcall_testcell").string(), "test"});
    options.environment = {"PATH=/usr/bin:/bin"};
    const RunResult result = test::Run(options);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2) << result.Describe();
    std::string expected = "test: failed (the completion cell " + cell + " ";
    expected += cause;
    expected += advice;
    EXPECT_EQ(result.standardError, expected);
    EXPECT_TRUE(fs::is_symlink(Cell()) || fs::exists(Cell())) << "left where it was";
  }
}

TEST_F(FilmcallEndToEnd, WrongCommandLinesGetTheUsageLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"PACK"}, {"list", "a", "b"}}) {
    const RunResult result = test::Run(Call(args));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_NE(result.standardError.find(
                  "usage: filmcall "
                  "pack|unpack|test|list|show|check|export|find|dupes|import|add|edit|remove|backup|restore "
                  "[OPTION]... [ARGUMENT]...   (or --help, --version)"),
              std::string::npos);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"completion.cell"});
}

// --- A program outlives its filmcall only holding the cell ---------------------

// True once `path` exists (and, with `text`, holds something), waiting for
// a bounded while; the stand-ins below end by themselves long before.
bool Appears(const fs::path& path, bool text = false) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (fs::exists(path) && (!text || !ReadFile(path).empty())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A stand-in loop that ends when the test makes `go`, or by itself after
// half a minute.
const std::string kLoop = "i=0\nwhile [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n";

// filmcall A is killed while its program runs on (here one that ignores
// SIGTERM and SIGHUP, as a program busy in the kernel might); the next
// filmcall B waits for that program rather than presetting the cell under
// it, so the 0 the orphan writes at its end is not taken for B's success.
TEST_F(FilmcallEndToEnd, AKilledFilmcallsProgramHoldsTheCellUntilItEnds) {
  const std::string empty("\x00\x03\x02", 3);
  for (const char* name : {"film1", "film3", "film4", "film5"}) WriteFile(dir_ / name, empty);
  WriteFile(dir_ / "film2", "\xFF\xFF");  // B's unpack fails this pair
  StandIn(bin_, "filmpack_testcell",
          "if [ \"$2\" = test ]; then\n"
          "  exec </dev/null >/dev/null 2>&1\n"
          "  trap '' TERM HUP\n"
          "  echo $$ > started\n" +
              kLoop +
              "  printf '\\000' > completion.cell\n"
              "  : > ended\n"
              "  exit 0\n"
              "fi\n"
              "exec '" FILMPACK_BINARY "' \"$@\"");
  test::PtyProcess first(Call({"test"}));
  ASSERT_TRUE(first.Started()) << first.StartError();
  ASSERT_TRUE(Appears(dir_ / "started", true));
  ASSERT_EQ(::kill(first.Pid(), SIGKILL), 0);
  EXPECT_EQ(first.Finish().signal, SIGKILL);
  const pid_t orphan = std::stoi(ReadFile(dir_ / "started"));

  test::PtyProcess second(Call({"unpack"}));
  ASSERT_TRUE(second.Started()) << second.StartError();
  // The orphan holds the cell now (a shell script runs as sh), and so may
  // the sleep it runs at the moment, which inherited the descriptor too.
  std::string waiting = WaitingLine("unpack", {{orphan, "sh", dir_}});
  waiting.resize(waiting.find(", which may be"));
  ASSERT_TRUE(second.WaitFor(test::PtyProcess::Stream::kStderr, waiting))
      << "stdout: " << second.Stdout() << "\nstderr: " << second.Stderr();
  EXPECT_FALSE(fs::exists(dir_ / "ended"));
  WriteFile(dir_ / "go", "");
  const RunResult result = second.Finish();
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  const std::size_t lineEnd = result.standardError.find('\n') + 1;
  EXPECT_TRUE(result.standardError.substr(0, lineEnd).ends_with(
      " may be waiting for Enter in another terminal)\n"))
      << result.standardError;
  EXPECT_EQ(result.standardError.substr(lineEnd),
                "unpack: failed (filmpack_testcell reported no success; see its "
                "messages above; film2.inf was not written)\n");
  EXPECT_TRUE(fs::exists(dir_ / "ended"));
  EXPECT_EQ(CellValue(), "\xFF");
}

// A filmcall killed by SIGKILL cannot pass anything on; the system ends its
// program by SIGTERM.
TEST_F(FilmcallEndToEnd, TheProgramOfAKilledFilmcallGetsSigterm) {
  WriteFile(dir_ / "film1.inf", "x\r\n");
  StandIn(bin_, "filmpack_testcell",
          "exec </dev/null >/dev/null 2>&1\n"
          "trap '' HUP\n"
          "trap 'echo TERM > ended; exit 1' TERM\n"
          ": > started\n" +
              kLoop + "echo alone > ended");
  test::PtyProcess run(Call({"pack"}));
  ASSERT_TRUE(run.Started()) << run.StartError();
  ASSERT_TRUE(Appears(dir_ / "started"));
  ASSERT_EQ(::kill(run.Pid(), SIGKILL), 0);
  EXPECT_EQ(run.Finish().signal, SIGKILL);
  ASSERT_TRUE(Appears(dir_ / "ended", true));
  EXPECT_EQ(ReadFile(dir_ / "ended"), "TERM\n");
}

struct PassedOnCase {
  const char* name;
  int signal;
  std::string mark;  // what the program wrote when the signal reached it
};

using FilmcallPassesOn = FilmcallTable<PassedOnCase>;

// SIGTERM or SIGHUP to filmcall reaches its program; filmcall waits for the
// program's end, says the run was stopped and ends by the same signal.
TEST_P(FilmcallPassesOn, TheSignalToTheProgramAndEndsByIt) {
  const PassedOnCase& c = GetParam();
  AllInputs(dir_);
  StandIn(bin_, "filmpack_testcell",
          "trap 'echo TERM > ended; exit 3' TERM\n"
          "trap 'echo HUP > ended; exit 3' HUP\n"
          ": > started\n" +
              kLoop + "echo alone > ended");
  test::PtyProcess run(Call({"pack"}));
  ASSERT_TRUE(run.Started()) << run.StartError();
  ASSERT_TRUE(Appears(dir_ / "started"));
  ASSERT_TRUE(run.SendSignal(c.signal));
  const RunResult result = run.Finish();
  EXPECT_FALSE(result.exited) << result.Describe();
  EXPECT_EQ(result.signal, c.signal) << result.Describe();
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "pack: failed (stopped by " + std::string(c.name) + ")\n");
  EXPECT_EQ(ReadFile(dir_ / "ended"), c.mark) << "the program had ended before filmcall";
}

INSTANTIATE_TEST_SUITE_P(Signals, FilmcallPassesOn,
                         ::testing::Values(PassedOnCase{"SIGTERM", SIGTERM, "TERM\n"},
                                           PassedOnCase{"SIGHUP", SIGHUP, "HUP\n"}),
                         CaseName());

// The real program, stopped in a wait for Enter by a SIGTERM to filmcall:
// the terminal is as it was before the run.
TEST_F(FilmcallEndToEnd, SigtermToFilmcallDuringAWaitForEnterPutsTheTerminalBack) {
  WriteFile(dir_ / "film1.inf", CatalogueText(1));
  test::PtyProcess run(Call({"pack"}));
  ASSERT_TRUE(run.Started()) << run.StartError();
  ASSERT_TRUE(run.WaitForText("film2.inf Datei nicht gefunden"))
      << test::Printable(run.Terminal());
  ASSERT_TRUE(run.WaitForLineInput());
  ASSERT_TRUE(run.SendSignal(SIGTERM));
  const RunResult result = run.Finish();
  EXPECT_FALSE(result.exited) << result.Describe();
  EXPECT_EQ(result.signal, SIGTERM) << result.Describe();
  EXPECT_EQ(result.standardError, kOnlyFilm1 + "pack: failed (stopped by SIGTERM)\n");
  const auto settings = run.TerminalSettings();
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(test::SameSettings(*settings, run.InitialSettings()))
      << test::DescribeSettings(*settings);
}

// A 0 in the cell is success only from a program that ended by itself with
// status 0: a program that wrote it and then failed or was killed failed.
TEST_F(FilmcallEndToEnd, ACellOfZeroFromAProgramThatThenFailedIsNoSuccess) {
  struct Case {
    std::string ending;
    std::string verdict;
    int signal;  // filmcall ends by it; 0: exit status 1
  };
  const std::vector<Case> cases = {
      {"exit 3", "run-time error 003: path not found", 0},
      {"kill -s TERM $$", "filmpack_testcell was ended by SIGTERM", 0},
      {"kill -s KILL $$", "filmpack_testcell was ended by SIGKILL", 0},
      {"exit 255", "stopped by Ctrl-C", SIGINT},
  };
  AllInputs(dir_);
  for (const Case& c : cases) {
    StandIn(bin_, "filmpack_testcell", "printf '\\000' > completion.cell\n" + c.ending);
    const RunResult result = test::Run(Call({"pack"}));
    if (c.signal == 0) {
      ASSERT_TRUE(result.exited) << result.Describe();
      EXPECT_EQ(result.exitStatus, 1) << c.ending;
    } else {
      EXPECT_EQ(result.signal, c.signal) << result.Describe();
    }
    EXPECT_EQ(result.standardOutput, "") << c.ending;
    EXPECT_EQ(result.standardError, "pack: failed (" + c.verdict + ")\n") << c.ending;
    EXPECT_EQ(CellValue(), kZero) << "the cell said success: " << c.ending;
  }
}

// --- list and a work folder fil.fil found before the start -----------------------

// What is in `dir` (links not followed): each path with its kind and size.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
    const fs::path relative = fs::relative(entry.path(), dir);
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    tree[relative.string()] = std::to_string(info.st_mode) + "/" + std::to_string(info.st_uid) +
                              "/" + std::to_string(info.st_size);
  }
  return tree;
}

struct WorkFolderCase {
  const char* name;
  std::function<void(const fs::path& dir)> plant;
  std::string found;  // why it is not certainly a leftover; "": it is one
  bool needsRoot;
};

using FilmcallWorkFolder = FilmcallTable<WorkFolderCase>;

// filmcall list removes a work folder that can only be a stopped run's
// leftover, saying so, and the listing is made; anything else at the name
// is left as it is, with what was found, and nothing is started.
TEST_P(FilmcallWorkFolder, RemovesOnlyAStoppedRunsLeftover) {
  const WorkFolderCase& c = GetParam();
  WriteFile(dir_ / "film1.inf", Scrambled({"Das Boot", "Aguirre"}));
  WriteFile(dir_ / "film2.inf", Scrambled({"1981", "1972"}));
  c.plant(dir_);
  const std::map<std::string, std::string> before = Tree(dir_);
  const RunResult result = test::Run(Call({"list"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  if (c.found.empty()) {
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "list: done\n");
    EXPECT_EQ(result.standardError,
              "filmcall: list: removed the work folder fil.fil that a stopped run left in "
              "this folder\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "completion.cell", "fil.001",
                                                 "film1.inf", "film2.inf"}));
    EXPECT_EQ(CellValue(), kZero);
  } else {
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError,
              "list: failed (fil.fil in this folder is not certainly a work folder that a "
              "stopped run left: " +
                  c.found +
                  "; look at it and move it away; filmlist_testcell was not started)\n");
    EXPECT_EQ(result.terminal, "") << "nothing was started";
    std::map<std::string, std::string> after = Tree(dir_);
    EXPECT_EQ(after.erase(kFolderLockFile), 1U) << "the folder's lock, taken for the look";
    EXPECT_EQ(after, before) << "nothing was touched";
  }
}

// A work folder fil.fil in `dir` holding `names` (empty files).
void WorkFolder(const fs::path& dir, const std::vector<std::string>& names,
                const char* folder = "fil.fil") {
  fs::create_directory(dir / folder);
  for (const std::string& name : names) WriteFile(dir / folder / name, "line\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, FilmcallWorkFolder,
    ::testing::Values(
        WorkFolderCase{"NumberedFilesOfAStoppedRun",
                       [](const fs::path& dir) { WorkFolder(dir, {"1", "2", "10", "751"}); },
                       "", false},
        WorkFolderCase{"AnEmptyOneInCapitals",
                       [](const fs::path& dir) { WorkFolder(dir, {}, "FIL.FIL"); }, "", false},
        WorkFolderCase{"AForeignName",
                       [](const fs::path& dir) { WorkFolder(dir, {"1", "notes.txt"}); },
                       "it holds 'notes.txt', which a run does not make", false},
        WorkFolderCase{"ANumberNoRunGives",
                       [](const fs::path& dir) { WorkFolder(dir, {"752"}); },
                       "it holds '752', which a run does not make", false},
        WorkFolderCase{"ANumberWithALeadingZero",
                       [](const fs::path& dir) { WorkFolder(dir, {"07"}); },
                       "it holds '07', which a run does not make", false},
        WorkFolderCase{"ANameThatSteersTheTerminal",
                       [](const fs::path& dir) { WorkFolder(dir, {"\x1b[2J"}); },
                       "it holds '\\x1b[2J', which a run does not make", false},
        WorkFolderCase{"AFolderInside",
                       [](const fs::path& dir) {
                         WorkFolder(dir, {"1"});
                         fs::create_directory(dir / "fil.fil" / "3");
                         WriteFile(dir / "fil.fil" / "3" / "thesis.txt", "years");
                       },
                       "it holds '3', which is not a file of yours", false},
        WorkFolderCase{"ALinkInside",
                       [](const fs::path& dir) {
                         WorkFolder(dir, {});
                         fs::create_symlink(dir / "film1.inf", dir / "fil.fil" / "4");
                       },
                       "it holds '4', which is not a file of yours", false},
        WorkFolderCase{"ALinkNamedFilFil",
                       [](const fs::path& dir) {
                         WorkFolder(dir, {"1"}, "mine");
                         fs::create_directory_symlink(dir / "mine", dir / "fil.fil");
                       },
                       "it is a symbolic link", false},
        WorkFolderCase{"AFileNamedFilFil",
                       [](const fs::path& dir) { WriteFile(dir / "fil.fil", "notes"); },
                       "it is not a folder", false},
        WorkFolderCase{"AFolderOfAnotherUser",
                       [](const fs::path& dir) {
                         WorkFolder(dir, {"1"});
                         ASSERT_EQ(::chown((dir / "fil.fil").c_str(), 4242, 4242), 0);
                       },
                       "it belongs to another user, " + UserName(4242), true},
        WorkFolderCase{"AFileOfAnotherUserInside",
                       [](const fs::path& dir) {
                         WorkFolder(dir, {"1", "2"});
                         ASSERT_EQ(::chown((dir / "fil.fil" / "2").c_str(), 4242, 4242), 0);
                       },
                       "it holds '2', which is not a file of yours", true}),
    CaseName());

// --- Long paths and big files ------------------------------------------------------

// A folder inside `base` whose path is `length` bytes long, made component by
// component through descriptors; removed with everything in it at the end.
class DeepFolder {
 public:
  DeepFolder(const fs::path& base, std::size_t length) : path_(base.string()) {
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    levels_.push_back(fd);
    while (fd >= 0 && path_.size() < length) {
      const std::size_t room = length - path_.size() - 1;
      // No component may be left shorter than one byte for the last step.
      const std::size_t size = room > 250 ? std::min<std::size_t>(200, room - 50) : room;
      const std::string name(size, 'd');
      if (::mkdirat(fd, name.c_str(), 0700) != 0) break;
      fd = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      levels_.push_back(fd);
      names_.push_back(name);
      path_ += "/" + name;
    }
  }
  ~DeepFolder() {
    for (std::size_t i = levels_.size(); i-- > 1;) {
      for (const char* name : {"film1.inf", "film1", "completion.cell", kFolderLockFile}) {
        (void)::unlinkat(levels_[i], name, 0);
      }
      ::close(levels_[i]);
      (void)::unlinkat(levels_[i - 1], names_[i - 1].c_str(), AT_REMOVEDIR);
    }
    if (!levels_.empty() && levels_.front() >= 0) ::close(levels_.front());
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] int Fd() const { return levels_.back(); }
  [[nodiscard]] std::string Read(const char* name) const {
    std::string bytes;
    const int fd = ::openat(Fd(), name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(missing)";
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
  }
  void Write(const char* name, const std::string& bytes) const {
    const int fd = ::openat(Fd(), name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      ADD_FAILURE() << "cannot create " << name;
      return;
    }
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    ASSERT_EQ(written, static_cast<ssize_t>(bytes.size()));
  }

 private:
  std::string path_;
  std::vector<int> levels_;
  std::vector<std::string> names_;
};

// Folder paths of 4,090 bytes, where the path of every file in the folder is
// longer than PATH_MAX, and of 5,000 bytes, which the system does not take
// as one path at all: filmcall opens the folder (component by component
// when it must), finds the inputs, the cell and the folder lock through its
// descriptor, and starts the program in it by fchdir.
TEST_F(FilmcallEndToEnd, PacksAFolderWhosePathLeavesNoRoomForAFileName) {
  for (const std::size_t length : {4090, 5000}) {
    const DeepFolder deep(dir_, length);
    ASSERT_EQ(deep.Path().size(), length);
    ASSERT_GE(deep.Fd(), 0);
    deep.Write("film1.inf", CatalogueText(1));
    const RunResult result = test::RunPressingEnter(Call({"pack", deep.Path()}), 4);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0) << length << " bytes: " << result.Describe();
    EXPECT_EQ(result.standardOutput,
              "pack: done (film2.inf, film3.inf, film4.inf and film5.inf were not there)\n");
    EXPECT_EQ(result.standardError,
              NotThereNote("pack", "film2.inf, film3.inf, film4.inf and film5.inf", deep.Path()));
    EXPECT_NE(deep.Read("film1"), "(missing)");
    EXPECT_EQ(deep.Read("completion.cell"), kZero);
    EXPECT_EQ(CellValue(), "\xFF") << "the cell of the folder where filmcall was started";
  }
}

// The count of film1.inf's lines behind a failed list is made in constant
// memory: with an address-space cap far below the file's size, a film1.inf
// of 3 GiB (760 lines, then a hole that reads as one long line of NUL bytes)
// is counted and the result line is printed.
TEST_F(FilmcallEndToEnd, CountsTheLinesOfAHugeFilm1InfInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any cap allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any cap allows";
#endif
#endif
  std::string lines;
  for (int i = 0; i < 760; ++i) lines += "Film\r\n";
  WriteFile(dir_ / "film1.inf", lines);
  std::error_code error;
  fs::resize_file(dir_ / "film1.inf", 3ULL << 30, error);
  if (error) GTEST_SKIP() << "no sparse file of 3 GiB here: " << error.message();
  WriteFile(dir_ / "film2.inf", "1981\r\n");
  StandIn(bin_, "filmlist_testcell", "exit 0");
  // The cap: this process's address space (a filmcall needs less) and 256 MiB.
  std::ifstream status("/proc/self/status");
  std::string line;
  unsigned long long baseline = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) baseline = std::stoull(line.substr(7));
  }
  ASSERT_GT(baseline, 0u);
  const std::string cap = std::to_string(baseline + 256ULL * 1024);
  RunOptions options = RunOptionsFor(
      "/bin/sh", {"-c", "ulimit -v " + cap + " && exec \"$0\" list",
                  (bin_ / "filmcall_testcell").string()});
  options.environment = {"PATH=/usr/bin:/bin"};
  const RunResult result = test::Run(options, std::chrono::milliseconds(120000));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError,
            "filmcall: list: film1.inf holds 761 lines and film2.inf 1: entries 2-761 have no "
            "note\n"
            "list: failed (filmlist_testcell made no listing; "
            "film1.inf has 761 lines, more than the 750 entries a listing can hold; split "
            "it into folders of at most 750 entries: see \"When something fails\" in the "
            "README)\n");
}

}  // namespace
}  // namespace film
