// A strict reader of one JSON Lines line, for the tests: the line must be
// one object of string, number, true, false or null fields, with no raw
// control character and nothing after it. What it gives back is the fields
// decoded (strings unescaped to UTF-8, numbers and the words as written),
// so a test compares values, not spellings.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace film::test {

// One field's value: a string (decoded), or a number or word as written.
struct JsonValue {
  bool isString = false;
  std::string text;
  bool operator==(const JsonValue&) const = default;
};

// A string value, and a number or word value, for comparisons.
inline JsonValue JsonText(std::string text) { return {true, std::move(text)}; }
inline JsonValue JsonWord(std::string text) { return {false, std::move(text)}; }

// The fields of the object `line` (without its LF), or nothing when it is
// not a valid JSON object of plain values.
inline std::optional<std::map<std::string, JsonValue>> ParseJsonObject(std::string_view line) {
  std::size_t at = 0;
  const auto space = [&] {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  };
  const auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const auto readString = [&](std::string& text) -> bool {
    if (at >= line.size() || line[at] != '"') return false;
    ++at;
    while (at < line.size() && line[at] != '"') {
      const auto byte = static_cast<unsigned char>(line[at]);
      if (byte < 0x20) return false;
      if (line[at] != '\\') {
        text += line[at++];
        continue;
      }
      if (++at >= line.size()) return false;
      const char e = line[at++];
      switch (e) {
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case '/': text += '/'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'u': {
          if (at + 4 > line.size()) return false;
          unsigned value = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hexValue(line[at++]);
            if (h < 0) return false;
            value = value * 16 + static_cast<unsigned>(h);
          }
          if (value >= 0xD800 && value < 0xE000) return false;  // no pairs in these tests
          if (value < 0x80) {
            text += static_cast<char>(value);
          } else if (value < 0x800) {
            text += static_cast<char>(0xC0 | (value >> 6));
            text += static_cast<char>(0x80 | (value & 0x3F));
          } else {
            text += static_cast<char>(0xE0 | (value >> 12));
            text += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (value & 0x3F));
          }
          break;
        }
        default: return false;
      }
    }
    if (at >= line.size()) return false;
    ++at;
    return true;
  };
  std::map<std::string, JsonValue> fields;
  space();
  if (at >= line.size() || line[at++] != '{') return std::nullopt;
  space();
  if (at < line.size() && line[at] == '}') {
    ++at;
  } else {
    for (;;) {
      std::string name;
      space();
      if (!readString(name)) return std::nullopt;
      space();
      if (at >= line.size() || line[at++] != ':') return std::nullopt;
      space();
      std::string value;
      const bool isString = at < line.size() && line[at] == '"';
      if (isString) {
        if (!readString(value)) return std::nullopt;
      } else {
        const std::size_t start = at;
        while (at < line.size() && line[at] != ',' && line[at] != '}' && line[at] != ' ') ++at;
        value = std::string(line.substr(start, at - start));
        const bool word = value == "true" || value == "false" || value == "null";
        bool number = !value.empty();
        for (std::size_t i = 0; i < value.size(); ++i) {
          const char c = value[i];
          if (!((c >= '0' && c <= '9') || (c == '-' && i == 0))) number = false;
        }
        if (!word && !number) return std::nullopt;
      }
      if (!fields.emplace(std::move(name), JsonValue{isString, std::move(value)}).second) {
        return std::nullopt;
      }
      space();
      if (at >= line.size()) return std::nullopt;
      const char next = line[at++];
      if (next == '}') break;
      if (next != ',') return std::nullopt;
    }
  }
  space();
  if (at != line.size()) return std::nullopt;
  return fields;
}

}  // namespace film::test
