// Plain and scrambled catalogue lines now live in catalogue/lines.h; this
// name is kept for the calling program's tests until they move.
#pragma once

#include "catalogue/lines.h"
