// edit and remove by content and with a guard, in-process: the entry a
// --match names and the title an --if-title asks for are judged on the
// catalogue as the folder holds it once the lock is taken, in the reading
// that the write follows. Each case changes the catalogue at the first call
// the change makes through the file layer (the lock held by then, which
// the case checks), as a write that landed after the numbers were shown
// would have: the change must follow what the folder holds then, not what
// it held before. Also the whole-title comparison of --if-title and find's
// test of one entry that --match shares.
#include "filmcall/entry_changes.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/entries.h"
#include "catalogue/folder.h"
#include "film_settings.h"
#include "filmcall/find.h"
#include "lister/text_lines.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/fault_files.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;

constexpr LineKeys kKeys{settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod};

struct Entry {
  std::string title;  // code page 437
  std::string note;
  bool operator==(const Entry&) const = default;
};

const std::vector<Entry> kShown = {
    {"Alien", "1979"}, {"Das Boot", "1981"}, {"Solaris", "1972"}, {"Stalker", "1979"}};
// kShown after another write removed entry 1.
const std::vector<Entry> kMoved = {{"Das Boot", "1981"}, {"Solaris", "1972"}, {"Stalker", "1979"}};

struct UnderLockCase {
  const char* name;
  EntryChange::Kind kind;
  const char* query;    // --match; "" for a number
  std::size_t number;   // the number given, when no query
  const char* ifTitle;  // --if-title; nullptr for none
  const char* newNote;  // edit's --note
  std::vector<Entry> atLock;  // what the folder holds when the lock is taken
  int status;
  std::vector<Entry> after;
  const char* out;  // standard output starts so
  const char* err;  // standard error holds this ("" for none)
};

class ChangeUnderLock : public test::CatalogueDirectory,
                        public ::testing::WithParamInterface<UnderLockCase> {
 protected:
  // Writes `entries` as the folder's pair; each line must read back whole
  // where it stands, so that the writer moves none.
  void Put(const std::vector<Entry>& entries) {
    std::vector<std::string> titles;
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(test::CleanLine(entries[i].title, i + 1, kKeys), entries[i].title);
      ASSERT_EQ(test::CleanLine(entries[i].note, i + 1, kKeys), entries[i].note);
      titles.push_back(entries[i].title);
      notes.push_back(entries[i].note);
    }
    test::WriteFile(dir_ / "put.tmp", test::ScrambledCatalogue(titles, kKeys));
    fs::rename(dir_ / "put.tmp", dir_ / "film1.inf");
    test::WriteFile(dir_ / "put.tmp", test::ScrambledCatalogue(notes, kKeys));
    fs::rename(dir_ / "put.tmp", dir_ / "film2.inf");
  }

  // The folder's entries, read back as the commands read them.
  std::vector<Entry> Entries() {
    const catalogue::CatalogueFolder folder(dir_.string());
    catalogue::FolderFile titles = catalogue::OpenFolderFile(folder.Descriptor(), "film1.inf");
    catalogue::FolderFile notes = catalogue::OpenFolderFile(folder.Descriptor(), "film2.inf");
    catalogue::EntryReader reader(titles, notes, kKeys);
    TextLine title;
    TextLine note;
    std::vector<Entry> entries;
    while (reader.Next(title, note)) {
      entries.push_back({std::string(title.view()), std::string(note.view())});
    }
    return entries;
  }
};

