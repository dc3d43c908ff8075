// Fuzz target: the decoder on arbitrary bytes.
//
// The whole input is the code stream, expanded with 13-bit codes as the
// file drivers call the engine. Whatever the bytes, the call must end, stay
// inside its buffers and the work area (the sanitizers watch), and agree
// with the reference decoder: a stream the reference accepts expands to the
// same bytes with their CRC and length in the stats; any other stream takes
// the disk-error path, leaving in the output file exactly the full blocks
// of correct bytes decoded before the fault and nothing the stream does not
// define.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/engine_call.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace film;
  using namespace film::fuzz;
  const std::span<const std::uint8_t> stream(data, size);
  const ModelStream model = ModelExpand(stream, kMaxCodeBits);
  const EngineCall call = RunEngine(Direction::kExpand, stream, kMaxCodeBits);

  if (model.valid) {
    Check(call.ok, "a valid stream is expanded");
    Check(call.output == model.output, "the expanded bytes are those the stream defines");
    Check(call.stats.crc == ModelCrc(model.output), "the stats carry the CRC of the bytes");
    Check(OutBytes(call.stats) == model.output.size(), "the stats carry the expanded length");
  } else {
    Check(!call.ok, "a damaged stream is reported as a disk error");
    const std::size_t flushed = FlushedBefore(model.output.size());
    Check(call.output.size() == flushed,
          "a damaged stream leaves only the full blocks decoded before the fault");
    Check(std::equal(call.output.begin(), call.output.end(), model.output.begin()),
          "the blocks left behind hold the bytes decoded before the fault");
  }
  return 0;
}
