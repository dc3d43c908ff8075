// The line descrambler: every byte of a catalogue line is shifted by its
// position in the line (counted from 1) plus the line's key, modulo 256.
// Mode 'c' scrambles (adds the shift), mode 'd' descrambles (subtracts it);
// each undoes the other for the same key. No byte value is special: CR, LF,
// 0x1A and 0 are shifted like any other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/short_string.h"

namespace film {

inline constexpr char kScrambleMode = 'c';
inline constexpr char kDescrambleMode = 'd';

// Returns `text` with the byte at position i (from 1) replaced by
// (b + i + key) mod 256 in mode 'c', or (b - i - key) mod 256 in mode 'd'.
// The result has the same length as `text`. Any other mode (the capitals 'C'
// and 'D' included) returns `text` unchanged. Cannot fail.
[[nodiscard]] ShortString<255> ScrambleLine(char mode, std::uint8_t key,
                                            ShortString<255> text);

// The line keys of a catalogue, as a build chooses them: the key of line 1
// and the number of lines after which the keys begin again (LineKey).
struct LineKeys {
  std::uint8_t start = 0;
  std::uint16_t period = 1;
};

// The key of catalogue line `n` (from 1): keys.start for line 1, one more
// for each following line, back to keys.start after every keys.period lines,
// modulo 256. A period of 0 is taken as 1. Both catalogue files use the same keys.
[[nodiscard]] constexpr std::uint8_t LineKey(std::size_t n, LineKeys keys) {
  const std::size_t period = keys.period == 0 ? 1 : keys.period;
  return static_cast<std::uint8_t>(keys.start + (n - 1) % period);
}

}  // namespace film
