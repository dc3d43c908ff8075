// filmcall's reading commands (show, check, export) run as a user runs them:
// the built filmcall_testcell on a temporary catalogue folder whose files
// are made with the built filmcat, under a pseudo-terminal. The exported
// text is compared with filmcat's own descrambling converted by the iconv
// program, the sorted export with the order of the listing filmlist made.
// Pagers that end early or cannot run, Ctrl-C, a full standard output and a
// pipe in place of a file are met as a user may meet them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"
#include "tests/filmcall/filmcall_folder.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunOptions;
using test::RunResult;
using test::WriteFile;
using test::StandIn;

constexpr const char* kIconv = "/usr/bin/iconv";

// CRC-16, polynomial 0x1021, from 0, bit by bit.
unsigned Crc(const std::string& bytes) {
  unsigned crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned>(static_cast<unsigned char>(c)) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
    crc &= 0xFFFF;
  }
  return crc;
}

std::string Hex(unsigned crc) {
  char text[8];
  (void)std::snprintf(text, sizeof text, "0x%04X", crc);
  return text;
}

std::vector<std::string> SplitAt(const std::string& text, const std::string& end) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t at = text.find(end, from);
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
    if (fieldStart && c == '"') {
      ++i;
      for (;;) {
        if (i >= csv.size()) {
          ADD_FAILURE() << "an open quote at the end";
          return records;
        }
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
      EXPECT_TRUE(c != '"' && c != '\r' && c != '\n') << "a bare " << int{c} << " at " << i;
      field += c;
      fieldStart = false;
      ++i;
    }
  }
  EXPECT_TRUE(record.empty() && field.empty()) << "the last record has no CR LF";
  return records;
}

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
    ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.Describe();
  }

  // filmcat's plain lines of the catalogue file `name`, converted from code
  // page 437 to UTF-8 by the iconv program.
  std::vector<std::string> DescrambledUtf8(const std::string& name) const {
    const fs::path plain = bin_ / (name + ".back");
    const RunResult back = test::Run(test::RunOptionsIn(
        FILMCAT_BINARY, {"descramble", (dir_ / name).string(), plain.string()}, {}, false));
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
    if (!records.empty()) records.erase(records.begin());
    for (const auto& record : records) EXPECT_EQ(record.size(), 2u);
    return records;
  }

  void SetUpIconv() {
    if (!fs::exists(kIconv)) GTEST_SKIP() << "the iconv program is not installed";
  }

  // Options for a run of filmcall with `args` whose standard output is the
  // file `output` (such as /dev/tty or /dev/full), opened by sh.
  [[nodiscard]] RunOptions CallWithOutput(const std::string& output,
                                          const std::vector<std::string>& args,
                                          std::vector<std::string> environment = {}) const {
    std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" >" + output,
                                      (bin_ / "filmcall_testcell").string()};
    words.insert(words.end(), args.begin(), args.end());
    RunOptions options = Call(std::move(words), std::move(environment));
    options.program = "/bin/sh";
    return options;
  }

  // Writes a listing fil.001 of `count` lines, each of 78 columns ("Line n"
  // and spaces) and CR LF, and returns the lines as show prints them.
  std::vector<std::string> WriteListing(std::size_t count) const {
    std::vector<std::string> lines;
    std::string listing;
    for (std::size_t n = 1; n <= count; ++n) {
      std::string line = "Line " + std::to_string(n);
      line.resize(78, ' ');
      listing += line + "\r\n";
      lines.push_back(std::move(line));
    }
    WriteFile(dir_ / "fil.001", listing);
    return lines;
  }
};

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
  // The notes end first: said after the export.
  EXPECT_EQ(result.standardError,
            "filmcall: export: film1.inf holds 7 lines and film2.inf 3: entries 4-7 have no "
            "note\n");
  const std::vector<std::string> titles = DescrambledUtf8("film1.inf");
  const std::vector<std::string> notes = DescrambledUtf8("film2.inf");
  const auto records = Records(result);
  ASSERT_EQ(records.size(), titles.size());
  for (std::size_t n = 0; n < records.size(); ++n) {
    EXPECT_EQ(records[n][0], titles[n]) << "entry " << n + 1;
    EXPECT_EQ(records[n][1], n < notes.size() ? notes[n] : "") << "entry " << n + 1;
  }
  EXPECT_NE(result.standardOutput.find("\r\nDie Bl\xC3\xA4" "chtrommel,Sch\xC3\xB6n\r\n"),
            std::string::npos);
  EXPECT_NE(result.standardOutput.find("\r\n\"Der \"\"Pate\"\"\",\"gr\xC3\xBCn, sehr\"\r\n"),
            std::string::npos);
  EXPECT_NE(result.standardOutput.find("\r\nAlpha,\r\n,\r\n\"Zwei, \"\"beide\"\"\",\r\n"),
            std::string::npos);
  EXPECT_NE(result.standardOutput.find("\r\n\"Hello, World\",ok\r\n"), std::string::npos);
  EXPECT_EQ(Names(), (std::vector<std::string>{"completion.cell", "film1.inf", "film2.inf"}));
}

