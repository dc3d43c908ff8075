// The compression engine: LZW with codes growing from 9 to maxBits bits over
// the engine's own two 8,192-byte buffers, a CRC-16 of the uncompressed data,
// and one disk-error path that abandons a call from any depth.
//
// All state lives in one static record (Engine below); nothing but the
// contents of the buffers survives a call. The encoder keeps its dictionary
// as a trie of 5-byte nodes in the caller's work area, the decoder as 3-byte
// (prefix, suffix) entries. While a loop runs it keeps its coder registers
// (code width, next code, bit position, CRC) in locals; the record holds what
// the out-of-line I/O routines share with it.
//
// Speed comes from the shape of the loops, not from the dictionary: the
// encoder takes its bytes straight from the input buffer a block at a time,
// the CRC runs over each block as it passes through a buffer (sixteen bytes
// a step by carry-less multiplication where the processor has it, else
// eight through tables; the same value as one byte at a time), a code goes into the output
// buffer as one 24-bit store, and the decoder copies each string from its
// stack to the output buffer in one move. The decoder takes two codes a
// step where it can and walks their chains side by side, without a branch
// per byte, so that the loads of one walk overlap those of the other and a
// walk's end costs one unforeseen branch per two codes. Everything rare
// (refills, flushes, width steps, a full dictionary) sits outside the
// per-byte path.
//
// A failed seek, read or write, a write that stores fewer bytes than asked
// and a code stream that cannot have come from the encoder all end the call
// the same way: the screen is blanked, the message goes to standard output
// and the entry point returns kEngineFailure with the stats untouched. What
// it was is kept for LastEngineFault.
#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace film {
namespace {

constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned reg = i << 8;
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 0x8000u) != 0 ? (reg << 1) ^ 0x1021u : reg << 1;
    }
    table[i] = static_cast<std::uint16_t>(reg);
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x1021 && kCrcTable[255] == 0x1EF0);

constexpr std::uint16_t CrcStep(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[(crc >> 8) ^ byte]);
}

// kCrcSlices[k][x]: the CRC register after the byte x and k zero bytes, from
// 0. The CRC is linear, so eight bytes at once are the XOR of one lookup per
// byte, the running value folded into the first two.
using CrcSlices = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr CrcSlices MakeCrcSlices() {
  CrcSlices slices{};
  slices[0] = kCrcTable;
  for (std::size_t k = 1; k < slices.size(); ++k) {
    for (unsigned x = 0; x < 256; ++x) {
      slices[k][x] = CrcStep(slices[k - 1][x], 0);
    }
  }
  return slices;
}

constexpr CrcSlices kCrcSlices = MakeCrcSlices();

// The CRC of a block of bytes, eight at a time through the tables.
std::uint16_t CrcSliced(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
  const std::uint8_t* const end8 = bytes + (count & ~std::size_t{7});
  for (; bytes != end8; bytes += 8) {
    crc = static_cast<std::uint16_t>(
        kCrcSlices[7][bytes[0] ^ (crc >> 8)] ^ kCrcSlices[6][bytes[1] ^ (crc & 0xFF)] ^
        kCrcSlices[5][bytes[2]] ^ kCrcSlices[4][bytes[3]] ^ kCrcSlices[3][bytes[4]] ^
        kCrcSlices[2][bytes[5]] ^ kCrcSlices[1][bytes[6]] ^ kCrcSlices[0][bytes[7]]);
  }
  for (std::size_t i = 0; i < (count & 7); ++i) crc = CrcStep(crc, bytes[i]);
  return crc;
}

#if defined(__x86_64__)
// x^n mod the CRC polynomial, as 16 bits.
constexpr std::uint64_t PowerMod(unsigned n) {
  std::uint32_t reg = 1;  // x^0
  for (unsigned i = 0; i < n; ++i) {
    reg <<= 1;
    if ((reg & 0x10000u) != 0) reg ^= 0x11021u;
  }
  return reg;
}

// Sixteen bytes as one 128-bit number, the first byte on top.
[[gnu::target("ssse3")]] inline __m128i LoadReversed(const std::uint8_t* at, __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
}

