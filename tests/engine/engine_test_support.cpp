// Helpers for the engine tests; see engine_test_support.h.
#include "tests/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace film::test {
namespace {

constexpr std::uint32_t kClear = kClearCode;
constexpr std::uint32_t kEnd = kEndCode;

// A 16-byte aligned block of exactly the size asked, filled with junk so a
// record read before it is set points far outside the dictionary.
class WorkArea {
 public:
  explicit WorkArea(std::size_t size)
      : size_(size),
        data_(static_cast<std::uint8_t*>(
            ::operator new(size, std::align_val_t{16}))) {
    std::memset(data_, 0xA5, size_);
  }
  // Copying is ruled out because the destructor frees data_; two owners would free the block
  // twice.
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  ~WorkArea() { ::operator delete(data_, std::align_val_t{16}); }
  [[nodiscard]] std::uint8_t* data() const { return data_; }

 private:
  std::size_t size_;
  std::uint8_t* data_;
};

// A small linear congruential generator, so the data is the same everywhere.
class Lcg {
 public:
  // Unsigned arithmetic wraps modulo 2^32, which is the modulus of the generator. Changing a
  // constant, here or in Next(), changes the data of TextLike, BinaryLike, Random and Runs.
  explicit Lcg(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    // The low 8 bits are dropped, because in a generator modulo a power of two they repeat after
    // at most 256 steps. The result is below 2^24.
    return state_ >> 8;
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }

 private:
  std::uint32_t state_;
};

}  // namespace

CallResult RunEngine(Direction direction, MemoryPlatform& files, Platform& platform,
                     const Bytes& input, const CallSetup& setup) {
  files.AddFile("input.bin", input);
  files.AddFile("output.bin", setup.outputBefore);
  FileHandle in = kNoHandle;
  FileHandle out = kNoHandle;
  // EXPECT and not ASSERT, since an ASSERT macro can only return from a void function; after a
  // failed open the run goes on.
  EXPECT_EQ(platform.Open("input.bin", OpenMode::kReadOnly, in), DosError::kNone);
  EXPECT_EQ(platform.Open("output.bin", OpenMode::kReadWrite, out), DosError::kNone);
  const bool compress = direction == Direction::kCompress;
  // At 13 bits this is 5 * 8,192 = 40,960 bytes for compression and 3 * 8,192 = 24,576 for
  // expansion.
  const WorkArea area(std::size_t{compress ? 5u : 3u} << setup.maxBits);
  const std::size_t handles = files.OpenHandleCount();

  CallResult result;
  result.result =
      compress ? EngineCompress(platform, in, out, setup.streamOffset,
                                result.stats, area.data(), setup.maxBits)
               : EngineExpand(platform, in, out, setup.streamOffset,
                              result.stats, area.data(), setup.maxBits);
  // cppcheck-suppress knownConditionTrueFalse ; the engine may close a handle meanwhile
  EXPECT_EQ(files.OpenHandleCount(), handles) << "the engine closed a file";
  if (!compress) {
    // The literals 0 to 255 and codes 256 and 257 have no entry: the
    // decoder never writes the first 774 bytes of its work area.
    const std::uint8_t* const unused = area.data();
    // 258 entries of 3 bytes are 774 bytes. The area must be at least that long, which holds from
    // maxBits 9 on (3 * 512 = 1,536).
    EXPECT_TRUE(std::all_of(unused, unused + 774, [](std::uint8_t b) { return b == 0xA5; }))
        << "the decoder wrote into the entries of codes 0 to 257";
  }
  (void)platform.Close(in);
  (void)platform.Close(out);
  // Read from files and not through platform, so a fault injected in a wrapper does not affect
  // what the test sees.
  result.output = files.FileContents("output.bin").value_or(Bytes{});
  return result;
}

CallResult RunEngine(Direction direction, MemoryPlatform& files, const Bytes& input,
                     const CallSetup& setup) {
  return RunEngine(direction, files, files, input, setup);
}

CallResult RunFresh(Direction direction, const Bytes& input, const CallSetup& setup) {
  MemoryPlatform platform;
  return RunEngine(direction, platform, input, setup);
}

