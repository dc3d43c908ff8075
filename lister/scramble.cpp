// ScrambleLine: the position-and-key shift of catalogue lines.
#include "lister/scramble.h"

namespace film {

// Shifts each byte of its own copy independently, so the caller's text stays as it was.
ShortString<255> ScrambleLine(char mode, std::uint8_t key,
                              ShortString<255> text) {
  if (mode != kScrambleMode && mode != kDescrambleMode) return text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // With key 250, index 9 gives 260, stored as 4.
    const auto shift = static_cast<std::uint8_t>(i + 1 + key);
    text[i] = static_cast<std::uint8_t>(
        mode == kScrambleMode ? text[i] + shift : text[i] - shift);
  }
  return text;
}

}  // namespace film
