// The steps add, edit and remove share.
#include "filmcall/commands/entry_steps.h"
#include "filmcall/words.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "catalogue/folder.h"
#include "filmcall/command_line.h"
#include "filmcall/commands/steps.h"
#include "filmcall/catalogue_words.h"
#include "filmcall/exit_status.h"
#include "filmcall/import_rows.h"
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
    // Valid UTF-8 that code page 437 lacks a character of: replaced as
    // import --transliterate replaces it, when asked.
    FieldConverter converter("utf-8", true);
    std::string utf8;
    std::string why;
    if (!converter.ToUtf8(text, utf8, why)) {
      return call.report.Fail(Outcome::kRefused, "nothing written: " + problem);
    }
    if (!call.Has("--transliterate")) {
      return call.report.Fail(Outcome::kRefused, "nothing written: " + problem +
                                                     "; give --transliterate to replace it");
    }
    std::vector<std::string> replaced;
    if (!converter.ToCp437(utf8, converted, why, replaced)) {
      return call.report.Fail(Outcome::kRefused,
                              "nothing written: " + std::string(FieldName(field)) + ": " + why);
    }
    for (const std::string& replacement : replaced) {
      call.report.Warn(std::string(FieldName(field)) + ": replaced " + replacement);
    }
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
