// The catalogue writer: entries written as film1.inf and film2.inf that
// read back as they were given (CR LF line ends, no end mark, the files'
// spellings and permissions kept); fields a line cannot hold refused with
// the entry and the field; an entry whose line would be cut moved to a
// nearby line and reported, or refused when the order is kept or no line
// takes it; the window over the entries bounded by the key period; a dry
// run that writes nothing; new files private from their making and given
// their final permissions before their first byte; a write refused while
// an interrupted write's record is there, or while a catalogue file is
// read-only; old files that earlier versions
// laid aside put back in place of a missing file, and never removed.
#include "catalogue/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/entries.h"
#include "catalogue/folder.h"
#include "catalogue/lines.h"
#include "filmcall/catalogue_words.h"
#include "platform/files.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/fault_files.h"

namespace film::catalogue {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Line 7 has the key 48 with these: "Die Stra\xE1e" (cp437 "Die Straße")
// then stores its 9th byte 0xE1 as 0xE1 + 9 + 48 = 0x1A.
constexpr std::uint8_t kStart = 42;
constexpr std::uint16_t kPeriod = 17;
const std::string kStrasse = "Die Stra\xE1" "e";

WriteOptions Keys(std::uint8_t start, std::uint16_t period) {
  WriteOptions options;
  options.keys = {start, period};
  return options;
}

// A source over `entries`, counting how many it has handed out.
EntrySource SourceOf(const std::vector<Entry>& entries, std::size_t* given = nullptr) {
  auto next = std::make_shared<std::size_t>(0);
  return [&entries, next, given](Entry& entry) {
    if (*next == entries.size()) return SourceStep::kEnd;
    entry = entries[*next];
    ++*next;
    if (given != nullptr) *given = *next;
    return SourceStep::kEntry;
  };
}

std::vector<Entry> Numbered(std::size_t count) {
  std::vector<Entry> entries;
  for (std::size_t i = 1; i <= count; ++i) {
    entries.push_back({"Film " + std::to_string(i), i % 3 == 0 ? "" : "note " + std::to_string(i)});
  }
  return entries;
}

class WriterTest : public test::CatalogueDirectory {
 protected:
  void SetUp() override {
    test::CatalogueDirectory::SetUp();
    fs::remove(Cell());
    ASSERT_EQ(files::OpenFolder(files::HostSystem(), AT_FDCWD, dir_.string(), folder_), 0);
  }

  WriteResult Write(const std::vector<Entry>& entries, WriteOptions options = {}) {
    options.keys = {kStart, options.keys.period == 1 ? kPeriod : options.keys.period};
    moves_.clear();
    options.onMove = [this](const Move& move) { moves_.push_back(call::DescribeMove(move)); };
    return WriteCatalogue(folder_, SourceOf(entries), options);
  }

  // Every entry the folder's catalogue holds, read as filmlist reads it.
  std::vector<Entry> ReadBack(std::string_view titles = kTitlesName,
                              std::string_view notes = kNotesName) const {
    const CatalogueFolder folder(dir_.string());
    FolderFile t = folder.Open(titles);
    FolderFile n = folder.Open(notes);
    EXPECT_TRUE(t.Found() && n.Found());
    EntryReader reader(t, n, {kStart, kPeriod});
    std::vector<Entry> entries;
    TextLine title;
    TextLine note;
    while (reader.Next(title, note)) {
      entries.push_back({std::string(title.view()), std::string(note.view())});
    }
    CatalogueEnds ends;
    EXPECT_TRUE(reader.ReadEnds(ends));
    EXPECT_FALSE(ends.Cut());
    return entries;
  }

  // The old pair, written by hand as the old tools write it.
  void PutOldPair(const std::vector<Entry>& entries) {
    std::vector<std::string> titles;
    std::vector<std::string> notes;
    for (const Entry& e : entries) {
      titles.push_back(e.title);
      notes.push_back(e.note);
    }
    std::size_t line = 0;
    LineProblem problem{};
    WriteFile(dir_ / "film1.inf", Scramble(titles, {kStart, kPeriod}, line, problem));
    WriteFile(dir_ / "film2.inf", Scramble(notes, {kStart, kPeriod}, line, problem));
  }

