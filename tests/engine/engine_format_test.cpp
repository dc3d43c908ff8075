// The CRC and the exact code streams of small inputs: the bytes a stream is
// made of, in both directions, and that nothing of one call leaks into the
// stream of the next.
#include <gtest/gtest.h>

#include "tests/engine/engine_test_support.h"

namespace film::test {
namespace {

struct CrcCase {
  const char* name;
  Bytes bytes;
  std::uint16_t crc;
};

class Crc16Test : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Crc16Test, MatchesKnownValue) {
  EXPECT_EQ(Crc16(GetParam().bytes), GetParam().crc);
}

// A single byte b from 0 gives crcTable[b].
INSTANTIATE_TEST_SUITE_P(
    Vectors, Crc16Test,
    ::testing::Values(CrcCase{"Empty", {}, 0x0000},
                      CrcCase{"Digits", FromText("123456789"), 0x31C3},
                      CrcCase{"LetterA", {0x41}, 0x58E5},
                      CrcCase{"TableEntry1", {0x01}, 0x1021},
                      CrcCase{"TableEntry128", {0x80}, 0x9188},
                      CrcCase{"TableEntry255", {0xFF}, 0x1EF0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Crc16ChainTest, ContinuesFromAGivenValue) {
  const Bytes text = TextLike(1000);
  const std::span<const std::uint8_t> all(text);
  EXPECT_EQ(Crc16(all.subspan(300), Crc16(all.first(300))), Crc16(all));
}

struct StreamCase {
  const char* name;
  Bytes input;
  Bytes stream;
};

class KnownStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(KnownStreamTest, CompressesToTheExactStream) {
  const StreamCase& c = GetParam();
  const CallResult packed = RunFresh(Direction::kCompress, c.input);
  ASSERT_EQ(packed.result, kEngineSuccess);
  EXPECT_EQ(packed.output, c.stream);
  EXPECT_EQ(packed.stats.crc, Crc16(c.input));
  EXPECT_EQ(packed.stats.outBytesLow, c.stream.size());
  EXPECT_EQ(packed.stats.outBytesHigh, 0);
}

TEST_P(KnownStreamTest, ExpandsBackToTheInput) {
  const StreamCase& c = GetParam();
  const CallResult unpacked = RunFresh(Direction::kExpand, c.stream);
  ASSERT_EQ(unpacked.result, kEngineSuccess);
  EXPECT_EQ(unpacked.output, c.input);
  EXPECT_EQ(unpacked.stats.crc, Crc16(c.input));
  EXPECT_EQ(unpacked.stats.outBytesLow, c.input.size());
  EXPECT_EQ(unpacked.stats.outBytesHigh, 0);
}

// 8,192 zero bytes: code k of the data stands for k + 1 zeros, the last one
// (320) for the remaining 64, all 9 bits wide.
Bytes ZerosStream() {
  std::vector<std::uint32_t> codes{kClearCode, 0};
  for (std::uint32_t code = 258; code <= 383; ++code) codes.push_back(code);
  codes.push_back(320);
  codes.push_back(kEndCode);
  return BuildStream(codes);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, KnownStreamTest,
    ::testing::Values(
        StreamCase{"Empty", {}, {0x00, 0x03, 0x02}},
        StreamCase{"OneByte", {0x41}, {0x00, 0x83, 0x04, 0x04}},
        // 256, 65, 66, 258, 260, 257: 260 arrives before the reader defines it.
        StreamCase{"Alternating", FromText("ABABABA"),
                   {0x00, 0x83, 0x08, 0x11, 0x48, 0x30, 0x20}},
        // 256, 65, 258, 65, 257: 258 arrives while it is the next free code.
        StreamCase{"Repeated", FromText("AAAA"),
                   {0x00, 0x83, 0x08, 0x0C, 0x12, 0x10}},
        StreamCase{"EightKZeros", Bytes(8192, 0), ZerosStream()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KnownStreamSizeTest, EightKZerosMake147Bytes) {
  const Bytes stream = CompressOk(Bytes(8192, 0));
  EXPECT_EQ(stream.size(), 147u);
  EXPECT_EQ(ParseStream(stream).size(), 130u);
}

TEST(KnownStreamCallTest, EmptyStreamLeavesTheOutputEmpty) {
  MemoryPlatform files;
  FaultPlatform platform(files);
  const CallResult unpacked = RunEngine(Direction::kExpand, files, platform, {0x00, 0x03, 0x02});
  ASSERT_EQ(unpacked.result, kEngineSuccess);
  EXPECT_TRUE(unpacked.output.empty());
  EXPECT_TRUE(platform.CallsOf(FaultPlatform::Op::kWrite).empty());
  EXPECT_EQ(unpacked.stats.crc, 0);
  EXPECT_EQ(unpacked.stats.outBytesLow, 0);
}

// Calls in between, with other data and widths, must not change the stream
// of the same input: the state and dictionary are set afresh by every call.
TEST(CallIndependenceTest, SameInputGivesTheSameStreamEveryTime) {
  const Bytes input = TextLike(20000, 7);
  const Bytes first = CompressOk(input);
  EXPECT_FALSE(CompressOk(Random(30000)).empty());
  EXPECT_FALSE(CompressOk(BinaryLike(5000), 10).empty());
  EXPECT_EQ(RunFresh(Direction::kExpand, CompressOk(Runs(40000))).result, kEngineSuccess);
  EXPECT_EQ(CompressOk(input), first);
  EXPECT_EQ(RunFresh(Direction::kExpand, first).output, input);
}

}  // namespace
}  // namespace film::test
