// The fuzz targets' check, byte reader and reference models.
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace film::fuzz {

// The length goes to the print call explicitly because a string_view need not end in a null byte.
// The abort is what makes the fuzzer record the input as a failure.
void Check(bool condition, std::string_view what) {
  if (condition) return;
  (void)std::fprintf(stderr, "property violated: %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::abort();
}

// Past the end this gives 0 and does not advance, so a short input still yields a value for each
// parameter.
std::uint8_t ByteReader::Byte() { return Empty() ? 0 : data_[next_++]; }

std::uint16_t ByteReader::U16() {
  // Read in a statement of its own so that the low byte surely comes first.
  const std::uint8_t low = Byte();
  return static_cast<std::uint16_t>(low | Byte() << 8);
}

// Clamped to what is left, so the result may be shorter than `n`. It is a view into the input, not
// a copy.
std::span<const std::uint8_t> ByteReader::Take(std::size_t n) {
  const std::size_t start = std::min(next_, data_.size());
  const std::size_t count = std::min(n, data_.size() - start);
  next_ = start + count;
  return data_.subspan(start, count);
}

std::span<const std::uint8_t> ByteReader::Rest() { return Take(data_.size()); }

// Bit by bit, highest bit first, starting from 0 with no final inversion: the single byte 0x01
// gives 0x1021, no bytes give 0.
std::uint16_t ModelCrc(std::span<const std::uint8_t> bytes) {
  unsigned crc = 0;
  for (const std::uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const unsigned in = (byte >> bit) & 1u;
      const unsigned top = (crc >> 15) & 1u;
      crc = (crc << 1) & 0xFFFFu;
      if ((top ^ in) != 0) crc ^= 0x1021u;
    }
  }
  return static_cast<std::uint16_t>(crc);
}

// Lowest bit first, filling each byte from bit 0: code 256 in 9 bits on an empty writer gives the
// bytes 00 01.
void BitWriter::Put(std::uint32_t code, unsigned width) {
  for (unsigned i = 0; i < width; ++i, ++bits_) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (((code >> i) & 1u) != 0) {
      bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | 1u << (bits_ % 8));
    }
  }
}

namespace {

constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEnd = 257;
constexpr std::uint32_t kFirstFree = 258;

// Reads codes bit by bit; bits past the end read as 0 and are counted.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t Get(unsigned width, unsigned& missing) {
    std::uint32_t code = 0;
    missing = 0;
    // The position also moves over missing bits, so Position() can lie past the end of the stream.
    for (unsigned i = 0; i < width; ++i, ++pos_) {
      const std::size_t byte = pos_ / 8;
      if (byte >= bytes_.size()) {
        ++missing;
      } else if (((bytes_[byte] >> (pos_ % 8)) & 1u) != 0) {
        code |= 1u << i;
      }
    }
    return code;
  }
  [[nodiscard]] std::size_t Position() const { return pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// A table entry is a range of the output, held as an offset because the vector may move as it
// grows.
struct Slice {
  std::size_t offset;
  std::size_t length;
};

}  // namespace

// Each early return leaves `valid` unset and `output` with the bytes decoded before the fault,
// which the decoder's fuzz target compares.
ModelStream ModelExpand(std::span<const std::uint8_t> stream, unsigned maxBits) {
  ModelStream result;
  Bytes& out = result.output;
  const std::uint32_t capacity = 1u << maxBits;
  std::vector<Slice> entries;  // code 258 + i is entries[i]
  BitReader reader(stream);
  unsigned width = 9;
  bool widened = false;  // the width stepped up right after the last code

  // Reads one code; false when it runs past the end where it may not.
  std::uint32_t code = 0;
  const auto next = [&]() {
    unsigned missing = 0;
    code = reader.Get(width, missing);
    if (missing == 0) return true;
    // An end code right after a step up may still have the old width. If the stream stops there,
    // the one missing top bit reads as 0 and the code is still 257.
    return missing == 1 && code == kEnd && widened;
  };
  const auto finish = [&]() {
    result.valid = true;
    // After a step up the end code counts as one bit narrower than it was read.
    result.endBit = reader.Position() - (widened ? 1 : 0);
    return result;
  };

  if (!next() || code != kClear) return result;
  for (;;) {
    // A clear code has just been read.
    width = 9;
    widened = false;
    entries.clear();
    if (!next()) return result;
    if (code == kEnd) {
      result.generationLengths.push_back(0);
      return finish();
    }
    // The table is empty after a clear code, so only a literal byte can follow.
    if (code > 255) return result;
    out.push_back(static_cast<std::uint8_t>(code));
    Slice old{out.size() - 1, 1};
    std::size_t length = 1;
    std::uint32_t nextCode = kFirstFree;
    for (;;) {
      if (!next()) return result;
      if (code == kEnd || code == kClear) break;
      // With 13 bits the table is full once `nextCode` reaches 8192; from then on only a clear or
      // end code is accepted.
      if (nextCode >= capacity || code > nextCode) return result;
      const std::size_t at = out.size();
      // The code names the entry this very step defines: the previous string plus its own first
      // byte. Clear, 'A', 258, end expands to "AAA".
      if (code == nextCode) {
        for (std::size_t i = 0; i < old.length; ++i) {
          const std::uint8_t b = out[old.offset + i];
          out.push_back(b);
        }
        const std::uint8_t first = out[old.offset];
        out.push_back(first);
      } else if (code < 256) {
        out.push_back(static_cast<std::uint8_t>(code));
      } else {
        const Slice s = entries[code - kFirstFree];
        for (std::size_t i = 0; i < s.length; ++i) {
          const std::uint8_t b = out[s.offset + i];
          out.push_back(b);
        }
      }
      // The previous string ends exactly at `at`, so one byte more takes in the first byte of the
      // current string.
      entries.push_back(Slice{at - old.length, old.length + 1});
      old = Slice{at, out.size() - at};
      ++nextCode;
      ++length;
      // Once entry 511 exists `nextCode` is 512, and the next code is read with 10 bits.
      widened = nextCode == (1u << width) && width < maxBits;
      if (widened) ++width;
    }
    result.generationLengths.push_back(length);
    if (code == kEnd) return finish();
  }
}

