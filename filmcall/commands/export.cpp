// The handler of export.
#include "filmcall/commands/export.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "filmcall/commands/steps.h"
#include "filmcall/exit_status.h"
#include "filmcall/export.h"
#include "filmcall/html_page.h"
#include "filmcall/output_file.h"
#include "filmcall/words.h"
#include "lister/title_sort.h"

namespace film::call {
namespace {

// export --sorted's help names the listing's limit.
static_assert(kEntryLimit == 750);

// The delimiter `given` names: one byte that is not a double quote, a CR,
// an LF or beyond ASCII.
std::optional<char> DelimiterOf(const std::string& given) {
  // Settles every option into one ExportFormat or the HTML page, opens the folder, then runs a
  // single `write` step on standard output or on an OutputFile. Conflicting options are refused
  // before the folder is opened. With a file, only a complete export reaches Commit. The size is
  // counted in bytes, so a character such as é, two bytes in UTF-8, is refused here.
  if (given.size() != 1) return std::nullopt;
  const char c = given[0];
  // The cast matters where char is signed: byte 0xE9 would compare as -23 and pass for ASCII.
  if (c == '"' || c == '\r' || c == '\n' || c == '\0' ||
      static_cast<unsigned char>(c) >= 0x80) {
    return std::nullopt;
  }
  return c;
}

}  // namespace

int ExportCommand(const Command& command, const Context& call) {
  const Reporter& report = call.report;
  // The preset comes first so that --delimiter, read below, overrides the one --excel brings.
  ExportFormat format = call.Has("--excel") ? kExcelFormat : ExportFormat{};
  format.sorted = call.Has("--sorted");
  if (const std::string* delimiter = call.Value("--delimiter"); delimiter != nullptr) {
    const std::optional<char> chosen = DelimiterOf(*delimiter);
    if (!chosen) {
      return WrongLine(command, call,
                       "--delimiter takes one character other than a double quote, CR or LF, "
                       "such as ';' or a tab; '" + *delimiter + "' is not one");
    }
    format.delimiter = *chosen;
  }
  OutputFormat form = OutputFormat::kText;
  if (!ChosenFormat(command, call, form)) return StatusOf(Outcome::kUsage);
  if (form == OutputFormat::kJsonl) {
    // --sorted is not refused here: it sets the order of entries, which JSON Lines have too.
    if (call.Has("--excel") || call.Has("--delimiter")) {
      return WrongLine(command, call,
                       "--format " + std::string(kFormatJsonl) +
                           " writes JSON Lines, which take no --excel or --delimiter");
    }
    format.jsonl = true;
  }
  const bool html = call.Has("--html");
  // Looks at whether --format was given, not at its value, so even a valid --format that asks for
  // text is refused beside --html.
  if (html && (call.Has("--sorted") || call.Has("--excel") || call.Has("--delimiter") ||
               call.Has(kFormatOption))) {
    return WrongLine(command, call,
                     "--html writes a page, which takes no --sorted, --excel, --delimiter or "
                     "--format");
  }
  const CatalogueFolder folder(call.directory);
  if (const int status = ReadyToRead(folder, call); status != 0) return status;
  // One step for both destinations; it captures by reference and so must not outlive this call.
  const auto write = [&](std::ostream& out) {
    if (!html) return ExportFolder(folder, format, call.build.lineKeys, out, report);
    const PageFacts facts{.folderName = FolderNameOf(call.directory), .made = std::time(nullptr)};
    return ExportPage(folder, facts, call.build.lineKeys, out, report);
  };
  const std::string* path = call.Value("-o");
  if (path == nullptr || *path == "-") {
    // kExportOutputFailed is a signal between the writer and this handler, not an exit status, so
    // it is turned into one by OutputLost.
    const int status = write(call.out);
    return status == kExportOutputFailed ? report.OutputLost() : status;
  }
  OutputFile output(*path, &folder.Files(), "filmcall");
  // Asked before anything is written: exporting over a catalogue file would destroy the data being
  // read.
  if (!output.CatalogueFile().empty()) {
    return report.Fail(Outcome::kRefused,
                       *path + " is " + output.CatalogueFile() + " of the catalogue in " +
                           FolderNamed(call.directory) +
                           "; write the export to another file");
  }
  if (output.Error() != 0) {
    return report.Fail(Outcome::kTrouble,
                       *path + " cannot be written: " + output.Problem("-o - or no -o"));
  }
  const int status = write(output.Stream());
  // Any other failure returns without Commit, so a partial export does not take the place of FILE.
  if (status != kExportOutputFailed && status != 0) return status;
  int error = status == 0 ? output.Commit() : output.Error();
  // A stream that failed is never taken for a written file.
  if (status == kExportOutputFailed && error == 0) error = EIO;
  if (error == 0) return StatusOf(Outcome::kDone);
  // Separates a failure after FILE was replaced, where the new content is there but may not
  // survive a crash, from one that left the old file alone.
  if (output.Replaced()) {
    return report.Fail(Outcome::kTrouble,
                       *path + " was written, but its folder could not be flushed to the disk: " +
                           std::strerror(error));
  }
  return report.Fail(Outcome::kTrouble, *path + " could not be written: " +
                                            std::strerror(error) + "; no file was replaced");
}

}  // namespace film::call
