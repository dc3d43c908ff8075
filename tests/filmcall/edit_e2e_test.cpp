// filmcall add, edit and remove run as a user runs them: the built
// filmcall_testcell on a temporary catalogue folder under a pseudo-terminal,
// the catalogue compared through filmcall export before and after. A removal
// that brings "Die Straße" to a line whose key would cut it, the entry past
// the listing's limit, a read-only folder or catalogue file, a folder
// another run holds, one whose readers lock it, a catalogue that is cut
// already, dry runs and wrong command lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/lines.h"
#include "catalogue/writer.h"
#include "film_settings.h"
#include "filmcall/catalogue_words.h"
#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/held_lock.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/holding_child.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunResult;
using test::WriteFile;

// The fixtures and the expected bytes below are scrambled with these two values. With others, what
// Put writes would not read back as the plain text that the tests expect.
constexpr std::uint8_t kStart = settings::kFilmlistKeyStart;
constexpr std::uint16_t kPeriod = settings::kFilmlistKeyPeriod;
// The last result line of a change written by `command`.
std::string Older(const std::string& command) {
  // A written change ends its standard output with this line. The dry runs and the edit that
  // changes nothing are expected without it.
  return command + ": the packed files and fil.001 are older now: filmcall pack, filmcall list\n";
}

// Both fields hold stored bytes, not UTF-8: in kThree the ü of "München" is the single byte 0x81,
// while the export and the result lines give it as UTF-8.
struct Entry {
  std::string title;  // code page 437
  std::string note;
};

// Entry n of a plain fixture, whole at line n.
Entry CleanEntry(std::size_t n) {
  // The line number goes in twice, in the text and as the line the text must be whole at. An entry
  // made for line n and put on another line has no such promise, so build fixtures with n equal to
  // the entry's place.
  return {test::CleanLine("Film " + std::to_string(n), n, {kStart, kPeriod}),
          test::CleanLine("note " + std::to_string(n), n, {kStart, kPeriod})};
}

// True when `text` stored at line `line` would hold CR or 0x1A.
bool CutAt(const std::string& text, std::size_t line) {
  // ScrambledLine gives the line without its CR LF, so a CR found here comes from the text itself
  // and would end the line early.
  const std::string stored = catalogue::ScrambledLine(text, line, {kStart, kPeriod});
  return stored.find_first_of(std::string("\r\x1A", 2)) != std::string::npos;
}

// Each stored line of a catalogue file: none holds CR or 0x1A, each ends in
// CR LF; the count of lines.
std::size_t CheckStoredLines(const std::string& bytes) {
  // Walks from one CR LF to the next. For "ab\r\ncd\r\n" the ends are found at 2 and 6, `from`
  // goes 0, 4, 8, and the count is 2; an empty file gives 0.
  std::size_t lines = 0;
  std::size_t from = 0;
  while (from < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", from);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF at byte " << from;
    // Without this break a last line lacking CR LF would loop for good: npos + 2 wraps round to 1
    // and the search would start again near the front.
    if (end == std::string::npos) break;
    const std::string line = bytes.substr(from, end - from);
    // The search above stops only at the pair CR LF, so a lone CR stays inside `line` and is
    // caught here together with 0x1A.
    EXPECT_EQ(line.find_first_of(std::string("\r\x1A", 2)), std::string::npos)
        << "line " << lines + 1 << " would be cut";
    ++lines;
    from = end + 2;
  }
  return lines;
}

// Put writes the pair of files straight from the scrambler, without filmcall; Filmcall then runs
// the command under test. The outcome is read in two ways: Export shows what the catalogue says,
// through filmcall itself, and Pair gives the raw bytes for tests that expect no write.
class EditE2e : public test::FilmcallFolder {
 protected:
  // Titles and notes are gathered in one order, so line n of both files belongs to entry n. Put
  // does not test whether an entry is whole at its line; the caller must choose texts that are, or
  // the commands refuse the catalogue as cut.
  void Put(const std::vector<Entry>& entries, const fs::path& folder) {
    std::vector<std::string> titles;
    std::vector<std::string> notes;
    for (const Entry& e : entries) {
      titles.push_back(e.title);
      notes.push_back(e.note);
    }
    WriteFile(folder / "film1.inf", test::ScrambledCatalogue(titles, {kStart, kPeriod}));
    WriteFile(folder / "film2.inf", test::ScrambledCatalogue(notes, {kStart, kPeriod}));
  }
  void Put(const std::vector<Entry>& entries) { Put(entries, dir_); }

  // A run that did not exit by itself fails the test here but does not stop it, so callers can
  // compare exitStatus straight away.
  RunResult Filmcall(std::vector<std::string> args) {
    RunResult result = test::Run(Call(std::move(args)));
    EXPECT_TRUE(result.exited) << result.Describe();
    return result;
  }

  // The catalogue as filmcall export gives it (the CSV text).
  std::string Export() {
    // This starts filmcall a second time, in the same folder, and needs exit status 0. Tests of a
    // refused change compare Pair instead, which needs no run.
    const RunResult result = Filmcall({"export"});
    EXPECT_EQ(result.exitStatus, 0) << result.Describe();
    return result.standardOutput;
  }

