// The manual pages' examples against the built programs: a line a page
// shows as a program's own output must be what the program prints in that
// situation. Run in a temporary catalogue directory with the test builds.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

using test::ReadFile;
using test::WriteFile;

// The `count` lines of `page` right after the line `prompt`, each roff
// minus sign (a backslash before "-") read as a plain "-"; fewer when the
// page ends or holds no such prompt.
std::vector<std::string> LinesAfter(const std::string& page, const std::string& prompt,
                                    std::size_t count) {
  std::istringstream lines(page);
  std::string line;
  std::vector<std::string> found;
  while (std::getline(lines, line)) {
    if (line != prompt) continue;
    while (found.size() < count && std::getline(lines, line)) {
      for (std::size_t at = line.find("\\-"); at != std::string::npos;
           at = line.find("\\-", at + 1)) {
        line.erase(at, 1);
      }
      found.push_back(line);
    }
    break;
  }
  return found;
}

using ManualExamples = test::CatalogueDirectory;

// filmcall(1): "A run that cannot start, here because film2.inf is
// missing": filmcall's line on standard error, nothing on standard output,
// and the exit status. The build's programs carry a suffix the page does
// not show.
TEST_F(ManualExamples, FilmcallsMissingSecondFileShowsWhatIsPrinted) {
  WriteFile(dir_ / "film1.inf", "\r\n");
  const test::RunResult result =
      test::Run({.program = FILMCALL_BINARY,
                 .arguments = {"list"},
                 .directory = dir_.string(),
                 .terminal = true,
                 .environment = {},
                 .closedDescriptors = {},
                 .background = false,
                 .outputToTerminal = false});
  ASSERT_TRUE(result.exited) << result.Describe();
  const std::vector<std::string> shown =
      LinesAfter(ReadFile(FILMCALL_PAGE), "$ filmcall list", 3);
  ASSERT_EQ(shown.size(), 3u) << "no \"$ filmcall list\" example in " << FILMCALL_PAGE;
  std::string said = result.standardError;
  if (const std::size_t suffix = said.find("filmlist_testcell"); suffix != std::string::npos) {
    said.replace(suffix, std::string_view("filmlist_testcell").size(), "filmlist");
  }
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(shown[0] + "\n", said);
  EXPECT_EQ(shown[1], "$ echo $?");
  EXPECT_EQ(shown[2], std::to_string(result.exitStatus));
}

}  // namespace
}  // namespace film
