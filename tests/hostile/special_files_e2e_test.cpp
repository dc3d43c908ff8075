// Named pipes, devices and links standing where the catalogue's files are
// expected, through the built programs run as a calling program runs them
// (temporary directory, pseudo-terminal, completion cell preset to 0xFF). A
// pipe with no writer never ends a read, a device such as /dev/zero never ends
// at all, bytes written into a pipe are gone, and an output name linked to an
// input makes the program destroy the file it reads: a program that took any
// of them for a file of its own would hang, report a packed file as made that
// exists nowhere, or lose a catalogue file while reporting success. Both
// programs must treat them as files they cannot use, report that, and end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/hostile/hostile_support.h"
#include "tests/support/catalogue_directory.h"

namespace film::test {
namespace {

namespace fs = std::filesystem;

constexpr Millis kRunLimit{8000};
const std::string kBlankScreen = "\x1b[2J";

// A pipe, an endless device, and a file of a pseudo file system that says
// it is empty but gives bytes.
enum class Special { kPipe, kEndlessDevice, kProcFile };

void MakeSpecial(const fs::path& path, Special kind) {
  std::error_code ignored;
  fs::remove(path, ignored);
  if (kind == Special::kPipe) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
  } else if (kind == Special::kProcFile) {
    fs::create_symlink("/proc/self/status", path);
  } else {
    fs::create_symlink("/dev/zero", path);
  }
}

class SpecialFile : public CatalogueDirectory,
                    public ::testing::WithParamInterface<Special> {
 protected:
  void SetUp() override {
    CatalogueDirectory::SetUp();
    for (int pair = 1; pair <= 5; ++pair) {
      WriteFile(dir_ / ("film" + std::to_string(pair) + ".inf"), "Titel " + std::to_string(pair));
    }
  }
  // The links go first: clean-up that adds permissions would follow them to
  // the device itself.
  void TearDown() override {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir_, ignored)) {
      if (fs::is_symlink(entry.symlink_status())) fs::remove(entry.path(), ignored);
    }
    CatalogueDirectory::TearDown();
  }
};

TEST_P(SpecialFile, FilmpackTakesItAsAMissingCatalogueFile) {
  ASSERT_NO_FATAL_FAILURE(MakeSpecial(dir_ / "film2.inf", GetParam()));
  const RunResult result = RunPressingEnter(
      RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "packen"}), 1, kRunLimit);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.terminal, "film2.inf Datei nicht gefunden\r\n\r\n");
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
  EXPECT_FALSE(fs::exists(dir_ / "film2"));
  EXPECT_TRUE(fs::exists(dir_ / "film3"));
}

TEST_P(SpecialFile, FilmpackNeverPacksIntoIt) {
  ASSERT_NO_FATAL_FAILURE(MakeSpecial(dir_ / "film2", GetParam()));
  const RunResult result =
      test::Run(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "packen"}), kRunLimit);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, std::string(kDiskErrorMessage));
  EXPECT_EQ(result.terminal, kBlankScreen);
  EXPECT_EQ(CellValue(), "\xFF") << "a packed file that exists nowhere was reported as made";
  EXPECT_TRUE(fs::exists(dir_ / "film3"));
}

TEST_P(SpecialFile, FilmpackTakesItAsAMissingPackedFile) {
  const RunResult packed = test::Run(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "packen"}));
  ASSERT_TRUE(packed.exited && packed.exitStatus == 0) << packed.Describe();
  ASSERT_NO_FATAL_FAILURE(MakeSpecial(dir_ / "film2", GetParam()));
  WriteFile(dir_ / "film2.inf", "kept");
  WriteFile(Cell(), "\xFF");
  const RunResult result = RunPressingEnter(
      RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "enpacken"}), 1, kRunLimit);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.terminal, "film2 Datei nicht gefunden\r\n\r\n");
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
  EXPECT_EQ(ReadFile(dir_ / "film2.inf"), "kept");
  EXPECT_EQ(ReadFile(dir_ / "film3.inf"), "Titel 3");
}

