// Cp437Converter: code page 437 to another character set with iconv(3).
#include "tools/cp437.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdint>

namespace film::call {

// Converts code page 437 text through iconv and words a note about characters the target set
// lacks. The constructor tries each byte value alone and keeps its spelling; AppendTo uses that
// table only to record which inexact bytes it met, while iconv converts the text itself.
// ReplacedCharactersNote reads that record, so it belongs after the conversions it reports on.
// LocaleCharset changes LC_CTYPE for the whole process.
std::string LocaleCharset() {
  (void)std::setlocale(LC_CTYPE, "");
  return ::nl_langinfo(CODESET);
}

Cp437Converter::Cp437Converter(const std::string& charset)
    : cd_(::iconv_open((charset + "//TRANSLIT").c_str(), "CP437")) {
  // The table then stays blank, and AppendTo adds nothing to its result.
  if (!Ready()) return;
  for (std::size_t byte = 0; byte < spelled_.size(); ++byte) {
    Spelled& spelled = spelled_[byte];
    char in = static_cast<char>(byte);
    char* from = &in;
    std::size_t inLeft = 1;
    // iconv moves these pointers and lowers the counts, so they are set afresh for each byte.
    char* out = spelled.text.data();
    std::size_t outLeft = spelled.text.size();
    (void)::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    const std::size_t done = ::iconv(cd_, &from, &inLeft, &out, &outLeft);
    spelled.length = static_cast<std::uint8_t>(spelled.text.size() - outLeft);
    // iconv counts the characters it could not convert reversibly.
    spelled.exact = done == 0 && inLeft == 0;
    // A spelling that does not fit the 15 bytes fails as well and becomes "?". Such a byte is
    // already marked as not exact, because done is not 0.
    if (done == static_cast<std::size_t>(-1) || inLeft != 0) {
      spelled.text[0] = '?';
      spelled.length = 1;
    }
  }
}

std::string_view Cp437Converter::Spelling(std::uint8_t byte) const {
  const Spelled& spelled = spelled_[byte];
  return {spelled.text.data(), spelled.length};
}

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
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (!spelled_[byte].exact) replaced_.set(byte);
  }
  std::array<char, 1024> buffer{};
  // iconv's interface takes a non-const input pointer and never writes through it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  (void)::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  // One turn yields at most 1024 bytes. E2BIG only says that the buffer is full, and the next turn
  // goes on from where iconv stopped. After any other failure the byte at fault is stepped over;
  // without that the loop would never end.
  while (inLeft > 0) {
    char* out = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t done = ::iconv(cd_, &in, &inLeft, &out, &outLeft);
    // Added before the "?", so that the text converted ahead of a bad byte keeps its place.
    result.append(buffer.data(), buffer.size() - outLeft);
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      result += '?';
      ++in;
      --inLeft;
    }
  }
}

std::string ReplacedCharactersNote(std::string_view command, const std::string& charset,
                                   const Cp437Converter& converter, Cp437Converter& utf8) {
  const std::bitset<256>& replaced = converter.Replaced();
  if (replaced.none()) return {};
  std::string names;
  std::string spellings;
  std::string firstSpelling;
  bool allAlike = true;
  std::size_t named = 0;
  const std::size_t count = std::min(replaced.count(), kNamedCharacters);
  for (std::size_t byte = 0; byte < replaced.size() && named < count; ++byte) {
    if (!replaced.test(byte)) continue;
    // The last name gets " or " only when no further characters follow: three give "a, b or c".
    // With 12 replaced, ten are named with commas and " and 2 other characters" closes the list.
    const std::string_view separator =
        named == 0 ? "" : (named + 1 == count && replaced.count() <= count ? " or " : ", ");
    const std::string_view spellingSeparator =
        named == 0 ? "" : (named + 1 == count && replaced.count() <= count ? " and " : ", ");
    const auto asByte = static_cast<std::uint8_t>(byte);
    names += separator;
    utf8.AppendTo(std::string_view(reinterpret_cast<const char*>(&asByte), 1), names);
    const std::string_view spelling = converter.Spelling(asByte);
    spellings += spellingSeparator;
    spellings += spelling;
    if (named == 0) firstSpelling = spelling;
    // When the named characters share one spelling, the note gives it once, "?" rather than "?, ?
    // and ?".
    allAlike = allAlike && spelling == firstSpelling;
    ++named;
  }
  if (replaced.count() > count) {
    names += " and " + std::to_string(replaced.count() - count) + " other characters";
    spellings += " and so on";
  }
  const bool one = replaced.count() == 1;
  std::string note = "filmcall: " + std::string(command) + ": your locale's character set (" +
                     charset + ") has no " + names + "; " + (one ? "it was" : "they were") +
                     " shown as " + (allAlike ? firstSpelling : spellings) +
                     ". Set a UTF-8 locale, for example LANG=C.UTF-8\n";
  return note;
}

}  // namespace film::call
