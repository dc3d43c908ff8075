// filmlist in-process against the in-memory platform: the gate, the
// catalogue shapes that reach the listing, the line key, the entry limit,
// the work directory that cannot be made, every file operation that stops
// on failure, and every failing step of joining the temporary files, which
// never stops the program but keeps an incomplete listing from being
// reported as a success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/film_set.h"
#include "lister/filmlist.h"
#include "lister/scramble.h"
#include "lister/title_sort.h"
#include "tests/support/access_codes.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/fault_platform.h"
#include "tests/support/memory_platform.h"
#include "catalogue/lines.h"

namespace film {
namespace {

using Op = FaultPlatform::Op;
using Call = FaultPlatform::Call;
using Fault = FaultPlatform::Fault;

// The in-process tests hand this code to FilmlistMain as the expected one and its text form as the
// command tail; both must come from the same value or no run would start.
const AccessCode kCode = test::kFilmlistTestCode;
const std::string kCodeText = test::CodeText(kCode);

// Keys 253, 254, 255, 0, 1, then 253 again: the key wraps past 255 within a
// period, and returns to its start after five entries.
constexpr std::uint8_t kStart = 253;
constexpr std::uint16_t kPeriod = 5;

std::uint8_t KeyOf(std::size_t entry) { return LineKey(entry, {kStart, kPeriod}); }

// Returns the line without a line end, so that a test can cut it, lengthen it or put a 0x1A behind
// it before adding CR LF itself.
std::string Scrambled(const std::string& plain, std::size_t entry) {
  return std::string(
      ScrambleLine('c', KeyOf(entry), ShortString<255>(std::string_view(plain))).view());
}

// `text` with each byte that would scramble to CR or 0x1A as line `entry`
// raised by one, so that the line reads back whole.
std::string Clean(std::string text, std::size_t entry) {
  return test::CleanLine(std::move(text), entry, {kStart, kPeriod});
}

// A catalogue file of plain lines, each scrambled with its entry's key.
std::string Catalogue(const std::vector<std::string>& lines) {
  return test::ScrambledCatalogue(lines, {kStart, kPeriod});
}

// The listing line of two plain texts, as the listing must show it.
std::string Line(const std::string& first, const std::string& second) {
  return test::ExpectedListingLine(first, second) + "\r\n";
}

// Takes the pairs in the order the listing must show, not in input order; no pairs give an empty
// listing.
std::string Listing(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string listing;
  for (const auto& [first, second] : entries) listing += Line(first, second);
  return listing;
}

// Runs filmlist through `platform` (`memory` itself, or a wrapper around it)
// with the command tail `tail`.
// The tag of the new listing in every run of these tests.
constexpr std::uint32_t kListingTag = 0x1234abcd;
// The name ends in the tag as hexadecimal digits, so it must change together with kListingTag.
const std::string kTaggedListing = ".fil.001.filmlist-new-1234abcd";

int RunFilmlist(MemoryPlatform& memory, Platform& platform, const std::string& tail = kCodeText) {
  memory.SetCommandTail(tail);
  memory.QueueRandomTags({kListingTag});
  return FilmlistMain(platform, kCode, {kStart, kPeriod});
}

int RunFilmlist(MemoryPlatform& memory, const std::string& tail = kCodeText) {
  return RunFilmlist(memory, memory, tail);
}

// A set makes the comparison independent of the order in which the platform reports its entries.
std::set<std::string> Names(const MemoryPlatform& platform) {
  const std::vector<std::string> entries = platform.Entries();
  return {entries.begin(), entries.end()};
}

// Position in Calls() of the first call matching `match`, or Calls().size().
std::size_t FirstCall(const FaultPlatform& platform,
                      const std::function<bool(const Call&)>& match) {
  const std::vector<Call>& calls = platform.Calls();
  // When nothing matches, the result is the number of calls, which is larger than any real
  // position. A test that compares positions must therefore also check that the later call was
  // found.
  return static_cast<std::size_t>(
      std::find_if(calls.begin(), calls.end(), match) - calls.begin());
}

// The count, among the calls of `op`, of the first one matching `match`
// (from 1): the `nth` of a fault that is to hit exactly that call.
std::uint64_t Ordinal(const std::vector<Call>& calls, Op op,
                      const std::function<bool(const Call&)>& match) {
  std::uint64_t n = 0;
  for (const Call& call : calls) {
    // Calls of other kinds do not count: if a file is the third one opened, the result is 3
    // however many reads lie between.
    if (call.op != op) continue;
    ++n;
    if (match(call)) return n;
  }
  // The function returns a value, so ASSERT and FAIL cannot be used in it; the failure is recorded
  // and 0 is returned, which is no valid count.
  ADD_FAILURE() << "no such call";
  return 0;
}

// Takes the first call with exactly this name. The result kNoHandle also serves as the answer that
// no such call was made, which the limit tests use.
FileHandle HandleOf(const std::vector<Call>& calls, Op op, const std::string& name) {
  for (const Call& call : calls) {
    if (call.op == op && call.name == name) return call.handle;
  }
  return kNoHandle;
}

// Recorded calls carry the name with a backslash, as the program passed it, whereas Entries()
// reports the same file as fil.fil/1 with a slash.
bool IsTemporary(const std::string& name) { return name.starts_with("fil.fil\\"); }

// Each temporary file was closed before the next one was created or opened,
// and no handle is left open.
void ExpectTemporariesClosedInTurn(const MemoryPlatform& memory, const FaultPlatform& platform) {
  // One variable is enough because at most one temporary file may be open; kNoHandle stands for
  // none.
  FileHandle open = kNoHandle;
  for (const Call& call : platform.Calls()) {
    if ((call.op == Op::kCreate || call.op == Op::kOpen) && IsTemporary(call.name)) {
      EXPECT_EQ(open, kNoHandle) << call.name << " opened while another is open";
      // A failed create or open gives no file to close, so it must not count as open.
      if (call.error == DosError::kNone) open = call.handle;
    } else if (call.op == Op::kClose && call.handle == open) {
      // A close counts even when it reports an error, which lets the join cases with a failing
      // close use this check too.
      open = kNoHandle;
    }
  }
  // Unlike the loop, this covers the two catalogues and the listing as well.
  EXPECT_EQ(memory.OpenHandleCount(), 0u);
}

// The two lists may differ in length; each file's lines are keyed by their own position from 1,
// which is how title n and note n belong together.
void AddCatalogue(MemoryPlatform& platform, const std::vector<std::string>& titles,
                  const std::vector<std::string>& notes) {
  platform.AddFile("film1.inf", Catalogue(titles));
  platform.AddFile("film2.inf", Catalogue(notes));
}

// --- The gate -------------------------------------------------------------

TEST(FilmlistGate, OnlyTheAccessCodeAloneStartsARun) {
  struct Case {
    const char* name;
    std::string tail;
    bool runs;
  };
  std::string otherByte = kCodeText;
  // Changes the third byte to a capital L. The case tests something just as long as the code has a
  // different byte there.
  otherByte[2] = 'L';
  // The last case shows that tab, space and 0x01 around the argument are separators and not part
  // of it, so the code between them is still accepted.
  const std::vector<Case> cases = {
      {"no argument", "", false},
      {"two arguments", kCodeText + " " + kCodeText, false},
      {"one byte more", kCodeText + "2", false},
      {"last byte missing", kCodeText.substr(0, 9), false},
      {"a byte in another case", otherByte, false},
      {"filmpack's code", test::CodeText(test::kFilmpackTestCode), false},
      {"the code between separators", "\t " + kCodeText + "\x01", true},
  };
  for (const Case& c : cases) {
    MemoryPlatform memory;
    FaultPlatform platform(memory);
    AddCatalogue(memory, {"Dach"}, {"1999"});
    // The status is 0 for refused and accepted starts alike; the cell and the listing make the
    // difference.
    EXPECT_EQ(RunFilmlist(memory, platform, c.tail), 0) << c.name;
    EXPECT_EQ(memory.CellWrites(), c.runs ? 1 : 0) << c.name;
    EXPECT_EQ(memory.FileExists("fil.001"), c.runs) << c.name;
    if (!c.runs) {
      // Without a single recorded file operation, the refusal must come before the catalogues are
      // opened.
      EXPECT_TRUE(platform.Calls().empty()) << c.name;
    }
    EXPECT_EQ(memory.ConsoleText() + memory.StdoutText(), "") << c.name;
  }
}

// --- Complete runs ------------------------------------------------------------

TEST(FilmlistRun, ListsTheEntriesInTitleSortOrderAndCleansUp) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  AddCatalogue(memory,
               {"Creme", "Alpen", "Blau", "Dach", "Haar", "Zorn", "Vase", "Post"},
               {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"});
  memory.AddFile("fil.001", "an old listing that is replaced");
  EXPECT_EQ(RunFilmlist(memory, platform), 0);
  // The order is that of the title sort, not of the alphabet, and each note number shows that the
  // note moved with its title.
  EXPECT_EQ(memory.FileText("fil.001"),
            Listing({{"Blau", "n3"}, {"Alpen", "n2"}, {"Creme", "n1"}, {"Haar", "n5"},
                     {"Dach", "n4"}, {"Vase", "n7"}, {"Zorn", "n6"}, {"Post", "n8"}}));
  EXPECT_EQ(Names(memory), (std::set<std::string>{"fil.001", "film1.inf", "film2.inf"}));
  EXPECT_EQ(memory.CellWrites(), 1);
  EXPECT_EQ(memory.ConsoleText() + memory.StdoutText() + memory.StderrText(), "");

  // One temporary file of 80 bytes per entry, fil.fil\1 to fil.fil\8.
  std::vector<std::string> created;
  for (const Call& call : platform.CallsOf(Op::kCreate)) created.push_back(call.name);
  // The files are numbered by input position and created in that order; the sorting decides later
  // in which order they are joined.
  EXPECT_EQ(created, (std::vector<std::string>{"fil.fil\\1", "fil.fil\\2", "fil.fil\\3",
                                               "fil.fil\\4", "fil.fil\\5", "fil.fil\\6",
                                               "fil.fil\\7", "fil.fil\\8"}));
  // The listing went into a new file, which was put in place of fil.001.
  ASSERT_EQ(platform.CallsOf(Op::kCreateReplacement).size(), 1u);
  // The lines are collected under the tagged name, and a separate replace step gives the file its
  // final name. Until that step an old fil.001 stays whole.
  EXPECT_EQ(platform.CallsOf(Op::kCreateReplacement)[0].name, kTaggedListing);
  ASSERT_EQ(platform.CallsOf(Op::kReplace).size(), 1u);
  EXPECT_EQ(platform.CallsOf(Op::kReplace)[0].name, kTaggedListing);
  EXPECT_EQ(platform.CallsOf(Op::kMakeDirectory).size(), 1u);
  EXPECT_EQ(platform.CallsOf(Op::kRemoveDirectory).size(), 1u);
  // The sort closed both input files before the listing was made.
  const FileHandle film1 = HandleOf(platform.Calls(), Op::kOpen, "film1.inf");
  const FileHandle film2 = HandleOf(platform.Calls(), Op::kOpen, "film2.inf");
  const std::size_t listing = FirstCall(platform, [](const Call& c) {
    return c.op == Op::kCreate && c.name == "fil.001";
  });
  EXPECT_LT(FirstCall(platform, [&](const Call& c) { return c.op == Op::kClose && c.handle == film1; }),
            listing);
  EXPECT_LT(FirstCall(platform, [&](const Call& c) { return c.op == Op::kClose && c.handle == film2; }),
            listing);
  ExpectTemporariesClosedInTurn(memory, platform);
}

// The two inputs are the stored bytes of the files, already scrambled, so a case can hold broken
// or cut lines; the listing is what must come out.
struct ShapeCase {
  const char* name;
  std::string film1;
  std::string film2;
  std::string listing;
};

TEST(FilmlistRun, CatalogueShapesReachTheListingAsRead) {
  // One A and 254 l make 255 bytes, the longest text a line can hold. Clean keeps a byte that
  // would scramble to CR or 0x1A from ending the line early.
  const std::string long255 = Clean(std::string("A").append(254, 'l'), 1);
  // The fifth byte is 0x1A - 5 - 253, which wraps to 0x18; adding position 5 and key 253 again
  // gives 0x1A.
  const std::string withEnd = "Abcd" + std::string(1, static_cast<char>(0x1A - 5 - KeyOf(1))) + "ef";
  // Titles decide how many entries there are: missing notes become empty and surplus ones are
  // ignored. A note stays with its title, so in the first shorter case x follows Tage to the last
  // line. The 300-byte case is 255 stored bytes plus 45 j, which are dropped without becoming an
  // entry. A 0x1A after two bytes of "Alpen" leaves the entry "Al", while one at the start of a
  // line leaves nothing.
  const std::vector<ShapeCase> cases = {
      {"empty catalogue", "", "", ""},
      {"one entry", Catalogue({"Zorn"}), Catalogue({"1980"}), Listing({{"Zorn", "1980"}})},
      {"film2.inf shorter", Catalogue({"Tage", "Tag", "Am"}), Catalogue({"x"}),
       Listing({{"Am", ""}, {"Tag", ""}, {"Tage", "x"}})},
      {"film2.inf empty", Catalogue({"Haar", "Dach"}), "", Listing({{"Haar", ""}, {"Dach", ""}})},
      {"film2.inf longer", Catalogue({"Dach"}), Catalogue({"d", "extra", "more"}),
       Listing({{"Dach", "d"}})},
      {"last line of film1.inf without a line end",
       Catalogue({"Dach", "Alpen"}).substr(0, Catalogue({"Dach", "Alpen"}).size() - 2),
       Catalogue({"d", "a"}), Listing({{"Alpen", "a"}, {"Dach", "d"}})},
      {"a line of 300 bytes keeps 255 and the next line is the next entry",
       Scrambled(long255, 1) + std::string(45, 'j') + "\r\n" + Scrambled("Zebra", 2) + "\r\n",
       Catalogue({"first", "second"}), Listing({{long255, "first"}, {"Zebra", "second"}})},
      {"0x1A ends the input; the bytes before it on its line are an entry",
       Catalogue({"Dach", "Haar"}) + Scrambled("Alpen", 3).substr(0, 2) + "\x1A" +
           Catalogue({"never", "read"}),
       Catalogue({"d", "h", "a", "n", "r"}), Listing({{"Al", "a"}, {"Haar", "h"}, {"Dach", "d"}})},
      {"0x1A at the start of a line adds no entry", Catalogue({"Dach"}) + "\x1A" + Catalogue({"Haar"}),
       Catalogue({"d", "h"}), Listing({{"Dach", "d"}})},
      {"a line whose scrambled form holds 0x1A ends the input there",
       Scrambled(withEnd, 1) + "\r\n" + Scrambled("Zweite", 2) + "\r\n", Catalogue({"s", "t"}),
       Listing({{"Abcd", "s"}})},
      {"a line longer than 78 bytes sorts on its first 78 and lists from the whole text",
       Catalogue({std::string(60, 'B') + "tail of the first text" + std::string(30, 'z'), "A"}),
       Catalogue({"b", "a"}),
       Listing({{"A", "a"}, {std::string(60, 'B') + "tail of the first text", "b"}})},
  };
  for (const ShapeCase& c : cases) {
    MemoryPlatform memory;
    FaultPlatform platform(memory);
    memory.AddFile("film1.inf", c.film1);
    memory.AddFile("film2.inf", c.film2);
    EXPECT_EQ(RunFilmlist(memory, platform), 0) << c.name;
    EXPECT_EQ(memory.FileText("fil.001"), c.listing) << c.name;
    // An empty catalogue still produces a listing file, of length zero, so its existence is
    // checked apart from its text.
    EXPECT_TRUE(memory.FileExists("fil.001")) << c.name;
    EXPECT_FALSE(memory.DirectoryExists("fil.fil")) << c.name;
    // The work directory is made and removed even when there are no entries to put in it.
    EXPECT_EQ(platform.CallsOf(Op::kMakeDirectory).size(), 1u) << c.name;
    // An empty catalogue counts as a complete listing too, so the cell is written once.
    EXPECT_EQ(memory.CellWrites(), 1) << c.name;
    ExpectTemporariesClosedInTurn(memory, platform);
  }
}

TEST(FilmlistRun, OneEntryIsListedWithoutSortingAndTheInputsStayOpenToTheEnd) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  AddCatalogue(memory, {"Dach"}, {"d"});
  EXPECT_EQ(RunFilmlist(memory, platform), 0);
  const FileHandle film1 = HandleOf(platform.Calls(), Op::kOpen, "film1.inf");
  // With two or more entries the sort closes the inputs; a single entry skips it, so the close
  // comes later in the run.
  const std::size_t closed = FirstCall(platform, [&](const Call& c) {
    return c.op == Op::kClose && c.handle == film1;
  });
  const std::size_t removed = FirstCall(platform, [](const Call& c) {
    return c.op == Op::kRemoveDirectory;
  });
  // Removing the work directory is the last step of joining, so a close after it lies at the end
  // of the run.
  EXPECT_LT(removed, closed);
  // Needed beside the line above: a missing close would yield the number of calls, and the
  // comparison there would pass by mistake.
  EXPECT_LT(closed, platform.Calls().size());
  EXPECT_EQ(memory.OpenHandleCount(), 0u);
}

TEST(FilmlistRun, EntriesOnePeriodApartShareTheirKey) {
  std::vector<std::string> titles;
  std::vector<std::string> notes;
  std::vector<std::pair<std::string, std::string>> expected;
  // Twelve entries with a period of 5: entries 1, 6 and 11 share key 253, and the third period is
  // only begun.
  for (int n = 1; n <= 2 * kPeriod + 2; ++n) {
    // The last letter runs from B to M, so the titles are already in order and the listing must
    // follow the input.
    titles.push_back(std::string("Titel ") + static_cast<char>('A' + n));
    notes.push_back("Notiz " + std::to_string(n));
    expected.emplace_back(titles.back(), notes.back());
  }
  MemoryPlatform platform;
  AddCatalogue(platform, titles, notes);
  // The same plain line scrambles alike one period later.
  const auto stored = catalogue::SplitCatalogueLines(Catalogue({"Gleich", "x", "x", "x", "x", "Gleich"}));
  // Indexes 0 and 5 are entries 1 and 6, one period apart, so equal text must be stored as equal
  // bytes.
  EXPECT_EQ(stored[0], stored[5]);
  EXPECT_EQ(RunFilmlist(platform), 0);
  EXPECT_EQ(platform.FileText("fil.001"), Listing(expected));
}

TEST(FilmlistRun, AScrambledCrSplitsALineIntoTwoEntries) {
  // Position 5 of entry 1 scrambles to CR: entry 1 is "Abcd", entry 2 holds
  // the line's last two bytes, read with entry 2's key, and takes film2.inf's
  // second line.
  const std::string plain = "Abcd" + std::string(1, static_cast<char>(0x0D - 5 - KeyOf(1))) + "ef";
  // The prepared fifth byte is 0x0D - 5 - 253, which wraps to 0x0B; position 5 and key 253 turn it
  // into 0x0D.
  const std::string stored = Scrambled(plain, 1);
  ASSERT_EQ(stored[4], '\r');
  std::string second;
  for (std::size_t i = 1; i <= 2; ++i) {
    // The two bytes after the CR were stored with positions 6 and 7 and key 253 but are read back
    // with positions 1 and 2 and key 254. The e is stored as h and read as i, the f is stored as j
    // and read as j, so entry 2 is "ij".
    second += static_cast<char>(static_cast<std::uint8_t>(stored[4 + i]) - i - KeyOf(2));
  }
  MemoryPlatform platform;
  platform.AddFile("film1.inf", stored + "\r\n");
  platform.AddFile("film2.inf", Catalogue({"s", "t"}));
  EXPECT_EQ(RunFilmlist(platform), 0);
  const std::string listing = platform.FileText("fil.001");
  // Two lines of 80 bytes each: 78 bytes of text columns and the CR LF.
  ASSERT_EQ(listing.size(), 160u);
  // Compared as a set because the order of the two entries is not the point here, just which texts
  // and notes they got.
  const std::set<std::string> lines = {listing.substr(0, 80), listing.substr(80)};
  EXPECT_EQ(lines, (std::set<std::string>{Line("Abcd", "s"), Line(second, "t")}));
  EXPECT_EQ(platform.CellWrites(), 1);
}

// --- The entry limit ------------------------------------------------------------

std::vector<std::string> Titles(int count) {
  std::vector<std::string> titles;
  // Counts down, so the input is in reverse order and a sorted listing differs from an unsorted
  // one in each run of more than one title.
  for (int n = count; n >= 1; --n) {
    char title[16];
    (void)std::snprintf(title, sizeof title, "Titel %03d", n);
    titles.emplace_back(title);
  }
  return titles;
}

TEST(FilmlistLimit, SevenHundredFiftyEntriesMakeACompleteListing) {
  MemoryPlatform platform;
  const std::vector<std::string> titles = Titles(750);
  AddCatalogue(platform, titles, {});
  EXPECT_EQ(RunFilmlist(platform), 0);
  std::vector<std::string> sorted = titles;
  // For these zero-padded titles plain byte order and the title sort agree, which does not hold
  // for titles in general.
  std::sort(sorted.begin(), sorted.end());
  std::string expected;
  for (const std::string& title : sorted) expected += Line(title, "");
  EXPECT_EQ(platform.FileText("fil.001"), expected);
  EXPECT_EQ(platform.CellWrites(), 1);
  EXPECT_EQ(Names(platform), (std::set<std::string>{"fil.001", "film1.inf", "film2.inf"}));
}

TEST(FilmlistLimit, TheSevenHundredFiftyFirstEntryStopsReadingAndTakesTheListingBack) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  // Nine titles more than are needed to pass the limit, so that reading on to the end of the file
  // would show.
  AddCatalogue(memory, Titles(760), {});
  memory.AddFile("fil.001", "an old listing");
  EXPECT_EQ(RunFilmlist(memory, platform), 0);
  EXPECT_EQ(Names(memory), (std::set<std::string>{"film1.inf", "film2.inf"}));
  EXPECT_EQ(memory.CellWrites(), 0);
  EXPECT_EQ(memory.ConsoleText() + memory.StdoutText(), "");
  const auto& calls = platform.Calls();
  // The entry that passes the limit still gets its temporary file, number 751; number 752 would
  // mean that reading had gone on.
  EXPECT_EQ(HandleOf(calls, Op::kCreate, "fil.fil\\752"), kNoHandle);
  EXPECT_NE(HandleOf(calls, Op::kCreate, "fil.fil\\751"), kNoHandle);
  // The new listing was made with all 751 lines and removed, never put in
  // place; then the old fil.001 was opened, closed and deleted.
  const FileHandle made = HandleOf(calls, Op::kCreateReplacement, kTaggedListing);
  std::size_t lines = 0;
  // Each line is written with one call, so counting the writes to the new listing's handle counts
  // its lines.
  for (const Call& call : calls) lines += call.op == Op::kWrite && call.handle == made ? 1 : 0;
  EXPECT_EQ(lines, 751u);
  EXPECT_TRUE(platform.CallsOf(Op::kReplace).empty());
  EXPECT_FALSE(memory.FileExists(kTaggedListing));
  const std::size_t opened = FirstCall(platform, [](const Call& c) {
    return c.op == Op::kOpen && c.name == "fil.001";
  });
  // Keeps the two accesses below inside the list; it also fails when fil.001 was not opened,
  // because the position is then the number of calls.
  ASSERT_LT(opened + 2, calls.size());
  // The three calls must follow each other directly, and the close must use the handle that the
  // open returned.
  EXPECT_EQ(calls[opened + 1].op, Op::kClose);
  EXPECT_EQ(calls[opened + 1].handle, calls[opened].handle);
  EXPECT_EQ(calls[opened + 2].op, Op::kDelete);
  EXPECT_EQ(calls[opened + 2].name, "fil.001");
  ExpectTemporariesClosedInTurn(memory, platform);
}

TEST(FilmlistLimit, TheListingPastTheLimitKeepsInputOrder) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  const std::vector<std::string> titles = Titles(751);
  AddCatalogue(memory, titles, {});
  // The removal of the new listing fails, so that it shows its lines: 751
  // temporary files, then it.
  platform.InjectFault({.op = Op::kDelete, .nth = 751 + 1, .error = DosError::kAccessDenied});
  EXPECT_EQ(RunFilmlist(memory, platform), 0);
  // Index 751 is delete number 752, the one the fault hits. This confirms that it is the new
  // listing and not a temporary file.
  ASSERT_EQ(platform.CallsOf(Op::kDelete).at(751).name, kTaggedListing);
  std::string expected;
  // The titles run from 751 down to 1 and appear in that order, so nothing was sorted once the
  // limit was passed.
  for (const std::string& title : titles) expected += Line(title, "");
  EXPECT_EQ(memory.FileText(kTaggedListing), expected);
  EXPECT_FALSE(memory.FileExists("fil.001"));
  // Even with all lines written, a listing past the limit is not reported as a success.
  EXPECT_EQ(memory.CellWrites(), 0);
}