Bytes CompressOk(const Bytes& input, std::uint16_t maxBits) {
  CallSetup setup;
  setup.maxBits = maxBits;
  const CallResult packed = RunFresh(Direction::kCompress, input, setup);
  EXPECT_EQ(packed.result, kEngineSuccess);
  return packed.output;
}

Bytes TextLike(std::size_t size, std::uint32_t seed) {
  static constexpr std::array<std::string_view, 24> kWords = {
      "der",    "Film",   "und",    "die",     "Abenteuer", "in",
      "Nacht",  "Stadt",  "1964",   "Western", "Komoedie",  "von",
      "mit",    "Regie:", "Drama",  "the",     "of",        "Liebe",
      "Krimi",  "Teil",   "II",     "(s/w)",   "Farbe",     "Musik"};
  Lcg random(seed);
  Bytes text;
  text.reserve(size);
  std::size_t column = 0;
  while (text.size() < size) {
    const std::string_view word = kWords[random.Below(kWords.size())];
    text.insert(text.end(), word.begin(), word.end());
    column += word.size() + 1;
    // The limit is drawn anew for each word, between 40 and 69, so line lengths vary. No draw
    // depends on size: with the same seed, a shorter text is the beginning of a longer one.
    if (column > 40 + random.Below(30)) {
      text.push_back('\r');
      text.push_back('\n');
      column = 0;
    } else {
      text.push_back(random.Below(9) == 0 ? '.' : ' ');
    }
  }
  text.resize(size);
  return text;
}

