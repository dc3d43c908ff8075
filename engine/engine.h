// The compression engine's call interface: EngineCompress turns the bytes of
// one open file into an LZW code stream in another, EngineExpand turns such a
// stream back into the bytes. The caller opens both files, lends a work area
// for the dictionary and closes the files afterwards; the engine never opens,
// allocates or ends anything.
//
// Code stream: a headerless run of 9- to 13-bit codes, least significant bit
// first. 256 clears the dictionary and starts a generation, 257 ends the
// stream, 258 and above name dictionary strings. A full dictionary is
// followed by a clear code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"

namespace film {

// The engine's result record: three 16-bit words, written on success only.
struct CodecStats {
  std::uint16_t crc;           // CRC-16 of the uncompressed data
  std::uint16_t outBytesLow;   // low word of the bytes written
  std::uint16_t outBytesHigh;  // high word of the bytes written
};
static_assert(sizeof(CodecStats) == 6);

inline constexpr std::uint16_t kEngineSuccess = 0xFFFF;
inline constexpr std::uint16_t kEngineFailure = 0;

inline constexpr std::uint16_t kMaxCodeBits = 13;
inline constexpr std::uint16_t kClearCode = 256;
inline constexpr std::uint16_t kEndCode = 257;
inline constexpr std::uint16_t kFirstFreeCode = 258;

// Work area sizes for 13-bit codes: 5-byte trie nodes for compression,
// 3-byte entries for expansion, one per code.
inline constexpr std::size_t kCompressWorkAreaSize = 5u << kMaxCodeBits;  // 40,960
inline constexpr std::size_t kExpandWorkAreaSize = 3u << kMaxCodeBits;    // 24,576

// Buffer size of the engine's input and output buffers.
inline constexpr std::size_t kEngineBufferSize = 8192;

// Compresses everything from the current position of inputHandle to its end
// into a code stream written to outputHandle from streamOffset on.
// workArea: 16-byte aligned, 5 << maxBits bytes; maxBits: 9 to 13.
// Returns kEngineSuccess with `stats` filled, or kEngineFailure after a failed
// seek, read or write (including a write that stored fewer bytes than asked):
// the screen is blanked, the disk-error message goes to standard output and
// `stats` keeps its old value. Both files stay open.
[[nodiscard]] std::uint16_t EngineCompress(Platform& platform,
                                           FileHandle inputHandle,
                                           FileHandle outputHandle,
                                           std::uint32_t streamOffset,
                                           CodecStats& stats,
                                           std::uint8_t* workArea,
                                           std::uint16_t maxBits);

// Reads the code stream from streamOffset of inputHandle up to its end code
// and writes the expanded bytes to outputHandle from its current position.
// workArea: 16-byte aligned, 3 << maxBits bytes; maxBits: 9 to 13.
// Returns as EngineCompress. A damaged stream (a first code other than the
// clear code, a string code or a clear code right after a clear code, a
// code above the next free code, a generation that goes on after its
// dictionary is full, a stream that ends before its end code) takes the same
// disk-error path.
[[nodiscard]] std::uint16_t EngineExpand(Platform& platform,
                                         FileHandle inputHandle,
                                         FileHandle outputHandle,
                                         std::uint32_t streamOffset,
                                         CodecStats& stats,
                                         std::uint8_t* workArea,
                                         std::uint16_t maxBits);

// How the last call of EngineCompress or EngineExpand ended: kNone after a
// success, otherwise what sent it down the disk-error path.
enum class EngineFault : std::uint8_t {
  kNone,
  kSeekFailed,
  kReadFailed,
  kWriteFailed,  // a failed write or one that stored fewer bytes than asked
  // Expansion only: the code stream cannot have come from the encoder.
  kNoClearCodeFirst,    // the first code is not the clear code
  kStringAfterClear,    // a string code right after a clear code
  kClearAfterClear,     // a clear code right after a clear code
  kCodeAboveNextFree,   // a code above the next free code
  kPastFullDictionary,  // a generation goes on after its dictionary is full
  kEndsBeforeEndCode,   // the stream ends before its end code
};

// The fault of the last engine call (kNone before the first). For callers
// that want to say why a call failed; the entry points' results and
// messages do not depend on it.
[[nodiscard]] EngineFault LastEngineFault();

// CRC-16 with polynomial 0x1021, initial value `crc`, most significant bit
// first, no reflection, no final inversion. Crc16 of "123456789" is 0x31C3.
[[nodiscard]] std::uint16_t Crc16(std::span<const std::uint8_t> bytes,
                                  std::uint16_t crc = 0);

// The disk-error message, as it goes to standard output.
inline constexpr std::string_view kDiskErrorMessage =
    "\r\n\n\a"
    "SEVERE DISK I/O ERROR IN MODULE: ZEBU1213.OBJ COMPRESS/DECOMPRESS"
    "\r\n\n"
    "CLEANING UP AND RETURNING TO CALLING ROUTINE"
    "\r\n\n\a";

// The disk-error display, the one way every disk error of filmpack is shown,
// by the engine and by its callers alike: the screen is blanked, then
// kDiskErrorMessage goes to standard output.
void ShowDiskError(Platform& platform);

}  // namespace film
