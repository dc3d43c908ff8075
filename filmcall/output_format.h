// The form of a reading command's results on standard output: text for a
// person, or JSON Lines for a script (--format jsonl). Messages go to
// standard error in either form.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "filmcall/command.h"

namespace film::call {

enum class OutputFormat : std::uint8_t { kText, kJsonl };

// The option that chooses it, and its value's words.
inline constexpr std::string_view kFormatOption = "--format";
inline constexpr std::string_view kFormatText = "text";
inline constexpr std::string_view kFormatJsonl = "jsonl";

// The form named by `value` ("text" or "jsonl"); nothing for another word.
[[nodiscard]] constexpr std::optional<OutputFormat> FormatNamed(std::string_view value) {
  if (value == kFormatText) return OutputFormat::kText;
  if (value == kFormatJsonl) return OutputFormat::kJsonl;
  return std::nullopt;
}

// The form --format names in `call` into `format` (text when not given);
// false after a message and the command's usage line through call.report
// when it names no form (the caller then ends with StatusOf(kUsage)).
[[nodiscard]] bool ChosenFormat(const Command& command, const Context& call,
                                OutputFormat& format);

}  // namespace film::call
