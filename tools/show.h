// filmcall show: the listing fil.001 of a folder, each line converted from
// code page 437 to the locale's character set and ended by LF alone. A
// listing older than film1.inf or film2.inf is shown after a warning; on a
// terminal the text goes through the user's pager. The listing is read,
// converted and passed on in pieces of a fixed size, never held whole.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "tools/catalogue_folder.h"
#include "tools/cp437.h"

namespace film::call {

// Takes the next piece of a text; false when it can take no more.
using TextSink = std::function<bool(std::string_view)>;
// Hands a text to the sink piece by piece, from its start each time it is
// called; returns 0, or the errno of a read that failed.
using TextSource = std::function<int(const TextSink&)>;

// The size of the pieces WriteListing hands on (the last may be smaller).
inline constexpr std::size_t kShowPieceSize = 65536;

// Reads `listing` from its start, line by line (by the text-line rules),
// and hands each line converted by `converter` and followed by "\n" to
// `sink`, gathered into pieces of about kShowPieceSize bytes. Stops when the
// sink takes no more. Returns 0, or the errno of a failed read or seek.
[[nodiscard]] int WriteListing(FolderFile& listing, Cp437Converter& converter,
                               const TextSink& sink);

// The pager for a terminal: $PAGER when set (empty or "cat": none), else
// "less".
[[nodiscard]] std::string PagerCommand();

// Writes the text of `source` through `pager` (run by /bin/sh -c, with
// LESS=FRX when LESS is not set, as git does) and waits for it; `readError`
// is what the source returned (0 when it was not called). The pager starts with SIGINT,
// SIGQUIT, SIGTTOU and SIGPIPE at their default actions; meanwhile filmcall
// ignores SIGINT and SIGQUIT (Ctrl-C is the pager's) and SIGPIPE (a pager
// may end before reading everything). False when it could not be started or
// its shell could not find or run it (exit status 127 or 126): nothing has
// been shown then.
[[nodiscard]] bool WriteThroughPager(const std::string& pager, const TextSource& source,
                                     int& readError);

// show on `folder`. `pagerAllowed`: `out` is standard output, which may be a
// terminal; it goes through the pager then, and is written to `out` when
// the pager cannot be used (from the start of the listing). Fails when
// fil.001 cannot be read (also part way, after what was read before is
// shown), when the listing cannot be converted, or when `out` cannot be
// written.
[[nodiscard]] int ShowFolder(const CatalogueFolder& folder, bool pagerAllowed,
                             std::ostream& out, std::ostream& err);

}  // namespace film::call
