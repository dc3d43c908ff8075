// The progress of a program's run, in-process: what the counts read from a
// real folder (filmlist's work files, filmpack's outputs put in place), and
// the line's rules of drawing on a terminal double, on a clock of the
// test's own.
#include "filmcall/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "filmcall/descriptor.h"
#include "filmcall/program.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/fault_files.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;
using namespace std::chrono_literals;

// Two groups of tests meet at the ProgressCount interface. Those on the fixture change a temporary
// folder between calls of Now() on the same count, so each expected text depends on the steps
// before it and their order matters. Those on ProgressLine replace the folder with Said and the
// terminal with Screen, and hand time points to Look(), so none has to sleep. On both sides an
// empty text means that there is nothing to show.
class ProgressCountTest : public test::CatalogueDirectory {
 protected:
  [[nodiscard]] Descriptor Open() const {
    return Descriptor(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  void MakeWorkFiles(int from, int to) const {
    // An existing folder is no error here, so a test can call this again to let the same work
    // folder grow.
    fs::create_directories(dir_ / "fil.fil");
    for (int n = from; n <= to; ++n) WriteFile(dir_ / "fil.fil" / std::to_string(n), "x\r\n");
  }
};

TEST_F(ProgressCountTest, WorkFilesAreCountedAsTheyGrowAndAsTheyAreJoined) {
  const Descriptor folder = Open();
  WorkFilesCount count(files::HostSystem(), folder.get(), "list", 750);
  WorkFilesCount unknown(files::HostSystem(), folder.get(), "list", std::nullopt);
  EXPECT_EQ(count.Now(), "") << "no work folder yet";
  fs::create_directory(dir_ / "fil.fil");
  EXPECT_EQ(count.Now(), "") << "an empty work folder";
  MakeWorkFiles(1, 3);
  EXPECT_EQ(count.Now(), "list: 3 of 750 entries...");
  EXPECT_EQ(unknown.Now(), "list: 3 entries...");
  MakeWorkFiles(4, 312);
  EXPECT_EQ(count.Now(), "list: 312 of 750 entries...");
  // Files 13 to 312 remain, 300 of them. 312 made less 300 left gives the 12 already joined, and
  // the total shown is now 312, no longer the expected 750.
  for (int n = 1; n <= 12; ++n) fs::remove(dir_ / "fil.fil" / std::to_string(n));
  EXPECT_EQ(count.Now(), "list: writing fil.001, 12 of 312 entries...");
  fs::remove_all(dir_ / "fil.fil");
  EXPECT_EQ(count.Now(), "") << "the work folder is gone";
}

TEST_F(ProgressCountTest, AWorkFolderIsNeverReachedThroughALinkAndCountedOnlyUpToTheBound) {
  const Descriptor folder = Open();
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  for (int n = 1; n <= 5; ++n) WriteFile(elsewhere / std::to_string(n), "x");
  // Following the link would find five files and give "list: 5 of 750 entries...", so the empty
  // text shows that it was not followed.
  fs::create_directory_symlink(elsewhere, dir_ / "fil.fil");
  WorkFilesCount count(files::HostSystem(), folder.get(), "list", 750);
  EXPECT_EQ(count.Now(), "");
  // Removes the link itself, not its target. Left in place, it would pass for the existing work
  // folder and MakeWorkFiles would write into elsewhere.
  fs::remove(dir_ / "fil.fil");

  MakeWorkFiles(1, static_cast<int>(kMostWorkFilesCounted) + 10);
  // At the bound the number is no longer exact, and the text drops the "of 750".
  EXPECT_EQ(count.Now(), "list: " + std::to_string(kMostWorkFilesCounted) + " entries...");

  test::FaultFiles failing;
  failing.failAt = 2;  // the count, after the open
  WorkFilesCount unread(failing, folder.get(), "list", 750);
  EXPECT_EQ(unread.Now(), "");
  // The close after the failed list shows that the opened folder is given back on the error path
  // too.
  EXPECT_EQ(failing.names, (std::vector<std::string>{"open", "list", "close"}));
}

TEST_F(ProgressCountTest, PackNamesTheFirstPairWhoseOutputIsNotYetInPlace) {
  WriteFile(dir_ / "film1.inf", "a\r\n");
  WriteFile(dir_ / "film2.inf", "b\r\n");
  // An output left from an earlier pack: that film2 exists must not be enough to count it as done.
  WriteFile(dir_ / "film2", "old packed\r\n");
  const Descriptor folder = Open();
  // The marks record the outputs as they stand before the run, so they must be taken before any
  // output is written below.
  std::vector<PairOutput> before = MarkOutputs(kPack, folder.get(), {});
  // Keeps marks and names in step, one mark for each of the two names passed next.
  before.resize(2);
  OutputsCount count(folder.get(), "pack", before, {"film1.inf", "film2.inf"});
  EXPECT_EQ(count.Now(), "pack: film1.inf (1 of 2)...");
  WriteFile(dir_ / "film1", "packed\r\n");
  EXPECT_EQ(count.Now(), "pack: film2.inf (2 of 2)...");
  WriteFile(dir_ / ".new", "packed again\r\n");
  // The new file exists beside the old film2 until the rename, so the name ends up on a different
  // file from the one marked.
  fs::rename(dir_ / ".new", dir_ / "film2");
  EXPECT_EQ(count.Now(), "") << "every output is in place";
}

// A terminal double: what was written, and whether a line may be drawn.
class Screen final : public ProgressTerminal {
 public:
  // Whether a line may be drawn from now on.
  void SetDrawable(bool now) { drawable = now; }
  bool drawable = true;
  std::size_t columns = 80;
  // Gathers all writes in order, so a test compares the whole history and a needless redraw or
  // second erase shows up.
  std::string written;
  bool Drawable() override { return drawable; }
  std::size_t Columns() override { return columns; }
  void Write(std::string_view bytes) override { written += bytes; }
};

// A count that says what the test sets, and how often it was asked.
class Said final : public ProgressCount {
 public:
  // What the count says from now on.
  void Say(std::string now) { text = std::move(now); }
  std::string text;
  // Tells a look that never counted from one that counted but drew nothing.
  int asked = 0;
  std::string Now() override {
    ++asked;
    return text;
  }
};

TEST(ProgressLineTest, DrawnAfterTheDelayAgainOnlyWhenItChangesAndErasedAtTheEnd) {
  Said count;
  Screen screen;
  const ProgressLine::Clock::time_point start{};
  {
    ProgressLine line(count, screen, start);
    count.Say("list: 1 of 9 entries...");
    line.Look(start);
    line.Look(start + kProgressDelay - 1ms);
    EXPECT_EQ(screen.written, "");
    EXPECT_EQ(count.asked, 0) << "nothing is counted before the delay";
    line.Look(start + kProgressDelay);
    EXPECT_EQ(screen.written, "\r\x1b[Klist: 1 of 9 entries...");
    count.Say("list: 2 of 9 entries...");
    // Half an interval after the first count: the changed text must wait, and asked stays at 1.
    line.Look(start + kProgressDelay + kProgressLookEvery / 2);
    EXPECT_EQ(count.asked, 1) << "looked at again too soon";
    line.Look(start + kProgressDelay + kProgressLookEvery);
    line.Look(start + kProgressDelay + 2 * kProgressLookEvery);
    EXPECT_EQ(count.asked, 3);
    EXPECT_EQ(screen.written,
              "\r\x1b[Klist: 1 of 9 entries...\r\x1b[Klist: 2 of 9 entries...")
        << "the same text is not drawn again";
    // An empty text erases the drawn line at the next look, which leaves End() nothing to erase.
    count.Say("");
    line.Look(start + kProgressDelay + 3 * kProgressLookEvery);
    line.End();
    line.Look(start + kProgressDelay + 9 * kProgressLookEvery);
  }
  // Compared after the block, so that anything written while the line is destroyed would be seen
  // as well.
  EXPECT_EQ(screen.written,
            "\r\x1b[Klist: 1 of 9 entries...\r\x1b[Klist: 2 of 9 entries...\r\x1b[K")
      << "erased once, nothing after the end";
}

TEST(ProgressLineTest, NothingIsDrawnOnceTheTerminalWaitsForKeysAndNothingErasedThatWasNotDrawn) {
  struct Case {
    const char* name;
    bool drawnBefore;
    std::string expected;
  };
  for (const Case& c : {Case{"never drawn", false, ""},
                        Case{"drawn before the wait", true, "\r\x1b[Kpack: a (1 of 2)...\r\x1b[K"}}) {
    Said count;
    Screen screen;
    const ProgressLine::Clock::time_point start{};
    ProgressLine line(count, screen, start);
    ProgressLine::Clock::time_point now = start + kProgressDelay;
    count.Say("pack: a (1 of 2)...");
    if (c.drawnBefore) line.Look(now);
    screen.SetDrawable(false);
    now += kProgressLookEvery;
    // One look at a terminal that may not be drawn on stops the drawing for good: the five later
    // looks, each a full interval apart and with a new text, add nothing.
    line.Look(now);
    screen.SetDrawable(true);
    count.Say("pack: b (2 of 2)...");
    for (int i = 0; i < 5; ++i) line.Look(now += kProgressLookEvery);
    line.End();
    EXPECT_EQ(screen.written, c.expected) << c.name;
  }
}

TEST(ProgressLineTest, ATextIsShownSafelyAndNeverWiderThanTheTerminal) {
  Said count;
  Screen screen;
  screen.columns = 12;
  const ProgressLine::Clock::time_point start{};
  ProgressLine line(count, screen, start);
  count.Say("pack: \x1b[2Jx (1 of 2)...");
  line.Look(start + kProgressDelay);
  // The escape byte becomes the four characters \x1b before the cut. "pack: " takes 6 columns,
  // \x1b 4 and "[" 1, which makes 11, one less than the 12 columns.
  EXPECT_EQ(screen.written, "\r\x1b[Kpack: \\x1b[");
}

}  // namespace
}  // namespace film::call
