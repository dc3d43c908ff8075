// The ends of a program: named exit statuses, the one no-return stop, and the
// run-time error convention ("Runtime error NNN at XXXX:XXXX." with CR LF,
// written one character at a time to standard output, exit status NNN).
//
// A stop unwinds to RunProgram, so every handle guard and terminal mode set
// on the way is restored, and tests can run a whole program in-process.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace film {

enum class ExitStatus : int {
  kOk = 0,             // every path of the program's own
  kEmptyName = 1,      // a file driver was given an empty name
  kHeapFailure = 203,  // run-time error 203: the heap cannot supply a block
  kBreak = 255,        // a keyboard break was acted upon
};

// Thrown by EndProgram; caught only by RunProgram.
struct ProgramExit {
  int status;
};

// Ends the program with `status`. Never returns.
[[noreturn]] void EndProgram(int status);
[[noreturn]] inline void EndProgram(ExitStatus status) {
  EndProgram(static_cast<int>(status));
}

// Writes the run-time error message for `errorNumber` (0 to 999) with the
// code location `location` (segment in the high word, offset in the low) and
// ends the program with the error number as exit status. Never returns.
[[noreturn]] void RuntimeError(Platform& platform, std::uint16_t errorNumber,
                               std::uint32_t location);

// Runs a program body and returns its exit status: 0 when the body returns,
// the status of EndProgram when it stops.
[[nodiscard]] int RunProgram(const std::function<void()>& body);

}  // namespace film
