// filmcall's reading commands (show, check, export) run as a user runs them:
// the built filmcall_testcell on a temporary catalogue folder whose files
// are made with the built filmcat, under a pseudo-terminal. The exported
// text is compared with filmcat's own descrambling converted by the iconv
// program, the sorted export with the order of the listing filmlist made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"
#include "tests/tools/filmcall_folder.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunOptions;
using test::RunResult;
using test::WriteFile;

// Runs the built filmcall on small catalogues whose expected results are worked out by other
// means: the helpers below recompute CRC, digit grouping and CSV fields, while filmcat and iconv
// supply the expected text. Each test first makes film1.inf and film2.inf (or the packed set) in
// dir_, then runs one command and compares its exit status, standard output and standard error.
// The order matters for show and for the sorted comparison, which use the fil.001 written by an
// earlier list run, and for check, which reads what pack left. Tests that compare with iconv's
// text are skipped where that program is missing.
constexpr const char* kIconv = "/usr/bin/iconv";

// CRC-16, polynomial 0x1021, from 0, bit by bit.
unsigned Crc(const std::string& bytes) {
  // Empty input gives 0. The single byte 0x01 enters as 0x0100, reaches 0x8000 after seven shifts,
  // and the eighth shift brings in the polynomial, so the result is 0x1021.
  unsigned crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned>(static_cast<unsigned char>(c)) << 8;
    // Bits shifted past bit 15 stay until the mask after the byte; they move only upwards, so they
    // never reach the bit tested here.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
    crc &= 0xFFFF;
  }
  return crc;
}

// Commas go in from the right, so the positions still to come on the left do not move: 1234567
// becomes 1234,567 and then 1,234,567. Three digits or fewer stay as they are.
std::string Grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string Hex(unsigned crc) {
  // Room for "0x", four digits and the closing NUL; Crc masks its result to 16 bits, so four
  // digits are enough.
  char text[8];
  (void)std::snprintf(text, sizeof text, "0x%04X", crc);
  return text;
}

// `end` closes a part rather than separating two: "a\n\nb\n" gives "a", "" and "b", with no empty
// part after the last end. Text that lacks the final end still yields its last part, and empty
// text yields none.
std::vector<std::string> SplitAt(const std::string& text, const std::string& end) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t at = text.find(end, from);
    // When no end is left, `at` is npos and the length is huge; substr stops at the end of the
    // text, so the rest becomes the last part.
    parts.push_back(text.substr(from, at - from));
    if (at == std::string::npos) break;
    from = at + end.size();
  }
  return parts;
}

// The records of RFC 4180 text (CR LF between records), each a list of
// fields; fails the test on text that breaks the rules.
std::vector<std::vector<std::string>> ParseCsv(const std::string& csv) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  std::size_t i = 0;
  bool fieldStart = true;
  while (i < csv.size()) {
    const char c = csv[i];
    // A quote opens a quoted field only as the field's first character; later in an unquoted field
    // it is reported as a bare one. Inside quotes, commas and CR LF are plain data because the
    // inner loop never looks for them.
    if (fieldStart && c == '"') {
      ++i;
      for (;;) {
        if (i >= csv.size()) {
          ADD_FAILURE() << "an open quote at the end";
          return records;
        }
        // The doubled quote must be tried before the closing one. In "Der ""Pate""" the last three
        // quotes are read as one quote character and then the end of the field.
        if (csv[i] == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
          field += '"';
          i += 2;
        } else if (csv[i] == '"') {
          ++i;
          break;
        } else {
          field += csv[i++];
        }
      }
      fieldStart = false;
      continue;
    }
    if (c == ',') {
      record.push_back(field);
      field.clear();
      fieldStart = true;
      ++i;
    } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      record.push_back(field);
      records.push_back(record);
      record.clear();
      field.clear();
      fieldStart = true;
      i += 2;
    } else {
      // EXPECT_TRUE records the failure and parsing goes on, so the character is still taken and
      // `i` still advances.
      EXPECT_TRUE(c != '"' && c != '\r' && c != '\n') << "a bare " << int{c} << " at " << i;
      field += c;
      fieldStart = false;
      ++i;
    }
  }
  // A closing CR LF has just emptied both, so anything left over belongs to a record that was
  // never ended.
  EXPECT_TRUE(record.empty() && field.empty()) << "the last record has no CR LF";
  return records;
}