// --- The work directory cannot be made -------------------------------------------

TEST(FilmlistWorkDirectory, ShowsTheErrorWaitsForEnterAndWritesNothing) {
  struct Case {
    const char* name;
    bool present;
    std::optional<Fault> fault;
    std::string code;
  };
  // The three cases end in a different number each: 5 when the directory exists, 3 for a path that
  // is not found, 150 for a write-protected device. The last shows that device errors are reported
  // here in the same way and do not stop the run.
  const std::vector<Case> cases = {
      {"fil.fil is there", true, std::nullopt, "5"},
      {"the path is not found", false,
       Fault{.op = Op::kMakeDirectory, .nth = 1, .error = DosError::kPathNotFound}, "3"},
      {"a device error", false,
       Fault{.op = Op::kMakeDirectory, .nth = 1, .error = DosError::kWriteProtected}, "150"},
  };
  for (const Case& c : cases) {
    MemoryPlatform memory;
    FaultPlatform platform(memory);
    AddCatalogue(memory, {"Dach", "Haar"}, {"d", "h"});
    if (c.present) memory.AddDirectory("fil.fil");
    if (c.fault) platform.InjectFault(*c.fault);
    // CR is the Enter key; the echo of the line then ends the console text as ok and CR LF.
    memory.QueueKeys("ok\r");
    EXPECT_EQ(RunFilmlist(memory, platform), 0) << c.name;
    EXPECT_EQ(memory.ConsoleText(),
              "\r\nError: " + c.code + "\r\nVerzeichnis konnte nicht erstelt werden.\r\nok\r\n")
        << c.name;
    // No key is left over, so the program read the whole line including Enter.
    EXPECT_EQ(memory.KeysLeft(), 0u) << c.name;
    EXPECT_TRUE(platform.CallsOf(Op::kCreate).empty()) << c.name;
    // A directory that this run did not make is not its to remove; in the first case it must still
    // be there afterwards.
    EXPECT_TRUE(platform.CallsOf(Op::kRemoveDirectory).empty()) << c.name;
    EXPECT_EQ(memory.DirectoryExists("fil.fil"), c.present) << c.name;
    EXPECT_EQ(memory.CellWrites(), 0) << c.name;
    EXPECT_EQ(memory.StdoutText(), "") << c.name;
    EXPECT_EQ(memory.OpenHandleCount(), 0u) << c.name;
    // Line input must be switched off again before the program ends, whichever way the wait is
    // left.
    EXPECT_FALSE(memory.InLineInput()) << c.name;
  }
}

