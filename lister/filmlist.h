// The filmlist program: turns the catalogue files film1.inf and film2.inf of
// the current directory into the sorted listing fil.001.
//
//   filmlist ACCESS-CODE
//
// Line n of film1.inf and line n of film2.inf, both descrambled with the
// line key of entry n, form entry n. Each entry's listing line goes to a
// temporary file of its own, fil.fil\<n>, inside the work directory fil.fil;
// after reading, the entries are ordered by the title sort and the temporary
// files are joined in that order into a new file, which replaces fil.001
// only when it is whole; the temporary files are deleted and the work
// directory is removed. At most 750 entries make a listing: when a 751st is
// read, the new listing is removed, so is an old fil.001, and the run is not
// a success. The run holds the folder lock; when another run holds it, the
// run touches no file.
//
// Success shows only in the completion cell, written when the listing came
// out whole. The exit status is 0 on every path of the program's own, the
// DOS error number after a file operation that stops on failure failed
// (opening, testing, reading film1.inf or film2.inf, creating, writing or
// closing a temporary file, closing film1.inf), and 255 after a keyboard
// break.
#pragma once

#include <cstdint>

#include "common/gate.h"
#include "lister/scramble.h"
#include "platform/platform.h"

namespace film {

// Runs filmlist with the command tail of `platform` and returns the exit
// status. `accessCode` is the code the only argument must equal; entry n is
// descrambled with the key keys.start + ((n - 1) mod keys.period), modulo 256
// (keys.period from 1 to 256).
[[nodiscard]] int FilmlistMain(Platform& platform, const AccessCode& accessCode,
                               LineKeys keys);

}  // namespace film
