// The command table and the dispatch.
#include "filmcall/command_table.h"

#include <algorithm>
#include <array>
#include <iostream>

#include "filmcall/backup_commands.h"
#include "filmcall/command_line.h"
#include "filmcall/edit_commands.h"
#include "filmcall/exit_status.h"
#include "filmcall/import.h"
#include "filmcall/output_format.h"
#include "filmcall/program_command.h"
#include "filmcall/reading_commands.h"
#include "filmcall/search_commands.h"
#include "lister/title_sort.h"

namespace film::call {
namespace {

// export --sorted's help names the listing's limit.
static_assert(kEntryLimit == 750);

constexpr std::array<Option, 1> kShowOptions = {{{"--make", ""}}};
constexpr std::array<Option, 3> kCheckOptions = {
    {{"--against", ""}, {"--manifest", "FILE"}, {kFormatOption, "FORMAT"}}};
constexpr std::array<Option, 5> kExportOptions = {{{"--sorted", ""},
                                                   {"--excel", ""},
                                                   {"--delimiter", "C"},
                                                   {"-o", "FILE"},
                                                   {kFormatOption, "FORMAT"}}};
constexpr std::array<Option, 7> kImportOptions = {{{"--no-header", ""},
                                                   {"--delimiter", "C"},
                                                   {"--encoding", "NAME"},
                                                   {"--transliterate", ""},
                                                   {"--keep-order", ""},
                                                   {"--excel", ""},
                                                   {"--dry-run", ""}}};
constexpr std::array<Option, 2> kRestoreOptions = {{{"--dry-run", ""}, {"--trust-owner", "USER"}}};
constexpr std::array<Option, 1> kAddOptions = {{{"--dry-run", ""}}};
constexpr std::array<Option, 3> kEditOptions = {
    {{"--dry-run", ""}, {"--title", "TEXT"}, {"--note", "TEXT"}}};
constexpr std::array<Option, 1> kRemoveOptions = {{{"--dry-run", ""}}};
constexpr std::array<Option, 1> kFormatOptions = {{{kFormatOption, "FORMAT"}}};
constexpr std::string_view kDirectory = "[DIRECTORY]";

// Its length is counted by the compiler; each entry must have a name and a
// handler (checked below), so a deleted entry leaves no empty command.
constexpr auto kCommandTable = std::to_array<Command>({
    {kPack.name, CommandKind::kProgram, {}, kDirectory, 0, 1,
     "filmpack packen    film1.inf ... film5.inf -> film1 ... film5", &ProgramCommand, &kPack},
    {kUnpack.name, CommandKind::kProgram, {}, kDirectory, 0, 1,
     "filmpack enpacken  film1 ... film5 -> film1.inf ... film5.inf", &ProgramCommand,
     &kUnpack},
    {kTest.name, CommandKind::kProgram, {}, kDirectory, 0, 1,
     "filmpack test      touches no file; shows that filmpack runs", &ProgramCommand, &kTest},
    {kList.name, CommandKind::kProgram, {}, kDirectory, 0, 1, "filmlist           film1.inf + film2.inf -> fil.001",
     &ProgramCommand, &kList},
    {"show", CommandKind::kReading, kShowOptions, kDirectory, 0, 1,
     "fil.001 converted from code page 437 for the terminal,\n"
     "through $PAGER (else less) on a terminal; --make runs\n"
     "list first",
     &ShowCommand, nullptr},
    {"check", CommandKind::kReading, kCheckOptions, kDirectory, 0, 1,
     "decodes each of film1 ... film5 into nothing and prints\n"
     "\"filmN: whole, BYTES bytes, CRC 0xHHHH\" or \"filmN:\n"
     "damaged (WHY)\"; --against also compares each with\n"
     "filmN.inf by content and CRC; --manifest FILE checks\n"
     "every file FILE names by its SHA-256 instead, and that\n"
     "each packed file decodes; --format jsonl: JSON Lines",
     &CheckCommand, nullptr},
    {"export", CommandKind::kReading, kExportOptions, kDirectory, 0, 1,
     "film1.inf and film2.inf as CSV (title,note) in UTF-8 on\n"
     "standard output, every entry; --sorted in the order\n"
     "of the listing (at most 750 entries); --excel for a\n"
     "spreadsheet (byte-order mark, ';', formulas kept as\n"
     "text); --delimiter another delimiter; -o into FILE,\n"
     "replaced only when whole; --format jsonl: JSON Lines",
     &ExportCommand, nullptr},
    {"find", CommandKind::kReading, kFormatOptions, "QUERY [DIRECTORY]", 1, 2,
     "the entries whose title and note hold every word of\n"
     "QUERY, in any case, accents and umlauts folded\n"
     "(title:WORD, note:WORD: in that field only); exit 0\n"
     "found, 1 none; --format jsonl: JSON Lines",
     &FindCommand, nullptr},
    {"dupes", CommandKind::kReading, kFormatOptions, kDirectory, 0, 1,
     "groups of entries whose titles look like one film's,\n"
     "split by the year in the note; exit 0 none, 1 some;\n"
     "--format jsonl: JSON Lines",
     &DupesCommand, nullptr},
    {"import", CommandKind::kWriting, kImportOptions, "FILE [DIRECTORY]", 1, 2,
     "a CSV file (title,note; - for standard input) becomes\n"
     "film1.inf and film2.inf, both or neither replaced; an\n"
     "entry whose line would be cut is moved and reported",
     &ImportCommand, nullptr},
    {"add", CommandKind::kWriting, kAddOptions, "TITLE NOTE [DIRECTORY]", 2, 3,
     "appends the entry TITLE / NOTE (UTF-8, stored in code page\n"
     "437); --dry-run shows what would change and writes nothing",
     &AddCommand, nullptr},
    {"edit", CommandKind::kWriting, kEditOptions, "N [DIRECTORY]", 1, 2,
     "gives entry N the title or note given (at least one);\n"
     "a value that starts with '-' as --title=-30-",
     &EditCommand, nullptr},
    {"remove", CommandKind::kWriting, kRemoveOptions, "N... [DIRECTORY]", 1, kAnyOperands,
     "removes the entries N... (the later ones are numbered lower);\n"
     "a last argument that is not a number is the directory",
     &RemoveCommand, nullptr},
    {"backup", CommandKind::kWriting, {}, "DEST [DIRECTORY]", 1, 2,
     "copies the catalogue's files into DEST/film-YYYYMMDD-HHMMSS\n"
     "with SHA256SUMS, each read back and compared; DEST lies\n"
     "outside DIRECTORY, never reached through a link of\n"
     "another user's in a folder others may write",
     &BackupCommand, nullptr},
    {"restore", CommandKind::kWriting, kRestoreOptions, "BACKUP DIRECTORY", 2, 2,
     "checks BACKUP against its SHA256SUMS, then puts its files\n"
     "into DIRECTORY, all or none; --dry-run says what it would\n"
     "replace; a backup of another user's, or one others may\n"
     "write, is refused (--trust-owner USER takes USER's)",
     &RestoreCommand, nullptr},
});

static_assert(std::all_of(kCommandTable.begin(), kCommandTable.end(),
                          [](const Command& command) {
                            return !command.name.empty() && command.handler != nullptr &&
                                   (command.kind == CommandKind::kProgram) ==
                                       (command.run != nullptr);
                          }),
              "every command has a name and a handler, and a program command its run");

}  // namespace

std::span<const Command> Commands() { return kCommandTable; }

int FilmcallMain(std::span<const std::string_view> args, const Build& build,
                 std::string_view ownDirectory, std::string_view searchPath,
                 std::ostream& out, std::ostream& err) {
  const Request request = ParseCommandLine(args, Commands());
  switch (request.kind) {
    case Request::Kind::kHelp:
      PrintHelp(out, build, Commands());
      out.flush();
      return kExitDone;
    case Request::Kind::kVersion:
      out << "filmcall " << build.version << "\n" << std::flush;
      return kExitDone;
    case Request::Kind::kUsage:
      err << "filmcall: " << request.problem << "\n" << request.usage << "\n" << std::flush;
      return kExitUsage;
    case Request::Kind::kRun:
      break;
  }
  const Command& command = *request.command;
  return command.handler(command, Invocation{.options = request.options,
                                             .operands = request.operands,
                                             .directory = request.directory,
                                             .build = build,
                                             .ownDirectory = ownDirectory,
                                             .searchPath = searchPath,
                                             .out = out,
                                             .err = err,
                                             .pagerAllowed = &out == &std::cout});
}

}  // namespace film::call
