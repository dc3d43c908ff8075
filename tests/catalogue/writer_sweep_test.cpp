// Every system call of a catalogue write failed in turn: once (the call
// alone fails, the write must report it and leave the old pair with every
// byte and no new file), and from then on as a kill (nothing after it
// happens; the next write's clean-up removes what is left). The folder
// holds the old pair or the new pair, never a mix, except after a kill
// between the two replacements, the one window that leaves the new
// film1.inf beside the old film2.inf. Swept where the file system exchanges
// names and where it cannot, so both ways of replacing are covered; a
// failing undo names the mixed pair.
//
// The writer makes its system calls through WriterSystem, so the sweep
// wraps the real calls in one that counts them and fails the chosen one: no
// preloaded library, and the real file system's answers otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/entries.h"
#include "catalogue/lines.h"
#include "catalogue/writer.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/counting_writer_system.h"

namespace film::catalogue {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

constexpr std::uint8_t kStart = 42;
constexpr std::uint16_t kPeriod = 17;

using test::CountingSystem;

std::vector<std::string> Lines(std::size_t count, const std::string& prefix) {
  std::vector<std::string> lines;
  for (std::size_t i = 1; i <= count; ++i) lines.push_back(prefix + std::to_string(i));
  return lines;
}

std::string Catalogue(const std::vector<std::string>& lines) {
  std::size_t line = 0;
  LineProblem problem{};
  return Scramble(lines, kStart, kPeriod, line, problem);
}

struct SweepCase {
  const char* name;
  bool canExchange;
  int error;
};

class WriterSweep : public test::CatalogueDirectory,
                    public ::testing::WithParamInterface<SweepCase> {
 protected:
  void SetUp() override {
    test::CatalogueDirectory::SetUp();
    fs::remove(Cell());
    // Old and new differ in every line and in their line counts; enough
    // lines that the writer's buffer is written out more than once.
    oldTitles_ = Catalogue(Lines(30, "old title "));
    oldNotes_ = Catalogue(Lines(30, "old note "));
    newTitles_ = Lines(3000, std::string(40, 't'));
    newNotes_ = Lines(3000, std::string(40, 'n'));
  }

  void PutOldPair() {
    for (const std::string& name : test::NamesIn(dir_)) fs::remove_all(dir_ / name);
    WriteFile(dir_ / "film1.inf", oldTitles_);
    WriteFile(dir_ / "film2.inf", oldNotes_);
  }

  // A write of the new pair; with `sourceFails`, one whose source fails at
  // once, after the clean-up of what an earlier write left.
  WriteResult Run(CountingSystem& system, bool sourceFails = false) {
    const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(folder, 0);
    std::size_t next = 0;
    WriteOptions options;
    options.keyStart = kStart;
    options.keyPeriod = kPeriod;
    WriteResult result = WriteCatalogue(
        folder,
        [&](std::string& title, std::string& note) {
          if (sourceFails) return SourceStep::kFailed;
          if (next == newTitles_.size()) return SourceStep::kEnd;
          title = newTitles_[next];
          note = newNotes_[next];
          ++next;
          return SourceStep::kEntry;
        },
        options, system);
    ::close(folder);
    return result;
  }

  [[nodiscard]] bool OldPair() const {
    return ReadFile(dir_ / "film1.inf") == oldTitles_ && ReadFile(dir_ / "film2.inf") == oldNotes_;
  }
  [[nodiscard]] bool NewPair() const {
    return ReadFile(dir_ / "film1.inf") == Catalogue(newTitles_) &&
           ReadFile(dir_ / "film2.inf") == Catalogue(newNotes_);
  }
  [[nodiscard]] std::vector<std::string> AsideNames() const {
    std::vector<std::string> aside;
    for (const std::string& name : test::NamesIn(dir_)) {
      if (name.find(".filmcall-old-") != std::string::npos) aside.push_back(name);
    }
    return aside;
  }
  [[nodiscard]] bool OnlyThePair() const {
    return test::NamesIn(dir_) == std::vector<std::string>{"film1.inf", "film2.inf"};
  }

  std::string oldTitles_;
  std::string oldNotes_;
  std::vector<std::string> newTitles_;
  std::vector<std::string> newNotes_;
};

TEST_P(WriterSweep, EveryFailingCallLeavesTheOldPairOrTheNewPair) {
  PutOldPair();
  CountingSystem clean;
  clean.canExchange = GetParam().canExchange;
  ASSERT_EQ(Run(clean).outcome, WriteResult::Outcome::kWritten);
  ASSERT_TRUE(NewPair());
  ASSERT_TRUE(OnlyThePair());
  ASSERT_GT(clean.calls, 10U);

  for (std::size_t n = 1; n <= clean.calls; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " (" + clean.names[n - 1] + ")");
    PutOldPair();
    CountingSystem faulty;
    faulty.canExchange = GetParam().canExchange;
    faulty.failAt = n;
    faulty.error = GetParam().error;
    const WriteResult result = Run(faulty);
    EXPECT_FALSE(result.mixed);
    if (result.outcome == WriteResult::Outcome::kWritten) {
      // Only the clean-up after both are in place may fail without harm;
      // an old file aside that stays is named, and stays for good.
      EXPECT_TRUE(NewPair());
      if (!result.oldLeftAside.empty()) {
        EXPECT_EQ(AsideNames(), std::vector<std::string>{result.oldLeftAside});
        fs::remove(dir_ / result.oldLeftAside);
      }
    } else {
      EXPECT_EQ(result.outcome, WriteResult::Outcome::kFailed);
      EXPECT_EQ(result.error, GetParam().error);
      EXPECT_FALSE(result.step.empty());
      EXPECT_TRUE(OldPair());
    }
    // A removal that failed can leave a new file behind; the next write
    // removes it.
    if (!OnlyThePair()) {
      EXPECT_EQ(clean.names[n - 1], "unlink");
      CountingSystem next;
      ASSERT_EQ(Run(next).outcome, WriteResult::Outcome::kWritten);
      EXPECT_TRUE(NewPair());
      EXPECT_TRUE(OnlyThePair());
    }
  }
}

