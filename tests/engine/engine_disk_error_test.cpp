// The disk-error path: a seek, read or write that fails, or a write that
// stores fewer bytes than asked, at any point of either direction, ends the
// call with the screen blanked, the message once on standard output, result
// 0, the stats untouched and only the blocks written before in the output.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/engine/engine_test_support.h"

namespace film::test {
namespace {

using Op = FaultPlatform::Op;
using Fault = FaultPlatform::Fault;

// Inputs that make five or more blocks in each direction.
Bytes InputFor(Direction direction) {
  // The random part hardly compresses, which keeps the compressed stream long enough for the read
  // and write counts asserted below.
  const Bytes data = Concat(TextLike(20000, 21), Random(30000, 22));
  return direction == Direction::kCompress ? data : CompressOk(data);
}

// Adds up what the calls report as stored, not what they were asked to store.
std::size_t WrittenBytes(const FaultPlatform& platform) {
  std::size_t total = 0;
  for (const auto& call : platform.CallsOf(Op::kWrite)) total += call.result;
  return total;
}

// `length` must not exceed `bytes.size()`, since the end iterator is not checked.
Bytes Prefix(const Bytes& bytes, std::size_t length) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)};
}

enum class WriteFault { kError, kNothingStored, kAllButOneStored };

// `error` matters for `kError`; the two short-write kinds carry `kNone`, because there the call
// reports no error and only the stored count reveals the failure.
struct WriteCase {
  const char* name;
  Direction direction;
  WriteFault kind;
  DosError error;
};

class WriteFaultTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteFaultTest, EveryWriteCanEndTheCall) {
  const WriteCase& c = GetParam();
  const Bytes input = InputFor(c.direction);
  MemoryPlatform cleanFiles;
  FaultPlatform clean(cleanFiles);
  // No fault is injected here, so the wrapper only records the calls. Their number and sizes set
  // the loop below and the expected output of each failing run.
  const CallResult baseline = RunEngine(c.direction, cleanFiles, clean, input);
  ASSERT_EQ(baseline.result, kEngineSuccess);
  const auto blocks = clean.CallsOf(Op::kWrite);
  ASSERT_GE(blocks.size(), 5u);

