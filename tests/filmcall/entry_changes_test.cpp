// The change of add, edit and remove in-process: every system call of the
// command failed in turn through the file layer's fault wrapper, once and
// from then on (a kill, or a gone disk), where the file system exchanges
// names and where it cannot. The folder then holds the old pair or the new
// pair and the exit status says which; only a failure that takes the undo
// down too leaves the pair between two versions, and the message says so.
// The next command (here a dry run) settles what was left and says so in
// one line: the old pair or the new pair, never a mix, and the leftovers
// neither block a later change nor hold the only copy of anything. Also
// the conversion of the command line's UTF-8 into code page 437.
#include "filmcall/entry_changes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <array>
#include <string>
#include <vector>

#include "film_settings.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_model.h"
#include "platform/files.h"
#include "tests/support/fault_files.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

constexpr std::uint8_t kStart = settings::kFilmlistKeyStart;
constexpr std::uint16_t kPeriod = settings::kFilmlistKeyPeriod;

using test::FaultFiles;

struct SweepCase {
  const char* name;
  EntryChange change;
  bool canExchange;
  bool dead;
};

class ChangeSweep : public test::CatalogueDirectory,
                    public ::testing::WithParamInterface<SweepCase> {
 protected:
  void SetUp() override {
    test::CatalogueDirectory::SetUp();
    fs::remove(Cell());
    // Enough entries that the writer's buffer is written out more than once.
    std::vector<std::string> titles;
    std::vector<std::string> notes;
    for (std::size_t n = 1; n <= 800; ++n) {
      titles.push_back(test::CleanLine("old title " + std::string(80, 't') + std::to_string(n),
                                       n, {kStart, kPeriod}));
      notes.push_back(test::CleanLine("old note " + std::to_string(n), n, {kStart, kPeriod}));
    }
    old_ = {test::ScrambledCatalogue(titles, {kStart, kPeriod}),
            test::ScrambledCatalogue(notes, {kStart, kPeriod})};
  }

  void PutOld() {
    for (const std::string& name : test::NamesIn(dir_)) fs::remove_all(dir_ / name);
    PutOldBesideLeftovers();
  }
  // The old pair as new files (new inodes), whatever else the folder holds.
  void PutOldBesideLeftovers() {
    for (std::size_t f = 0; f < 2; ++f) {
      const fs::path file = dir_ / (f == 0 ? "film1.inf" : "film2.inf");
      WriteFile(dir_ / "put.tmp", old_[f]);
      fs::rename(dir_ / "put.tmp", file);
    }
  }

  [[nodiscard]] std::array<std::string, 2> Pair() const {
    return {ReadFile(dir_ / "film1.inf"), ReadFile(dir_ / "film2.inf")};
  }

  // The change through `system`, its folder opened through it; with
  // `dryRun`, only what it would do.
  int Change(files::System& system, std::string& err, bool dryRun = false) {
    files::Folder folder;
    EXPECT_EQ(files::OpenFolder(system, AT_FDCWD, dir_.string(), folder), 0);
    return ChangeIn(folder, err, dryRun);
  }
  // The change with its call `failAt` failed (0: none), the opening of the
  // folder not counted.
  int Change(FaultFiles& system, std::size_t failAt, std::string& err) {
    files::Folder folder;
    EXPECT_EQ(files::OpenFolder(system, AT_FDCWD, dir_.string(), folder), 0);
    system.Reset();
    system.canExchange = GetParam().canExchange;
    system.failAt = failAt;
    system.dead = GetParam().dead;
    return ChangeIn(folder, err, false);
  }
  int ChangeIn(const files::Folder& folder, std::string& err, bool dryRun) {
    std::ostringstream out;
    std::ostringstream errors;
    const Reporter report("edit", out, errors);
    const int status = ChangeCatalogue(report, folder, GetParam().change,
                                       {.keys = {kStart, kPeriod}, .dryRun = dryRun});
    err = errors.str();
    return status;
  }

  std::array<std::string, 2> old_;
};

