// Search keys and title keys: one fold of a character, a table of it for the
// 256 bytes of code page 437, and the matcher of a query word, which walks a
// text key once and keeps the set of pattern positions it has reached.
#include "catalogue/fold.h"

#include <algorithm>
#include <array>
#include <utility>

#include "catalogue/cp437.h"
#include "platform/ascii.h"

namespace film::catalogue {
namespace {

// The base letters of U+0100 ... U+017F (Latin Extended-A), one per
// character; '*' where the base is two letters (Ĳ ĳ, Œ œ).
constexpr std::string_view kExtendedA =
    "aaaaaa" "cccccccc" "dddd" "eeeeeeeeee" "gggggggg" "hhhh" "iiiiiiiiii" "**" "jj" "kkk"
    "llllllllll" "nnnnnnnnn" "oooooo" "**" "rrrrrr" "ssssssss" "tttttt" "uuuuuuuuuuuu" "ww"
    "yyy" "zzzzzz" "s";
static_assert(kExtendedA.size() == 0x80);

// The keys of U+00C0 ... U+00DF (the small letters U+00E0 ... U+00FE have
// those of their capitals); "" for × and ÷, which are kept as they are.
constexpr std::array<std::string_view, 32> kLatin1 = {
    "a", "a", "a", "a", "\x01", "a", "ae", "c",  // À Á Â Ã Ä Å Æ Ç
    "e", "e", "e", "e", "i", "i", "i", "i",      // È ... Ï
    "d", "n", "o", "o", "o", "o", "\x02", "",    // Ð Ñ Ò Ó Ô Õ Ö ×
    "o", "u", "u", "u", "\x03", "y", "th", "\x04",  // Ø Ù Ú Û Ü Ý Þ ß
};

// Appends the key of one character.
void FoldCharacter(char32_t c, std::string& into) {
  if (c < 0x20 || c == 0x7F) {
    into += ' ';
  } else if (c < 0x80) {
    into += AsciiLower(static_cast<char>(c));
  } else if (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) {
    if (c == 0xFF) {
      into += 'y';
    } else {
      into += kLatin1[(c >= 0xE0 ? c - 0x20 : c) - 0xC0];
    }
  } else if (c >= 0x100 && c < 0x180) {
    if (c == 0x132 || c == 0x133) {
      into += "ij";
    } else if (c == 0x152 || c == 0x153) {
      into += "oe";
    } else {
      into += kExtendedA[c - 0x100];
    }
  } else if (c == 0x1E9E) {  // capital sharp s
    into += kSharpS;
  } else if (c >= 0x391 && c <= 0x3A9) {  // Greek capitals
    AppendUtf8(c + 0x20, into);
  } else if (c == 0x3C2) {  // final sigma
    AppendUtf8(0x3C3, into);
  } else if (c == 0xB5) {  // micro sign
    AppendUtf8(0x3BC, into);
  } else {
    AppendUtf8(c, into);
  }
}

struct Cp437Keys {
  std::array<std::string, 256> keys;
  Cp437Keys() {
    for (std::size_t b = 0; b < keys.size(); ++b) FoldCharacter(kCp437Characters[b], keys[b]);
  }
};

const std::array<std::string, 256>& KeysOfCp437() {
  static const Cp437Keys table;
  return table.keys;
}

bool IsGermanLetter(char unit) { return unit >= kUmlautA && unit <= kSharpS; }

constexpr std::array<std::string_view, 7> kArticles = {"der", "die", "das", "the",
                                                       "ein", "eine", "a"};

bool IsArticle(std::string_view word) {
  return std::find(kArticles.begin(), kArticles.end(), word) != kArticles.end();
}

// Whether the character of a code page 437 byte belongs to a word: a
// letter or a digit.
bool IsWordCharacter(std::uint8_t byte) {
  const std::string& key = KeysOfCp437()[byte];
  const char32_t c = kCp437Characters[byte];
  if (c >= 0x3B1 && c <= 0x3C9) return true;  // Greek letters
  if (key.empty()) return false;
  const auto first = static_cast<unsigned char>(key.front());
  return (first >= 'a' && first <= 'z') || (first >= '0' && first <= '9') ||
         IsGermanLetter(key.front());
}

// The words of `text` (code page 437) in key form, German letters spelled
// out, joined by one space, appended to `into`.
void AppendWords(std::string_view text, std::string& into) {
  bool gap = false;
  for (const char ch : text) {
    const auto byte = static_cast<std::uint8_t>(ch);
    if (!IsWordCharacter(byte)) {
      gap = true;
      continue;
    }
    if (gap && !into.empty()) into += ' ';
    gap = false;
    for (const char unit : KeysOfCp437()[byte]) {
      if (IsGermanLetter(unit)) {
        into += GermanSpellings(unit)[0];
      } else {
        into += unit;
      }
    }
  }
}

}  // namespace

void AppendUtf8(char32_t c, std::string& into) {
  if (c < 0x80) {
    into += static_cast<char>(c);
  } else if (c < 0x800) {
    into += static_cast<char>(0xC0 | (c >> 6));
    into += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    into += static_cast<char>(0xE0 | (c >> 12));
    into += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    into += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    into += static_cast<char>(0xF0 | (c >> 18));
    into += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    into += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    into += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::array<std::string_view, 2> GermanSpellings(char unit) {
  switch (unit) {
    case kUmlautA: return {"ae", "a"};
    case kUmlautO: return {"oe", "o"};
    case kUmlautU: return {"ue", "u"};
    case kSharpS: return {"ss", ""};
    default: return {"", ""};
  }
}

void AppendCharacterKey(char32_t c, std::string& into) { FoldCharacter(c, into); }

void AppendCp437Key(std::string_view text, std::string& into) {
  const auto& keys = KeysOfCp437();
  for (const char ch : text) into += keys[static_cast<std::uint8_t>(ch)];
}

void AppendUtf8Key(std::string_view text, std::string& into) {
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(text, c);
    if (length == 0) {
      into += text.front();
      text.remove_prefix(1);
      continue;
    }
    FoldCharacter(c, into);
    text.remove_prefix(length);
  }
}

KeyPattern::KeyPattern(std::string key)
    : key_(std::move(key)), now_(key_.size() + 1), next_(key_.size() + 1) {}

bool KeyPattern::Step(char unit, std::size_t at, std::vector<std::uint8_t>& next) const {
  const std::string_view rest = std::string_view(key_).substr(at);
  const auto reach = [&](std::size_t position) {
    if (position == key_.size()) return true;
    next[position] = 1;
    return false;
  };
  if (unit == rest.front() && reach(at + 1)) return true;
  if (!IsGermanLetter(unit)) return false;
  for (const std::string_view spelling : GermanSpellings(unit)) {
    if (spelling.empty()) continue;
    if (rest.starts_with(spelling)) {
      if (reach(at + spelling.size())) return true;
    } else if (spelling.starts_with(rest)) {
      return true;  // the pattern ends inside the letter's spelling
    }
  }
  return false;
}

bool KeyPattern::Start(char unit, std::vector<std::uint8_t>& next) const {
  if (Step(unit, 0, next)) return true;
  if (!IsGermanLetter(unit)) return false;
  const std::string_view key = key_;
  for (const std::string_view spelling : GermanSpellings(unit)) {
    if (spelling.size() < 2) continue;
    const std::string_view tail = spelling.substr(1);
    if (key.starts_with(tail)) {
      if (tail.size() == key.size()) return true;
      next[tail.size()] = 1;
    } else if (tail.starts_with(key)) {
      return true;
    }
  }
  return false;
}

bool KeyPattern::Found(std::string_view text) {
  if (key_.empty()) return true;
  std::fill(now_.begin(), now_.end(), std::uint8_t{0});
  for (const char unit : text) {
    std::fill(next_.begin(), next_.end(), std::uint8_t{0});
    if (Start(unit, next_)) return true;
    for (std::size_t at = 1; at < key_.size(); ++at) {
      if (now_[at] != 0 && Step(unit, at, next_)) return true;
    }
    std::swap(now_, next_);
  }
  return false;
}

void TitleKey(std::string_view title, std::string& into) {
  into.clear();
  const std::size_t comma = title.rfind(',');
  if (comma != std::string_view::npos) {
    std::string after;
    AppendWords(title.substr(comma + 1), after);
    if (IsArticle(after)) {
      AppendWords(title.substr(0, comma), into);
      if (!into.empty()) return;
    }
    into.clear();
  }
  AppendWords(title, into);
  const std::size_t space = into.find(' ');
  if (space != std::string::npos && IsArticle(std::string_view(into).substr(0, space))) {
    into.erase(0, space + 1);
  }
}

std::uint16_t NoteYear(std::string_view note) {
  std::size_t at = 0;
  while (at < note.size()) {
    if (note[at] < '0' || note[at] > '9') {
      ++at;
      continue;
    }
    std::size_t end = at;
    unsigned value = 0;
    while (end < note.size() && note[end] >= '0' && note[end] <= '9') {
      if (end - at < 4) value = value * 10 + static_cast<unsigned>(note[end] - '0');
      ++end;
    }
    if (end - at == 4 && value >= 1880 && value <= 2099) return static_cast<std::uint16_t>(value);
    at = end;
  }
  return 0;
}

}  // namespace film::catalogue
