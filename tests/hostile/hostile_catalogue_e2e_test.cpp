// Hostile catalogue files through the built programs, run as a calling program
// runs them (temporary directory, pseudo-terminal, completion cell preset to
// 0xFF): random bytes, a line of 1 MB, the byte 0x1A, lone CRs and LFs, line
// ends split across the reader's buffer, and the upper-case names of files
// copied from DOS media.
//
// filmlist must read any bytes by the text-line rules and make a whole
// listing of them: fil.001 holds each entry's listing line as copied by those
// rules (the order is the title sort's, tested elsewhere), nothing is shown,
// the inputs keep their bytes, fil.fil is gone and the cell says success; past
// 750 entries nothing is left and the cell stays unwritten. filmpack must give
// any bytes back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "catalogue/lines.h"
#include "film_settings.h"
#include "tests/hostile/hostile_support.h"
#include "tests/support/catalogue_directory.h"

namespace film::test {
namespace {

namespace fs = std::filesystem;

// One minute for each run on large or hostile input. The tests of DOS names use small files and
// pass no limit of their own.
constexpr Millis kRunLimit{60000};

// Plain catalogue lines scrambled as line 1, 2, ... of a catalogue file.
std::string Scrambled(const std::vector<std::string>& plain, const char* end = "\r\n") {
  std::string file;
  for (std::size_t n = 1; n <= plain.size(); ++n) {
    file += catalogue::ScrambledLine(plain[n - 1], n,
                                     {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod}) +
            end;
  }
  return file;
}

// The raw bytes of both catalogue files, which go to disk and to ExpectListing unchanged; the name
// only labels a failure.
struct Catalogue {
  const char* name;
  std::string film1;
  std::string film2;
};

// A new case needs no expected result beside it, as the test derives that from the bytes. It must
// only keep in mind that 0x1A ends the reading and that more than 750 entries turn the expected
// outcome into an overflow.
std::vector<Catalogue> HostileCatalogues() {
  const std::string notes = Scrambled({"1972", "1979", "1980", "1981"});
  // CR and 0x1A are kept out, as either would cut the line short. LF may still occur, because an
  // LF without a CR before it does not end a line.
  const std::string megaLine = PatternBytes(1 << 20, 7, "\r\x1A");
  std::vector<Catalogue> cases;
  // Seeds 1 to 6 serve film1 and 101 to 106 film2, so no two files are alike. Among 4096 random
  // bytes about 16 are 0x1A, so the reading stops early in the file.
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    cases.push_back({"random bytes (cut at their first 0x1A)", PatternBytes(4096, seed),
                     PatternBytes(4096, seed + 100)});
  }
  cases.push_back({"random bytes without 0x1A, many lines",
                   PatternBytes(12000, 11, "\x1A", 20), PatternBytes(9000, 12, "\x1A", 15)});
  // With CR as one of 256 byte values, 1 MB holds about 4096 of them, far more than the 750
  // entries allowed.
  cases.push_back({"random bytes without 0x1A, 1 MB, past the entry limit",
                   PatternBytes(1 << 20, 13, "\x1A"), PatternBytes(1 << 20, 14, "\x1A")});
  cases.push_back({"one line of 1 MB without a line end", megaLine, notes});
  cases.push_back({"a line of 1 MB between two short lines",
                   Scrambled({"Erste"}) + megaLine + "\r\n" + Scrambled({"x", "Dritte"}), notes});
  // Three titles meet two notes here, so the two files also differ in their number of lines.
  cases.push_back({"a note of 1 MB", Scrambled({"Eins", "Zwei", "Drei"}),
                   megaLine + "\r\n" + megaLine});
  cases.push_back({"0x1A at the start", "\x1A" + Scrambled({"nie gelesen"}), notes});
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, c and d would become part of the number.
  cases.push_back({"0x1A inside a line", Scrambled({"Eins", "Zwei"}) + "ab\x1A" "cd\r\n", notes});
  // The 0x1A stands exactly where the reader, having taken a CR, looks for the LF that belongs to
  // it.
  cases.push_back({"0x1A between CR and LF", Scrambled({"Eins"}, "\r") + "\x1A\n" + "x\r\n", notes});
  cases.push_back({"0x1A early in the notes", Scrambled({"Eins", "Zwei", "Drei"}),
                   Scrambled({"n1"}) + "\x1A" + Scrambled({"n2", "n3"})});
  cases.push_back({"lone CRs", Scrambled({"Eins", "Zwei", "Drei"}, "\r"), notes});
  cases.push_back({"lone LFs", Scrambled({"Eins", "Zwei", "Drei"}, "\n"),
                   Scrambled({"a", "b"}, "\n")});
  cases.push_back({"CR CR LF LF and a leading LF", "\n" + Scrambled({"Eins"}) + "\r\r\n\n\n\r",
                   "\r\n\r\r\n\n"});
  cases.push_back({"a last line without a line end", Scrambled({"Eins"}) + "Zwei", "n1\r\nn2"});
  // The offsets matter, counted from 0 with a buffer of 128 bytes. In film1 the first CR is byte
  // 127, the last of the first buffer, and its LF is byte 128, so the pair is complete only after
  // a refill; the second CR is byte 256, the first of the third buffer. In film2 the LF is byte
  // 127 and the 0x1A byte 255, each the last of its buffer. Changing a length by one moves these
  // bytes off the boundary.
  cases.push_back({"CR at the end of the reader's buffer, LF after it",
                   std::string(127, 'a') + "\r\n" + std::string(127, 'b') + "\r" + "\n" + "c",
                   std::string(126, 'n') + "\r\n" + std::string(127, 'm') + "\x1A"});
  // 127 letters and the CR fill the first buffer, so the search for an LF forces a refill and
  // meets the 0x1A instead.
  cases.push_back({"0x1A as the first byte of the second buffer",
                   std::string(127, 'a') + "\r" + "\x1A" + "\nrest\r\n", notes});
  // Each CR alone ends an empty line, which gives exactly the 750 entries still allowed; the next
  // case has one more and must overflow. The notes file begins with 0x1A and so offers no line at
  // all.
  cases.push_back({"750 empty lines", std::string(750, '\r'), std::string(750, '\x1A')});
  cases.push_back({"751 empty lines", std::string(751, '\r'), notes});
  // The control bytes are put in before scrambling, so they show up once a line is descrambled.
  // What the copying then makes of them is left to ExpectListing.
  cases.push_back({"bytes that descramble to CR, LF and 0x1A",
                   Scrambled({"Ti\rtel", "\x1A" "Anfang", "mit\x1A" "Ende", "\n\r\n"}),
                   Scrambled({"no\rte", "x\x1A", "", "\r"})});
  return cases;
}

class HostileCatalogue : public CatalogueDirectory {};

TEST_F(HostileCatalogue, FilmlistMakesAWholeListingOfAnyBytes) {
  int runs = 0;
  std::size_t entries = 0;
  for (const Catalogue& catalogue : HostileCatalogues()) {
    SCOPED_TRACE(catalogue.name);
    // All cases share one directory. A fil.001 from the case before would pass for a new listing,
    // so everything goes, the cell and the lock file included; the cell is written again below,
    // and the lock file has to come from the run.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    WriteFile(dir_ / "film1.inf", catalogue.film1);
    WriteFile(dir_ / "film2.inf", catalogue.film2);
    // Success writes a zero byte, so 0xFF still in the cell proves that the run did not write it.
    WriteFile(Cell(), "\xFF");
    const ExpectedListing expected = ExpectListing(catalogue.film1, catalogue.film2);
    const RunResult result =
        test::Run(RunOptionsFor(FILMLIST_BINARY, {FilmlistCode()}), kRunLimit);
    ++runs;
    entries += expected.copies.size();
    // A run that did not exit ends the whole test, whereas the checks below only record a mismatch
    // and let the next case run.
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.terminal + result.standardOutput + result.standardError, "")
        << result.Describe();
    EXPECT_EQ(ReadFile(dir_ / "film1.inf"), catalogue.film1);
    EXPECT_EQ(ReadFile(dir_ / "film2.inf"), catalogue.film2);
    // Too many entries still give status 0 and no message, so the cell is the only sign of it. The
    // list of names shows that neither fil.001 nor fil.fil is left, and with no listing to compare
    // the case ends here.
    if (expected.overflow) {
      EXPECT_EQ(CellValue(), "\xFF");
      EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "completion.cell",
                                                   "film1.inf", "film2.inf"}));
      continue;
    }
    // The string is built by length because the literal "\0" would convert to an empty string.
    EXPECT_EQ(CellValue(), std::string(1, '\0'));
    // The names are compared as a sequence, so a name added here has to stand in byte order:
    // fil.001 comes before film1.inf because the dot sorts before m.
    EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "completion.cell", "fil.001",
                                                 "film1.inf", "film2.inf"}));
    std::string why;
    EXPECT_TRUE(IsSomeOrderOf(ReadFile(dir_ / "fil.001"), expected.copies, why)) << why;
  }
  std::cout << "[ figures  ] " << runs << " filmlist runs on hostile catalogues, " << entries
            << " entries read\n";
}

