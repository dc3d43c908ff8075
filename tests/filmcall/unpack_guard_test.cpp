// unpack's look at the pairs before the start (LookAtPairs), in-process on
// a folder of the test's own: which text files are kept from filmpack and
// why, from the comparison of each with what its packed file gives; and
// the stand-in for a kept packed file, which decodes whole to nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "filmcall/check.h"
#include "filmcall/unpack_guard.h"
#include "platform/files.h"
#include "tests/support/catalogue_directory.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

// The packed form of "A" by hand: a clear code, the literal, the end code,
// 9 bits each, least significant bit first.
const std::string kPackedA("\x00\x83\x04\x04", 4);

struct LookCase {
  const char* name;
  std::function<void(const fs::path&)> make;  // film1 (and film1.inf) in the folder
  bool replaceChanged;
  PairGuard::Kind kind;
  bool textThere;
  bool differs;
  bool newer;
  std::string why;
};

class LookAtPairsTest : public test::CatalogueDirectory,
                        public ::testing::WithParamInterface<LookCase> {};

TEST_P(LookAtPairsTest, JudgesThePairByItsFiles) {
  const LookCase& c = GetParam();
  c.make(dir_);
  files::Folder folder;
  ASSERT_EQ(files::OpenFolder(files::HostSystem(), AT_FDCWD, dir_.string(), folder), 0);
  const std::vector<std::string> notTaken = {"film2", "film3", "film4", "film5"};
  const std::vector<PairGuard> pairs = LookAtPairs(folder, notTaken, c.replaceChanged);
  ASSERT_EQ(pairs.size(), 1u) << "only the pairs filmpack takes";
  const PairGuard& pair = pairs[0];
  EXPECT_EQ(pair.pair, 0u);
  EXPECT_EQ(pair.kind, c.kind);
  EXPECT_EQ(pair.textThere, c.textThere);
  EXPECT_EQ(pair.differs, c.differs);
  if (c.differs) {
    EXPECT_EQ(pair.newer, c.newer);
  }
  EXPECT_EQ(pair.why, c.why);
  EXPECT_EQ(pair.Kept(), c.kind != PairGuard::Kind::kUnpack);
}

// film1 holds "A", and film1.inf `text`, modified `later` seconds after it.
std::function<void(const fs::path&)> Pair(const char* text, int later = 0) {
  return [text, later](const fs::path& dir) {
    WriteFile(dir / "film1", kPackedA);
    WriteFile(dir / "FILM1.INF", text);
    fs::last_write_time(dir / "FILM1.INF",
                        fs::last_write_time(dir / "film1") + std::chrono::seconds(later));
  };
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, LookAtPairsTest,
    ::testing::Values(
        LookCase{"NoTextFile", [](const fs::path& dir) { WriteFile(dir / "film1", kPackedA); },
                 false, PairGuard::Kind::kUnpack, false, false, false, ""},
        LookCase{"NoTextFileBesideADamagedOne",
                 [](const fs::path& dir) { WriteFile(dir / "film1", "\xFF\xFF"); }, false,
                 PairGuard::Kind::kUnpack, false, false, false, ""},
        LookCase{"TheSame", Pair("A"), false, PairGuard::Kind::kUnpack, true, false, false, ""},
        LookCase{"ChangedAndNewer", Pair("B", 5), false, PairGuard::Kind::kChanged, true, true,
                 true, ""},
        LookCase{"ChangedAndOlder", Pair("B", -5), false, PairGuard::Kind::kChanged, true, true,
                 false, ""},
        LookCase{"Longer", Pair("AB"), false, PairGuard::Kind::kChanged, true, true, false, ""},
        LookCase{"Shorter", Pair(""), false, PairGuard::Kind::kChanged, true, true, false, ""},
        LookCase{"ChangedToBeReplaced", Pair("B", 5), true, PairGuard::Kind::kUnpack, true,
                 true, true, ""},
        LookCase{"Damaged",
                 [](const fs::path& dir) {
                   WriteFile(dir / "film1", kPackedA.substr(0, 2));
                   WriteFile(dir / "film1.inf", "A");
                 },
                 true, PairGuard::Kind::kDamaged, true, false, false,
                 "damaged (the stream ends before its end code)"},
        LookCase{"ReadOnly",
                 [](const fs::path& dir) {
                   Pair("A")(dir);
                   fs::permissions(dir / "FILM1.INF", fs::perms(0444));
                 },
                 true, PairGuard::Kind::kReadOnly, true, false, false, ""},
        LookCase{"AFolder",
                 [](const fs::path& dir) {
                   WriteFile(dir / "film1", kPackedA);
                   fs::create_directory(dir / "film1.inf");
                 },
                 true, PairGuard::Kind::kNotReplaced, true, false, false,
                 "cannot be replaced by filmpack (it is a folder)"}),
    [](const ::testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

// Where the changed text file first differs, from 1 in the note.
TEST(GuardNote, NamesTheFirstDifferenceAndWhichIsNewer) {
  PairGuard pair;
  pair.packed = "film2";
  pair.text = "FILM2.INF";
  pair.kind = PairGuard::Kind::kChanged;
  pair.differs = true;
  pair.firstDifference = 41;
  pair.newer = true;
  EXPECT_EQ(GuardNote(pair, "filmpack"),
            "FILM2.INF differs from what film2 gives (first difference at byte 42) and is "
            "newer than film2: it is kept");
  pair.kind = PairGuard::Kind::kUnpack;
  pair.newer = false;
  EXPECT_EQ(GuardNote(pair, "filmpack"),
            "FILM2.INF differs from what film2 gives (first difference at byte 42) and is not "
            "newer than film2: it is replaced, as --replace-changed asks");
  pair.differs = false;
  EXPECT_EQ(GuardNote(pair, "filmpack"), "") << "the same: nothing to say";
}

using EmptyStream = test::CatalogueDirectory;

// The stand-in for a kept packed file is a whole stream of no bytes.
TEST_F(EmptyStream, DecodesWholeToNothing) {
  WriteFile(dir_ / "film1", std::string(kEmptyStream.begin(), kEmptyStream.end()));
  files::Folder folder;
  ASSERT_EQ(files::OpenFolder(files::HostSystem(), AT_FDCWD, dir_.string(), folder), 0);
  const PackedCheck check = CheckPacked(folder, "film1", false);
  EXPECT_EQ(check.state, PackedCheck::State::kWhole);
  EXPECT_EQ(check.result.bytes, 0u);
  EXPECT_EQ(check.result.streamBytes, kEmptyStream.size());
}

}  // namespace
}  // namespace film::call
