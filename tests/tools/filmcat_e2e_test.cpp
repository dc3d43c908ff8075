// The built filmcat as a user runs it, in a temporary directory: its version,
// its messages (each failure with the system's reason), "-" for standard
// input and output (through a shell pipeline), and its outputs, which are
// replaced only when the new one is whole: a second hard name keeps the old
// bytes, a link leads to the file replaced, a pipe, a device or a read-only
// file at the output is refused without being opened, the input is never
// written over, no new file is left behind, and a full disk
// (a tmpfs of the test's own, as root) leaves the old file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/hostile/hostile_support.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunResult;
using test::WriteFile;

const std::string kPlain = "Das Boot\nAguirre, der Zorn Gottes\n";

class FilmcatEndToEnd : public test::CatalogueDirectory {
 protected:
  [[nodiscard]] RunResult Filmcat(std::vector<std::string> args) const {
    return test::Run(RunOptionsFor(FILMCAT_BINARY, std::move(args), false));
  }
  // `script` run by sh in the directory, with the filmcat program as "$1".
  [[nodiscard]] RunResult Shell(const std::string& script) const {
    return test::Run(RunOptionsFor("/bin/sh", {"-c", script, "sh", FILMCAT_BINARY}, false));
  }
  // The catalogue file scrambled from kPlain, made from a plain file.
  [[nodiscard]] std::string Scrambled() const {
    WriteFile(dir_ / "reference.txt", kPlain);
    const RunResult made = Filmcat({"scramble", "reference.txt", "reference.inf"});
    EXPECT_EQ(made.exitStatus, 0) << made.Describe();
    std::string bytes = ReadFile(dir_ / "reference.inf");
    fs::remove(dir_ / "reference.txt");
    fs::remove(dir_ / "reference.inf");
    return bytes;
  }
  // True when no new file of filmcat's is left in `folder`.
  static bool NoNewFileLeft(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().find(".filmcat-") != std::string::npos) return false;
    }
    return true;
  }
};

TEST_F(FilmcatEndToEnd, SaysTheVersionOfItsBuild) {
  for (const char* option : {"--version", "-V"}) {
    const RunResult result = Filmcat({option});
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0) << option;
    EXPECT_EQ(result.standardOutput, std::string("filmcat ") + FILM_VERSION + "\n") << option;
    EXPECT_EQ(result.standardError, "") << option;
  }
  const RunResult help = Filmcat({"--help"});
  EXPECT_NE(help.standardOutput.find("filmcat --version | -V"), std::string::npos);
  EXPECT_NE(help.standardOutput.find("A file name of - stands for standard input"),
            std::string::npos);
}

