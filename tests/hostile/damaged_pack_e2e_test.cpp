// Damaged packed files through the built filmpack, run as a calling program
// runs it (temporary directory, pseudo-terminal, completion cell preset to
// 0xFF). Five small catalogue files are packed by the program itself; then one
// packed file at a time is cut short at every length, or has one bit flipped
// at many positions, and `enpacken` is run over the whole film set.
//
// A packed file carries no length and no check sum, so a flipped bit in the
// middle of a stream can make another valid stream: such a run may succeed
// with other bytes. What must hold for every run: the program ends by itself
// with status 0; a failure shows the disk-error message once on standard
// output, blanks the screen, leaves the cell unwritten and the old text file
// with every byte it had; the other pairs are unpacked whole; no packed file
// changes and no other file appears (no new file is left). A cut stream
// always fails, and so does one with a second clear code right after its
// first; a flip in the clear code or in the end code always fails,
// and a flip in the padding bits after the end code either fails or changes
// nothing.
//
// Runtime is bounded by keeping the packed files small (3 to 290 bytes, 470
// bytes in all, so every cut is one run) and by flipping every bit of the
// first two and the last three bytes of each file but only every ninth bit in
// between (575 runs); each pair is a test of its own, so CTest runs them side
// by side. One larger packed file (about 85 KB) is cut only near its block
// boundaries and in its last bytes (186 runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/hostile/hostile_support.h"
#include "tests/support/catalogue_directory.h"

namespace film::test {
namespace {

namespace fs = std::filesystem;

constexpr Millis kRunLimit{10000};
const std::string kBlankScreen = "\x1b[2J";
const std::string kStale = "stale text, to be replaced";

std::string Name(int pair, bool text) {
  return "film" + std::to_string(pair) + (text ? ".inf" : "");
}

// The five catalogue files. Pair 5 is the 255 bytes 0x00 to 0xFE: 255 literal
// codes, so its last data code is the last 9-bit code of the generation and
// the end code is read one bit wider than it was written.
std::string CatalogueText(int pair) {
  switch (pair) {
    case 1:
      return "";
    case 2:
      return "A";
    case 3:
      return "Das Boot\r\nDie Blechtrommel\r\n\x94" "de \x81" "ber Berlin\r\n"
             "Das Cabinet des Dr. Caligari\r\nAguirre, der Zorn Gottes\r\n"
             "Berlin Alexanderplatz\r\nFitzcarraldo\r\n\x1A";
    case 4:
      return std::string(600, 'a') + "\r\n";
    default: {
      std::string bytes;
      for (int b = 0; b < 255; ++b) bytes += static_cast<char>(b);
      return bytes;
    }
  }
}

class DamagedPackedFile : public CatalogueDirectory,
                          public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    CatalogueDirectory::SetUp();
    for (int pair = 1; pair <= 5; ++pair) WriteFile(dir_ / Name(pair, true), CatalogueText(pair));
    const RunResult packed = test::Run(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "packen"}));
    ASSERT_TRUE(packed.exited && packed.exitStatus == 0) << packed.Describe();
    ASSERT_EQ(CellValue(), std::string(1, '\0'));
    for (int pair = 1; pair <= 5; ++pair) packed_.push_back(ReadFile(dir_ / Name(pair, false)));
    ASSERT_EQ(packed_[0], std::string("\x00\x03\x02", 3));
    ASSERT_EQ(packed_[4].size(), 290u);  // 257 codes of 9 bits
  }

  // One enpacken over the film set with `damaged` as packed file of the pair
  // under test. Checks what must hold for every run and returns the result;
  // `failed` tells whether the run reported the disk error.
  RunResult Unpack(const std::string& damaged, bool& failed) {
    const int pair = GetParam();
    WriteFile(dir_ / Name(pair, false), damaged);
    for (int other = 1; other <= 5; ++other) WriteFile(dir_ / Name(other, true), kStale);
    WriteFile(Cell(), "\xFF");
    RunResult result =
        test::Run(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "enpacken"}), kRunLimit);
    ++runs_;
    failed = result.standardOutput == kDiskErrorMessage;
    if (failed) ++failures_;
    EXPECT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
    EXPECT_EQ(result.standardError, "");
    if (failed) {
      EXPECT_EQ(result.terminal, kBlankScreen);
      EXPECT_EQ(CellValue(), "\xFF");
    } else {
      EXPECT_EQ(result.standardOutput, "") << result.Describe();
      EXPECT_EQ(result.terminal, "");
      EXPECT_EQ(CellValue(), std::string(1, '\0'));
    }
    EXPECT_EQ(ReadFile(dir_ / Name(pair, false)), damaged);
    for (int other = 1; other <= 5; ++other) {
      if (other == pair) continue;
      EXPECT_EQ(ReadFile(dir_ / Name(other, false)), packed_[other - 1]) << Name(other, false);
      EXPECT_EQ(ReadFile(dir_ / Name(other, true)), CatalogueText(other)) << Name(other, true);
    }
    if (failed) {
      EXPECT_EQ(ReadFile(dir_ / Name(pair, true)), kStale) << "a failed unpack changed the old text";
    } else {
      EXPECT_NE(ReadFile(dir_ / Name(pair, true)), kStale) << "the output was not created anew";
    }
    EXPECT_EQ(Names(), Expected());
    return result;
  }

  [[nodiscard]] std::vector<std::string> Expected() const {
    std::vector<std::string> names{kFolderLockFile, "completion.cell"};
    for (int pair = 1; pair <= 5; ++pair) {
      names.push_back(Name(pair, false));
      names.push_back(Name(pair, true));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void Summary(const char* what) const {
    std::cout << "[ figures  ] " << Name(GetParam(), false) << " (" << packed_[GetParam() - 1].size()
              << " bytes), " << what << ": " << runs_ << " runs, " << failures_
              << " reported as disk errors, " << runs_ - failures_ << " unpacked\n";
  }

  std::vector<std::string> packed_;
  int runs_ = 0;
  int failures_ = 0;
};

TEST_P(DamagedPackedFile, EveryCutIsReportedAsADiskError) {
  const int pair = GetParam();
  const std::string& whole = packed_[pair - 1];
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
    bool failed = false;
    const RunResult result = Unpack(whole.substr(0, length), failed);
    EXPECT_TRUE(failed) << "a cut stream was unpacked as whole: " << result.Describe();
    if (HasFailure()) break;
  }
  Summary("every cut");
}