  files::Folder folder_;
  std::vector<std::string> moves_;
};

TEST_F(WriterTest, EntriesReadBackAsGivenWithCrLfAndNoEndMark) {
  const std::vector<Entry> entries = {{"Abc", "x"}, {"", ""}, {"M\x81nchen", "n\x84he"}};
  const WriteResult result = Write(entries);
  ASSERT_EQ(result.outcome, WriteResult::Outcome::kWritten);
  EXPECT_EQ(result.entries, 3U);
  EXPECT_EQ(result.moved, 0U);
  EXPECT_EQ(ReadBack(), entries);
  const std::string titles = ReadFile(dir_ / "film1.inf");
  EXPECT_EQ(titles, ScrambledLine("Abc", 1, {kStart, kPeriod}) + "\r\n\r\n" +
                        ScrambledLine("M\x81nchen", 3, {kStart, kPeriod}) + "\r\n");
  EXPECT_EQ(test::NamesIn(dir_), (std::vector<std::string>{"film1.inf", "film2.inf"}));
}

TEST_F(WriterTest, ExistingFilesKeepTheirSpellingAndPermissions) {
  PutOldPair(Numbered(4));
  fs::rename(dir_ / "film1.inf", dir_ / "FILM1.INF");
  ASSERT_EQ(::chmod((dir_ / "FILM1.INF").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((dir_ / "film2.inf").c_str(), 0604), 0);
  const std::vector<Entry> entries = Numbered(9);
  const WriteResult result = Write(entries);
  ASSERT_EQ(result.outcome, WriteResult::Outcome::kWritten) << result.step;
  EXPECT_EQ(result.titlesName, "FILM1.INF");
  EXPECT_EQ(result.notesName, "film2.inf");
  EXPECT_EQ(test::NamesIn(dir_), (std::vector<std::string>{"FILM1.INF", "film2.inf"}));
  EXPECT_EQ(ReadBack(), entries);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "FILM1.INF").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  ASSERT_EQ(::stat((dir_ / "film2.inf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604U);
}

TEST_F(WriterTest, NewFilesGetTheUmasksPermissions) {
  const mode_t old = ::umask(027);
  const WriteResult result = Write(Numbered(2));
  ::umask(old);
  ASSERT_EQ(result.outcome, WriteResult::Outcome::kWritten);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "film2.inf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
}

struct FieldCase {
  const char* name;
  Entry bad;
  Reason reason;
  Field field;
  const char* text;
};

class WriterFieldTest : public WriterTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(WriterFieldTest, RefusedWithTheEntryAndFieldAndTheOldPairKept) {
  PutOldPair(Numbered(3));
  const std::string before1 = ReadFile(dir_ / "film1.inf");
  const std::string before2 = ReadFile(dir_ / "film2.inf");
  std::vector<Entry> entries = Numbered(5);
  entries.push_back(GetParam().bad);
  const WriteResult result = Write(entries);
  ASSERT_EQ(result.outcome, WriteResult::Outcome::kRefused);
  EXPECT_EQ(result.refusal.reason, GetParam().reason);
  EXPECT_EQ(result.refusal.entry, 6U);
  EXPECT_EQ(result.refusal.field, GetParam().field);
  EXPECT_EQ(call::DescribeRefusal(result.refusal, "row"), GetParam().text);
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), before1);
  EXPECT_EQ(ReadFile(dir_ / "film2.inf"), before2);
  EXPECT_EQ(test::NamesIn(dir_), (std::vector<std::string>{"film1.inf", "film2.inf"}));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, WriterFieldTest,
    ::testing::Values(
        FieldCase{"CarriageReturn", {"a\rb", ""}, Reason::kHoldsCarriageReturn, Field::kTitle,
                  "row 6, title: holds a line break (CR), which a catalogue line cannot hold"},
        FieldCase{"LineFeed", {"a", "x\ny"}, Reason::kHoldsLineFeed, Field::kNote,
                  "row 6, note: holds a line break (LF), which a catalogue line cannot hold"},
        FieldCase{"Nul", {std::string("a\0b", 3), ""}, Reason::kHoldsNul, Field::kTitle,
                  "row 6, title: holds the byte 0, which a catalogue line cannot hold"},
        FieldCase{"TooLong", {"a", std::string(256, 'n')}, Reason::kTooLong, Field::kNote,
                  "row 6, note: 256 bytes in code page 437, more than the 255 a catalogue line "
                  "holds"}),
    [](const auto& info) { return std::string(info.param.name); });

// A field of `length` bytes whose stored form at line 1 holds only 'k' and
// 'l' (a field of one repeated byte that long is cut on every line: its
// stored bytes take nearly every value).
std::string WholeAtLineOne(std::size_t length) {
  std::string field;
  for (std::size_t i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>('k' - (i + 1) - kStart);
    if (byte == 0 || byte == '\n' || byte == '\r') ++byte;
    field += static_cast<char>(byte);
  }
  return field;
}

TEST_F(WriterTest, LongestFieldIsStored) {
  const std::vector<Entry> entries = {{WholeAtLineOne(255), WholeAtLineOne(255)}};
  ASSERT_EQ(Write(entries).outcome, WriteResult::Outcome::kWritten);
  EXPECT_EQ(ReadBack(), entries);
}

TEST_F(WriterTest, EntryWhoseLineWouldBeCutIsMovedAndReported) {
  std::vector<Entry> entries = Numbered(12);
  entries[6] = {kStrasse, "Krimi"};
  const WriteResult result = Write(entries);
  ASSERT_EQ(result.outcome, WriteResult::Outcome::kWritten);
  EXPECT_EQ(result.moved, 2U);
  ASSERT_EQ(moves_.size(), 2U);
  EXPECT_EQ(moves_[0],
            "\"Die Straße\" is entry 8 now, not 7: at line 7 its 9th byte would be stored as "
            "0x1A, which ends the file for filmlist");
  EXPECT_EQ(moves_[1], "\"Film 8\" is entry 7 now, not 8: it changed places with \"Die Straße\"");
  std::vector<Entry> expected = entries;
  std::swap(expected[6], expected[7]);
  EXPECT_EQ(ReadBack(), expected);
  const std::string titles = ReadFile(dir_ / "film1.inf");
  EXPECT_EQ(titles.find('\x1A'), std::string::npos);
}

TEST_F(WriterTest, NoteCutByACarriageReturnIsMovedToo) {
  // At line 3 (key 44) the note "\xE0" stores its 1st byte as
  // 0xE0 + 1 + 44 = 0x10D, a CR; at line 4 it is whole.
  std::vector<Entry> entries = Numbered(6);
  entries[2] = {"Gamma", "\xE0"};
  const WriteResult result = Write(entries);
  ASSERT_EQ(result.outcome, WriteResult::Outcome::kWritten);
  ASSERT_FALSE(moves_.empty());
  EXPECT_EQ(moves_[0],
            "\"Gamma\" is entry 4 now, not 3: at line 3 the 1st byte of its note would be stored "
            "as CR, which ends a line for filmlist");
  EXPECT_EQ(ReadBack().size(), 6U);
}

TEST_F(WriterTest, TwoCutEntriesMendedByOneSwap) {
  // "Die Straße" is cut at line 7 and whole at line 8; an entry cut at line 8
  // and whole at line 7 swaps with it, so two lines are mended by two moves.
  // At line 8 (key 49) a first byte 0x1A - 1 - 49 = 0xE8 is stored as 0x1A.
  std::vector<Entry> entries = Numbered(12);
  entries[6] = {kStrasse, ""};
  entries[7] = {"\xE8", ""};
  const WriteResult result = Write(entries);
  ASSERT_EQ(result.outcome, WriteResult::Outcome::kWritten);
  EXPECT_EQ(result.moved, 2U);
  ASSERT_EQ(moves_.size(), 2U);
  EXPECT_EQ(moves_[1],
            "\"Φ\" is entry 7 now, not 8: at line 8 its 1st byte would be stored as 0x1A, which "
            "ends the file for filmlist");
}

TEST_F(WriterTest, KeptOrderRefusesTheCutEntry) {
  PutOldPair(Numbered(2));
  const std::string before = ReadFile(dir_ / "film1.inf");
  std::vector<Entry> entries = Numbered(12);
  entries[6] = {kStrasse, ""};
  WriteOptions options;
  options.keepOrder = true;
  const WriteResult result = Write(entries, options);
  ASSERT_EQ(result.outcome, WriteResult::Outcome::kRefused);
  EXPECT_EQ(result.refusal.reason, Reason::kCutInPlace);
  EXPECT_EQ(call::DescribeRefusal(result.refusal),
            "entry 7 \"Die Straße\": at line 7 its 9th byte would be stored as 0x1A, which ends "
            "the file for filmlist, and the order is to be kept");
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), before);
  EXPECT_EQ(test::NamesIn(dir_), (std::vector<std::string>{"film1.inf", "film2.inf"}));
}

