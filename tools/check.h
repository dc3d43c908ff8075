// filmcall check: every packed file film1 ... film5 of a folder decoded by
// the engine into a sink that keeps nothing but the count, the CRC and, on
// request, whether the bytes equal the text file beside the packed file.
//
// What "whole" promises: the packed format carries no check data, so the
// decoder can tell only what cannot have come from the encoder. A stream cut
// short, or one holding a code that cannot stand at its place, is always
// found; a changed byte that still forms a valid stream decodes to other
// bytes without any sign. Comparing with the text files (against) closes
// that gap where they are at hand.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/engine.h"
#include "tools/catalogue_folder.h"

namespace film::call {

// What decoding one packed file found.
struct DecodeResult {
  bool whole = false;
  EngineFault fault = EngineFault::kNone;  // when not whole
  std::uint32_t bytes = 0;                 // decoded bytes (when whole)
  std::uint16_t crc = 0;                   // their CRC-16 (when whole)
  bool same = false;                       // the decoded bytes equal `against`
  std::uint32_t firstDifference = 0;       // offset of the first differing byte
};

// Decodes `stream` (a packed file's bytes) into nothing; with `against`,
// also compares the decoded bytes with it.
[[nodiscard]] DecodeResult DecodeInto(std::string_view stream, const std::string* against);

// The phrase for a fault of a damaged stream, e.g. "the stream ends before
// its end code".
[[nodiscard]] std::string_view DescribeFault(EngineFault fault);

// check on `folder`: one line per packed file present to `out`. Fails when a
// packed file is damaged or unreadable (or, with `against`, differs from its
// text file or that cannot be read), when there is none, or when `out`
// cannot be written.
[[nodiscard]] int CheckFolder(const CatalogueFolder& folder, bool against, std::ostream& out,
                              std::ostream& err);

}  // namespace film::call
