// The line descrambler: every byte of a catalogue line is shifted by its
// position in the line (counted from 1) plus the line's key, modulo 256.
// Mode 'c' scrambles (adds the shift), mode 'd' descrambles (subtracts it);
// each undoes the other for the same key. No byte value is special: CR, LF,
// 0x1A and 0 are shifted like any other.
#pragma once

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

}  // namespace film