// The same CRC 16 bytes a step with carry-less multiplication. The bytes
// seen so far, as a polynomial, are kept reduced to 128 bits that are
// congruent to it modulo the CRC polynomial: a step multiplies the two
// halves by x^192 and x^128 (mod the polynomial), each a product of at most
// 80 bits, and adds the next 16 bytes. The CRC of those 128 bits, taken
// through the tables, is the CRC of the bytes; the running value goes into
// the first two bytes, as in the tables' step.
[[gnu::target("pclmul,ssse3")]] std::uint16_t CrcFolded(std::uint16_t crc,
                                                        const std::uint8_t* bytes,
                                                        std::size_t count) {
  if (count < 32) return CrcSliced(crc, bytes, count);
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i factors = _mm_set_epi64x(static_cast<long long>(PowerMod(192)),
                                         static_cast<long long>(PowerMod(128)));
  const std::uint64_t crcHigh = static_cast<std::uint64_t>(crc) << 48U;
  __m128i sum = _mm_xor_si128(LoadReversed(bytes, reverse),
                              _mm_set_epi64x(static_cast<long long>(crcHigh), 0));
  const std::uint8_t* const end = bytes + (count & ~std::size_t{15});
  for (bytes += 16; bytes != end; bytes += 16) {
    sum = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(sum, factors, 0x11),
                                      _mm_clmulepi64_si128(sum, factors, 0x00)),
                        LoadReversed(bytes, reverse));
  }
  alignas(16) std::array<std::uint8_t, 16> folded{};
  _mm_store_si128(reinterpret_cast<__m128i*>(folded.data()), _mm_shuffle_epi8(sum, reverse));
  return CrcSliced(CrcSliced(0, folded.data(), folded.size()), bytes, count & 15);
}
#endif

// The CRC of a block of bytes as it passes through a buffer.
std::uint16_t CrcBlock(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
#if defined(__x86_64__)
  static const bool folds = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  if (folds) return CrcFolded(crc, bytes, count);
#endif
  return CrcSliced(crc, bytes, count);
}

constexpr std::uint32_t kBufferSize = kEngineBufferSize;
// Room behind each buffer and the decoder's stack, so that a 32-bit load or
// store near the end of the data, or a 16-byte copy of a short string, stays
// inside. Bytes in this room are never written to a file.
constexpr std::size_t kBufferSlack = 16;
constexpr std::uint32_t kShortString = 16;
constexpr std::size_t kStackSize = std::size_t{1} << kMaxCodeBits;
// The writer flushes when the next code would start at this byte or later,
// the reader refills when the next code starts at this byte or later.
constexpr std::uint32_t kFlushAt = 8188;
constexpr std::uint32_t kRefillAt = 8187;

constexpr std::uint16_t kNoNode = 0xFFFF;
constexpr std::size_t kNodeSize = 5;   // firstChild, nextSibling, suffix
constexpr std::size_t kEntrySize = 3;  // prefix, suffix
constexpr std::size_t kRootBytes = 256 * kNodeSize;
constexpr std::uint32_t kFirstWidth = 9;
constexpr std::uint32_t kFirstLimit = 1u << kFirstWidth;

// Thrown by DiskErrorExit, caught only at the entry points.
struct DiskError {};

struct Engine {
  std::array<std::uint8_t, kBufferSize + kBufferSlack> inputBuffer;
  std::array<std::uint8_t, kBufferSize + kBufferSlack> outputBuffer;
  // Two stacks, each holding the longest string of a 13-bit dictionary
  // (7,935 bytes), pushed from its end down.
  std::array<std::uint8_t, 2 * (kStackSize + kBufferSlack)> byteStack;

  Platform* platform;
  FileHandle inputHandle;
  FileHandle outputHandle;
  CodecStats* stats;
  std::uint8_t* workArea;
  std::uint16_t maxBits;
  std::uint32_t dictCapacity;

  std::uint16_t crcValue;
  std::uint32_t outCount;  // bytes handed to the system for writing
  std::uint32_t inFill;    // valid bytes in inputBuffer (expansion)
  EngineFault fault;       // why the last call took the disk-error path
};

Engine engine;

inline std::uint32_t Load16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

inline void Store16(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

// Loads four bytes, low byte first.
inline std::uint32_t Load32(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t value = 0;
    std::memcpy(&value, p, sizeof value);
    return value;
  } else {
    return Load16(p) | Load16(p + 2) << 16;
  }
}

// Stores four bytes, low byte first.
inline void Store32(std::uint8_t* p, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &value, sizeof value);
  } else {
    Store16(p, value);
    Store16(p + 2, value >> 16);
  }
}