// Plain and descrambled working files are kept in bin_, not in dir_, so that the tests can compare
// the exact list of names in the catalogue folder.
class ReadingEndToEnd : public test::FilmcallFolder {
 protected:
  // A catalogue file `name` made by filmcat from plain lines (code page 437).
  void MakeCatalogueFile(const std::string& name, const std::vector<std::string>& lines) {
    std::string plain;
    for (const std::string& line : lines) plain += line + "\r\n";
    const fs::path source = bin_ / (name + ".plain");
    WriteFile(source, plain);
    const RunResult made = test::Run(test::RunOptionsIn(
        FILMCAT_BINARY, {"scramble", source.string(), (dir_ / name).string()}, {}, false));
    // ASSERT_TRUE returns from this helper alone and needs a void function; the test that called
    // it carries on.
    ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.Describe();
  }

  // filmcat's plain lines of the catalogue file `name`, converted from code
  // page 437 to UTF-8 by the iconv program.
  std::vector<std::string> DescrambledUtf8(const std::string& name) const {
    const fs::path plain = bin_ / (name + ".back");
    const RunResult back = test::Run(test::RunOptionsIn(
        FILMCAT_BINARY, {"descramble", (dir_ / name).string(), plain.string()}, {}, false));
    // EXPECT_TRUE, because the ASSERT_ macros cannot be used in a function that returns a value.
    EXPECT_TRUE(back.exited && back.exitStatus == 0) << back.Describe();
    const RunResult converted = test::Run(test::RunOptionsIn(
        kIconv, {"-f", "CP437", "-t", "UTF-8", plain.string()}, {}, false));
    EXPECT_TRUE(converted.exited && converted.exitStatus == 0) << converted.Describe();
    return SplitAt(converted.standardOutput, "\n");
  }

  // The (title, note) records of an export, without the header.
  static std::vector<std::vector<std::string>> Records(const RunResult& result) {
    EXPECT_TRUE(result.standardOutput.starts_with("title,note\r\n")) << result.Describe();
    auto records = ParseCsv(result.standardOutput);
    // The header is a record of its own and is dropped here, so index 0 is entry 1. The guard is
    // for empty output, where there is no first record to erase.
    if (!records.empty()) records.erase(records.begin());
    for (const auto& record : records) EXPECT_EQ(record.size(), 2u);
    return records;
  }

  // GTEST_SKIP returns only from this function, so a test that calls it must look at IsSkipped()
  // and return by itself.
  void SetUpIconv() {
    if (!fs::exists(kIconv)) GTEST_SKIP() << "the iconv program is not installed";
  }
};

// Code page 437 bytes in octal, since an octal escape ends after three digits, while \x84 followed
// by "c" would be read as one longer hex escape. The titles cover a comma, quotes, both together
// and an empty line; there are seven, against three notes.
const std::vector<std::string> kTitles = {
    "Die Bl\204chtrommel", "Hello, World", "Der \"Pate\"", "\232ber \224l",
    "Alpha", "", "Zwei, \"beide\""};
const std::vector<std::string> kNotes = {"Sch\x94n", "ok", "gr\x81n, sehr"};