// Every failure names the file and the reason; nothing in the folder changes,
// a symbolic link that leads nowhere is not replaced by a file, and a named
// pipe or a device at the output is refused without being opened (a pipe
// opened for writing with no reader would never return).
TEST_F(FilmcatEndToEnd, MessagesNameTheReasonAndChangeNothing) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string message;  // the whole standard error
  };
  WriteFile(dir_ / "plain.txt", kPlain);
  WriteFile(dir_ / "film1.inf", Scrambled());
  fs::create_directory(dir_ / "folder");
  fs::create_symlink("film1.inf", dir_ / "link.inf");
  fs::create_symlink("nowhere.inf", dir_ / "dangling.inf");
  fs::create_symlink("loop.inf", dir_ / "loop.inf");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  WriteFile(dir_ / "read-only.inf", "old\r\n");
  fs::permissions(dir_ / "read-only.inf", fs::perms(0444));
  const std::string notFound = std::strerror(ENOENT);
  const std::string isFolder = std::strerror(EISDIR);
  const std::string onlyFiles = "; only a regular file is written, or standard output with -\n";
  const std::vector<Case> cases = {
      {"missing input", {"scramble", "missing.txt", "out.inf"},
       "filmcat: cannot read missing.txt: " + notFound + "\n"},
      {"folder as input", {"descramble", "folder", "out.txt"},
       "filmcat: cannot read folder: " + isFolder + "\n"},
      {"a named pipe as input, never opened (no writer feeds it)",
       {"descramble", "pipe", "out.txt"},
       "filmcat: cannot read pipe: it is no regular file; only a regular file is read, or "
       "standard input with -\n"},
      {"output in a missing folder", {"scramble", "plain.txt", "no/such/out.inf"},
       "filmcat: cannot write no/such/out.inf: " + notFound + "\n"},
      {"folder as output", {"scramble", "plain.txt", "folder"},
       "filmcat: cannot write folder: it is a folder" + onlyFiles},
      {"a named pipe as output, never opened (no reader waits on it)",
       {"descramble", "film1.inf", "pipe"},
       "filmcat: cannot write pipe: it is a named pipe (FIFO)" + onlyFiles},
      {"a device as output", {"descramble", "film1.inf", "/dev/null"},
       "filmcat: cannot write /dev/null: it is a device" + onlyFiles},
      {"a read-only output", {"scramble", "plain.txt", "read-only.inf"},
       "filmcat: cannot write read-only.inf: it is read-only, and a read-only file is never "
       "replaced\n"},
      {"output is the input", {"descramble", "film1.inf", "film1.inf"},
       "filmcat: cannot write film1.inf: it is film1.inf, the file read; write to another "
       "name\n"},
      {"output is a link to the input", {"descramble", "film1.inf", "link.inf"},
       "filmcat: cannot write link.inf: it is film1.inf, the file read; write to another "
       "name\n"},
      {"output is a link that leads nowhere", {"scramble", "plain.txt", "dangling.inf"},
       "filmcat: cannot write dangling.inf: " + notFound + "\n"},
      {"output is a link in a loop", {"scramble", "plain.txt", "loop.inf"},
       "filmcat: cannot write loop.inf: " + std::string(std::strerror(ELOOP)) + "\n"},
  };
  const std::string catalogue = ReadFile(dir_ / "film1.inf");
  const std::vector<std::string> names = Names();
  for (const Case& c : cases) {
    const RunResult result = Filmcat(c.args);
    ASSERT_TRUE(result.exited) << c.label << "\n" << result.Describe();
    EXPECT_EQ(result.exitStatus, 1) << c.label;
    EXPECT_EQ(result.standardError, c.message) << c.label;
    EXPECT_EQ(result.standardOutput, "") << c.label;
    EXPECT_EQ(Names(), names) << c.label;
    EXPECT_EQ(ReadFile(dir_ / "film1.inf"), catalogue) << c.label;
    EXPECT_EQ(ReadFile(dir_ / "plain.txt"), kPlain) << c.label;
    EXPECT_TRUE(fs::is_empty(dir_ / "folder")) << c.label;
    EXPECT_TRUE(fs::is_fifo(dir_ / "pipe")) << c.label;
    EXPECT_EQ(ReadFile(dir_ / "read-only.inf"), "old\r\n") << c.label;
    for (const char* link : {"link.inf", "dangling.inf", "loop.inf"}) {
      EXPECT_TRUE(fs::is_symlink(dir_ / link)) << c.label << ": " << link;
    }
  }
}

TEST_F(FilmcatEndToEnd, ADashStandsForStandardInputAndOutput) {
  const std::string catalogue = Scrambled();
  struct Case {
    const char* label;
    std::string script;
    std::string output;  // standard output
    std::string file;    // film1.inf afterwards ("" = none)
  };
  const std::string feed = "printf 'Das Boot\\nAguirre, der Zorn Gottes\\n' | ";
  const std::vector<Case> cases = {
      {"plain lines from standard input", feed + "\"$1\" scramble - film1.inf", "", catalogue},
      {"plain lines to standard output", "\"$1\" descramble film1.inf -", kPlain, catalogue},
      {"both ends a pipe", feed + "\"$1\" scramble - - | \"$1\" descramble - -", kPlain, ""},
  };
  for (const Case& c : cases) {
    if (c.file.empty()) fs::remove(dir_ / "film1.inf");
    const RunResult result = Shell(c.script);
    ASSERT_TRUE(result.exited) << c.label << "\n" << result.Describe();
    EXPECT_EQ(result.exitStatus, 0) << c.label << "\n" << result.Describe();
    EXPECT_EQ(result.standardOutput, c.output) << c.label;
    EXPECT_EQ(result.standardError, "") << c.label;
    if (!c.file.empty()) {
      EXPECT_EQ(ReadFile(dir_ / "film1.inf"), c.file) << c.label;
    }
    EXPECT_FALSE(fs::exists(dir_ / "-")) << c.label;
  }
  const RunResult tooLong =
      Shell("printf 'short\\n%0300d\\n' 0 | \"$1\" scramble - film1.inf");
  EXPECT_EQ(tooLong.exitStatus, 1) << tooLong.Describe();
  EXPECT_EQ(tooLong.standardError,
            "filmcat: standard input, line 2: longer than 255 bytes\n");
}

