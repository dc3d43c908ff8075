// LineScanner and TextLines: the text-line rules over bytes in memory.
#include "lister/text_lines.h"

#include <algorithm>

namespace film {

std::size_t LineScanner::Scan(std::span<const std::uint8_t> input) {
  std::size_t used = 0;
  if (state_ == State::kInLine) {
    const auto stop = std::find_if(input.begin(), input.end(), [](std::uint8_t byte) {
      return byte == kLineEndByte || byte == kFileEndByte;
    });
    used = static_cast<std::size_t>(stop - input.begin());
    line_.Append(input.first(used));
    if (stop == input.end()) return used;
    if (*stop == kFileEndByte) {
      state_ = State::kDone;
      return used;
    }
    ++used;
    state_ = State::kAfterLineEnd;
  }
  // Tested separately, not as an else, so that a CR and its LF in one piece are both used in this
  // call. Given "ab" CR and then LF "c", the first call returns 3; the second enters here with
  // `used` at 0 and returns 1.
  if (state_ == State::kAfterLineEnd && used < input.size()) {
    if (input[used] == kLineEndFollower) ++used;
    state_ = State::kDone;
  }
  return used;
}

TextLine TextLines::Next() {
  LineScanner scanner;
  // A 0x1A stays at the front of rest_, so AtEnd() holds from then on.
  rest_ = rest_.subspan(scanner.Scan(rest_));
  return scanner.Line();
}

}  // namespace film