TEST_P(SpecialFile, FilmlistStopsWithError5) {
  ASSERT_NO_FATAL_FAILURE(MakeSpecial(dir_ / "film1.inf", GetParam()));
  const RunResult result =
      test::Run(RunOptionsFor(FILMLIST_BINARY, {FilmlistCode()}), kRunLimit);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 5);
  EXPECT_TRUE(std::regex_match(result.standardOutput,
                               std::regex("Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << result.Describe();
  EXPECT_EQ(CellValue(), "\xFF");
  EXPECT_FALSE(fs::exists(dir_ / "fil.fil"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFile,
                         ::testing::Values(Special::kPipe, Special::kEndlessDevice,
                                           Special::kProcFile),
                         [](const ::testing::TestParamInfo<Special>& info) {
                           switch (info.param) {
                             case Special::kPipe:
                               return "NamedPipe";
                             case Special::kEndlessDevice:
                               return "EndlessDevice";
                             case Special::kProcFile:
                               break;
                           }
                           return "ProcFile";
                         });

enum class Link { kSymbolic, kHard };

void MakeLink(const fs::path& target, const fs::path& link, Link kind) {
  std::error_code ignored;
  fs::remove(link, ignored);
  if (kind == Link::kSymbolic) {
    fs::create_symlink(target.filename(), link);
  } else {
    fs::create_hard_link(target, link);
  }
}

class LinkedName : public CatalogueDirectory, public ::testing::WithParamInterface<Link> {};

// The output name linked to the input, and (for a symbolic link) the input
// name linked to the output: for filmpack the two are one file, and the
// pair fails as a disk error with both names keeping their bytes. For
// filmlist a symbolic fil.001 is refused, and a second (hard) name of
// film1.inf is replaced by a listing of its own.
TEST_P(LinkedName, NoOutputNameLinkedToAnInputDestroysIt) {
  const std::string text = "Titel eins\r\nTitel zwei\r\nTitel drei\r\n";
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    const char* input;
    const char* output;
    bool inputIsTheLink;  // else the output name is the link
  };
  const bool symbolic = GetParam() == Link::kSymbolic;
  std::vector<Case> cases = {
      {"packen, the packed name linked to the catalogue file", FILMPACK_BINARY,
       {FilmpackCode(), "packen"}, "film1.inf", "film1", false},
      {"enpacken, the catalogue name linked to the packed file", FILMPACK_BINARY,
       {FilmpackCode(), "enpacken"}, "film1", "film1.inf", false},
      {"filmlist, the listing linked to the titles", FILMLIST_BINARY, {FilmlistCode()},
       "film1.inf", "fil.001", false},
  };
  if (symbolic) {
    cases.push_back({"packen, the catalogue name linked to the packed file", FILMPACK_BINARY,
                     {FilmpackCode(), "packen"}, "film1.inf", "film1", true});
    cases.push_back({"enpacken, the packed name linked to the catalogue file", FILMPACK_BINARY,
                     {FilmpackCode(), "enpacken"}, "film1", "film1.inf", true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    WriteFile(dir_ / "film1.inf", text);
    WriteFile(dir_ / "film2.inf", "n\r\n");
    const RunResult packed =
        RunPressingEnter(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "packen"}), 3);
    ASSERT_TRUE(packed.exited && packed.exitStatus == 0) << packed.Describe();
    const bool lister = std::string(c.program) == FILMLIST_BINARY;
    fs::remove(dir_ / "film2");
    if (!lister) fs::remove(dir_ / "film2.inf");
    const std::string input = ReadFile(dir_ / c.input);
    if (c.inputIsTheLink) {
      WriteFile(dir_ / c.output, input);
      MakeLink(dir_ / c.output, dir_ / c.input, GetParam());
    } else {
      MakeLink(dir_ / c.input, dir_ / c.output, GetParam());
    }
    const fs::path link = dir_ / (c.inputIsTheLink ? c.input : c.output);
    WriteFile(Cell(), "\xFF");
    const RunResult result = RunPressingEnter(RunOptionsFor(c.program, c.arguments), 4, kRunLimit);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(ReadFile(dir_ / c.input), input) << "the input was written through its link";
    EXPECT_EQ(fs::is_symlink(link), symbolic);
    if (!lister) {
      EXPECT_EQ(ReadFile(dir_ / c.output), input) << "one of the two names changed";
      EXPECT_EQ(CellValue(), "\xFF");
      EXPECT_EQ(result.standardOutput, std::string(kDiskErrorMessage));
      if (!symbolic) {
        EXPECT_EQ(fs::hard_link_count(dir_ / c.input), 2U);
      }
    } else if (symbolic) {
      EXPECT_EQ(CellValue(), "\xFF");
      EXPECT_EQ(result.standardOutput, "");
    } else {
      EXPECT_EQ(CellValue(), std::string(1, '\0'));
      EXPECT_EQ(fs::hard_link_count(dir_ / c.input), 1U);
      EXPECT_NE(ReadFile(dir_ / c.output), input);
      EXPECT_FALSE(ReadFile(dir_ / c.output).empty());
    }
    std::string names;
    for (const std::string& n : NamesIn(dir_)) names += n + " ";
    // The cell, the two names, the lock file, and for the lister its second
    // catalogue file and fil.001.
    EXPECT_EQ(NamesIn(dir_).size(), lister ? 6U : 4U) << "a new file was left behind: " << names;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkedName, ::testing::Values(Link::kSymbolic, Link::kHard),
                         [](const ::testing::TestParamInfo<Link>& info) {
                           return info.param == Link::kSymbolic ? "SymbolicLink" : "HardLink";
                         });

}  // namespace
}  // namespace film::test
