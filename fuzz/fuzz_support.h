// What the fuzz targets share: the property check that stops a run, a reader
// that turns fuzz bytes into choices, and small reference models built on
// other lines than the code under test (a CRC taken bit by bit, an LZW
// reader that keeps its strings as slices of its output, the text-line
// rules, the listing line and the title sort by their stated effect). The
// targets compare the real code against these models.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace film::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Stops the run with `what` on standard error when `condition` is false:
// libFuzzer reports the input as a crash, the replay test fails.
void Check(bool condition, std::string_view what);

// Hands out the fuzz bytes one choice at a time; once they run out every
// choice reads as 0.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}
  [[nodiscard]] std::uint8_t Byte();
  [[nodiscard]] std::uint16_t U16();  // little endian
  // The next `n` bytes, or as many as are left.
  [[nodiscard]] std::span<const std::uint8_t> Take(std::size_t n);
  [[nodiscard]] std::span<const std::uint8_t> Rest();
  [[nodiscard]] bool Empty() const { return next_ >= data_.size(); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t next_ = 0;
};

// CRC-16 (polynomial 0x1021, initial 0, most significant bit first, no
// reflection, no final inversion), one bit at a time.
[[nodiscard]] std::uint16_t ModelCrc(std::span<const std::uint8_t> bytes);

// --- Code streams --------------------------------------------------------

// Appends codes least significant bit first; the bits after the last code
// up to the end of its byte are 0.
class BitWriter {
 public:
  void Put(std::uint32_t code, unsigned width);
  [[nodiscard]] std::size_t BitCount() const { return bits_; }
  [[nodiscard]] const Bytes& Data() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t bits_ = 0;
};

// What a decoder that keeps to this engine's rules makes of a stream:
// - it must open with a clear code; after a clear code comes a literal or
//   the end code;
// - a string code may be at most the next free code, and none may follow
//   once the dictionary is full;
// - bits behind the end of the stream read as 0, but only the end code may
//   run past the end, by one bit, and only right after a width step (the
//   writer put it in the width of the code before it).
// For an invalid stream `output` holds the bytes of the codes before the
// one that cannot stand.
struct ModelStream {
  bool valid = false;
  Bytes output;
  // Codes in each generation, without its clear code and its closing code.
  std::vector<std::size_t> generationLengths;
  // Bit position after the end code in the writer's width (valid only).
  std::size_t endBit = 0;
};
[[nodiscard]] ModelStream ModelExpand(std::span<const std::uint8_t> stream,
                                      unsigned maxBits);

// The number of bytes an expansion that failed after decoding `produced`
// bytes has written: every full 8,192-byte block that a later byte pushed
// out of the buffer.
[[nodiscard]] std::size_t FlushedBefore(std::size_t produced);

// --- Text lines and the listing --------------------------------------------

// The lines of a file by the text-line rules: a line ends at CR (an LF right
// after it belongs to the line end), 0x1A or the physical end ends the file,
// a line keeps its first 255 bytes.
[[nodiscard]] std::vector<Bytes> ModelLines(std::span<const std::uint8_t> file);

// Byte i (from 1) of `text` less i and `key`, modulo 256.
[[nodiscard]] Bytes ModelDescramble(std::span<const std::uint8_t> text,
                                    std::uint8_t key);

// The 78-column listing line of a first and a second text.
[[nodiscard]] Bytes ModelListingLine(std::span<const std::uint8_t> first,
                                     std::span<const std::uint8_t> second);

// The listing order of entries whose first texts (cut to 78 bytes) are
// `texts`: element k names the entry (from 0) of listing line k. Stable sort
// on the first byte as stored (an empty text showing 0), keys made by
// padding with "#" and folding, then the 65 position passes, each a stable
// sort of every run sharing the byte at position k on the byte at k + 1.
[[nodiscard]] std::vector<std::size_t> ModelTitleOrder(
    const std::vector<Bytes>& texts);

[[nodiscard]] Bytes ToBytes(std::string_view text);

}  // namespace film::fuzz