TEST_F(HostileCatalogue, FilmpackGivesAnyBytesBack) {
  const std::vector<std::string> texts = {
      PatternBytes(1 << 20, 21),              // incompressible: the stream outgrows it
      std::string(4096, '\x1A'),              // end-of-file bytes are plain data here
      PatternBytes(20000, 22, "", 2) + "\n\r\n\r",
      std::string(1 << 20, 'x'),              // the longest strings, many generations
      "",
  };
  for (std::size_t n = 1; n <= 5; ++n) {
    WriteFile(dir_ / ("film" + std::to_string(n) + ".inf"), texts[n - 1]);
  }
  const RunResult pack =
      test::Run(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "packen"}), kRunLimit);
  ASSERT_TRUE(pack.exited && pack.exitStatus == 0) << pack.Describe();
  EXPECT_EQ(pack.terminal + pack.standardOutput + pack.standardError, "");
  ASSERT_EQ(CellValue(), std::string(1, '\0'));
  // A byte coded alone takes at least 9 bits instead of 8. This confirms that the first text
  // really tests a packed file larger than its source.
  EXPECT_GT(fs::file_size(dir_ / "film1"), texts[0].size());
  for (std::size_t n = 1; n <= 5; ++n) {
    // Packing must leave the text as it was, so it is compared before it is removed. With the
    // texts gone, whatever is read after enpacken can only come from the packed files.
    ASSERT_EQ(ReadFile(dir_ / ("film" + std::to_string(n) + ".inf")), texts[n - 1]);
    fs::remove(dir_ / ("film" + std::to_string(n) + ".inf"));
  }
  // The packing run left a zero in the cell, which would otherwise pass for the success of the
  // unpacking run.
  WriteFile(Cell(), "\xFF");
  const RunResult unpack =
      test::Run(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "enpacken"}), kRunLimit);
  ASSERT_TRUE(unpack.exited && unpack.exitStatus == 0) << unpack.Describe();
  EXPECT_EQ(unpack.terminal + unpack.standardOutput + unpack.standardError, "");
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
  for (std::size_t n = 1; n <= 5; ++n) {
    // Comparing inside EXPECT_TRUE makes a failure print the pair number and not up to 1 MB of
    // bytes.
    EXPECT_TRUE(ReadFile(dir_ / ("film" + std::to_string(n) + ".inf")) == texts[n - 1]) << n;
  }
}

