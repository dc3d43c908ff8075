// The two file drivers of filmpack: testc compresses one file into another,
// testd expands one back. A driver opens the input, makes the new file that
// is to replace the output, lends the engine a 16-byte-aligned work area from
// the heap, makes one engine call and cleans up: only a whole new file is
// flushed and renamed over the output; on every failure it is removed and an
// existing output keeps every byte. A missing input is reported on the
// console, followed by a wait for Enter, and the driver returns so the walk
// can go on. A disk error the engine did not see (an output that is the
// input, a new file that could not be made, flushed, closed or put in place)
// is shown by the engine's own ShowDiskError.
#pragma once

#include "common/short_string.h"
#include "platform/platform.h"

namespace film {

// How one driver call ended.
enum class DriverOutcome {
  kDone,          // the engine call ran to its end and the output is replaced
  kInputMissing,  // the input could not be opened: reported, Enter awaited
  kFailed,        // the output is the input, the new file could not be made,
                  // flushed, closed or put in place, or the engine failed: the
                  // disk-error message has been shown, the output is as it was
};

// Only the first kOpenNameMax bytes of a name are used to open or create.
inline constexpr std::size_t kOpenNameMax = 79;

// Compresses the file `inputName` into the file `outputName`. An output that
// is the input itself (by another name or a link) is a disk error, and both
// keep their bytes. An empty name shows the usage text and ends the program
// with exit status 1; a heap failure ends it through run-time error 203,
// after the new file is removed.
[[nodiscard]] DriverOutcome testc(Platform& platform,
                                  const ShortString<255>& inputName,
                                  const ShortString<255>& outputName);

// Expands the code stream in `inputName` into the file `outputName`. The
// input is opened for reading only, but one with the read-only attribute is
// reported as not found. Otherwise as testc.
[[nodiscard]] DriverOutcome testd(Platform& platform,
                                  const ShortString<255>& inputName,
                                  const ShortString<255>& outputName);

}  // namespace film