Bytes BinaryLike(std::size_t size, std::uint32_t seed) {
  Lcg random(seed);
  Bytes data;
  data.reserve(size + 8);
  std::uint32_t counter = random.Next();
  while (data.size() < size) {
    counter += 1 + random.Below(4);
    // The second word is 0 in about 15 of 16 records, and only the others draw a further number
    // for it.
    const std::uint32_t record[2] = {counter, random.Below(16) == 0 ? random.Next() : 0u};
    for (const std::uint32_t word : record) {
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
  }
  data.resize(size);
  return data;
}

Bytes Random(std::size_t size, std::uint32_t seed) {
  Lcg random(seed);
  Bytes data(size);
  for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(random.Next());
  return data;
}

Bytes Runs(std::size_t size, std::uint32_t seed) {
  Lcg random(seed);
  Bytes data;
  data.reserve(size);
  while (data.size() < size) {
    // The literal is indexed as an array, so its leading zero byte counts: the five values are
    // 0x00, space, A, Z and 0xFF. Two runs in a row may draw the same value and merge into a
    // longer one.
    const auto value = static_cast<std::uint8_t>("\0 AZ\xFF"[random.Below(5)]);
    data.insert(data.end(), 1 + random.Below(3000), value);
  }
  data.resize(size);
  return data;
}

Bytes FromText(std::string_view text) { return {text.begin(), text.end()}; }

Bytes BuildStream(const std::vector<std::uint32_t>& codes, unsigned maxBits) {
  BitWriter writer;
  unsigned width = 9;
  unsigned lastWidth = 9;
  std::size_t number = 0;
  for (const std::uint32_t code : codes) {
    if (code == kEnd) {
      // Uses lastWidth because width may have moved on: after code number 254 it is already 10,
      // but the end code still takes 9 bits.
      writer.Put(code, lastWidth);
      continue;
    }
    writer.Put(code, width);
    lastWidth = width;
    if (code == kClear) {
      width = 9;
      number = 0;
      continue;
    }
    // Code number 254 gives 258 + 254 = 512, so number 255 is the first with 10 bits. At maxBits
    // the width stays, and no clear code is inserted: the caller has to list it in codes.
    if (kFirstFreeCode + number == (std::size_t{1} << width) && width < maxBits) ++width;
    ++number;
  }
  return writer.Data();
}

std::vector<ParsedCode> ParseStream(const Bytes& stream, unsigned maxBits) {
  std::vector<ParsedCode> codes;
  const std::size_t totalBits = stream.size() * 8;
  std::size_t pos = 0;
  const auto peek = [&](unsigned width, std::uint32_t& value) {
    // With too few bits left, value stays as it was. Only take moves pos, so a width can be tried
    // without consuming bits.
    if (pos + width > totalBits) return false;
    value = 0;
    for (unsigned bit = 0; bit < width; ++bit) {
      const std::size_t at = pos + bit;
      value |= static_cast<std::uint32_t>((stream[at / 8] >> (at % 8)) & 1u) << bit;
    }
    return true;
  };
  const auto take = [&](std::uint32_t value, unsigned width, std::size_t number) {
    codes.push_back({value, width, pos, number});
    pos += width;
  };

  std::uint32_t value = 0;
  if (!peek(9, value) || value != kClear) {
    ADD_FAILURE() << "the stream does not open with a clear code";
    return codes;
  }
  take(value, 9, 0);
  unsigned width = 9;
  std::size_t number = 0;
  bool stepped = false;  // the code before was the last of its width band
  for (;;) {
    std::uint32_t narrow = 0;
    // The end code keeps the old width, so it is tried before the wider read. A data code cannot
    // be mistaken for it: after code number 254 the next one is at most 257 + 255 = 512, while a
    // 10-bit data code with the low 9 bits of the end code would have to be 257 + 512 = 769.
    if (stepped && peek(width - 1, narrow) && narrow == kEnd) {
      take(kEnd, width - 1, number);
      break;
    }
    if (!peek(width, value)) {
      ADD_FAILURE() << "the stream ends before its end code, at bit " << pos;
      return codes;
    }
    if (value == kEnd) {
      if (number == 0 && codes.size() != 1) {
        ADD_FAILURE() << "an end code right after a clear code in a non-empty stream";
      }
      take(value, width, number);
      break;
    }
    if (value == kClear) {
      ADD_FAILURE() << "a clear code before the dictionary is full, at bit " << pos;
      return codes;
    }
    // Code number n can refer to entries up to 257 + n, the last being the one it completes
    // itself. Number 1 may thus be 258, as in the stream 256, 65, 258, but number 0 has no entry
    // to refer to.
    if (number == 0 ? value > 255 : value > kFirstFreeCode - 1 + number) {
      ADD_FAILURE() << "code " << value << " cannot stand as code number " << number;
      return codes;
    }
    take(value, width, number);
    stepped = false;
    if (kFirstFreeCode + number == (std::size_t{1} << width)) {
      if (width < maxBits) {
        ++width;
        stepped = true;
      } else {
        // A full dictionary is followed by a clear code, or the end code
        // when the input ended with this code.
        if (!peek(width, value) || (value != kClear && value != kEnd)) {
          ADD_FAILURE() << "a full dictionary is not followed by a clear code";
          return codes;
        }
        // The number is the count of data codes before it, 7,935 at 13 bits. The continue below
        // skips the increment at the end of the loop, so the next code is number 0 again.
        take(value, width, number + 1);
        if (value == kEnd) break;
        width = 9;
        number = 0;
        continue;
      }
    }
    ++number;
  }
  // The bits used are rounded up to whole bytes: the stream of an empty input has 18 bits in 3
  // bytes.
  if (stream.size() != (pos + 7) / 8) {
    ADD_FAILURE() << "the stream goes on after its end code";
  }
  for (; pos < totalBits; ++pos) {
    if ((stream[pos / 8] >> (pos % 8)) & 1u) {
      ADD_FAILURE() << "a padding bit after the end code is set";
      break;
    }
  }
  return codes;
}

void ExpectStats(const CodecStats& actual, const CodecStats& expected) {
  EXPECT_EQ(actual.crc, expected.crc);
  EXPECT_EQ(actual.outBytesLow, expected.outBytesLow);
  EXPECT_EQ(actual.outBytesHigh, expected.outBytesHigh);
}

void ExpectDiskErrorPath(const MemoryPlatform& platform, const CallResult& call) {
  EXPECT_EQ(call.result, kEngineFailure);
  ExpectStats(call.stats, kStatsBefore);
  // One blank and one write are expected in the platform's own counters, so pass the platform of a
  // single failed call.
  EXPECT_EQ(platform.ScreenBlanks(), 1);
  EXPECT_EQ(platform.StdoutWrites(), 1);
  EXPECT_EQ(platform.StdoutText(), std::string(kDiskErrorMessage));
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

}  // namespace film::test
