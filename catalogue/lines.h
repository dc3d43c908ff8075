// Catalogue files as filmcat makes and reads them and the tests build
// them: plain text lines on one side, scrambled catalogue lines on the other.
//
// - Plain text: lines separated by LF or CR LF; a last line without one
//   still counts, and a final line end does not start another line.
// - Catalogue: line n is the plain line n scrambled with the line key of
//   line n (film::LineKey, lister/scramble.h), followed by CR LF. It is read
//   back by filmlist's own text-line rules (film::TextLines,
//   lister/text_lines.h): a line ends at CR (an LF right after it belongs to
//   the line end), 0x1A or the physical end ends the file, a line keeps its
//   first 255 bytes.
//
// These are plain functions over bytes in memory; the caller does the file
// input and output (a catalogue folder is read as a stream by
// catalogue/entries.h instead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lister/scramble.h"
#include "lister/text_lines.h"

namespace film::catalogue {

inline constexpr std::size_t kLineMax = kTextLineMax;

// The plain line `plain` scrambled as line `n` (from 1) of a catalogue
// file with the line keys `keys`, without a line end; only
// its first 255 bytes are taken.
[[nodiscard]] std::string ScrambledLine(std::string_view plain, std::size_t n,
                                        LineKeys keys);
// The stored line `stored` of line `n` descrambled to its plain text; only
// its first 255 bytes are taken.
[[nodiscard]] std::string DescrambledLine(std::string_view stored, std::size_t n,
                                          LineKeys keys);

// Splits plain text into its lines (without their line ends).
[[nodiscard]] std::vector<std::string> SplitPlainLines(std::string_view text);

// The line (from 1) of the first character beyond ASCII when `text` is
// valid UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF) and
// holds one; 0 when it holds none, or is not valid UTF-8 (as code page 437
// text with letters beyond ASCII nearly always is).
[[nodiscard]] std::size_t FirstUtf8BeyondAscii(std::string_view text);

// Splits a catalogue file into its stored (still scrambled) lines by the
// text-line rules.
[[nodiscard]] std::vector<std::string> SplitCatalogueLines(std::string_view bytes);

// What a plain line turns into when scrambled as line `n`, and what
// filmlist will then read back from the catalogue.
enum class LineProblem {
  kNone,
  kTooLong,        // more than 255 bytes: cannot be stored
  kHoldsLineEnd,   // its scrambled form holds a CR: read back as two lines
  kHoldsFileEnd,   // its scrambled form holds 0x1A: the catalogue ends there
};

// Scrambles `lines` into catalogue bytes (each line followed by CR LF).
// Lines longer than 255 bytes are not stored: the result is then empty and
// `problemLine` names the first (from 1). Otherwise `problemLine` names the
// first line whose scrambled form holds a CR or 0x1A (0 when none), and
// `problem` says which.
[[nodiscard]] std::string Scramble(const std::vector<std::string>& lines,
                                   LineKeys keys,
                                   std::size_t& problemLine,
                                   LineProblem& problem);

// Splits a catalogue file into its stored lines by the text-line rules, but
// reading on past a 0x1A as if it were an ordinary byte, so that the lines
// after one are not lost; a 0x1A that is the last byte of the file and
// starts a line is the DOS end mark and no line.
[[nodiscard]] std::vector<std::string> SplitCatalogueLinesPastEnd(std::string_view bytes);

// A line whose scrambled form holds a byte that filmlist does not read as
// part of the line: a CR (a line end) or 0x1A (the end of the file).
struct CutByte {
  std::size_t line = 0;      // from 1
  std::size_t position = 0;  // of the first such byte in the line, from 1
  std::uint8_t stored = 0;   // 0x0D or 0x1A
};
// Every line of `lines` (of at most 255 bytes each) whose scrambled form
// holds a CR or 0x1A, with the first such byte of each.
[[nodiscard]] std::vector<CutByte> CutBytes(const std::vector<std::string>& lines,
                                            LineKeys keys);

// Descrambles catalogue lines (as SplitCatalogueLines gives them) into plain
// text, each line followed by LF.
[[nodiscard]] std::string Descramble(const std::vector<std::string>& lines,
                                     LineKeys keys);

}  // namespace film::catalogue
