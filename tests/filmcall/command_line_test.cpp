// filmcall in-process: its command line: help, version and wrong command lines, and the run each
// command name stands for.
#include "filmcall/command_line.h"
#include "filmcall/command_table.h"
#include "filmcall/exit_status.h"
#include "filmcall/program.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "tests/filmcall/in_process.h"

namespace film::call {
namespace {

// Calls the command line code directly and checks what it returns and prints. Three of the tests
// go through FilmcallMain, which takes the words after the program name and two streams, so that
// exit status, answers and complaints are checked apart; the last one stops at ParseCommandLine
// and looks at the Request, so no program has to run. They share kBuild, which is never changed
// and whose values show in the expected texts: version 9.8.7 and the suffix _x, for example.
const Build kBuild = InProcessBuild();

// --- Command line ------------------------------------------------------------

struct CommandLineCase {
  // The words after the program name, so args[0] is the command; an empty list stands for filmcall
  // called alone.
  std::vector<std::string_view> args;
  int status;
  std::string out;  // expected part of standard output ("" = must be empty)
  std::string err;  // expected part of standard error ("" = must be empty)
};

TEST(FilmcallCommandLine, AnswersHelpVersionAndWrongCommandLines) {
  // Spelled out rather than built from Commands(), so a command added to the table or renamed
  // there has to be changed here too. In a case it follows the message and a newline, so one
  // search checks that the two stand together.
  const std::string usage =
      "usage: filmcall "
      "pack|unpack|test|list|show|check|export|find|dupes|import|add|edit|remove|backup|restore "
      "[OPTION]... [ARGUMENT]...   (or --help, --version)";
  // A request for help wins over a mistake elsewhere in the line: "PACK a -h" ends with kExitDone
  // although PACK alone is an unknown command. --version is stricter: "list" after it is an error,
  // while --help after it gives the help.
  const std::vector<CommandLineCase> cases = {
      {{"--help"}, kExitDone, "Completion cell of this build: /nowhere/cell-{uid}", ""},
      {{"--help"}, kExitDone, "filmpack_x and filmlist_x", ""},
      {{"--help"}, kExitDone, "--sorted in the order\n                    of the listing (at most 750 entries)", ""},
      {{"--version"}, kExitDone, "filmcall 9.8.7\n", ""},
      {{}, kExitUsage, "", "filmcall: no command given\n" + usage},
      {{"PACK"}, kExitUsage, "", "filmcall: unknown command 'PACK'; did you mean 'pack'?\n" + usage},
      {{"packen"}, kExitUsage, "", "unknown command 'packen'"},
      {{"-h"}, kExitDone, "Usage: filmcall COMMAND [OPTION]... [DIRECTORY]", ""},
      {{"help"}, kExitDone, "Usage: filmcall COMMAND [OPTION]... [DIRECTORY]", ""},
      {{"list", "--help"}, kExitDone, "usage: filmcall list [DIRECTORY]\n", ""},
      {{"PACK", "a", "-h"}, kExitDone, "Ctrl-C stops the program and then filmcall", ""},
      {{"--version", "--help"}, kExitDone, "Usage: filmcall COMMAND", ""},
      {{"-V"}, kExitDone, "filmcall 9.8.7\n", ""},
      {{"help", "list"}, kExitDone, "usage: filmcall list [DIRECTORY]\n", ""},
      {{"show", "--help"}, kExitDone, "usage: filmcall show [--make] [DIRECTORY]\n", ""},
      {{"check", "--against", "-h"}, kExitDone, "usage: filmcall check [--against]", ""},
      {{"list", "a", "b"}, kExitUsage, "", "filmcall: list: too many arguments\n" + usage},
      {{"list", ""}, kExitUsage, "", "the directory name is empty"},
      {{"--version", "list"}, kExitUsage, "", "nothing may follow --version"},
      {{"-V", "x"}, kExitUsage, "", "nothing may follow -V"},
  };
  for (const CommandLineCase& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = FilmcallMain(c.args, kBuild, "", "", out, err);
    std::string label = "(none)";
    if (!c.args.empty()) label = std::string(c.args[0]) + "... " + std::to_string(c.args.size());
    EXPECT_EQ(status, c.status) << label;
    // An empty expectation needs its own comparison: find("") succeeds at position 0 in any text,
    // so unexpected output would pass.
    if (c.out.empty()) {
      EXPECT_EQ(out.str(), "") << label;
    } else {
      EXPECT_NE(out.str().find(c.out), std::string::npos) << label << ": " << out.str();
    }
    if (c.err.empty()) {
      EXPECT_EQ(err.str(), "") << label;
    } else {
      EXPECT_NE(err.str().find(c.err), std::string::npos) << label << ": " << err.str();
    }
  }
}

// "COMMAND --help" gives that command's usage, text and options, and no
// other command's; "help" alone or before an unknown word the whole help.
TEST(FilmcallCommandLine, ACommandsHelpIsItsOwn) {
  for (const Command& command : Commands()) {
    SCOPED_TRACE(command.name);
    for (const std::vector<std::string_view>& args :
         {std::vector<std::string_view>{command.name, "--help"},
          std::vector<std::string_view>{"help", command.name}}) {
      std::ostringstream out;
      std::ostringstream err;
      EXPECT_EQ(FilmcallMain(args, kBuild, "", "", out, err), kExitDone);
      EXPECT_EQ(err.str(), "");
      const std::string text = out.str();
      EXPECT_TRUE(text.starts_with(CommandUsage(command) + "\n\n")) << text;
      EXPECT_NE(text.find(std::string(command.help.substr(0, command.help.find('\n')))),
                std::string::npos)
          << text;
      for (const Option& option : command.options) {
        // The newline and two blanks tie the match to the start of a line; the usage line names
        // the options as well and would otherwise satisfy the search.
        EXPECT_NE(text.find("\n  " + std::string(option.name)), std::string::npos)
            << option.name << " in " << text;
      }
      EXPECT_EQ(text.find("Usage: filmcall COMMAND"), std::string::npos) << "the whole help";
      for (const Command& other : Commands()) {
        // Names that contain one another are left out, so the help for pack is not searched for
        // the usage of unpack, nor the reverse.
        if (&other == &command || other.name.find(command.name) != std::string_view::npos ||
            command.name.find(other.name) != std::string_view::npos) {
          continue;
        }
        EXPECT_EQ(text.find(CommandUsage(other)), std::string::npos) << other.name;
      }
    }
  }
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"help"}, std::vector<std::string_view>{"lsit", "--help"}}) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(FilmcallMain(args, kBuild, "", "", out, err), kExitDone);
    EXPECT_NE(out.str().find("Usage: filmcall COMMAND"), std::string::npos) << args.size();
  }
}

