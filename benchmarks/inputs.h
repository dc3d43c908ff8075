// Benchmark inputs made deterministically from a fixed seed, so that every
// run and every machine packs the same bytes: text-like (words of a
// catalogue-flavoured vocabulary, spaces, punctuation, CR LF line ends),
// binary-like (a machine-code-like mix of opcodes, operand bytes, small
// immediates, addresses and zero runs), a 750-line catalogue, and plain
// title and note lines for a listing run.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace film::bench {

using Bytes = std::vector<std::uint8_t>;

// A linear congruential generator: the same sequence on every platform.
struct Random {
  std::uint32_t state;
  std::uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  // A value below n, skewed towards 0 (the product of two uniform draws),
  // so that a few words or opcodes are common and most are rare.
  std::uint32_t Skewed(std::uint32_t n) {
    const std::uint64_t a = Next() % n;
    const std::uint64_t b = Next() % n;
    return static_cast<std::uint32_t>(a * b / n);
  }
};

// Words of 1 to 4 syllables; the first words are the most frequent.
inline std::vector<std::string> Vocabulary(std::size_t count, Random& random) {
  static constexpr std::array<std::string_view, 32> kSyllables = {
      "ber", "lin", "ge", "schich", "te", "der", "film", "nacht", "au",  "tor", "ma",
      "ri",  "en",  "bau", "stra", "\xE1" "e",  "zeit", "haus", "re",   "gie", "kin", "o",
      "dra", "an",  "ton", "wel", "le",  "stern", "ka",  "mer",  "un",  "ter"};
  std::vector<std::string> words;
  words.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string word;
    const std::uint32_t syllables = 1 + random.Next() % 4;
    for (std::uint32_t s = 0; s < syllables; ++s) {
      word += kSyllables[random.Next() % kSyllables.size()];
    }
    words.push_back(word);
  }
  return words;
}