TEST_F(ReadingEndToEnd, ExportIsTheCatalogueAsCsvInUtf8) {
  SetUpIconv();
  if (IsSkipped()) return;
  MakeCatalogueFile("film1.inf", kTitles);
  MakeCatalogueFile("film2.inf", kNotes);
  const RunResult result = test::Run(Call({"export"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  const std::vector<std::string> titles = DescrambledUtf8("film1.inf");
  const std::vector<std::string> notes = DescrambledUtf8("film2.inf");
  const auto records = Records(result);
  // ASSERT_EQ, because the loop indexes `titles` by the record number.
  ASSERT_EQ(records.size(), titles.size());
  for (std::size_t n = 0; n < records.size(); ++n) {
    EXPECT_EQ(records[n][0], titles[n]) << "entry " << n + 1;
    // Entries past the end of film2.inf are exported with an empty note: here entries 4 to 7.
    EXPECT_EQ(records[n][1], n < notes.size() ? notes[n] : "") << "entry " << n + 1;
  }
  // The raw bytes are checked too, since ParseCsv reads a needlessly quoted field the same as a
  // plain one. The leading CR LF ties each match to the start of a record.
  EXPECT_NE(result.standardOutput.find("\r\nDie Bl\xC3\xA4" "chtrommel,Sch\xC3\xB6n\r\n"),
            std::string::npos);
  EXPECT_NE(result.standardOutput.find("\r\n\"Der \"\"Pate\"\"\",\"gr\xC3\xBCn, sehr\"\r\n"),
            std::string::npos);
  // Entries 5 to 7 in a row: a title without a note, an entry with neither, which is a lone comma,
  // and a title that needs quotes.
  EXPECT_NE(result.standardOutput.find("\r\nAlpha,\r\n,\r\n\"Zwei, \"\"beide\"\"\",\r\n"),
            std::string::npos);
  EXPECT_NE(result.standardOutput.find("\r\n\"Hello, World\",ok\r\n"), std::string::npos);
  // The export leaves no file behind in the catalogue folder.
  EXPECT_EQ(Names(), (std::vector<std::string>{"completion.cell", "film1.inf", "film2.inf"}));
}

TEST_F(ReadingEndToEnd, ExportTakesEntriesPastTheListingsLimitAndEmptyFields) {
  SetUpIconv();
  if (IsSkipped()) return;
  std::vector<std::string> titles;
  for (int n = 1; n <= 751; ++n) titles.push_back("Film " + std::to_string(n));
  MakeCatalogueFile("film1.inf", {titles});
  MakeCatalogueFile("film2.inf", {"only one"});
  const RunResult result = test::Run(Call({"export"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  const auto records = Records(result);
  ASSERT_EQ(records.size(), 751u);
  EXPECT_EQ(records[0], (std::vector<std::string>{"Film 1", "only one"}));
  EXPECT_EQ(records[750], (std::vector<std::string>{"Film 751", ""}));
  // filmcat's own reading confirms that the catalogue file really holds the 751st title.
  EXPECT_EQ(DescrambledUtf8("film1.inf")[750], "Film 751");
}

TEST_F(ReadingEndToEnd, SortedExportFollowsTheListing) {
  std::vector<std::string> titles = kTitles;
  // Adds upper and lower case, a sign, a digit and a letter beyond ASCII, so the order depends on
  // more than plain letters.
  for (const char* extra : {"aguirre", "Ab", "#7", "\x84pfel", "Zorro", "b", "B"}) {
    titles.emplace_back(extra);
  }
  // Each entry gets its own ASCII note, N1 to N14, which identifies it whatever its title and
  // needs no conversion before comparing.
  std::vector<std::string> notes;
  for (std::size_t n = 1; n <= titles.size(); ++n) notes.push_back("N" + std::to_string(n));
  MakeCatalogueFile("film1.inf", titles);
  MakeCatalogueFile("film2.inf", notes);
  // The fil.001 written here is the expected order.
  ASSERT_EQ(test::Run(Call({"list"})).exitStatus, 0);
  const std::vector<std::string> listing = SplitAt(ReadFile(dir_ / "fil.001"), "\r\n");
  ASSERT_EQ(listing.size(), titles.size());

  const RunResult result = test::Run(Call({"export", "--sorted"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  const auto records = Records(result);
  ASSERT_EQ(records.size(), listing.size());
  // Each listing line carries its note from column 48: the notes name the
  // entries, so they give the listing's order.
  bool unsorted = false;
  for (std::size_t k = 0; k < listing.size(); ++k) {
    // Column 48 is index 47; the note runs from there to the next space, which works because these
    // notes contain none.
    const std::string note = listing[k].substr(47, listing[k].find(' ', 47) - 47);
    EXPECT_EQ(records[k][1], note) << "line " << k + 1;
    // In catalogue order line k + 1 would carry N(k + 1). One line that differs shows that sorting
    // moved something, without which the comparison would prove nothing.
    unsorted = unsorted || note != "N" + std::to_string(k + 1);
  }
  EXPECT_TRUE(unsorted) << "the catalogue was already in listing order";
}

TEST_F(ReadingEndToEnd, ExportWithoutACatalogueFileFails) {
  MakeCatalogueFile("film1.inf", kTitles);
  RunResult result = test::Run(Call({"export"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  // Nothing, not even the header, is printed before the missing second file is noticed.
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_NE(result.standardError.find("film2.inf"), std::string::npos) << result.Describe();
  EXPECT_NE(result.standardError.find("No such file or directory"), std::string::npos);

  // Now both files are missing, and the message has to name the first.
  fs::remove(dir_ / "film1.inf");
  result = test::Run(Call({"export", "--sorted"}));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("film1.inf"), std::string::npos) << result.Describe();
}

TEST_F(ReadingEndToEnd, ShowPrintsTheListingConvertedWithoutCr) {
  MakeCatalogueFile("film1.inf", kTitles);
  MakeCatalogueFile("film2.inf", kNotes);
  // No listing exists yet: show does not build one unasked but points to the command that does.
  RunResult result = test::Run(Call({"show"}, {"LC_ALL=C.UTF-8"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_NE(result.standardError.find("filmcall list"), std::string::npos) << result.Describe();

  ASSERT_EQ(test::Run(Call({"list"})).exitStatus, 0);
  const std::string listing = ReadFile(dir_ / "fil.001");
  // Standard output is not a terminal here: no pager, even with one set.
  result = test::Run(Call({"show"}, {"LC_ALL=C.UTF-8", "PAGER=false"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  const std::vector<std::string> lines = SplitAt(result.standardOutput, "\n");
  ASSERT_EQ(lines.size(), kTitles.size());
  EXPECT_EQ(result.standardOutput.find('\r'), std::string::npos);
  EXPECT_NE(result.standardOutput.find("\xC3\x9C" "ber \xC3\xB6l "), std::string::npos);
  EXPECT_EQ(lines[0].size(), 78u);  // ASCII only: one byte a column
  // ASCII is the same in code page 437 and UTF-8, so this line must equal the listing's first 78
  // bytes.
  EXPECT_EQ(listing.substr(0, 78), lines[0]);
  EXPECT_EQ(ReadFile(dir_ / "fil.001"), listing);
}

TEST_F(ReadingEndToEnd, ShowWarnsOfAnOldListingAndMakeBuildsItFirst) {
  MakeCatalogueFile("film1.inf", {"Alpha"});
  MakeCatalogueFile("film2.inf", {"eins"});
  RunResult result = test::Run(Call({"show", "--make"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.standardOutput.starts_with("Alpha ")) << result.Describe();
  // The message of the list step must not mix with the listing on standard output.
  EXPECT_EQ(result.standardOutput.find("list: done"), std::string::npos);
  ASSERT_TRUE(fs::exists(dir_ / "fil.001"));

  const auto listed = fs::last_write_time(dir_ / "fil.001");
  // Setting the time five seconds ahead makes the listing older without waiting, and by more than
  // a coarse file clock would hide.
  fs::last_write_time(dir_ / "film2.inf", listed + std::chrono::seconds(5));
  result = test::Run(Call({"show"}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.standardOutput.starts_with("Alpha ")) << result.Describe();
  // The old listing is still shown with status 0; the warning is a single line on standard error.
  EXPECT_EQ(SplitAt(result.standardError, "\n").size(), 1u) << result.Describe();
  EXPECT_NE(result.standardError.find("out of date"), std::string::npos) << result.Describe();
}

// On a terminal the listing goes through $PAGER: here a small script that
// marks each line it passes on.
TEST_F(ReadingEndToEnd, ShowOnATerminalUsesThePager) {
  MakeCatalogueFile("film1.inf", {"Alpha", "Beta"});
  MakeCatalogueFile("film2.inf", {"eins"});
  ASSERT_EQ(test::Run(Call({"list"})).exitStatus, 0);
  // The argument after the script becomes sh's $0, here the program's path. Standard output is
  // otherwise captured apart from the terminal, so it is sent to /dev/tty to make show see a
  // terminal. PAGER holds a command with an argument, not just a program name.
  RunOptions options = Call({"-c", "exec \"$0\" show >/dev/tty", (bin_ / "filmcall_testcell").string()},
                            {"PAGER=sed s/^/paged:/"});
  options.program = "/bin/sh";
  const RunResult result = test::Run(options);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(result.terminal.find("paged:Alpha "), std::string::npos) << result.Describe();
  EXPECT_NE(result.terminal.find("paged:Beta "), std::string::npos) << result.Describe();
}

class CheckEndToEnd : public ReadingEndToEnd {
 protected:
  // Five text files of 200 to 1000 lines, so each has its own size and CRC, packed by filmcall
  // into film1 to film5 beside them.
  void Pack() {
    for (int n = 1; n <= 5; ++n) {
      std::vector<std::string> lines;
      lines.reserve(200 * static_cast<std::size_t>(n));
      for (int i = 0; i < 200 * n; ++i) lines.push_back("Film " + std::to_string(i) + " \x94");
      MakeCatalogueFile("film" + std::to_string(n) + ".inf", lines);
    }
    ASSERT_EQ(test::Run(Call({"pack"})).exitStatus, 0);
  }
  // The expected line comes from the text file, not from the packed one, so it holds only while
  // film<n>.inf is still the text that was packed.
  std::string WholeLine(int n) const {
    const std::string text = ReadFile(dir_ / ("film" + std::to_string(n) + ".inf"));
    return "film" + std::to_string(n) + ": whole, " + Grouped(text.size()) + " bytes, CRC " +
           Hex(Crc(text));
  }
};

TEST_F(CheckEndToEnd, AWholePackIsWholeAndNothingIsTouched) {
  Pack();
  const std::vector<std::string> names = Names();
  const std::string before = ReadFile(dir_ / "film3") + ReadFile(dir_ / "film3.inf");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // With the files read-only, and the folder below too, check has to manage without writing or
    // creating anything.
    fs::permissions(entry.path(), fs::perms::owner_read, fs::perm_options::replace);
  }
  // The execute permission stays, as the files in the folder could not be opened without it.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  const RunResult result = test::Run(Call({"check"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  std::string expected;
  for (int n = 1; n <= 5; ++n) expected += WholeLine(n) + "\n";
  EXPECT_EQ(result.standardOutput, expected);
  EXPECT_EQ(result.standardError, "");
  // Write permission on the folder is needed again before its entries can be removed.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(Names(), names);
  EXPECT_EQ(ReadFile(dir_ / "film3") + ReadFile(dir_ / "film3.inf"), before);
}

TEST_F(CheckEndToEnd, CutAndImpossibleStreamsAreNamedDamaged) {
  Pack();
  std::string cut = ReadFile(dir_ / "film3");
  // Losing one byte is enough to lose the end code.
  cut.resize(cut.size() - 1);
  WriteFile(dir_ / "film3", cut);
  // The length is given because a C string would stop at the first NUL byte.
  WriteFile(dir_ / "film4", std::string("\x41\x00\x00", 3));  // a literal first
  // A missing packed file gets no line of its own: the expected output ends with film4.
  fs::remove(dir_ / "film5");
  const RunResult result = test::Run(Call({"check", dir_.string()}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput,
            WholeLine(1) + "\n" + WholeLine(2) + "\n" +
                "film3: damaged (the stream ends before its end code)\n"
                "film4: damaged (the stream does not start with a clear code)\n");
}

TEST_F(CheckEndToEnd, AgainstComparesWithTheTextFiles) {
  Pack();
  std::string changed = ReadFile(dir_ / "film2.inf");
  // Flips one bit and keeps the length, so only the contents differ. Index 10 is reported as byte
  // 11, since the message counts from 1.
  changed[10] = static_cast<char>(changed[10] ^ 1);
  WriteFile(dir_ / "film2.inf", changed);
  fs::remove(dir_ / "film4.inf");
  RunResult result = test::Run(Call({"check", "--against"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  const std::vector<std::string> lines = SplitAt(result.standardOutput, "\n");
  ASSERT_EQ(lines.size(), 5u) << result.Describe();
  EXPECT_EQ(lines[0], WholeLine(1) + "; the same as film1.inf");
  EXPECT_TRUE(lines[1].starts_with("film2: whole, ")) << lines[1];
  // The size and CRC in brackets are those of the changed text file; the packed file itself is
  // still reported whole.
  EXPECT_TRUE(lines[1].ends_with("; differs from film2.inf (" + Grouped(changed.size()) +
                                 " bytes, CRC " + Hex(Crc(changed)) +
                                 ", first difference at byte 11)"))
      << lines[1];
  // A text file that cannot be read does not make its packed file damaged.
  EXPECT_TRUE(lines[3].starts_with("film4: whole, ")) << lines[3];
  EXPECT_NE(lines[3].find("film4.inf cannot be read"), std::string::npos) << lines[3];

  // Without --against the changed text file is not looked at.
  result = test::Run(Call({"check"}));
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
}

TEST_F(ReadingEndToEnd, WrongCommandLinesGetExitStatus2) {
  // Two of these options are valid for another command (--sorted for export, --against for check),
  // so each command must check its own. The others are one folder too many and an empty folder
  // name.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "--sorted"}, {"export", "a", "b"},
        {"show", "--against"}, {"export", ""}}) {
    const RunResult result = test::Run(Call(args));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2) << args[0] << " " << args[1];
    EXPECT_NE(result.standardError.find("usage: filmcall " + args[0]), std::string::npos)
        << result.Describe();
    EXPECT_EQ(result.standardOutput, "");
  }
  // A correct command line in a folder with nothing packed is a failed run, status 1, not a usage
  // error.
  const RunResult result = test::Run(Call({"check"}));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("no packed file"), std::string::npos) << result.Describe();
}

}  // namespace
}  // namespace film