// --- names as copied from DOS media ---------------------------------------------

TEST_F(HostileCatalogue, FilmlistReadsCatalogueNamesInAnyLetterCase) {
  const std::string titles = Scrambled({"Zorn", "Apfel", "Birne"});
  const std::string notes = Scrambled({"n1", "n2", "n3"});
  // A decoy with one title against three, so reading the wrong spelling changes the listing.
  const std::string otherTitles = Scrambled({"Anders"});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string film1;  // the catalogue files that must be read
    std::string film2;
  };
  // Two cases put names side by side that differ only in letter case, so the test directory must
  // tell case apart. In the last one FILM1.INF wins over Film1.inf because I (0x49) sorts before i
  // (0x69).
  const std::vector<Case> cases = {
      {"mixed case", {{"Film1.Inf", titles}, {"fILM2.iNF", notes}}, titles, notes},
      {"one upper, one lower", {{"FILM1.INF", titles}, {"film2.inf", notes}}, titles, notes},
      {"the exact name wins",
       {{"FILM1.INF", otherTitles}, {"film1.inf", titles}, {"FILM2.INF", notes}}, titles, notes},
      {"of two spellings the smaller in byte order",
       {{"Film1.inf", otherTitles}, {"FILM1.INF", titles}, {"FILM2.INF", notes}}, titles, notes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    // The list starts with what stands beside the catalogue files after a run. Those files are
    // added under the spelling they were given, so a renamed one would show.
    std::vector<std::string> names{kFolderLockFile, "completion.cell", "fil.001"};
    for (const auto& [name, bytes] : c.files) {
      WriteFile(dir_ / name, bytes);
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    WriteFile(Cell(), "\xFF");
    const RunResult result = test::Run(RunOptionsFor(FILMLIST_BINARY, {FilmlistCode()}));
    ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
    EXPECT_EQ(CellValue(), std::string(1, '\0'));
    EXPECT_EQ(Names(), names);
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(ReadFile(dir_ / name), bytes) << name;
    std::string why;
    EXPECT_TRUE(IsSomeOrderOf(ReadFile(dir_ / "fil.001"), ExpectListing(c.film1, c.film2).copies,
                              why))
        << why;
  }
}

TEST_F(HostileCatalogue, FilmlistKeepsClearOfEntriesThatTakeItsOwnNames) {
  const std::string titles = Scrambled({"Zorn", "Apfel"});
  const std::string notes = Scrambled({"n1", "n2"});
  const std::string directoryMessage =
      "\r\nError: 5\r\nVerzeichnis konnte nicht erstelt werden.\r\n";
  struct Case {
    const char* name;
    // Puts the obstacle in place once the directory has been emptied and the catalogue files
    // written, just before the run.
    std::function<void(const fs::path&)> take;
    std::string terminal;
    bool cellWritten;
    std::vector<std::string> names;  // besides the cell and the catalogue files
  };
  // A file in place of the work folder stops the run with a message, a directory in place of the
  // listing stops it silently, and both leave the cell alone with status 0. An old listing in
  // upper case is no obstacle: it is replaced under its own name, and no fil.001 appears beside
  // it.
  const std::vector<Case> cases = {
      {"a file FIL.FIL", [](const fs::path& dir) { WriteFile(dir / "FIL.FIL", "x"); },
       directoryMessage + "\r\n", false, {"FIL.FIL"}},
      {"a directory fil.001",
       [](const fs::path& dir) {
         // With a file inside, the directory can be neither removed by rmdir nor replaced by a
         // rename.
         fs::create_directory(dir / "fil.001");
         WriteFile(dir / "fil.001" / "inside", "x");
       },
       "", false, {"fil.001"}},
      {"a listing FIL.001 copied from DOS media",
       [](const fs::path& dir) { WriteFile(dir / "FIL.001", std::string(1000, 'x')); }, "", true,
       {"FIL.001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    WriteFile(dir_ / "film1.inf", titles);
    WriteFile(dir_ / "film2.inf", notes);
    WriteFile(Cell(), "\xFF");
    c.take(dir_);
    const RunResult result =
        RunPressingEnter(RunOptionsFor(FILMLIST_BINARY, {FilmlistCode()}), 1);
    ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
    EXPECT_EQ(result.terminal, c.terminal);
    EXPECT_EQ(result.standardOutput + result.standardError, "");
    EXPECT_EQ(CellValue(), c.cellWritten ? std::string(1, '\0') : "\xFF");
    std::vector<std::string> names = c.names;
    for (const char* name : {kFolderLockFile, "completion.cell", "film1.inf", "film2.inf"}) {
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Names(), names);
  }
  std::string why;
  // This reads what the last case left, as the directory is emptied only at the start of a case.
  // The case with the old FIL.001 must therefore stay last in the list.
  EXPECT_TRUE(IsSomeOrderOf(ReadFile(dir_ / "FIL.001"), ExpectListing(titles, notes).copies, why))
      << why;
}

TEST_F(HostileCatalogue, FilmpackPacksAndUnpacksUnderTheNamesFound) {
  const std::vector<std::string> textNames = {"FILM1.INF", "Film2.Inf", "film3.INF", "fILM4.inf",
                                              "film5.inf"};
  for (std::size_t n = 1; n <= 5; ++n) {
    WriteFile(dir_ / textNames[n - 1], "Titel " + std::to_string(n) + "\r\n");
  }
  // Only pair 2 has a packed file beforehand, so its output must go to FILM2, while the other
  // pairs get new lower-case names whatever the spelling of their texts.
  WriteFile(dir_ / "FILM2", "stale packed film");
  RunResult result = test::Run(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "packen"}));
  ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
  EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "FILM1.INF", "FILM2", "Film2.Inf",
                                               "completion.cell", "fILM4.inf", "film1",
                                               "film3", "film3.INF", "film4", "film5",
                                               "film5.inf"}));
  // The list of names would look the same had FILM2 been left untouched, so its bytes are checked
  // too.
  EXPECT_NE(ReadFile(dir_ / "FILM2"), "stale packed film");

  for (const std::string& name : textNames) fs::remove(dir_ / name);
  // Pair 4 now has a text under yet another spelling, which must be overwritten in place; the four
  // pairs without a text get lower-case names.
  WriteFile(dir_ / "fILM4.INF", "to be replaced");
  WriteFile(Cell(), "\xFF");
  result = test::Run(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "enpacken"}));
  ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  EXPECT_EQ(result.terminal + result.standardOutput + result.standardError, "");
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
  EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "FILM2", "completion.cell",
                                               "fILM4.INF", "film1", "film1.inf", "film2.inf",
                                               "film3", "film3.inf", "film4", "film5",
                                               "film5.inf"}));
  for (const std::string name : {"film1.inf", "film2.inf", "film3.inf", "fILM4.INF", "film5.inf"}) {
    // The character at index 4 is the pair number in every spelling, so fILM4.INF must hold "Titel
    // 4" and a line end. For pair 2 this also shows that the packed data was read from FILM2.
    EXPECT_EQ(ReadFile(dir_ / name), "Titel " + name.substr(4, 1) + "\r\n") << name;
  }
}

}  // namespace
}  // namespace film::test