TEST(FilmlistWorkDirectory, ABreakDuringTheWaitEndsWith255) {
  MemoryPlatform platform;
  AddCatalogue(platform, {"Dach"}, {"d"});
  platform.AddDirectory("fil.fil");
  platform.QueueBreak();
  // Status 255 sets a break apart from the status 0 that Enter gives after the same message.
  EXPECT_EQ(RunFilmlist(platform), 255);
  EXPECT_TRUE(platform.ConsoleText().ends_with("^C\r\n"));
  EXPECT_EQ(platform.CellWrites(), 0);
  EXPECT_FALSE(platform.InLineInput());
}

// --- File operations that stop on failure ----------------------------------------

struct StopCase {
  // Names the place in the program where the run stops, not the case. Several cases may share a
  // site, and they must then report the same location.
  const char* site;
  // Empty when the stop comes from a missing input file and no fault is injected.
  std::optional<Fault> fault;
  bool film1Missing = false;
  bool film2Missing = false;
  // Expected twice: as the return value and as the number in the message.
  int status;
  bool workDirectory;                 // fil.fil was made before the stop
  std::map<std::string, std::size_t> temporaries;  // made before it, with their sizes
};

// A stop removes on its way out what the run made in fil.fil, and fil.fil.
TEST(FilmlistStops, EveryStoppingFailureEndsWithItsErrorNumberAndRemovesTheWork) {
  // The counts follow from the order of work with three entries. Each temporary file is created,
  // written and closed before the next, so close 4 is film1.inf, after three temporary files. A
  // failing second write leaves file 1 with 80 bytes and file 2 with 0; a short write of 40 bytes
  // leaves 40 and gives error 101.
  const std::vector<StopCase> cases = {
      {"open film1.inf", std::nullopt, true, false, 2, false, {}},
      {"open film2.inf", std::nullopt, false, true, 2, false, {}},
      {"open film1.inf", Fault{.op = Op::kOpen, .nth = 1, .error = DosError::kTooManyOpenFiles},
       false, false, 4, false, {}},
      {"open film2.inf", Fault{.op = Op::kOpen, .nth = 2, .error = DosError::kAccessDenied},
       false, false, 5, false, {}},
      // Read 1 fills film1.inf's buffer for the end test; its 200-byte first
      // line needs read 2; read 3 is film2.inf's first.
      {"test the end of film1.inf", Fault{.op = Op::kRead, .nth = 1, .error = DosError::kDriveNotReady},
       false, false, 152, true, {}},
      {"read a line of film1.inf", Fault{.op = Op::kRead, .nth = 2, .error = DosError::kDeviceFault},
       false, false, 162, true, {}},
      {"read a line of film2.inf", Fault{.op = Op::kRead, .nth = 3, .error = DosError::kDeviceFault},
       false, false, 162, true, {}},
      {"create a temporary file", Fault{.op = Op::kCreate, .nth = 1, .error = DosError::kAccessDenied},
       false, false, 5, true, {}},
      {"create a temporary file", Fault{.op = Op::kCreate, .nth = 3, .error = DosError::kWriteProtected},
       false, false, 150, true, {{"fil.fil/1", 80}, {"fil.fil/2", 80}}},
      {"write a temporary file",
       Fault{.op = Op::kWrite, .nth = 1, .shortWrite = true, .shortCount = 40},
       false, false, 101, true, {{"fil.fil/1", 40}}},
      {"write a temporary file", Fault{.op = Op::kWrite, .nth = 2, .error = DosError::kWriteProtected},
       false, false, 150, true, {{"fil.fil/1", 80}, {"fil.fil/2", 0}}},
      {"close a temporary file", Fault{.op = Op::kClose, .nth = 1, .error = DosError::kInvalidHandle},
       false, false, 6, true, {{"fil.fil/1", 80}}},
      {"close film1.inf", Fault{.op = Op::kClose, .nth = 4, .error = DosError::kDriveNotReady},
       false, false, 152, true, {{"fil.fil/1", 80}, {"fil.fil/2", 80}, {"fil.fil/3", 80}}},
  };
  // The first group is the error number, padded to three digits as in 002; the second is the
  // location that is compared between cases.
  const std::regex message("Runtime error ([0-9]{3}) at ([0-9A-F]{4}:[0-9A-F]{4})\\.\r\n");
  std::map<std::string, std::string> locations;  // by site
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.site);
    MemoryPlatform memory;
    FaultPlatform platform(memory);
    if (!c.film1Missing) {
      // The first title has 200 bytes, so it does not fit into the first read of the buffer, and a
      // fault on the second read falls inside this line.
      memory.AddFile("film1.inf",
                       Catalogue({Clean(std::string("D").append(199, 'a'), 1), "Haar", "Alpen"}));
    }
    if (!c.film2Missing) memory.AddFile("film2.inf", Catalogue({"d", "h", "a"}));
    if (c.fault) platform.InjectFault(*c.fault);
    std::map<std::string, std::size_t> temporaries;
    // What fil.fil holds when the run begins to remove it: its first delete.
    platform.OnCall(Op::kDelete, 1, [&] {
      // Runs before anything is deleted, as the files are gone by the time the run returns. If
      // nothing is ever deleted the map stays empty, which the cases with {} expect.
      for (const std::string& name : memory.Entries()) {
        // The directory itself is also listed, as fil.fil/, and matches the prefix; FileExists
        // leaves it out.
        if (name.starts_with("fil.fil/") && memory.FileExists(name)) {
          temporaries[name] = memory.FileContents(name)->size();
        }
      }
    });
    EXPECT_EQ(RunFilmlist(memory, platform), c.status);
    std::smatch match;
    const std::string out = memory.StdoutText();
    ASSERT_TRUE(std::regex_match(out, match, message)) << out;
    EXPECT_EQ(std::stoi(match[1].str()), c.status);
    // emplace does not overwrite: the first case of a site stores its location, and a later one
    // gets that stored value back for the comparison.
    const auto [site, fresh] = locations.emplace(c.site, match[2].str());
    EXPECT_EQ(site->second, match[2].str()) << "one site, one location";
    // As many writes as bytes, so the message goes out one byte at a time.
    EXPECT_EQ(memory.StdoutWrites(), static_cast<int>(out.size()));
    EXPECT_EQ(temporaries, c.temporaries);
    // A stop while opening the catalogues comes before the work directory is made, so no removal
    // may be tried then.
    EXPECT_EQ(platform.CallsOf(Op::kRemoveDirectory).size(), c.workDirectory ? 1u : 0u);
    EXPECT_FALSE(memory.DirectoryExists("fil.fil"));
    std::vector<std::string> inputs;
    if (!c.film1Missing) inputs.push_back("film1.inf");
    if (!c.film2Missing) inputs.push_back("film2.inf");
    // The full list of entries shows that a stop leaves the inputs and nothing else, neither
    // temporary files nor a listing.
    EXPECT_EQ(memory.Entries(), inputs);
    EXPECT_FALSE(memory.FileExists("fil.001"));
    EXPECT_EQ(memory.CellWrites(), 0);
    EXPECT_EQ(memory.ConsoleText(), "");
    EXPECT_EQ(memory.OpenHandleCount(), 0u);
  }
  // Equal locations collapse in the set, so the sizes match only if no two sites share one.
  std::set<std::string> distinct;
  for (const auto& [site, location] : locations) distinct.insert(location);
  EXPECT_EQ(distinct.size(), locations.size()) << "every site has its own location";
  // The checks above compare locations with each other; this one fixes a single absolute value, so
  // a shift of the whole numbering is noticed as well.
  EXPECT_EQ(locations["close film1.inf"], "0002:0061");
}

