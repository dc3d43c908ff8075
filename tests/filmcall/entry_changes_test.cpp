// The change of add, edit and remove in-process: every system call of its
// write failed in turn, once and from then on (a gone disk), where the file
// system exchanges names and where it cannot. The folder then holds the old
// pair or the new pair and the exit status says which; only a failure that
// takes the undo of the first replacement down too leaves the new film1.inf
// beside the old film2.inf, and the message says so. Also the conversion of
// the command line's UTF-8 into code page 437.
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
#include "tests/support/counting_writer_system.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

constexpr std::uint8_t kStart = settings::kFilmlistKeyStart;
constexpr std::uint16_t kPeriod = settings::kFilmlistKeyPeriod;

using test::CountingSystem;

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
                                       n, kStart, kPeriod));
      notes.push_back(test::CleanLine("old note " + std::to_string(n), n, kStart, kPeriod));
    }
    old_ = {test::ScrambledCatalogue(titles, kStart, kPeriod),
            test::ScrambledCatalogue(notes, kStart, kPeriod)};
  }

  void PutOld() {
    for (const std::string& name : test::NamesIn(dir_)) fs::remove_all(dir_ / name);
    WriteFile(dir_ / "film1.inf", old_[0]);
    WriteFile(dir_ / "film2.inf", old_[1]);
  }

  [[nodiscard]] std::array<std::string, 2> Pair() const {
    return {ReadFile(dir_ / "film1.inf"), ReadFile(dir_ / "film2.inf")};
  }

  int Change(CountingSystem& system, std::string& err) {
    const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(folder, 0);
    std::ostringstream out;
    std::ostringstream errors;
    system.canExchange = GetParam().canExchange;
    const int status = ChangeCatalogue("edit", folder, GetParam().change,
                                       {.keyStart = kStart, .keyPeriod = kPeriod, .dryRun = false}, out, errors,
                                       system);
    ::close(folder);
    err = errors.str();
    return status;
  }

  std::array<std::string, 2> old_;
};

TEST_P(ChangeSweep, EveryFailingCallLeavesTheOldPairOrTheNewPair) {
  PutOld();
  CountingSystem clean;
  std::string err;
  ASSERT_EQ(Change(clean, err), 0) << err;
  const std::array<std::string, 2> changed = Pair();
  ASSERT_NE(changed, old_);
  ASSERT_GT(clean.calls, 10U);
  for (std::size_t k = 1; k <= clean.calls; ++k) {
    PutOld();
    CountingSystem system;
    system.failAt = k;
    system.dead = GetParam().dead;
    const int status = Change(system, err);
    const std::array<std::string, 2> now = Pair();
    if (status == 0) {
      EXPECT_EQ(now, changed) << "call " << k << " failed, and exit 0";
      // An old file laid aside that could not be removed is named, and no
      // later write removes it.
      for (const std::string& name : test::NamesIn(dir_)) {
        if (name.find(".filmcall-old-") == std::string::npos) continue;
        EXPECT_NE(err.find("the old file laid aside as " + name + " could not be removed"),
                  std::string::npos)
            << err;
        fs::remove(dir_ / name);
      }
    } else if (now[0] == changed[0] && now[1] == old_[1]) {
      // Only the undo of the first replacement failing too leaves this,
      // and it is named.
      EXPECT_TRUE(GetParam().dead) << "call " << k;
      EXPECT_NE(err.find("writing failed half-way"), std::string::npos) << err;
    } else {
      EXPECT_EQ(status, 1) << "call " << k;
      EXPECT_EQ(now, old_) << "call " << k << " failed: " << err;
      EXPECT_EQ(err.rfind("filmcall: edit: nothing written: ", 0), 0U) << err;
    }
    // The old pair put back beside whatever the failed write left: the next
    // write removes the leftovers and makes the change whole.
    WriteFile(dir_ / "film1.inf", old_[0]);
    WriteFile(dir_ / "film2.inf", old_[1]);
    CountingSystem next;
    ASSERT_EQ(Change(next, err), 0) << "after call " << k << ": " << err;
    EXPECT_EQ(Pair(), changed);
    EXPECT_EQ(test::NamesIn(dir_),
              (std::vector<std::string>{kFolderLockFile, "film1.inf", "film2.inf"}))
        << "after call " << k;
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
