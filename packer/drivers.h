// The two file drivers of filmpack: testc compresses one file into another,
// testd expands one back. A driver opens the input, creates the output, lends
// the engine a 16-byte-aligned work area from the heap, makes one engine call
// and cleans up. A missing input is reported on the console, followed by a
// wait for Enter, and the driver returns so the walk can go on.
#pragma once

#include "common/short_string.h"
#include "platform/platform.h"

namespace film {

// How one driver call ended.
enum class DriverOutcome {
  kDone,          // the engine call ran to its end
  kInputMissing,  // the input could not be opened: reported, Enter awaited
  kFailed,        // the output could not be created or closed, or the engine
                  // failed: the disk-error message has been shown
};

// Only the first kOpenNameMax bytes of a name are used to open or create.
inline constexpr std::size_t kOpenNameMax = 79;

// Compresses the file `inputName` into the file `outputName`. An empty name
// shows the usage text and ends the program with exit status 1; a heap
// failure ends it through run-time error 203.
[[nodiscard]] DriverOutcome testc(Platform& platform,
                                  const ShortString<255>& inputName,
                                  const ShortString<255>& outputName);

// Expands the code stream in `inputName` into the file `outputName`. The
// input is opened for reading and writing, so a read-only input is reported
// as not found. Otherwise as testc.
[[nodiscard]] DriverOutcome testd(Platform& platform,
                                  const ShortString<255>& inputName,
                                  const ShortString<255>& outputName);

}  // namespace film