TEST_F(ReadingEndToEnd, ExportTakesEntriesPastTheListingsLimitAndEmptyFields) {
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
  for (std::size_t n = 0; n < records.size(); ++n) {
    EXPECT_EQ(records[n][0], titles[n]) << "entry " << n + 1;
    EXPECT_EQ(records[n][1], n == 0 ? "only one" : "") << "entry " << n + 1;
  }
}

// The listing's order exists for as many entries as a listing holds: for
// 750 the sorted export follows the listing filmlist makes, for 751 (which
// filmlist refuses to list) it is refused.
TEST_F(ReadingEndToEnd, SortedExportTakesAtMostTheListingsEntries) {
  struct Case {
    std::size_t entries;
    int exitStatus;
  };
  for (const Case c : {Case{750, 0}, Case{751, 1}}) {
    SCOPED_TRACE(c.entries);
    std::vector<std::string> titles;
    std::vector<std::string> notes;
    for (std::size_t n = 1; n <= c.entries; ++n) {
      titles.push_back("Film " + std::to_string(c.entries + 1 - n));
      notes.push_back("N" + std::to_string(n));
    }
    MakeCatalogueFile("film1.inf", titles);
    MakeCatalogueFile("film2.inf", notes);
    const RunResult result = test::Run(Call({"export", "--sorted"}));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.Describe();
    if (c.exitStatus != 0) {
      EXPECT_TRUE(result.standardOutput.empty()) << result.standardOutput.size() << " bytes";
      EXPECT_NE(result.standardError.find("at most 750 entries; this catalogue has 751"),
                std::string::npos)
          << result.Describe();
      continue;
    }
    EXPECT_EQ(result.standardError, "");
    ASSERT_EQ(test::Run(Call({"list"})).exitStatus, 0);
    const std::vector<std::string> listing = SplitAt(ReadFile(dir_ / "fil.001"), "\r\n");
    const auto records = Records(result);
    ASSERT_EQ(records.size(), c.entries);
    ASSERT_EQ(listing.size(), c.entries);
    for (std::size_t k = 0; k < listing.size(); ++k) {
      const std::string note = listing[k].substr(47, listing[k].find(' ', 47) - 47);
      EXPECT_EQ(records[k][1], note) << "line " << k + 1;
    }
  }
}

TEST_F(ReadingEndToEnd, SortedExportFollowsTheListing) {
  std::vector<std::string> titles = kTitles;
  for (const char* extra : {"aguirre", "Ab", "#7", "\x84pfel", "Zorro", "b", "B"}) {
    titles.emplace_back(extra);
  }
  std::vector<std::string> notes;
  for (std::size_t n = 1; n <= titles.size(); ++n) notes.push_back("N" + std::to_string(n));
  MakeCatalogueFile("film1.inf", titles);
  MakeCatalogueFile("film2.inf", notes);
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
    const std::string note = listing[k].substr(47, listing[k].find(' ', 47) - 47);
    EXPECT_EQ(records[k][1], note) << "line " << k + 1;
    unsorted = unsorted || note != "N" + std::to_string(k + 1);
  }
  EXPECT_TRUE(unsorted) << "the catalogue was already in listing order";
}

