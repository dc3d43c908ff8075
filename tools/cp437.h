// Code page 437, the character set of the old PC's catalogue files and
// listings, converted for a modern terminal or file by the C library's
// iconv(3). Every byte of code page 437 stands for a character, so a
// conversion to UTF-8 never fails; a target set that lacks a character gets
// the C library's nearest spelling of it, or "?".
#pragma once

#include <iconv.h>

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

 private:
  iconv_t cd_;
};

}  // namespace film::call
