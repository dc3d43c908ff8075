// filmcall show: the listing fil.001 of a folder, each line converted from
// code page 437 to the locale's character set and ended by LF alone. A
// listing older than film1.inf or film2.inf is shown after a warning; on a
// terminal the text goes through the user's pager.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "tools/catalogue_folder.h"

namespace film::call {

// The lines of `listing` (by the text-line rules), converted to `charset`
// (to UTF-8 when the C library cannot convert to `charset`), each followed
// by "\n". Nothing when it can convert to neither.
[[nodiscard]] std::optional<std::string> ListingText(const std::string& listing,
                                                     const std::string& charset);

// The pager for a terminal: $PAGER when set (empty or "cat": none), else
// "less".
[[nodiscard]] std::string PagerCommand();

// Writes `text` through `pager` (run by /bin/sh -c, with LESS=FRX when LESS
// is not set, as git does) and waits for it. The pager starts with SIGINT,
// SIGQUIT, SIGTTOU and SIGPIPE at their default actions; meanwhile filmcall
// ignores SIGINT and SIGQUIT (Ctrl-C is the pager's) and SIGPIPE (a pager
// may end before reading everything). False when it could not be started or
// its shell could not find or run it (exit status 127 or 126): nothing has
// been shown then.
[[nodiscard]] bool WriteThroughPager(const std::string& pager, const std::string& text);

// show on `folder`. `pagerAllowed`: `out` is standard output, which may be a
// terminal; it goes through the pager then, and is written to `out` when
// the pager cannot be used. Fails when fil.001 cannot be read, when the
// listing cannot be converted, or when `out` cannot be written.
[[nodiscard]] int ShowFolder(const CatalogueFolder& folder, bool pagerAllowed,
                             std::ostream& out, std::ostream& err);

}  // namespace film::call