// An unknown command names the nearest command when one is a slip away.
TEST(FilmcallCommandLine, AnUnknownCommandSuggestsTheNearest) {
  struct Case {
    std::string_view word;
    std::string_view nearest;  // "" when none
  };
  // Swapped, missing and extra letters and a difference in case still lead to a command. "packen",
  // two letters longer than "pack", is near enough; "restoring", three edits away from "restore",
  // is not.
  const std::vector<Case> cases = {
      {"lsit", "list"},   {"lits", "list"},    {"pakc", "pack"},   {"unpak", "unpack"},
      {"UNPACK", "unpack"}, {"dupe", "dupes"}, {"exprot", "export"}, {"finds", "find"},
      {"packen", "pack"}, {"zzzz", ""},        {"x", ""},          {"restoring", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const Command* nearest = NearestCommand(Commands(), c.word);
    EXPECT_EQ(nearest == nullptr ? std::string_view() : nearest->name, c.nearest);
    const std::array<std::string_view, 1> args = {c.word};
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(FilmcallMain(args, kBuild, "", "", out, err), kExitUsage);
    std::string line = "filmcall: unknown command '" + std::string(c.word) + "'";
    if (!c.nearest.empty()) line += "; did you mean '" + std::string(c.nearest) + "'?";
    // The newline closes the comparison: for "x" the line must end right after the quoted word, so
    // a suggestion where none is due fails.
    EXPECT_TRUE(err.str().starts_with(line + "\n")) << err.str();
  }
}

TEST(FilmcallCommandLine, MapsEachCommandToItsProgramAndWord) {
  const std::array<std::string_view, 4> names = {"pack", "unpack", "test", "list"};
  const std::array<std::string_view, 4> words = {"packen", "enpacken", "test", ""};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::array<std::string_view, 1> args = {names[i]};
    const Request request = ParseCommandLine(args, Commands());
    ASSERT_EQ(request.kind, Request::Kind::kRun) << names[i];
    // run is set for commands that stand for a program, so the names listed above must stay such
    // commands. The kind is asserted first, before request.command is followed.
    EXPECT_EQ(request.command->run->word, words[i]);
    EXPECT_EQ(request.command->run->program,
              i == 3 ? Program::kFilmlist : Program::kFilmpack);
    EXPECT_EQ(request.directory, ".");
  }
  // A blank inside a directory name does not split it: the words come in already separated.
  const std::array<std::string_view, 2> withDirectory = {"list", "old pc/FILME"};
  EXPECT_EQ(ParseCommandLine(withDirectory, Commands()).directory, "old pc/FILME");
  // The bare word help asks for help as the first word; after a command it is an operand, here a
  // directory of that name.
  const std::array<std::string_view, 2> helpFolder = {"list", "help"};
  EXPECT_EQ(ParseCommandLine(helpFolder, Commands()).kind, Request::Kind::kRun);
  EXPECT_EQ(ParseCommandLine(helpFolder, Commands()).directory, "help");
}

}  // namespace
}  // namespace film::call
