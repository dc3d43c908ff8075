// The text-line rules by which filmlist reads its files, in one place and
// free of any file: a line is the run of bytes up to a CR (0x0D); an LF
// directly after the CR belongs to the line end, an LF anywhere else is an
// ordinary byte. The byte 0x1A, or the physical end of the file, ends the
// file; a last line without a line end is still a line. A line yields at
// most its first 255 bytes; the rest of it, up to its line end, is skipped.
//
// LineScanner takes one line out of the bytes handed to it piece by piece,
// so that a buffered reader (TextFile) can feed it from its buffer and the
// in-memory reader (TextLines) from a whole file; both then read the same
// lines from the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/short_string.h"

namespace film {

inline constexpr std::uint8_t kLineEndByte = 0x0D;      // CR
inline constexpr std::uint8_t kLineEndFollower = 0x0A;  // LF, after a CR
inline constexpr std::uint8_t kFileEndByte = 0x1A;

inline constexpr std::size_t kTextLineMax = 255;
using TextLine = ShortString<kTextLineMax>;

// True when `next` (the first unread bytes of a file) holds nothing more to
// read: it is empty (the physical end) or starts with 0x1A.
[[nodiscard]] constexpr bool AtFileEnd(std::span<const std::uint8_t> next) {
  return next.empty() || next.front() == kFileEndByte;
}

// A new scanner is at the start of a line; it scans one line only.
class LineScanner {
 public:
  // Takes bytes of the current line from the front of `input` and returns
  // how many it used. It stops after the line end (a CR and an LF right
  // after it) and before a 0x1A, which it leaves unread; Done() then holds.
  // When `input` runs out first, the caller hands it the next bytes; at the
  // physical end of the file the caller takes Line() as it is. A CR that is
  // the last byte of `input` leaves the line open until the next byte shows
  // whether an LF follows.
  [[nodiscard]] std::size_t Scan(std::span<const std::uint8_t> input);

  [[nodiscard]] bool Done() const { return state_ == State::kDone; }
  // The line's first 255 bytes (of what was scanned so far while not Done).
  [[nodiscard]] const TextLine& Line() const { return line_; }

 private:
  enum class State : std::uint8_t { kInLine, kAfterLineEnd, kDone };
  TextLine line_;
  State state_ = State::kInLine;
};

// The lines of a whole file held in memory, read as filmlist reads a file
// from disk: Next() as long as AtEnd() is false; Next() at the end yields an
// empty line.
class TextLines {
 public:
  explicit TextLines(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  [[nodiscard]] bool AtEnd() const { return AtFileEnd(rest_); }
  [[nodiscard]] TextLine Next();

 private:
  std::span<const std::uint8_t> rest_;
};

}  // namespace film
