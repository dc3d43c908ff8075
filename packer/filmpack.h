// The filmpack program: the access-code gate and the dispatch of the three
// command words over the film set of five pairs.
//
//   filmpack ACCESS-CODE packen     compress film1.inf .. film5.inf into film1 .. film5
//   filmpack ACCESS-CODE enpacken   expand film1 .. film5 into film1.inf .. film5.inf
//   filmpack ACCESS-CODE test       only set the completion cell
//
// The exit status is 0 on every path of the program's own; success shows only
// in the completion cell.
#pragma once

#include "common/gate.h"
#include "platform/platform.h"

namespace film {

// Compresses every pair of the film set in order 1 to 5. Returns false when a
// pair failed in a way that leaves its output incomplete (a missing input is
// not such a failure).
[[nodiscard]] bool packall(Platform& platform);

// Expands every pair of the film set in order 1 to 5. Returns as packall.
[[nodiscard]] bool unpackall(Platform& platform);

// Runs filmpack with the command tail of `platform` and returns the exit
// status. `accessCode` is the code the first argument must equal.
[[nodiscard]] int FilmpackMain(Platform& platform, const AccessCode& accessCode);

}  // namespace film