TEST_F(WriterTest, NoArrangementRefusesAndSuggestsARespelling) {
  // With a period of 1 every line has the key 35: "Die Straße" stores its
  // 9th byte as 0xE1 + 9 + 35 = 0x10D, a CR, on every line.
  std::vector<Entry> entries = Numbered(5);
  entries[2] = {kStrasse, ""};
  WriteResult result =
      WriteCatalogue(folder_, SourceOf(entries), Keys(35, 1));
  ASSERT_EQ(result.outcome, WriteResult::Outcome::kRefused);
  EXPECT_EQ(result.refusal.reason, Reason::kNoPlace);
  EXPECT_EQ(call::DescribeRefusal(result.refusal),
            "entry 3 \"Die Straße\": at line 3 its 9th byte would be stored as CR, which ends a "
            "line for filmlist, and no line near it takes it and the entry there whole; respell "
            "its 9th character \"ß\"");
  EXPECT_TRUE(test::NamesIn(dir_).empty());
  // A single entry has no partner: line 1 with the key 48 stores 0x1A.
  const std::vector<Entry> single = {{kStrasse, ""}};
  result = WriteCatalogue(folder_, SourceOf(single),
                          Keys(48, kPeriod));
  ASSERT_EQ(result.outcome, WriteResult::Outcome::kRefused);
  EXPECT_EQ(result.refusal.reason, Reason::kNoPlace);
  EXPECT_EQ(result.refusal.cut.stored, 0x1A);
  EXPECT_TRUE(test::NamesIn(dir_).empty());
}

