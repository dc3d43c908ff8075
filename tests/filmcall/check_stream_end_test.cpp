// The length of a packed file's code stream as check finds it (StreamEnd):
// for streams the engine writes, over code widths and dictionary sizes,
// with the bytes handed in pieces of any size and with bytes behind the
// stream, it is the length the engine wrote; for a hand-made stream whose
// end code stands right after a width step (one bit narrower than the
// reader takes it) and ends on a byte boundary, it is that boundary; a
// stream cut before its end code has no end.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/engine.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/memory_platform.h"
#include "filmcall/check.h"

namespace film::call {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Packed(const Bytes& input, std::uint16_t maxBits) {
  MemoryPlatform platform;
  platform.AddFile("in", input);
  platform.AddFile("out", std::string_view());
  FileHandle in = kNoHandle;
  FileHandle out = kNoHandle;
  EXPECT_EQ(platform.Open("in", OpenMode::kReadOnly, in), DosError::kNone);
  EXPECT_EQ(platform.Open("out", OpenMode::kReadWrite, out), DosError::kNone);
  alignas(16) static std::array<std::uint8_t, kCompressWorkAreaSize> work;
  CodecStats stats{};
  EXPECT_EQ(EngineCompress(platform, in, out, 0, stats, work.data(), maxBits), kEngineSuccess);
  EXPECT_EQ(platform.Close(in), DosError::kNone);
  EXPECT_EQ(platform.Close(out), DosError::kNone);
  const std::string text = platform.FileText("out");
  return Bytes(text.begin(), text.end());
}

// Bytes of a small alphabet, so that strings repeat and codes of every
// width occur.
Bytes Input(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  for (auto& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>('a' + (seed >> 24) % 5);
  }
  return bytes;
}

// Feeds `stream` in pieces of `piece` bytes.
StreamEnd Scanned(std::span<const std::uint8_t> stream, std::size_t piece, unsigned maxBits) {
  StreamEnd end(maxBits);
  while (!stream.empty()) {
    const std::size_t n = std::min(piece, stream.size());
    end.Feed(stream.first(n));
    stream = stream.subspan(n);
  }
  return end;
}

TEST(CheckStreamEnd, IsTheLengthTheEngineWroteWhateverFollows) {
  for (const std::uint16_t maxBits : {std::uint16_t{9}, std::uint16_t{10}, kMaxCodeBits}) {
    for (std::size_t size = 0; size <= 6000; size += size < 400 ? 1 : 37) {
      SCOPED_TRACE(testing::Message() << "maxBits " << maxBits << ", " << size << " bytes");
      const Bytes stream = Packed(Input(size, static_cast<std::uint32_t>(size) + 1), maxBits);
      Bytes followed = stream;
      followed.insert(followed.end(), {0x00, 0xFF, 0xFF, 0x12});
      for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, kEngineBufferSize}) {
        const StreamEnd alone = Scanned(stream, piece, maxBits);
        ASSERT_TRUE(alone.Found()) << "piece " << piece;
        EXPECT_EQ(alone.Bytes(), stream.size()) << "piece " << piece;
        const StreamEnd withMore = Scanned(followed, piece, maxBits);
        ASSERT_TRUE(withMore.Found()) << "piece " << piece;
        EXPECT_EQ(withMore.Bytes(), stream.size()) << "piece " << piece;
      }
      if (!stream.empty()) {
        const StreamEnd cut = Scanned(std::span(stream).first(stream.size() - 1), 1, maxBits);
        EXPECT_FALSE(cut.Found());
      }
    }
  }
}

// A generation of six codes closed by a clear code, then one of a first
// literal and 254 more codes (the last brings the next free code to 512,
// so the reader steps to 10 bits), then the end code in 9 bits: 264 codes
// of 9 bits, 297 bytes, the last bit of the end code the last of the last
// byte.
TEST(CheckStreamEnd, AnEndCodeRightAfterAWidthStepEndsOneBitEarlier) {
  fuzz::BitWriter writer;
  writer.Put(kClearCode, 9);
  for (int i = 0; i < 6; ++i) writer.Put('a', 9);
  writer.Put(kClearCode, 9);
  writer.Put('a', 9);
  for (int i = 0; i < 254; ++i) writer.Put('a', 9);
  writer.Put(kEndCode, 9);
  const Bytes& stream = writer.Data();
  ASSERT_EQ(writer.BitCount(), 264u * 9);
  ASSERT_EQ(stream.size(), 297u);
  const fuzz::ModelStream model = fuzz::ModelExpand(stream, kMaxCodeBits);
  ASSERT_TRUE(model.valid);
  EXPECT_EQ(model.endBit, writer.BitCount());

  const StreamEnd end = Scanned(stream, 1, kMaxCodeBits);
  ASSERT_TRUE(end.Found());
  EXPECT_EQ(end.Bytes(), 297u);
  Bytes followed = stream;
  followed.push_back(0x00);
  followed.push_back(0x7E);
  const StreamEnd withMore = Scanned(followed, 8, kMaxCodeBits);
  ASSERT_TRUE(withMore.Found());
  EXPECT_EQ(withMore.Bytes(), 297u);
}

}  // namespace
}  // namespace film::call
