// The --format option of the reading commands.
#include "filmcall/output_format.h"

#include <string>

#include "filmcall/command_line.h"

namespace film::call {

// `format` is written only on the paths that return true; after false it still holds whatever the
// caller put there, so it must not be read then.
bool ChosenFormat(const Command& command, const Context& call, OutputFormat& format) {
  const std::string* value = call.Value(kFormatOption);
  if (value == nullptr) {
    format = OutputFormat::kText;
    return true;
  }
  const std::optional<OutputFormat> named = FormatNamed(*value);
  if (named) {
    format = *named;
    return true;
  }
  // For `--format xml` the message reads: --format takes text or jsonl, not "xml". What WrongLine
  // returns is dropped, as false already tells the caller.
  static_cast<void>(call.report.WrongLine(std::string(kFormatOption) + " takes " +
                                              std::string(kFormatText) + " or " +
                                              std::string(kFormatJsonl) + ", not \"" + *value +
                                              "\"",
                                          CommandUsage(command)));
  return false;
}

}  // namespace film::call
