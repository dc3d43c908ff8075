// show's comparison of fil.001 with its catalogue, in-process: for many
// catalogues, the fil.001 that filmlist itself makes (run in memory with the
// same key) is found the same, and found different when the catalogue is
// read with another key (a listing made by a build with an older key), when
// a byte is added or taken away, or when a title changed; a catalogue of
// more than 750 entries and a missing catalogue file are named as such, and
// a listing kept without any catalogue file is compared with nothing. show
// then puts its one warning line before the listing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "lister/filmlist.h"
#include "lister/scramble.h"
#include "tests/support/access_codes.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/memory_platform.h"
#include "catalogue/lines.h"
#include "catalogue/folder.h"
#include "filmcall/show.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

constexpr std::uint8_t kStart = 250;
constexpr std::uint16_t kPeriod = 9;

// Catalogue bytes of plain lines, scrambled as filmcat does; a line may
// descramble to a CR or 0x1A, which the join of filmlist treats as a line
// end or the end of a file.
std::string Catalogue(const std::vector<std::string>& lines, std::uint8_t keyStart = kStart) {
  std::size_t problemLine = 0;
  catalogue::LineProblem problem{};
  return catalogue::Scramble(lines, {keyStart, kPeriod}, problemLine, problem);
}

// fil.001 as filmlist makes it from the two catalogue files with the key
// (keyStart, kPeriod); "" when it makes none.
std::string FilmlistListing(const std::string& titles, const std::string& notes,
                            std::uint8_t keyStart = kStart) {
  MemoryPlatform memory;
  memory.AddFile("film1.inf", titles);
  memory.AddFile("film2.inf", notes);
  memory.SetCommandTail(test::CodeText(test::kFilmlistTestCode));
  EXPECT_EQ(FilmlistMain(memory, test::kFilmlistTestCode, {keyStart, kPeriod}), 0);
  return memory.FileText("fil.001");
}

std::vector<std::string> Numbered(std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t n = 1; n <= count; ++n) lines.push_back("Film " + std::to_string(count - n));
  return lines;
}

class ShowListing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "film-show-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The comparison of the folder's fil.001 with its catalogue.
  [[nodiscard]] ListingComparison Compare(std::uint8_t keyStart = kStart) const {
    const CatalogueFolder folder(dir_.string());
    EXPECT_EQ(folder.Error(), 0);
    FolderFile listing = folder.Open("fil.001");
    EXPECT_TRUE(listing.Found());
    return CompareWithCatalogue(folder, listing, {keyStart, kPeriod});
  }
  fs::path dir_;
};

struct Shape {
  const char* label;
  std::vector<std::string> titles;
  std::vector<std::string> notes;
};

// Catalogues of every shape the listing takes: each fil.001 filmlist makes
// is the one show expects; read with another key, it is not.
TEST_F(ShowListing, TheListingFilmlistMakesIsTheSame) {
  const std::vector<Shape> shapes = {
      {"no entries", {}, {}},
      {"one entry, not sorted", {"Zorn"}, {"eins"}},
      {"the title sort", {"Dach", "Haar", "\x94l", std::string("\x99") + "de", "apfel", "Am", "Am Meer", ""},
       {"1", "2", "3"}},
      {"more notes than titles", {"B", "A"}, {"x", "y", "z", "w"}},
      {"long texts", {std::string(60, 'T'), std::string(47, 'u')}, {std::string(40, 'n'), "k"}},
      {"a title with a CR: two lines", {"vor\rnach", "Alpha"}, {"eins", "zwei"}},
      {"a CR LF in a title", {"vor\r\nnach", "Alpha"}, {"eins", "zwei"}},
      {"a title cut by 0x1A", {"vor\x1A" "nach", "Alpha"}, {"eins", "zwei"}},
      {"0x1A first in a note", {"Beta", "Alpha"}, {"\x1A" "eins", "zwei"}},
      {"a listing's most entries", Numbered(750), Numbered(3)},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.label);
    const std::string titles = Catalogue(shape.titles);
    const std::string notes = Catalogue(shape.notes);
    WriteFile(dir_ / "film1.inf", titles);
    WriteFile(dir_ / "film2.inf", notes);
    const std::string listing = FilmlistListing(titles, notes);
    WriteFile(dir_ / "fil.001", listing);
    EXPECT_EQ(Compare().match, ListingMatch::kSame);
    if (!shape.titles.empty()) {
      EXPECT_EQ(Compare(kStart + 1).match, ListingMatch::kDifferent) << "another key";
      WriteFile(dir_ / "fil.001", listing + " ");
      EXPECT_EQ(Compare().match, ListingMatch::kDifferent) << "a byte more";
      WriteFile(dir_ / "fil.001", listing.substr(0, listing.size() - 1));
      EXPECT_EQ(Compare().match, ListingMatch::kDifferent) << "a byte less";
    }
  }
}

