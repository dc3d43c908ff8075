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

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

bool NumberOf(std::string_view text, std::size_t& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

int TakeField(const Context& call, std::string_view text, catalogue::Field field,
              std::optional<std::string>& into) {
  std::string converted;
  std::string problem;
  if (!FieldToCp437(text, field, converted, problem)) {
    return call.report.Fail(Outcome::kRefused, "nothing written: " + problem);
  }
  into = std::move(converted);
  return 0;
}

int ChangeIn(const Context& call, const std::string& directory, const EntryChange& change) {
  files::Folder layer;
  if (const int status = OpenGivenFolder(call, directory, "the directory", layer); status != 0) {
    return status;
  }
  const ChangeSettings settings{.keys = call.build.lineKeys,
                                .dryRun = call.Has("--dry-run")};
  return ChangeCatalogue(call.report, layer, change, settings);
}

}  // namespace film::call