TEST_F(WriterTest, WindowOverTheEntriesIsBoundedByTheKeyPeriod) {
  // Line L is handed on before the source is asked for entry L + 2 * period.
  const std::vector<Entry> entries = Numbered(400);
  std::size_t given = 0;
  std::size_t worst = 0;
  WriteOptions options = Keys(kStart, kPeriod);
  options.dryRun = true;
  options.onLine = [&](std::size_t line, std::string_view, std::string_view) {
    worst = std::max(worst, given - std::min(given, line));
  };
  const WriteResult result = WriteCatalogue(folder_, SourceOf(entries, &given), options);
  EXPECT_EQ(result.entries, 400U);
  EXPECT_LE(worst, 2U * kPeriod);
  EXPECT_GT(worst, 0U);
}

TEST_F(WriterTest, DryRunWritesNothingAndHandsOnEveryLine) {
  PutOldPair(Numbered(3));
  const std::string before = ReadFile(dir_ / "film1.inf");
  std::vector<Entry> entries = Numbered(9);
  entries[6] = {kStrasse, ""};
  std::vector<Entry> lines;
  WriteOptions options;
  options.dryRun = true;
  options.onLine = [&](std::size_t line, std::string_view title, std::string_view note) {
    EXPECT_EQ(line, lines.size() + 1);
    lines.push_back({std::string(title), std::string(note)});
  };
  const WriteResult result = Write(entries, options);
  EXPECT_EQ(result.outcome, WriteResult::Outcome::kWritten);
  EXPECT_EQ(result.moved, 2U);
  std::swap(entries[6], entries[7]);
  EXPECT_EQ(lines, entries);
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), before);
  EXPECT_EQ(test::NamesIn(dir_), (std::vector<std::string>{"film1.inf", "film2.inf"}));
}