TEST_F(ShowListing, AChangedTitleOrAnOlderKeyMakesItDifferent) {
  const std::vector<std::string> titles = {"Alpha", "Beta", "Gamma"};
  const std::vector<std::string> notes = {"eins", "zwei"};
  WriteFile(dir_ / "film2.inf", Catalogue(notes));
  // A listing made by a filmlist whose key began at another value, from
  // catalogue files scrambled with that key.
  WriteFile(dir_ / "film1.inf", Catalogue(titles, kStart - 3));
  WriteFile(dir_ / "fil.001",
            FilmlistListing(Catalogue(titles, kStart - 3), Catalogue(notes, kStart - 3),
                            kStart - 3));
  EXPECT_EQ(Compare(kStart - 3).match, ListingMatch::kDifferent) << "film2.inf is this key's";
  WriteFile(dir_ / "film2.inf", Catalogue(notes, kStart - 3));
  EXPECT_EQ(Compare(kStart - 3).match, ListingMatch::kSame);
  EXPECT_EQ(Compare(kStart).match, ListingMatch::kDifferent);

  WriteFile(dir_ / "film1.inf", Catalogue(titles));
  WriteFile(dir_ / "film2.inf", Catalogue(notes));
  WriteFile(dir_ / "fil.001", FilmlistListing(Catalogue(titles), Catalogue(notes)));
  EXPECT_EQ(Compare().match, ListingMatch::kSame);
  WriteFile(dir_ / "film1.inf", Catalogue({"Alpha", "Beta", "Gamme"}));
  EXPECT_EQ(Compare().match, ListingMatch::kDifferent);
}

TEST_F(ShowListing, TooManyEntriesOrAMissingFileAreNamed) {
  WriteFile(dir_ / "film1.inf", Catalogue(Numbered(750)));
  WriteFile(dir_ / "film2.inf", Catalogue({"n"}));
  WriteFile(dir_ / "fil.001", FilmlistListing(ReadFile(dir_ / "film1.inf"), Catalogue({"n"})));
  ASSERT_EQ(Compare().match, ListingMatch::kSame);
  WriteFile(dir_ / "film1.inf", Catalogue(Numbered(751)));
  EXPECT_EQ(FilmlistListing(ReadFile(dir_ / "film1.inf"), Catalogue({"n"})), "")
      << "filmlist makes no listing of 751 entries";
  EXPECT_EQ(Compare().match, ListingMatch::kTooManyEntries);

  fs::remove(dir_ / "film2.inf");
  const ListingComparison missing = Compare();
  EXPECT_EQ(missing.match, ListingMatch::kCatalogueUnreadable);
  EXPECT_EQ(missing.name, "film2.inf");
  EXPECT_EQ(missing.error, ENOENT);
  fs::remove(dir_ / "film1.inf");
  EXPECT_EQ(Compare().match, ListingMatch::kNoCatalogue) << "a listing kept on its own";
}

// show reads the catalogue with the key it is given: a listing of another
// key is shown whole, after one warning line.
TEST_F(ShowListing, ShowWarnsBeforeAListingOfAnotherKey) {
  const std::string titles = Catalogue({"Alpha"});
  const std::string notes = Catalogue({"eins"});
  WriteFile(dir_ / "film1.inf", titles);
  WriteFile(dir_ / "film2.inf", notes);
  WriteFile(dir_ / "fil.001", FilmlistListing(titles, notes));
  const CatalogueFolder folder(dir_.string());
  for (const std::uint8_t key : {kStart, static_cast<std::uint8_t>(kStart + 1)}) {
    std::ostringstream out;
    std::ostringstream err;
    const Reporter report("show", out, err);
    EXPECT_EQ(ShowFolder(folder, {key, kPeriod}, false, report), 0);
    std::string line = "Alpha ";
    line.resize(46, '.');
    line += " eins";
    line.resize(78, ' ');
    EXPECT_EQ(out.str(), line + "\n");
    EXPECT_EQ(err.str(), key == kStart ? ""
                                       : "filmcall: show: fil.001 does not match film1.inf and "
                                         "film2.inf and may be out of date (filmcall list makes "
                                         "it anew)\n");
  }
}

// Without fil.001, show offers list only where list can make one: past the
// entry limit it names the count and the commands that read it whole.
TEST_F(ShowListing, ShowOffersListOnlyWithinTheEntryLimit) {
  struct Case {
    std::size_t entries;
    std::string advice;
  };
  const std::vector<Case> cases = {
      {750, "; make it with: filmcall list '" + dir_.string() + "'"},
      {900, "; film1.inf has 900 entries, and filmcall list makes no listing of more than "
            "750: find, export and dupes read the catalogue whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    WriteFile(dir_ / "film1.inf", Catalogue(Numbered(c.entries)));
    WriteFile(dir_ / "film2.inf", Catalogue({"n"}));
    const CatalogueFolder folder(dir_.string());
    std::ostringstream out;
    std::ostringstream err;
    const Reporter report("show", out, err);
    EXPECT_EQ(ShowFolder(folder, {kStart, kPeriod}, false, report), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "filmcall: show: there is no listing fil.001 in " + dir_.string() + c.advice + "\n");
  }
}

}  // namespace
}  // namespace film::call
