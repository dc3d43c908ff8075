// Code streams the encoder never writes: hand-made faults, every truncation
// of real streams, flipped bits and random junk. The decoder must stay in
// its buffers (a sanitized build checks that), end such a stream through
// the disk-error path having written only whole blocks of correct data, and
// take no stale buffer byte for stream data.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/engine_test_support.h"

namespace film::test {
namespace {

constexpr std::uint32_t kClear = kClearCode;
constexpr std::uint32_t kEnd = kEndCode;

std::vector<std::uint32_t> Codes(std::initializer_list<std::vector<std::uint32_t>> parts) {
  std::vector<std::uint32_t> codes;
  for (const auto& part : parts) codes.insert(codes.end(), part.begin(), part.end());
  return codes;
}

std::vector<std::uint32_t> Repeat(std::uint32_t code, std::size_t count) {
  return std::vector<std::uint32_t>(count, code);
}

// The clear code, `count` - 2 literals 'A' and a clear code: what follows
// starts 9 * `count` bits in, which brings the end of a band to a byte
// boundary below. (A clear code before the dictionary is full is never
// written by the encoder, but the reader keeps to its width and takes it.)
void ShortGeneration(BitWriter& writer, int count) {
  writer.Put(kClear, 9);
  for (int i = 2; i < count; ++i) writer.Put('A', 9);
  writer.Put(kClear, 9);
}

// Behind a short generation of 6 literals, ends with code number 254 of its
// generation; the end code (or `last`) follows in 9 bits and ends exactly on
// a byte boundary, where the reader already takes 10 bits.
Bytes BandEdgeStream(std::uint32_t last) {
  BitWriter writer;
  ShortGeneration(writer, 8);
  for (int i = 0; i < 255; ++i) writer.Put('A', 9);
  writer.Put(last, 9);
  EXPECT_EQ(writer.BitCount() % 8, 0u);
  return writer.Data();
}

// Behind a short generation of 6 literals, ends with code number 1,790;
// then only 9 of the end code's 11 bits remain, ending on a byte boundary.
// Read as 12 bits with zeros for the missing ones this gives 257, but the
// stream is cut short.
Bytes CutEndAtBandEdge() {
  BitWriter writer;
  ShortGeneration(writer, 8);
  for (int i = 0; i < 1791; ++i) writer.Put('A', i < 255 ? 9 : i < 767 ? 10 : 11);
  writer.Put(kEnd, 9);
  EXPECT_EQ(writer.BitCount() % 8, 0u);
  return writer.Data();
}

Bytes WithoutLastByte(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}

struct DamageCase {
  const char* name;
  Bytes stream;
  bool valid;
  Bytes decoded;  // the bytes of the codes before the fault, or all of them
  EngineFault fault = EngineFault::kNone;  // what the engine says it met
};

Bytes As(std::size_t count) { return Bytes(count, 'A'); }

std::vector<DamageCase> DamageCases() {
  return {
      {"EmptyFile", {}, false, {}, EngineFault::kEndsBeforeEndCode},
      {"FirstCodeLiteral", BuildStream({'A', kEnd}), false, {}, EngineFault::kNoClearCodeFirst},
      {"FirstCodeEnd", BuildStream({kEnd}), false, {}, EngineFault::kNoClearCodeFirst},
      {"StringCodeAfterFirstClear", BuildStream({kClear, 258, kEnd}), false, {},
       EngineFault::kStringAfterClear},
      {"StringCodeAfterLaterClear", BuildStream({kClear, 'A', 'B', kClear, 300, kEnd}), false,
       FromText("AB"), EngineFault::kStringAfterClear},
      {"CodeAboveNextFree", BuildStream({kClear, 'A', 259, kEnd}), false, FromText("A"),
       EngineFault::kCodeAboveNextFree},
      {"CodeJustAboveNextFree", BuildStream({kClear, 'A', 'B', 'C', 261, kEnd}), false,
       FromText("ABC"), EngineFault::kCodeAboveNextFree},
      {"CodeEqualToNextFree", BuildStream({kClear, 'A', 'B', 'C', 260, kEnd}), true,
       FromText("ABCCC")},
      {"FullGenerationGoesOn", BuildStream(Codes({{kClear}, Repeat('A', 7935), {'B', kEnd}})),
       false, As(7935), EngineFault::kPastFullDictionary},
      {"FullGenerationThenClear",
       BuildStream(Codes({{kClear}, Repeat('A', 7935), {kClear, 'B', kEnd}})), true,
       Concat(As(7935), FromText("B"))},
      {"FullGenerationThenEnd", BuildStream(Codes({{kClear}, Repeat('A', 7935), {kEnd}})), true,
       As(7935)},
      {"FaultAfterAFullBlock",
       BuildStream(Codes({{kClear}, Repeat('A', 7000), {kClear}, Repeat('A', 2000), {4000, kEnd}})),
       false, As(9000), EngineFault::kCodeAboveNextFree},
      {"EndAfterTheFirstClear", BuildStream({kClear, kEnd}), true, {}},
      {"ClearAfterTheFirstClear", BuildStream({kClear, kClear, 'A', kEnd}), false, {},
       EngineFault::kClearAfterClear},
      {"ClearAfterALaterClear", BuildStream({kClear, 'A', 'B', kClear, kClear, 'C', kEnd}), false,
       FromText("AB"), EngineFault::kClearAfterClear},
      {"ClearAfterAFullGenerationsClear",
       BuildStream(Codes({{kClear}, Repeat('A', 7935), {kClear, kClear, 'B', kEnd}})), false,
       As(7935), EngineFault::kClearAfterClear},
      {"EndAfterALaterClear", BuildStream({kClear, 'A', kClear, kEnd}), true, FromText("A")},
      {"ClearsInsideAGeneration",
       BuildStream({kClear, 'A', 'B', kClear, 'C', kClear, 'D', 258, kEnd}), true,
       FromText("ABCDDD")},
      {"EndsBeforeEndCode", BuildStream({kClear, 'A', 'B'}), false, FromText("AB"),
       EngineFault::kEndsBeforeEndCode},
      {"EndCodeCutShort", WithoutLastByte(BuildStream({kClear, 'A', kEnd})), false,
       FromText("A"), EngineFault::kEndsBeforeEndCode},
      {"BandEdgeEndOnByteBoundary", BandEdgeStream(kEnd), true, As(261)},
      {"BandEdgeLiteralOnByteBoundary", BandEdgeStream('A'), false, As(261),
       EngineFault::kEndsBeforeEndCode},
      {"BandEdgeEndInsideLastByte", BuildStream(Codes({{kClear}, Repeat('A', 255), {kEnd}})),
       true, As(255)},
      {"EndCutShortAtBandEdge", CutEndAtBandEdge(), false, As(1797),
       EngineFault::kEndsBeforeEndCode},
      // The end code's top bit, 0, is alone in the last byte; without that
      // byte the rest reads as 257, but no width step explains the gap.
      {"EndCodeTopBitCut",
       WithoutLastByte(BuildStream(Codes({{kClear}, Repeat('A', 4), {kClear}, Repeat('A', 256),
                                          {kEnd}}))),
       false, As(260), EngineFault::kEndsBeforeEndCode},
      {"JunkAfterEndCode", Concat(BuildStream({kClear, 'A', kEnd}), Random(100)), true,
       FromText("A")},
  };
}

class DamagedStreamTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedStreamTest, EndsAsTheStreamDeserves) {
  const DamageCase& c = GetParam();
  MemoryPlatform platform;
  const CallResult call = RunEngine(Direction::kExpand, platform, c.stream);
  if (c.valid) {
    ASSERT_EQ(call.result, kEngineSuccess);
    EXPECT_TRUE(call.output == c.decoded);
    EXPECT_EQ(call.stats.crc, Crc16(c.decoded));
    EXPECT_TRUE(platform.StdoutText().empty());
  } else {
    ExpectDiskErrorPath(platform, call);
    ASSERT_NE(c.fault, EngineFault::kNone) << "a damaged stream's case names its fault";
    const Bytes flushed(c.decoded.begin(),
                        c.decoded.begin() + static_cast<std::ptrdiff_t>(FlushedBefore(c.decoded.size())));
    EXPECT_TRUE(call.output == flushed) << call.output.size() << " bytes written";
  }
  EXPECT_EQ(LastEngineFault(), c.fault);
  // The model decoder used as the oracle below agrees.
  const ModelStream model = ModelExpand(c.stream, kMaxCodeBits);
  EXPECT_EQ(model.valid, c.valid);
  EXPECT_TRUE(model.output == c.decoded);
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedStreamTest, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Expands `stream`, expecting what the model says: the same success, the
// same bytes, and after a fault only the whole blocks before it.
void ExpectAsModel(const Bytes& stream, const std::string& what) {
  SCOPED_TRACE(what);
  const ModelStream model = ModelExpand(stream, kMaxCodeBits);
  MemoryPlatform platform;
  const CallResult call = RunEngine(Direction::kExpand, platform, stream);
  if (model.valid) {
    ASSERT_EQ(call.result, kEngineSuccess);
    ASSERT_TRUE(call.output == model.output);
    EXPECT_EQ(call.stats.crc, Crc16(model.output));
    EXPECT_EQ(call.stats.outBytesLow, model.output.size() & 0xFFFF);
  } else {
    ASSERT_EQ(call.result, kEngineFailure);
    ExpectDiskErrorPath(platform, call);
    const std::size_t flushed = FlushedBefore(model.output.size());
    ASSERT_EQ(call.output.size(), flushed);
    ASSERT_TRUE(std::equal(call.output.begin(), call.output.end(), model.output.begin()));
  }
}

// Cuts a stream at `length` and expects a rejection that wrote only whole
// blocks of the right data.
void ExpectTruncationRejected(const Bytes& stream, const Bytes& input, std::size_t length) {
  SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(stream.size()));
  const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
  MemoryPlatform platform;
  const CallResult call = RunEngine(Direction::kExpand, platform, cut);
  ASSERT_EQ(call.result, kEngineFailure);
  ExpectDiskErrorPath(platform, call);
  ASSERT_EQ(call.output.size() % kEngineBufferSize, 0u);
  ASSERT_LE(call.output.size(), input.size());
  ASSERT_TRUE(std::equal(call.output.begin(), call.output.end(), input.begin()));
}

// The second input has a cut (at 1,596 bytes) that leaves a code whose
// remaining bits read as the end code when the missing ones are taken as 0.
TEST(TruncationTest, EveryCutOfASmallStreamIsRejected) {
  for (const Bytes& input : {TextLike(6000, 11), TextLike(7000, 10)}) {
    const Bytes stream = CompressOk(input);
    ASSERT_GT(ParseStream(stream).size(), 800u);  // reaches 11-bit codes
    for (std::size_t length = 0; length < stream.size(); ++length) {
      ExpectTruncationRejected(stream, input, length);
    }
  }
}

// A stream of several buffers: cuts around the points where the reader
// refills and the writer flushed, near the end, and spread over the rest.
TEST(TruncationTest, CutsOfALongStreamAreRejected) {
  const Bytes input = Random(40000, 12);
  const Bytes stream = CompressOk(input);
  ASSERT_GT(stream.size(), 3 * kEngineBufferSize);
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length < stream.size(); length += 97) lengths.push_back(length);
  for (const std::size_t edge : {std::size_t{8188}, std::size_t{2} * 8188, std::size_t{3} * 8188}) {
    for (std::size_t length = edge - 12; length < edge + 12; ++length) lengths.push_back(length);
  }
  for (std::size_t length = stream.size() - 24; length < stream.size(); ++length) {
    lengths.push_back(length);
  }
  for (const std::size_t length : lengths) ExpectTruncationRejected(stream, input, length);
}

