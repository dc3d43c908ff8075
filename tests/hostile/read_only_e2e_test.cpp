// Files and disks that must not be written, through the built programs run as
// a calling program runs them (temporary directory, pseudo-terminal,
// completion cell preset to 0xFF).
//
// A file without any write permission bit carries the read-only attribute;
// the platform honours it for the superuser as well (it checks the mode bits
// itself), so these cases hold under CI's root. A directory standing where a
// file is expected is refused the same way. A real write-protected disk is a
// tmpfs the test mounts, fills and remounts read-only (root only, skipped
// with a message otherwise); the cell is bound into it from a writable file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/hostile/hostile_support.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/file_modes.h"

namespace film::test {
namespace {

namespace fs = std::filesystem;

// The terminal sequence that erases the display. The cases below expect it once for each pair that
// ends in a disk error.
const std::string kBlankScreen = "\x1b[2J";
// Placed in a file before the run, so that an untouched file can be told from a rewritten one.
const std::string kOld = "left from before";
constexpr fs::perms kReadOnly = fs::perms::owner_read | fs::perms::group_read |
                                fs::perms::others_read;

std::string Text(int pair) {
  const std::string filler(std::size_t{40} * static_cast<std::size_t>(pair), 'x');
  // The literal is split after \x94 because a hex escape takes in every hex digit that follows,
  // and "de" would be read as part of it. The filler has 40 bytes per pair, 80 for pair 2, so each
  // pair's text differs in length and mixed-up files would show.
  return "Titel " + std::to_string(pair) + " \x94" "de\r\n" + filler + "\r\n";
}

std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

fs::path PathIn(const fs::path& dir, int pair, bool text) {
  return dir / ("film" + std::to_string(pair) + (text ? ".inf" : ""));
}

class ReadOnly : public CatalogueDirectory {
 protected:
  void SetUp() override {
    CatalogueDirectory::SetUp();
    for (int pair = 1; pair <= 5; ++pair) WriteFile(Path(pair, true), Text(pair));
    // The reference packed files come from a real run of filmpack on the same texts. The tests
    // restore them as input and compare later output with them.
    const RunResult packed = test::Run(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "packen"}));
    ASSERT_TRUE(packed.exited && packed.exitStatus == 0) << packed.Describe();
    for (int pair = 1; pair <= 5; ++pair) packed_.push_back(ReadFile(Path(pair, false)));
    // Set again after the packing run, so that a zero byte found later can only come from the run
    // under test.
    WriteFile(Cell(), "\xFF");
  }

  [[nodiscard]] fs::path Path(int pair, bool text) const { return PathIn(dir_, pair, text); }

  // Counts from 0, so the packed form of pair 2 is packed_[1].
  std::vector<std::string> packed_;
};

// One filmpack run with pair 2 made unusable; every other pair is done.
struct PackCase {
  const char* name;
  const char* command;
  std::function<void(const fs::path&)> spoil;  // what is done to pair 2
  // How many times Enter is pressed for the run; one is needed where a missing input is reported.
  int enters;
  std::string terminal;
  bool diskError;
  // True when the cell must hold a zero byte afterwards, false when it must still hold 0xFF.
  bool cellWritten;
  std::string keptPath;  // the file of pair 2 that must keep kOld ("" for none)
};

