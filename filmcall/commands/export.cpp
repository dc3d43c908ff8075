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
  if (given.size() != 1) return std::nullopt;
  const char c = given[0];
  if (c == '"' || c == '\r' || c == '\n' || c == '\0' ||
      static_cast<unsigned char>(c) >= 0x80) {
    return std::nullopt;
  }
  return c;
}

}  // namespace

int ExportCommand(const Command& command, const Invocation& call) {
  ExportFormat format = call.Has("--excel") ? kExcelFormat : ExportFormat{};
  format.sorted = call.Has("--sorted");
  if (const std::string* delimiter = call.Value("--delimiter"); delimiter != nullptr) {
    const std::optional<char> chosen = DelimiterOf(*delimiter);
    if (!chosen) {
      call.err << "filmcall: export: --delimiter takes one character other than a double "
                  "quote, CR or LF, such as ';' or a tab; '"
               << VisibleText(*delimiter) << "' is not one\n" << std::flush;
      return kExitUsage;
    }
    format.delimiter = *chosen;
  }
  OutputFormat form = OutputFormat::kText;
  if (!ChosenFormat(command, call, form)) return kExitUsage;
  if (form == OutputFormat::kJsonl) {
    if (call.Has("--excel") || call.Has("--delimiter")) {
      call.err << "filmcall: export: --format " << kFormatJsonl
               << " writes JSON Lines, which take no --excel or --delimiter\n" << std::flush;
      return kExitUsage;
    }
    format.jsonl = true;
  }
  const bool html = call.Has("--html");
  if (html && (call.Has("--sorted") || call.Has("--excel") || call.Has("--delimiter") ||
               call.Has(kFormatOption))) {
    call.err << "filmcall: export: --html writes a page, which takes no --sorted, --excel, "
                "--delimiter or --format\n" << std::flush;
    return kExitUsage;
  }
  const CatalogueFolder folder(call.directory);
  if (!ReadyToRead(folder, command, call)) return kExitFailed;
  const auto write = [&](std::ostream& out) {
    if (!html) return ExportFolder(folder, format, call.build.lineKeys, out, call.err);
    const PageFacts facts{.folderName = FolderNameOf(call.directory), .made = std::time(nullptr)};
    return ExportPage(folder, facts, call.build.lineKeys, out, call.err);
  };
  const std::string* path = call.Value("-o");
  if (path == nullptr || *path == "-") {
    const int status = write(call.out);
    if (status != kExportOutputFailed) return status;
    call.err << "filmcall: export: standard output could not be written\n" << std::flush;
    return kExitFailed;
  }
  OutputFile output(*path, &folder.Files(), "filmcall");
  if (!output.CatalogueFile().empty()) {
    call.err << "filmcall: export: " << Printable(*path) << " is " << output.CatalogueFile()
             << " of the catalogue in "
             << (call.directory == "." ? "this folder" : Printable(call.directory)) << "; write the export to another file\n" << std::flush;
    return kExitFailed;
  }
  if (output.Error() != 0) {
    call.err << "filmcall: export: " << Printable(*path) << " cannot be written: " << output.Problem("-o - or no -o")
             << "\n" << std::flush;
    return kExitFailed;
  }
  int status = write(output.Stream());
  if (status == kExportOutputFailed || status == kExitDone) {
    int error = status == kExitDone ? output.Commit() : output.Error();
    // A stream that failed is never taken for a written file.
    if (status == kExportOutputFailed && error == 0) error = EIO;
    if (error == 0) return kExitDone;
    if (output.Replaced()) {
      call.err << "filmcall: export: " << Printable(*path)
               << " was written, but its folder could not be flushed to the disk: "
               << std::strerror(error) << "\n" << std::flush;
    } else {
      call.err << "filmcall: export: " << Printable(*path) << " could not be written: "
               << std::strerror(error) << "; no file was replaced\n" << std::flush;
    }
    status = kExitFailed;
  }
  return status;
}

}  // namespace film::call
