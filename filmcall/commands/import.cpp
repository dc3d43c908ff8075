// The handler of import: the options checked, the folder and the CSV file
// opened once, the file refused when it is one of the folder's own, the
// folder lock taken, and the import made (filmcall/import.h).
#include "filmcall/commands/import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/folder_lock.h"
#include "common/film_set.h"
#include "filmcall/catalogue_words.h"
#include "filmcall/commands/steps.h"
#include "filmcall/import_rows.h"
#include "filmcall/pending_write.h"
#include "platform/files.h"

namespace film::call {

using catalogue::CatalogueFolder;

namespace {

// The folder's own file that `input` is, if any.
std::optional<std::string_view> OwnFile(const CatalogueFolder& folder, int input) {
  struct stat given {};
  if (::fstat(input, &given) != 0) return std::nullopt;
  for (const std::string_view name : kCatalogueFiles) {
    struct stat own {};
    if (folder.Stat(name, own) && own.st_dev == given.st_dev && own.st_ino == given.st_ino) {
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace

int ImportCommand(const Command& command, const Context& call) {
  ImportOptions options;
  options.header = !call.Has("--no-header");
  options.transliterate = call.Has("--transliterate");
  options.keepOrder = call.Has("--keep-order");
  options.excel = call.Has("--excel");
  options.dryRun = call.Has("--dry-run");
  options.keys = call.build.lineKeys;
  if (const std::string* delimiter = call.Value("--delimiter")) {
    if (delimiter->size() != 1 || *delimiter == "\"" || *delimiter == "\r" || *delimiter == "\n") {
      return WrongLine(command, call, "--delimiter takes one character other than a double quote");
    }
    options.delimiter = (*delimiter)[0];
  }
  if (const std::string* encoding = call.Value("--encoding")) {
    const std::optional<std::string_view> name = EncodingName(*encoding);
    if (!name) {
      return WrongLine(command, call,
                       "--encoding takes " + EncodingChoices() + ", not " + *encoding);
    }
    options.encoding = std::string(*name);
  }
  const std::string& file = call.operands.front();
  const Reporter& report = call.report;
  const CatalogueFolder folder(call.directory);
  if (const int status = UseFolder(folder, call); status != 0) return status;
  int input = STDIN_FILENO;
  // The CSV file by the readers' rules: a regular file only (a pipe could
  // hold the run for good), never another user's link in a folder others
  // may write.
  files::Fd opened;
  if (file != "-") {
    struct stat info {};
    if (const int r = files::OpenInputPath(files::HostSystem(), file, opened, info); r < 0) {
      return report.Fail(Outcome::kTrouble,
                         file + " cannot be read: " +
                             (r == -EINVAL ? std::string("it is no regular file (use - for "
                                                         "standard input)")
                                           : std::string(std::strerror(-r))) +
                             "; nothing written");
    }
    input = opened.get();
  }
  if (const std::optional<std::string_view> own = OwnFile(folder, input)) {
    return report.Fail(Outcome::kRefused,
                       file + " is the folder's own " + std::string(*own) +
                           ", which the import would replace; export it to another file "
                           "first; nothing written");
  }
  const catalogue::FolderLock lock = catalogue::LockCatalogueFolder(folder.Descriptor());
  if (!lock.Taken()) return report.Fail(Outcome::kBusy, LockRefusal(lock) + "; nothing written");
  if (StoppedByInterruptedWrite(report, folder.Descriptor(), call.directory, &lock)) {
    return StatusOf(Outcome::kCatalogue);
  }
  return ImportFolder(folder, input, options, report, lock.Shared());
}

}  // namespace film::call
