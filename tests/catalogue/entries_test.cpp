// A catalogue folder and its entries: files found by their DOS names
// whatever their letter case, read as streams through the folder's
// descriptor (also when the folder's name is taken away meanwhile), refused
// when they are not regular files; titles and notes read in step and
// descrambled with each entry's key, a file that ends first reading as
// empty lines; and the signs of a cut catalogue (different numbers of
// lines, bytes after the 0x1A end) told from a whole one, also past the
// reader's buffer; lines counted as filmlist reads them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/entries.h"
#include "catalogue/folder.h"
#include "catalogue/lines.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/fault_files.h"

namespace film::catalogue {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

constexpr std::uint8_t kStart = 250;
constexpr std::uint16_t kPeriod = 3;

std::string Catalogue(const std::vector<std::string>& lines) {
  std::size_t problemLine = 0;
  LineProblem problem{};
  std::string bytes = Scramble(lines, {kStart, kPeriod}, problemLine, problem);
  EXPECT_EQ(problem, LineProblem::kNone) << "fixture line " << problemLine;
  return bytes;
}

struct Entry {
  std::string title;
  std::string note;
  bool operator==(const Entry&) const = default;
};

class CatalogueEntries : public test::CatalogueDirectory {
 protected:
  // Every entry of the folder's catalogue, and what the files' ends say.
  [[nodiscard]] std::vector<Entry> ReadEntries(CatalogueEnds* ends = nullptr) const {
    const CatalogueFolder folder(dir_.string());
    EXPECT_EQ(folder.Error(), 0);
    FolderFile titles = folder.Open(kTitlesName);
    FolderFile notes = folder.Open(kNotesName);
    EXPECT_TRUE(titles.Found() && notes.Found());
    EntryReader reader(titles, notes, {kStart, kPeriod});
    std::vector<Entry> entries;
    TextLine title;
    TextLine note;
    while (reader.Next(title, note)) {
      entries.push_back({std::string(title.view()), std::string(note.view())});
    }
    EXPECT_EQ(reader.Count(), entries.size());
    int error = -1;
    EXPECT_EQ(reader.Failed(error), -1);
    EXPECT_EQ(error, 0);
    CatalogueEnds read;
    EXPECT_TRUE(reader.ReadEnds(read));
    if (ends != nullptr) *ends = read;
    return entries;
  }
};

TEST_F(CatalogueEntries, TitlesAndNotesAreReadInStepWithEachEntrysKey) {
  WriteFile(dir_ / "film1.inf", Catalogue({"Das Boot", "Aguirre", "Stroszek", "\x94l"}));
  WriteFile(dir_ / "film2.inf", Catalogue({"1981", "1972", "1977", "1999"}));
  CatalogueEnds ends;
  EXPECT_EQ(ReadEntries(&ends), (std::vector<Entry>{{"Das Boot", "1981"},
                                                    {"Aguirre", "1972"},
                                                    {"Stroszek", "1977"},
                                                    {"\x94l", "1999"}}));
  EXPECT_EQ(ends.titleLines, 4u);
  EXPECT_EQ(ends.noteLines, 4u);
  EXPECT_FALSE(ends.Cut());
}

TEST_F(CatalogueEntries, TheCaseOfTheNamesOnDiskDoesNotMatter) {
  WriteFile(dir_ / "FILM1.INF", Catalogue({"Das Boot"}));
  WriteFile(dir_ / "Film2.Inf", Catalogue({"1981"}));
  EXPECT_EQ(ReadEntries(), (std::vector<Entry>{{"Das Boot", "1981"}}));
}

TEST_F(CatalogueEntries, AFileThatEndsFirstGivesEmptyLinesAndACut) {
  struct Case {
    const char* name;
    std::vector<std::string> titles;
    std::vector<std::string> notes;
    std::vector<Entry> entries;
  };
  const std::vector<Case> cases = {
      {"fewer notes", {"A", "B", "C"}, {"1"}, {{"A", "1"}, {"B", ""}, {"C", ""}}},
      {"fewer titles", {"A"}, {"1", "2"}, {{"A", "1"}, {"", "2"}}},
      {"no notes", {"A"}, {}, {{"A", ""}}},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "film1.inf", Catalogue(c.titles));
    WriteFile(dir_ / "film2.inf", Catalogue(c.notes));
    CatalogueEnds ends;
    EXPECT_EQ(ReadEntries(&ends), c.entries) << c.name;
    EXPECT_EQ(ends.titleLines, c.titles.size()) << c.name;
    EXPECT_EQ(ends.noteLines, c.notes.size()) << c.name;
    EXPECT_TRUE(ends.Cut()) << c.name;
  }
}