TEST_F(ReadingEndToEnd, ExportWithoutACatalogueFileFails) {
  MakeCatalogueFile("film1.inf", kTitles);
  RunResult result = test::Run(Call({"export"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            "filmcall: export: film2.inf is missing beside film1.inf in ., so the titles and "
            "notes cannot be paired\n");

  fs::remove(dir_ / "film1.inf");
  result = test::Run(Call({"export", "--sorted"}));
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardError,
            "filmcall: export: there is no catalogue in .: no film1.inf and no film2.inf\n");
}

TEST_F(ReadingEndToEnd, ShowPrintsTheListingConvertedWithoutCr) {
  MakeCatalogueFile("film1.inf", kTitles);
  MakeCatalogueFile("film2.inf", kNotes);
  RunResult result = test::Run(Call({"show"}, {"LC_ALL=C.UTF-8"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_NE(result.standardError.find("filmcall list"), std::string::npos) << result.Describe();

  ASSERT_EQ(test::Run(Call({"list"})).exitStatus, 0);
  const std::string listing = ReadFile(dir_ / "fil.001");
  // Standard output is not a terminal here: no pager, even with one set.
  result = test::Run(Call({"show"}, {"LC_ALL=C.UTF-8", "PAGER=false"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError,
            "filmcall: show: film1.inf holds 7 lines and film2.inf 3: entries 4-7 have no "
            "note\n");
  const std::vector<std::string> lines = SplitAt(result.standardOutput, "\n");
  ASSERT_EQ(lines.size(), kTitles.size());
  EXPECT_EQ(result.standardOutput.find('\r'), std::string::npos);
  EXPECT_NE(result.standardOutput.find("\xC3\x9C" "ber \xC3\xB6l "), std::string::npos);
  EXPECT_EQ(lines[0].size(), 78u);  // ASCII only: one byte a column
  EXPECT_EQ(listing.substr(0, 78), lines[0]);
  EXPECT_EQ(ReadFile(dir_ / "fil.001"), listing);
}

TEST_F(ReadingEndToEnd, ShowMakeBuildsTheListingFirst) {
  MakeCatalogueFile("film1.inf", {"Alpha"});
  MakeCatalogueFile("film2.inf", {"eins"});
  const RunResult result = test::Run(Call({"show", "--make"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.standardOutput.starts_with("Alpha ")) << result.Describe();
  EXPECT_EQ(result.standardOutput.find("list: done"), std::string::npos);
  EXPECT_EQ(result.standardError, "list: done\n");
  ASSERT_TRUE(fs::exists(dir_ / "fil.001"));
}

// The warning follows the files' contents, not their times: an unpack that
// writes the same bytes anew leaves the listing as good as it was, and a
// changed title dated before the listing still makes it out of date.
TEST_F(ReadingEndToEnd, ShowWarnsOnlyOfAListingThatDiffersFromItsCatalogue) {
  const std::string warning =
      "filmcall: show: fil.001 does not match film1.inf and film2.inf and may be out of date "
      "(filmcall list makes it anew)\n";
  MakeCatalogueFile("film1.inf", {"Alpha", "Beta"});
  MakeCatalogueFile("film2.inf", {"eins", "zwei"});
  for (const char* name : {"film3.inf", "film4.inf", "film5.inf"}) MakeCatalogueFile(name, {});
  ASSERT_EQ(test::Run(Call({"list"})).exitStatus, 0);
  ASSERT_EQ(test::Run(Call({"pack"})).exitStatus, 0);
  const auto listed = fs::last_write_time(dir_ / "fil.001");
  fs::last_write_time(dir_ / "fil.001", listed - std::chrono::seconds(10));
  ASSERT_EQ(test::Run(Call({"unpack"})).exitStatus, 0);
  ASSERT_GT(fs::last_write_time(dir_ / "film1.inf"), fs::last_write_time(dir_ / "fil.001"));
  RunResult result = test::Run(Call({"show"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "") << "unpacked anew, the same bytes";
  EXPECT_TRUE(result.standardOutput.starts_with("Alpha ")) << result.Describe();

  MakeCatalogueFile("film1.inf", {"Alpha", "Betta"});
  fs::last_write_time(dir_ / "film1.inf", listed - std::chrono::seconds(60));
  result = test::Run(Call({"show"}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, warning) << "a changed title, dated before the listing";
  EXPECT_NE(result.standardOutput.find("\nBeta "), std::string::npos) << "the listing as it is";
}

// Without fil.001, show says what the folder holds, and suggests list only
// where list can make a listing.
TEST_F(ReadingEndToEnd, ShowWithoutAListingSaysWhatTheFolderHolds) {
  struct Case {
    std::vector<std::string> files;
    std::string message;
  };
  const std::string in = "filmcall: show: there is no listing fil.001 in " + dir_.string();
  const std::vector<Case> cases = {
      {{}, "filmcall: show: there is no catalogue in " + dir_.string() +
               ": no film1.inf, film2.inf or fil.001\n"},
      {{"film1.inf", "film2.inf"}, in + "; make it with: filmcall list '" + dir_.string() + "'\n"},
      {{"film1.inf"}, in + ", and film2.inf is missing beside film1.inf to make one from\n"},
      {{"film2.inf"}, in + ", and film1.inf is missing beside film2.inf to make one from\n"},
      {{"film1", "film2"}, in + ", and its catalogue is packed; unpack and list it with: "
                                "filmcall unpack '" + dir_.string() + "' && filmcall list '" +
                                dir_.string() + "'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    for (const char* name : {"film1.inf", "film2.inf", "film1", "film2"}) fs::remove(dir_ / name);
    for (const std::string& name : c.files) MakeCatalogueFile(name, {"Alpha"});
    const RunResult result = test::Run(Call({"show", dir_.string()}));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, c.message);
  }
}

// In the C locale (no LANG, as after su -) the letters beyond ASCII are
// replaced, and show says so once, after the listing; in a UTF-8 locale, or
// for a listing of ASCII alone, it says nothing.
TEST_F(ReadingEndToEnd, ShowSaysOnceWhenTheLocaleLacksLetters) {
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> titles;
    std::string note;
  };
  const std::string note =
      "filmcall: show: your locale's character set (ANSI_X3.4-1968) has no \xC3\xBC, "
      "\xC3\xA4, \xC3\xB6 or \xC3\x9F; they were shown as ?, ?, ? and ss. Set a UTF-8 "
      "locale, for example LANG=C.UTF-8\n";
  const std::vector<Case> cases = {
      {{"LANG=", "LC_ALL=C"}, {"Bl\204chtrommel", "\224l", "Gr\201n", "Fu\341", "\224de"}, note},
      {{"LANG=", "LC_ALL=C"}, {"Gr\201n", "M\201de"},
       "filmcall: show: your locale's character set (ANSI_X3.4-1968) has no \xC3\xBC; it was "
       "shown as ?. Set a UTF-8 locale, for example LANG=C.UTF-8\n"},
      {{"LANG=", "LC_ALL=C"}, {"Alpha", "Beta"}, ""},
      {{"LANG=", "LC_ALL=C.UTF-8"}, {"Bl\204chtrommel", "\224l"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.back() + " " + c.titles.front());
    MakeCatalogueFile("film1.inf", c.titles);
    MakeCatalogueFile("film2.inf", std::vector<std::string>(c.titles.size(), "eins"));
    ASSERT_EQ(test::Run(Call({"list"})).exitStatus, 0);
    const RunResult result = test::Run(Call({"show"}, c.environment));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, c.note);
    EXPECT_EQ(SplitAt(result.standardOutput, "\n").size(), c.titles.size());
    const bool replaced = result.standardOutput.find('?') != std::string::npos;
    EXPECT_EQ(replaced, !c.note.empty()) << result.standardOutput;
  }
}

// On a terminal the listing goes through $PAGER: here a small script that
// marks each line it passes on.
TEST_F(ReadingEndToEnd, ShowOnATerminalUsesThePager) {
  MakeCatalogueFile("film1.inf", {"Alpha", "Beta"});
  MakeCatalogueFile("film2.inf", {"eins"});
  ASSERT_EQ(test::Run(Call({"list"})).exitStatus, 0);
  RunOptions options = Call({"-c", "exec \"$0\" show >/dev/tty", (bin_ / "filmcall_testcell").string()},
                            {"PAGER=sed s/^/paged:/"});
  options.program = "/bin/sh";
  const RunResult result = test::Run(options);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(result.terminal.find("paged:Alpha "), std::string::npos) << result.Describe();
  EXPECT_NE(result.terminal.find("paged:Beta "), std::string::npos) << result.Describe();
}

// show --make shows nothing when the list run failed; when that run was
// stopped by Ctrl-C (a stand-in filmlist ends as a break ends it), filmcall
// ends by SIGINT as well, so that a calling shell loop stops; and when
// filmcall itself is ended by SIGTERM during the list, it ends by SIGTERM.
TEST_F(ReadingEndToEnd, ShowMakeEndsAsTheListRunDid) {
  struct Case {
    const char* body;  // of the stand-in filmlist
    std::string verdict;
    int signal;  // filmcall ends by this signal; 0: exit status 1
  };
  MakeCatalogueFile("film1.inf", {"Alpha"});
  MakeCatalogueFile("film2.inf", {"eins"});
  (void)WriteListing(2);  // an earlier listing, which must not be shown
  for (const Case& c :
       {Case{"exit 255", "list: failed (stopped by Ctrl-C)\n", SIGINT},
        Case{"kill -TERM $PPID; exec sleep 30", "list: failed (stopped by SIGTERM)\n", SIGTERM},
        Case{"exit 3", "list: failed (run-time error 003: path not found)\n", 0}}) {
    SCOPED_TRACE(c.body);
    StandIn(bin_, "filmlist_testcell", c.body);
    const RunResult result = test::Run(Call({"show", "--make"}));
    if (c.signal == 0) {
      ASSERT_TRUE(result.exited) << result.Describe();
      EXPECT_EQ(result.exitStatus, 1);
    } else {
      EXPECT_FALSE(result.exited) << result.Describe();
      EXPECT_EQ(result.signal, c.signal) << result.Describe();
    }
    EXPECT_EQ(result.standardError, c.verdict);
    EXPECT_EQ(result.standardOutput, "");
  }
}

// On a terminal, a pager that ends before reading everything, and one that
// cannot be found or run (sh's exit status 127 or 126), still leave the
// listing shown and filmcall done.
TEST_F(ReadingEndToEnd, ShowOnATerminalCopesWithThePager) {
  struct Case {
    const char* name;
    std::size_t lines;  // of the listing; more than a pipe holds for the first
    std::string pager;
    bool whole;  // the whole listing appears on the terminal
  };
  WriteFile(dir_ / "pager.txt", "not a program\n");
  fs::permissions(dir_ / "pager.txt", fs::perms(0644));
  for (const Case& c : {Case{"EndsEarly", 10000, "head -n1", false},
                        Case{"NotFound", 3, "film-no-such-pager", true},
                        Case{"CannotRun", 3, "./pager.txt", true}}) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = WriteListing(c.lines);
    const RunResult result =
        test::Run(CallWithOutput("/dev/tty", {"show"}, {"PAGER=" + c.pager}));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0) << result.Describe();
    EXPECT_TRUE(result.terminal.starts_with(lines.front() + "\n")) << result.Describe();
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    EXPECT_EQ(result.terminal == text, c.whole) << result.Describe();
    EXPECT_EQ(result.standardError.find("filmcall"), std::string::npos) << result.Describe();
  }
}

// The pager takes the terminal while it runs: the out-of-date warning is
// said when it has ended, not before, where the pager would hide it. (The
// pager here copies what filmcall's standard error, a file, holds while it
// runs.)
TEST_F(ReadingEndToEnd, ShowWarnsAfterThePagerEnds) {
  MakeCatalogueFile("film1.inf", {"Alpha"});
  MakeCatalogueFile("film2.inf", {"eins"});
  const std::vector<std::string> lines = WriteListing(3);
  const fs::path said = dir_ / "said.txt";
  const fs::path seen = dir_ / "seen.txt";
  const RunResult result = test::Run(CallWithOutput(
      "/dev/tty 2>'" + said.string() + "'", {"show"},
      {"PAGER=cat; cp '" + said.string() + "' '" + seen.string() + "'"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_TRUE(result.terminal.starts_with(lines.front())) << result.Describe();
  ASSERT_TRUE(fs::exists(seen)) << "the pager ran";
  EXPECT_EQ(ReadFile(seen), "") << "nothing said while the pager runs";
  EXPECT_EQ(ReadFile(said),
            "filmcall: show: fil.001 does not match film1.inf and film2.inf and may be out of "
            "date (filmcall list makes it anew)\n");
}

// Ctrl-C while the pager runs is the pager's: here one that ends by itself
// on SIGINT, after which filmcall ends as done.
TEST_F(ReadingEndToEnd, CtrlCInThePagerLeavesFilmcallWaitingForIt) {
  (void)WriteListing(3);
  test::PtyProcess run(CallWithOutput(
      "/dev/tty", {"show"},
      {"PAGER=cat >/dev/null; trap 'exit 0' INT; echo pager-waiting; "
       "while :; do sleep 1; done"}));
  ASSERT_TRUE(run.Started()) << run.StartError();
  ASSERT_TRUE(run.WaitForText("pager-waiting\n")) << test::Printable(run.Terminal());
  ASSERT_TRUE(run.SendInterruptChar());
  const RunResult result = run.Finish();
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
}

// A standard output that cannot take the result is a failure of the command.
TEST_F(ReadingEndToEnd, AFullStandardOutputIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "there is no /dev/full";
  MakeCatalogueFile("film1.inf", kTitles);
  MakeCatalogueFile("film2.inf", kNotes);
  WriteFile(dir_ / "film1", std::string("\x00\x03\x02", 3));  // an empty file packed
  ASSERT_EQ(test::Run(Call({"list"})).exitStatus, 0);
  for (const std::string command : {"show", "check", "export"}) {
    SCOPED_TRACE(command);
    const RunResult result = test::Run(CallWithOutput("/dev/full", {command}));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2);
    // show says before the listing that the notes end first.
    EXPECT_EQ(result.standardError,
              (command == "show" ? "filmcall: show: film1.inf holds 7 lines and film2.inf 3: "
                                   "entries 4-7 have no note\n"
                                 : std::string()) +
                  "filmcall: " + command + ": standard output could not be written\n");
  }
}

// A pipe in place of a file is refused before it is opened (an open may
// already act, as it does for a pipe's writer that waits for a reader).
TEST_F(ReadingEndToEnd, APipeInPlaceOfAFileIsNotOpened) {
  struct Case {
    std::string command;
    std::string name;
  };
  MakeCatalogueFile("film2.inf", kNotes);
  for (const Case& c : {Case{"show", "fil.001"}, Case{"check", "film1"},
                        Case{"export", "film1.inf"}}) {
    SCOPED_TRACE(c.command);
    const fs::path pipe = dir_ / c.name;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, pipe.c_str(), IN_OPEN), 0);
    const RunResult result = test::Run(Call({c.command}));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2);
    const std::string said = result.standardOutput + result.standardError;
    EXPECT_NE(said.find(c.name), std::string::npos) << result.Describe();
    EXPECT_NE(said.find("Invalid argument"), std::string::npos) << result.Describe();
    char event[4096];
    const ssize_t events = ::read(watch, event, sizeof event);
    EXPECT_EQ(events, -1) << "the pipe was opened";
    if (events < 0) {
      EXPECT_EQ(errno, EAGAIN);
    }
    ::close(watch);
    fs::remove(pipe);
  }
}

class CheckEndToEnd : public ReadingEndToEnd {
 protected:
  void Pack() {
    for (int n = 1; n <= 5; ++n) {
      std::vector<std::string> lines;
      lines.reserve(200 * static_cast<std::size_t>(n));
      for (int i = 0; i < 200 * n; ++i) lines.push_back("Film " + std::to_string(i) + " \x94");
      MakeCatalogueFile("film" + std::to_string(n) + ".inf", lines);
    }
    ASSERT_EQ(test::Run(Call({"pack"})).exitStatus, 0);
  }
  std::string WholeLine(int n) const {
    const std::string text = ReadFile(dir_ / ("film" + std::to_string(n) + ".inf"));
    return "film" + std::to_string(n) + ": whole, " + std::to_string(text.size()) + " bytes, CRC " +
           Hex(Crc(text));
  }
};

TEST_F(CheckEndToEnd, AWholePackIsWholeAndNothingIsTouched) {
  Pack();
  const std::vector<std::string> names = Names();
  const std::string before = ReadFile(dir_ / "film3") + ReadFile(dir_ / "film3.inf");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    fs::permissions(entry.path(), fs::perms::owner_read, fs::perm_options::replace);
  }
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  const RunResult result = test::Run(Call({"check"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  std::string expected;
  for (int n = 1; n <= 5; ++n) expected += WholeLine(n) + "\n";
  EXPECT_EQ(result.standardOutput, expected);
  EXPECT_EQ(result.standardError, "");
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(Names(), names);
  EXPECT_EQ(ReadFile(dir_ / "film3") + ReadFile(dir_ / "film3.inf"), before);
}

TEST_F(CheckEndToEnd, CutAndImpossibleStreamsAreNamedDamaged) {
  Pack();
  std::string cut = ReadFile(dir_ / "film3");
  cut.resize(cut.size() - 1);
  WriteFile(dir_ / "film3", cut);
  WriteFile(dir_ / "film4", std::string("\x41\x00\x00", 3));  // a literal first
  // The clear code twice, 'A', the end code: no encoder writes a clear code
  // right after a clear code.
  WriteFile(dir_ / "film5", std::string("\x00\x01\x06\x09\x08", 5));
  const RunResult result = test::Run(Call({"check", dir_.string()}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput,
            WholeLine(1) + "\n" + WholeLine(2) + "\n" +
                "film3: damaged (the stream ends before its end code)\n"
                "film4: damaged (the stream does not start with a clear code)\n"
                "film5: damaged (a clear code stands right after a clear code)\n");
}

TEST_F(CheckEndToEnd, AgainstComparesWithTheTextFiles) {
  Pack();
  std::string changed = ReadFile(dir_ / "film2.inf");
  changed[10] = static_cast<char>(changed[10] ^ 1);
  WriteFile(dir_ / "film2.inf", changed);
  fs::remove(dir_ / "film4.inf");
  RunResult result = test::Run(Call({"check", "--against"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 2) << "film4 could not be compared";
  const std::vector<std::string> lines = SplitAt(result.standardOutput, "\n");
  ASSERT_EQ(lines.size(), 5u) << result.Describe();
  EXPECT_EQ(lines[0], WholeLine(1) + "; the same as film1.inf");
  EXPECT_TRUE(lines[1].starts_with("film2: whole, ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("; differs from film2.inf (" + std::to_string(changed.size()) +
                                 " bytes, CRC " + Hex(Crc(changed)) +
                                 ", first difference at byte 11)"))
      << lines[1];
  EXPECT_TRUE(lines[3].starts_with("film4: whole, ")) << lines[3];
  EXPECT_NE(lines[3].find("film4.inf cannot be read"), std::string::npos) << lines[3];

  // Without --against the changed text file is not looked at.
  result = test::Run(Call({"check"}));
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
}

// Bytes behind a whole stream's end code are never read by unpack: check
// names how many, after the size and CRC and before the comparison. The
// first byte appended is 0, so that it cannot be taken for the top bit of
// an end code written one bit narrower than it is read.
TEST_F(CheckEndToEnd, BytesAfterTheEndCodeAreNamed) {
  Pack();
  std::string junk(100000, '\xA5');
  junk[0] = '\0';
  WriteFile(dir_ / "film2", ReadFile(dir_ / "film2") + junk);
  WriteFile(dir_ / "film3", ReadFile(dir_ / "film3") + std::string(1, '\0'));
  const std::string film2 = WholeLine(2) + "; 100000 bytes after its end code are ignored by unpack";
  const std::string film3 = WholeLine(3) + "; 1 byte after its end code is ignored by unpack";
  RunResult result = test::Run(Call({"check"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, WholeLine(1) + "\n" + film2 + "\n" + film3 + "\n" +
                                       WholeLine(4) + "\n" + WholeLine(5) + "\n");
  result = test::Run(Call({"check", "--against"}));
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  const std::vector<std::string> lines = SplitAt(result.standardOutput, "\n");
  ASSERT_EQ(lines.size(), 5u) << result.Describe();
  EXPECT_EQ(lines[1], film2 + "; the same as film2.inf");
  EXPECT_EQ(lines[2], film3 + "; the same as film3.inf");
}

// check's exit statuses are those of cmp: 0 all whole (and the same), 1
// damaged or different, 2 when it could not check, which outweighs 1.
TEST_F(CheckEndToEnd, ExitStatusesAreThoseOfCmp) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> change;  // of a whole packed folder
    std::vector<std::string> args;
    int exitStatus;
  };
  const auto damage = [](const fs::path& dir) {
    std::string cut = ReadFile(dir / "film3");
    cut.resize(cut.size() - 1);
    WriteFile(dir / "film3", cut);
  };
  const auto changeText = [](const fs::path& dir) {
    std::string text = ReadFile(dir / "film2.inf");
    text[3] = static_cast<char>(text[3] ^ 1);
    WriteFile(dir / "film2.inf", text);
  };
  const auto unreadable = [](const fs::path& dir) {
    fs::remove(dir / "film4");
    fs::create_directory(dir / "film4");
  };
  const std::vector<Case> cases = {
      {"all whole", [](const fs::path&) {}, {"check"}, 0},
      {"all the same", [](const fs::path&) {}, {"check", "--against"}, 0},
      {"one damaged", damage, {"check"}, 1},
      {"one different", changeText, {"check", "--against"}, 1},
      {"different, not compared", changeText, {"check"}, 0},
      {"a packed file that cannot be read", unreadable, {"check"}, 2},
      {"damaged and one that cannot be read",
       [&](const fs::path& dir) {
         damage(dir);
         unreadable(dir);
       },
       {"check"}, 2},
      {"a text file to compare missing",
       [](const fs::path& dir) { fs::remove(dir / "film5.inf"); }, {"check", "--against"}, 2},
      {"no packed file",
       [](const fs::path& dir) {
         for (int n = 1; n <= 5; ++n) fs::remove(dir / ("film" + std::to_string(n)));
       },
       {"check"}, 2},
      {"no such folder", [](const fs::path& dir) { fs::remove_all(dir); }, {"check"}, 2},
  };
  Pack();
  const fs::path whole = bin_ / "whole";
  fs::copy(dir_, whole);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = bin_ / "case";
    fs::remove_all(folder);
    fs::copy(whole, folder, fs::copy_options::recursive);
    c.change(folder);
    std::vector<std::string> args = c.args;
    args.push_back(folder.string());
    const RunResult result = test::Run(Call(args));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.Describe();
  }
}

TEST_F(ReadingEndToEnd, WrongCommandLinesGetExitStatus2) {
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
  const RunResult result = test::Run(Call({"check"}));
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.standardError.find("no packed file"), std::string::npos) << result.Describe();
}

}  // namespace
}  // namespace film
