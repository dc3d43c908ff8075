// filmcall's bash completion as bash uses it: the built script sourced in
// bash, asked with COMP_WORDS and COMP_CWORD as bash sets them, its answer
// compared with the command table (every command, every option of each) and
// with the folder it runs in (directories for operands, files for a FILE).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "filmcall/command_table.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using call::Command;
using call::Commands;

// Asks the built completion script its questions by running a new bash for each one. Offered turns
// a list of words into the shell variables, calls _filmcall and returns the sorted COMPREPLY,
// which the tests compare with lists in the same order. SetUp makes a temporary folder that is the
// working directory of these shells, so what a test creates there decides which names are offered,
// and TearDown removes it.
constexpr const char* kBash = "/bin/bash";

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs, with dir_ empty.
    if (!fs::exists(kBash)) GTEST_SKIP() << "bash is not installed";
    std::string pattern = (fs::temp_directory_path() / "filmcall-completion-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so it needs a writable string; dir_ is set only once
    // the folder exists.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // What the script offers for the command line `words`, the cursor in its
  // last word, sorted.
  [[nodiscard]] std::vector<std::string> Offered(const std::vector<std::string>& words) const {
    // Single quotes keep an empty word or one with blanks as one array element, so no word may
    // itself contain a single quote. The words filmcall, pack and a give three elements and
    // COMP_CWORD=2; an empty list would make size() - 1 wrap around.
    std::string assign = "COMP_WORDS=(";
    for (const std::string& word : words) assign += "'" + word + "' ";
    assign += "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; ";
    test::RunOptions options;
    options.program = kBash;
    // The startup files are kept out so that a user's own settings cannot change the answer. The
    // script's path follows the -c text and so becomes $0; exit 3 means it could not be sourced,
    // exit 4 that it registered no completion for filmcall.
    options.arguments = {"--norc", "--noprofile", "-c",
                         "source \"$0\" || exit 3; complete -p filmcall >/dev/null || exit 4; " +
                             assign + "_filmcall; printf '%s\\n' \"${COMPREPLY[@]}\"",
                         FILM_COMPLETION_SCRIPT};
    options.directory = dir_.string();
    options.terminal = false;
    const test::RunResult result = test::Run(options);
    EXPECT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
    std::vector<std::string> offered;
    std::istringstream in(result.standardOutput);
    for (std::string line; std::getline(in, line);) {
      // With an empty COMPREPLY printf still writes one newline, which must not count as an offer.
      if (!line.empty()) offered.push_back(line);
    }
    std::sort(offered.begin(), offered.end());
    return offered;
  }

  static std::vector<std::string> Sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    return words;
  }

  fs::path dir_;
};

TEST_F(Completion, TheFirstWordIsEveryCommandOfTheTable) {
  std::vector<std::string> expected = {"help", "--help", "--version"};
  for (const Command& command : Commands()) expected.emplace_back(command.name);
  EXPECT_EQ(Offered({"filmcall", ""}), Sorted(expected));
  for (const Command& command : Commands()) {
    const std::vector<std::string> offered = Offered({"filmcall", std::string(command.name)});
    EXPECT_NE(std::find(offered.begin(), offered.end(), command.name), offered.end())
        << command.name;
  }
}

TEST_F(Completion, EachCommandOffersItsOwnOptions) {
  for (const Command& command : Commands()) {
    std::vector<std::string> expected = {"--help"};
    for (const call::Option& option : command.options) expected.emplace_back(option.name);
    EXPECT_EQ(Offered({"filmcall", std::string(command.name), "-"}), Sorted(expected))
        << command.name;
  }
  EXPECT_EQ(Offered({"filmcall", "nosuch", "-"}), std::vector<std::string>{});
}

TEST_F(Completion, OptionValuesAndOperands) {
  fs::create_directory(dir_ / "alpha");
  fs::create_directory(dir_ / "beta");
  test::WriteFile(dir_ / "SUMS", "");
  const std::vector<std::string> formats = {"jsonl", "text"};
  EXPECT_EQ(Offered({"filmcall", "find", "--format", ""}), formats);
  // bash breaks words at "=", so --format=j arrives as --format, = and j. With the cursor on the
  // "=" itself the value is still empty and both formats fit.
  EXPECT_EQ(Offered({"filmcall", "dupes", "--format", "=", ""}), formats);
  EXPECT_EQ(Offered({"filmcall", "check", "--format", "=", "j"}), std::vector<std::string>{"jsonl"});
  EXPECT_EQ(Offered({"filmcall", "check", "--format", "="}), formats);
  EXPECT_EQ(Offered({"filmcall", "import", "--encoding", ""}),
            (std::vector<std::string>{"cp437", "cp850", "iso-8859-1", "iso-8859-15", "utf-8",
                                      "windows-1252"}));
  EXPECT_EQ(Offered({"filmcall", "import", "--encoding", "=", "iso"}),
            (std::vector<std::string>{"iso-8859-1", "iso-8859-15"}));
  EXPECT_EQ(Offered({"filmcall", "check", "--manifest", ""}),
            (std::vector<std::string>{"SUMS", "alpha", "beta"}));
  const std::vector<std::string> directories = {"alpha", "beta"};
  EXPECT_EQ(Offered({"filmcall", "dupes", ""}), directories);
  // jsonl belongs to --format and boot is the first operand, so the empty word after them is
  // completed as the directory.
  EXPECT_EQ(Offered({"filmcall", "find", "--format", "jsonl", "boot", ""}), directories);
  EXPECT_EQ(Offered({"filmcall", "pack", "a"}), std::vector<std::string>{"alpha"});
}

}  // namespace
}  // namespace film
