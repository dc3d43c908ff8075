// The handlers of the reading commands.
#include "filmcall/reading_commands.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "filmcall/exit_status.h"
#include "filmcall/program_command.h"
#include "filmcall/check.h"
#include "filmcall/export.h"
#include "filmcall/output_format.h"
#include "filmcall/manifest.h"
#include "filmcall/output_file.h"
#include "filmcall/pending_write.h"
#include "filmcall/show.h"
#include "filmcall/words.h"

namespace film::call {
namespace {

// Whether the folder of `call` could be opened; says why not on call.err.
bool Usable(const CatalogueFolder& folder, const Command& command, const Invocation& call) {
  if (folder.Error() == 0) return true;
  call.err << "filmcall: " << command.name << ": the directory " << call.directory
           << " cannot be used: " << std::strerror(folder.Error()) << "\n" << std::flush;
  return false;
}

// The delimiter `given` names: one byte that is not a double quote, a CR,
// an LF or beyond ASCII.
std::optional<char> DelimiterOf(const std::string& given) {
  // An empty value is refused here, and so is a character of several bytes, such as an accented
  // letter in UTF-8, or a backslash and a t typed for a tab.
  if (given.size() != 1) return std::nullopt;
  const char c = given[0];
  // The cast matters where char is signed: the byte 0xE9 would be negative there and pass as less
  // than 0x80.
  if (c == '"' || c == '\r' || c == '\n' || c == '\0' ||
      static_cast<unsigned char>(c) >= 0x80) {
    return std::nullopt;
  }
  return c;
}

}  // namespace

int ShowCommand(const Command& command, const Invocation& call) {
  if (call.Has("--make")) {
    // The list run says everything on call.err, its results too, so call.out carries the listing
    // alone. It gets no options or operands of this command, only the same directory and build.
    const Invocation list{.options = {},
                          .operands = {},
                          .directory = call.directory,
                          .build = call.build,
                          .ownDirectory = call.ownDirectory,
                          .searchPath = call.searchPath,
                          .out = call.err,
                          .err = call.err,
                          .pagerAllowed = false};
    const int listed = RunProgram(kList, list);
    // Ctrl-C, SIGTERM or SIGHUP during the list stop the caller too.
    if (EndingSignalOf(listed) != 0) return listed;
    // Any other failure of the list run becomes the one status kExitFailed, and the older listing
    // is not shown in its place.
    if (listed != kExitDone) return kExitFailed;
  }
  // Opened only after the list run, so the folder is looked at as that run left it.
  const CatalogueFolder folder(call.directory);
  if (!Usable(folder, command, call)) return kExitFailed;
  if (StoppedByInterruptedWrite(command.name, folder.Descriptor(), call.directory, nullptr,
                                call.err)) {
    return kExitFailed;
  }
  return ShowFolder(folder, call.build.lineKeys,
                    call.pagerAllowed, call.out, call.err);
}

// Every way out before the check itself gives kCheckNotDone, so a caller never takes a wrong
// option or an unusable folder for a damaged catalogue.
int CheckCommand(const Command& command, const Invocation& call) {
  OutputFormat format = OutputFormat::kText;
  if (!ChosenFormat(command, call, format)) return kCheckNotDone;
  const CatalogueFolder folder(call.directory);
  if (!Usable(folder, command, call)) return kCheckNotDone;
  if (StoppedByInterruptedWrite(command.name, folder.Descriptor(), call.directory, nullptr,
                                call.err)) {
    return kCheckNotDone;
  }
  if (const std::string* manifest = call.Value("--manifest")) {
    // The combination is refused rather than ignored, since a caller that asked for JSON Lines
    // would otherwise have to read text.
    if (format != OutputFormat::kText) {
      call.err << "filmcall: check: --manifest gives text lines only; --format "
               << kFormatJsonl << " is for the check without it\n" << std::flush;
      return kCheckNotDone;
    }
    return CheckAgainstManifest(folder, *manifest, call.out, call.err);
  }
  return CheckFolder(folder, call.Has("--against"), call.out, call.err, format);
}

// The options are settled before the folder is opened, so a wrong command line gives kExitUsage
// whatever state the folder is in. The output file comes last, once the folder is known to be
// usable.
int ExportCommand(const Command& command, const Invocation& call) {
  // The preset comes first and the single options change it afterwards: --excel with --delimiter
  // keeps the preset but for the delimiter. Setting sorted before this line would lose it.
  ExportFormat format = call.Has("--excel") ? kExcelFormat : ExportFormat{};
  format.sorted = call.Has("--sorted");
  if (const std::string* delimiter = call.Value("--delimiter"); delimiter != nullptr) {
    const std::optional<char> chosen = DelimiterOf(*delimiter);
    if (!chosen) {
      call.err << "filmcall: export: --delimiter takes one character other than a double "
                  "quote, CR or LF, such as ';' or a tab; '"
               << *delimiter << "' is not one\n" << std::flush;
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
  const CatalogueFolder folder(call.directory);
  if (!Usable(folder, command, call)) return kExitFailed;
  if (StoppedByInterruptedWrite(command.name, folder.Descriptor(), call.directory, nullptr,
                                call.err)) {
    return kExitFailed;
  }
  // A path of "-" means the same as no -o: the export goes to call.out, and there is nothing to
  // commit.
  const std::string* path = call.Value("-o");
  if (path == nullptr || *path == "-") {
    const int status = ExportFolder(folder, format, call.build.lineKeys, call.out, call.err);
    // kExportOutputFailed only tells this function that the stream failed; it is turned into a
    // message and kExitFailed, never returned as an exit status.
    if (status != kExportOutputFailed) return status;
    call.err << "filmcall: export: standard output could not be written\n" << std::flush;
    return kExitFailed;
  }
  // The folder's files are passed along so that the path can be compared with them. The test below
  // must come before any export, or the export could replace a file it reads from.
  OutputFile output(*path, &folder.Files(), "filmcall");
  if (!output.CatalogueFile().empty()) {
    call.err << "filmcall: export: " << Printable(*path) << " is " << output.CatalogueFile()
             << " of the catalogue in "
             << (call.directory == "." ? "this folder" : call.directory) << "; write the export to another file\n" << std::flush;
    return kExitFailed;
  }
  // An output that cannot be made is reported before the catalogue is decoded for nothing.
  if (output.Error() != 0) {
    call.err << "filmcall: export: " << Printable(*path) << " cannot be written: " << output.Problem("-o - or no -o")
             << "\n" << std::flush;
    return kExitFailed;
  }
  int status = ExportFolder(folder, format, call.build.lineKeys, output.Stream(), call.err);
  // For any other status ExportFolder's own result is returned as it is, and Commit is not called,
  // so a partial export is not put in place.
  if (status == kExportOutputFailed || status == kExitDone) {
    // Commit runs only after a complete export; after a failed stream its error is just asked for.
    int error = status == kExitDone ? output.Commit() : output.Error();
    // A stream that failed is never taken for a written file.
    if (status == kExportOutputFailed && error == 0) error = EIO;
    if (error == 0) return kExitDone;
    // An error can come after the new file is in place, when its folder is flushed. The message
    // must then not claim that no file was replaced, but the status is a failure in both cases.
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