TEST_F(WriterTest, NewFilesAKilledWriteLeftAreRemovedOthersKept) {
  WriteFile(dir_ / ".film1.inf.filmcall-new-0a1b2c3d", "left");
  WriteFile(dir_ / ".film2.inf.filmcall-new-00000000", "left");
  WriteFile(dir_ / ".film2.inf.filmcall-new-0000000", "short");
  WriteFile(dir_ / ".film2.inf.filmcall-new-0000000g", "not hex");
  fs::create_directory(dir_ / ".film1.inf.filmcall-new-11111111");
  ASSERT_EQ(Write(Numbered(2)).outcome, WriteResult::Outcome::kWritten);
  EXPECT_EQ(test::NamesIn(dir_),
            (std::vector<std::string>{".film1.inf.filmcall-new-11111111",
                                      ".film2.inf.filmcall-new-0000000",
                                      ".film2.inf.filmcall-new-0000000g", "film1.inf",
                                      "film2.inf"}));
}

TEST_F(WriterTest, SourceThatFailsLeavesNothing) {
  PutOldPair(Numbered(3));
  const std::string before = ReadFile(dir_ / "film2.inf");
  std::size_t asked = 0;
  const WriteResult result = WriteCatalogue(
      folder_,
      [&](Entry& entry) {
        if (++asked > 50) return SourceStep::kFailed;
        entry = {"t", "n"};
        return SourceStep::kEntry;
      },
      Keys(kStart, kPeriod));
  EXPECT_EQ(result.outcome, WriteResult::Outcome::kSourceFailed);
  EXPECT_EQ(ReadFile(dir_ / "film2.inf"), before);
  EXPECT_EQ(test::NamesIn(dir_), (std::vector<std::string>{"film1.inf", "film2.inf"}));
}

// A kill at every call of a write with umask 0: whatever new file it
// leaves is either private (0600, as made) and empty, or has the old
// file's permissions already; no new file ever has more.
TEST_F(WriterTest, NewFilesArePrivateFromTheirMakingAndHaveTheOldModeBeforeTheirFirstByte) {
  const mode_t umask = ::umask(0);
  const std::vector<Entry> entries = Numbered(3000);
  const auto putOld = [&] {
    for (const std::string& name : test::NamesIn(dir_)) fs::remove(dir_ / name);
    PutOldPair(Numbered(4));
    ASSERT_EQ(::chmod((dir_ / "film1.inf").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((dir_ / "film2.inf").c_str(), 0604), 0);
  };
  // The write alone through `system`, killed at its call `killAt` (0: none).
  const auto writeThrough = [&](test::FaultFiles& system, std::size_t killAt) {
    files::Folder folder;
    EXPECT_EQ(files::OpenFolder(system, AT_FDCWD, dir_.string(), folder), 0);
    system.Reset();
    system.failAt = killAt;
    system.dead = true;
    return WriteCatalogue(folder, SourceOf(entries), Keys(kStart, kPeriod));
  };
  putOld();
  test::FaultFiles clean;
  ASSERT_EQ(writeThrough(clean, 0).outcome, WriteResult::Outcome::kWritten);
  std::size_t privateSeen = 0;
  std::size_t writtenSeen = 0;
  for (std::size_t n = 1; n <= clean.calls; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n) + " (" + clean.names[n - 1] + ")");
    putOld();
    test::FaultFiles killed;
    (void)writeThrough(killed, n);
    for (const auto& [stem, final] : {std::pair{".film1.inf.filmcall-new-", 0640U},
                                      std::pair{".film2.inf.filmcall-new-", 0604U}}) {
      for (const std::string& name : test::NamesIn(dir_)) {
        if (!files::IsTaggedName(name, stem)) continue;
        struct stat info {};
        ASSERT_EQ(::stat((dir_ / name).c_str(), &info), 0);
        const mode_t mode = info.st_mode & 07777;
        EXPECT_TRUE(mode == 0600U || mode == final) << name << std::oct << " mode " << mode;
        if (mode == 0600U) ++privateSeen;
        if (info.st_size > 0) {
          EXPECT_EQ(mode, final) << name << " holds bytes";
          ++writtenSeen;
        }
      }
    }
  }
  ::umask(umask);
  EXPECT_GT(privateSeen, 0U);
  EXPECT_GT(writtenSeen, 0U);
}

