// Round trips through both entry points: the expanded data equals the input,
// the stats agree, the stream has the shape the format prescribes (checked
// by reading it bit by bit) and the file I/O goes in the prescribed blocks.
#include <gtest/gtest.h>

#include <functional>

#include "tests/engine/engine_test_support.h"

namespace film::test {
namespace {

using Op = FaultPlatform::Op;

struct DataCase {
  const char* name;
  std::function<Bytes(std::size_t)> make;
  std::size_t size;
};

// Joins generator and size, as in Text_8187, because googletest wants a unique name of letters,
// digits and underscores for each case of a suite.
std::string CaseName(const ::testing::TestParamInfo<DataCase>& info) {
  return std::string(info.param.name) + "_" + std::to_string(info.param.size);
}

std::vector<DataCase> DataCases() {
  const std::vector<std::pair<const char*, std::function<Bytes(std::size_t)>>> makers = {
      {"Text", [](std::size_t n) { return TextLike(n); }},
      {"Binary", [](std::size_t n) { return BinaryLike(n); }},
      {"Random", [](std::size_t n) { return Random(n); }},
      {"Runs", [](std::size_t n) { return Runs(n); }},
  };
  std::vector<DataCase> cases;
  for (const auto& [name, make] : makers) {
    // The sizes sit around the block limits: 8187 to 8189 near the length of a compressed block,
    // 8192 and 8193 around one full buffer. 65536 is the smallest length with a non-zero high
    // word; 150000 gives high word 2 and low word 18,928. Size 0 does not belong here: expanding
    // it writes nothing, and the expansion test calls back() on its list of writes.
    for (const std::size_t size : {std::size_t{2}, std::size_t{8187}, std::size_t{8188},
                                   std::size_t{8189}, std::size_t{8192}, std::size_t{8193},
                                   std::size_t{65536}, std::size_t{150000}}) {
      cases.push_back({name, make, size});
    }
  }
  return cases;
}

class RoundTripTest : public ::testing::TestWithParam<DataCase> {};

TEST_P(RoundTripTest, RestoresTheInputWithMatchingStats) {
  const Bytes input = GetParam().make(GetParam().size);
  MemoryPlatform packer;
  const CallResult packed = RunEngine(Direction::kCompress, packer, input);
  ASSERT_EQ(packed.result, kEngineSuccess);
  EXPECT_EQ(packed.stats.crc, Crc16(input));
  EXPECT_EQ(packed.stats.outBytesLow + (std::size_t{packed.stats.outBytesHigh} << 16),
            packed.output.size());
  // The returned codes are not needed; the call is here for the failures it adds when the stream
  // is malformed.
  ParseStream(packed.output);
  // A decoder other than EngineExpand reads the stream as well. An error shared by EngineCompress
  // and EngineExpand could pass the round trip below, but not this comparison.
  const ModelStream model = ModelExpand(packed.output, kMaxCodeBits);
  EXPECT_TRUE(model.valid);
  EXPECT_TRUE(model.output == input) << "the stream does not stand for the input";

  MemoryPlatform unpacker;
  const CallResult unpacked = RunEngine(Direction::kExpand, unpacker, packed.output);
  ASSERT_EQ(unpacked.result, kEngineSuccess);
  EXPECT_TRUE(unpacked.output == input);
  EXPECT_EQ(unpacked.stats.crc, packed.stats.crc);
  EXPECT_EQ(unpacked.stats.outBytesLow, input.size() & 0xFFFF);
  EXPECT_EQ(unpacked.stats.outBytesHigh, input.size() >> 16);
  EXPECT_TRUE(packer.StdoutText().empty());
  EXPECT_TRUE(unpacker.StdoutText().empty());
}

// Compression reads in requests of 8,192 bytes until a read yields nothing
// and writes blocks of 8,188 or 8,189 bytes, then the rest.
TEST_P(RoundTripTest, CompressionMovesTheBlocksOfTheFormat) {
  const Bytes input = GetParam().make(GetParam().size);
  MemoryPlatform files;
  FaultPlatform platform(files);
  const CallResult packed = RunEngine(Direction::kCompress, files, platform, input);
  ASSERT_EQ(packed.result, kEngineSuccess);

  const auto reads = platform.CallsOf(Op::kRead);
  // One request per started block plus the empty read that ends the input. 8,193 bytes give 1 + 2
  // - 0 = 3 reads (of 8,192, 1 and 0 bytes); 8,192 bytes give 1 + 2 - 1 = 2, because no partial
  // block comes before the empty read.
  ASSERT_EQ(reads.size(), input.size() / kEngineBufferSize + 2 - (input.size() % kEngineBufferSize == 0));
  std::size_t taken = 0;
  for (const auto& read : reads) {
    EXPECT_EQ(read.size, kEngineBufferSize);
    taken += read.result;
  }
  EXPECT_EQ(reads.back().result, 0u);
  EXPECT_EQ(taken, input.size());

  const auto writes = platform.CallsOf(Op::kWrite);
  ASSERT_FALSE(writes.empty());
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    EXPECT_TRUE(writes[i].size == 8188 || writes[i].size == 8189) << writes[i].size;
  }
  EXPECT_GE(writes.back().size, 1u);
  EXPECT_LE(writes.back().size, 8189u);
}

// Expansion reads 8,192 bytes first, then j bytes behind the 4 or 5 it keeps,
// and writes blocks of exactly 8,192 bytes, then the rest.
TEST_P(RoundTripTest, ExpansionMovesTheBlocksOfTheFormat) {
  const Bytes input = GetParam().make(GetParam().size);
  // Compressed through a platform of its own, so the log below holds only the calls of the
  // expansion run.
  const Bytes stream = CompressOk(input);
  MemoryPlatform files;
  FaultPlatform platform(files);
  const CallResult unpacked = RunEngine(Direction::kExpand, files, platform, stream);
  ASSERT_EQ(unpacked.result, kEngineSuccess);

  const auto reads = platform.CallsOf(Op::kRead);
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0].size, kEngineBufferSize);
  std::size_t taken = 0;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    if (i > 0) {
      EXPECT_TRUE(reads[i].size == 8187 || reads[i].size == 8188) << reads[i].size;
    }
    taken += reads[i].result;
  }
  EXPECT_EQ(taken, stream.size());

  const auto writes = platform.CallsOf(Op::kWrite);
  // Rounds up: 150,000 bytes make 19 writes, 18 full ones and one of 2,544 bytes. 65,536 bytes
  // make exactly 8, the last one full, with no empty write after it.
  ASSERT_EQ(writes.size(), (input.size() + kEngineBufferSize - 1) / kEngineBufferSize);
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    EXPECT_EQ(writes[i].size, kEngineBufferSize);
  }
  EXPECT_EQ(writes.back().size, input.size() - (writes.size() - 1) * kEngineBufferSize);
}

