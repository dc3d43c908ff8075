// filmcall import over a temporary folder, in-process: a table of input
// files and what each gives (the entries written, or the refusal with its
// row and field and the old pair kept), the delimiter taken from the
// header, the encodings, the characters code page 437 lacks with and
// without --transliterate, the cut line moved or refused, the entry
// limit's note, the dry run against the catalogue on disk, a mixed pair
// named (and a cut one not taken for it), a read-only folder and a folder
// another run holds.
#include "filmcall/import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/entries.h"
#include "catalogue/folder.h"
#include "catalogue/lines.h"
#include "filmcall/exit_status.h"
#include "tests/support/catalogue_directory.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Line 7 has the key 48: "Die Straße" stores its 9th byte as 0x1A there.
constexpr std::uint8_t kStart = 42;
// Import and Entries both use this pair of constants, so what a test reads back was written with
// the key it is read with.
constexpr std::uint16_t kPeriod = 17;

struct Entry {
  std::string title;
  std::string note;
  // Lets EXPECT_EQ compare whole lists of entries, their order included.
  bool operator==(const Entry&) const = default;
};

class ImportTest : public test::CatalogueDirectory {
 protected:
  void SetUp() override {
    test::CatalogueDirectory::SetUp();
    // Tests that list the folder with NamesIn expect the two catalogue files and nothing else.
    fs::remove(Cell());
    // The input lies beside the folder, not in it: for a folder "x" it is "x.csv" in the parent.
    // So it stays out of the folder's listing, and Import can still write it when the folder
    // itself is read-only.
    input_ = dir_.parent_path() / (dir_.filename().string() + ".csv");
  }
  // The input is outside dir_ and has to be removed by itself, by a path SetUp derived from dir_.
  void TearDown() override {
    fs::remove(input_);
    test::CatalogueDirectory::TearDown();
  }