TEST_P(ChangeSweep, EveryFailingCallLeavesTheOldPairOrTheNewPair) {
  PutOld();
  FaultFiles clean;
  std::string err;
  ASSERT_EQ(Change(clean, 0, err), 0) << err;
  const std::array<std::string, 2> changed = Pair();
  ASSERT_NE(changed, old_);
  const std::vector<std::string> calls = clean.names;
  ASSERT_GT(calls.size(), 10U);
  std::size_t settledRuns = 0;
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    SCOPED_TRACE("call " + std::to_string(k) + " (" + calls[k - 1] + ")");
    PutOld();
    FaultFiles system;
    const int status = Change(system, k, err);
    const std::array<std::string, 2> now = Pair();
    if (status == 0) {
      EXPECT_EQ(now, changed) << "failed, and exit 0";
    } else if (err.find("writing failed half-way") != std::string::npos) {
      // Only an undo that fails too leaves the pair torn, and it is named.
      EXPECT_TRUE(GetParam().dead);
      EXPECT_NE(err.find("are between two versions; the next filmcall command in this folder "
                         "completes or undoes the write"),
                std::string::npos)
          << err;
    } else {
      EXPECT_EQ(status, 2) << "a failed call is trouble";
      EXPECT_EQ(now, old_) << err;
      EXPECT_EQ(err.rfind("filmcall: edit: nothing written: ", 0), 0U) << err;
    }
    // The next command settles what is left, in one line.
    std::string settled;
    ASSERT_EQ(Change(files::HostSystem(), settled, true), 0) << settled;
    const bool hadRecord = settled.find("an interrupted write of film1.inf and film2.inf") !=
                           std::string::npos;
    if (hadRecord) {
      ++settledRuns;
      EXPECT_EQ(settled.rfind("filmcall: edit: completed an interrupted write of film1.inf and "
                              "film2.inf\n", 0),
                0U)
          << settled;
    }
    const std::array<std::string, 2> whole = Pair();
    EXPECT_TRUE(whole == old_ || whole == changed) << "a mix after settling";
    for (const std::string& name : test::NamesIn(dir_)) {
      if (name == "film1.inf" || name == "film2.inf" || name == kFolderLockFile) continue;
      EXPECT_TRUE(files::IsTaggedName(name, ".film1.inf.filmcall-new-") ||
                  files::IsTaggedName(name, ".film2.inf.filmcall-new-"))
          << name << " left";
    }
    // A later change beside the leftovers: whole, and nothing else stays.
    PutOldBesideLeftovers();
    ASSERT_EQ(Change(files::HostSystem(), err), 0) << err;
    EXPECT_EQ(Pair(), changed);
    EXPECT_EQ(test::NamesIn(dir_),
              (std::vector<std::string>{kFolderLockFile, "film1.inf", "film2.inf"}));
  }
  // Kills between the record and its removal left something to settle.
  if (GetParam().dead) {
    EXPECT_GT(settledRuns, 0U);
  }
}

EntryChange Added() {
  EntryChange change;
  change.title = "Das Boot";
  change.note = "1981";
  return change;
}
EntryChange Edited() {
  EntryChange change;
  change.kind = EntryChange::Kind::kEdit;
  change.entry = 5;
  change.title = "Die Stra\xE1" "e";
  return change;
}
EntryChange Removed() {
  EntryChange change;
  change.kind = EntryChange::Kind::kRemove;
  change.removed = {2, 7};
  return change;
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, ChangeSweep,
    ::testing::Values(SweepCase{"AddExchanging", Added(), true, false},
                      SweepCase{"AddMovingAside", Added(), false, false},
                      SweepCase{"AddKilled", Added(), true, true},
                      SweepCase{"EditExchanging", Edited(), true, false},
                      SweepCase{"EditMovingAside", Edited(), false, false},
                      SweepCase{"EditKilled", Edited(), true, true},
                      SweepCase{"RemoveExchanging", Removed(), true, false},
                      SweepCase{"RemoveMovingAside", Removed(), false, false},
                      SweepCase{"RemoveKilled", Removed(), true, true}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

struct Conversion {
  const char* utf8;
  bool converted;
  const char* result;  // the bytes, or the problem
};

TEST(FieldToCp437, TakesCodePage437AndNamesWhatItLacks) {
  for (const Conversion& c : {
           Conversion{"Straße Ärzte", true, "Stra\xE1" "e \x8Erzte"},
           Conversion{"☺ ⌂", true, "\x01 \x7F"},
           Conversion{"", true, ""},
           Conversion{"\xE2\x80\x9E" "Boot", false, "title: the character \xE2\x80\x9E " "(U+201E) is not in code page 437"},
           Conversion{"a \xF0\x9F\x8E\xAC", false, "title: the character \xF0\x9F\x8E\xAC " "(U+1F3AC) is not in code page 437"},
           // A control character never reaches the terminal as itself.
           Conversion{"a\xC2\x9B" "2J", false, "title: the control character U+009B is not in code page 437"},
           Conversion{"ab\xC3(", false, "title: the 3rd byte is no valid UTF-8"},
           Conversion{"\xC0\xAF", false, "title: the 1st byte is no valid UTF-8"},
       }) {
    std::string into = "left over";
    std::string problem;
    EXPECT_EQ(FieldToCp437(c.utf8, catalogue::Field::kTitle, into, problem), c.converted) << c.utf8;
    EXPECT_EQ(c.converted ? into : problem, c.result) << c.utf8;
  }
}

}  // namespace
}  // namespace film::call