[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void DiskErrorExit(EngineFault fault) {
  engine.fault = fault;
  throw DiskError{};
}

// --- Buffered I/O ---------------------------------------------------------

// Writes bytes 0 to n - 1 of outputBuffer. A failure, or fewer bytes stored
// than asked, takes the disk-error path.
[[gnu::noinline]] void FlushOutput(std::size_t n) {
  engine.outCount += static_cast<std::uint32_t>(n);
  std::size_t written = 0;
  const DosError error = engine.platform->Write(
      engine.outputHandle, std::span(engine.outputBuffer.data(), n), written);
  if (error != DosError::kNone || written != n) DiskErrorExit(EngineFault::kWriteFailed);
}

// Reads up to n bytes of inputHandle to `into`; returns the count.
std::uint32_t ReadInput(std::uint8_t* into, std::uint32_t n) {
  std::size_t got = 0;
  if (engine.platform->Read(engine.inputHandle, std::span(into, n), got) !=
      DosError::kNone) {
    DiskErrorExit(EngineFault::kReadFailed);
  }
  return static_cast<std::uint32_t>(std::min<std::size_t>(got, n));
}

// Compression: the next block of input, 8,192 bytes asked. Returns the count,
// 0 at the end of the input.
[[gnu::noinline]] std::uint32_t ReadInputBlock() {
  return ReadInput(engine.inputBuffer.data(), kBufferSize);
}

// Expansion: the three bytes behind the valid ones read as 0, so a code
// that runs past the end of the stream sees zero bits there.
void ClearBehindFill() {
  std::memset(engine.inputBuffer.data() + engine.inFill, 0, 3);
}

// Expansion: the first 8,192 bytes of the stream. Returns the valid count.
std::uint32_t FillInput() {
  engine.inFill = ReadInput(engine.inputBuffer.data(), kBufferSize);
  ClearBehindFill();
  return engine.inFill;
}

// Expansion: keeps bytes j to 8,191 at the front and reads j bytes behind
// them in one request. When an earlier read already met the end of the file
// nothing is read. Returns the new valid count.
[[gnu::noinline]] std::uint32_t RefillInput(std::uint32_t j) {
  std::uint8_t* const buffer = engine.inputBuffer.data();
  const std::uint32_t kept = kBufferSize - j;
  const bool full = engine.inFill == kBufferSize;
  std::memmove(buffer, buffer + j, kept);
  engine.inFill = engine.inFill > j ? engine.inFill - j : 0;
  if (full) engine.inFill = kept + ReadInput(buffer + kept, j);
  ClearBehindFill();
  return engine.inFill;
}

// --- Encoder ----------------------------------------------------------------

// Writes the first j bytes of the code buffer and keeps byte j, the partly
// filled one, as its new byte 0.
[[gnu::noinline]] void FlushCodes(std::uint32_t j) {
  FlushOutput(j);
  engine.outputBuffer[0] = engine.outputBuffer[j];
}

// Appends codes least significant bit first. A code goes in as one 24-bit
// value (the code shifted past the bits already in its first byte, ORed
// with that byte) stored as a 32-bit word: the bits above a code are always
// 0, so the store needs no read of the bytes behind. Flushes 8,188 or 8,189
// bytes when the buffer is nearly full.
struct CodeWriter {
  std::uint8_t* out;
  std::uint32_t bitPos = 0;
  std::uint32_t width = kFirstWidth;

  void Put(std::uint32_t code) {
    if ((bitPos >> 3) >= kFlushAt) [[unlikely]] {
      FlushCodes(bitPos >> 3);
      bitPos &= 7;
    }
    std::uint8_t* const at = out + (bitPos >> 3);
    Store32(at, code << (bitPos & 7) | at[0]);
    bitPos += width;
  }

  void Finish() const { FlushOutput((bitPos + 7) >> 3); }
};

void EncodeLoop() {
  std::uint8_t* const nodes = engine.workArea;
  const std::uint32_t maxBits = engine.maxBits;
  const std::uint8_t* const in = engine.inputBuffer.data();
  std::uint16_t crc = 0;
  std::uint32_t widthLimit = kFirstLimit;
  std::uint32_t nextCode = kFirstFreeCode;
  CodeWriter writer{engine.outputBuffer.data()};

  const auto resetDictionary = [&] {
    std::memset(nodes, 0xFF, kRootBytes);
    writer.width = kFirstWidth;
    widthLimit = kFirstLimit;
    nextCode = kFirstFreeCode;
  };
  // The next block of input, its CRC taken; 0 bytes at the end of the input.
  const auto readBlock = [&] {
    const std::uint32_t got = ReadInputBlock();
    crc = CrcBlock(crc, in, got);
    return got;
  };
  // Stores the string `link` leads to plus `byte` under the code n.
  const auto addNode = [&](std::size_t link, std::uint32_t n, std::uint32_t byte) {
    Store16(nodes + link, n);
    std::uint8_t* const node = nodes + n * kNodeSize;
    Store32(node, 0xFFFF'FFFFu);  // firstChild and nextSibling: none
    node[4] = static_cast<std::uint8_t>(byte);
    nextCode = n + 1;
  };
  // After a string that was not found: its code goes out, the width steps
  // up, or a full dictionary is followed by a clear code.
  const auto endOfBand = [&](std::uint32_t prefixCode) {
    writer.Put(prefixCode);
    if (writer.width < maxBits) {
      ++writer.width;
      widthLimit <<= 1;
    } else {
      writer.Put(kClearCode);
      resetDictionary();
    }
  };

  engine.outputBuffer[0] = 0;  // the first code is stored over byte 0
  resetDictionary();
  writer.Put(kClearCode);
  std::uint32_t got = readBlock();
  if (got > 0) {
    std::uint32_t prefixCode = in[0];
    const std::uint8_t* p = in + 1;
    for (;;) {
      const std::uint8_t* const end = in + got;
      while (p != end) {
        const std::uint32_t byte = *p++;
        // Walk the children of prefixCode, oldest first; `link` is the field
        // that points at the child being tried.
        std::size_t link = prefixCode * kNodeSize;  // firstChild
        std::uint32_t child = Load16(nodes + link);
        while (child != kNoNode) {
          const std::size_t at = child * kNodeSize;
          if (nodes[at + 4] == byte) break;
          link = at + 2;  // nextSibling
          child = Load16(nodes + link);
        }
        if (child != kNoNode) {
          prefixCode = child;
          continue;
        }
        const std::uint32_t n = nextCode;
        if (n < widthLimit) [[likely]] {
          addNode(link, n, byte);
          writer.Put(prefixCode);
        } else {
          // n is the last code of its band, or the dictionary is full and
          // nothing is stored.
          if (n < engine.dictCapacity) addNode(link, n, byte);
          endOfBand(prefixCode);
        }
        prefixCode = byte;
      }
      got = readBlock();
      if (got == 0) break;
      p = in;
    }
    writer.Put(prefixCode);
  }
  writer.Put(kEndCode);
  writer.Finish();
  engine.crcValue = crc;
}

// --- Decoder ----------------------------------------------------------------

// A code whose bits run past the end of the stream. The writer puts the end
// code in the width of the code before it, while the reader has already
// stepped up when that code was the last of its band: then the end code's top
// bit lies beyond a stream that ends on a byte boundary and reads as 0.
// Nothing else may run past the end.
[[gnu::noinline]] void CheckPastEnd(std::uint32_t code, std::uint32_t bitPos,
                                    std::uint32_t width, std::uint32_t validBits,
                                    bool justWidened) {
  if (code == kEndCode && justWidened && bitPos + width - 1 <= validBits) return;
  DiskErrorExit(EngineFault::kEndsBeforeEndCode);
}

// Expansion: writes the first n bytes of the output buffer, their CRC taken
// on the way out.
[[gnu::noinline]] void WriteOutputBlock(std::uint32_t n, std::uint16_t& crc) {
  crc = CrcBlock(crc, engine.outputBuffer.data(), n);
  FlushOutput(n);
}

void DecodeLoop() {
  const std::uint8_t* const in = engine.inputBuffer.data();
  std::uint8_t* const out = engine.outputBuffer.data();
  std::uint8_t* const entries = engine.workArea;
  // The ends of the two stacks.
  std::uint8_t* const stackA = engine.byteStack.data() + kStackSize;
  std::uint8_t* const stackB = stackA + kBufferSlack + kStackSize;
  const std::uint32_t capacity = engine.dictCapacity;
  const std::uint32_t maxBits = engine.maxBits;
  std::uint32_t bitPos = 0;
  std::uint32_t validBits = FillInput() * 8;
  std::uint32_t width = kFirstWidth;
  std::uint32_t widthLimit = kFirstLimit;
  std::uint32_t nextCode = kFirstFreeCode;
  std::uint32_t outPos = 0;
  std::uint16_t crc = 0;

  // Takes the next code from a 32-bit load at its first byte; only the low
  // 24 bits of it can hold bits of the code.
  const auto getCode = [&] {
    std::uint32_t j = bitPos >> 3;
    if (j >= kRefillAt) [[unlikely]] {
      validBits = RefillInput(j) * 8;
      bitPos &= 7;
      j = 0;
    }
    const std::uint32_t code = (Load32(in + j) >> (bitPos & 7)) & (widthLimit - 1);
    const std::uint32_t end = bitPos + width;
    if (end > validBits) [[unlikely]] {
      CheckPastEnd(code, bitPos, width, validBits, nextCode == widthLimit >> 1);
    }
    bitPos = end;
    return code;
  };
  // A string that does not fit behind outPos: fill the buffer, write it,
  // go on at its start.
  const auto putAcrossBlocks = [&](const std::uint8_t* bytes, std::uint32_t count) {
    while (count > 0) {
      if (outPos == kBufferSize) {
        WriteOutputBlock(kBufferSize, crc);
        outPos = 0;
      }
      const std::uint32_t chunk = std::min(count, kBufferSize - outPos);
      std::memcpy(out + outPos, bytes, chunk);
      outPos += chunk;
      bytes += chunk;
      count -= chunk;
    }
  };
  const auto putString = [&](const std::uint8_t* bytes, std::uint32_t count) {
    if (count <= kBufferSize - outPos) [[likely]] {
      if (count <= kShortString) {
        std::memcpy(out + outPos, bytes, kShortString);
      } else {
        std::memcpy(out + outPos, bytes, count);
      }
      outPos += count;
    } else {
      putAcrossBlocks(bytes, count);
    }
  };

  std::uint32_t code = getCode();
  if (code != kClearCode) DiskErrorExit(EngineFault::kNoClearCodeFirst);
  while (code != kEndCode) {
    // At a clear code: a new generation starts with a literal, or the stream
    // ends. The encoder never writes a clear code right after a clear code.
    width = kFirstWidth;
    widthLimit = kFirstLimit;
    nextCode = kFirstFreeCode;
    code = getCode();
    if (code == kEndCode) continue;
    if (code > 255) [[unlikely]] {
      DiskErrorExit(code == kClearCode ? EngineFault::kClearAfterClear
                                       : EngineFault::kStringAfterClear);
    }
    std::uint32_t oldCode = code;
    std::uint8_t firstByte = static_cast<std::uint8_t>(code);
    putAcrossBlocks(&firstByte, 1);

    code = getCode();
    while (code != kClearCode && code != kEndCode) {
      if (nextCode >= capacity || code > nextCode) [[unlikely]] {
        DiskErrorExit(nextCode >= capacity ? EngineFault::kPastFullDictionary
                                           : EngineFault::kCodeAboveNextFree);
      }
      const std::uint32_t n = nextCode;
      // The code after this one, when it can be taken now without a read,
      // in the same width, and names a string of the step after this one.
      std::uint32_t next = kEndCode;
      if (n + 1 < capacity && n + 1 != widthLimit && (bitPos >> 3) < kRefillAt &&
          bitPos + width <= validBits) {
        next = (Load32(in + (bitPos >> 3)) >> (bitPos & 7)) & (widthLimit - 1);
      }
      if (next <= n + 1 && next != kClearCode && next != kEndCode) {
        bitPos += width;
        // Two strings at once, each on its own stack. The second never
        // needs the first's walk, except for the first byte of the first
        // when it ends in it (the code names the entry this step or the
        // one before defines); that byte's place is kept and filled after.
        std::uint8_t* topA = stackA;
        std::uint32_t a = code;
        if (code == n) {
          *--topA = firstByte;
          a = oldCode;
        }
        std::uint8_t* topB = stackB;
        std::uint32_t b = next;
        const bool endsInFirstA = next >= n;
        if (endsInFirstA) {
          --topB;
          if (next == n) {
            b = oldCode;
          } else {
            b = a;
            if (code == n) *--topB = firstByte;
          }
        }
        while ((a | b) > 255) {
          // A walk that is done reads the other's entry and keeps its place:
          // its mask is 0, the other's all ones.
          const std::uint32_t goA = 0u - static_cast<std::uint32_t>(a > 255);
          const std::uint32_t goB = 0u - static_cast<std::uint32_t>(b > 255);
          const std::size_t atA = ((a & goA) | (b & ~goA)) * kEntrySize;
          const std::size_t atB = ((b & goB) | (a & ~goB)) * kEntrySize;
          const std::uint32_t prefixA = Load16(entries + atA);
          const std::uint32_t prefixB = Load16(entries + atB);
          topA[-1] = entries[atA + 2];
          topA -= goA & 1;
          topB[-1] = entries[atB + 2];
          topB -= goB & 1;
          a = (prefixA & goA) | (a & ~goA);
          b = (prefixB & goB) | (b & ~goB);
        }
        const std::uint8_t firstA = static_cast<std::uint8_t>(a);
        *--topA = firstA;
        firstByte = static_cast<std::uint8_t>(b);
        *--topB = firstByte;
        if (endsInFirstA) stackB[-1] = firstA;
        putString(topA, static_cast<std::uint32_t>(stackA - topA));
        putString(topB, static_cast<std::uint32_t>(stackB - topB));
        std::uint8_t* const entry = entries + n * kEntrySize;
        Store16(entry, oldCode);
        entry[2] = firstA;
        Store16(entry + kEntrySize, code);
        entry[kEntrySize + 2] = firstByte;
        nextCode = n + 2;
        oldCode = next;
      } else {
        std::uint8_t* top = stackA;
        std::uint32_t walkCode = code;
        if (code == n) {
          *--top = firstByte;
          walkCode = oldCode;
        }
        while (walkCode > 255) {
          const std::size_t at = walkCode * kEntrySize;
          *--top = entries[at + 2];
          walkCode = Load16(entries + at);
        }
        firstByte = static_cast<std::uint8_t>(walkCode);
        *--top = firstByte;
        putString(top, static_cast<std::uint32_t>(stackA - top));

        std::uint8_t* const entry = entries + n * kEntrySize;
        Store16(entry, oldCode);
        entry[2] = firstByte;
        nextCode = n + 1;
        oldCode = code;
      }
      if (nextCode == widthLimit && width < maxBits) {
        ++width;
        widthLimit <<= 1;
      }
      code = getCode();
    }
  }
  if (outPos > 0) WriteOutputBlock(outPos, crc);
  engine.crcValue = crc;
}

// --- Entry frame ------------------------------------------------------------

std::uint16_t RunCall(bool compress, Platform& platform, FileHandle inputHandle,
                      FileHandle outputHandle, std::uint32_t streamOffset,
                      CodecStats& stats, std::uint8_t* workArea,
                      std::uint16_t maxBits) {
  engine.platform = &platform;
  engine.inputHandle = inputHandle;
  engine.outputHandle = outputHandle;
  engine.stats = &stats;
  engine.workArea = workArea;
  engine.maxBits = maxBits;
  engine.dictCapacity = 1u << maxBits;
  engine.crcValue = 0;
  engine.outCount = 0;
  engine.inFill = 0;
  engine.fault = EngineFault::kNone;
  try {
    const FileHandle stream = compress ? outputHandle : inputHandle;
    if (platform.Seek(stream, streamOffset) != DosError::kNone) {
      DiskErrorExit(EngineFault::kSeekFailed);
    }
    if (compress) {
      EncodeLoop();
    } else {
      DecodeLoop();
    }
  } catch (const DiskError&) {
    ShowDiskError(platform);
    return kEngineFailure;
  }
  engine.stats->crc = engine.crcValue;
  engine.stats->outBytesLow = static_cast<std::uint16_t>(engine.outCount);
  engine.stats->outBytesHigh = static_cast<std::uint16_t>(engine.outCount >> 16);
  return kEngineSuccess;
}

}  // namespace

std::uint16_t EngineCompress(Platform& platform, FileHandle inputHandle,
                             FileHandle outputHandle, std::uint32_t streamOffset,
                             CodecStats& stats, std::uint8_t* workArea,
                             std::uint16_t maxBits) {
  return RunCall(true, platform, inputHandle, outputHandle, streamOffset, stats,
                 workArea, maxBits);
}

std::uint16_t EngineExpand(Platform& platform, FileHandle inputHandle,
                           FileHandle outputHandle, std::uint32_t streamOffset,
                           CodecStats& stats, std::uint8_t* workArea,
                           std::uint16_t maxBits) {
  return RunCall(false, platform, inputHandle, outputHandle, streamOffset, stats,
                 workArea, maxBits);
}

EngineFault LastEngineFault() { return engine.fault; }

void ShowDiskError(Platform& platform) {
  platform.BlankScreen();
  platform.WriteStdout(std::span(
      reinterpret_cast<const std::uint8_t*>(kDiskErrorMessage.data()),
      kDiskErrorMessage.size()));
}

std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  for (const std::uint8_t byte : bytes) crc = CrcStep(crc, byte);
  return crc;
}

}  // namespace film
