// filmcall reads and writes catalogues with the line keys of its Build, not
// with those of the build settings: a catalogue written with keys of a
// test's choosing is read back through FilmcallMain in process when the
// Build names the same keys, and not when it names others.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "filmcall/command_table.h"
#include "filmcall/exit_status.h"
#include "filmcall/program.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_writing.h"
#include "tests/support/filmcall_in_process.h"

namespace film::call {
namespace {

constexpr LineKeys kChosen{.start = 7, .period = 3};
constexpr LineKeys kOther{.start = 90, .period = 5};

using test::Ended;

class BuildKeysTest : public test::CatalogueDirectory {
 protected:
  void SetUp() override {
    test::CatalogueDirectory::SetUp();
    const catalogue::WriteResult written = test::WriteEntries(
        dir_.string(), {{"Alpha", "erste Notiz"}, {"Beta", "zweite"}, {"Gamma", "dritte"}},
        kChosen);
    ASSERT_EQ(written.outcome, catalogue::WriteResult::Outcome::kWritten) << written.step;
  }

  // `words` and the folder as filmcall's command line, under a Build whose
  // line keys are `keys`.
  [[nodiscard]] Ended Filmcall(std::vector<std::string> words, LineKeys keys) const {
    words.push_back(dir_.string());
    return test::FilmcallInProcess(words, keys);
  }
};

struct KeyCase {
  const char* name;
  std::vector<std::string> words;
  std::string wanted;  // on standard output with the catalogue's own keys
};

class BuildKeysOfCommand : public BuildKeysTest,
                           public ::testing::WithParamInterface<KeyCase> {};

TEST_P(BuildKeysOfCommand, ReadsTheCatalogueWithTheBuildsKeys) {
  const Ended same = Filmcall(GetParam().words, kChosen);
  EXPECT_EQ(same.status, kExitDone) << same.err;
  EXPECT_NE(same.out.find(GetParam().wanted), std::string::npos) << same.out << same.err;

  const Ended other = Filmcall(GetParam().words, kOther);
  EXPECT_EQ(other.out.find(GetParam().wanted), std::string::npos) << other.out;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BuildKeysOfCommand,
    ::testing::Values(KeyCase{"Export", {"export"}, "Alpha,erste Notiz"},
                      KeyCase{"Find", {"find", "Gamma"}, "Gamma"}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(BuildKeysTest, AnAddWritesWithTheBuildsKeys) {
  const Ended added = Filmcall({"add", "Delta", "vierte"}, kChosen);
  ASSERT_EQ(added.status, kExitDone) << added.err;
  const Ended exported = Filmcall({"export"}, kChosen);
  EXPECT_NE(exported.out.find("Delta,vierte"), std::string::npos) << exported.out;
  EXPECT_NE(exported.out.find("Alpha,erste Notiz"), std::string::npos) << exported.out;
}

}  // namespace
}  // namespace film::call