TEST_F(WriterTest, AnInterruptedWritesRecordStopsTheWriteUntilItIsSettled) {
  PutOldPair(Numbered(3));
  const std::string before = ReadFile(dir_ / "film1.inf");
  WriteFile(dir_ / ".filmcall-intent-0a1b2c3d", "film intent 1\n");
  const WriteResult result = Write(Numbered(5));
  EXPECT_EQ(result.outcome, WriteResult::Outcome::kUnsettled);
  EXPECT_EQ(result.pending, ".filmcall-intent-0a1b2c3d");
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), before);
  EXPECT_EQ(test::NamesIn(dir_),
            (std::vector<std::string>{".filmcall-intent-0a1b2c3d", "film1.inf", "film2.inf"}));
}

// Where permissions cannot be set (EPERM, ENOSYS, EOPNOTSUPP: FAT, a FAT
// stick through FUSE) the pair is written all the same.
TEST_F(WriterTest, WherePermissionsCannotBeSetThePairIsWrittenAllTheSame) {
  for (const int error : {EPERM, ENOSYS, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(error));
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    PutOldPair(Numbered(3));
    test::FaultFiles system;
    system.permissionsError = error;
    files::Folder folder;
    ASSERT_EQ(files::OpenFolder(system, AT_FDCWD, dir_.string(), folder), 0);
    const std::vector<Entry> entries = Numbered(5);
    WriteOptions options;
    options.keys = {kStart, kPeriod};
    const WriteResult result = WriteCatalogue(folder, SourceOf(entries), options);
    EXPECT_EQ(result.outcome, WriteResult::Outcome::kWritten) << result.step;
    EXPECT_EQ(ReadBack(), entries);
    EXPECT_EQ(test::NamesIn(dir_), (std::vector<std::string>{"film1.inf", "film2.inf"}));
    const auto changes = std::count(system.names.begin(), system.names.end(), "chmod");
    EXPECT_GT(changes, 0) << "no mode change was tried";
  }
}