  // The two files' bytes, for "nothing written".
  std::string Pair() const {
    // The bar keeps bytes that wander from one file to the other from going unseen: "ab" with "c"
    // and "a" with "bc" would be equal if simply joined. The names are the lower-case ones, so
    // this does not suit a test that renames a file.
    return ReadFile(dir_ / "film1.inf") + "|" + ReadFile(dir_ / "film2.inf");
  }
};

// Many expected messages count on these being three entries: an added one is entry 4, and 4 is the
// first number that does not exist. "Das Bot" is the misspelling that the edit test corrects, and
// the commas in its note make the export quote that field.
const std::vector<Entry> kThree = {
    {"Das Bot", "1981, Drama, 149 Min."}, {"M\x81nchen", "2005"}, {"Solaris", "1972"}};

// The title is bare in the exported row and the note is in double quotes, because only the note
// holds the delimiter. The result line quotes both fields whatever they hold.
TEST_F(EditE2e, AddAppendsAndSaysSo) {
  Put(kThree);
  const std::string before = Export();
  const RunResult result = Filmcall({"add", "Das Boot", "1981, Drama, 149 Min."});
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardOutput,
            std::string("add: added entry 4: \"Das Boot\" / \"1981, Drama, 149 Min.\"\n") +
                Older("add"));
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(Export(), before + "Das Boot,\"1981, Drama, 149 Min.\"\r\n");
}

// The "--" ends the options, so "-30- Straße" is taken as the title. Without it a title beginning
// with a dash is refused as an unknown option, which the AddDashTitle row below checks.
TEST_F(EditE2e, AddTakesUmlautsAndATextStartingWithADash) {
  Put(kThree);
  const std::string before = Export();
  const RunResult result = Filmcall({"add", "--", "-30- Straße", "Ärzte ☺"});
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(Export(), before + "-30- Straße,Ärzte ☺\r\n");
  // Stored in code page 437: ß is 0xE1, Ä 0x8E, the face 0x01.
  Put({});
  ASSERT_EQ(Filmcall({"add", "Straße", "Ä☺"}).exitStatus, 0);
  // The literal is split after \xE1 because the e that follows is a hex digit and would be read as
  // part of the escape.
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"),
            catalogue::ScrambledLine("Stra\xE1" "e", 1, {kStart, kPeriod}) + "\r\n");
  EXPECT_EQ(ReadFile(dir_ / "film2.inf"),
            catalogue::ScrambledLine("\x8E\x01", 1, {kStart, kPeriod}) + "\r\n");
}

// Put is not called, so neither file of the pair exists and add makes both. One file without the
// other is a different case, refused in OneFileMissingIsRefused.
TEST_F(EditE2e, AddMakesACatalogueInAnEmptyFolder) {
  const RunResult result = Filmcall({"add", "Solaris", "1972"});
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(Export(), "title,note\r\nSolaris,1972\r\n");
}

TEST_F(EditE2e, ACharacterCodePage437LacksIsRefusedNamingIt) {
  Put(kThree);
  const std::string pair = Pair();
  // The title holds two characters that code page 437 lacks, U+201E before the word and U+201C
  // after it; the message names the first one.
  RunResult result = Filmcall({"add", "\xE2\x80\x9E" "Boot\xE2\x80\x9C", "x"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError,
            "filmcall: add: nothing written: title: the character \xE2\x80\x9E " "(U+201E) is not in code page 437; give --transliterate to replace it\n");
  result = Filmcall({"edit", "1", "--note", "5 \xE2\x82\xAC"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError,
            "filmcall: edit: nothing written: note: the character \xE2\x82\xAC " "(U+20AC) is not in code page 437; give --transliterate to replace it\n");
  // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it. After "ab" it is byte 3, counted
  // from 1.
  result = Filmcall({"add", "ok", "ab\xC3"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError,
            "filmcall: add: nothing written: note: the 3rd byte is no valid UTF-8\n");
  // One comparison serves all three refusals, since none of them may have touched the pair.
  EXPECT_EQ(Pair(), pair);
}

TEST_F(EditE2e, AFieldTooLongIsRefusedByTheWritersRule) {
  Put(kThree);
  const std::string pair = Pair();
  // 256 is the shortest length that is refused, one more than the 255 in the message; x is one
  // byte in code page 437. The message says entry 4 because that is the number the new entry would
  // have had.
  const RunResult result = Filmcall({"add", std::string(256, 'x'), "n"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError,
            "filmcall: add: nothing written: entry 4, title: 256 bytes in code page 437, more "
            "than the 255 a catalogue line holds\n");
  EXPECT_EQ(Pair(), pair);
  EXPECT_EQ(Names().size(), 4U) << "no new file is left beside the cell, the pair and the lock";
}

TEST_F(EditE2e, EditChangesOneFieldAndSaysWhatItWas) {
  Put(kThree);
  const std::string before = Export();
  RunResult result = Filmcall({"edit", "1", "--title", "Das Boot"});
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardOutput,
            std::string("edit: changed entry 1: title \"Das Boot\" (was \"Das Bot\")\n") +
                Older("edit"));
  std::string expected = before;
  // The comma belongs to the searched text, so the match covers the whole title field; 8 is the
  // length of "Das Bot," with it.
  expected.replace(expected.find("Das Bot,"), 8, "Das Boot,");
  EXPECT_EQ(Export(), expected);

  // The value starts with a dash and is therefore joined to its option by "=". The title given is
  // the one already stored, so the result line names the note alone. The options also stand on
  // both sides of the entry number here.
  result = Filmcall({"edit", "--note=-30-", "3", "--title", "Solaris"});
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardOutput,
            std::string("edit: changed entry 3: note \"-30-\" (was \"1972\")\n") +
                Older("edit"));
  expected.replace(expected.find("Solaris,1972"), 12, "Solaris,-30-");
  EXPECT_EQ(Export(), expected);

  // "--note=" sets the note to the empty text, which is not the same as leaving --note out: the
  // result line shows the note as changed from "2005" to "".
  result = Filmcall({"edit", "2", "--title", "Bern", "--note="});
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardOutput,
            std::string("edit: changed entry 2: title \"Bern\" (was \"München\"), note \"\" "
                        "(was \"2005\")\n") +
                Older("edit"));
}

TEST_F(EditE2e, EditThatChangesNothingWritesNothing) {
  Put(kThree);
  const std::string pair = Pair();
  // Giving a field its present value counts as success, with exit status 0, but the files are not
  // rewritten.
  const RunResult result = Filmcall({"edit", "3", "--title", "Solaris"});
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardOutput,
            "edit: entry 3 is unchanged: \"Solaris\" / \"1972\"; nothing written\n");
  EXPECT_EQ(Pair(), pair);
}

