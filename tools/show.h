// filmcall show: the listing fil.001 of a folder, each line converted from
// code page 437 to the locale's character set and ended by LF alone. A
// listing older than film1.inf or film2.inf is shown after a warning; on a
// terminal the text goes through the user's pager.
#pragma once

#include <ostream>
#include <string>

#include "tools/catalogue_folder.h"

namespace film::call {

// The lines of `listing` (by the text-line rules), converted to `charset`,
// each followed by "\n".
[[nodiscard]] std::string ListingText(const std::string& listing, const std::string& charset);

// The pager for a terminal: $PAGER when set (empty or "cat": none), else
// "less".
[[nodiscard]] std::string PagerCommand();

// Writes `text` through `pager` (run by /bin/sh -c, with LESS=FRX when LESS
// is not set, as git does) and waits for it. False when it could not be
// started; nothing has been written then.
[[nodiscard]] bool WriteThroughPager(const std::string& pager, const std::string& text);

// show on `folder`. `pagerAllowed`: `out` is standard output, which may be a
// terminal.
[[nodiscard]] int ShowFolder(const CatalogueFolder& folder, bool pagerAllowed,
                             std::ostream& out, std::ostream& err);

}  // namespace film::call
