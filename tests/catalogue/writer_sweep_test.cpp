// Every system call of a catalogue write failed in turn through the fault
// wrapper of the file layer (FaultFiles): once (the call alone fails; the
// write must report it and leave the old pair with every byte), and from
// then on as a kill (nothing after it happens). After each, the next run's
// settling (files::SettlePending) and a later write find the old pair or
// the new pair, never a mix and never a missing file; a write refuses
// while a record is left; and no leftover blocks the later write or holds
// the only copy of anything. Swept where the file system exchanges names
// and where it cannot (canExchange=false), so both ways of replacing are
// covered.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/entries.h"
#include "catalogue/lines.h"
#include "catalogue/writer.h"
#include "platform/files.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_writing.h"
#include "tests/support/fault_files.h"

namespace film::catalogue {
namespace {

namespace fs = std::filesystem;
using test::FaultFiles;
using test::ReadFile;
using test::WriteFile;

constexpr std::uint8_t kStart = 42;
constexpr std::uint16_t kPeriod = 17;

std::vector<std::string> Lines(std::size_t count, const std::string& prefix) {
  std::vector<std::string> lines;
  for (std::size_t i = 1; i <= count; ++i) lines.push_back(prefix + std::to_string(i));
  return lines;
}

std::string Catalogue(const std::vector<std::string>& lines) {
  std::size_t line = 0;
  LineProblem problem{};
  return Scramble(lines, {kStart, kPeriod}, line, problem);
}

WriteOptions Keys() {
  WriteOptions options;
  options.keys = {kStart, kPeriod};
  return options;
}

class WriterSweepBase : public test::CatalogueDirectory {
 protected:
  void SetUp() override {
    test::CatalogueDirectory::SetUp();
    fs::remove(Cell());
    // Old and new differ in every line and in their line counts; enough
    // lines that the writer's buffer is written out more than once.
    oldTitles_ = Catalogue(Lines(30, "old title "));
    oldNotes_ = Catalogue(Lines(30, "old note "));
    for (std::size_t i = 1; i <= 3000; ++i) {
      entries_.push_back({std::string(40, 't') + std::to_string(i),
                          std::string(40, 'n') + std::to_string(i)});
    }
    std::vector<std::string> titles;
    std::vector<std::string> notes;
    for (const auto& [title, note] : entries_) {
      titles.push_back(title);
      notes.push_back(note);
    }
    newTitles_ = Catalogue(titles);
    newNotes_ = Catalogue(notes);
  }

  void PutOldPair() {
    for (const std::string& name : test::NamesIn(dir_)) fs::remove_all(dir_ / name);
    WriteFile(dir_ / "film1.inf", oldTitles_);
    WriteFile(dir_ / "film2.inf", oldNotes_);
  }

  // A write of the new pair through `system` (the opening of the folder
  // counted too); the clean-up of what an earlier write left included.
  WriteResult Run(FaultFiles& system) {
    return test::WriteEntries(dir_.string(), entries_, Keys(), system);
  }

  // A later write by a run that lives (the host's calls).
  WriteResult Later() { return test::WriteEntries(dir_.string(), entries_, Keys()); }

  // The settling of the next run; what it did.
  files::Settled Settle() const {
    files::Folder folder;
    EXPECT_EQ(files::OpenFolder(files::HostSystem(), AT_FDCWD, dir_.string(), folder), 0);
    return files::SettlePending(folder, kWriterProgram);
  }

  // "old", "new", or what the folder holds instead; names other than the
  // pair must be new files of a killed write, which hold no only copy.
  [[nodiscard]] std::string State() const {
    const std::string titles = ReadFile(dir_ / "film1.inf");
    const std::string notes = ReadFile(dir_ / "film2.inf");
    std::string state = !fs::exists(dir_ / "film1.inf") || !fs::exists(dir_ / "film2.inf")
                            ? "a file missing"
                        : titles == oldTitles_ && notes == oldNotes_ ? "old"
                        : titles == newTitles_ && notes == newNotes_ ? "new"
                                                                     : "mixed";
    for (const std::string& name : test::NamesIn(dir_)) {
      if (name == "film1.inf" || name == "film2.inf") continue;
      if (!files::IsTaggedName(name, ".film1.inf.filmcall-new-") &&
          !files::IsTaggedName(name, ".film2.inf.filmcall-new-")) {
        state += ", and " + name;
      }
    }
    return state;
  }
  [[nodiscard]] bool OnlyThePair() const {
    return test::NamesIn(dir_) == std::vector<std::string>{"film1.inf", "film2.inf"};
  }