  int Import(const std::string& csv, ImportOptions options = {}) {
    WriteFile(input_, csv);
    options.keys = {kStart, options.keys.period == 1 ? kPeriod : options.keys.period};
    const int fd = ::open(input_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const catalogue::CatalogueFolder folder(dir_.string());
    out_.str("");
    err_.str("");
    const Reporter report("import", out_, err_);
    const int status = ImportFolder(folder, fd, options, report);
    ::close(fd);
    return status;
  }

  std::vector<Entry> Entries() const {
    const catalogue::CatalogueFolder folder(dir_.string());
    catalogue::FolderFile t = folder.Open(kTitlesName);
    catalogue::FolderFile n = folder.Open(kNotesName);
    catalogue::EntryReader reader(t, n, {kStart, kPeriod});
    std::vector<Entry> entries;
    TextLine title;
    TextLine note;
    while (reader.Next(title, note)) entries.push_back({std::string(title.view()), std::string(note.view())});
    return entries;
  }

  void PutOldPair() {
    std::size_t line = 0;
    catalogue::LineProblem problem{};
    WriteFile(dir_ / "film1.inf",
              catalogue::Scramble({"Old", "Pair"}, {kStart, kPeriod}, line, problem));
    WriteFile(dir_ / "film2.inf",
              catalogue::Scramble({"o", "p"}, {kStart, kPeriod}, line, problem));
  }

  fs::path input_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// One row of the table. Because an empty `entries` stands for a refusal, an import that succeeds
// with no entries cannot be written as a Case; HeaderOnlyWritesAnEmptyCatalogue tests that one.
struct Case {
  const char* name;
  std::string csv;
  ImportOptions options;
  std::vector<Entry> entries;  // written; none: refused
  const char* says;            // in the error (refused) or in the output
};

// Builds options inside the table's initializer. It takes a plain function pointer, so the lambda
// given must capture nothing.
ImportOptions With(void (*set)(ImportOptions&)) {
  ImportOptions options;
  set(options);
  return options;
}

// Rows(2) gives "title,note\nF1,\nF2,\n": numbered titles, each with an empty note.
std::string Rows(std::size_t count) {
  std::string csv = "title,note\n";
  for (std::size_t i = 1; i <= count; ++i) csv += "F" + std::to_string(i) + ",\n";
  return csv;
}

class ImportCases : public ImportTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ImportCases, WritesTheEntriesOrRefusesWithTheRowAndKeepsTheOldPair) {
  const Case& c = GetParam();
  PutOldPair();
  const std::string before1 = ReadFile(dir_ / "film1.inf");
  const std::string before2 = ReadFile(dir_ / "film2.inf");
  const int status = Import(c.csv, c.options);
  // The expected entries choose the branch, not the returned status, so an import that wrongly
  // succeeds fails here.
  if (c.entries.empty()) {
    EXPECT_EQ(status, kExitFailed) << out_.str();
    EXPECT_NE(err_.str().find(c.says), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("nothing written"), std::string::npos) << err_.str();
    EXPECT_EQ(ReadFile(dir_ / "film1.inf"), before1);
    EXPECT_EQ(ReadFile(dir_ / "film2.inf"), before2);
    // A refused import must also leave no half-written new file beside the old pair.
    EXPECT_EQ(test::NamesIn(dir_), (std::vector<std::string>{"film1.inf", "film2.inf"}));
  } else {
    EXPECT_EQ(status, kExitDone) << err_.str();
    // Both streams are searched: the count of entries is written to the output, the replaced
    // characters to the error stream.
    EXPECT_NE((out_.str() + err_.str()).find(c.says), std::string::npos) << out_.str() << err_.str();
    EXPECT_EQ(Entries(), c.entries);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportCases,
    ::testing::Values(
        Case{"BomAndSemicolon", "\xEF\xBB\xBFTitle;NOTE\r\nM\xC3\xBCnchen;a,b\r\n\"x;y\";\r\n", {},
             {{"M\x81nchen", "a,b"}, {"x;y", ""}}, "2 entries written to film1.inf and film2.inf"},
        Case{"Windows1252", "title,note\n\xE4\x80,\n",
             With([](ImportOptions& o) { o.encoding = "windows-1252"; o.transliterate = true; }),
             {{"\x84" "EUR", ""}}, "replaced € (U+20AC) as \"EUR\""},
        Case{"Cp437AsItIs", "title,note\n\x84\x01,\n",
             With([](ImportOptions& o) { o.encoding = "cp437"; }), {{"\x84\x01", ""}}, "1 entries"},
        Case{"InvalidUtf8", "title,note\nok,\nM\xFCnchen,\n", {}, {},
             "row 2, title: byte 2 (0xFC) is not valid utf-8; give --encoding windows-1252"},
        Case{"OutsideCp437", "title,note\nA,\xE2\x80\x9E" "Zitat\n", {}, {},
             "row 1, note: the character \xE2\x80\x9E (U+201E) is not in code page 437; give "
             "--transliterate"},
        Case{"OutsideCp437Transliterated", "title,note\nA,\xE2\x80\x9E" "Zitat\n",
             With([](ImportOptions& o) { o.transliterate = true; }), {{"A", ",,Zitat"}},
             "row 1, note: replaced \xE2\x80\x9E (U+201E) as \",,\""},
        Case{"ControlCharacterByItsNumberAlone", "title,note\nA\xC2\x9B" "31mB,\n", {}, {},
             "row 1, title: the control character U+009B is not in code page 437; give "
             "--transliterate"},
        Case{"ControlCharactersAsTheirOwnBytes", "title,note\nA\x1B[31mB\x07,\"x\ty\"\n", {},
             {{"A\x1B[31mB\x07", "x\ty"}}, "1 entries"},
        Case{"Field256", "title,note\n" + std::string(256, 'x') + ",\n", {}, {},
             "row 1, title: 256 bytes in code page 437, more than the 255"},
        Case{"EmbeddedLineBreak", "title,note\nA,\"two\nlines\"\n", {}, {},
             "row 1, note: holds a line break (LF)"},
        Case{"ThreeFields", "title,note\nA,b\nC,d,e\n", {}, {}, "row 2: more than two fields"},
        Case{"OneField", "title,note\nA\n", {}, {}, "row 1 has 1 field, not two"},
        Case{"EmptyFile", "", {}, {}, "the file is empty: no header title,note"},
        Case{"NoHeader", "A,b\n", With([](ImportOptions& o) { o.header = false; }), {{"A", "b"}},
             "1 entries"},
        Case{"MissingHeader", "A,b\n", {}, {}, "line 1 is no header title,note; give --no-header"},
        Case{"ExcelGuardTakenOff", "title;note\n'=1+1;'-x\n'plain;\n",
             With([](ImportOptions& o) { o.excel = true; }), {{"=1+1", "-x"}, {"'plain", ""}},
             "2 entries"},
        Case{"GivenDelimiter", "title|note\nA|b,c\n",
             With([](ImportOptions& o) { o.delimiter = '|'; }), {{"A", "b,c"}}, "1 entries"},
        Case{"EmptyLinesSkipped", "title,note\n\nA,a\n\nB,b\n\n", {}, {{"A", "a"}, {"B", "b"}},
             "skipped 3 empty lines"},
        Case{"RowAfterAnEmptyLineCountedWithoutIt", "title,note\nA,a\n\nB\n", {}, {},
             "row 2 has 1 field, not two"},
        Case{"QuoteAfterAnEmptyLineCountedWithoutIt", "title,note\n\nA,\"x\n", {}, {},
             "row 1: the file ends inside a quoted field"}),
    [](const auto& info) { return std::string(info.param.name); });

// The notes after an import, and only they, on standard error: the empty
// lines skipped, the rows of empty fields taken as empty entries, and the
// apostrophes of export --excel kept without --excel.
TEST_F(ImportTest, NotesWhatTheRowsLeaveToKnow) {
  struct Notes {
    const char* name;
    std::string csv;
    bool excel;
    std::vector<Entry> entries;
    std::string err;
  };
  const std::vector<Notes> cases = {
      {"a clean file", "title,note\nA,a\n", false, {{"A", "a"}}, ""},
      {"one empty line at the end", "title,note\nA,a\n\n", false, {{"A", "a"}},
       "filmcall: import: skipped 1 empty line\n"},
      {"rows of empty fields", "title;note\n;\nA;a\n;\n", false, {{"", ""}, {"A", "a"}, {"", ""}},
       "filmcall: import: rows 1 and 3 have neither title nor note (a row of empty fields), "
       "taken as empty entries\n"},
      {"one row of empty fields", "title,note\nA,a\n,\n", false, {{"A", "a"}, {"", ""}},
       "filmcall: import: row 2 has neither title nor note (a row of empty fields), taken as an "
       "empty entry\n"},
      {"an export --excel without --excel",
       "\xEF\xBB\xBFtitle;note\r\nAlpha;1981\r\n'=SUMME(A1);'-5 Grad\r\n", false,
       {{"Alpha", "1981"}, {"'=SUMME(A1)", "'-5 Grad"}},
       "filmcall: import: 2 cells (the first: row 2, title) begin with an apostrophe before =, "
       "+, -, @ or ', as export --excel writes them; the apostrophes were kept: give --excel to "
       "take them off\n"},
      {"an export --excel with --excel",
       "\xEF\xBB\xBFtitle;note\r\n'=SUMME(A1);'-5 Grad\r\n", true,
       {{"=SUMME(A1)", "-5 Grad"}}, ""},
  };
  for (const Notes& c : cases) {
    SCOPED_TRACE(c.name);
    ImportOptions options;
    options.excel = c.excel;
    EXPECT_EQ(Import(c.csv, options), kExitDone) << err_.str();
    EXPECT_EQ(err_.str(), c.err);
    EXPECT_EQ(Entries(), c.entries);
  }
}

// No rows is a valid import, not a refusal: it replaces the old pair by two empty files.
TEST_F(ImportTest, HeaderOnlyWritesAnEmptyCatalogue) {
  PutOldPair();
  ASSERT_EQ(Import("title,note\r\n"), kExitDone) << err_.str();
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), "");
  EXPECT_EQ(ReadFile(dir_ / "film2.inf"), "");
  EXPECT_NE(out_.str().find("import: 0 entries written"), std::string::npos);
}

