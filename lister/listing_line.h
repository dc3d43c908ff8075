// The listing line: the 78 columns that stand for one entry in the listing.
//
//   columns 1 .. L1        the first text (only columns up to 78 exist)
//   column  L1 + 1         a space
//   columns L1 + 2 .. 46   full stops, only when L1 is at most 44
//   column  47             a space
//   columns 48 .. 47 + L2  the second text, written over whatever is there
//   every other column     a space
//
// So a first text of 45 or more characters gets no full stops, one of 47
// runs straight into the second text, and of the second text at most 31
// characters appear.
#pragma once

#include <cstddef>

#include "common/short_string.h"

namespace film {

inline constexpr std::size_t kListingWidth = 78;
using ListingLine = ShortString<kListingWidth>;

// Sets `line` to 78 spaces.
void BlankListingLine(ListingLine& line);

// Fills a line just blanked by BlankListingLine from the first and the second
// text as in the table above. Cannot fail.
void FormatListingLine(ListingLine& line, const ShortString<255>& first,
                       const ShortString<255>& second);

}  // namespace film