// The output is a new file put in place: the old file under a second name
// keeps its bytes, a link leads to the file that is replaced, the new file
// gets no more permissions than the old one had, standard output goes down a
// pipe, and no new file is left.
TEST_F(FilmcatEndToEnd, AnOutputIsReplacedByANewFileOnlyWhenWhole) {
  const std::string catalogue = Scrambled();
  WriteFile(dir_ / "plain.txt", kPlain);
  WriteFile(dir_ / "film1.inf", "old\r\n");
  fs::permissions(dir_ / "film1.inf", fs::perms(0600));
  fs::create_hard_link(dir_ / "film1.inf", dir_ / "backup.inf");
  RunResult result = Filmcat({"scramble", "plain.txt", "film1.inf"});
  ASSERT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), catalogue);
  EXPECT_EQ(ReadFile(dir_ / "backup.inf"), "old\r\n");
  EXPECT_EQ(fs::status(dir_ / "film1.inf").permissions(), fs::perms(0600));

  fs::create_directory(dir_ / "sub");
  WriteFile(dir_ / "sub" / "film2.inf", "old\r\n");
  fs::create_symlink("sub/film2.inf", dir_ / "film2.inf");
  result = Filmcat({"scramble", "plain.txt", "film2.inf"});
  ASSERT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_TRUE(fs::is_symlink(dir_ / "film2.inf"));
  EXPECT_EQ(ReadFile(dir_ / "sub" / "film2.inf"), catalogue);

  // Into a pipe through standard output.
  result = Shell("\"$1\" descramble film1.inf - | cat > got");
  ASSERT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(ReadFile(dir_ / "got"), kPlain);

  EXPECT_TRUE(NoNewFileLeft(dir_));
  EXPECT_TRUE(NoNewFileLeft(dir_ / "sub"));
}

// A wrong command line says what was wrong, then the usage, with exit
// status 2; nothing is written.
TEST_F(FilmcatEndToEnd, AWrongCommandLineSaysWhatWasWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::string usage =
      "Usage: filmcat scramble [--allow-cut] PLAIN CATALOGUE\n"
      "       filmcat descramble [--past-end] CATALOGUE PLAIN\n"
      "       filmcat --help | -h\n"
      "       filmcat --version | -V\n";
  const std::vector<Case> cases = {
      {{}, "no command given"},
      {{"help"}, "unknown command 'help' (the help is filmcat --help)"},
      {{"Scramble", "a", "b"}, "unknown command 'Scramble'"},
      {{"--sorted"}, "unknown option '--sorted'"},
      {{"scramble", "a"}, "scramble takes two file names, PLAIN and CATALOGUE; 1 given"},
      {{"descramble", "a", "b", "c"},
       "descramble takes two file names, CATALOGUE and PLAIN; 3 given"},
      {{"--version", "x"}, "nothing may follow --version"},
      {{"-h", "scramble"}, "nothing may follow -h"},
      {{"scramble", "--past-end", "a", "b"}, "unknown option '--past-end' for scramble"},
      {{"descramble", "--allow-cut", "a", "b"}, "unknown option '--allow-cut' for descramble"},
      {{"descramble", "--past-end", "a"},
       "descramble takes two file names, CATALOGUE and PLAIN; 1 given"},
      // A word that would clear the screen is shown, not obeyed.
      {{"x\x1b[2Jy"}, "unknown command 'x\\x1b[2Jy'"},
      {{"scramble", "--\x1b[2J", "a", "b"}, "unknown option '--\\x1b[2J' for scramble"},
  };
  const std::vector<std::string> names = Names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    const RunResult result = Filmcat(c.args);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardError, "filmcat: " + c.problem + "\n" + usage);
    EXPECT_EQ(result.standardOutput, "");
  }
  EXPECT_EQ(Names(), names);
}