  for (std::size_t n = 1; n <= blocks.size(); ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    MemoryPlatform files;
    FaultPlatform platform(files);
    Fault fault{.op = Op::kWrite, .nth = n, .error = c.error};
    std::size_t stored = 0;
    if (c.kind != WriteFault::kError) {
      // Up to the fault both runs make the same writes, so the clean run's size for write n is
      // also what the failing run will ask for. `nth` counts from 1 and `blocks` from 0, hence `n
      // - 1`.
      stored = c.kind == WriteFault::kNothingStored ? 0 : blocks[n - 1].size - 1;
      fault.shortWrite = true;
      fault.shortCount = stored;
    }
    platform.InjectFault(fault);
    const CallResult call = RunEngine(c.direction, files, platform, input);
    ExpectDiskErrorPath(files, call);
    EXPECT_EQ(LastEngineFault(), EngineFault::kWriteFailed);
    // Exactly n calls means the failing write was the last: no retry and no later flush.
    EXPECT_EQ(platform.CallsOf(Op::kWrite).size(), n) << "a write after the failed one";
    std::size_t before = 0;
    // Sums the blocks completed before write n: for n = 3 these are `blocks[0]` and `blocks[1]`,
    // for n = 1 none.
    for (std::size_t i = 0; i + 1 < n; ++i) before += blocks[i].size;
    // Bytes of a short write stay in the output, so they count on top of the whole blocks; after
    // `kError`, `stored` is still 0.
    EXPECT_TRUE(call.output == Prefix(baseline.output, before + stored));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, WriteFaultTest,
    ::testing::Values(
        WriteCase{"CompressWriteProtected", Direction::kCompress, WriteFault::kError,
                  DosError::kWriteProtected},
        WriteCase{"CompressDiskFullNothingStored", Direction::kCompress,
                  WriteFault::kNothingStored, DosError::kNone},
        WriteCase{"CompressDiskFullPartlyStored", Direction::kCompress,
                  WriteFault::kAllButOneStored, DosError::kNone},
        WriteCase{"ExpandDriveNotReady", Direction::kExpand, WriteFault::kError,
                  DosError::kDriveNotReady},
        WriteCase{"ExpandDiskFullNothingStored", Direction::kExpand, WriteFault::kNothingStored,
                  DosError::kNone},
        WriteCase{"ExpandDiskFullPartlyStored", Direction::kExpand,
                  WriteFault::kAllButOneStored, DosError::kNone}),
    [](const auto& info) { return std::string(info.param.name); });

class ReadFaultTest : public ::testing::TestWithParam<Direction> {};

TEST_P(ReadFaultTest, EveryReadCanEndTheCall) {
  const Direction direction = GetParam();
  const Bytes input = InputFor(direction);
  MemoryPlatform cleanFiles;
  FaultPlatform clean(cleanFiles);
  const CallResult baseline = RunEngine(direction, cleanFiles, clean, input);
  ASSERT_EQ(baseline.result, kEngineSuccess);
  const auto cleanWrites = clean.CallsOf(Op::kWrite);
  const std::size_t reads = clean.CallsOf(Op::kRead).size();
  ASSERT_GE(reads, 4u);

  for (std::size_t n = 1; n <= reads; ++n) {
    SCOPED_TRACE("read " + std::to_string(n));
    MemoryPlatform files;
    FaultPlatform platform(files);
    platform.InjectFault({.op = Op::kRead, .nth = n, .error = DosError::kDeviceFault});
    const CallResult call = RunEngine(direction, files, platform, input);
    ExpectDiskErrorPath(files, call);
    EXPECT_EQ(LastEngineFault(), EngineFault::kReadFailed);
    EXPECT_EQ(platform.CallsOf(Op::kRead).size(), n) << "a read after the failed one";
    const auto writes = platform.CallsOf(Op::kWrite);
    // Strictly fewer, even when the last read fails: the final block may go out only once the
    // input has been read to its end.
    ASSERT_LT(writes.size(), cleanWrites.size());
    // Equal sizes show that a failed read does not push out a partly filled buffer as a shorter
    // block.
    for (std::size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i].size, cleanWrites[i].size);
    EXPECT_TRUE(call.output == Prefix(baseline.output, WrittenBytes(platform)));
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, ReadFaultTest,
                         ::testing::Values(Direction::kCompress, Direction::kExpand),
                         [](const auto& info) {
                           return info.param == Direction::kCompress ? "Compress" : "Expand";
                         });

TEST(SeekFaultTest, AFailedSeekEndsTheCallBeforeAnyTransfer) {
  for (const Direction direction : {Direction::kCompress, Direction::kExpand}) {
    MemoryPlatform files;
    FaultPlatform platform(files);
    platform.InjectFault({.op = Op::kSeek, .nth = 1, .error = DosError::kInvalidHandle});
    CallSetup setup;
    // The output starts with contents of its own, so the last check can tell an untouched file
    // from one that was emptied.
    setup.outputBefore = FromText("kept");
    const CallResult call = RunEngine(direction, files, platform, InputFor(direction), setup);
    ExpectDiskErrorPath(files, call);
    EXPECT_EQ(LastEngineFault(), EngineFault::kSeekFailed);
    EXPECT_TRUE(platform.CallsOf(Op::kRead).empty());
    EXPECT_TRUE(platform.CallsOf(Op::kWrite).empty());
    EXPECT_EQ(call.output, setup.outputBefore);
  }
}

// The disk-error path leaves the engine ready: the next call starts afresh.
TEST(RecoveryTest, ACallAfterAFailedOneRunsNormally) {
  const Bytes input = TextLike(45000, 23);
  const Bytes stream = CompressOk(input);
  for (const Direction direction : {Direction::kCompress, Direction::kExpand}) {
    const Bytes& data = direction == Direction::kCompress ? input : stream;
    MemoryPlatform failingFiles;
    FaultPlatform failing(failingFiles);
    // Failing the second write stops the engine in the middle of its work, with one block already
    // out and more data under way, so leftovers would show in the next call.
    failing.InjectFault({.op = Op::kWrite, .nth = 2, .error = DosError::kDeviceFault});
    ExpectDiskErrorPath(failingFiles, RunEngine(direction, failingFiles, failing, data));

    // A new platform keeps the failed call's message and screen blanking out of the checks below.
    MemoryPlatform platform;
    const CallResult call = RunEngine(direction, platform, data);
    ASSERT_EQ(call.result, kEngineSuccess);
    EXPECT_TRUE(call.output == (direction == Direction::kCompress ? stream : input));
    // The CRC is that of the uncompressed data in both directions, so `input` is right for
    // expanding too.
    EXPECT_EQ(call.stats.crc, Crc16(input));
    EXPECT_TRUE(platform.StdoutText().empty());
    EXPECT_EQ(platform.ScreenBlanks(), 0);
  }
}

}  // namespace
}  // namespace film::test