// --- Joining the temporary files ----------------------------------------------------

// Entries 1 to 3 are Dach, Haar, Alpen; the listing order is 3, 2, 1.
// An old listing is there, which only a whole listing replaces.
const std::string kOldListing = "an old listing that only a whole one replaces\r\n";
// A second name for the tagged listing, used in the join tests beside kOldListing.
const std::string& kNewListing = kTaggedListing;
// Adds the old listing to the three entries, so that after a failed join the text of fil.001 shows
// whether it was replaced.
void AddJoinCatalogue(MemoryPlatform& platform) {
  AddCatalogue(platform, {"Dach", "Haar", "Alpen"}, {"d", "h", "a"});
  platform.AddFile("fil.001", kOldListing);
}
// The three lines of the whole listing, joined in the order Alpen, Haar, Dach wherever a case
// expects it.
const std::string kLineAlpen = Line("Alpen", "a");
const std::string kLineHaar = Line("Haar", "h");
const std::string kLineDach = Line("Dach", "d");

// A case gives its fault as a function because the count of the call to hit is not written down
// but looked up in a recorded run without faults.
struct JoinCase {
  const char* name;
  // Builds the fault from the calls of a run without faults.
  std::function<Fault(const std::vector<Call>&)> fault;
  std::string listing;                 // fil.001 after the run
  bool complete;                       // the completion cell is written
  std::set<std::string> leftOver;      // what remains of the work directory
};

