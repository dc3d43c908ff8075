// The --format option of the reading commands.
#include "filmcall/output_format.h"

#include "filmcall/command_line.h"

namespace film::call {

// Turns the option's word into a form through FormatNamed and reports a word it does not know;
// `format` is then left untouched, so a caller must check the result before using it.
bool ChosenFormat(const Command& command, const Invocation& call, OutputFormat& format) {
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
  call.err << "filmcall: " << command.name << ": " << kFormatOption << " takes " << kFormatText
           << " or " << kFormatJsonl << ", not \"" << *value << "\"\n"
           << CommandUsage(command) << "\n" << std::flush;
  return false;
}

}  // namespace film::call
