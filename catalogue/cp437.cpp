// Code page 437: the table's reverse look-up, conversion to and from UTF-8
// by the table, and Cp437Converter for other sets through CharsetConverter.
#include "catalogue/cp437.h"

#include <langinfo.h>

#include <clocale>
#include <optional>

#include "catalogue/charset.h"
#include "platform/ascii.h"

namespace film::catalogue {
namespace {

// The table's characters in order, each with its byte, for the reverse
// look-up.
struct CharacterByte {
  char32_t character;
  std::uint8_t byte;
};
// Starts in byte order and then sorts by character, so that Cp437ByteOf can search by halves. The
// result initialises a constexpr table, so the sorting is done at compile time.
constexpr std::array<CharacterByte, 256> ByCharacter() {
  std::array<CharacterByte, 256> all{};
  for (std::size_t byte = 0; byte < all.size(); ++byte) {
    all[byte] = {kCp437Characters[byte], static_cast<std::uint8_t>(byte)};
  }
  std::sort(all.begin(), all.end(),
            [](const CharacterByte& a, const CharacterByte& b) { return a.character < b.character; });
  return all;
}
constexpr std::array<CharacterByte, 256> kByCharacter = ByCharacter();

}  // namespace

// Returns how many bytes the first character takes, or 0 for an empty, malformed or cut-off text,
// and then `character` is left untouched. For the bytes C3 9F the lead gives 3, and 3 << 6 | 0x1F
// makes U+00DF with length 2.
std::size_t DecodeUtf8(std::string_view text, char32_t& character) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    character = lead;
    return 1;
  }
  // The length of the sequence and the range its second byte must lie in,
  // which rules out overlong forms, surrogates and values past U+10FFFF.
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    // E0 80 would spell a value below U+0800 in three bytes, and ED A0 would begin the surrogates
    // at U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the loop, which reads text[k] up to length - 1 without a further check.
  if (length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  character = c;
  return length;
}

// Control characters other than U+0000 keep their own value and bypass the table, so CR and LF
// stay line ends.
bool Cp437ByteOf(char32_t character, std::uint8_t& byte) {
  if ((character >= 0x01 && character < 0x20) || character == 0x7F) {
    byte = static_cast<std::uint8_t>(character);
    return true;
  }
  const auto* at = std::lower_bound(
      kByCharacter.begin(), kByCharacter.end(), character,
      [](const CharacterByte& entry, char32_t c) { return entry.character < c; });
  // lower_bound gives the first entry not below the character, which may be a different one or the
  // end.
  if (at == kByCharacter.end() || at->character != character) return false;
  byte = at->byte;
  return true;
}

void AppendCp437AsUtf8(std::string_view bytes, std::string& into) {
  // Without the cast, a byte from 0x80 up would be a negative index where char is signed.
  for (const char c : bytes) into += kCp437Utf8[static_cast<std::uint8_t>(c)].view();
}

// Returns the offset of the first character that cannot be converted, or npos when all were; what
// came before it stays appended. "ab" followed by the byte FF returns 2.
std::size_t AppendUtf8AsCp437(std::string_view text, std::string& into) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t character = 0;
    const std::size_t length = DecodeUtf8(text.substr(at), character);
    std::uint8_t byte = 0;
    if (length == 0 || !Cp437ByteOf(character, byte)) return at;
    into += static_cast<char>(byte);
    at += length;
  }
  return std::string_view::npos;
}

std::string LocaleCharset() {
  (void)std::setlocale(LC_CTYPE, "");
  return ::nl_langinfo(CODESET);
}

bool IsUtf8Charset(std::string_view charset) {
  return EqualIgnoringAsciiCase(charset, "utf-8") || EqualIgnoringAsciiCase(charset, "utf8");
}

// Works out the spelling of all 256 bytes once, so that AppendTo only copies.
Cp437Converter::Cp437Converter(const std::string& charset) {
  const bool utf8 = IsUtf8Charset(charset);
  std::optional<CharsetConverter> toCharset;
  if (!utf8) {
    toCharset.emplace(charset + "//TRANSLIT", "UTF-8");
    if (!toCharset->Ready()) return;
  }
  ready_ = true;
  std::string converted;
  for (std::size_t byte = 0; byte < spelled_.size(); ++byte) {
    Spelled& spelled = spelled_[byte];
    const std::string_view text = kCp437Utf8[byte].view();
    if (utf8) {
      std::copy(text.begin(), text.end(), spelled.text.begin());
      spelled.length = static_cast<std::uint8_t>(text.size());
      continue;
    }
    // Convert appends, so the previous byte's spelling has to go first.
    converted.clear();
    const CharsetConverter::Converted done = toCharset->Convert(text, converted);
    // A spelling that failed, came out empty or does not fit the fixed array becomes a question
    // mark and counts as inexact.
    if (done.stop != CharsetConverter::Stop::kDone || converted.empty() ||
        converted.size() > spelled.text.size()) {
      spelled.text[0] = '?';
      spelled.length = 1;
      spelled.exact = false;
      continue;
    }
    std::copy(converted.begin(), converted.end(), spelled.text.begin());
    spelled.length = static_cast<std::uint8_t>(converted.size());
    spelled.exact = done.inexact == 0;
  }
}

// The view points into this converter and must not outlive it. Unlike AppendTo, this leaves
// replaced_ alone.
std::string_view Cp437Converter::Spelling(std::uint8_t byte) const {
  const Spelled& spelled = spelled_[byte];
  return {spelled.text.data(), spelled.length};
}

std::string Cp437Converter::Convert(std::string_view bytes) {
  std::string result;
  AppendTo(bytes, result);
  return result;
}

void Cp437Converter::AppendTo(std::string_view bytes, std::string& result) {
  if (!ready_) return;
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Collects across calls which byte values were written inexactly, each once however often it
    // occurs.
    if (!spelled_[byte].exact) replaced_.set(byte);
    result.append(spelled_[byte].text.data(), spelled_[byte].length);
  }
}

}  // namespace film::catalogue
