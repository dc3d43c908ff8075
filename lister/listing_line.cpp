// BlankListingLine and FormatListingLine: the 78-column layout of an entry.
#include "lister/listing_line.h"

#include <array>

namespace film {
namespace {

// Last column that takes a full stop, and the column before the second text.
constexpr std::size_t kLastDotColumn = 46;
constexpr std::size_t kSecondTextAfter = 47;

}  // namespace

void BlankListingLine(ListingLine& line) {
  std::array<std::uint8_t, kListingWidth> spaces{};
  spaces.fill(' ');
  line.Assign(spaces);
}

void FormatListingLine(ListingLine& line, const ShortString<255>& first,
                       const ShortString<255>& second) {
  const std::size_t firstLength = first.size();
  for (std::size_t j = 1; j <= firstLength && j <= kListingWidth; ++j) {
    line[j - 1] = first[j - 1];
  }
  if (firstLength + 2 <= kLastDotColumn) {
    for (std::size_t j = firstLength + 2; j <= kLastDotColumn; ++j) {
      line[j - 1] = '.';
    }
  }
  for (std::size_t j = 1;
       j <= second.size() && kSecondTextAfter + j <= kListingWidth; ++j) {
    line[kSecondTextAfter + j - 1] = second[j - 1];
  }
}

}  // namespace film
