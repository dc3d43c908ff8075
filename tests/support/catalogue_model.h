// What the filmlist tests, the fault sweeps, the hostile tests and the
// calling-program tests build their fixtures and expectations from:
// catalogue lines that read back whole, catalogue files scrambled with each
// entry's key, and the listing line a pair of plain texts must give.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "catalogue/lines.h"

namespace film::test {

// `text` with each byte that would scramble to CR or 0x1A as line `entry`
// raised by one, so that the line reads back whole.
inline std::string CleanLine(std::string text, std::size_t entry, LineKeys keys) {
  const std::string stored = catalogue::ScrambledLine(text, entry, keys);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '\r' || stored[i] == '\x1A') ++text[i];
  }
  return text;
}

// A catalogue file of plain lines, each scrambled with its entry's key.
inline std::string ScrambledCatalogue(const std::vector<std::string>& lines,
                                      LineKeys keys) {
  std::size_t problemLine = 0;
  catalogue::LineProblem problem{};
  std::string bytes = catalogue::Scramble(lines, keys, problemLine, problem);
  EXPECT_EQ(problem, catalogue::LineProblem::kNone) << "fixture line " << problemLine;
  return bytes;
}

// The 78-column listing line of two plain texts, without its line end: the
// first text from column 1, dots from two columns behind it up to column
// 46, the second text's first 31 bytes from column 48, spaces up to column
// 78 (the fuzz targets' model, as text).
inline std::string ExpectedListingLine(std::string_view first, std::string_view second) {
  const fuzz::Bytes line = fuzz::ModelListingLine(fuzz::ToBytes(first), fuzz::ToBytes(second));
  return {line.begin(), line.end()};
}

}  // namespace film::test
