// The command table is the one list of filmcall's commands: each of its
// entries is named by the short usage line, has its lines in --help and
// stands in the manual page's synopsis, and its name reaches its handler.
#include "filmcall/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "filmcall/command_line.h"
#include "filmcall/exit_status.h"

namespace film::call {
namespace {

const Build kBuild{.cellPath = "/nowhere/cell", .programSuffix = "_x", .version = "1"};

// The words of `text`, split at blanks, double quotes and '|'.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text + " ") {
    if (c == ' ' || c == '\n' || c == '\t' || c == '"' || c == '|') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

bool HasWord(const std::vector<std::string>& words, std::string_view word) {
  for (const std::string& each : words) {
    if (each == word) return true;
  }
  return false;
}

// The manual page's SYNOPSIS section, its roff requests and all.
std::string ManualSynopsis() {
  std::ifstream page(FILMCALL_PAGE);
  const std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  const std::size_t start = text.find(".SH SYNOPSIS\n");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find("\n.SH ", start + 1) - start);
}

// `option` as roff writes it: each '-' as "\-".
std::string Roff(std::string_view option) {
  std::string roff;
  for (const char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
  return roff;
}

TEST(FilmcallCommandTable, EveryCommandIsInTheUsageLineTheHelpAndTheManualPage) {
  std::ostringstream none;
  std::ostringstream usage;
  ASSERT_EQ(FilmcallMain({}, kBuild, "", "", none, usage), kExitUsage);
  // The usage line given for a command line without a command.
  const std::string usageText = usage.str();
  const std::size_t usageStart = usageText.find("usage: filmcall ");
  ASSERT_NE(usageStart, std::string::npos) << usageText;
  const std::string usageLine =
      usageText.substr(usageStart + 16, usageText.find(' ', usageStart + 16) - usageStart - 16);
  const std::vector<std::string> usageNames = Words(usageLine);

  std::ostringstream help;
  std::ostringstream helpErr;
  const std::vector<std::string_view> helpArgs = {"--help"};
  ASSERT_EQ(FilmcallMain(helpArgs, kBuild, "", "", help, helpErr), kExitDone);
  const std::vector<std::string> synopsis = Words(ManualSynopsis());
  ASSERT_FALSE(synopsis.empty()) << "no SYNOPSIS in " << FILMCALL_PAGE;

  ASSERT_FALSE(Commands().empty());
  for (const Command& command : Commands()) {
    const std::string name(command.name);
    EXPECT_TRUE(HasWord(usageNames, name)) << name << " is not in the usage line: " << usageLine;
    std::string helpLine = "\n  " + name + " ";
    if (!command.option.empty()) helpLine += "[" + std::string(command.option) + "] ";
    EXPECT_NE(help.str().find(helpLine), std::string::npos)
        << name << " has no line in --help:\n" << help.str();
    EXPECT_FALSE(command.help.empty()) << name;
    EXPECT_NE(help.str().find(std::string(command.help.substr(0, command.help.find('\n')))),
              std::string::npos)
        << name << "'s help text is not in --help";
    EXPECT_TRUE(HasWord(synopsis, name)) << name << " is not in the manual page's synopsis";
    if (!command.option.empty()) {
      EXPECT_TRUE(HasWord(synopsis, Roff(command.option)))
          << command.option << " is not in the manual page's synopsis";
    }
  }
  // Nothing else is named as a command.
  EXPECT_EQ(usageNames.size(), Commands().size()) << usageLine;
}

TEST(FilmcallCommandTable, EachNameReachesItsOwnEntryAndEachOptionItsCommand) {
  for (const Command& command : Commands()) {
    const std::vector<std::string_view> args = {command.name};
    const Request request = ParseCommandLine(args, Commands());
    ASSERT_EQ(request.kind, Request::Kind::kRun) << command.name;
    EXPECT_EQ(request.command, &command);
    EXPECT_FALSE(request.option);
    EXPECT_NE(command.handler, nullptr) << command.name;
    // A program command stands for a run of the program under its own name.
    EXPECT_EQ(command.kind == CommandKind::kProgram, command.run != nullptr) << command.name;
    if (command.run != nullptr) {
      EXPECT_EQ(command.run->name, command.name);
    }
    if (command.option.empty()) continue;
    const std::vector<std::string_view> withOption = {command.name, "cat", command.option};
    const Request optioned = ParseCommandLine(withOption, Commands());
    ASSERT_EQ(optioned.kind, Request::Kind::kRun) << command.name;
    EXPECT_TRUE(optioned.option);
    EXPECT_EQ(optioned.directory, "cat");
    // A wrong command line of a command with an option shows its own usage.
    const std::vector<std::string_view> twice = {command.name, command.option, command.option};
    const Request wrong = ParseCommandLine(twice, Commands());
    EXPECT_EQ(wrong.kind, Request::Kind::kUsage);
    EXPECT_EQ(wrong.usage, "usage: filmcall " + std::string(command.name) + " [" +
                               std::string(command.option) + "] [DIRECTORY]");
  }
}

}  // namespace
}  // namespace film::call
