// The work directory cannot be redirected: fil.fil is swapped, in the test
// double, for another directory, a link or a directory of another user at a
// chosen call of a filmlist run. Whatever stands under the name fil.fil after
// the swap is never touched; the run goes on in the directory it made and
// opened (now under another name), or, when the swap comes before that
// directory was opened, ends as a failed make does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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
  memory.AddFile("film1.inf", test::ScrambledCatalogue(kTitles, kKeyStart, kKeyPeriod));
  memory.AddFile("film2.inf", test::ScrambledCatalogue(kNotes, kKeyStart, kKeyPeriod));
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

  const int status = FilmlistMain(platform, kCode, kKeyStart, kKeyPeriod);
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
        SwapCase{"FileBeforeTheOpen", Op::kOpenDirectory, 1, Planted::kFile, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace film
