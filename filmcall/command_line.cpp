// filmcall's command line and help, made from the list of commands.
#include "filmcall/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "filmcall/cell.h"

namespace film::call {
namespace {

// The column where a command's help text starts in --help, by its kind.
constexpr std::size_t kProgramColumn = 11;
// Writing commands use this column too: PrintCommands gives kProgramColumn to kProgram alone and
// this one to the other kinds.
constexpr std::size_t kReadingColumn = 20;

// The command's name with its options and operands, as --help and its
// usage line show it; with `dashes`, "--" between them, as a line whose
// operands may begin with '-' takes them.
std::string Synopsis(const Command& command, bool dashes = false) {
  // The add command gives "add [--dry-run] [--transliterate] TITLE NOTE [DIRECTORY]", and with
  // `dashes` a "--" before TITLE. An option that takes a value shows the value's name inside its
  // brackets.
  std::string synopsis(command.name);
  for (const Option& option : command.options) {
    synopsis += " [" + std::string(option.name);
    if (!option.value.empty()) synopsis += " " + std::string(option.value);
    synopsis += "]";
  }
  if (dashes) synopsis += " --";
  if (!command.operands.empty()) synopsis += " " + std::string(command.operands);
  return synopsis;
}

// Whether the operands' synopsis ends in DIRECTORY ("[DIRECTORY]" too).
bool EndsInDirectory(const Command& command) {
  std::string_view operands = command.operands;
  // One closing bracket is dropped from the local view, so "TITLE NOTE [DIRECTORY]" passes the
  // same test as a bare "DIRECTORY". The command's own text stays as it is.
  if (operands.ends_with("]")) operands.remove_suffix(1);
  return operands.ends_with("DIRECTORY");
}

// The commands of `kind`, each with its help text, its lines after the first
// indented to the column.
void PrintCommands(std::ostream& out, std::span<const Command> commands, CommandKind kind) {
  const std::size_t column = kind == CommandKind::kProgram ? kProgramColumn : kReadingColumn;
  for (const Command& command : commands) {
    if (command.kind != kind) continue;
    std::string line = "  " + Synopsis(command);
    // At least one space must stand between synopsis and help. With column 11 and the two leading
    // spaces, a synopsis of 8 characters still shares the line (10 + 1 = 11), while one of 9 gets
    // a line of its own and the help starts below it.
    if (line.size() + 1 > column) {
      out << line << "\n";
      line.clear();
    }
    // This can only lengthen the line, since a longer one was printed and cleared above. After a
    // clear it yields the bare indentation.
    line.resize(column, ' ');
    std::string_view help = command.help;
    for (;;) {
      // Without a newline `end` is npos, so substr takes the whole rest and the loop stops after
      // printing it. An empty help text therefore still prints the synopsis.
      const std::size_t end = help.find('\n');
      out << line << help.substr(0, end) << "\n";
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
      line.assign(column, ' ');
    }
  }
}

// Takes the option args[i] of `command` (and its value, args[i + 1] when
// it is not given with '=', moving `i` past it) into request.options: "",
// or what is wrong with it.
std::string TakeOption(const Command& command, std::span<const std::string_view> args,
                       std::size_t& i, Request& request) {
  const std::string_view arg = args[i];
  // The first '=' splits the word, so "--name=a=b" has the value "a=b". Without one, `equals` is
  // npos and the name is the whole word.
  const std::size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  const Option* option = nullptr;
  for (const Option& each : command.options) {
    if (each.name == name) option = &each;
  }
  if (option == nullptr) {
    std::string problem =
        "unknown option '" + std::string(arg) + "' for " + std::string(command.name);
    // A word of one dash is as often a text ("-5 Grad", "-30-") as an option.
    if (!arg.starts_with("--")) {
      problem += "; an argument that begins with '-' goes after --: filmcall " +
                 Synopsis(command, true);
    }
    return problem;
  }
  // The name compared is the one from the command's list, so "--name=x" followed by "--name y"
  // counts as twice, although the words differ.
  for (const GivenOption& given : request.options) {
    if (given.name == option->name) return "'" + std::string(option->name) + "' is given twice";
  }
  GivenOption given{.name = option->name, .value = {}};
  if (option->value.empty()) {
    // A flag is refused as soon as an '=' is there, even with nothing after it ("--dry-run=").
    if (equals != std::string_view::npos) {
      return "'" + std::string(option->name) + "' takes no value";
    }
  } else if (equals != std::string_view::npos) {
    // "--name=" is accepted and gives an empty value; judging it is left to whoever reads the
    // option.
    given.value = std::string(arg.substr(equals + 1));
  } else if (i + 1 < args.size()) {
    // Moving the caller's `i` keeps ParseCommandLine from reading the value again as an operand or
    // option. The word is taken unseen, so a "--" here is the value and does not end the options.
    given.value = std::string(args[++i]);
  } else {
    return "'" + std::string(option->name) + "' needs a value (" + std::string(option->value) +
           ")";
  }
  request.options.push_back(std::move(given));
  return "";
}

// The command of `commands` named `name`, or nullptr.
const Command* FindCommand(std::span<const Command> commands, std::string_view name) {
  // The match is exact, letter case included. The pointer leads into the caller's `commands` and
  // is good for as long as they are.
  for (const Command& command : commands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// The edits (a letter put in, left out, changed, or two neighbours swapped)
// that make `a` into `b`, letter case aside.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Folds A to Z alone, whatever the locale; other bytes are compared as they are.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // d[i][j] holds the edits from the first i characters of `a` to the first j of `b`. The extra
  // row and column stand for the empty beginnings, which cost i removals or j insertions, and the
  // answer ends up in the last corner.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // Two swapped neighbours count as one edit on top of the cell two back in both directions.
      // For "lsit" and "list", d[3][3] becomes d[1][1] + 1 = 1, where two changed letters would
      // cost 2. The tests for i and j above 1 keep the indexes from going below zero.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

const Command* NearestCommand(std::span<const Command> commands, std::string_view word) {
  // Past two edits, or as many as the word has letters, a name is no
  // likelier than any other.
  constexpr std::size_t kFarthest = 2;
  const Command* nearest = nullptr;
  std::size_t best = kFarthest + 1;
  for (const Command& command : commands) {
    const std::size_t distance = EditDistance(word, command.name);
    // The strict comparison with `best` keeps the earlier command on a tie. The one with the
    // word's length stops short words from matching by being rewritten: "ls" is two edits from
    // "list" but has just two letters, so list is not offered. An empty word finds nothing.
    if (distance < best && distance < word.size()) {
      best = distance;
      nearest = &command;
    }
  }
  return nearest;
}

void PrintCommandHelp(std::ostream& out, const Command& command) {
  out << CommandUsage(command) << "\n\n" << command.help << "\n";
  // A command without options gets no empty "Options:" heading.
  if (!command.options.empty()) {
    out << "\nOptions:\n";
    for (const Option& option : command.options) {
      out << "  " << option.name;
      if (!option.value.empty()) out << " " << option.value;
      out << "\n";
    }
  }
  out << "\nfilmcall --help lists every command and the exit statuses; the manual\n"
         "page filmcall(1) tells more.\n";
}

std::string UsageLine(std::span<const Command> commands) {
  std::string line = "usage: filmcall ";
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) line += "|";
    line += commands[i].name;
  }
  return line + " [OPTION]... [ARGUMENT]...   (or --help, --version)";
}

std::string CommandUsage(const Command& command) {
  return "usage: filmcall " + Synopsis(command);
}

Request ParseCommandLine(std::span<const std::string_view> args,
                         std::span<const Command> commands) {
  Request request;
  // This pass runs before options are read, so --help wins even where TakeOption would have taken
  // it as a value, and it also wins over a wrong line. Stopping at "--" lets "add -- -h NOTE" keep
  // "-h" as its title.
  for (const std::string_view arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") request.kind = Request::Kind::kHelp;
  }
  const bool helpFirst = !args.empty() && args.front() == "help";
  if (helpFirst) request.kind = Request::Kind::kHelp;
  if (request.kind == Request::Kind::kHelp) {
    // The help of the command named first ("list --help", "help list").
    const std::size_t named = helpFirst ? 1 : 0;
    // For "--help list" the word looked up is "--help" itself, which names no command. That leaves
    // `command` null, as an unknown name after "help" does, and FilmcallMain then prints the whole
    // help instead of an error.
    if (named < args.size()) request.command = FindCommand(commands, args[named]);
    return request;
  }
  // Set before the first possible refusal, so that each one carries a usage line; the command's
  // own replaces it below once the command is known.
  request.usage = UsageLine(commands);
  // Returns a copy of the request as filled so far. `command` stays set when it was found, and by
  // that FilmcallMain chooses to report in the command's name.
  const auto wrong = [&](std::string problem) {
    request.kind = Request::Kind::kUsage;
    request.problem = std::move(problem);
    return request;
  };
  if (args.empty()) return wrong("no command given");
  const std::string_view first = args.front();
  if (first == "--version" || first == "-V") {
    // Just the first word is tested, so "list --version" goes on to be read as the command list
    // with an argument.
    if (args.size() > 1) return wrong("nothing may follow " + std::string(first));
    request.kind = Request::Kind::kVersion;
    return request;
  }
  request.command = FindCommand(commands, first);
  if (request.command == nullptr) {
    std::string problem = "unknown command '" + std::string(first) + "'";
    if (const Command* nearest = NearestCommand(commands, first)) {
      problem += "; did you mean '" + std::string(nearest->name) + "'?";
    }
    return wrong(std::move(problem));
  }
  const Command& command = *request.command;
  if (!command.options.empty() || command.minOperands > 0) request.usage = CommandUsage(command);
  // Starting as ended for a command without options makes even "--" an ordinary operand there.
  bool optionsEnded = command.options.empty();
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // The first "--" is dropped and not stored. A second one finds `optionsEnded` true and becomes
    // an operand.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    // An empty word does not start with '-', so it is kept as an operand here.
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      request.operands.emplace_back(arg);
      continue;
    }
    if (std::string problem = TakeOption(command, args, i, request); !problem.empty()) {
      return wrong(std::move(problem));
    }
  }
  // Counted after the loop, so a wrong option is reported before a wrong number of operands.
  if (request.operands.size() > command.maxOperands) return wrong("too many arguments");
  if (request.operands.size() < command.minOperands) {
    return wrong("missing " + std::string(command.operands));
  }
  // An empty operand is for the handler to judge (an empty note is a
  // note), except the directory's.
  if (EndsInDirectory(command) && command.maxOperands != kAnyOperands &&
      request.operands.size() == command.maxOperands) {
    // The last operand is the directory only when the maximum is reached. For add, which takes 2
    // to 3, "add T N" keeps the default "." and "add T N films" sets "films". It also stays in
    // `operands`, so handlers can count on the positions. With kAnyOperands the last word cannot
    // be told from the others.
    if (request.operands.back().empty()) return wrong("the directory name is empty");
    request.directory = request.operands.back();
  }
  // The kind stays kUsage until all checks have passed, so a request marked kRun has a command and
  // a permitted number of operands.
  request.kind = Request::Kind::kRun;
  return request;
}

