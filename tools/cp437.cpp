// Cp437Converter: code page 437 to another character set with iconv(3).
#include "tools/cp437.h"

#include <langinfo.h>

#include <array>
#include <cerrno>
#include <clocale>

namespace film::call {

std::string LocaleCharset() {
  (void)std::setlocale(LC_CTYPE, "");
  return ::nl_langinfo(CODESET);
}

Cp437Converter::Cp437Converter(const std::string& charset)
    : cd_(::iconv_open((charset + "//TRANSLIT").c_str(), "CP437")) {}

Cp437Converter::~Cp437Converter() {
  if (Ready()) ::iconv_close(cd_);
}

std::string Cp437Converter::Convert(std::string_view bytes) {
  std::string result;
  AppendTo(bytes, result);
  return result;
}

void Cp437Converter::AppendTo(std::string_view bytes, std::string& result) {
  if (!Ready() || bytes.empty()) return;
  std::array<char, 1024> buffer{};
  // iconv's interface takes a non-const input pointer and never writes through it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  (void)::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  while (inLeft > 0) {
    char* out = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t done = ::iconv(cd_, &in, &inLeft, &out, &outLeft);
    result.append(buffer.data(), buffer.size() - outLeft);
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      result += '?';
      ++in;
      --inLeft;
    }
  }
}

}  // namespace film::call
