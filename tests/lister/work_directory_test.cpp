// The work directory cannot be redirected: fil.fil is swapped, in the test
// double, for another directory, a link or a directory of another user at a
// chosen call of a filmlist run. Whatever stands under the name fil.fil after
// the swap is never touched; the run goes on in the directory it made and
// opened (now under another name), or, when the swap comes before that
// directory was opened, ends as a failed make does.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/film_set.h"
#include "lister/filmlist.h"
#include "tests/support/access_codes.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/fault_platform.h"
#include "tests/support/memory_platform.h"

namespace film {
namespace {

using Op = FaultPlatform::Op;

const AccessCode kCode = test::kFilmlistTestCode;
constexpr std::uint8_t kKeyStart = 42;
constexpr std::uint16_t kKeyPeriod = 17;

const std::vector<std::string> kTitles = {"Stroszek", "Aguirre", "Das Boot"};
const std::vector<std::string> kNotes = {"1977", "1972", "1981"};
const std::string kVictim = "a file of another folder, never to be touched";

// What stands under the name fil.fil after the swap.
enum class Planted { kFolderWithFiles, kEmptyFolder, kLink, kOtherUsersFolder, kFile };

struct SwapCase {
  const char* name;
  Op op;              // the swap comes when call `nth` of `op` arrives
  std::uint64_t nth;
  Planted planted;
  bool runGoesOn;     // the directory was opened before the swap
};

std::string Listed() {
  // The listing in title order: Aguirre, Das Boot, Stroszek.
  std::string listing;
  for (const std::size_t i : {1u, 2u, 0u}) {
    listing += test::ExpectedListingLine(kTitles[i], kNotes[i]) + "\r\n";
  }
  return listing;
}

void Plant(MemoryPlatform& platform, Planted planted) {
  switch (planted) {
    case Planted::kFolderWithFiles:
      platform.AddDirectory("fil.fil");
      for (const char* name : {"fil.fil/1", "fil.fil/2", "fil.fil/3"}) {
        platform.AddFile(name, kVictim);
      }
      return;
    case Planted::kEmptyFolder:
      platform.AddDirectory("fil.fil");
      return;
    case Planted::kLink:
      platform.AddLink("fil.fil");
      return;
    case Planted::kOtherUsersFolder:
      platform.AddDirectory("fil.fil", true);
      platform.AddFile("fil.fil/1", kVictim);
      return;
    case Planted::kFile:
      platform.AddFile("fil.fil", kVictim);
      return;
  }
}

class WorkDirectorySwap : public ::testing::TestWithParam<SwapCase> {};

TEST_P(WorkDirectorySwap, NothingUnderTheNameIsTouched) {
  const SwapCase& c = GetParam();
  MemoryPlatform memory(test::CodeText(kCode));
  FaultPlatform platform(memory);
  memory.AddFile("film1.inf", test::ScrambledCatalogue(kTitles, {kKeyStart, kKeyPeriod}));
  memory.AddFile("film2.inf", test::ScrambledCatalogue(kNotes, {kKeyStart, kKeyPeriod}));
  memory.QueueKeys("\r");
  bool swapped = false;
  platform.OnCall(c.op, c.nth, [&] {
    memory.MoveEntry("fil.fil", "moved");
    Plant(memory, c.planted);
    swapped = true;
  });
  const std::vector<std::string> plantedEntries = [&] {
    MemoryPlatform model;
    Plant(model, c.planted);
    return model.Entries();
  }();

  const int status = FilmlistMain(platform, kCode, {kKeyStart, kKeyPeriod});
  ASSERT_TRUE(swapped);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(memory.OpenHandleCount(), 0u);

  std::vector<std::string> expected = {"film1.inf", "film2.inf"};
  expected.insert(expected.end(), plantedEntries.begin(), plantedEntries.end());
  if (c.runGoesOn) {
    EXPECT_EQ(memory.FileText("fil.001"), Listed());
    EXPECT_EQ(memory.CellWrites(), 1);
    EXPECT_EQ(memory.ConsoleText(), "");
    expected.push_back("fil.001");
    expected.push_back("moved/");  // emptied, but no longer named fil.fil
  } else {
    EXPECT_FALSE(memory.FileExists("fil.001"));
    EXPECT_EQ(memory.CellWrites(), 0);
    EXPECT_EQ(memory.ConsoleText(),
              "\r\nError: 5\r\nVerzeichnis konnte nicht erstelt werden.\r\n\r\n");
    expected.push_back("moved/");  // made by the run, left as a failed run leaves it
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(memory.Entries(), expected);
  for (const std::string& entry : memory.Entries()) {
    if (entry.starts_with("fil.fil") && !entry.ends_with("/") && !entry.ends_with("@")) {
      EXPECT_EQ(memory.FileText(entry), kVictim) << entry;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, WorkDirectorySwap,
    ::testing::Values(
        SwapCase{"FolderBeforeTheSecondEntry", Op::kCreate, 2, Planted::kFolderWithFiles, true},
        SwapCase{"FolderAtTheJoin", Op::kCreateReplacement, 1, Planted::kFolderWithFiles, true},
        SwapCase{"FolderAtTheFirstCopy", Op::kOpen, 3, Planted::kFolderWithFiles, true},
        SwapCase{"EmptyFolderAtTheRemoval", Op::kRemoveDirectory, 1, Planted::kEmptyFolder, true},
        SwapCase{"LinkAtTheRemoval", Op::kRemoveDirectory, 1, Planted::kLink, true},
        SwapCase{"LinkBeforeTheOpen", Op::kOpenDirectory, 1, Planted::kLink, false},
        SwapCase{"OtherUsersFolderBeforeTheOpen", Op::kOpenDirectory, 1,
                 Planted::kOtherUsersFolder, false},
        SwapCase{"FileBeforeTheOpen", Op::kOpenDirectory, 1, Planted::kFile, false},
        // The user's own private folder, renamed into place by another member
        // of the folder's group: not empty, so neither written nor removed.
        SwapCase{"OwnFolderWithFilesBeforeTheOpen", Op::kOpenDirectory, 1,
                 Planted::kFolderWithFiles, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- An ending signal -----------------------------------------------------------

struct SignalCase {
  const char* name;
  Op op;  // the signal arrives when call `nth` of `op` arrives
  std::uint64_t nth;
  int signal;
};

class EndingSignal : public ::testing::TestWithParam<SignalCase> {};

// SIGTERM, SIGHUP or SIGQUIT while fil.fil is open: the run stops at its
// next safe point and removes on its way out every temporary file it made,
// fil.fil and its new listing; an old listing keeps its bytes, no cell.
TEST_P(EndingSignal, StopsTheRunAndRemovesWhatItMade) {
  const SignalCase& c = GetParam();
  MemoryPlatform memory(test::CodeText(kCode));
  FaultPlatform platform(memory);
  memory.AddFile("film1.inf", test::ScrambledCatalogue(kTitles, {kKeyStart, kKeyPeriod}));
  memory.AddFile("film2.inf", test::ScrambledCatalogue(kNotes, {kKeyStart, kKeyPeriod}));
  memory.AddFile("fil.001", kVictim);
  bool raised = false;
  platform.OnCall(c.op, c.nth, [&] {
    memory.RaiseEndingSignal(c.signal);
    raised = true;
  });
  EXPECT_EQ(FilmlistMain(platform, kCode, {kKeyStart, kKeyPeriod}), 128 + c.signal);
  ASSERT_TRUE(raised);
  EXPECT_EQ(memory.Entries(), (std::vector<std::string>{"fil.001", "film1.inf", "film2.inf"}));
  EXPECT_EQ(memory.FileText("fil.001"), kVictim);
  EXPECT_EQ(memory.CellWrites(), 0);
  EXPECT_EQ(memory.OpenHandleCount(), 0u);
  EXPECT_EQ(memory.StdoutText() + memory.ConsoleText(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Points, EndingSignal,
    ::testing::Values(SignalCase{"TermWhileReading", Op::kCreate, 2, SIGTERM},
                      SignalCase{"HupAtTheLastEntry", Op::kWrite, 3, SIGHUP},
                      SignalCase{"QuitAtTheJoin", Op::kCreateReplacement, 1, SIGQUIT},
                      SignalCase{"TermWhileJoining", Op::kDelete, 1, SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

// A signal that arrives while fil.fil is removed, after the last safe
// point, ends the run when its handle is closed at once: before the cell
// can say that the run succeeded.
TEST(EndingSignalAtTheRemoval, EndsTheRunBeforeTheCellIsWritten) {
  MemoryPlatform memory(test::CodeText(kCode));
  FaultPlatform platform(memory);
  memory.AddFile("film1.inf", test::ScrambledCatalogue(kTitles, {kKeyStart, kKeyPeriod}));
  memory.AddFile("film2.inf", test::ScrambledCatalogue(kNotes, {kKeyStart, kKeyPeriod}));
  platform.OnCall(Op::kRemoveDirectory, 1, [&] { memory.RaiseEndingSignal(SIGTERM); });
  (void)FilmlistMain(platform, kCode, {kKeyStart, kKeyPeriod});
  EXPECT_EQ(memory.EndedBySignal(), SIGTERM);
  EXPECT_EQ(memory.CellWritesBeforeTheEnd(), 0);
}

// --- The folder lock's holder ------------------------------------------------------

struct HolderCase {
  const char* name;
  Platform::LockRefusal::Holder holder;
  std::uint32_t pid;
  std::string user;
  std::string err;  // "" when the run goes on
};

// Only a holder that may write the folder shuts the run out, and the
// refusal names it when the system tells. A run that shares the lock with
// readers goes on but removes no new file another run may be writing.
TEST(FolderLockHolder, OnlyAWriterShutsTheRunOutAndIsNamed) {
  using Holder = Platform::LockRefusal::Holder;
  const std::string left = ".film1.filmpack-new";
  const std::vector<HolderCase> cases = {
      {"writer", Holder::kMayWrite, 4321, "anna",
       "filmlist: another run is working in this folder (user anna, process 4321)\n"},
      {"writer without a user", Holder::kMayWrite, 4321, "",
       "filmlist: another run is working in this folder (process 4321)\n"},
      {"unknown", Holder::kUnknown, 0, "", "filmlist: another run is working in this folder\n"},
      {"unknown process", Holder::kUnknown, 77, "",
       "filmlist: another run is working in this folder (process 77)\n"},
      {"reader", Holder::kMayNotWrite, 4321, "gast", ""},
  };
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform memory(test::CodeText(kCode));
    memory.AddFile("film1.inf", test::ScrambledCatalogue(kTitles, {kKeyStart, kKeyPeriod}));
    memory.AddFile("film2.inf", test::ScrambledCatalogue(kNotes, {kKeyStart, kKeyPeriod}));
    memory.AddFile(left, "another run's new file");
    Platform::LockRefusal holder;
    holder.holder = c.holder;
    holder.pid = c.pid;
    holder.user = c.user;
    memory.SetFolderLockHeld(true);
    memory.SetFolderLockHolder(holder);
    EXPECT_EQ(FilmlistMain(memory, kCode, {kKeyStart, kKeyPeriod}), 0);
    EXPECT_EQ(memory.StderrText(), c.err);
    EXPECT_EQ(memory.FileText(left), "another run's new file");
    EXPECT_EQ(memory.CellWrites(), c.err.empty() ? 1 : 0);
    EXPECT_EQ(memory.FileExists("fil.001"), c.err.empty());
  }
}

TEST(FolderLockHolder, AFolderThatCanBeWrittenButNotListedIsSaidSo) {
  MemoryPlatform memory(test::CodeText(kCode));
  memory.SetFolderUnlistable(0300);
  EXPECT_EQ(FilmlistMain(memory, kCode, {kKeyStart, kKeyPeriod}), 0);
  EXPECT_EQ(memory.StderrText(),
            "filmlist: the folder can be written but not read (mode 0300): filmlist needs to "
            "list it\n");
  EXPECT_EQ(memory.Entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace film