std::size_t FlushedBefore(std::size_t produced) {
  // A full block counts as written only when a further byte follows: 8192 bytes give 0, 8193 give
  // 8192.
  return produced == 0 ? 0 : (produced - 1) / 8192 * 8192;
}

// A line feed without a carriage return before it is ordinary text, 0x1A ends the file, and a
// final line end adds no empty line.
std::vector<Bytes> ModelLines(std::span<const std::uint8_t> file) {
  std::vector<Bytes> lines;
  std::size_t i = 0;
  const auto ended = [&] { return i >= file.size() || file[i] == 0x1A; };
  while (!ended()) {
    Bytes line;
    while (!ended()) {
      const std::uint8_t byte = file[i++];
      if (byte == 0x0D) {
        if (i < file.size() && file[i] == 0x0A) ++i;
        break;
      }
      // Bytes past 255 are dropped, but reading goes on to the line's end.
      if (line.size() < 255) line.push_back(byte);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

Bytes ModelDescramble(std::span<const std::uint8_t> text, std::uint8_t key) {
  Bytes plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // At most 510 is subtracted, so adding 512 keeps the sum positive. With key 5 a first byte of
    // 71 becomes 65.
    plain.push_back(static_cast<std::uint8_t>((text[i] + 512 - (i + 1) % 256 - key) % 256));
  }
  return plain;
}

Bytes ModelListingLine(std::span<const std::uint8_t> first,
                       std::span<const std::uint8_t> second) {
  Bytes line(78, ' ');
  for (std::size_t column = 1; column <= 78; ++column) {
    if (column <= first.size()) {
      line[column - 1] = first[column - 1];
    } else if (first.size() <= 44 && column >= first.size() + 2 && column <= 46) {
      line[column - 1] = '.';
    }
    // Written last, so the second text overwrites a first text that reaches column 48; its bytes
    // past the 31st are cut.
    if (column >= 48 && column - 47 <= second.size()) {
      line[column - 1] = second[column - 48];
    }
  }
  return line;
}

std::vector<std::size_t> ModelTitleOrder(const std::vector<Bytes>& texts) {
  const std::size_t n = texts.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Compares the raw first bytes, before the folding below, so 'a' sorts after 'Z' here.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const unsigned fa = texts[a].empty() ? 0 : texts[a][0];
    const unsigned fb = texts[b].empty() ? 0 : texts[b][0];
    return fa < fb;
  });

  std::vector<Bytes> keys;
  for (const Bytes& text : texts) {
    Bytes key = text;
    key.resize(std::min<std::size_t>(key.size(), 78));
    // Keys end up 50 to 78 bytes long, enough for the highest index a pass reads, 45.
    key.insert(key.end(), 50, '#');
    key.resize(std::min<std::size_t>(key.size(), 78));
    for (std::uint8_t& b : key) {
      if (b >= 'a' && b <= 'z') b = static_cast<std::uint8_t>(b - 0x20);
      if (b == 0x84) b = 0x8E;
      if (b == 0x81) b = 0x9A;
      if (b == 0x94) b = 0x99;
    }
    keys.push_back(std::move(key));
  }
  // Runs are formed by position k alone, whatever stands before it, so a pass can undo earlier
  // order: "ABZ" and "BBA" share their second letter, and pass 2 puts "BBA" first. A plain
  // alphabetical sort would therefore give another result, and the sequence of passes below must
  // stay as it is.
  const auto pass = [&](std::size_t k) {  // positions k and k + 1, from 1
    std::size_t start = 0;
    while (start < n) {
      std::size_t end = start + 1;
      while (end < n && keys[order[end]][k - 1] == keys[order[start]][k - 1]) ++end;
      std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(start),
                       order.begin() + static_cast<std::ptrdiff_t>(end),
                       [&](std::size_t a, std::size_t b) { return keys[a][k] < keys[b][k]; });
      start = end;
    }
  };
  for (std::size_t k = 1; k <= 45; ++k) pass(k);
  for (std::size_t k = 1; k <= 5; ++k) pass(k);
  for (int round = 0; round < 5; ++round) {
    for (std::size_t k = 1; k <= 3; ++k) pass(k);
  }
  return order;
}

Bytes ToBytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace film::fuzz
