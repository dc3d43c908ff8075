// filmcall check: every packed file film1 ... film5 of a folder decoded by
// the engine into a sink that keeps nothing but the count, the CRC and, on
// request, whether the bytes equal the text file beside the packed file.
// Both files are read as streams through the engine's own buffers: the
// memory a check takes does not grow with the files.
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
#include <span>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "catalogue/folder.h"
#include "filmcall/output_format.h"
#include "filmcall/reporter.h"
#include "platform/files.h"

namespace film::call {

using catalogue::CatalogueFolder;
using catalogue::FolderFile;

// The length of a code stream up to the end of its end code, found by
// following the code widths alone (as the decoder steps them) over the
// stream's bytes handed in order. The end code is counted in the width the
// writer gave it: after a width step the writer puts it one bit narrower
// than the reader takes it, and only its low bits are looked at then. Says
// nothing about whether the stream is whole; that is the decoder's verdict.
class StreamEnd {
 public:
  explicit StreamEnd(unsigned maxBits = kMaxCodeBits) : maxBits_(maxBits) {}
  // The next bytes of the stream.
  void Feed(std::span<const std::uint8_t> bytes);
  // True once the end code has been met.
  [[nodiscard]] bool Found() const { return found_; }
  // The stream's bytes up to and with its end code (when Found()).
  [[nodiscard]] std::uint64_t Bytes() const { return (endBit_ + 7) / 8; }

 private:
  enum class State : std::uint8_t { kFirst, kAfterClear, kInGeneration };
  void Restart();

  unsigned maxBits_;
  std::uint64_t bits_ = 0;      // bits taken as codes so far
  std::uint64_t register_ = 0;  // bits not taken yet, the earliest lowest
  unsigned held_ = 0;           // how many
  unsigned width_ = 9;
  std::uint32_t limit_ = 512;
  std::uint32_t next_ = kFirstFreeCode;
  State state_ = State::kFirst;
  bool found_ = false;
  std::uint64_t endBit_ = 0;
};

// What decoding one packed file found.
struct DecodeResult {
  bool whole = false;
  EngineFault fault = EngineFault::kNone;  // when not whole
  int readError = 0;             // errno of a failed read of the packed file
  std::uint64_t bytes = 0;       // decoded bytes (when whole)
  std::uint16_t crc = 0;         // their CRC-16 (when whole)
  std::uint64_t streamBytes = 0;  // the stream's bytes up to its end code (when whole)
  std::uint64_t fileBytes = 0;    // the packed file's bytes (when whole)
  // With a text file to compare against:
  int againstError = 0;              // errno of a failed read of it
  bool same = false;                 // the decoded bytes equal it
  std::uint64_t firstDifference = 0;  // offset of the first differing byte
  std::uint64_t againstBytes = 0;     // its size and CRC-16
  std::uint16_t againstCrc = 0;
};

// Decodes the packed file `stream` (read from its start) into nothing;
// with `against`, also compares the decoded bytes with it, read from its
// start to its end.
[[nodiscard]] DecodeResult DecodeInto(FolderFile& stream, FolderFile* against);

// What decoding one packed file of a folder found: the one way check and
// unpack decode a packed file and compare it with its text file.
struct PackedCheck {
  enum class State : std::uint8_t {
    kAbsent,      // no file of that name
    kUnreadable,  // it cannot be opened or read (`reason`)
    kDamaged,     // the decoder found the stream not whole (`reason`)
    kWhole,
  };
  State state = State::kAbsent;
  std::string reason;
  // With a comparison asked for: the text file beside it, opened for the
  // comparison (Found(), or Error() says why not; ENOENT: missing).
  FolderFile text;
  DecodeResult result;  // what the decoder found, once the file was opened
};

// Decodes the packed file `name` (a DOS name) of `folder`; with `against`,
// compares the decoded bytes with the text file `name` + ".inf" beside it
// (result.same, result.againstError) when that one opens.
[[nodiscard]] PackedCheck CheckPacked(const files::Folder& folder, std::string_view name,
                                      bool against);

// The phrase for a fault of a damaged stream, e.g. "the stream ends before
// its end code".
[[nodiscard]] std::string_view DescribeFault(EngineFault fault);

// check on `folder`: one line per packed file present to report.Out(), each written
// as soon as its file has been decoded, sizes in plain digits ("15283
// bytes"). Returns the status of Outcome::kDone when every file is whole,
// of Outcome::kNo when a packed file is damaged or with `against` differs
// from its text file, or of Outcome::kCatalogue when a packed file, or with
// `against` its text file, cannot be read or there is no packed file (a
// status that outweighs a damaged file; the lines say which file is which),
// or Outcome::kTrouble when the output cannot be written, said through
// `report`. With `format` kJsonl, one JSON object per file
// instead of each line: "file" ("film2"), "state" ("whole", "damaged",
// "unreadable"); for a whole file "bytes", "crc" ("0x1D0F") and
// "trailing_bytes" (after the end code), with `against` also "against"
// ("film2.inf") and "same" (true, false, or null with "against_reason" when
// the text file cannot be read), and for a different one "against_bytes",
// "against_crc" and "first_difference" (from 1); for the others "reason".
[[nodiscard]] int CheckFolder(const CatalogueFolder& folder, bool against,
                              const Reporter& report, OutputFormat format = OutputFormat::kText);

}  // namespace film::call
