// ASCII spellings every part of the programs shares: letter case as DOS
// names and the file's own words (an encoding, a header) ignore it, and
// numbers in hexadecimal as messages, digests and escapes write them. Bytes
// above 0x7F are never letters here: they compare and print as they are.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace film {

// `c` with an upper-case ASCII letter made lower case; every other byte as
// it is.
[[nodiscard]] constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when a and b are equal ignoring ASCII letter case (bytes above 0x7F
// and all other bytes compare exactly).
[[nodiscard]] constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// True when `text` begins with `prefix` ignoring ASCII letter case.
[[nodiscard]] constexpr bool StartsWithIgnoringAsciiCase(std::string_view text,
                                                         std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// Appends the two lower-case hexadecimal digits of `byte` ("1a").
void AppendLowerHex(std::uint8_t byte, std::string& into);

// The bytes as lower-case hexadecimal, two digits each, in order
// ("00ff1a"); "" for none.
[[nodiscard]] std::string LowerHex(std::span<const std::uint8_t> bytes);

// "0x" and `value` in upper-case hexadecimal, at least `digits` digits
// with leading zeros ("0x1A" for 26 and 2, "0x1D0F" for 7439 and 4).
[[nodiscard]] std::string HexNumber(std::uint32_t value, int digits);

// A Unicode code point as it is named: "U+" and at least four upper-case
// hexadecimal digits ("U+201E", "U+009B", "U+1F600").
[[nodiscard]] std::string CodePointName(char32_t c);

}  // namespace film