// Plain lines in UTF-8 with letters beyond ASCII (iconv forgotten) are
// scrambled as they are, after one warning that shows the iconv line; code
// page 437, ASCII and bytes that are not UTF-8 get none.
TEST_F(FilmcatEndToEnd, Utf8LettersGetOneWarningWithTheIconvLine) {
  struct Case {
    const char* label;
    std::string plain;
    std::string warning;  // the whole standard error
  };
  const std::string utf8 =
      "filmcat: warning: plain.txt is UTF-8 with letters beyond ASCII (line 2), but catalogue "
      "files are code page 437; it was scrambled as it is. Convert it first: iconv -f utf-8 "
      "-t cp437 'plain.txt' | filmcat scramble - 'my film1.inf'\n";
  const std::vector<Case> cases = {
      {"UTF-8", "Das Boot\nDie Bl\xC3\xA4" "chtrommel\nSch\xC3\xB6n\n", utf8},
      {"UTF-8, a sign of three bytes", "Das Boot\n10 \xE2\x82\xAC\n", utf8},
      {"code page 437", "Das Boot\nDie Bl\x84" "chtrommel\nSch\x94n\n", ""},
      {"ASCII", kPlain, ""},
      {"an overlong form is not UTF-8", "Das Boot\n\xC0\xAF\n", ""},
      {"a sequence cut short is not UTF-8", "Das Boot\nBl\xC3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir_ / "plain.txt", c.plain);
    const RunResult result = Filmcat({"scramble", "plain.txt", "my film1.inf"});
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, c.warning);
    const RunResult back = Filmcat({"descramble", "my film1.inf", "-"});
    EXPECT_EQ(back.standardOutput, c.plain.ends_with("\n") ? c.plain : c.plain + "\n")
        << "scrambled as it was given";
  }
  const RunResult piped =
      Shell("printf 'Sch\\303\\266n\\n' | \"$1\" scramble - film1.inf");
  EXPECT_EQ(piped.exitStatus, 0) << piped.Describe();
  EXPECT_EQ(piped.standardError,
            "filmcat: warning: standard input is UTF-8 with letters beyond ASCII (line 1), but "
            "catalogue files are code page 437; it was scrambled as it is. Convert it first: "
            "... | iconv -f utf-8 -t cp437 | filmcat scramble - 'film1.inf'\n");
}

// On a really full disk the write fails with the system's reason and the
// old catalogue file keeps every byte.
TEST_F(FilmcatEndToEnd, AFullDiskLeavesTheOldFileWhole) {
  test::ScratchFileSystem disk("size=256k,mode=0755");
  if (!disk.Ready()) GTEST_SKIP() << "no real full disk: " << disk.Why();
  const fs::path folder = disk.Root() / "catalogue";
  fs::create_directory(folder);
  const std::string old = "old catalogue\r\n";
  WriteFile(folder / "film1.inf", old);
  std::string plain;
  while (plain.size() < 300000) plain += "Film " + std::to_string(plain.size()) + "\n";
  WriteFile(dir_ / "plain.txt", plain);
  ASSERT_TRUE(disk.FillLeaving(8192));
  test::RunOptions options =
      RunOptionsFor(FILMCAT_BINARY, {"scramble", (dir_ / "plain.txt").string(), "film1.inf"},
                    false);
  options.directory = folder.string();
  const RunResult result = test::Run(options);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError,
            std::string("filmcat: cannot write film1.inf: ") + std::strerror(ENOSPC) + "\n");
  EXPECT_EQ(ReadFile(folder / "film1.inf"), old);
  EXPECT_TRUE(NoNewFileLeft(folder));
}

}  // namespace
}  // namespace film