TEST_F(EditE2e, RemoveLeavesTheOthersInOrder) {
  Put({{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}});
  // Both numbers mean the catalogue as it was before the command: 3 is C and 1 is A. Were A taken
  // out first and the rest renumbered, 3 would hit D. The result lines come in rising order
  // whatever the order given, and the last operand is the folder.
  const RunResult result = Filmcall({"remove", "3", "1", "."});
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardOutput,
            std::string("remove: removed entry 1: \"A\" / \"1\"\n"
                        "remove: removed entry 3: \"C\" / \"3\"\n"
                        "remove: the entries after entry 1 are numbered lower now, 2 left\n") +
                Older("remove"));
  EXPECT_EQ(Export(), "title,note\r\nB,2\r\nD,4\r\n");
  // B and D are left, and the higher number goes first: after removing entry 1 there would be no
  // entry 2 for the other command.
  ASSERT_EQ(Filmcall({"remove", "2"}).exitStatus, 0);
  ASSERT_EQ(Filmcall({"remove", "1"}).exitStatus, 0);
  EXPECT_EQ(Export(), "title,note\r\n");
  // With the last entry gone the file holds no line at all, not an empty line with its CR LF.
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), "");
}

TEST_F(EditE2e, ExistingFilesKeepTheirSpellingAndPermissions) {
  Put(kThree);
  fs::rename(dir_ / "film1.inf", dir_ / "FILM1.INF");
  // A change is written to a new file that takes the old one's place, so the old mode has to be
  // carried over; otherwise the user's umask would decide it.
  fs::permissions(dir_ / "FILM1.INF", fs::perms(0640));
  ASSERT_EQ(Filmcall({"add", "x", "y"}).exitStatus, 0);
  EXPECT_TRUE(fs::exists(dir_ / "FILM1.INF"));
  // On a file system that tells case apart, a writer that used its own spelling would leave a
  // second film1.inf beside FILM1.INF.
  EXPECT_FALSE(fs::exists(dir_ / "film1.inf"));
  EXPECT_EQ(fs::status(dir_ / "FILM1.INF").permissions() & fs::perms::all, fs::perms(0640));
}

