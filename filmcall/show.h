// filmcall show: the listing fil.001 of a folder, each line converted from
// code page 437 to the locale's character set and ended by LF alone. A
// listing that is not the one filmlist would make from film1.inf and
// film2.inf now is shown after a warning (the files' contents decide, not
// their times); on a terminal the text goes through the user's pager. The
// listing is read, converted and passed on in pieces of a fixed size, never
// held whole; the listing it is compared with is built in tables of a
// listing's size (750 entries of 80 bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "catalogue/cp437.h"
#include "catalogue/folder.h"
#include "filmcall/reporter.h"
#include "lister/scramble.h"

namespace film::call {

using catalogue::CatalogueFolder;
using catalogue::Cp437Converter;
using catalogue::FolderFile;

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

// How fil.001 compares with the listing film1.inf and film2.inf give now.
enum class ListingMatch : std::uint8_t {
  kSame,
  kDifferent,
  kTooManyEntries,       // film1.inf has more than 750 entries: filmlist makes no listing
  kNoCatalogue,          // neither film1.inf nor film2.inf is there: nothing to compare
  kCatalogueUnreadable,  // film1.inf or film2.inf cannot be read (name, error)
  kListingUnreadable,    // fil.001 cannot be read (error)
};
struct ListingComparison {
  ListingMatch match = ListingMatch::kSame;
  std::string_view name;  // the catalogue file that cannot be read
  int error = 0;          // errno of the unreadable file
};

// Builds the listing filmlist makes from film1.inf and film2.inf of `folder`
// with the line keys `keys`, by the lister's own code: its
// text-line rules, descrambler, listing line and title sort, and the line
// rules by which it joins the temporary files (a CR in a line makes two
// lines, 0x1A cuts it). The entries are held in fixed tables of at most 750
// listing lines; `listing` is read from its start as a stream and compared
// with them byte for byte.
[[nodiscard]] ListingComparison CompareWithCatalogue(const CatalogueFolder& folder,
                                                     FolderFile& listing, LineKeys keys);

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

// show on `folder`, whose catalogue is descrambled with the line key
// `keys`, on report.Out(). `pagerAllowed`: `out` is standard output, which may
// be a terminal; it goes through the pager then, and is written to `out`
// when the pager cannot be used (from the start of the listing). Before the
// listing, one warning when it does not match the catalogue (or
// cannot be compared with it) and the lines of a cut catalogue; through a
// pager, those are said when the pager has ended, where it cannot hide
// them. After the listing, one line when the locale's
// character set lacks characters it holds. Fails
// when there is no fil.001 (saying whether film1.inf and film2.inf are there
// to make it from), when it cannot be read (also part way, after what was
// read before is shown), when the listing cannot be converted, or when
// `out` cannot be written.
[[nodiscard]] int ShowFolder(const CatalogueFolder& folder, LineKeys keys, bool pagerAllowed,
                             const Reporter& report);

}  // namespace film::call