// The bytes after the 0x1A that ended a file, the line that holds it and
// the lines after that one (as if the 0x1A were an ordinary byte).
TEST_F(CatalogueEntries, BytesAfterTheEndMarkAreCountedAndTellACut) {
  const std::string two = Catalogue({"A", "B"});
  const std::string big(70000, 'x');  // beyond the reader's buffer of 65536
  const std::string edge(65536 - 4, 'x');  // with "A'\r\n" before: fills the buffer
  struct Case {
    const char* name;
    std::string titles;
    std::uint64_t after;
    std::size_t lines;      // lines filmlist reads
    std::size_t markLine;   // the line that holds the 0x1A
    std::size_t linesAfter;
  };
  const std::vector<Case> cases = {
      {"no end mark", two, 0, 2, 0, 0},
      {"an end mark last, as DOS writes it", two + "\x1A", 0, 2, 0, 0},
      {"a line after the mark", two + "\x1A" + Catalogue({"C"}), 3, 2, 3, 0},
      {"three lines from the mark on", two + "\x1A" + Catalogue({"C", "D", "E"}), 9, 2, 3, 2},
      {"a mark inside a line", two.substr(0, 4) + "\x1A" "yz", 2, 2, 2, 0},
      {"a mark inside a line, lines after it",
       two.substr(0, 4) + "\x1A" "z\r\nq\r\nr", 7, 2, 2, 2},
      {"a mark after a CR without LF", two.substr(0, 1) + "\r\x1A\nq", 2, 1, 2, 0},
      {"a second mark is an ordinary byte", two + "\x1A" "a\r\n\x1A" "b\r\n", 7, 2, 3, 1},
      {"a mark at the start", "\x1A" + two, two.size(), 0, 1, 1},
      {"a long tail past the buffer", two + "\x1A" + big, big.size(), 2, 3, 0},
      {"a mark past the buffer", Catalogue({"A"}) + big + "\r\n\x1A" "tail", 4, 2, 3, 0},
      {"a line end on the buffer's edge, the mark after it",
       Catalogue({"A"}) + edge + "\r" + "\n\x1A" "t\r\nu", 4, 2, 3, 1},
      {"a mark mid-line on the buffer's edge", Catalogue({"A"}) + edge + "\x1A" "t\r\nu", 4,
       2, 2, 1},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "film1.inf", c.titles);
    WriteFile(dir_ / "film2.inf", Catalogue(std::vector<std::string>(c.lines, "n")) + "\x1A");
    CatalogueEnds ends;
    (void)ReadEntries(&ends);
    EXPECT_EQ(ends.titlesAfterEnd, c.after) << c.name;
    EXPECT_EQ(ends.notesAfterEnd, 0u) << c.name;
    EXPECT_EQ(ends.titleLines, c.lines) << c.name;
    EXPECT_EQ(ends.titlesEndLine, c.markLine) << c.name;
    EXPECT_EQ(ends.titlesLinesAfterEnd, c.linesAfter) << c.name;
    EXPECT_EQ(ends.notesEndLine, 0u) << c.name;
    EXPECT_EQ(ends.Cut(), c.after != 0) << c.name;
  }
}

// The ends read without taking the entries first, as the commands that do
// not export them read them; a cut in film2.inf is told as one in film1.inf.
TEST_F(CatalogueEntries, TheEndsAreReadWithoutTheEntries) {
  WriteFile(dir_ / "film1.inf", Catalogue({"A", "B", "C"}));
  WriteFile(dir_ / "film2.inf", Catalogue({"1"}) + "\x1A" + Catalogue({"2", "3"}));
  const CatalogueFolder folder(dir_.string());
  FolderFile titles = folder.Open(kTitlesName);
  FolderFile notes = folder.Open(kNotesName);
  ASSERT_TRUE(titles.Found() && notes.Found());
  CatalogueEnds ends;
  ASSERT_TRUE(ReadCatalogueEnds(titles, notes, ends));
  EXPECT_EQ(ends.titleLines, 3u);
  EXPECT_EQ(ends.noteLines, 1u);
  EXPECT_EQ(ends.notesAfterEnd, 6u);
  EXPECT_EQ(ends.notesEndLine, 2u);
  EXPECT_EQ(ends.notesLinesAfterEnd, 1u);
  EXPECT_EQ(ends.titlesEndLine, 0u);
  EXPECT_TRUE(ends.Cut());
}

TEST_F(CatalogueEntries, TheFolderIsUsedByItsDescriptorOnceOpened) {
  WriteFile(dir_ / "film1.inf", Catalogue({"Erste"}));
  const CatalogueFolder folder(dir_.string());
  ASSERT_EQ(folder.Error(), 0);
  const fs::path moved = dir_.string() + "-moved";
  fs::rename(dir_, moved);
  fs::create_directory(dir_);
  WriteFile(dir_ / "Film1.inf", Catalogue({"Andere"}));
  FolderFile file = folder.Open("FILM1.INF");
  const bool found = file.Found();
  std::array<std::uint8_t, 64> buffer{};
  const long long got = found ? file.Read(buffer) : -1;
  std::error_code ignored;
  fs::remove_all(moved, ignored);
  // Both the spelling on disk and the file are found in the folder that was
  // opened, not in the one that took its name.
  ASSERT_TRUE(found);
  ASSERT_GT(got, 0);
  EXPECT_EQ(DescrambledLine(std::string(reinterpret_cast<const char*>(buffer.data()), 5), 1,
                            {kStart, kPeriod}),
            "Erste");
}