// A removal moves every later entry to another line key: "Die Straße" comes
// to a line where its stored form would hold 0x1A, and the writer moves it.
TEST_F(EditE2e, RemovalThatWouldCutAnEntryMovesItAndSaysSo) {
  // In code page 437 this is ten bytes, with ß as the 9th, after "Die Stra"; the expected message
  // counts the same way.
  const std::string strasse = "Die Stra\xE1" "e";
  std::size_t cutLine = 0;
  // Tries kPeriod lines in a row, from 2 to kPeriod + 1, for one that cuts the title while the
  // line after it does not. The title can then start out whole on the later line and be brought to
  // the cutting one by removing a single entry before it.
  for (std::size_t line = 2; line <= kPeriod + 1U && cutLine == 0; ++line) {
    if (CutAt(strasse, line) && !CutAt(strasse, line + 1)) cutLine = line;
  }
  // Whether such a line exists depends on the key settings of the build, so finding none skips the
  // test and does not fail it.
  if (cutLine == 0) GTEST_SKIP() << "this build's line key cuts \"Die Straße\" on no line";
  std::vector<Entry> entries;
  for (std::size_t n = 1; n <= cutLine + 3; ++n) {
    entries.push_back(n == cutLine + 1 ? Entry{strasse, "1990"}
                                       : CleanEntry(n));
  }
  Put(entries);
  const RunResult result = Filmcall({"remove", "1"});
  ASSERT_EQ(result.exitStatus, 0) << result.Describe();
  // The text stops before the new number, as that depends on where the writer finds a line that
  // leaves the entry whole. The test fixes the old number and the reason, not the new place.
  const std::string moved = "\"Die Straße\" is entry ";
  const std::size_t at = result.standardOutput.find(moved);
  ASSERT_NE(at, std::string::npos) << result.standardOutput;
  EXPECT_NE(result.standardOutput.find(", not " + std::to_string(cutLine) + ": at line " +
                                           std::to_string(cutLine) + " its 9th byte would be "
                                           "stored as 0x1A, which ends the file for filmlist\n"),
            std::string::npos)
      << result.standardOutput;
  EXPECT_NE(result.standardOutput.find("it changed places with \"Die Straße\"\n"),
            std::string::npos)
      << result.standardOutput;
  // Both files must be exactly one line shorter. The move must neither lose an entry nor fill a
  // gap with an extra line, and the two files must stay equally long for titles and notes to pair
  // up.
  EXPECT_EQ(CheckStoredLines(ReadFile(dir_ / "film1.inf")), entries.size() - 1);
  EXPECT_EQ(CheckStoredLines(ReadFile(dir_ / "film2.inf")), entries.size() - 1);
  const std::string exported = Export();
  // Finding the title and 1990 in one row shows that the note moved along with its title.
  EXPECT_NE(exported.find("Die Straße,1990\r\n"), std::string::npos) << exported;
  // The comma closes the title field, so a longer title that merely begins with the same text is
  // not mistaken for the removed entry.
  EXPECT_EQ(exported.find(CleanEntry(1).title + ","), std::string::npos);
}

TEST_F(EditE2e, Entry751IsWrittenWithTheNoteOfTheListingsLimit) {
  std::vector<Entry> entries;
  // The fixture has 750 entries, so the added one is 751. Each is made whole for its line, because
  // add refuses a catalogue that is cut.
  for (std::size_t n = 1; n <= 750; ++n) entries.push_back(CleanEntry(n));
  Put(entries);
  const RunResult result = Filmcall({"add", "Nummer 751", "x"});
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  // The note is a warning on standard error only: the exit status stays 0 and the entry is stored.
  // Its text is taken from EntryLimitNote, so a change of wording there does not break this test.
  EXPECT_EQ(result.standardError,
            "filmcall: add: " + call::EntryLimitNote(751) + "\n");
  EXPECT_EQ(CheckStoredLines(ReadFile(dir_ / "film1.inf")), 751U);
  EXPECT_NE(result.standardOutput.find("added entry 751: \"Nummer 751\" / \"x\"\n"),
            std::string::npos);
}

TEST_F(EditE2e, FolderAnotherRunHoldsIsRefused) {
  Put(kThree);
  const std::string pair = Pair();
  // `held` has to outlive the loop, since each command in it must meet the lock. The dry-run
  // remove is in the list because it is refused just like a real change.
  const test::HeldFolderLock held(dir_);
  ASSERT_TRUE(held.Held());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add", "a", "b"}, {"edit", "1", "--title", "x"},
        {"remove", "1"}, {"remove", "--dry-run", "1"}}) {
    const RunResult result = Filmcall(args);
    EXPECT_EQ(result.exitStatus, 2) << args[0];
    // rfind with start position 0 can match only at the very beginning, so this checks a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(result.standardError.rfind(
                  "filmcall: " + args[0] + ": another run is working in this folder", 0),
              0U)
        << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
  }
  EXPECT_EQ(Pair(), pair);
}