// Sentences of words, capitalised at their start, with commas, numbers and
// lines of about 70 columns ended by CR LF.
inline Bytes TextLike(std::size_t size) {
  Random random{7};
  const std::vector<std::string> words = Vocabulary(2000, random);
  Bytes text;
  text.reserve(size + 80);
  std::size_t column = 0;
  bool sentenceStart = true;
  while (text.size() < size) {
    std::string word = words[random.Skewed(static_cast<std::uint32_t>(words.size()))];
    if (random.Next() % 23 == 0) word = std::to_string(1900 + random.Next() % 125);
    if (sentenceStart && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
    sentenceStart = false;
    const std::uint32_t mark = random.Next() % 16;
    if (mark == 0) {
      word += '.';
      sentenceStart = true;
    } else if (mark == 1) {
      word += ',';
    }
    if (column > 0 && column + 1 + word.size() > 70) {
      text.push_back('\r');
      text.push_back('\n');
      column = 0;
    } else if (column > 0) {
      text.push_back(' ');
      ++column;
    }
    text.insert(text.end(), word.begin(), word.end());
    column += word.size();
  }
  text.resize(size);
  return text;
}

// Instructions of one to seven bytes: an opcode (a few common ones, many
// rare ones), often an operand byte, then small displacements or
// immediates, 32-bit relative addresses; recurring instruction sequences;
// and now and then a zero-filled gap or a run of padding bytes.
inline Bytes BinaryLike(std::size_t size) {
  static constexpr std::array<std::uint8_t, 24> kCommonOpcodes = {
      0x8B, 0x89, 0x48, 0xE8, 0x83, 0x0F, 0x74, 0x75, 0x85, 0x31, 0x8D, 0xC7,
      0xFF, 0xEB, 0x55, 0x5D, 0xC3, 0x50, 0x53, 0x41, 0x4C, 0x39, 0x01, 0xB8};
  Random random{11};
  // Recurring instruction sequences (prologues, epilogues, calls), as a
  // compiler emits them again and again.
  std::array<Bytes, 64> idioms;
  for (Bytes& idiom : idioms) {
    const std::uint32_t length = 6 + random.Next() % 20;
    for (std::uint32_t i = 0; i < length; ++i) {
      idiom.push_back(random.Next() % 3 != 0 ? kCommonOpcodes[random.Skewed(kCommonOpcodes.size())]
                                             : static_cast<std::uint8_t>(random.Skewed(256)));
    }
  }
  Bytes bytes;
  bytes.reserve(size + 64);
  while (bytes.size() < size) {
    const std::uint32_t kind = random.Next() % 64;
    if (kind < 12) {
      const Bytes& idiom = idioms[random.Skewed(idioms.size())];
      bytes.insert(bytes.end(), idiom.begin(), idiom.end());
      continue;
    }
    if (kind == 12) {
      bytes.insert(bytes.end(), 4 + random.Next() % 28, 0x00);
      continue;
    }
    if (kind == 13) {
      bytes.insert(bytes.end(), 1 + random.Next() % 15, 0x90);
      continue;
    }
    const bool common = random.Next() % 4 != 0;
    bytes.push_back(common ? kCommonOpcodes[random.Skewed(kCommonOpcodes.size())]
                           : static_cast<std::uint8_t>(random.Next()));
    switch (random.Next() % 6) {
      case 0:
        break;
      case 1:
      case 2:  // operand byte and an 8-bit displacement
        bytes.push_back(static_cast<std::uint8_t>(0x40 + random.Skewed(64)));
        bytes.push_back(static_cast<std::uint8_t>(random.Skewed(32) * 8));
        break;
      case 3:  // operand byte only
        bytes.push_back(static_cast<std::uint8_t>(0xC0 + random.Skewed(64)));
        break;
      case 4: {  // 32-bit relative address, near
        const std::uint32_t offset = random.Next() % 0x4000 - 0x2000;
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
        break;
      }
      default: {  // small 32-bit immediate
        const std::uint32_t value = random.Skewed(256);
        bytes.push_back(static_cast<std::uint8_t>(value));
        bytes.insert(bytes.end(), 3, 0x00);
      }
    }
  }
  bytes.resize(size);
  return bytes;
}

// 750 short catalogue lines with CR LF.
inline Bytes Catalogue() {
  Random random{3};
  std::string text;
  for (int n = 1; n <= 750; ++n) {
    text += "Film Nr. " + std::to_string(n) + " Regie " + std::to_string(random.Next() % 1000) +
            ", " + std::to_string(1920 + random.Next() % 90) + "\r\n";
  }
  return {text.begin(), text.end()};
}

// Film titles, one a line with LF: one to four capitalised words of the
// vocabulary, often after an article.
inline Bytes Titles(std::size_t count) {
  static constexpr std::array<std::string_view, 6> kArticles = {"Der ", "Die ", "Das ",
                                                                "Ein ", "Eine ", ""};
  Random random{5};
  const std::vector<std::string> words = Vocabulary(2000, random);
  std::string text;
  for (std::size_t n = 0; n < count; ++n) {
    std::string line(kArticles[random.Next() % kArticles.size()]);
    const std::uint32_t length = 1 + random.Next() % 4;
    for (std::uint32_t i = 0; i < length; ++i) {
      std::string word = words[random.Skewed(static_cast<std::uint32_t>(words.size()))];
      word[0] = static_cast<char>(word[0] - 32 * (word[0] >= 'a' && word[0] <= 'z'));
      line += (i > 0 ? " " : "") + word;
    }
    // Plain ASCII, so that no scrambled byte can become a line end or the
    // end-of-file byte under the usual line keys.
    std::replace(line.begin(), line.end(), '\xE1', 's');
    text += line + "\n";
  }
  return {text.begin(), text.end()};
}

// Notes to the titles, one a line with LF: year, genre and running time.
inline Bytes Notes(std::size_t count) {
  static constexpr std::array<std::string_view, 6> kGenres = {"Drama", "Krimi", "Abenteuer",
                                                              "Kom\x94" "die", "Western", "Serie"};
  Random random{9};
  std::string text;
  for (std::size_t n = 0; n < count; ++n) {
    text += std::to_string(1920 + random.Next() % 100) + ", " +
            std::string(kGenres[random.Next() % kGenres.size()]) + ", " +
            std::to_string(60 + random.Next() % 120) + " Min.\n";
  }
  return {text.begin(), text.end()};
}

}  // namespace film::bench
