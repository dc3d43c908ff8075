// Search keys: catalogue text (code page 437) and what a user types (UTF-8)
// brought to one form in which letter case and accents no longer count, so
// that a search or a comparison of titles can be plain byte work.
//
// A key is a byte string: ASCII letters in lower case, digits, punctuation
// and space as they are, control characters as a space, accented letters as
// their base letter (é as e, Æ as ae), Greek capitals as small letters, any
// other character as its UTF-8 bytes. The four German letters ä ö ü ß (and
// their capitals) are kept apart as one byte each (kUmlautA ... kSharpS),
// because they match in two ways: a query letter ä matches only ä, while a
// text letter ä also matches the query's "ae" or "a" (ö: "oe", "o"; ü:
// "ue", "u"; ß: "ss"), as a German writes them without the letters.
//
// So "arzte", "Aerzte" and "ÄRZTE" all find "Ärzte", "strasse" finds
// "Straße", but "Straße" does not find "Strasse".
//
// The title key of the duplicate report (TitleKey) spells the German
// letters out (ae, oe, ue, ss), keeps only words of letters and digits
// joined by one space, and drops a leading article or the trailing ", Der"
// form, so "Das Boot" and "Boot, Das" have one key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace film::catalogue {

// The bytes that stand for the German letters in a key.
inline constexpr char kUmlautA = '\x01';
inline constexpr char kUmlautO = '\x02';
inline constexpr char kUmlautU = '\x03';
inline constexpr char kSharpS = '\x04';

// Appends the key of `text` (code page 437 bytes) to `into`. Never fails.
void AppendCp437Key(std::string_view text, std::string& into);

// Appends the key of `text` (UTF-8) to `into`. A byte that starts no valid
// UTF-8 sequence is kept as it is (and so matches only itself). Never fails.
void AppendUtf8Key(std::string_view text, std::string& into);

// Appends the UTF-8 spelling of the character `c` (at most U+10FFFF) to
// `into`. Never fails.
void AppendUtf8(char32_t c, std::string& into);

// Appends the key of the one character `c` to `into`: what AppendUtf8Key
// makes of its UTF-8 spelling. Never fails.
void AppendCharacterKey(char32_t c, std::string& into);

// The spellings of the German letter that the key byte `unit` stands for
// (kUmlautA ... kSharpS) without that letter, longest first ("ae", "a"; for
// kSharpS "ss", ""); "", "" for any other byte.
[[nodiscard]] std::array<std::string_view, 2> GermanSpellings(char unit);

// One query word in key form, ready to be looked for in the keys of many
// texts. Its room is taken once, when it is made; Found allocates nothing.
class KeyPattern {
 public:
  // The pattern of the key `key` (as AppendUtf8Key makes it).
  explicit KeyPattern(std::string key);

  // True when the pattern occurs in the text key `text`: when some spelling
  // of `text`, in which each German letter is written as itself or as one
  // of its spellings without it, holds the pattern. An empty pattern occurs
  // in every text.
  [[nodiscard]] bool Found(std::string_view text);

  [[nodiscard]] const std::string& Key() const { return key_; }

 private:
  // Marks in `next` the pattern positions reached from position `at` by
  // the text byte `unit`; true when that completes the pattern.
  [[nodiscard]] bool Step(char unit, std::size_t at, std::vector<std::uint8_t>& next) const;
  // The same for the first text byte of a match, which may also be the
  // second half of a German letter's spelling ("erzte" in "Ärzte").
  [[nodiscard]] bool Start(char unit, std::vector<std::uint8_t>& next) const;

  std::string key_;
  std::vector<std::uint8_t> now_;   // the pattern positions reached so far
  std::vector<std::uint8_t> next_;
};

// The title key of the duplicate report for `title` (code page 437),
// written over `into`: the key with ä ö ü ß spelled ae oe ue ss, every run of
// characters other than letters and digits made one space (none at either
// end), and a leading "der", "die", "das", "the", "ein", "eine" or "a", or
// the same after a last comma ("Boot, Das"), dropped when other words are
// left.
void TitleKey(std::string_view title, std::string& into);

// The first year in `note` (code page 437): four digits from 1880 to 2099
// with no digit before or after them; 0 when there is none.
[[nodiscard]] std::uint16_t NoteYear(std::string_view note);

}  // namespace film::catalogue