// A user who may only read the folder keeps none of its owner's runs out:
// with its exclusive lock on the folder, and unable to open the lock file
// to lock that, it sees the owner (a user of its own, through setpriv) add
// an entry, pack and list.
TEST_F(EditE2e, AReadersLockKeepsNoneOfTheOwnersRunsOut) {
  // The two ids must differ from each other and from 0: file modes do not hold back the superuser,
  // so a reader with id 0 could open the lock file and the test would show nothing.
  constexpr uid_t kOwner = 4243;
  constexpr uid_t kReader = 65534;
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can act as two other users";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  Put(kThree);
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // The files were made by this process as superuser. They must belong to the owner before the
    // runs below, which act under the owner's id.
    ASSERT_EQ(::lchown(entry.path().c_str(), kOwner, kOwner), 0);
  }
  ASSERT_EQ(::chown(dir_.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // the reader may read it, not write it
  // ShareWith returns an empty string when the owner can be let in, otherwise the reason, which
  // becomes the skip message.
  if (const std::string closed = ShareWith(kOwner); !closed.empty()) GTEST_SKIP() << closed;
  const fs::path folder = dir_;
  const fs::path lockFile = dir_ / kFolderLockFile;
  // flock asks for no write permission, so a user who can merely open the folder for reading can
  // take the exclusive lock on it. `reader` lives to the end of the test, so that lock stands
  // during each of the owner's runs.
  const test::HoldingChild reader(
      kReader, [folder] { return test::FlockOn(folder, O_RDONLY | O_DIRECTORY, LOCK_EX); });
  ASSERT_TRUE(reader.Ready());
  // `enters` is how many times Enter is pressed for a command that waits for it. Add and list need
  // none here.
  const auto asOwner = [&](const std::vector<std::string>& args, int enters) {
    const RunResult result =
        test::RunPressingEnter(test::AsUserBySetpriv(Call(args), kOwner), enters);
    EXPECT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  };
  asOwner({"add", "Stalker", "1979"}, 0);
  // Export does not go through setpriv, so this check runs as the superuser and not as the owner.
  EXPECT_NE(Export().find("Stalker"), std::string::npos);
  // Opening for reading would already be enough for flock, so both ways are tried. The lock file
  // must therefore be closed to the reader for reading as well as for writing. The child starts
  // after add has run in the folder.
  const test::HoldingChild lockFileTaker(kReader, [lockFile] {
    return test::FlockOn(lockFile, O_RDWR, LOCK_EX) || test::FlockOn(lockFile, O_RDONLY, LOCK_EX);
  });
  EXPECT_FALSE(lockFileTaker.Ready()) << "the reader could lock the lock file";
  asOwner({"pack"}, 3);  // film3.inf to film5.inf are not there
  // film1 is what pack leaves behind and fil.001 what list does, so the two checks show that the
  // commands did their work and did not just exit with 0.
  EXPECT_TRUE(fs::exists(dir_ / "film1"));
  asOwner({"list"}, 0);
  EXPECT_TRUE(fs::exists(dir_ / "fil.001"));
}

// A cut catalogue: bytes after a 0x1A, or files of different lengths.
TEST_F(EditE2e, CutCatalogueIsRefusedWithHowToRescueIt) {
  const std::string titles = test::ScrambledCatalogue({"A", "B"}, {kStart, kPeriod});
  const std::string notes = test::ScrambledCatalogue({"1", "2"}, {kStart, kPeriod});
  const std::string third = test::ScrambledCatalogue({"1", "2", "3"}, {kStart, kPeriod});
  struct Cut {
    std::string titles, notes, says;
  };
  for (const Cut& cut : {Cut{titles + "\x1A" "C\r\n", notes,
                             "film1.inf: line 3 holds the byte 0x1A, which ends the file for "
                             "filmlist; the 3 bytes after it on that line are in no listing or "
                             "export"},
                         Cut{titles, third,
                             "film1.inf holds 2 lines and film2.inf 3: entry 3 has no title"}}) {
    WriteFile(dir_ / "film1.inf", cut.titles);
    WriteFile(dir_ / "film2.inf", cut.notes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", "a", "b"}, {"edit", "1", "--title", "x"},
          {"remove", "1"}, {"add", "--dry-run", "a", "b"}}) {
      const RunResult result = Filmcall(args);
      EXPECT_EQ(result.exitStatus, 1) << args[0];
      const std::string prefix = "filmcall: " + args[0] + ": ";
      std::string expected = prefix;
      expected += cut.says;
      expected += "\n";
      expected += prefix;
      expected += "nothing written: this catalogue is cut";
      // Only the start of the message is fixed here; the two searches that follow ask for the
      // names of the commands that rescue the lines, wherever they stand.
      EXPECT_EQ(result.standardError.rfind(expected, 0), 0U)
          << result.standardError;
      EXPECT_NE(result.standardError.find("filmcat descramble --past-end"), std::string::npos);
      EXPECT_NE(result.standardError.find("filmcall import"), std::string::npos);
      EXPECT_EQ(ReadFile(dir_ / "film1.inf"), cut.titles);
      EXPECT_EQ(ReadFile(dir_ / "film2.inf"), cut.notes);
    }
  }
}

TEST_F(EditE2e, OneFileMissingIsRefused) {
  Put(kThree);
  fs::remove(dir_ / "film2.inf");
  const RunResult result = Filmcall({"add", "a", "b"});
  // A broken pair gives exit status 2, whereas a cut catalogue and a missing entry number give 1.
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardError,
            "filmcall: add: nothing written: film2.inf is missing beside film1.inf in ., so "
            "the titles and notes cannot be paired\n");
  // Refusing must not create the absent file, since an empty film2.inf would make the folder look
  // like a catalogue without notes.
  EXPECT_FALSE(fs::exists(dir_ / "film2.inf"));
}

