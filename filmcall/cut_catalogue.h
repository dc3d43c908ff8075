// What list, show and export say when a catalogue is cut: bytes after the
// 0x1A that ends film1.inf or film2.inf for filmlist, or files that hold
// different numbers of lines. One place for the wording, so that the three
// commands say it alike.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/entries.h"
#include "catalogue/folder.h"
#include "filmcall/reporter.h"

namespace film::call {

// The lines that say how the catalogue whose ends are `ends` is cut (none
// when it is whole), without a prefix or a line end: one for each file with
// bytes after its 0x1A ("film1.inf: line 90 holds the byte 0x1A, which ends
// the file for filmlist; 110 more lines follow it and are in no listing or
// export"), then one when the files hold different numbers of lines
// ("film1.inf holds 200 lines and film2.inf 90: entries 91-200 have no
// note"), counted as filmlist reads them.
[[nodiscard]] std::vector<std::string> CutCatalogueLines(const catalogue::CatalogueEnds& ends);

// Says the lines of CutCatalogueLines through `report`, each a warning.
void SayCut(const catalogue::CatalogueEnds& ends, const Reporter& report);

// Reads film1.inf and film2.inf of the directory open as the descriptor
// `folder` to their ends, as streams, and says through `report` how they are cut
// (SayCut). Says nothing when either file is not there or cannot be read:
// the command says that in its own words.
void SayIfCut(int folder, const Reporter& report);
// The same for a catalogue folder opened by the reading commands.
void SayIfCut(const catalogue::CatalogueFolder& folder, const Reporter& report);

}  // namespace film::call