TEST(BitFlipTest, FlippedStreamsDecodeAsTheModelSays) {
  const Bytes input = TextLike(32000, 13);
  const Bytes stream = CompressOk(input);
  ASSERT_GT(stream.size(), kEngineBufferSize);
  const std::size_t bits = stream.size() * 8;
  for (std::size_t bit = 0; bit < bits; bit += bit < 256 ? 1 : 53) {
    Bytes flipped = stream;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    ExpectAsModel(flipped, "bit " + std::to_string(bit));
    if (HasFatalFailure()) return;
  }
}

// Random bytes behind an opening clear code.
TEST(BitFlipTest, JunkStreamsDecodeAsTheModelSays) {
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    Bytes junk = Random(1 + seed * 37 % 3000, 100 + seed);
    junk[0] = 0x00;
    if (junk.size() > 1) junk[1] = static_cast<std::uint8_t>((junk[1] & 0xFE) | 0x01);
    ExpectAsModel(junk, "seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
}

// The buffers keep the bytes of the call before. A cut copy of the same
// stream finds its missing bytes there, at the same places; they must not be
// taken for stream data.
TEST(StaleBufferTest, ACutStreamIsNotCompletedFromTheLastCall) {
  const Bytes input = TextLike(12000, 14);
  const Bytes stream = CompressOk(input);
  ASSERT_LT(stream.size(), kEngineBufferSize);
  for (const std::size_t length : {stream.size() - 1, stream.size() - 3, stream.size() / 2,
                                   std::size_t{2}, std::size_t{0}}) {
    ASSERT_EQ(RunFresh(Direction::kExpand, stream).output, input);
    ExpectTruncationRejected(stream, input, length);
  }
}

// Every sequence of a few codes, each a literal ('A' or 'B') or one of the
// four newest string codes up to the next free one (the code the step
// defines, whose string ends in its own first byte, included), closed by
// the end code, by a code above the next free one, or by a clear code and a
// new generation. So every code that names one of the newest entries, right
// after the step that defines it or later, and a fault after each of them
// is there. `lead` comes first; `nextCode` is the next free code behind it.
void ExpectSequencesAsModel(const std::vector<std::uint32_t>& lead,
                            std::vector<std::uint32_t>& codes, std::uint32_t nextCode,
                            int left) {
  for (const std::vector<std::uint32_t>& tail :
       {std::vector<std::uint32_t>{kEnd}, std::vector<std::uint32_t>{nextCode + 1, kEnd},
        std::vector<std::uint32_t>{kClear, 'B', kFirstFreeCode, kEnd}}) {
    std::string what = "codes after the lead:";
    for (const std::uint32_t code : Codes({codes, tail})) what += " " + std::to_string(code);
    ExpectAsModel(BuildStream(Codes({lead, codes, tail})), what);
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (left == 0) return;
  std::vector<std::uint32_t> choices = {'A', 'B'};
  for (std::uint32_t code = std::max(kFirstFreeCode + 0u, nextCode - 3); code <= nextCode;
       ++code) {
    choices.push_back(code);
  }
  for (const std::uint32_t code : choices) {
    codes.push_back(code);
    ExpectSequencesAsModel(lead, codes, nextCode + 1, left - 1);
    codes.pop_back();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(CodeSequenceTest, ShortSequencesAfterAFirstLiteralDecodeAsTheModelSays) {
  std::vector<std::uint32_t> codes;
  ExpectSequencesAsModel({kClear, 'A'}, codes, kFirstFreeCode, 5);
}

// The same behind two generations of literals that leave the output buffer
// two bytes short of full, the second one open (its next free code is
// 258 + 4,094): the strings cross the first block, and a fault comes after
// it was written.
TEST(CodeSequenceTest, SequencesAcrossTheFirstBlockDecodeAsTheModelSays) {
  const std::vector<std::uint32_t> lead =
      Codes({{kClear}, Repeat('x', 4095), {kClear}, Repeat('y', 4095)});
  std::vector<std::uint32_t> codes;
  ExpectSequencesAsModel(lead, codes, kFirstFreeCode + 4094, 4);
}

// Data codes in a stream, over all generations.
std::size_t DataCodes(const Bytes& stream) {
  const auto codes = ParseStream(stream);
  return static_cast<std::size_t>(std::count_if(codes.begin(), codes.end(), [](const ParsedCode& c) {
    return c.value != kClearCode && c.value != kEndCode;
  }));
}

// One full generation (7,935 codes) and then codes 0 to 3,838 of the next:
// the last data code is the last 12-bit one, so the end code goes out in 12
// bits while the reader takes 13, and with these widths the stream ends
// exactly on a byte boundary. Found as the shortest prefix of random data
// that makes that many codes (each added byte adds at most one code).
TEST(BandEdgeTest, EncoderStreamWithEndCodeAtAByteAlignedBandEdgeExpands) {
  const Bytes data = Random(60000, 16);
  const std::size_t wanted = 7935 + 3839;
  std::size_t low = 1;
  std::size_t high = data.size();
  ASSERT_GE(DataCodes(CompressOk(data)), wanted);
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    const Bytes prefix(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(mid));
    if (DataCodes(CompressOk(prefix)) < wanted) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  const Bytes input(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(low));
  const Bytes stream = CompressOk(input);
  const auto codes = ParseStream(stream);
  ASSERT_EQ(DataCodes(stream), wanted);
  const ParsedCode& end = codes.back();
  ASSERT_EQ(end.value, kEndCode);
  EXPECT_EQ(codes[codes.size() - 2].number, 3838u);
  EXPECT_EQ(end.width, 12u);
  EXPECT_EQ(end.bitPos + end.width, stream.size() * 8);

  const CallResult unpacked = RunFresh(Direction::kExpand, stream);
  ASSERT_EQ(unpacked.result, kEngineSuccess);
  EXPECT_TRUE(unpacked.output == input);
  EXPECT_EQ(unpacked.stats.crc, Crc16(input));
}

}  // namespace
}  // namespace film::test