// A catalogue file without its owner's write bit is one its owner chose
// not to change: the write is refused, naming it as spelled, before
// anything in the folder changes (a new file a killed write left stays
// too), whoever runs it; a file the group alone may not write is written.
TEST_F(WriterTest, AReadOnlyCatalogueFileRefusesTheWriteAndNothingChanges) {
  struct Case {
    const char* name;
    std::string titles;  // the titles file's name
    mode_t titlesMode;
    mode_t notesMode;
    bool linked;  // film1.inf is a link of one's own to the titles file
    std::vector<std::string> refused;
  };
  const std::vector<Case> cases = {
      {"film1.inf read-only", "film1.inf", 0444, 0644, false, {"film1.inf"}},
      {"film2.inf read-only", "film1.inf", 0644, 0444, false, {"film2.inf"}},
      {"both read-only", "film1.inf", 0444, 0400, false, {"film1.inf", "film2.inf"}},
      {"its capital spelling read-only", "FILM1.INF", 0555, 0644, false, {"FILM1.INF"}},
      {"a link to a read-only file", "titles.txt", 0444, 0644, true, {"film1.inf"}},
      {"only the owner may write", "film1.inf", 0600, 0644, false, {}},
      {"the group and others may not", "film1.inf", 0644, 0604, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    PutOldPair(Numbered(3));
    if (c.titles != "film1.inf") fs::rename(dir_ / "film1.inf", dir_ / c.titles);
    if (c.linked) fs::create_symlink(c.titles, dir_ / "film1.inf");
    WriteFile(dir_ / ".film1.inf.filmcall-new-0a1b2c3d", "left by a killed write");
    ASSERT_EQ(::chmod((dir_ / c.titles).c_str(), c.titlesMode), 0);
    ASSERT_EQ(::chmod((dir_ / "film2.inf").c_str(), c.notesMode), 0);
    const std::vector<std::string> before = test::NamesIn(dir_);
    const std::string titles = ReadFile(dir_ / c.titles);
    const std::string notes = ReadFile(dir_ / "film2.inf");
    const WriteResult result = Write(Numbered(5));
    if (c.refused.empty()) {
      EXPECT_EQ(result.outcome, WriteResult::Outcome::kWritten) << result.step;
      EXPECT_EQ(ReadBack(c.linked ? "film1.inf" : c.titles), Numbered(5));
      continue;
    }
    EXPECT_EQ(result.outcome, WriteResult::Outcome::kReadOnly);
    EXPECT_EQ(result.readOnly, c.refused);
    EXPECT_EQ(test::NamesIn(dir_), before);
    EXPECT_EQ(ReadFile(dir_ / c.titles), titles);
    EXPECT_EQ(ReadFile(dir_ / "film2.inf"), notes);
    EXPECT_EQ(c.linked, fs::is_symlink(dir_ / "film1.inf"));
    // A dry run tells what the write would meet.
    WriteOptions dry;
    dry.dryRun = true;
    EXPECT_EQ(Write(Numbered(5), dry).outcome, WriteResult::Outcome::kReadOnly);
  }
}

// Old files that writes of earlier versions laid aside, without a record.
struct AsideCase {
  const char* name;
  std::vector<std::string> files;  // besides the aside file
  bool othersFile;                 // the aside file belongs to another user
  bool putBack;
};

class WriterAsideTest : public WriterTest, public ::testing::WithParamInterface<AsideCase> {};

TEST_P(WriterAsideTest, IsPutBackOnlyInPlaceOfAMissingFileAndNeverRemoved) {
  const AsideCase& c = GetParam();
  if (c.othersFile && ::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file away";
  const std::string aside = ".film1.inf.filmcall-old-0a1b2c3d";
  const std::string oldTitles = "old titles\r\n";
  WriteFile(dir_ / aside, oldTitles);
  if (c.othersFile) {
    ASSERT_EQ(::chown((dir_ / aside).c_str(), 65534, 65534), 0);
  }
  for (const std::string& name : c.files) WriteFile(dir_ / name, "kept\r\n");
  const std::vector<PutBack> back = PutBackLeftAside(folder_);
  if (c.putBack) {
    ASSERT_EQ(back.size(), 1U);
    EXPECT_EQ(back.front().aside, aside);
    EXPECT_EQ(back.front().output, "film1.inf");
    EXPECT_EQ(ReadFile(dir_ / "film1.inf"), oldTitles);
    EXPECT_FALSE(fs::exists(dir_ / aside));
  } else {
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(ReadFile(dir_ / aside), oldTitles);
  }
  if (fs::exists(dir_ / ".filmcall-intent-00000000")) {
    EXPECT_EQ(Write(Numbered(2)).outcome, WriteResult::Outcome::kUnsettled);
    return;
  }
  // A whole write leaves an aside file beside its own file alone.
  ASSERT_EQ(Write(Numbered(2)).outcome, WriteResult::Outcome::kWritten);
  EXPECT_EQ(ReadBack(), Numbered(2));
  EXPECT_EQ(fs::exists(dir_ / aside), !c.putBack);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterAsideTest,
    ::testing::Values(AsideCase{"MissingTitles", {"film2.inf"}, false, true},
                      AsideCase{"BesideItsFile", {"film1.inf", "film2.inf"}, false, false},
                      AsideCase{"BesideAnotherSpelling", {"FILM1.INF", "film2.inf"}, false, false},
                      AsideCase{"AnotherUsers", {"film2.inf"}, true, false},
                      AsideCase{"BesideARecord", {"film2.inf", ".filmcall-intent-00000000"},
                                false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace film::catalogue
