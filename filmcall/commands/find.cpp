// The handler of find.
#include "filmcall/commands/find.h"
#include "filmcall/words.h"

#include <cerrno>
#include <string>
#include <vector>

#include "catalogue/charset.h"
#include "catalogue/cp437.h"
#include "filmcall/commands/steps.h"
#include "filmcall/exit_status.h"
#include "filmcall/find.h"

namespace film::call {
namespace {

// `text` in the character set `charset` as UTF-8; as it is when it is not
// valid there (as a query typed in UTF-8 under the C locale) or the C
// library knows no such conversion.
std::string AsUtf8(std::string_view text, const std::string& charset) {
  if (catalogue::IsUtf8Charset(charset)) return std::string(text);
  catalogue::CharsetConverter toUtf8("UTF-8", charset);
  std::string result;
  if (toUtf8.Convert(text, result).stop != catalogue::CharsetConverter::Stop::kDone) {
    return std::string(text);
  }
  return result;
}

}  // namespace

int FindCommand(const Command& command, const Context& call) {
  OutputFormat format = OutputFormat::kText;
  if (!ChosenFormat(command, call, format)) return StatusOf(Outcome::kUsage);
  const std::string charset = catalogue::LocaleCharset();
  const std::string query = AsUtf8(call.operands.front(), charset);
  std::vector<QueryWord> words;
  std::string problem;
  if (!ParseQuery(query, words, problem)) return WrongLine(command, call, problem);
  const CatalogueFolder folder(call.directory);
  if (folder.Error() == ENOENT && call.operands.size() == 2) {
    // "find die ärzte": the second word was taken for the directory.
    return call.report.Fail(Outcome::kFolder,
                            "there is no directory " + call.directory +
                                "; a query of several words goes in quotes: filmcall find \"" +
                                call.operands.front() + " " + call.directory + "\"");
  }
  if (const int status = ReadyToRead(folder, call); status != 0) return status;
  return FindInFolder(folder, words, format, charset, call.build.lineKeys, call.report);
}

}  // namespace film::call
