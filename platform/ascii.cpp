// Hexadecimal spellings of bytes, numbers and code points.
#include "platform/ascii.h"

#include <array>
#include <cstdio>

namespace film {
namespace {

// `prefix` and `value` in upper-case hexadecimal, at least `digits` digits.
std::string PrefixedHex(std::string_view prefix, std::uint32_t value, int digits) {
  std::array<char, 16> text{};
  (void)std::snprintf(text.data(), text.size(), "%0*X", digits, static_cast<unsigned>(value));
  return std::string(prefix) + text.data();
}

}  // namespace

void AppendLowerHex(std::uint8_t byte, std::string& into) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  into += kDigits[byte >> 4];
  into += kDigits[byte & 0x0F];
}

std::string LowerHex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) AppendLowerHex(byte, text);
  return text;
}

std::string HexNumber(std::uint32_t value, int digits) { return PrefixedHex("0x", value, digits); }

std::string CodePointName(char32_t c) { return PrefixedHex("U+", static_cast<std::uint32_t>(c), 4); }

}  // namespace film
