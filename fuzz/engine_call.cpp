// One engine call against the in-memory platform; see engine_call.h.
#include "fuzz/engine_call.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/support/memory_platform.h"

namespace film::fuzz {
namespace {

// Runs the compressor or the expander once on files in a fresh MemoryPlatform and checks the
// result, the handles, the input and the screen. The stats start with the recognisable values
// here, so that a failed call which wrote to them is noticed. The output is handed back after
// success and failure alike, for the caller to compare with its model.
constexpr CodecStats kStatsBefore{0xBEEF, 0xCAFE, 0xF00D};

// Memory from aligned_alloc must go back through free, not delete.
struct FreeBlock {
  void operator()(std::uint8_t* block) const { std::free(block); }
};

}  // namespace

// Joins the two halves: low 5 and high 1 give 0x10005, which is 65541. The cast comes before the
// shift so that it is done unsigned.
std::uint32_t OutBytes(const CodecStats& stats) {
  return static_cast<std::uint32_t>(stats.outBytesLow) |
         static_cast<std::uint32_t>(stats.outBytesHigh) << 16;
}

EngineCall RunEngine(Direction direction, std::span<const std::uint8_t> input,
                     std::uint16_t maxBits) {
  MemoryPlatform platform;
  platform.AddFile("input.bin", Bytes(input.begin(), input.end()));
  platform.AddFile("output.bin", Bytes{});
  FileHandle in = kNoHandle;
  FileHandle out = kNoHandle;
  Check(platform.Open("input.bin", OpenMode::kReadOnly, in) == DosError::kNone,
        "the input opens");
  Check(platform.Open("output.bin", OpenMode::kReadWrite, out) == DosError::kNone,
        "the output opens");

  // With 13 bits this is 40960 bytes to compress and 24576 to expand.
  const std::size_t size = (direction == Direction::kCompress ? 5u : 3u) << maxBits;
  const std::unique_ptr<std::uint8_t, FreeBlock> work(
      static_cast<std::uint8_t*>(std::aligned_alloc(16, size)));
  Check(work != nullptr, "the work area is there");
  // Junk instead of zeros, so that an engine counting on a cleared work area gives itself away.
  std::memset(work.get(), 0xA5, size);

  EngineCall call;
  call.stats = kStatsBefore;
  const std::uint16_t result =
      direction == Direction::kCompress
          ? EngineCompress(platform, in, out, 0, call.stats, work.get(), maxBits)
          : EngineExpand(platform, in, out, 0, call.stats, work.get(), maxBits);
  Check(result == kEngineSuccess || result == kEngineFailure,
        "the result is 0xFFFF or 0");
  call.ok = result == kEngineSuccess;
  Check(platform.OpenHandleCount() == 2, "both files stay open");
  Check(platform.FileContents("input.bin") == Bytes(input.begin(), input.end()),
        "the input file is not changed");
  // Read even after a failure, since blocks written before a fault remain in the file.
  call.output = platform.FileContents("output.bin").value_or(Bytes{});

  const std::string message(kDiskErrorMessage);
  if (call.ok) {
    Check(platform.ScreenBlanks() == 0 && platform.StdoutText().empty(),
          "a call that succeeds shows nothing");
  } else {
    Check(call.stats.crc == kStatsBefore.crc &&
              call.stats.outBytesLow == kStatsBefore.outBytesLow &&
              call.stats.outBytesHigh == kStatsBefore.outBytesHigh,
          "a failed call leaves the stats as they were");
    Check(platform.ScreenBlanks() == 1 && platform.StdoutText() == message,
          "a failed call blanks the screen and shows the message once");
  }
  (void)platform.Close(in);
  (void)platform.Close(out);
  return call;
}

}  // namespace film::fuzz