TEST_P(ChangeUnderLock, FollowsWhatTheFolderHoldsOnceTheLockIsTaken) {
  const UnderLockCase& c = GetParam();
  Put(kShown);
  EntryChange change;
  change.kind = c.kind;
  if (*c.query != '\0') {
    std::string problem;
    ASSERT_TRUE(ParseQuery(c.query, change.match, problem)) << problem;
    change.query = c.query;
  } else if (c.kind == EntryChange::Kind::kEdit) {
    change.entry = c.number;
  } else {
    change.removed = {c.number};
  }
  if (c.ifTitle != nullptr) change.ifTitle = c.ifTitle;
  if (c.newNote != nullptr) change.note = c.newNote;

  // Declared before the System: the folder's close at the end goes through
  // the hook too.
  bool changed = false;
  bool lockHeld = false;
  test::FaultFiles system;
  files::Folder folder;
  ASSERT_EQ(files::OpenFolder(system, AT_FDCWD, dir_.string(), folder), 0);
  system.Reset();
  system.before = [&](std::size_t, const std::string&) {
    if (changed) return;
    changed = true;
    lockHeld = TakeFolderLock(folder.Descriptor(), true).Result() ==
               FolderLockHold::Outcome::kHeld;
    Put(c.atLock);
  };
  std::ostringstream out;
  std::ostringstream err;
  const Reporter report(c.kind == EntryChange::Kind::kEdit ? "edit" : "remove", out, err);
  const int status = ChangeCatalogue(report, folder, change, {.keys = kKeys});

  ASSERT_TRUE(changed) << "the change made no call through the file layer";
  EXPECT_TRUE(lockHeld) << "the catalogue was changed before the lock was taken";
  EXPECT_EQ(status, c.status) << err.str();
  EXPECT_EQ(out.str().rfind(c.out, 0), 0U) << out.str();
  if (*c.err == '\0') {
    EXPECT_EQ(err.str(), "");
  } else {
    EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
  }
  EXPECT_EQ(Entries(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Moved, ChangeUnderLock,
    ::testing::Values(
        UnderLockCase{"RemoveMatchTakesTheEntryWhereItIsNow", EntryChange::Kind::kRemove,
                      "solaris", 0, nullptr, nullptr, kMoved, 0,
                      {{"Das Boot", "1981"}, {"Stalker", "1979"}},
                      "remove: removed entry 2: \"Solaris\" / \"1972\"\n", ""},
        UnderLockCase{"EditMatchTakesTheEntryWhereItIsNow", EntryChange::Kind::kEdit,
                      "title:stalker 1979", 0, nullptr, "1979, Tarkowski", kMoved, 0,
                      {{"Das Boot", "1981"}, {"Solaris", "1972"}, {"Stalker", "1979, Tarkowski"}},
                      "edit: changed entry 3: note \"1979, Tarkowski\" (was \"1979\")\n", ""},
        UnderLockCase{"RemoveGuardRefusesTheNumberThatMoved", EntryChange::Kind::kRemove, "", 3,
                      "Solaris", nullptr, kMoved, 1, kMoved, "",
                      "filmcall: remove: nothing written: entry 3 is \"Stalker\", not "
                      "\"Solaris\"; the entries may have moved"},
        UnderLockCase{"RemoveGuardLetsTheTitleThatIsThere", EntryChange::Kind::kRemove, "", 2,
                      " solaris ", nullptr, kMoved, 0,
                      {{"Das Boot", "1981"}, {"Stalker", "1979"}},
                      "remove: removed entry 2: \"Solaris\" / \"1972\"\n", ""},
        UnderLockCase{"EditGuardRefusesTheNumberThatMoved", EntryChange::Kind::kEdit, "", 1,
                      "Alien", "1979, Scott", kMoved, 1, kMoved, "",
                      "filmcall: edit: nothing written: entry 1 is \"Das Boot\", not \"Alien\""},
        UnderLockCase{"AMatchOfTwoListsThemAndWritesNothing", EntryChange::Kind::kRemove,
                      "solaris", 0, nullptr, nullptr,
                      {{"Das Boot", "1981"}, {"Solaris", "1972"}, {"Stalker", "1979"},
                       {"Solaris", "2002"}},
                      1,
                      {{"Das Boot", "1981"}, {"Solaris", "1972"}, {"Stalker", "1979"},
                       {"Solaris", "2002"}},
                      "    2  Solaris  |  1972\n    4  Solaris  |  2002\n",
                      "filmcall: remove: nothing written: 2 entries match \"solaris\" (listed on "
                      "standard output), and --match takes one"},
        UnderLockCase{"AMatchOfNoneWritesNothing", EntryChange::Kind::kEdit, "solaris", 0,
                      nullptr, "1972, Tarkowski", {{"Das Boot", "1981"}, {"Stalker", "1979"}}, 1,
                      {{"Das Boot", "1981"}, {"Stalker", "1979"}}, "",
                      "filmcall: edit: nothing written: no entry matches \"solaris\"\n"}),
    [](const ::testing::TestParamInfo<UnderLockCase>& info) {
      return std::string(info.param.name);
    });

TEST(SameTitle, IsTheWholeTitleAsFindFoldsIt) {
  struct Case {
    const char* given;  // UTF-8
    const char* title;  // code page 437
    bool same;
  };
  for (const Case& c : {
           Case{"Das Boot", "Das Boot", true},
           Case{"DAS BOOT", "Das Boot", true},
           Case{"  das \t boot ", "Das Boot", true},
           Case{"Das Boot", "Das  Boot ", true},
           Case{"Das Boot", "Das Boot (1981)", false},
           Case{"Boot", "Das Boot", false},
           Case{"Das", "Das Boot", false},
           Case{"Das Boot 2", "Das Boot", false},
           Case{"München", "M\x81nchen", true},
           Case{"Muenchen", "M\x81nchen", true},
           Case{"Munchen", "M\x81nchen", true},
           Case{"München", "Muenchen", false},
           Case{"Strasse", "Stra\xE1" "e", true},
           Case{"Caf\xC3\xA9", "Caf\x82", true},
           Case{"", "", true},
           Case{"", "A", false},
           Case{"A", "", false},
       }) {
    EXPECT_EQ(SameTitle(c.given, c.title), c.same) << c.given << " / " << c.title;
  }
}

TEST(EntryMatch, HoldsEveryWordInTheFieldItIsHeldTo) {
  struct Case {
    const char* query;
    bool holds;  // of "Das Boot" / "1981, Drama"
  };
  for (const Case& c : {
           Case{"boot", true},
           Case{"1981 boot", true},
           Case{"title:boot note:drama", true},
           Case{"note:boot", false},
           Case{"title:1981", false},
           Case{"boot 1982", false},
           Case{"BOOT DRAMA", true},
       }) {
    std::vector<QueryWord> words;
    std::string problem;
    ASSERT_TRUE(ParseQuery(c.query, words, problem)) << problem;
    EntryMatch match(words);
    EXPECT_EQ(match.Holds("Das Boot", "1981, Drama"), c.holds) << c.query;
    // The keys' room is reused: a second entry is judged on its own.
    EXPECT_FALSE(match.Holds("Solaris", "1972")) << c.query;
  }
}

}  // namespace
}  // namespace film::call