// `stream` with a second clear code (9 bits) right behind its first: what
// the encoder never writes, for an empty input (the end code follows) as
// for any other (a literal follows).
std::string WithClearAfterClear(const std::string& stream) {
  std::vector<bool> bits;
  for (std::size_t bit = 0; bit < stream.size() * 8; ++bit) {
    bits.push_back((static_cast<unsigned char>(stream[bit / 8]) >> (bit % 8) & 1) != 0);
  }
  std::vector<bool> clear;
  for (unsigned bit = 0; bit < 9; ++bit) clear.push_back((256u >> bit & 1) != 0);
  bits.insert(bits.begin() + 9, clear.begin(), clear.end());
  std::string bytes((bits.size() + 7) / 8, '\0');
  for (std::size_t bit = 0; bit < bits.size(); ++bit) {
    if (bits[bit]) bytes[bit / 8] = static_cast<char>(bytes[bit / 8] | 1 << (bit % 8));
  }
  return bytes;
}

TEST_P(DamagedPackedFile, AClearCodeRightAfterAClearCodeIsADiskError) {
  bool failed = false;
  const RunResult result = Unpack(WithClearAfterClear(packed_[GetParam() - 1]), failed);
  EXPECT_TRUE(failed) << "an impossible stream was unpacked as whole: " << result.Describe();
}

// Bit positions of the stream whose flip must be noticed: the clear code, and
// the end code as the reader takes it (its top bit is the highest bit set in
// the stream while the codes are 9 bits wide; pair 5 reads it one bit wider).
struct Layout {
  std::size_t endFirst;
  std::size_t endLast;  // the last bit the reader takes; padding follows
};