TEST_F(ReadOnly, FilmpackNeverWritesAReadOnlyFileOrADirectory) {
  const std::vector<PackCase> cases = {
      {"a read-only catalogue file is packed", "packen",
       [](const fs::path& dir) { fs::permissions(PathIn(dir, 2, true), kReadOnly); }, 0, "", false, true, ""},
      {"a read-only packed file is not replaced", "packen",
       [](const fs::path& dir) {
         WriteFile(PathIn(dir, 2, false), kOld);
         fs::permissions(PathIn(dir, 2, false), kReadOnly);
       },
       0, kBlankScreen, true, false, "film2"},
      {"a read-only packed file is not unpacked but reported as missing", "enpacken",
       [](const fs::path& dir) {
         WriteFile(PathIn(dir, 2, true), kOld);
         fs::permissions(PathIn(dir, 2, false), kReadOnly);
       },
       1, "film2 Datei nicht gefunden\r\n\r\n", false, true, "film2.inf"},
      {"a read-only catalogue file is not replaced", "enpacken",
       [](const fs::path& dir) {
         WriteFile(PathIn(dir, 2, true), kOld);
         fs::permissions(PathIn(dir, 2, true), kReadOnly);
       },
       0, kBlankScreen, true, false, "film2.inf"},
      {"a directory named as the catalogue file is not packed", "packen",
       [](const fs::path& dir) {
         fs::remove(PathIn(dir, 2, true));
         fs::create_directory(PathIn(dir, 2, true));
         WriteFile(PathIn(dir, 2, false), kOld);
       },
       1, "film2.inf Datei nicht gefunden\r\n\r\n", false, true, "film2"},
      {"a directory named as the packed file is not written", "packen",
       [](const fs::path& dir) {
         fs::remove(PathIn(dir, 2, false));
         fs::create_directory(PathIn(dir, 2, false));
       },
       0, kBlankScreen, true, false, ""},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(entry.path());
    }
    const bool unpacking = std::string(c.command) == "enpacken";
    for (int pair = 1; pair <= 5; ++pair) {
      WriteFile(Path(pair, false), packed_[pair - 1]);
      WriteFile(Path(pair, true), unpacking ? "stale" : Text(pair));
    }
    WriteFile(Cell(), "\xFF");
    c.spoil(dir_);
    std::vector<std::string> names = Names();
    names.insert(names.begin(), kFolderLockFile);  // the run's lock file, and nothing else
    const fs::perms keptMode =
        c.keptPath.empty() ? fs::perms::none : fs::status(dir_ / c.keptPath).permissions();
    const RunResult result =
        RunPressingEnter(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), c.command}), c.enters);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.terminal, c.terminal);
    EXPECT_EQ(result.standardOutput, c.diskError ? std::string(kDiskErrorMessage) : "");
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(CellValue(), c.cellWritten ? std::string(1, '\0') : "\xFF");
    EXPECT_EQ(Names(), names);
    if (!c.keptPath.empty()) {
      EXPECT_EQ(ReadFile(dir_ / c.keptPath), kOld);
      EXPECT_EQ(fs::status(dir_ / c.keptPath).permissions(), keptMode);
    }
    for (int pair = 1; pair <= 5; ++pair) {
      if (pair == 2) continue;
      EXPECT_EQ(ReadFile(Path(pair, true)), Text(pair)) << pair;
      EXPECT_EQ(ReadFile(Path(pair, false)), packed_[pair - 1]) << pair;
    }
    if (c.keptPath.empty() && fs::is_regular_file(Path(2, false))) {
      EXPECT_EQ(ReadFile(Path(2, false)), packed_[1]);  // packed from its read-only text
    }
  }
}

// Read-only catalogue files (a copy from a CD) make a listing that others
// may read no more than they, but that its owner may change, as any new
// file under the umask: the next run replaces it, as any user.
TEST_F(ReadOnly, FilmlistReadsReadOnlyCataloguesButNeverReplacesAReadOnlyListing) {
  for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
  WriteFile(Cell(), "\xFF");
  const std::string film1 = "Zeile eins\r\nZeile zwei\r\n";
  const std::string film2 = "n\r\n";
  WriteFile(dir_ / "film1.inf", film1);
  WriteFile(dir_ / "film2.inf", film2);
  fs::permissions(dir_ / "film1.inf", kReadOnly);
  fs::permissions(dir_ / "film2.inf", kReadOnly);
  const UmaskScope mask(022);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    WriteFile(Cell(), "\xFF");
    const RunResult listed = test::Run(RunOptionsFor(FILMLIST_BINARY, {FilmlistCode()}));
    ASSERT_TRUE(listed.exited && listed.exitStatus == 0) << listed.Describe();
    EXPECT_EQ(CellValue(), std::string(1, '\0'));
    std::string why;
    EXPECT_TRUE(IsSomeOrderOf(ReadFile(dir_ / "fil.001"), ExpectListing(film1, film2).copies, why))
        << why;
    EXPECT_EQ(ModeOf(dir_ / "fil.001"), 0644);
  }
  RunResult result;

  // The listing of an earlier run, now read-only, stays as it is; the run
  // cleans up and does not report success.
  WriteFile(dir_ / "fil.001", kOld);
  fs::permissions(dir_ / "fil.001", kReadOnly);
  WriteFile(Cell(), "\xFF");
  result = test::Run(RunOptionsFor(FILMLIST_BINARY, {FilmlistCode()}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.terminal + result.standardOutput + result.standardError, "");
  EXPECT_EQ(CellValue(), "\xFF");
  EXPECT_EQ(ReadFile(dir_ / "fil.001"), kOld);
  EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "completion.cell", "fil.001",
                                               "film1.inf", "film2.inf"}));
}

