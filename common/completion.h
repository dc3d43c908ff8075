// The completion cell: the one-byte cell in which a calling program learns of
// success. A program writes 0 there at the end of a successful run and never
// writes another value or reads it.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace film {

// Writes 0 into the completion cell. A cell that cannot be written is
// reported in one line on standard error, naming `program`.
void SetCompletionCell(Platform& platform, std::string_view program);

}  // namespace film
