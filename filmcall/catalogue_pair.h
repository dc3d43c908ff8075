// The catalogue's pair, film1.inf and film2.inf, opened for a command one
// way and said in one wording for every command: one file missing beside
// the other, a file that cannot be read, a pair another run is replacing,
// and (for the commands that read) no catalogue at all.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/entries.h"
#include "catalogue/folder.h"
#include "filmcall/reporter.h"

namespace film::call {

// What a command does with the pair. A writer takes two missing files for
// an empty catalogue and begins its refusals with "nothing written: ".
enum class PairUse : std::uint8_t { kRead, kWrite };

// What is missing of the pair, in the folder shown as `where`, when only
// the files said to be there are: "" when both are, "there is no catalogue
// in WHERE: no film1.inf and no film2.inf" when neither is, else "FILE is
// missing beside OTHER in WHERE, so the titles and notes cannot be paired".
[[nodiscard]] std::string PairMissing(bool titlesThere, bool notesThere, std::string_view where);

// What opening the pair found, for the files as opened (`files`, and
// `opened`, what CatalogueFolder::OpenPair returned, or 0) in the folder
// shown as `where`. Returns 0 when both are open, or when neither exists
// and `use` is kWrite (`none` is then set); otherwise says why through
// `report` and returns the status: a file missing or unreadable, or no
// catalogue, is Outcome::kCatalogue, a pair being replaced Outcome::kBusy.
[[nodiscard]] int PairOpened(const std::array<catalogue::FolderFile, 2>& files, int opened,
                             std::string_view where, PairUse use, const Reporter& report,
                             bool* none = nullptr);

// Opens the pair of `folder` for reading into `files` (OpenPair): 0, or
// the status after saying why as PairOpened does.
[[nodiscard]] int OpenCataloguePair(const catalogue::CatalogueFolder& folder,
                                    const Reporter& report,
                                    std::array<catalogue::FolderFile, 2>& files);

// After reading through `entries`: 0 when neither file failed, or the
// status (Outcome::kCatalogue) after saying "FILE in WHERE cannot be read:
// WHY" through `report`.
[[nodiscard]] int PairReadFailed(const catalogue::EntryReader& entries, std::string_view where,
                                 PairUse use, const Reporter& report);

}  // namespace film::call
