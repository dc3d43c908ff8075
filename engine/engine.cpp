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
// A failed seek, read or write, a write that stores fewer bytes than asked
// and a code stream that cannot have come from the encoder all end the call
// the same way: the screen is blanked, the message goes to standard output
// and the entry point returns kEngineFailure with the stats untouched.
#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <cstring>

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

inline std::uint16_t CrcStep(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[(crc >> 8) ^ byte]);
}

constexpr std::uint32_t kBufferSize = kEngineBufferSize;
// Room behind each buffer so a 24-bit load or store near its end stays inside.
constexpr std::size_t kBufferSlack = 4;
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
  // Holds the longest string of a 13-bit dictionary (7,935 bytes).
  std::array<std::uint8_t, 1u << kMaxCodeBits> byteStack;

  Platform* platform;
  FileHandle inputHandle;
  FileHandle outputHandle;
  std::uint32_t streamOffset;
  CodecStats* stats;
  std::uint8_t* workArea;
  std::uint16_t maxBits;
  std::uint32_t dictCapacity;

  std::uint16_t crcValue;
  std::uint32_t outCount;  // bytes handed to the system for writing
  std::uint32_t inFill;    // valid bytes in inputBuffer (expansion)
};

Engine engine;

inline std::uint32_t Load16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

inline void Store16(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

[[noreturn]] void DiskErrorExit() { throw DiskError{}; }

// --- Buffered I/O ---------------------------------------------------------

// Writes bytes 0 to n - 1 of outputBuffer. A failure, or fewer bytes stored
// than asked, takes the disk-error path.
[[gnu::noinline]] void FlushOutput(std::size_t n) {
  engine.outCount += static_cast<std::uint32_t>(n);
  std::size_t written = 0;
  const DosError error = engine.platform->Write(
      engine.outputHandle, std::span(engine.outputBuffer.data(), n), written);
  if (error != DosError::kNone || written != n) DiskErrorExit();
}

// Reads up to n bytes of inputHandle to `into`; returns the count.
std::uint32_t ReadInput(std::uint8_t* into, std::uint32_t n) {
  std::size_t got = 0;
  if (engine.platform->Read(engine.inputHandle, std::span(into, n), got) !=
      DosError::kNone) {
    DiskErrorExit();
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

// Appends codes least significant bit first; flushes 8,188 or 8,189 bytes
// when the buffer is nearly full, keeping the partly filled byte.
struct CodeWriter {
  std::uint8_t* out;
  std::uint32_t bitPos = 0;
  std::uint32_t width = kFirstWidth;

  void Put(std::uint32_t code) {
    std::uint32_t j = bitPos >> 3;
    const std::uint32_t shift = bitPos & 7;
    if (j >= kFlushAt) {
      FlushOutput(j);
      out[0] = out[j];
      j = 0;
      bitPos = shift;
    }
    const std::uint32_t value = code << shift | (out[j] & ((1u << shift) - 1));
    out[j] = static_cast<std::uint8_t>(value);
    out[j + 1] = static_cast<std::uint8_t>(value >> 8);
    out[j + 2] = static_cast<std::uint8_t>(value >> 16);
    bitPos += width;
  }

  void Finish() const { FlushOutput((bitPos + 7) >> 3); }
};

void EncodeLoop() {
  std::uint8_t* const nodes = engine.workArea;
  const std::uint32_t capacity = engine.dictCapacity;
  const std::uint32_t maxBits = engine.maxBits;
  const std::uint8_t* const in = engine.inputBuffer.data();
  std::uint32_t inPos = 0;
  std::uint32_t inFill = 0;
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
  const auto readByte = [&](std::uint8_t& byte) {
    if (inPos >= inFill) {
      inFill = ReadInputBlock();
      inPos = 0;
      if (inFill == 0) return false;
    }
    byte = in[inPos++];
    crc = CrcStep(crc, byte);
    return true;
  };

  resetDictionary();
  writer.Put(kClearCode);
  std::uint8_t byte = 0;
  if (readByte(byte)) {
    std::uint32_t prefixCode = byte;
    while (readByte(byte)) {
      std::uint8_t* link = nodes + prefixCode * kNodeSize;  // firstChild
      std::uint32_t child = Load16(link);
      while (child != kNoNode) {
        std::uint8_t* const node = nodes + child * kNodeSize;
        if (node[4] == byte) break;
        link = node + 2;  // nextSibling
        child = Load16(link);
      }
      if (child != kNoNode) {
        prefixCode = child;
        continue;
      }
      const std::uint32_t n = nextCode;
      if (n < capacity) {
        Store16(link, n);
        std::uint8_t* const node = nodes + n * kNodeSize;
        Store16(node, kNoNode);
        Store16(node + 2, kNoNode);
        node[4] = byte;
        nextCode = n + 1;
      }
      writer.Put(prefixCode);
      if (n >= widthLimit) {
        if (writer.width < maxBits) {
          ++writer.width;
          widthLimit <<= 1;
        } else {
          writer.Put(kClearCode);
          resetDictionary();
        }
      }
      prefixCode = byte;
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
  DiskErrorExit();
}

// Expansion: writes the full output buffer and starts it afresh.
[[gnu::noinline]] void FlushFullOutput() { FlushOutput(kBufferSize); }

void DecodeLoop() {
  const std::uint8_t* const in = engine.inputBuffer.data();
  std::uint8_t* const out = engine.outputBuffer.data();
  std::uint8_t* const entries = engine.workArea;
  std::uint8_t* const stackEnd = engine.byteStack.data() + engine.byteStack.size();
  const std::uint32_t capacity = engine.dictCapacity;
  const std::uint32_t maxBits = engine.maxBits;
  std::uint32_t bitPos = 0;
  std::uint32_t validBits = FillInput() * 8;
  std::uint32_t width = kFirstWidth;
  std::uint32_t widthLimit = kFirstLimit;
  std::uint32_t nextCode = kFirstFreeCode;
  std::uint32_t outPos = 0;
  std::uint16_t crc = 0;

  const auto getCode = [&] {
    std::uint32_t j = bitPos >> 3;
    if (j >= kRefillAt) {
      validBits = RefillInput(j) * 8;
      bitPos &= 7;
      j = 0;
    }
    const std::uint32_t value = in[j] | in[j + 1] << 8 | in[j + 2] << 16;
    const std::uint32_t code = (value >> (bitPos & 7)) & ((1u << width) - 1);
    const std::uint32_t end = bitPos + width;
    if (end > validBits) {
      CheckPastEnd(code, bitPos, width, validBits, nextCode == widthLimit >> 1);
    }
    bitPos = end;
    return code;
  };
  const auto putBytes = [&](const std::uint8_t* bytes, std::uint32_t count) {
    while (count > 0) {
      if (outPos == kBufferSize) {
        FlushFullOutput();
        outPos = 0;
      }
      const std::uint32_t chunk = std::min(count, kBufferSize - outPos);
      std::uint8_t* const to = out + outPos;
      for (std::uint32_t i = 0; i < chunk; ++i) {
        to[i] = bytes[i];
        crc = CrcStep(crc, bytes[i]);
      }
      outPos += chunk;
      bytes += chunk;
      count -= chunk;
    }
  };

  std::uint32_t code = getCode();
  if (code != kClearCode) DiskErrorExit();
  while (code != kEndCode) {
    // At a clear code: a new generation starts with a literal.
    width = kFirstWidth;
    widthLimit = kFirstLimit;
    nextCode = kFirstFreeCode;
    code = getCode();
    if (code == kClearCode || code == kEndCode) continue;
    if (code > 255) DiskErrorExit();
    std::uint32_t oldCode = code;
    std::uint8_t firstByte = static_cast<std::uint8_t>(code);
    putBytes(&firstByte, 1);

    for (code = getCode(); code != kClearCode && code != kEndCode;
         code = getCode()) {
      if (nextCode >= capacity || code > nextCode) DiskErrorExit();
      std::uint8_t* top = stackEnd;
      std::uint32_t walkCode = code;
      if (code == nextCode) {
        *--top = firstByte;
        walkCode = oldCode;
      }
      while (walkCode > 255) {
        const std::uint8_t* const entry = entries + walkCode * kEntrySize;
        *--top = entry[2];
        walkCode = Load16(entry);
      }
      firstByte = static_cast<std::uint8_t>(walkCode);
      *--top = firstByte;
      putBytes(top, static_cast<std::uint32_t>(stackEnd - top));

      std::uint8_t* const entry = entries + nextCode * kEntrySize;
      Store16(entry, oldCode);
      entry[2] = firstByte;
      ++nextCode;
      oldCode = code;
      if (nextCode == widthLimit && width < maxBits) {
        ++width;
        widthLimit <<= 1;
      }
    }
  }
  if (outPos > 0) FlushOutput(outPos);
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
  engine.streamOffset = streamOffset;
  engine.stats = &stats;
  engine.workArea = workArea;
  engine.maxBits = maxBits;
  engine.dictCapacity = 1u << maxBits;
  engine.crcValue = 0;
  engine.outCount = 0;
  engine.inFill = 0;
  try {
    const FileHandle stream = compress ? outputHandle : inputHandle;
    if (platform.Seek(stream, streamOffset) != DosError::kNone) DiskErrorExit();
    if (compress) {
      EncodeLoop();
    } else {
      DecodeLoop();
    }
  } catch (const DiskError&) {
    platform.BlankScreen();
    platform.WriteStdout(std::span(
        reinterpret_cast<const std::uint8_t*>(kDiskErrorMessage.data()),
        kDiskErrorMessage.size()));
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

std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  for (const std::uint8_t byte : bytes) crc = CrcStep(crc, byte);
  return crc;
}

}  // namespace film