Layout LayoutOf(const std::string& stream, bool endReadWider) {
  std::size_t top = 0;
  for (std::size_t bit = 0; bit < stream.size() * 8; ++bit) {
    if ((static_cast<unsigned char>(stream[bit / 8]) >> (bit % 8) & 1) != 0) top = bit;
  }
  return {top - 8, top + (endReadWider ? 1 : 0)};
}

TEST_P(DamagedPackedFile, FlippedBitsNeverCrashAndTheCodeFramesAreChecked) {
  const int pair = GetParam();
  const std::string& whole = packed_[pair - 1];
  const std::size_t bits = whole.size() * 8;
  ASSERT_LE(whole.size(), 290u) << "the layout below assumes 9-bit codes only";
  const Layout layout = LayoutOf(whole, pair == 5);
  int mustFail = 0;
  int padding = 0;
  for (std::size_t bit = 0; bit < bits; ++bit) {
    const std::size_t byte = bit / 8;
    if (byte >= 2 && byte + 3 < whole.size() && bit % 9 != 0) continue;
    SCOPED_TRACE("bit " + std::to_string(bit) + " flipped");
    std::string damaged = whole;
    damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << (bit % 8)));
    bool failed = false;
    const RunResult result = Unpack(damaged, failed);
    if (bit < 9 || (bit >= layout.endFirst && bit <= layout.endLast)) {
      ++mustFail;
      EXPECT_TRUE(failed) << "a damaged clear or end code went unnoticed: " << result.Describe();
    } else if (bit > layout.endLast) {
      ++padding;
      if (!failed) {
        EXPECT_EQ(ReadFile(dir_ / Name(pair, true)), CatalogueText(pair));
      }
    }
    if (HasFailure()) break;
  }
  Summary("single-bit flips");
  std::cout << "[ figures  ]   of which " << mustFail << " in the clear or end code, " << padding
            << " in the padding\n";
}

// A packed file of many generations and blocks, cut near every point where
// the writer flushed a block or the reader refills its buffer (about every
// 8,188 bytes), and in its last bytes: however many blocks the run wrote
// before the disk error, the old text file keeps every byte and the new file
// is gone.
class LargePackedFile : public CatalogueDirectory {};

TEST_F(LargePackedFile, CutsAroundEveryBlockBoundaryAreReportedAsDiskErrors) {
  const fs::path& dir = dir_;
  const std::string original = PatternBytes(60000, 31, "", 40);
  WriteFile(dir / "film1.inf", original);
  for (int pair = 2; pair <= 5; ++pair) WriteFile(dir / Name(pair, true), "");
  RunResult result = test::Run(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "packen"}));
  ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  const std::string whole = ReadFile(dir / "film1");
  ASSERT_GT(whole.size(), 6 * kEngineBufferSize);

  std::vector<std::size_t> lengths;
  for (std::size_t centre = kEngineBufferSize; centre < whole.size(); centre += 8188) {
    for (std::size_t length = centre - 8; length <= centre + 8 && length < whole.size(); ++length) {
      lengths.push_back(length);
    }
  }
  for (std::size_t length = whole.size() - 16; length < whole.size(); ++length) {
    lengths.push_back(length);
  }
  for (const std::size_t length : lengths) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
    WriteFile(dir / "film1", whole.substr(0, length));
    WriteFile(dir / "film1.inf", kStale);
    WriteFile(Cell(), "\xFF");
    result = test::Run(RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), "enpacken"}), kRunLimit);
    ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
    EXPECT_EQ(result.standardOutput, kDiskErrorMessage);
    EXPECT_EQ(CellValue(), "\xFF");
    EXPECT_EQ(ReadFile(dir / "film1.inf"), kStale);
    EXPECT_FALSE(fs::exists(dir / ".film1.inf.filmpack-new"));
    if (HasFailure()) break;
  }
  std::cout << "[ figures  ] a packed file of " << whole.size() << " bytes cut " << lengths.size()
            << " times near its block boundaries: all reported as disk errors\n";
}

INSTANTIATE_TEST_SUITE_P(Pairs, DamagedPackedFile, ::testing::Range(1, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "film" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace film::test