  // The later write: the new pair and nothing else.
  void ExpectLaterWriteWhole() {
    const WriteResult later = Later();
    ASSERT_EQ(later.outcome, WriteResult::Outcome::kWritten) << later.step;
    EXPECT_EQ(State(), "new");
    EXPECT_TRUE(OnlyThePair());
  }

  std::string oldTitles_;
  std::string oldNotes_;
  test::EntryList entries_;
  std::string newTitles_;
  std::string newNotes_;
};

struct SweepCase {
  const char* name;
  bool canExchange;
  int error;
};

class WriterSweep : public WriterSweepBase, public ::testing::WithParamInterface<SweepCase> {
 protected:
  // A write of the new pair with call `failAt` failed (0: none), once or,
  // with `dead`, from then on.
  WriteResult Run(std::size_t failAt = 0, bool dead = false, FaultFiles* counted = nullptr) {
    FaultFiles own;
    FaultFiles& system = counted != nullptr ? *counted : own;
    system.failAt = failAt;
    system.dead = dead;
    system.error = GetParam().error;
    system.canExchange = GetParam().canExchange;
    return WriterSweepBase::Run(system);
  }
};

TEST_P(WriterSweep, EveryFailingCallLeavesTheOldPairOrTheNewPair) {
  PutOldPair();
  FaultFiles clean;
  ASSERT_EQ(Run(0, false, &clean).outcome, WriteResult::Outcome::kWritten);
  ASSERT_EQ(State(), "new");
  ASSERT_TRUE(OnlyThePair());
  const std::vector<std::string> calls = clean.names;
  ASSERT_GT(calls.size(), 10U);

  for (std::size_t n = 1; n <= calls.size(); ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " (" + calls[n - 1] + ")");
    PutOldPair();
    const WriteResult result = Run(n);
    // A failure the run lives through is undone at once: nothing pending.
    EXPECT_TRUE(result.pending.empty()) << result.pending;
    if (result.outcome == WriteResult::Outcome::kWritten) {
      EXPECT_EQ(State().substr(0, 3), "new");
    } else {
      EXPECT_EQ(result.outcome, WriteResult::Outcome::kFailed);
      EXPECT_EQ(result.error, GetParam().error);
      EXPECT_FALSE(result.step.empty());
      EXPECT_EQ(State().substr(0, 3), "old");
    }
    // What an old file that could not be removed left is named by a
    // record, which the next run settles.
    const files::Settled settled = Settle();
    EXPECT_TRUE(settled.unsettled.empty());
    EXPECT_EQ(settled.error, 0);
    if (!result.oldKept.empty()) {
      EXPECT_EQ(settled.done.size(), 1U);
      EXPECT_EQ(State(), "new");
    }
    const std::string state = State();
    EXPECT_TRUE(state == "old" || state == "new") << state;
    ExpectLaterWriteWhole();
  }
}

TEST_P(WriterSweep, KillAtEveryCallLeavesWhatTheNextRunMakesWhole) {
  PutOldPair();
  FaultFiles clean;
  ASSERT_EQ(Run(0, false, &clean).outcome, WriteResult::Outcome::kWritten);
  const std::vector<std::string> calls = clean.names;
  std::size_t completed = 0;
  std::size_t undone = 0;
  std::size_t torn = 0;
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n) + " (" + calls[n - 1] + ")");
    PutOldPair();
    (void)Run(n, true);
    const std::string before = State();
    if (before != "old" && before.substr(0, 3) != "new") ++torn;
    // While a record is there, a write refuses and changes nothing.
    bool recorded = false;
    for (const std::string& name : test::NamesIn(dir_)) {
      recorded = recorded || files::IsTaggedName(name, files::IntentStem(kWriterProgram));
    }
    if (recorded) {
      const std::vector<std::string> names = test::NamesIn(dir_);
      const std::string titles = ReadFile(dir_ / "film1.inf");
      const WriteResult refused = Later();
      EXPECT_EQ(refused.outcome, WriteResult::Outcome::kUnsettled);
      EXPECT_FALSE(refused.pending.empty());
      EXPECT_EQ(test::NamesIn(dir_), names);
      EXPECT_EQ(ReadFile(dir_ / "film1.inf"), titles);
    }
    const files::Settled settled = Settle();
    EXPECT_TRUE(settled.unsettled.empty());
    EXPECT_EQ(settled.error, 0);
    // A record cut short by the kill was never acted upon: it goes unsaid.
    EXPECT_LE(settled.done.size(), recorded ? 1U : 0U);
    for (const files::Settled::Done& done : settled.done) {
      ++(done.completed ? completed : undone);
      EXPECT_EQ(done.targets, (std::vector<std::string>{"film1.inf", "film2.inf"}));
    }
    const std::string after = State();
    EXPECT_TRUE(after == "old" || after == "new") << after << " (before settling: " << before << ")";
    ExpectLaterWriteWhole();
  }
  // The kills fell where the pair was torn. Every new file is whole before
  // the record is, so settling completes what a kill left; it undoes only
  // a set whose new file is gone, which no kill leaves.
  EXPECT_GT(torn, 0U);
  EXPECT_GT(completed, 0U);
  EXPECT_EQ(undone, 0U);
}

