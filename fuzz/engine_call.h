// One engine call against the in-memory platform, as the file drivers make
// it: the input in a file opened read-only, an empty output file, a work
// area of exactly the size the direction needs (16-byte aligned, filled
// with junk), stream offset 0. Checks what every call promises whatever the
// input: the result is success or failure, the stats are written exactly on
// success, both files are still open afterwards and a failure took the
// disk-error path once (screen blanked, message on standard output).
#pragma once

#include <cstdint>
#include <span>

#include "engine/engine.h"
#include "fuzz/fuzz_support.h"

namespace film::fuzz {

enum class Direction { kCompress, kExpand };

struct EngineCall {
  bool ok = false;
  CodecStats stats{};
  Bytes output;
};

// Runs one call of EngineCompress or EngineExpand on `input` with `maxBits`.
[[nodiscard]] EngineCall RunEngine(Direction direction,
                                   std::span<const std::uint8_t> input,
                                   std::uint16_t maxBits);

// The byte count in `stats`.
[[nodiscard]] std::uint32_t OutBytes(const CodecStats& stats);

}  // namespace film::fuzz
