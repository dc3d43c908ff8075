// What another member of a shared catalogue folder (mode 2775) can put in
// the victim's way, through the built programs run as a calling program runs
// them (temporary directory, pseudo-terminal, completion cell preset to
// 0xFF):
//
// - files under the fixed names new files once had (".film1.filmpack-new",
//   ".fil.001.filmlist-new"), read-only: every run works and leaves them;
// - a file under the name pattern of today's new files that belongs to
//   another user: the clean-up leaves it, while the user's own left-over new
//   file goes whatever its mode;
// - a symbolic link of another user as a catalogue file, leading to a file
//   of the victim's that she cannot read: it is not followed, so that no
//   output of the victim's carries its bytes; the victim's own link is
//   followed, and its output allows no more than the file it leads to.
//
// Another user's files and links are made as root (chown, lchown); without
// root those cases are skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "film_settings.h"
#include "tests/hostile/hostile_support.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/file_modes.h"

namespace film::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;
const std::string kZero(1, '\0');
const std::string kUnwritten = "\xFF";

std::string Scrambled(const std::vector<std::string>& lines) {
  return ScrambledCatalogue(lines, {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod});
}

class PlantedNames : public CatalogueDirectory {
 protected:
  void SetUp() override {
    CatalogueDirectory::SetUp();
    ASSERT_EQ(::chmod(dir_.c_str(), 02775), 0);
    WriteFile(dir_ / "film1.inf", Scrambled({"Das Boot", "Aguirre"}));
    WriteFile(dir_ / "film2.inf", Scrambled({"1981", "1972"}));
    for (int pair = 3; pair <= 5; ++pair) {
      WriteFile(dir_ / ("film" + std::to_string(pair) + ".inf"),
                PatternBytes(2000, static_cast<std::uint32_t>(pair), "", 60));
    }
  }
  void TearDown() override {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir_, ignored)) {
      if (fs::is_symlink(entry.symlink_status())) fs::remove(entry.path(), ignored);
    }
    CatalogueDirectory::TearDown();
  }

  [[nodiscard]] RunResult Pack(const char* word, int enters = 0) const {
    return RunPressingEnter(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), word}), enters);
  }
  [[nodiscard]] RunResult List() const {
    return test::Run(RunOptionsFor(FILMLIST_BINARY, {FilmlistCode()}));
  }
  // A plain file another member of the folder put there (read-only).
  void Plant(const std::string& name, bool otherUser) const {
    WriteFile(dir_ / name, "planted by another member");
    ASSERT_EQ(::chmod((dir_ / name).c_str(), 0444), 0);
    if (otherUser) {
      ASSERT_EQ(::chown((dir_ / name).c_str(), kOtherUser, kOtherUser), 0);
    }
  }
};

// Every run of every command works past read-only files under the fixed
// names of new files, and leaves them as they are.
TEST_F(PlantedNames, ReadOnlyFilesUnderTheOldFixedNamesBlockNoRun) {
  const bool root = ::geteuid() == 0;
  const std::vector<std::string> planted = {".film1.filmpack-new", ".film2.inf.filmpack-new",
                                            ".fil.001.filmlist-new"};
  for (const std::string& name : planted) Plant(name, root);
  struct Step {
    const char* name;
    bool list;
    const char* word;
  };
  for (const Step& step : {Step{"packen", false, "packen"}, Step{"enpacken", false, "enpacken"},
                           Step{"filmlist", true, nullptr}}) {
    SCOPED_TRACE(step.name);
    WriteFile(Cell(), kUnwritten);
    const RunResult result = step.list ? List() : Pack(step.word);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput + result.standardError + result.terminal, "");
    EXPECT_EQ(CellValue(), kZero);
    for (const std::string& name : planted) {
      EXPECT_EQ(ReadFile(dir_ / name), "planted by another member") << name;
    }
  }
  EXPECT_EQ(fs::file_size(dir_ / "fil.001"), 2u * 80u);
  EXPECT_TRUE(fs::exists(dir_ / "film1"));
}

