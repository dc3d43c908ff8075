// Code page 437, the character set of the old PC's catalogue files and
// listings: the one table of its 256 characters, each byte a character, in
// both directions. The bytes 0x01-0x1F and 0x7F are the graphic characters
// the PC showed for them (a smiling face, a note, a house ...), not control
// characters, so a title's ESC byte reaches neither a terminal nor a CSV
// file as an ESC, and every byte but 0x00 comes back from its character.
//
// Into UTF-8 the table is used alone. Into another character set (a locale
// that is not UTF-8) Cp437Converter asks CharsetConverter (iconv(3)) for each
// of the table's characters, which gives a near spelling, or "?", for a
// character that set lacks.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace film::catalogue {

namespace cp437_detail {

// The characters the PC showed for the bytes 0x01-0x1F; 0x00 is U+0000.
inline constexpr std::array<char32_t, 32> kLow = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 0x18
};
// The character of the byte 0x7F.
inline constexpr char32_t kDelete = 0x2302;

// The characters of the bytes 0x80-0xFF; 0x20-0x7E are ASCII.
inline constexpr std::array<char32_t, 128> kUpper = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

constexpr std::array<char32_t, 256> Characters() {
  std::array<char32_t, 256> all{};
  for (std::size_t byte = 0; byte < all.size(); ++byte) {
    if (byte < 0x20) {
      all[byte] = kLow[byte];
    } else if (byte == 0x7F) {
      all[byte] = kDelete;
    } else if (byte < 0x80) {
      all[byte] = static_cast<char32_t>(byte);
    } else {
      all[byte] = kUpper[byte - 0x80];
    }
  }
  return all;
}

}  // namespace cp437_detail

// The character (a Unicode code point) of each byte of code page 437.
inline constexpr std::array<char32_t, 256> kCp437Characters = cp437_detail::Characters();

// A character's UTF-8 bytes (one to three for code page 437).
struct Utf8Spelling {
  std::array<char, 4> bytes{};
  std::uint8_t length = 0;
  [[nodiscard]] constexpr std::string_view view() const { return {bytes.data(), length}; }
};

namespace cp437_detail {

constexpr std::array<Utf8Spelling, 256> Utf8Spellings() {
  std::array<Utf8Spelling, 256> all{};
  for (std::size_t byte = 0; byte < all.size(); ++byte) {
    const char32_t c = kCp437Characters[byte];
    Utf8Spelling& s = all[byte];
    if (c < 0x80) {
      s.bytes[0] = static_cast<char>(c);
      s.length = 1;
    } else if (c < 0x800) {
      s.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
      s.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      s.length = 2;
    } else {
      s.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
      s.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      s.length = 3;
    }
  }
  return all;
}

}  // namespace cp437_detail

// Each byte of code page 437 as UTF-8.
inline constexpr std::array<Utf8Spelling, 256> kCp437Utf8 = cp437_detail::Utf8Spellings();

// The length of the valid UTF-8 sequence at the front of `text`, its
// character in `character`; 0 (with `character` left alone) when `text` is
// empty or starts with no valid sequence: a cut one, an overlong form, a
// surrogate, or a value past U+10FFFF.
[[nodiscard]] std::size_t DecodeUtf8(std::string_view text, char32_t& character);

// The byte of code page 437 that stands for `character`; false (with `byte`
// left alone) when code page 437 has no such character. A control
// character U+0001-U+001F or U+007F is the byte of its own number, as the C
// library's CP437 has it (so text converted from code page 437 by iconv
// comes back), beside the table's graphic character for that byte.
[[nodiscard]] bool Cp437ByteOf(char32_t character, std::uint8_t& byte);

// Appends `bytes` (code page 437) to `into` as UTF-8. Never fails.
void AppendCp437AsUtf8(std::string_view bytes, std::string& into);

// Appends the UTF-8 text `text` to `into` as code page 437. Returns the
// offset in `text` of the first sequence that is not valid UTF-8 (overlong
// forms and surrogates included) or stands for a character code page 437
// lacks, after appending what came before it; std::string_view::npos when
// all of it was converted.
[[nodiscard]] std::size_t AppendUtf8AsCp437(std::string_view text, std::string& into);

// The character set of the user's locale: sets LC_CTYPE from the
// environment (setlocale(LC_CTYPE, "")) and returns nl_langinfo(CODESET),
// e.g. "UTF-8", or "ANSI_X3.4-1968" in the C locale.
[[nodiscard]] std::string LocaleCharset();

// True when `charset` names UTF-8 ("UTF-8" or "utf8", in any letter case).
[[nodiscard]] bool IsUtf8Charset(std::string_view charset);

class Cp437Converter {
 public:
  // A converter from code page 437 to `charset`: by the table for UTF-8,
  // else by iconv (an iconv name), each of the table's characters once.
  explicit Cp437Converter(const std::string& charset);
  Cp437Converter(const Cp437Converter&) = delete;
  Cp437Converter& operator=(const Cp437Converter&) = delete;

  // False when the C library knows no conversion to the set (never for
  // UTF-8).
  [[nodiscard]] bool Ready() const { return ready_; }

  // `bytes` in the target set, each byte by the table's character. Bytes
  // the target cannot show become a near spelling or "?".
  [[nodiscard]] std::string Convert(std::string_view bytes);
  // The same, appended to `into` (whose room a caller reuses from line to
  // line).
  void AppendTo(std::string_view bytes, std::string& into);

  // The bytes of code page 437 the target set has no character for (shown
  // by a near spelling or "?") that Convert and AppendTo have met so far.
  [[nodiscard]] const std::bitset<256>& Replaced() const { return replaced_; }
  // What the byte `byte` of code page 437 becomes in the target set.
  [[nodiscard]] std::string_view Spelling(std::uint8_t byte) const;

 private:
  // The spelling of each byte, and whether it stands for the character
  // itself, both found once by converting each byte alone.
  struct Spelled {
    std::array<char, 15> text{};
    std::uint8_t length = 0;
    bool exact = true;
  };

  bool ready_ = false;
  std::array<Spelled, 256> spelled_{};
  std::bitset<256> replaced_;
};

}  // namespace film::catalogue