void PrintHelp(std::ostream& out, const Build& build, std::span<const Command> commands) {
  out << "Usage: filmcall COMMAND [OPTION]... [DIRECTORY]\n"
         "       filmcall --help | -h | help\n"
         "       filmcall --version | -V\n"
         "\n"
         "Runs filmpack or filmlist on the catalogue in DIRECTORY (default: the\n"
         "current directory) as their calling program: locks and presets the\n"
         "completion cell, starts the program with its access code and command\n"
         "word, waits for it, reads the cell and prints one line: \"COMMAND: done\"\n"
         "on standard output, or \"COMMAND: failed (REASON)\" on standard error.\n"
         "\n"
         "Commands:\n";
  PrintCommands(out, commands, CommandKind::kProgram);
  out << "\n"
         "Reading commands (they start no program and write nothing in DIRECTORY):\n";
  PrintCommands(out, commands, CommandKind::kReading);
  // The heading appears only if the list holds a writing command, unlike the two sections above,
  // which are printed regardless.
  if (std::any_of(commands.begin(), commands.end(),
                  [](const Command& c) { return c.kind == CommandKind::kWriting; })) {
    out << "\n"
           "Writing commands (they write files, each replaced only when whole, and\n"
           "hold the lock that filmpack and filmlist take while they work):\n";
    PrintCommands(out, commands, CommandKind::kWriting);
  }
  // The program names and the first cell path come from `build`, while the last line is worked out
  // at run time by CellPath with the caller's real user id.
  out << "\n"
         "What \"whole\" promises: a packed file carries no check data. A stream\n"
         "that is cut short or holds a code that cannot stand at its place is\n"
         "always found; a changed byte that still forms a valid stream is not.\n"
         "check --against compares with the text files, which finds that too.\n"
         "\n"
         "Exit status: 0 when the run succeeded (see below), 1 when it did not\n"
         "or the program could not be started, 2 for a wrong command line. For\n"
         "the reading commands: 0 done (check: every packed file whole and, with\n"
         "--against, the same as its text file), 1 otherwise, 2 as above.\n"
         "Ctrl-C stops the program and then filmcall itself by SIGINT, so that a\n"
         "script that called it stops too. SIGTERM or SIGHUP to filmcall is passed\n"
         "on to the program, and filmcall ends by it once the program has ended;\n"
         "when filmcall dies, its program gets SIGTERM. The program holds the\n"
         "completion cell for as long as it runs: while another filmcall of this\n"
         "user or its program holds it, filmcall says so once and waits for it.\n"
         "A run counts as done only when the program ended by itself with status\n"
         "0 and the cell says success.\n"
         "\n"
         "list removes a work folder fil.fil that a stopped run left (one that\n"
         "holds only the numbered files of a run, all of them yours) and says so;\n"
         "when fil.fil is something else it starts nothing and says what it found.\n"
         "\n"
         "Programs of this build: "
      << ProgramName(Program::kFilmpack, build) << " and "
      << ProgramName(Program::kFilmlist, build)
      << ", looked for next to filmcall,\nthen on PATH.\n"
         "Completion cell of this build: "
      << build.cellPath << "\n"
         "Completion cell used now: "
      << CellPath(build.cellPath, ".", ::getuid()) << "\n";
}

}  // namespace film::call