// The clean-up takes the user's own left-over new files, read-only ones
// included, and leaves another user's under the same pattern.
TEST_F(PlantedNames, TheCleanUpTakesOnlyTheUsersOwnNewFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to be made (chown)";
  const std::vector<std::string> own = {".film1.filmpack-new-0123abcd",
                                        ".fil.001.filmlist-new-89abcdef"};
  const std::vector<std::string> foreign = {".film2.filmpack-new-00000001",
                                            ".fil.001.filmlist-new-00000002"};
  for (const bool list : {false, true}) {
    SCOPED_TRACE(list ? "filmlist" : "filmpack packen");
    for (const std::string& name : own) {
      WriteFile(dir_ / name, "left by a killed run");
      ASSERT_EQ(::chmod((dir_ / name).c_str(), 0400), 0);
    }
    for (const std::string& name : foreign) Plant(name, true);
    WriteFile(Cell(), kUnwritten);
    const RunResult result = list ? List() : Pack("packen");
    ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
    EXPECT_EQ(CellValue(), kZero);
    for (const std::string& name : own) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    for (const std::string& name : foreign) {
      EXPECT_EQ(ReadFile(dir_ / name), "planted by another member") << name;
    }
  }
}

// Another member links a catalogue name to a file of the victim's that
// only the victim may read. The victim's run does not follow the link: for
// filmpack the pair's input cannot be opened (its message, the wait for
// Enter, the other pairs packed); filmlist stops with run-time error 5. No
// output carries the secret.
TEST_F(PlantedNames, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to be made (lchown)";
  const fs::path secret = fs::path(dir_.string() + "-secret.txt");
  WriteFile(secret, "the victim's secret\r\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const auto plantLink = [&](const std::string& name) {
    std::error_code ignored;
    fs::remove(dir_ / name, ignored);
    fs::create_symlink(secret, dir_ / name);
    ASSERT_EQ(::lchown((dir_ / name).c_str(), kOtherUser, kOtherUser), 0);
  };

  ASSERT_NO_FATAL_FAILURE(plantLink("film3.inf"));
  const RunResult packed = Pack("packen", 1);
  ASSERT_TRUE(packed.exited) << packed.Describe();
  EXPECT_EQ(packed.exitStatus, 0);
  EXPECT_EQ(packed.terminal, "film3.inf Datei nicht gefunden\r\n\r\n");
  EXPECT_EQ(packed.standardOutput, "");
  EXPECT_FALSE(fs::exists(dir_ / "film3"));
  EXPECT_TRUE(fs::exists(dir_ / "film4"));

  ASSERT_NO_FATAL_FAILURE(plantLink("film1.inf"));
  WriteFile(Cell(), kUnwritten);
  const RunResult listed = List();
  ASSERT_TRUE(listed.exited) << listed.Describe();
  EXPECT_EQ(listed.exitStatus, 5);
  EXPECT_TRUE(std::regex_match(listed.standardOutput,
                               std::regex("Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << listed.Describe();
  EXPECT_EQ(CellValue(), kUnwritten);
  EXPECT_FALSE(fs::exists(dir_ / "fil.001"));
  for (const std::string& name : NamesIn(dir_)) {
    if (fs::is_symlink(dir_ / name)) continue;
    EXPECT_EQ(ReadFile(dir_ / name).find("secret"), std::string::npos) << name;
  }
  fs::remove(secret);
}

// The victim's own link is followed, and what is made of the file it leads
// to allows nobody more than that file does.
TEST_F(PlantedNames, TheUsersOwnLinkIsFollowedAndItsOutputKeepsTheTargetsBits) {
  const fs::path secret = fs::path(dir_.string() + "-own.txt");
  WriteFile(secret, PatternBytes(2000, 9, "", 60));
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  fs::remove(dir_ / "film3.inf");
  fs::create_symlink(secret, dir_ / "film3.inf");
  RunResult result;
  {
    const UmaskScope mask(002);
    result = Pack("packen");
  }
  ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  EXPECT_EQ(CellValue(), kZero);
  EXPECT_EQ(ModeOf(dir_ / "film3"), 0600u);
  fs::remove(secret);
}

}  // namespace
}  // namespace film::test
