// A real full disk under the built programs, run as a calling program runs
// them (pseudo-terminal, completion cell preset to 0xFF): the catalogue
// directory lies on a tmpfs the test mounts, fills with a ballast file next to
// the directory (leaving a few pages free) or limits in its number of files,
// and unmounts again whatever happens. Mounting needs root (as in CI); other
// users see the tests skipped with the reason.
//
// What must hold: a full disk is never reported as success; filmpack shows
// the disk-error message for each pair it could not write, and the old
// output of that pair keeps every byte, with no new file left; filmlist
// stops with run-time error 101 (no room for a line) or 5 (no room for a
// file) and leaves its work directory, or, when only the listing cannot be
// made, ends quietly without the cell and with the old listing whole; the
// catalogue files keep their bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "catalogue/lines.h"
#include "film_settings.h"
#include "tests/hostile/hostile_support.h"
#include "tests/support/catalogue_directory.h"

namespace film::test {
namespace {

namespace fs = std::filesystem;

const std::string kBlankScreen = "\x1b[2J";
constexpr std::size_t kTextSize = 20000;  // each catalogue file; packed it grows
constexpr std::size_t kLeftFree = 12288;  // three pages: one block goes, the next is cut

std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

std::string Name(int pair, bool text) {
  return "film" + std::to_string(pair) + (text ? ".inf" : "");
}

// Catalogue lines for filmlist, scrambled as the build's line key wants.
std::string Scrambled(int lines, const std::string& stem) {
  std::string file;
  for (int n = 1; n <= lines; ++n) {
    file += catalogue::ScrambledLine(stem + " " + std::to_string(n), static_cast<std::size_t>(n),
                                     {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod}) +
            "\r\n";
  }
  return file;
}

class FullDisk : public CatalogueDirectory {
 protected:
  // Mounts the disk with a catalogue directory on it, holding the cell
  // (0xFF) and `files`. Skips the test when no tmpfs can be mounted.
  void MountWith(const std::vector<std::pair<std::string, std::string>>& files) {
    disk_.emplace("size=1m,mode=0755");
    if (!disk_->Ready()) GTEST_SKIP() << "no real full disk: " << disk_->Why();
    catalogue_ = disk_->Root() / "catalogue";
    fs::create_directory(catalogue_);
    WriteFile(catalogue_ / "completion.cell", "\xFF");
    for (const auto& [name, bytes] : files) WriteFile(catalogue_ / name, bytes);
  }

  [[nodiscard]] std::string DiskCell() const { return ReadFile(catalogue_ / "completion.cell"); }

  // The catalogue texts and what the built filmpack packs them into, made in
  // the ordinary test directory.
  void MakeFilmSet() {
    for (int pair = 1; pair <= 5; ++pair) {
      texts_.push_back(PatternBytes(kTextSize, static_cast<std::uint32_t>(pair)));
      WriteFile(dir_ / Name(pair, true), texts_.back());
    }
    const RunResult packed = test::Run(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "packen"}));
    ASSERT_TRUE(packed.exited && packed.exitStatus == 0) << packed.Describe();
    for (int pair = 1; pair <= 5; ++pair) {
      packed_.push_back(ReadFile(dir_ / Name(pair, false)));
      ASSERT_GT(packed_.back().size(), kLeftFree);
    }
  }

  std::optional<ScratchFileSystem> disk_;  // destroyed (unmounted) before dir_ goes
  fs::path catalogue_;
  std::vector<std::string> texts_;
  std::vector<std::string> packed_;
};

std::string OldOutput(int pair) { return "the old output of pair " + std::to_string(pair); }

TEST_F(FullDisk, FilmpackPackenReportsEveryPairItCannotWriteAndKeepsTheOldOutputs) {
  ASSERT_NO_FATAL_FAILURE(MakeFilmSet());
  std::vector<std::pair<std::string, std::string>> files;
  for (int pair = 1; pair <= 5; ++pair) {
    files.emplace_back(Name(pair, true), texts_[pair - 1]);
    files.emplace_back(Name(pair, false), OldOutput(pair));
  }
  MountWith(files);
  if (IsSkipped()) return;
  ASSERT_TRUE(disk_->FillLeaving(kLeftFree));

  const RunResult result =
      test::Run(RunOptionsIn(FILMPACK_BINARY, {FilmpackCode(), "packen"}, catalogue_));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, Repeated(std::string(kDiskErrorMessage), 5));
  EXPECT_EQ(result.terminal, Repeated(kBlankScreen, 5));
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(DiskCell(), "\xFF");
  for (int pair = 1; pair <= 5; ++pair) {
    EXPECT_EQ(ReadFile(catalogue_ / Name(pair, true)), texts_[pair - 1]);
    EXPECT_EQ(ReadFile(catalogue_ / Name(pair, false)), OldOutput(pair));
  }
  EXPECT_EQ(NamesIn(catalogue_).size(), 12u) << "a new file was left behind";
}