TEST(FilmlistJoin, AFailedStepNeverStopsTheRunButAnIncompleteListingIsNoSuccess) {
  // The handle serves to find the call in the recorded run; what the fault takes along is the
  // call's count. That count fits the second run because both do the same up to the fault.
  const auto listingHandle = [](const std::vector<Call>& calls) {
    return HandleOf(calls, Op::kCreateReplacement, kNewListing);
  };
  // Entry 3, Alpen, comes first in the listing, so fil.fil\3 is the first temporary file to be
  // read.
  const auto firstTemporaryRead = [](const std::vector<Call>& calls) {
    return HandleOf(calls, Op::kOpen, "fil.fil\\3");
  };
  // Failures up to the replace step keep the old listing and leave the cell unwritten. Failures in
  // closing or deleting a temporary file, or in removing the directory, do not touch the listing's
  // content, so the run is still complete; at most some of the work directory remains.
  const std::vector<JoinCase> cases = {
      {"the new listing cannot be created",
       [](const auto& calls) {
         return Fault{.op = Op::kCreateReplacement,
                      .nth = Ordinal(calls, Op::kCreateReplacement,
                                     [](const Call& c) { return c.name == kNewListing; }),
                      .error = DosError::kAccessDenied};
       },
       kOldListing, false, {}},
      {"a line of fil.001 cannot be written",
       [&](const auto& calls) {
         const FileHandle h = listingHandle(calls);
         return Fault{.op = Op::kWrite,
                      .nth = Ordinal(calls, Op::kWrite, [&](const Call& c) { return c.handle == h; }),
                      .error = DosError::kWriteProtected};
       },
       kOldListing, false, {}},
      {"a line of fil.001 is written short",
       [&](const auto& calls) {
         const FileHandle h = listingHandle(calls);
         // One more than the first write to the listing is its second line. Ten of its 80 bytes
         // are written and no error is given, so the program has to compare the count.
         return Fault{.op = Op::kWrite,
                      .nth = Ordinal(calls, Op::kWrite, [&](const Call& c) { return c.handle == h; }) + 1,
                      .shortWrite = true,
                      .shortCount = 10};
       },
       kOldListing, false, {}},
      {"every write to fil.001 fails",
       [&](const auto& calls) {
         const FileHandle h = listingHandle(calls);
         // Here the fault persists, so the later lines fail as well; the run must still go through
         // all three temporary files.
         return Fault{.op = Op::kWrite,
                      .nth = Ordinal(calls, Op::kWrite, [&](const Call& c) { return c.handle == h; }),
                      .error = DosError::kDeviceFault,
                      .persistent = true};
       },
       kOldListing, false, {}},
      {"the new listing cannot be flushed",
       [&](const auto& calls) {
         const FileHandle h = listingHandle(calls);
         return Fault{.op = Op::kFlush,
                      .nth = Ordinal(calls, Op::kFlush, [&](const Call& c) { return c.handle == h; }),
                      .error = DosError::kDeviceFault};
       },
       kOldListing, false, {}},
      {"the new listing cannot be put in place",
       [](const auto&) {
         return Fault{.op = Op::kReplace, .nth = 1, .error = DosError::kAccessDenied};
       },
       kOldListing, false, {}},
      {"the folder cannot be flushed after the listing is in place",
       [](const auto&) {
         // The replacement has already happened, so fil.001 holds the new listing. The cell stays
         // unwritten all the same, because the new name may not have reached the disk.
         return Fault{.op = Op::kFlushFolder, .nth = 1, .error = DosError::kDriveNotReady};
       },
       kLineAlpen + kLineHaar + kLineDach, false, {}},
      {"the new listing cannot be closed",
       [&](const auto& calls) {
         const FileHandle h = listingHandle(calls);
         return Fault{.op = Op::kClose,
                      .nth = Ordinal(calls, Op::kClose, [&](const Call& c) { return c.handle == h; }),
                      .error = DosError::kDriveNotReady};
       },
       kOldListing, false, {}},
      {"a temporary file cannot be opened",
       [](const auto& calls) {
         // The first open of a temporary file comes after those of the two catalogues, which is
         // why the count is looked up by name.
         return Fault{.op = Op::kOpen,
                      .nth = Ordinal(calls, Op::kOpen, [](const Call& c) { return IsTemporary(c.name); }),
                      .error = DosError::kTooManyOpenFiles};
       },
       kOldListing, false, {}},
      {"a temporary file cannot be read",
       [&](const auto& calls) {
         const FileHandle h = firstTemporaryRead(calls);
         return Fault{.op = Op::kRead,
                      .nth = Ordinal(calls, Op::kRead, [&](const Call& c) { return c.handle == h; }),
                      .error = DosError::kDeviceFault};
       },
       kOldListing, false, {}},
      {"no temporary file can be read",
       [&](const auto& calls) {
         const FileHandle h = firstTemporaryRead(calls);
         return Fault{.op = Op::kRead,
                      .nth = Ordinal(calls, Op::kRead, [&](const Call& c) { return c.handle == h; }),
                      .error = DosError::kDeviceFault,
                      .persistent = true};
       },
       kOldListing, false, {}},
      {"a temporary file cannot be closed",
       [&](const auto& calls) {
         // The line was already read when the close fails, so the listing is whole and counts as a
         // success.
         const FileHandle h = firstTemporaryRead(calls);
         return Fault{.op = Op::kClose,
                      .nth = Ordinal(calls, Op::kClose, [&](const Call& c) { return c.handle == h; }),
                      .error = DosError::kDeviceFault};
       },
       kLineAlpen + kLineHaar + kLineDach, true, {}},
      {"a temporary file cannot be deleted",
       [](const auto& calls) {
         // The undeleted file keeps its directory from being removed, so both remain, yet the
         // listing is complete.
         return Fault{.op = Op::kDelete,
                      .nth = Ordinal(calls, Op::kDelete, [](const Call& c) { return c.name == "fil.fil\\2"; }),
                      .error = DosError::kAccessDenied};
       },
       kLineAlpen + kLineHaar + kLineDach, true, {"fil.fil/", "fil.fil/2"}},
      {"the work directory cannot be removed",
       [](const auto&) {
         return Fault{.op = Op::kRemoveDirectory, .nth = 1, .error = DosError::kAccessDenied};
       },
       kLineAlpen + kLineHaar + kLineDach, true, {"fil.fil/"}},
  };
  // The recorded run: same files, no fault. Its calls supply the counts for the cases, and its
  // listing is checked first because they would mean nothing if it were wrong.
  MemoryPlatform dryFiles;
  FaultPlatform dry(dryFiles);
  AddJoinCatalogue(dryFiles);
  ASSERT_EQ(RunFilmlist(dryFiles, dry), 0);
  ASSERT_EQ(dryFiles.FileText("fil.001"), kLineAlpen + kLineHaar + kLineDach);
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform memory;
    FaultPlatform platform(memory);
    AddJoinCatalogue(memory);
    // The fault is worked out from the calls of the run without faults, but injected into a new
    // platform that holds the same files.
    platform.InjectFault(c.fault(dry.Calls()));
    EXPECT_EQ(RunFilmlist(memory, platform), 0);
    EXPECT_EQ(memory.FileText("fil.001"), c.listing);
    // Whether the join succeeded or not, the tagged name must be gone: it was either moved to
    // fil.001 or removed.
    EXPECT_FALSE(memory.FileExists(kNewListing));
    EXPECT_EQ(memory.CellWrites(), c.complete ? 1 : 0);
    std::set<std::string> leftOver;
    for (const std::string& name : memory.Entries()) {
      // The prefix has no slash, so the directory entry is collected as well as the files in it.
      if (name.starts_with("fil.fil")) leftOver.insert(name);
    }
    EXPECT_EQ(leftOver, c.leftOver);
    EXPECT_EQ(memory.ConsoleText() + memory.StdoutText() + memory.StderrText(), "");
    // Every temporary file was still opened (or tried) and deleted (or tried).
    std::size_t opened = 0;
    std::size_t deleted = 0;
    for (const Call& call : platform.Calls()) {
      // Attempts are counted, not successes, so the expected three hold even when the open or the
      // delete is the step that fails.
      opened += call.op == Op::kOpen && IsTemporary(call.name) ? 1 : 0;
      deleted += call.op == Op::kDelete && IsTemporary(call.name) ? 1 : 0;
    }
    EXPECT_EQ(opened, 3u);
    EXPECT_EQ(deleted, 3u);
    ExpectTemporariesClosedInTurn(memory, platform);
  }
}

TEST(FilmlistJoin, ACellThatCannotBeWrittenIsReportedOnStandardError) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  AddJoinCatalogue(memory);
  platform.InjectFault({.op = Op::kCompletionCell, .nth = 1, .error = DosError::kAccessDenied});
  // The status stays 0, so the line on standard error is the one sign that the caller will not see
  // this run as a success.
  EXPECT_EQ(RunFilmlist(memory, platform), 0);
  EXPECT_EQ(memory.StderrText(), "filmlist: the completion cell could not be written (error 5)\n");
  // The cell comes last: when writing it fails, the new listing is already in place and stays
  // there.
  EXPECT_EQ(memory.FileText("fil.001"), kLineAlpen + kLineHaar + kLineDach);
}

}  // namespace
}  // namespace film