TEST_F(ImportTest, CutLineIsMovedAndTheFinalLineSaysSo) {
  std::string csv = "title,note\n";
  // Row 7 is the title that is cut there: 0xE1 + 9 + 48 = 0x11A, stored as 0x1A. One line further
  // the key is 49 and the byte becomes 0x1B, which is harmless.
  for (int i = 1; i <= 9; ++i) csv += (i == 7 ? std::string("Die Stra\xC3\x9F" "e") : "F" + std::to_string(i)) + ",\n";
  ASSERT_EQ(Import(csv), kExitDone) << err_.str();
  EXPECT_NE(out_.str().find("import: \"Die Straße\" is entry 8 now, not 7: at line 7 its 9th byte "
                            "would be stored as 0x1A, which ends the file for filmlist\n"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("import: 9 entries written to film1.inf and film2.inf (2 moved); the "
                            "packed files and fil.001 are older now: filmcall pack, filmcall list\n"),
            std::string::npos)
      << out_.str();
  // Index 7 is entry 8, the place named in the message.
  EXPECT_EQ(Entries()[7].title, "Die Stra\xE1" "e");
  // The same input with the order kept has no way out, so it is refused with the row.
  ImportOptions keep;
  keep.keepOrder = true;
  ASSERT_EQ(Import(csv, keep), kExitFailed);
  EXPECT_NE(err_.str().find("row 7 \"Die Straße\": at line 7 its 9th byte"), std::string::npos)
      << err_.str();
}

TEST_F(ImportTest, KeyPeriodOfOneRefusesWithARespelling) {
  ImportOptions options;
  options.keys.period = 0;  // taken as 1; line keys all 42
  // 0xE1 + 9 + 42 = 0x114: whole; give the key that cuts: a title whose
  // 1st byte 0x1A - 1 - 42 = 0xEF (cp437 ∩, U+2229) is cut on every line.
  ASSERT_EQ(Import("title,note\nA,\n\xE2\x88\xA9,\n", options), kExitFailed);
  EXPECT_NE(err_.str().find("row 2 \"∩\": at line 2 its 1st byte would be stored as 0x1A"),
            std::string::npos)
      << err_.str();
  EXPECT_NE(err_.str().find("respell its 1st character \"∩\""), std::string::npos);
}

// 751 is one more than the limit of 750. Going over it is no refusal: all entries are written.
TEST_F(ImportTest, MoreThanTheEntryLimitIsWrittenWithOneNote) {
  ASSERT_EQ(Import(Rows(751)), kExitDone) << err_.str();
  EXPECT_EQ(Entries().size(), 751U);
  const std::string out = out_.str();
  EXPECT_NE(out.find("751 entries: filmlist lists at most 750"), std::string::npos) << out;
  // The first and the last find agree only if the note is there once.
  EXPECT_EQ(out.find("filmlist lists"), out.rfind("filmlist lists"));
}

TEST_F(ImportTest, DryRunWritesNothingAndNamesAddedChangedRemoved) {
  std::size_t line = 0;
  catalogue::LineProblem problem{};
  WriteFile(dir_ / "film1.inf",
            catalogue::Scramble({"A", "B", "C", "D"}, {kStart, kPeriod}, line, problem));
  WriteFile(dir_ / "film2.inf",
            catalogue::Scramble({"", "", "", ""}, {kStart, kPeriod}, line, problem));
  const std::string before = ReadFile(dir_ / "film1.inf");
  ImportOptions options;
  options.dryRun = true;
  ASSERT_EQ(Import("title,note\nA,\nX,\n", options), kExitDone) << err_.str();
  EXPECT_EQ(out_.str(),
            "import: entry 2 would change: \"B\" to \"X\"\n"
            "import: entries 3 to 4 would be removed\n"
            "import: dry run: 2 entries would be written to film1.inf and film2.inf (0 moved); "
            "nothing written\n");
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), before);
  ASSERT_EQ(Import("title,note\nA,\nB,\nC,\nD,\nE,n\n", options), kExitDone);
  EXPECT_NE(out_.str().find("import: entry 5 would be added: \"E\"\n"), std::string::npos);
  ASSERT_EQ(Import("title,note\nA,b,c\n", options), kExitFailed);
  EXPECT_NE(err_.str().find("nothing would be written"), std::string::npos);
}

