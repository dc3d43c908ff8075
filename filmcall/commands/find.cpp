// The handler of find.
#include "filmcall/commands/find.h"
#include "filmcall/words.h"

#include <cerrno>
#include <string>
#include <vector>

#include "catalogue/cp437.h"
#include "filmcall/commands/steps.h"
#include "filmcall/exit_status.h"
#include "filmcall/find.h"

namespace film::call {

// Parses the query before it opens the folder, so a wrong query is a usage error whatever the
// directory is, then passes the parsed words to FindInFolder, whose result is the exit status.
int FindCommand(const Command& command, const Context& call) {
  OutputFormat format = OutputFormat::kText;
  if (!ChosenFormat(command, call, format)) return StatusOf(Outcome::kUsage);
  const std::string charset = catalogue::LocaleCharset();
  const std::string query = TypedAsUtf8(call.operands.front(), charset);
  std::vector<QueryWord> words;
  std::string problem;
  if (!ParseQuery(query, words, problem)) return WrongLine(command, call, problem);
  const CatalogueFolder folder(call.directory);
  // Only a directory that does not exist, and was given as a second operand, suggests an unquoted
  // query; other folder problems go on to ReadyToRead.
  if (folder.Error() == ENOENT && call.operands.size() == 2) {
    // "find die ärzte": the second word was taken for the directory.
    return call.report.Fail(Outcome::kFolder,
                            "there is no directory " + call.directory +
                                "; a query of several words goes in quotes: filmcall find " +
                                ShellQuoted(call.operands.front() + " " + call.directory));
  }
  if (const int status = ReadyToRead(folder, call); status != 0) return status;
  // The charset used to read the query is passed on too, so both ends of the search agree on the
  // terminal's encoding.
  return FindInFolder(folder, words, format, charset, call.build.lineKeys, call.report);
}

}  // namespace film::call
