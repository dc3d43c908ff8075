// filmcall in-process: how it finds a program: next to itself, then along PATH.
#include "filmcall/program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/filmcall/in_process.h"

namespace film::call {
namespace {

// --- Finding the programs ------------------------------------------------------

class FilmcallFindProgram : public TempDirectory {
 protected:
  // Makes dir_/folder/name, executable or not.
  void Put(const std::string& folder, bool executable) {
    fs::create_directories(dir_ / folder);
    WriteFile(dir_ / folder / "filmpack", "#!/bin/sh\n");
    // Sets the mode outright, so the umask in force when the file was written has no say.
    fs::permissions(dir_ / folder / "filmpack",
                    executable ? fs::perms(0755) : fs::perms(0644));
  }
  std::string Own() const { return (dir_ / "own").string(); }
  // "one" comes before "two", which is what the "first path entry" case relies on.
  std::string Path() const {
    return (dir_ / "one").string() + ":" + (dir_ / "two").string();
  }
};

TEST_F(FilmcallFindProgram, LooksNextToItselfFirstThenAlongThePath) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, bool>> files;  // folder, executable
    std::string expected;                             // folder, "" = none
  };
  const std::vector<Case> cases = {
      {"own directory wins", {{"own", true}, {"one", true}}, "own"},
      {"first path entry", {{"one", true}, {"two", true}}, "one"},
      {"later path entry", {{"two", true}}, "two"},
      {"not executable is skipped", {{"own", false}, {"two", true}}, "two"},
      {"nowhere", {{"one", false}}, ""},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder: own/filmpack left from the first case would otherwise
    // be found in the second, which expects "one".
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [folder, executable] : c.files) Put(folder, executable);
    const std::string found = FindProgram("filmpack", Own(), Path());
    EXPECT_EQ(found, c.expected.empty() ? "" : (dir_ / c.expected / "filmpack").string())
        << c.label;
  }
}

TEST_F(FilmcallFindProgram, SkipsADirectoryOfThatNameAndGivesAnAbsolutePath) {
  // A directory usually has its execute bits set, so a test of permissions alone would take this
  // one for the program.
  fs::create_directories(dir_ / "own" / "filmpack");
  Put("two", true);
  EXPECT_EQ(FindProgram("filmpack", Own(), Path()), (dir_ / "two" / "filmpack").string());
  EXPECT_EQ(FindProgram("filmpack", "", "/nonexistent:"), "");

  const fs::path before = fs::current_path();
  // The entry "two" is relative and leads to the program only from dir_.
  fs::current_path(dir_);
  const std::string found = FindProgram("filmpack", "", "two");
  // Goes back before the ASSERT, which leaves the test on failure and would strand the process in
  // a folder that TearDown removes.
  fs::current_path(before);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), '/');
  // Compares the files, not the spelling, as a symbolic link in the temporary path can make the
  // two differ.
  EXPECT_TRUE(fs::equivalent(found, dir_ / "two" / "filmpack"));
}

}  // namespace
}  // namespace film::call
