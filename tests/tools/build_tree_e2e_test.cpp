// The programs of one build, run straight from the build tree: every program
// lies in one folder, so filmcall finds filmpack and filmlist next to itself
// there, as it does once installed. The test build of filmcall is run from
// where the build put it, with a PATH that holds none of the programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;

using BuildTree = test::CatalogueDirectory;

TEST_F(BuildTree, EveryProgramLiesInOneFolder) {
  const fs::path folder = fs::path(FILMCALL_BINARY).parent_path();
  for (const char* program : {FILMPACK_BINARY, FILMLIST_BINARY, FILMCAT_BINARY,
                              FILMCALL_TESTCELL_BINARY, FILMPACK_TESTCELL_BINARY,
                              FILMLIST_TESTCELL_BINARY}) {
    EXPECT_EQ(fs::path(program).parent_path(), folder) << program;
  }
  EXPECT_EQ(folder.filename(), "bin");
}

TEST_F(BuildTree, FilmcallFindsItsProgramsWhereTheBuildPutThem) {
  const test::RunResult result =
      test::Run({.program = FILMCALL_TESTCELL_BINARY,
                 .arguments = {"test"},
                 .directory = dir_.string(),
                 .terminal = true,
                 .environment = {"PATH=/usr/bin:/bin"},
                 .closedDescriptors = {},
                 .background = false,
                 .outputToTerminal = false});
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0) << result.Describe();
  EXPECT_EQ(result.standardOutput, "test: done\n");
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(CellValue(), std::string(1, '\0'));
}

}  // namespace
}  // namespace film
