// Helpers for the engine tests: running one engine call against the
// in-memory platform (wrapped in the fault wrapper where a test fails calls
// or looks at them), test data generators, hand-made code streams and a
// bit-by-bit parser of the encoder's streams. The bit writer and the model
// decoder used as an oracle for damaged streams are the fuzz targets' own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/fault_platform.h"
#include "tests/support/memory_platform.h"

namespace film::test {

using Bytes = std::vector<std::uint8_t>;

// Stats as they are before a call; a call that fails must leave them so.
inline constexpr CodecStats kStatsBefore{0xBEEF, 0xCAFE, 0xF00D};

enum class Direction { kCompress, kExpand };

struct CallSetup {
  std::uint16_t maxBits = kMaxCodeBits;
  std::uint32_t streamOffset = 0;
  Bytes outputBefore;  // what the output file holds before the call
};

struct CallResult {
  std::uint16_t result = 0;
  CodecStats stats = kStatsBefore;
  Bytes output;  // the whole output file after the call
};

// Puts `input` in a file of `files`, opens it and an output file through
// `platform` (`files` itself, or a wrapper around it), lends a work area of
// exactly the size the direction needs (filled with junk) and makes one
// engine call through `platform`. Checks that both files are still open
// afterwards.
CallResult RunEngine(Direction direction, MemoryPlatform& files, Platform& platform,
                     const Bytes& input, const CallSetup& setup = {});
// The same with `files` as the platform.
CallResult RunEngine(Direction direction, MemoryPlatform& files, const Bytes& input,
                     const CallSetup& setup = {});

// The same against a fresh platform.
CallResult RunFresh(Direction direction, const Bytes& input,
               const CallSetup& setup = {});

// Compresses on a fresh platform and expects success; returns the stream.
Bytes CompressOk(const Bytes& input, std::uint16_t maxBits = kMaxCodeBits);

// Test data.
Bytes TextLike(std::size_t size, std::uint32_t seed = 1);
Bytes BinaryLike(std::size_t size, std::uint32_t seed = 2);
Bytes Random(std::size_t size, std::uint32_t seed = 3);
Bytes Runs(std::size_t size, std::uint32_t seed = 4);  // long runs of few values
Bytes FromText(std::string_view text);

// Hand-made streams: codes appended least significant bit first (the fuzz
// targets' writer).
using fuzz::BitWriter;

// Writes codes with the widths a writer uses: the schedule restarts at every
// clear code, and the end code goes in the width of the code before it.
Bytes BuildStream(const std::vector<std::uint32_t>& codes,
                  unsigned maxBits = kMaxCodeBits);

struct ParsedCode {
  std::uint32_t value;
  unsigned width;
  std::size_t bitPos;
  std::size_t number;  // index in its generation; clear codes get the count
                       // of codes before them
};

// Splits an encoder's stream into codes, reading it bit by bit. Adds a test
// failure when the stream is malformed: it must open with a clear code, end
// with the end code followed only by zero bits up to the last byte, and the
// first code of each generation must be a literal.
std::vector<ParsedCode> ParseStream(const Bytes& stream,
                                    unsigned maxBits = kMaxCodeBits);

// The model decoder and the bytes a failed expansion leaves behind: the fuzz
// targets' reference models.
using fuzz::FlushedBefore;
using fuzz::ModelExpand;
using fuzz::ModelStream;

// Expects the end of a call through the disk-error path: result 0, the stats
// as they were, the screen blanked once and the message once on stdout.
void ExpectDiskErrorPath(const MemoryPlatform& platform, const CallResult& call);

// Expects stats equal to `expected`, word by word.
void ExpectStats(const CodecStats& actual, const CodecStats& expected);

// Concatenation.
Bytes Concat(const Bytes& a, const Bytes& b);

}  // namespace film::test