TEST_F(EditE2e, DryRunShowsTheChangeAndWritesNothing) {
  Put(kThree);
  const std::string pair = Pair();
  // The rows cover both outcomes. An allowed change reports on standard output with "would"; a
  // refused one says on standard error what the real command would say. In "2 4" entry 2 exists,
  // yet nothing is reported for it, because one bad number refuses the whole command.
  struct Dry {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  for (const Dry& dry : std::vector<Dry>{
           {{"add", "--dry-run", "Das Boot", "1981"},
            0,
            "add: would add entry 4: \"Das Boot\" / \"1981\"\nadd: dry run: nothing written\n",
            ""},
           {{"edit", "--dry-run", "2", "--note", "2006"},
            0,
            "edit: would change entry 2: note \"2006\" (was \"2005\")\n"
            "edit: dry run: nothing written\n",
            ""},
           {{"remove", "--dry-run", "1"},
            0,
            "remove: would remove entry 1: \"Das Bot\" / \"1981, Drama, 149 Min.\"\n"
            "remove: the entries after entry 1 would be numbered lower now, 2 left\n"
            "remove: dry run: nothing written\n",
            ""},
           {{"remove", "--dry-run", "2", "4"},
            1,
            "",
            "filmcall: remove: nothing written: there is no entry 4: the catalogue has 3 "
            "entries\n"},
           {{"add", "--dry-run", std::string(300, 'x'), "n"},
            1,
            "",
            "filmcall: add: nothing written: entry 4, title: 300 bytes in code page 437, more "
            "than the 255 a catalogue line holds\n"},
       }) {
    const RunResult result = Filmcall(dry.args);
    EXPECT_EQ(result.exitStatus, dry.status) << dry.args[0];
    EXPECT_EQ(result.standardOutput, dry.out);
    EXPECT_EQ(result.standardError, dry.err);
  }
  EXPECT_EQ(Pair(), pair);
  // The lock file is there although nothing was written, so a dry run is allowed to leave it. No
  // other new name may appear.
  EXPECT_EQ(Names(), (std::vector<std::string>{kFolderLockFile, "completion.cell", "film1.inf",
                                               "film2.inf"}));
}

TEST_F(EditE2e, EntryNumbersPastTheLastAreRefused) {
  Put(kThree);
  const std::string pair = Pair();
  // 4 is one past the last entry. The long number does not fit into 64 bits; it is repeated as
  // typed and not cut to some smaller number. Entry 1 beside it exists but stays, as the final
  // Pair check shows.
  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"edit", "4", "--title", "x"},
            "filmcall: edit: nothing written: there is no entry 4: the catalogue has 3 entries\n"},
           {{"remove", "1", "99999999999999999999999"},
            "filmcall: remove: nothing written: there is no entry 99999999999999999999999\n"},
       }) {
    const RunResult result = Filmcall(args);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, err);
  }
  EXPECT_EQ(Pair(), pair);
}

// args[0] must be the command's name: the test builds both the message prefix and the start of the
// usage line from it.
struct WrongLine {
  const char* name;
  std::vector<std::string> args;
  std::string problem;  // after "filmcall: COMMAND: "
};

class EditWrongLine : public EditE2e, public ::testing::WithParamInterface<WrongLine> {};

TEST_P(EditWrongLine, ExitsTwoWithTheProblemAndTheUsage) {
  Put(kThree);
  const std::string pair = Pair();
  const RunResult result = Filmcall(GetParam().args);
  // Exit status 2 marks a line that is wrong by itself. An entry number that is well formed but
  // not in the catalogue gives 1, so 0 belongs in this table and 4 does not.
  EXPECT_EQ(result.exitStatus, 2) << result.Describe();
  // The usage line must follow the problem directly. Only its beginning is compared, so its list
  // of options can grow without a change here.
  EXPECT_EQ(result.standardError.rfind("filmcall: " + GetParam().args[0] + ": " +
                                           GetParam().problem + "\nusage: filmcall " +
                                           GetParam().args[0],
                                       0),
            0U)
      << result.standardError;
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(Pair(), pair);
}

// The names become part of the test names, so each must be unique and made of letters and digits.
// Two rows show how the last operand is read: a lone "." is a directory, so no number was given,
// while in "1 x ." the x is not last and is judged as a number.
INSTANTIATE_TEST_SUITE_P(
    Table, EditWrongLine,
    ::testing::Values(
        WrongLine{"AddWithoutNote", {"add", "Solaris"}, "missing TITLE NOTE [DIRECTORY]"},
        WrongLine{"AddTooMany", {"add", "a", "b", ".", "x"}, "too many arguments"},
        WrongLine{"AddDashTitle", {"add", "-30-", "b"},
                  "unknown option '-30-' for add; an argument that begins with '-' goes after "
                  "--: filmcall add [--dry-run] [--transliterate] -- TITLE NOTE [DIRECTORY]"},
        WrongLine{"EditNoField", {"edit", "1"}, "edit needs --title, --note or both"},
        WrongLine{"EditNotANumber", {"edit", "x1", "--title", "a"},
                  "'x1' is no entry number"},
        WrongLine{"EditZero", {"edit", "0", "--note", "a"}, "entry numbers start at 1"},
        WrongLine{"EditTitleTwice",
                  {"edit", "1", "--title", "a", "--title=b"},
                  "'--title' is given twice"},
        WrongLine{"EditTitleWithoutValue", {"edit", "1", "--title"},
                  "'--title' needs a value (TEXT)"},
        WrongLine{"RemoveTwice", {"remove", "3", "1", "3"}, "entry 3 is given twice"},
        WrongLine{"RemoveZero", {"remove", "0"}, "entry numbers start at 1"},
        WrongLine{"RemoveNoNumber", {"remove", "."}, "no entry number given"},
        WrongLine{"RemoveWordBeforeTheLast", {"remove", "1", "x", "."}, "'x' is no entry number"},
        WrongLine{"RemoveNothing", {"remove"}, "missing N... or --match QUERY"},
        WrongLine{"EditNothing", {"edit", "--title", "x"}, "missing N or --match QUERY"},
        WrongLine{"EditMatchAndNumber",
                  {"edit", "--match", "boot", "2", "--title", "x"},
                  "--match names the entry: give no entry number beside it ('2'; a "
                  "directory of that name as ./2)"},
        WrongLine{"RemoveMatchAndNumber",
                  {"remove", "--match", "boot", "2"},
                  "--match names the entry: give no entry number beside it ('2'; a "
                  "directory of that name as ./2)"},
        WrongLine{"RemoveMatchAndTwoOperands",
                  {"remove", "--match", "boot", "2", "."},
                  "--match names the entry: only the directory goes beside it"},
        WrongLine{"MatchAndGuard",
                  {"remove", "--match", "boot", "--if-title", "Das Boot"},
                  "--if-title guards an entry number; --match names the entry by itself"},
        WrongLine{"GuardOfSeveral",
                  {"remove", "1", "2", "--if-title", "Solaris"},
                  "--if-title guards one entry: give one number with it (or --match "
                  "QUERY)"},
        WrongLine{"EmptyQuery", {"remove", "--match", " "},
                  "--match: the query has no word to look for"},
        WrongLine{"FieldWithoutWord", {"edit", "--match", "title:", "--note", "x"},
                  "--match: \"title:\" has no word to look for after it"},
        WrongLine{"MatchWithoutField", {"edit", "--match", "solaris"},
                  "edit needs --title, --note or both"}),
    [](const ::testing::TestParamInfo<WrongLine>& info) { return std::string(info.param.name); });

