// Fuzz target: valid code streams that the encoder would not write.
//
// The input steers a generator that writes a stream code by code, keeping
// its own dictionary as slices of the bytes it means the stream to stand
// for. It makes what a reader that keeps to the width rule must accept
// although the encoder never writes it:
// - generations of every length from 1 to a full dictionary, the length
//   picked at random, at the last code of a width band or next to it, and
//   a last one of none (the end code right after a clear code);
// - clear codes before the dictionary is full, in the reader's width;
// - the end code in the width of the code before it (at a band edge one
//   bit narrower than the reader takes) or in the reader's width, and, when
//   asked, a short generation of literals put in front so that the stream
//   ends exactly on a byte boundary (the end code's missing top bit then
//   lies behind the end);
// - string codes anywhere from 258 up to the next free code.
// A clear code right after a clear code is never made: no encoder writes
// one, and the engine refuses it as a damaged stream. The maximum code
// width is picked from 9 to 13. The engine must expand every such stream to
// the bytes the generator intended, with their CRC and length in the stats,
// and the reference decoder must agree.
//
// Input: byte 0 picks the width (bits 0-2, mod 5) and the byte-boundary end
// (bit 3); then per generation a plan byte (bits 0-1 the length kind, bit 2
// last generation, bit 3 end code in the reader's width) with its length
// bytes, then per code a choice byte and its operand.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "fuzz/engine_call.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace film;
using namespace film::fuzz;

constexpr std::size_t kMaxGenerations = 64;
constexpr std::size_t kMaxCodes = std::size_t{1} << 17;
constexpr std::size_t kMaxOutput = std::size_t{1} << 20;

struct Slice {
  std::size_t offset;
  std::size_t length;
};

class Generator {
 public:
  explicit Generator(unsigned maxBits) : maxBits_(maxBits) {}

  // Writes one generation of `length` codes (its clear code is already out)
  // and then the end code or the next clear code.
  void Generation(ByteReader& reader, std::size_t length, bool last,
                  bool endInReaderWidth) {
    width_ = 9;
    widened_ = false;
    nextCode_ = kFirstFreeCode;
    entries_.clear();
    for (std::size_t i = 0; i < length; ++i) {
      if (i == 0) {
        const std::uint8_t literal = reader.Byte();
        Emit(literal);
        expected_.push_back(literal);
        old_ = Slice{expected_.size() - 1, 1};
        continue;
      }
      std::uint32_t code = Choose(reader, i);
      if (expected_.size() + LengthOf(code) > kMaxOutput) code = i % 256;
      Emit(code);
      Append(code);
    }
    if (last) {
      const bool narrower = widened_ && !endInReaderWidth;
      codes_.emplace_back(kEndCode, narrower ? width_ - 1 : width_);
    } else {
      Emit(kClearCode);
    }
  }

  void Start() { codes_.emplace_back(kClearCode, 9); }

  // Puts a short generation of literals, closed by a clear code, behind the
  // first clear code, so that the stream ends on a byte boundary.
  void AlignEnd() {
    std::size_t bits = 0;
    for (const auto& [code, width] : codes_) bits += width;
    std::size_t added = (8 - bits % 8) % 8;  // codes of 9 bits, mod 8
    if (added == 0) return;
    if (added == 1) added += 8;  // at least one literal before the clear code
    std::vector<std::pair<std::uint32_t, unsigned>> front(added - 1, {'a', 9});
    front.emplace_back(kClearCode, 9);
    codes_.insert(codes_.begin() + 1, front.begin(), front.end());
    expected_.insert(expected_.begin(), added - 1, 'a');
  }

  [[nodiscard]] Bytes Stream() const {
    BitWriter writer;
    for (const auto& [code, width] : codes_) writer.Put(code, width);
    return writer.Data();
  }
  [[nodiscard]] const Bytes& Expected() const { return expected_; }
  [[nodiscard]] std::size_t CodeCount() const { return codes_.size(); }
  [[nodiscard]] std::size_t FullLength() const { return (std::size_t{1} << maxBits_) - 257; }

