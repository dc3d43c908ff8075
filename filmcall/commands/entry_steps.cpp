// The steps add, edit and remove share.
#include "filmcall/commands/entry_steps.h"
#include "filmcall/words.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "catalogue/folder.h"
#include "filmcall/command_line.h"
#include "filmcall/commands/steps.h"
#include "filmcall/exit_status.h"
#include "filmcall/pending_write.h"

namespace film::call {

int WrongEntryLine(const Command& command, const Invocation& call, std::string_view problem) {
  call.err << "filmcall: " << problem << "\n" << CommandUsage(command) << "\n" << std::flush;
  return kExitUsage;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

bool NumberOf(std::string_view text, std::size_t& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

bool TakeField(const Command& command, const Invocation& call, std::string_view text,
               catalogue::Field field, std::optional<std::string>& into) {
  std::string converted;
  std::string problem;
  if (!FieldToCp437(text, field, converted, problem)) {
    static_cast<void>(Refuse(command, call, "nothing written: " + problem));
    return false;
  }
  into = std::move(converted);
  return true;
}

int ChangeIn(const Command& command, const Invocation& call, const std::string& directory,
             const EntryChange& change) {
  const catalogue::CatalogueFolder folder(directory);
  if (folder.Error() != 0) {
    return Refuse(command, call,
                  "the directory " + Printable(directory) + " cannot be used: " +
                      std::strerror(folder.Error()));
  }
  files::Folder layer;
  if (const int r = LayerFolder(folder.Descriptor(), directory, layer); r < 0) {
    return Refuse(command, call,
                  "the directory " + Printable(directory) + " cannot be used: " + std::strerror(-r));
  }
  const ChangeSettings settings{.keys = call.build.lineKeys,
                                .dryRun = call.Has("--dry-run")};
  return ChangeCatalogue(command.name, layer, change, settings, call.out, call.err);
}

}  // namespace film::call