TEST_F(ImportTest, MixedPairOnDiskIsNamed) {
  std::size_t line = 0;
  catalogue::LineProblem problem{};
  WriteFile(dir_ / "FILM1.INF",
            catalogue::Scramble({"A", "B", "C"}, {kStart, kPeriod}, line, problem));
  WriteFile(dir_ / "film2.inf", catalogue::Scramble({"a"}, {kStart, kPeriod}, line, problem));
  ASSERT_EQ(Import("title,note\nA,\n"), kExitDone) << err_.str();
  EXPECT_NE(out_.str().find("import: FILM1.INF has 3 lines and film2.inf 1: the pair in the "
                            "folder is mixed"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("written to FILM1.INF and film2.inf"), std::string::npos);
  EXPECT_EQ(test::NamesIn(dir_), (std::vector<std::string>{"FILM1.INF", "film2.inf"}));
}

// A 0x1A inside a file cuts it for filmlist but is no sign of a half-done
// write: the pair is mixed only when its files' lines, counted past it,
// differ.
TEST_F(ImportTest, CutPairIsNamedMixedOnlyByItsWrittenLines) {
  const std::string cut = catalogue::DescrambledLine("A\x1A" "bc", 2, {kStart, kPeriod});
  ASSERT_EQ(cut.find_first_of("\r\n"), std::string::npos);
  struct Case {
    std::vector<std::string> notes;
    std::string said;  // "" when no mixed pair is named
  };
  for (const Case& c : {Case{{"a", "b", "c", "d"}, ""},
                        Case{{"a", "b", "c"}, "import: film1.inf has 4 lines and film2.inf 3: "
                                              "the pair in the folder is mixed"}}) {
    SCOPED_TRACE(c.notes.size());
    std::size_t line = 0;
    catalogue::LineProblem problem{};
    WriteFile(dir_ / "film1.inf",
              catalogue::Scramble({"A", cut, "C", "D"}, {kStart, kPeriod}, line, problem));
    ASSERT_EQ(problem, catalogue::LineProblem::kHoldsFileEnd);
    WriteFile(dir_ / "film2.inf", catalogue::Scramble(c.notes, {kStart, kPeriod}, line, problem));
    ASSERT_EQ(Import("title,note\nA,\n"), kExitDone) << err_.str();
    if (c.said.empty()) {
      EXPECT_EQ(out_.str().find("mixed"), std::string::npos) << out_.str();
    } else {
      EXPECT_NE(out_.str().find(c.said), std::string::npos) << out_.str();
    }
  }
}

TEST_F(ImportTest, ReadOnlyFolderRefusesAndKeepsTheOldPair) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes a read-only folder";
  PutOldPair();
  const std::string before = ReadFile(dir_ / "film1.inf");
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const int status = Import("title,note\nA,\n");
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(status, 2) << "a folder that cannot be written is trouble";
  EXPECT_NE(err_.str().find("Permission denied; nothing written"), std::string::npos) << err_.str();
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), before);
}

}  // namespace
}  // namespace film::call
