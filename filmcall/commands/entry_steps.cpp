// The steps add, edit and remove share.
#include "filmcall/commands/entry_steps.h"
#include "filmcall/words.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "catalogue/cp437.h"
#include "catalogue/folder.h"
#include "filmcall/command_line.h"
#include "filmcall/commands/steps.h"
#include "filmcall/catalogue_words.h"
#include "filmcall/exit_status.h"
#include "filmcall/find.h"
#include "filmcall/import_rows.h"
#include "filmcall/pending_write.h"

namespace film::call {

// Turns words of the command line into the parts of an EntryChange, then opens the folder and has
// the change made there. The steps that can refuse return 0 to go on, or an exit status with the
// problem already reported, which the caller returns at once. AllDigits comes before NumberOf: the
// first tells a number from a name, the second whether it fits.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

bool NumberOf(std::string_view text, std::size_t& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Both tests are needed: from_chars stops without an error at the first character that is no
  // digit, so "12x" would otherwise pass as 12.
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
    // Text that is not valid UTF-8 fails here and keeps the first conversion's problem, without
    // the hint below, since transliteration could not help it.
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
    // Each replacement is reported, because the stored text then differs from what was typed.
    for (const std::string& replacement : replaced) {
      call.report.Warn(std::string(FieldName(field)) + ": replaced " + replacement);
    }
  }
  // Set only on success: a refused field leaves `into` as it was.
  into = std::move(converted);
  return 0;
}

int TakeMatch(const Command& command, const Context& call, EntryChange& change,
              std::string& directory) {
  if (call.Has("--if-title")) {
    return WrongLine(command, call,
                     "--if-title guards an entry number; --match names the entry by itself");
  }
  const std::span<const std::string> operands = call.operands;
  if (operands.size() > 1) {
    return WrongLine(command, call, "--match names the entry: only the directory goes beside it");
  }
  // A lone number is far more likely a stray N than a folder, so it is refused; a folder called
  // 1999 is still reached as ./1999, which is not all digits.
  if (operands.size() == 1 && AllDigits(operands.front())) {
    const std::string& number = operands.front();
    return WrongLine(command, call,
                     "--match names the entry: give no entry number beside it ('" + number +
                         "'; a directory of that name as ./" + number + ")");
  }
  directory = operands.empty() ? std::string(".") : operands.front();
  if (directory.empty()) return WrongLine(command, call, "the directory name is empty");
  // Dereferenced without a test: callers must have checked that --match was given.
  const std::string& query = *call.Value("--match");
  std::string problem;
  if (!ParseQuery(TypedAsUtf8(query, catalogue::LocaleCharset()), change.match, problem)) {
    return WrongLine(command, call, "--match: " + problem);
  }
  // The query is kept as typed, beside the parsed words in change.match that come from its UTF-8
  // form.
  change.query = query;
  return 0;
}

void TakeTitleGuard(const Context& call, EntryChange& change) {
  // Without the option change.ifTitle is left untouched.
  if (const std::string* title = call.Value("--if-title")) {
    change.ifTitle = TypedAsUtf8(*title, catalogue::LocaleCharset());
  }
}

int ChangeIn(const Context& call, const std::string& directory, const EntryChange& change) {
  files::Folder layer;
  if (const int status = OpenGivenFolder(call, directory, "the directory", layer); status != 0) {
    return status;
  }
  const ChangeSettings settings{.keys = call.build.lineKeys,
                                .dryRun = call.Has("--dry-run"),
                                .charset = catalogue::LocaleCharset()};
  return ChangeCatalogue(call.report, layer, change, settings);
}

}  // namespace film::call