// Lines counted as filmlist reads them, also where a line end or the file
// end falls on the edge of the reader's buffer, through a folder's own
// descriptor as through a CatalogueFolder.
TEST_F(CatalogueEntries, LinesAreCountedAsFilmlistReadsThemAcrossTheBuffer) {
  constexpr std::size_t kEdge = 65536;  // the reader's buffer size
  const std::string before(kEdge - 1, 'x');
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"", 0},
      {"\x1A" "a\r\n", 0},
      {"a\r\nb", 2},
      {"a\r\r\nb\r\n", 3},
      {"a\n\nb\r\n", 1},
      {before + "\r\n" + "y\r\n", 2},  // CR last in the buffer, LF first in the next
      {before + "\r" + "y\r\n", 2},     // CR last in the buffer, no LF after it
      {before + "x\x1A" + "z\r\n", 1},  // 0x1A first in the next buffer
      {before + "\r\n" + std::string(kEdge * 2, 'q'), 2},  // a long last line
  };
  const CatalogueFolder folder(dir_.string());
  // No assertion stops the test before the descriptor is closed.
  const int descriptor = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(descriptor, 0);
  for (const auto& [bytes, expected] : cases) {
    WriteFile(dir_ / "FILM1.INF", bytes);
    FolderFile opened = folder.Open(kTitlesName);
    EXPECT_EQ(CountLines(opened), expected) << bytes.size() << " bytes";
    FolderFile byDescriptor = OpenFolderFile(descriptor, kTitlesName);
    EXPECT_EQ(CountLines(byDescriptor), expected) << bytes.size() << " bytes";
  }
  fs::remove(dir_ / "FILM1.INF");
  EXPECT_EQ(OpenFolderFile(descriptor, kTitlesName).Error(), ENOENT);
  if (descriptor >= 0) ::close(descriptor);
}

TEST_F(CatalogueEntries, OnlyRegularFilesAreOpened) {
  fs::create_directory(dir_ / "film1.inf");
  ASSERT_EQ(::mkfifo((dir_ / "film2.inf").c_str(), 0600), 0);
  const CatalogueFolder folder(dir_.string());
  for (const std::string_view name : {kTitlesName, kNotesName}) {
    const FolderFile file = folder.Open(name);
    EXPECT_FALSE(file.Found()) << name;
    EXPECT_EQ(file.Error(), EINVAL) << name;
    struct stat info {};
    EXPECT_FALSE(folder.Stat(name, info)) << name;
  }
  const FolderFile missing = folder.Open("fil.001");
  EXPECT_EQ(missing.Error(), ENOENT);
  const CatalogueFolder none((dir_ / "nowhere").string());
  EXPECT_EQ(none.Error(), ENOENT);
}

// A reader takes no lock: a writer that replaces the whole pair between
// the reader's two opens would hand it old titles beside new notes. The
// pair is opened again until both files are of one version, and a writer
// still at work (its intent record there) makes it wait, then give up.
TEST_F(CatalogueEntries, ThePairIsOpenedAsOneVersionWhateverAWriterDoesMeanwhile) {
  WriteFile(dir_ / "film1.inf", "old titles\r\n");
  WriteFile(dir_ / "film2.inf", "old notes\r\n");
  WriteFile(dir_ / ".new1", "new titles\r\n");
  WriteFile(dir_ / ".new2", "new notes\r\n");
  test::FaultFiles system;
  const CatalogueFolder folder(dir_.string(), system);
  ASSERT_EQ(folder.Error(), 0);
  // At the first open of film2.inf, the whole new pair is put in place.
  bool replaced = false;
  int opens = 0;
  system.before = [&](std::size_t, const std::string& call) {
    if (call != "open" || replaced || ++opens < 2) return;
    fs::rename(dir_ / ".new1", dir_ / "film1.inf");
    fs::rename(dir_ / ".new2", dir_ / "film2.inf");
    replaced = true;
  };
  std::array<FolderFile, 2> files;
  ASSERT_EQ(folder.OpenPair(files), 0);
  ASSERT_TRUE(replaced);
  std::array<std::string, 2> read;
  for (std::size_t f = 0; f < 2; ++f) {
    std::array<std::uint8_t, 64> buffer{};
    const long long n = files[f].Read(buffer);
    ASSERT_GE(n, 0);
    read[f].assign(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
  EXPECT_EQ(read[0], "new titles\r\n");
  EXPECT_EQ(read[1], "new notes\r\n");

  // A writer's record that stays: no quiet moment, and no pair. (The
  // folder's calls, through `system`, used the action above.)
  // cppcheck-suppress redundantAssignment
  system.before = nullptr;
  WriteFile(dir_ / ".filmcall-intent-0a1b2c3d", "film intent 1\n");
  EXPECT_EQ(folder.OpenPair(files), EAGAIN);
}

}  // namespace
}  // namespace film::catalogue