 private:
  std::uint32_t Choose(ByteReader& reader, std::size_t i) {
    switch (reader.Byte() % 4) {
      case 0:
        return reader.Byte();
      case 1:
        return nextCode_;
      case 2:
        return kFirstFreeCode + reader.U16() % (nextCode_ - kFirstFreeCode + 1);
      default:
        return nextCode_ > kFirstFreeCode ? nextCode_ - 1 : static_cast<std::uint32_t>(i % 256);
    }
  }

  [[nodiscard]] std::size_t LengthOf(std::uint32_t code) const {
    if (code < 256) return 1;
    if (code == nextCode_) return old_.length + 1;
    return entries_[code - kFirstFreeCode].length;
  }

  void Emit(std::uint32_t code) { codes_.emplace_back(code, width_); }

  // The bytes of a code after the first of a generation, and the entry it
  // defines: the string of the code before it and this string's first byte.
  void Append(std::uint32_t code) {
    const std::size_t at = expected_.size();
    if (code < 256) {
      expected_.push_back(static_cast<std::uint8_t>(code));
    } else {
      const Slice from = code == nextCode_ ? old_ : entries_[code - kFirstFreeCode];
      for (std::size_t i = 0; i < from.length; ++i) {
        const std::uint8_t byte = expected_[from.offset + i];
        expected_.push_back(byte);
      }
      if (code == nextCode_) {
        const std::uint8_t first = expected_[old_.offset];
        expected_.push_back(first);
      }
    }
    entries_.push_back(Slice{at - old_.length, old_.length + 1});
    old_ = Slice{at, expected_.size() - at};
    ++nextCode_;
    widened_ = nextCode_ == (1u << width_) && width_ < maxBits_;
    if (widened_) ++width_;
  }

  unsigned maxBits_;
  unsigned width_ = 9;
  bool widened_ = false;
  std::uint32_t nextCode_ = kFirstFreeCode;
  std::vector<Slice> entries_;
  Slice old_{0, 0};
  Bytes expected_;
  std::vector<std::pair<std::uint32_t, unsigned>> codes_;
};

std::size_t GenerationLength(ByteReader& reader, std::uint8_t kind, unsigned maxBits,
                             std::size_t full) {
  switch (kind) {
    case 0:
      return 0;
    case 1: {
      // The last code of a band is code number 2^w - 258, so the band ends
      // after 2^w - 257 codes; also one code before or after that.
      const unsigned band = 9 + reader.Byte() % (maxBits - 8);
      const std::size_t edge = (std::size_t{1} << band) - 257;
      const std::size_t length = edge + reader.Byte() % 3 - 1;
      return std::min(std::max<std::size_t>(length, 1), full);
    }
    case 2:
      return 1 + reader.U16() % full;
    default:
      return 1 + reader.Byte() % 32;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader reader(std::span<const std::uint8_t>(data, size));
  const std::uint8_t header = reader.Byte();
  const unsigned maxBits = 9 + (header & 7u) % 5;
  const bool alignEnd = (header & 8u) != 0;

  Generator generator(maxBits);
  generator.Start();
  for (std::size_t g = 0;; ++g) {
    const std::uint8_t plan = reader.Byte();
    std::size_t length = GenerationLength(reader, plan & 3u, maxBits, generator.FullLength());
    const bool last = (plan & 4u) != 0 || reader.Empty() || g + 1 == kMaxGenerations ||
                      generator.CodeCount() > kMaxCodes;
    if (length == 0 && !last) length = 1;  // no clear code right after a clear code
    generator.Generation(reader, length, last, (plan & 8u) != 0);
    if (last) break;
  }
  if (alignEnd) generator.AlignEnd();

  const Bytes stream = generator.Stream();
  const Bytes& expected = generator.Expected();
  const auto bits = static_cast<std::uint16_t>(maxBits);
  const EngineCall call = RunEngine(Direction::kExpand, stream, bits);
  Check(call.ok, "a valid stream is accepted");
  Check(call.output == expected, "the stream expands to the bytes it was made for");
  Check(call.stats.crc == ModelCrc(expected), "the stats carry the CRC of the bytes");
  Check(OutBytes(call.stats) == expected.size(), "the stats carry the expanded length");

  const ModelStream model = ModelExpand(stream, maxBits);
  Check(model.valid && model.output == expected, "the reference decoder agrees");
  return 0;
}