INSTANTIATE_TEST_SUITE_P(Ways, WriterSweep,
                         ::testing::Values(SweepCase{"ExchangeIoError", true, EIO},
                                           SweepCase{"ExchangeDiskFull", true, ENOSPC},
                                           SweepCase{"MoveAsideIoError", false, EIO},
                                           SweepCase{"MoveAsideDiskFull", false, ENOSPC}),
                         [](const auto& info) { return std::string(info.param.name); });

// The write killed at the second putting in place (an exchange, or where
// names cannot be exchanged the move of the first new file into its place,
// which leaves film1.inf missing): the writer says that the pair is
// between two versions and names the record, and settling completes it.
struct TornCase {
  const char* name;
  bool canExchange;
  std::size_t rename;  // the rename killed, from 1
  const char* torn;    // what the folder holds before settling
};

class WriterTorn : public WriterSweepBase, public ::testing::WithParamInterface<TornCase> {};

TEST_P(WriterTorn, AWriteThatCanNeitherCompleteNorUndoLeavesItsRecordForTheNextRun) {
  const TornCase& torn = GetParam();
  PutOldPair();
  const WriteResult result = test::KilledAtRename(dir_, oldTitles_, oldNotes_, entries_, Keys(),
                                                  torn.canExchange, torn.rename);
  ASSERT_NE(result.step, "counting");
  EXPECT_EQ(result.outcome, WriteResult::Outcome::kFailed);
  ASSERT_FALSE(result.pending.empty());
  EXPECT_TRUE(fs::exists(dir_ / result.pending));
  EXPECT_EQ(State().substr(0, std::string(torn.torn).size()), torn.torn) << State();
  const files::Settled settled = Settle();
  ASSERT_EQ(settled.done.size(), 1U);
  EXPECT_TRUE(settled.done.front().completed);
  EXPECT_EQ(State(), "new");
  EXPECT_TRUE(OnlyThePair());
}

INSTANTIATE_TEST_SUITE_P(
    Kills, WriterTorn,
    ::testing::Values(TornCase{"SecondExchange", true, 2, "mixed"},
                      TornCase{"FirstFileAside", false, 3, "a file missing"},
                      TornCase{"BetweenTheFiles", false, 4, "mixed"},
                      TornCase{"SecondFileAside", false, 6, "a file missing"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace film::catalogue
