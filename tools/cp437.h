// Code page 437, the character set of the old PC's catalogue files and
// listings, converted for a modern terminal or file by the C library's
// iconv(3). Every byte of code page 437 stands for a character, so a
// conversion to UTF-8 never fails; a target set that lacks a character gets
// the C library's nearest spelling of it, or "?".
#pragma once

#include <iconv.h>

#include <array>
#include <bitset>
#include <string>
#include <string_view>

namespace film::call {

// The character set of the user's locale: sets LC_CTYPE from the
// environment (setlocale(LC_CTYPE, "")) and returns nl_langinfo(CODESET),
// e.g. "UTF-8", or "ANSI_X3.4-1968" in the C locale.
[[nodiscard]] std::string LocaleCharset();

class Cp437Converter {
 public:
  // A converter from code page 437 to `charset` (an iconv name).
  explicit Cp437Converter(const std::string& charset);
  ~Cp437Converter();
  Cp437Converter(const Cp437Converter&) = delete;
  Cp437Converter& operator=(const Cp437Converter&) = delete;

  // False when the C library knows no such conversion.
  // iconv_open reports a failure as the handle (iconv_t)-1.
  [[nodiscard]] bool Ready() const {
    return cd_ != reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  }

  // `bytes` in the target set. Bytes the target cannot show become "?".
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

  iconv_t cd_;
  std::array<Spelled, 256> spelled_{};
  std::bitset<256> replaced_;
};

// The line for standard error after `converter` (code page 437 to the
// locale's set `charset`) has replaced characters the set lacks, e.g.
//   filmcall: show: your locale's character set (ANSI_X3.4-1968) has no ü, ä
//   or ß; they were shown as ?, ? and ss. Set a UTF-8 locale, for example
//   LANG=C.UTF-8
// as one line ending in LF. The characters are named in UTF-8 (by `utf8`),
// in the order of their bytes, at most kNamedCharacters of them. Empty when
// nothing was replaced.
inline constexpr std::size_t kNamedCharacters = 10;
[[nodiscard]] std::string ReplacedCharactersNote(std::string_view command,
                                                 const std::string& charset,
                                                 const Cp437Converter& converter,
                                                 Cp437Converter& utf8);

}  // namespace film::call