TEST_F(ReadOnly, FilmlistStopsWithError5WhenACatalogueFileIsADirectory) {
  for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
  WriteFile(Cell(), "\xFF");
  fs::create_directory(dir_ / "FILM1.INF");
  WriteFile(dir_ / "film2.inf", "n\r\n");
  const RunResult result = test::Run(RunOptionsFor(FILMLIST_BINARY, {FilmlistCode()}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 5);
  EXPECT_TRUE(std::regex_match(result.standardOutput,
                               std::regex("Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << result.Describe();
  EXPECT_EQ(result.terminal, "");
  EXPECT_EQ(CellValue(), "\xFF");
  EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "FILM1.INF", "completion.cell",
                                               "film2.inf"}));
}

// --- a write-protected disk --------------------------------------------------------

TEST_F(ReadOnly, OnAWriteProtectedDiskNothingIsWrittenAndNothingClaimsSuccess) {
  ScratchFileSystem disk("size=512k,mode=0755");
  if (!disk.Ready()) GTEST_SKIP() << "no write-protected disk: " << disk.Why();
  const fs::path root = disk.Root();
  // All files have to be placed while the tmpfs is still writable.
  for (int pair = 1; pair <= 5; ++pair) {
    WriteFile(root / ("film" + std::to_string(pair) + ".inf"), Text(pair));
    WriteFile(root / ("film" + std::to_string(pair)), packed_[pair - 1]);
  }
  // A bind needs an existing target, and none could be created after the remount. The bind then
  // hides this content.
  WriteFile(root / "completion.cell", "not the cell");
  ASSERT_TRUE(disk.Remount("", /*readOnly=*/true)) << disk.Why();
  // The cell is now the one writable file on the disk: writes to it land in the ordinary test
  // folder, where CellValue() reads them.
  ASSERT_TRUE(disk.BindFile(Cell(), root / "completion.cell")) << disk.Why();
  const std::vector<std::string> names = NamesIn(root);

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* program;
    int enters;
    std::string terminal;
    std::string standardOutput;
    bool cellWritten;
  };
  // Both filmpack commands fail once for each pair, hence five screens and five messages. The
  // "test" case writes its zero byte through the bind, which shows that the cell can be written;
  // where it stays at 0xFF, the program held back and not the disk.
  const std::vector<Case> cases = {
      {"filmlist cannot make its work directory", {FilmlistCode()}, FILMLIST_BINARY, 1,
       "\r\nError: 150\r\nVerzeichnis konnte nicht erstelt werden.\r\n\r\n", "", false},
      {"packen cannot create a packed file", {FilmpackCode(), "packen"}, FILMPACK_BINARY, 0,
       Repeated(kBlankScreen, 5), Repeated(std::string(kDiskErrorMessage), 5), false},
      // The packed files open for reading (a read-only disk is no read-only
      // file); the new text files cannot be made there: a disk error each.
      {"enpacken cannot create a text file", {FilmpackCode(), "enpacken"}, FILMPACK_BINARY, 0,
       Repeated(kBlankScreen, 5), Repeated(std::string(kDiskErrorMessage), 5), false},
      {"test touches no file", {FilmpackCode(), "test"}, FILMPACK_BINARY, 0, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for every case, since a case that succeeds leaves a zero byte behind.
    WriteFile(Cell(), "\xFF");
    const RunResult result = RunPressingEnter(RunOptionsIn(c.program, c.arguments, root), c.enters);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.terminal, c.terminal);
    EXPECT_EQ(result.standardOutput, c.standardOutput);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(CellValue(), c.cellWritten ? std::string(1, '\0') : "\xFF");
    // The names and all ten files must be just as they were placed, with no partly written output.
    EXPECT_EQ(NamesIn(root), names);
    for (int pair = 1; pair <= 5; ++pair) {
      EXPECT_EQ(ReadFile(root / ("film" + std::to_string(pair) + ".inf")), Text(pair));
      EXPECT_EQ(ReadFile(root / ("film" + std::to_string(pair))), packed_[pair - 1]);
    }
  }
}

}  // namespace
}  // namespace film::test