// A catalogue file without its owner's write bit is one its owner chose
// not to change: every writing command refuses it alike, dry runs too, with
// the line that makes it writable, and writes nothing; as root as well.
TEST_F(EditE2e, EveryWritingCommandRefusesAReadOnlyCatalogueFile) {
  // The backups lie outside the catalogue folder, so emptying that folder and comparing its
  // contents leave them out.
  const fs::path backups = bin_ / "backups";
  fs::create_directory(backups);
  WriteFile(dir_ / "rows.csv", "title,note\nAguirre,1972\n");
  struct Setting {
    const char* name;
    std::vector<std::string> readOnly;  // as spelled in the folder
    const char* refused;                // the names as the refusal gives them
    const char* quoted;                 // and as the chmod line does
  };
  const std::vector<Setting> settings = {
      {"film1.inf", {"film1.inf"}, "film1.inf is", "'film1.inf'"},
      {"film2.inf", {"film2.inf"}, "film2.inf is", "'film2.inf'"},
      {"both", {"film1.inf", "film2.inf"}, "film1.inf and film2.inf are",
       "'film1.inf' 'film2.inf'"},
      {"FILM1.INF", {"FILM1.INF"}, "FILM1.INF is", "'FILM1.INF'"},
  };
  // The text is kept in two halves because the commands word it differently: add, edit and remove
  // say "nothing written" before the file names, import and restore after them.
  struct Command {
    std::vector<std::string> args;
    std::string before;  // the refusal's text up to the names
    std::string after;   // and after them
  };
  const std::string never = " read-only, and a read-only catalogue file is never replaced";
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.name);
    // Each setting starts afresh. rows.csv stays, as it is written just once before the loop and
    // the import rows need it.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename() != "rows.csv") fs::remove_all(entry.path());
    }
    // Old backups must go, because the first name found in this folder is taken below as the
    // backup of the present setting.
    for (const auto& entry : fs::directory_iterator(backups)) fs::remove_all(entry.path());
    Put(kThree);
    if (setting.readOnly.front() == "FILM1.INF") fs::rename(dir_ / "film1.inf", dir_ / "FILM1.INF");
    const RunResult backedUp = Filmcall({"backup", backups.string()});
    ASSERT_EQ(backedUp.exitStatus, 0) << backedUp.Describe();
    // The added entry makes the catalogue differ from its backup, so a restore that was not
    // refused would show in the folder's bytes.
    ASSERT_EQ(Filmcall({"add", "Solaris", "2002"}).exitStatus, 0);
    const fs::path backup = fs::directory_iterator(backups)->path();
    for (const std::string& name : setting.readOnly) {
      // The write bit goes last: the backup and the add above need a catalogue that can still be
      // changed.
      fs::permissions(dir_ / name, fs::perms(0444));
    }
    // Every name of the folder and its bytes.
    const auto folder = [this] {
      std::string all;
      for (const std::string& name : test::NamesIn(dir_)) {
        all += name + ":" + ReadFile(dir_ / name) + "|";
      }
      return all;
    };
    // This snapshot holds names and bytes but no modes; the modes are compared separately after
    // each command.
    const std::string before = folder();
    const std::vector<Command> commands = {
        {{"add", "a", "b"}, "filmcall: add: nothing written: ", ""},
        {{"add", "--dry-run", "a", "b"}, "filmcall: add: would write nothing: ", ""},
        {{"edit", "1", "--title", "x"}, "filmcall: edit: nothing written: ", ""},
        {{"remove", "2"}, "filmcall: remove: nothing written: ", ""},
        {{"remove", "--dry-run", "2"}, "filmcall: remove: would write nothing: ", ""},
        {{"import", "rows.csv"}, "filmcall: import: ", "; nothing written"},
        {{"import", "--dry-run", "rows.csv"}, "filmcall: import: ", "; nothing would be written"},
        {{"restore", backup.string(), "."}, "filmcall: restore: refused: ", "; nothing was written"},
        {{"restore", "--dry-run", backup.string(), "."}, "filmcall: restore: refused: ",
         "; nothing would be written"},
    };
    for (const Command& command : commands) {
      SCOPED_TRACE(command.args[0] + " " + command.args[1]);
      const RunResult result = Filmcall(command.args);
      EXPECT_EQ(result.exitStatus, 1) << result.Describe();
      // The expected text is two lines, the refusal and the chmod advice. The number of read-only
      // files decides between "it" and "them", and the advice lists only those files, in the
      // spelling they have in the folder.
      EXPECT_EQ(result.standardError,
                command.before + setting.refused + never + command.after +
                    "\nfilmcall: " + command.args[0] + ": to make " +
                    (setting.readOnly.size() == 1 ? "it" : "them") +
                    " writable: chmod u+w -- " + setting.quoted + "\n");
      EXPECT_EQ(folder(), before);
      for (const std::string& name : setting.readOnly) {
        EXPECT_EQ(fs::status(dir_ / name).permissions() & fs::perms::all, fs::perms(0444));
      }
    }
    // Made writable as the line says, each command writes again.
    for (const std::string& name : setting.readOnly) fs::permissions(dir_ / name, fs::perms(0644));
    // The same restore that was refused above now succeeds, so the missing write bit alone was the
    // reason.
    const RunResult restored = Filmcall({"restore", backup.string(), "."});
    EXPECT_EQ(restored.exitStatus, 0) << restored.Describe();
    EXPECT_EQ(Filmcall({"add", "a", "b"}).exitStatus, 0);
  }
}

