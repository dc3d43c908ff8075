// Fuzz target: encode, then decode, arbitrary bytes.
//
// The input is compressed with 13-bit codes, as the file drivers do, and
// once more with the narrower maximum width 9 + (first byte mod 4), where
// the dictionary fills after a few hundred codes. Each time:
// - the compression succeeds, its stats carry the CRC of the input and the
//   length of the stream;
// - the stream is well formed, checked by the reference decoder: it opens
//   with a clear code, every generation but the last is full (a clear code
//   follows only a full dictionary), only an empty input has the end code
//   right after a clear code, the stream ends with the byte that holds the
//   end code's last bit, written in the width of the code before it, and
//   the bits after it are 0; the reference decodes it to the input;
// - the engine expands it back to the input with the same CRC.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/engine_call.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace film;
using namespace film::fuzz;

void RoundTrip(std::span<const std::uint8_t> input, std::uint16_t maxBits) {
  const EngineCall packed = RunEngine(Direction::kCompress, input, maxBits);
  Check(packed.ok, "compression succeeds");
  Check(packed.stats.crc == ModelCrc(input), "compression: the CRC of the input");
  Check(OutBytes(packed.stats) == packed.output.size(),
        "compression: the stats carry the stream length");

  const ModelStream model = ModelExpand(packed.output, maxBits);
  Check(model.valid, "the encoder's stream is valid");
  Check(model.output == Bytes(input.begin(), input.end()),
        "the encoder's stream decodes to the input");
  const std::size_t generations = model.generationLengths.size();
  const std::size_t full = (std::size_t{1} << maxBits) - 257;
  for (std::size_t g = 0; g + 1 < generations; ++g) {
    Check(model.generationLengths[g] == full, "a clear code follows only a full dictionary");
  }
  Check(generations >= 1 && (model.generationLengths.back() > 0) == !input.empty(),
        "only an empty input has the end code right after a clear code");
  Check(packed.output.size() == (model.endBit + 7) / 8,
        "the stream ends with the byte that holds the end code's last bit");
  const std::size_t endByte = model.endBit / 8;
  const unsigned usedBits = model.endBit % 8;
  Check(usedBits == 0 || (packed.output[endByte] >> usedBits) == 0,
        "the bits after the end code are 0");

  const EngineCall unpacked = RunEngine(Direction::kExpand, packed.output, maxBits);
  Check(unpacked.ok, "expansion of the encoder's stream succeeds");
  Check(unpacked.output == Bytes(input.begin(), input.end()), "expansion restores the input");
  Check(unpacked.stats.crc == packed.stats.crc, "both directions give the same CRC");
  Check(OutBytes(unpacked.stats) == input.size(), "expansion: the stats carry the input length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  RoundTrip(input, film::kMaxCodeBits);
  const auto narrow = static_cast<std::uint16_t>(9 + (size > 0 ? data[0] % 4 : 0));
  RoundTrip(input, narrow);
  return 0;
}
