// The catalogue folder now lives in catalogue/folder.h; this name is kept
// for the reading commands' dispatch (tools/reading.cpp) until it moves.
#pragma once

#include "catalogue/folder.h"

namespace film::call {

using catalogue::CatalogueFolder;
using catalogue::FolderFile;

}  // namespace film::call