// The folder `inner` made read-only: by its mode for a user, by a read-only
// tmpfs mounted on it for root (whom no mode stops).
class EditReadOnly : public EditE2e {
 protected:
  // The order matters. The read-only mount has to go first, because it blocks changes inside it
  // and keeps its folder from being removed. Then the owner gets write permission back, and only
  // then can the base class clear up. Errors are ignored so that the clearing goes on.
  void TearDown() override {
    if (mounted_) (void)::umount2(Inner().c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::permissions(Inner(), fs::perms::owner_all, ignored);
    EditE2e::TearDown();
  }
  [[nodiscard]] fs::path Inner() const { return dir_ / "inner"; }
  // Returns false with the reason in `why` when the system does not allow the mounts; the test
  // then skips.
  bool Make(std::string& why) {
    fs::create_directory(Inner());
    if (::geteuid() == 0) {
      if (::mount("tmpfs", Inner().c_str(), "tmpfs", 0, "size=1m") != 0) {
        why = "no tmpfs can be mounted here";
        return false;
      }
      // Set before the remount below, so that TearDown unmounts the tmpfs even when making it
      // read-only fails.
      mounted_ = true;
    }
    // The files go in after the mount, which would hide them if they were there before, and ahead
    // of the step that takes writing away.
    Put(kThree, Inner());
    if (mounted_) {
      if (::mount(nullptr, Inner().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        why = "the tmpfs cannot be made read-only";
        return false;
      }
    } else {
      // 0555 leaves reading and entering, so the catalogue can still be opened, but no new file
      // can be made in the folder.
      fs::permissions(Inner(), fs::perms(0555));
    }
    return true;
  }
  bool mounted_ = false;
};

TEST_F(EditReadOnly, NothingIsWrittenAndTheReasonIsNamed) {
  std::string why;
  if (!Make(why)) GTEST_SKIP() << why;
  const std::string before = ReadFile(Inner() / "film1.inf") + ReadFile(Inner() / "film2.inf");
  // The two ways of closing the folder fail with different system errors, so the expected text
  // follows the way Make took.
  const std::string reason = mounted_ ? "Read-only file system" : "Permission denied";
  // The real commands fail when they try to make the new file, and name that step. The dry run
  // makes no such file and reports the folder itself, with the same system reason.
  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"add", "a", "b", "inner"},
            "filmcall: add: nothing written: making a new file for film1.inf: " + reason},
           {{"edit", "1", "--title", "x", "inner"},
            "filmcall: edit: nothing written: making a new file for film1.inf: " + reason},
           {{"remove", "2", "inner"},
            "filmcall: remove: nothing written: making a new file for film1.inf: " + reason},
           {{"remove", "--dry-run", "2", "inner"},
            "filmcall: remove: would write nothing: the folder cannot be written: " + reason},
       }) {
    const RunResult result = Filmcall(args);
    EXPECT_EQ(result.exitStatus, 2) << args[0];
    EXPECT_EQ(result.standardError, err + "\n");
    EXPECT_EQ(result.standardOutput, "");
  }
  EXPECT_EQ(ReadFile(Inner() / "film1.inf") + ReadFile(Inner() / "film2.inf"), before);
}

}  // namespace
}  // namespace film