INSTANTIATE_TEST_SUITE_P(Data, RoundTripTest, ::testing::ValuesIn(DataCases()), CaseName);

class MaxBitsTest : public ::testing::TestWithParam<std::uint16_t> {};

// The work area is exactly 5 or 3 << maxBits bytes, so the address checker
// of a sanitized build sees any record beyond the smaller dictionary.
TEST_P(MaxBitsTest, NarrowerDictionariesRoundTrip) {
  const std::uint16_t maxBits = GetParam();
  CallSetup setup;
  setup.maxBits = maxBits;
  // At 9 bits a dictionary is full after 255 codes (258 + 254 = 512), so the 30,000 random bytes
  // run through many generations and their clear codes.
  for (const Bytes& input : {TextLike(40000), Random(30000), Runs(60000)}) {
    const CallResult packed = RunFresh(Direction::kCompress, input, setup);
    ASSERT_EQ(packed.result, kEngineSuccess);
    const auto codes = ParseStream(packed.output, maxBits);
    for (const ParsedCode& code : codes) ASSERT_LE(code.width, maxBits);
    // The stream does not carry its maximum width, so the model and the expansion must be given
    // the one it was packed with.
    EXPECT_TRUE(ModelExpand(packed.output, maxBits).output == input);
    const CallResult unpacked = RunFresh(Direction::kExpand, packed.output, setup);
    ASSERT_EQ(unpacked.result, kEngineSuccess);
    EXPECT_TRUE(unpacked.output == input);
    EXPECT_EQ(unpacked.stats.crc, Crc16(input));
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, MaxBitsTest, ::testing::Values(9, 10, 11, 12, 13));

// The width of code number i of a generation, as the format's table has it.
unsigned BandWidth(std::size_t number) {
  // A band ends with the code number that brings the free entries to a power of two: 258 + 254 =
  // 512, 258 + 766 = 1,024, 258 + 1,790 = 2,048 and 258 + 3,838 = 4,096.
  if (number <= 254) return 9;
  if (number <= 766) return 10;
  if (number <= 1790) return 11;
  if (number <= 3838) return 12;
  return 13;
}

TEST(WidthScheduleTest, FullDictionaryIsFollowedByA13BitClearCode) {
  const Bytes input = Random(60000);
  const Bytes stream = CompressOk(input);
  const auto codes = ParseStream(stream);
  ASSERT_GT(codes.size(), 3u);
  std::size_t clears = 0;
  // Starts behind the opening clear code and stops before the end code, which may be one bit
  // narrower than BandWidth says. The bound also keeps codes[i + 1] inside the vector.
  for (std::size_t i = 1; i + 1 < codes.size(); ++i) {
    const ParsedCode& code = codes[i];
    if (code.value == kClearCode) {
      ++clears;
      EXPECT_EQ(code.number, 7935u);
      EXPECT_EQ(code.width, 13u);
      EXPECT_EQ(codes[i + 1].width, 9u);
      EXPECT_LT(codes[i + 1].value, 256u);
      EXPECT_EQ(codes[i + 1].number, 0u);
    } else {
      EXPECT_EQ(code.width, BandWidth(code.number)) << "code number " << code.number;
    }
  }
  EXPECT_GE(clears, 2u);
  EXPECT_EQ(RunFresh(Direction::kExpand, stream).output, input);
}

// A run of one value makes each code one byte longer than the one before;
// 7,935 * 7,936 / 2 bytes end on the 7,935-byte string that defines entry
// 8,191, and the end code follows at once (valid: no clear code is due yet).
TEST(WidthScheduleTest, LongestStringFillsTheDictionaryAndEndsTheStream) {
  const Bytes input(std::size_t{7935} * 7936 / 2, 0x20);
  const CallResult packed = RunFresh(Direction::kCompress, input);
  ASSERT_EQ(packed.result, kEngineSuccess);
  const auto codes = ParseStream(packed.output);
  // The opening clear code, 7,935 data codes and the end code. Data code number k stands at index
  // k + 1 and, from k = 1 on, has the value 257 + k, so index 7,935 holds 257 + 7,934 = 8,191.
  ASSERT_EQ(codes.size(), 7937u);
  EXPECT_EQ(codes[7935].value, 8191u);
  EXPECT_EQ(codes[7936].value, kEndCode);
  EXPECT_EQ(codes[7936].width, 13u);
  const CallResult unpacked = RunFresh(Direction::kExpand, packed.output);
  ASSERT_EQ(unpacked.result, kEngineSuccess);
  EXPECT_TRUE(unpacked.output == input);
  // The 31,486,080 bytes give low word 28,800 and high word 480.
  EXPECT_EQ(unpacked.stats.outBytesLow, input.size() & 0xFFFF);
  EXPECT_EQ(unpacked.stats.outBytesHigh, input.size() >> 16);
}

TEST(StatsTest, LengthsAbove65535CarryIntoTheHighWord) {
  const Bytes input = Random(70000);
  const CallResult packed = RunFresh(Direction::kCompress, input);
  ASSERT_EQ(packed.result, kEngineSuccess);
  ASSERT_GT(packed.output.size(), 65535u);
  EXPECT_EQ(packed.stats.outBytesLow, packed.output.size() & 0xFFFF);
  // A data code covers at least one byte and takes at most 13 bits, so 70,000 bytes need about
  // 113,750 bytes of stream at worst. That is below 131,072, which keeps the high word at 1.
  EXPECT_EQ(packed.stats.outBytesHigh, 1);
  const CallResult unpacked = RunFresh(Direction::kExpand, packed.output);
  ASSERT_EQ(unpacked.result, kEngineSuccess);
  EXPECT_EQ(unpacked.stats.outBytesLow, 4464);
  EXPECT_EQ(unpacked.stats.outBytesHigh, 1);
}

TEST(StreamOffsetTest, CompressionWritesFromTheOffsetAndKeepsTheBytesBefore) {
  const Bytes input = TextLike(30000);
  const Bytes stream = CompressOk(input);
  CallSetup setup;
  setup.streamOffset = 37;
  // Longer than the stream can get, since 30,000 codes of 13 bits take 48,750 bytes. So the copy
  // below stays inside expected, and the comparison also shows that the bytes behind the stream
  // are kept.
  setup.outputBefore = Bytes(60000, 0xEE);
  MemoryPlatform files;
  FaultPlatform platform(files);
  const CallResult packed = RunEngine(Direction::kCompress, files, platform, input, setup);
  ASSERT_EQ(packed.result, kEngineSuccess);
  Bytes expected = setup.outputBefore;
  std::copy(stream.begin(), stream.end(), expected.begin() + 37);
  EXPECT_TRUE(packed.output == expected);
  EXPECT_EQ(packed.stats.outBytesLow, stream.size());
  const auto seeks = platform.CallsOf(Op::kSeek);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0].size, 37u);
  // The first write tells which handle is the output file; the seek must move that one, not the
  // input.
  EXPECT_EQ(seeks[0].handle, platform.CallsOf(Op::kWrite).at(0).handle);
}

TEST(StreamOffsetTest, ExpansionReadsFromTheOffset) {
  const Bytes input = TextLike(30000);
  const Bytes junk = Random(1000);
  CallSetup setup;
  // The offset is exactly the length of the junk, so an expansion that began at byte 0 would meet
  // random data in place of the opening clear code.
  setup.streamOffset = static_cast<std::uint32_t>(junk.size());
  MemoryPlatform files;
  FaultPlatform platform(files);
  const CallResult unpacked =
      RunEngine(Direction::kExpand, files, platform, Concat(junk, CompressOk(input)), setup);
  ASSERT_EQ(unpacked.result, kEngineSuccess);
  EXPECT_TRUE(unpacked.output == input);
  const auto seeks = platform.CallsOf(Op::kSeek);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0].size, junk.size());
  EXPECT_EQ(seeks[0].handle, platform.CallsOf(Op::kRead).at(0).handle);
}

}  // namespace
}  // namespace film::test
