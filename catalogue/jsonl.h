// JSON Lines: one JSON object per line, for scripts. A line is built in a
// string a caller reuses (JsonLine) and written whole. Strings are UTF-8 as
// given; a double quote, a backslash and every control character
// (U+0000-U+001F, and U+007F) are escaped, so that a line holds no line
// break of its own and parses as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace film::catalogue {

// Appends `text` (UTF-8) to `into` as a JSON string, with its quotes.
inline void AppendJsonString(std::string_view text, std::string& into) {
  into += '"';
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': into += "\\\""; break;
      case '\\': into += "\\\\"; break;
      case '\n': into += "\\n"; break;
      case '\r': into += "\\r"; break;
      case '\t': into += "\\t"; break;
      case '\b': into += "\\b"; break;
      case '\f': into += "\\f"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          into += "\\u00";
          AppendLowerHex(byte, into);
        } else {
          into += ch;
        }
    }
  }
  into += '"';
}

// One object, its fields in the order they are added.
class JsonLine {
 public:
  // Starts a new object in `line`, whose old content goes.
  explicit JsonLine(std::string& line) : line_(line) {
    line_.clear();
    line_ += '{';
  }

  // A field whose value is the string `text` (UTF-8).
  JsonLine& String(std::string_view name, std::string_view text) {
    Name(name);
    AppendJsonString(text, line_);
    return *this;
  }
  // A field whose value is the number `value`.
  JsonLine& Number(std::string_view name, std::uint64_t value) {
    Name(name);
    line_ += std::to_string(value);
    return *this;
  }
  // A field whose value is true or false.
  JsonLine& Bool(std::string_view name, bool value) {
    Name(name);
    line_ += value ? "true" : "false";
    return *this;
  }
  // A field whose value is null.
  JsonLine& Null(std::string_view name) {
    Name(name);
    line_ += "null";
    return *this;
  }
  // Closes the object and ends the line with LF; the line is then whole.
  const std::string& End() {
    line_ += "}\n";
    return line_;
  }

 private:
  void Name(std::string_view name) {
    if (line_.size() > 1) line_ += ',';
    AppendJsonString(name, line_);
    line_ += ':';
  }
  std::string& line_;
};

}  // namespace film::catalogue