TEST_P(WriterSweep, KillAtEveryCallLeavesAPairTheNextWriteCanReplace) {
  PutOldPair();
  CountingSystem clean;
  clean.canExchange = GetParam().canExchange;
  ASSERT_EQ(Run(clean).outcome, WriteResult::Outcome::kWritten);
  std::size_t mixedKills = 0;
  for (std::size_t n = 1; n <= clean.calls; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n) + " (" + clean.names[n - 1] + ")");
    PutOldPair();
    CountingSystem killed;
    killed.canExchange = GetParam().canExchange;
    killed.failAt = n;
    killed.dead = true;
    (void)Run(killed);
    const bool oldPair = OldPair();
    const bool newPair = NewPair();
    if (!oldPair && !newPair) {
      // The window: film1.inf replaced, film2.inf not yet. Moving aside,
      // one of the two can also be missing for a call, its old file aside.
      ++mixedKills;
      const bool newTitles = ReadFile(dir_ / "film1.inf") == Catalogue(newTitles_);
      const bool oldNotes = ReadFile(dir_ / "film2.inf") == oldNotes_;
      const bool noTitles = !fs::exists(dir_ / "film1.inf");
      const bool noNotes = !fs::exists(dir_ / "film2.inf");
      if (GetParam().canExchange) {
        EXPECT_TRUE(newTitles && oldNotes);
      } else {
        EXPECT_TRUE((newTitles || noTitles) && (oldNotes || noNotes) && !(noTitles && noNotes));
      }
    }
    // A file the kill left missing is given back its old bytes by the next
    // write, before anything else: the old file lay aside.
    const std::vector<std::string> asideBefore = AsideNames();
    if (!GetParam().canExchange && !fs::exists(dir_ / "film1.inf")) {
      ASSERT_EQ(asideBefore.size(), 1U);
      EXPECT_EQ(ReadFile(dir_ / asideBefore.front()), oldTitles_);
      CountingSystem failing;
      failing.canExchange = false;
      EXPECT_EQ(Run(failing, true).outcome, WriteResult::Outcome::kSourceFailed);
      EXPECT_TRUE(OldPair()) << "the old film1.inf was not put back";
      EXPECT_TRUE(AsideNames().empty());
    }
    CountingSystem next;
    next.canExchange = GetParam().canExchange;
    ASSERT_EQ(Run(next).outcome, WriteResult::Outcome::kWritten);
    EXPECT_TRUE(NewPair());
    // What may stay: an old file aside beside its own file, never removed,
    // since it may be the only copy of the old bytes.
    std::vector<std::string> names = test::NamesIn(dir_);
    std::erase_if(names, [](const std::string& name) { return name.find(".filmcall-old-") != std::string::npos; });
    EXPECT_EQ(names, (std::vector<std::string>{"film1.inf", "film2.inf"}));
    for (const std::string& aside : AsideNames()) {
      const std::string bytes = ReadFile(dir_ / aside);
      EXPECT_TRUE(bytes == oldTitles_ || bytes == oldNotes_) << aside;
      fs::remove(dir_ / aside);
    }
  }
  // Exchanging, the window is one call (the second exchange); moving
  // aside, five (from film1.inf's move aside to film2.inf's last rename).
  EXPECT_EQ(mixedKills, GetParam().canExchange ? 1U : 5U);
}

INSTANTIATE_TEST_SUITE_P(Ways, WriterSweep,
                         ::testing::Values(SweepCase{"ExchangeIoError", true, EIO},
                                           SweepCase{"ExchangeDiskFull", true, ENOSPC},
                                           SweepCase{"MoveAsideIoError", false, EIO},
                                           SweepCase{"MoveAsideDiskFull", false, ENOSPC}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriterSweep, UndoThatFailsNamesTheMixedPairAndKeepsTheOldTitles) {
  PutOldPair();
  CountingSystem clean;
  ASSERT_EQ(Run(clean).outcome, WriteResult::Outcome::kWritten);
  // The second exchange and the undo after it both fail.
  std::size_t second = 0;
  std::size_t exchanges = 0;
  for (std::size_t n = 1; n <= clean.calls; ++n) {
    if (clean.names[n - 1] == "exchange" && ++exchanges == 2) second = n;
  }
  ASSERT_NE(second, 0U);
  PutOldPair();
  CountingSystem faulty;
  faulty.failAt = second;
  faulty.dead = true;
  const WriteResult result = Run(faulty);
  EXPECT_EQ(result.outcome, WriteResult::Outcome::kFailed);
  EXPECT_TRUE(result.mixed);
  ASSERT_FALSE(result.oldTitlesKept.empty());
  EXPECT_TRUE(ReadFile(dir_ / result.oldTitlesKept) == oldTitles_);
  EXPECT_TRUE(ReadFile(dir_ / "film1.inf") == Catalogue(newTitles_));
}

}  // namespace
}  // namespace film::catalogue
