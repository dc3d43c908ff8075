// The command table is the one list of filmcall's commands: each of its
// entries is named by the short usage line, has its lines in --help and
// stands in the manual page's synopsis, and its name reaches its handler.
#include "filmcall/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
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
    for (const Option& option : command.options) {
      helpLine += "[" + std::string(option.name);
      if (!option.value.empty()) helpLine += " " + std::string(option.value);
      helpLine += "] ";
    }
    EXPECT_NE(help.str().find(helpLine), std::string::npos)
        << name << " has no line in --help:\n" << help.str();
    EXPECT_FALSE(command.help.empty()) << name;
    EXPECT_NE(help.str().find(std::string(command.help.substr(0, command.help.find('\n')))),
              std::string::npos)
        << name << "'s help text is not in --help";
    EXPECT_TRUE(HasWord(synopsis, name)) << name << " is not in the manual page's synopsis";
    for (const Option& option : command.options) {
      EXPECT_TRUE(HasWord(synopsis, Roff(option.name)))
          << option.name << " is not in the manual page's synopsis";
    }
  }
  // Nothing else is named as a command.
  EXPECT_EQ(usageNames.size(), Commands().size()) << usageLine;
}

// A command line that gives `command` its required operands ("x" each)
// and, when `withOptions`, each of its options (a value "v" where one is
// taken) after the first operand.
std::vector<std::string_view> FullCommandLine(const Command& command, bool withOptions) {
  std::vector<std::string_view> args = {command.name};
  for (std::uint8_t i = 0; i < std::max<std::uint8_t>(command.minOperands, 1); ++i) {
    if (i < command.maxOperands) args.emplace_back("x");
    if (i == 0 && withOptions) {
      for (const Option& option : command.options) {
        args.push_back(option.name);
        if (!option.value.empty()) args.emplace_back("v");
      }
    }
  }
  return args;
}

TEST(FilmcallCommandTable, EachNameReachesItsOwnEntryAndEachOptionItsCommand) {
  for (const Command& command : Commands()) {
    EXPECT_NE(command.handler, nullptr) << command.name;
    // A program command stands for a run of the program under its own name.
    EXPECT_EQ(command.kind == CommandKind::kProgram, command.run != nullptr) << command.name;
    if (command.run != nullptr) {
      EXPECT_EQ(command.run->name, command.name);
    }
    EXPECT_LE(command.minOperands, command.maxOperands) << command.name;

    const std::vector<std::string_view> bare = FullCommandLine(command, false);
    const Request request = ParseCommandLine(bare, Commands());
    ASSERT_EQ(request.kind, Request::Kind::kRun) << command.name << ": " << request.problem;
    EXPECT_EQ(request.command, &command);
    EXPECT_TRUE(request.options.empty());

    const std::vector<std::string_view> full = FullCommandLine(command, true);
    const Request optioned = ParseCommandLine(full, Commands());
    ASSERT_EQ(optioned.kind, Request::Kind::kRun) << command.name << ": " << optioned.problem;
    ASSERT_EQ(optioned.options.size(), command.options.size()) << command.name;
    for (std::size_t i = 0; i < command.options.size(); ++i) {
      EXPECT_EQ(optioned.options[i].name, command.options[i].name);
      EXPECT_EQ(optioned.options[i].value, command.options[i].value.empty() ? "" : "v");
    }
    if (command.options.empty()) continue;
    // A wrong command line of a command with options shows its own usage.
    std::vector<std::string_view> twice = full;
    twice.push_back(command.options.front().name);
    if (!command.options.front().value.empty()) twice.emplace_back("v");
    const Request wrong = ParseCommandLine(twice, Commands());
    EXPECT_EQ(wrong.kind, Request::Kind::kUsage) << command.name;
    EXPECT_EQ(wrong.usage, CommandUsage(command));
    EXPECT_NE(wrong.usage.find(std::string(command.options.front().name)), std::string::npos);
  }
}

// The forms of a command line with options and operands, on a table of
// its own so that the rules do not hang on today's commands.
TEST(FilmcallCommandLineForms, OptionsValuesOperandsAndTheirErrors) {
  static constexpr std::array<Option, 3> kOptions = {
      {{"--flag", ""}, {"--value", "NAME"}, {"-o", "FILE"}}};
  const auto handler = [](const Command&, const Context&) { return 0; };
  const std::array<Command, 2> table = {{
      {"take", CommandKind::kWriting, kOptions, "FILE [DIRECTORY]", 1, 2, "h", handler, nullptr},
      {"many", CommandKind::kWriting, kOptions, "N... [DIRECTORY]", 1, kAnyOperands, "h",
       handler, nullptr},
  }};
  struct Case {
    std::vector<std::string_view> args;
    std::string problem;  // "" when the line is good
    std::vector<std::string> operands;
    std::string directory;
    std::string options;  // "name=value;" each
  };
  const std::vector<Case> cases = {
      {{"take", "f"}, "", {"f"}, ".", ""},
      {{"take", "f", "d"}, "", {"f", "d"}, "d", ""},
      {{"take", "--flag", "f", "--value", "-x", "d"}, "", {"f", "d"}, "d", "--flag=;--value=-x;"},
      {{"take", "--value=a=b", "-", "-o", "out"}, "", {"-"}, ".", "--value=a=b;-o=out;"},
      {{"take", "--", "-f", "--flag"}, "", {"-f", "--flag"}, "--flag", ""},
      {{"take", "--", "--help"}, "", {"--help"}, ".", ""},
      {{"many", "1", "2", "3"}, "", {"1", "2", "3"}, ".", ""},
      {{"take"}, "missing FILE [DIRECTORY]", {}, "", ""},
      {{"take", "a", "b", "c"}, "too many arguments", {}, "", ""},
      {{"take", "f", "--bad"}, "unknown option '--bad' for take", {}, "", ""},
      {{"take", "f", "--flag", "--flag"}, "'--flag' is given twice", {}, "", ""},
      {{"take", "f", "--flag=1"}, "'--flag' takes no value", {}, "", ""},
      {{"take", "f", "--value"}, "'--value' needs a value (NAME)", {}, "", ""},
      {{"take", "f", ""}, "the directory name is empty", {}, "", ""},
      {{"take", "", "d"}, "", {"", "d"}, "d", ""},
  };
  for (const Case& c : cases) {
    const Request request = ParseCommandLine(c.args, table);
    const std::string label = std::to_string(c.args.size()) + " words: " + std::string(c.args[1 % c.args.size()]);
    if (!c.problem.empty()) {
      EXPECT_EQ(request.kind, Request::Kind::kUsage) << label;
      EXPECT_EQ(request.problem, c.problem) << label;
      EXPECT_EQ(request.usage, "usage: filmcall " + std::string(c.args[0]) +
                                   " [--flag] [--value NAME] [-o FILE] " +
                                   std::string(c.args[0] == "take" ? "FILE [DIRECTORY]"
                                                                   : "N... [DIRECTORY]"))
          << label;
      continue;
    }
    ASSERT_EQ(request.kind, Request::Kind::kRun) << label << ": " << request.problem;
    EXPECT_EQ(request.operands, c.operands) << label;
    EXPECT_EQ(request.directory, c.directory) << label;
    std::string options;
    for (const GivenOption& given : request.options) {
      options += std::string(given.name) + "=" + given.value + ";";
    }
    EXPECT_EQ(options, c.options) << label;
  }
}

}  // namespace
}  // namespace film::call