TEST_F(FullDisk, FilmpackEnpackenReportsEveryPairItCannotWriteAndKeepsTheOldOutputs) {
  ASSERT_NO_FATAL_FAILURE(MakeFilmSet());
  std::vector<std::pair<std::string, std::string>> files;
  for (int pair = 1; pair <= 5; ++pair) {
    files.emplace_back(Name(pair, false), packed_[pair - 1]);
    if (pair != 3) files.emplace_back(Name(pair, true), OldOutput(pair));
  }
  MountWith(files);
  if (IsSkipped()) return;
  ASSERT_TRUE(disk_->FillLeaving(kLeftFree));

  const RunResult result =
      test::Run(RunOptionsIn(FILMPACK_BINARY, {FilmpackCode(), "enpacken"}, catalogue_));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, Repeated(std::string(kDiskErrorMessage), 5));
  EXPECT_EQ(result.terminal, Repeated(kBlankScreen, 5));
  EXPECT_EQ(DiskCell(), "\xFF");
  for (int pair = 1; pair <= 5; ++pair) {
    EXPECT_EQ(ReadFile(catalogue_ / Name(pair, false)), packed_[pair - 1]);
    // Where there was no text file, there is none.
    EXPECT_EQ(fs::exists(catalogue_ / Name(pair, true)), pair != 3);
    if (pair != 3) {
      EXPECT_EQ(ReadFile(catalogue_ / Name(pair, true)), OldOutput(pair));
    }
  }
  EXPECT_EQ(NamesIn(catalogue_).size(), 11u) << "a new file was left behind";
}

const std::regex kRuntimeError101("Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
const std::regex kRuntimeError005("Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");

TEST_F(FullDisk, FilmlistStopsWithError101WhenALineFindsNoRoom) {
  const std::string film1 = Scrambled(200, "Titel");
  const std::string film2 = Scrambled(200, "Notiz");
  MountWith({{"film1.inf", film1}, {"film2.inf", film2}});
  if (IsSkipped()) return;
  ASSERT_TRUE(disk_->FillLeaving(std::size_t{4} * 4096));

  const RunResult result = test::Run(RunOptionsIn(FILMLIST_BINARY, {FilmlistCode()}, catalogue_));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 101);
  EXPECT_TRUE(std::regex_match(result.standardOutput, kRuntimeError101)) << result.Describe();
  EXPECT_EQ(result.terminal + result.standardError, "");
  EXPECT_EQ(DiskCell(), "\xFF");
  EXPECT_EQ(ReadFile(catalogue_ / "film1.inf"), film1);
  EXPECT_EQ(ReadFile(catalogue_ / "film2.inf"), film2);
  // The stop removes fil.fil and the temporary files in it.
  EXPECT_EQ(NamesIn(catalogue_),
            (std::vector<std::string>{kFolderLockFile, "completion.cell", "film1.inf",
                                      "film2.inf"}));
}

TEST_F(FullDisk, FilmlistStopsWithError5WhenNoFileCanBeMade) {
  const std::string film1 = Scrambled(20, "Titel");
  const std::string film2 = Scrambled(20, "Notiz");
  MountWith({{"film1.inf", film1}, {"film2.inf", film2}});
  if (IsSkipped()) return;
  // Room for the lock file, the work directory and three temporary files.
  ASSERT_TRUE(disk_->Remount("nr_inodes=" + std::to_string(disk_->InodesUsed() + 5), false))
      << disk_->Why();

  const RunResult result = test::Run(RunOptionsIn(FILMLIST_BINARY, {FilmlistCode()}, catalogue_));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 5);
  EXPECT_TRUE(std::regex_match(result.standardOutput, kRuntimeError005)) << result.Describe();
  EXPECT_EQ(DiskCell(), "\xFF");
  EXPECT_EQ(NamesIn(catalogue_),
            (std::vector<std::string>{kFolderLockFile, "completion.cell", "film1.inf",
                                      "film2.inf"}));
}

TEST_F(FullDisk, FilmlistWithoutRoomForTheListingEndsWithoutTheCell) {
  const std::string film1 = Scrambled(5, "Titel");
  const std::string film2 = Scrambled(5, "Notiz");
  MountWith({{"film1.inf", film1}, {"film2.inf", film2}});
  if (IsSkipped()) return;
  // Room for the lock file, the work directory and the five temporary
  // files, not for fil.001.
  ASSERT_TRUE(disk_->Remount("nr_inodes=" + std::to_string(disk_->InodesUsed() + 7), false))
      << disk_->Why();

  const RunResult result = test::Run(RunOptionsIn(FILMLIST_BINARY, {FilmlistCode()}, catalogue_));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.terminal + result.standardOutput + result.standardError, "");
  EXPECT_EQ(DiskCell(), "\xFF");
  EXPECT_EQ(NamesIn(catalogue_),
            (std::vector<std::string>{kFolderLockFile, "completion.cell", "film1.inf",
                                      "film2.inf"}));
  EXPECT_EQ(ReadFile(catalogue_ / "film1.inf"), film1);
}

TEST_F(FullDisk, FilmlistWithAListingCutShortEndsWithoutTheCellAndKeepsTheOldOne) {
  const std::string film1 = Scrambled(5, "Titel");
  const std::string film2 = Scrambled(5, "Notiz");
  const std::string old = "an old listing, kept whole\r\n";
  MountWith({{"film1.inf", film1}, {"film2.inf", film2}, {"fil.001", old}});
  if (IsSkipped()) return;
  // A page for each temporary file and none for the listing: its first line
  // finds no room, the next ones the room the copied files give back.
  ASSERT_TRUE(disk_->FillLeaving(std::size_t{5} * 4096));

  const RunResult result = test::Run(RunOptionsIn(FILMLIST_BINARY, {FilmlistCode()}, catalogue_));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.terminal + result.standardOutput + result.standardError, "");
  EXPECT_EQ(DiskCell(), "\xFF") << "an incomplete listing was reported as made";
  EXPECT_EQ(ReadFile(catalogue_ / "fil.001"), old);
  EXPECT_EQ(NamesIn(catalogue_),
            (std::vector<std::string>{kFolderLockFile, "completion.cell", "fil.001", "film1.inf",
                                      "film2.inf"}));
  EXPECT_EQ(ReadFile(catalogue_ / "film1.inf"), film1);
}

}  // namespace
}  // namespace film::test
