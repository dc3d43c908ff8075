// Fuzz target: the text-line reader and the listing line on arbitrary
// catalogue bytes.
//
// The input is a catalogue file. Read line by line through TextFile, as
// filmlist reads film1.inf, it must give exactly the lines of the reference
// text-line rules (CR ends a line and takes one LF after it along, 0x1A or
// the physical end ends the file, a line keeps its first 255 bytes) and
// always come to an end; at the end a read yields an empty line and no
// error. The in-memory reader (TextLines) reads the same lines. Every line descrambles as the reference says and scrambles back.
// Each pair of neighbouring lines, descrambled, makes the listing line the
// reference makes (78 columns). Lines written back with WriteLine give the
// lines followed by CR LF, and read again give the same lines. No handle
// is left open.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/short_string.h"
#include "fuzz/fuzz_support.h"
#include "lister/listing_line.h"
#include "lister/scramble.h"
#include "lister/text_file.h"
#include "lister/text_lines.h"
#include "tests/support/memory_platform.h"

namespace {

using namespace film;
using namespace film::fuzz;

// Reads every line of `name` the way filmlist reads film1.inf.
std::vector<Bytes> ReadAll(MemoryPlatform& platform, std::string_view name,
                           std::size_t size) {
  std::vector<Bytes> lines;
  TextFile file(platform);
  Check(file.OpenForReading(name) == DosError::kNone, "the catalogue opens");
  ShortString<255> line;
  for (;;) {
    bool atEnd = false;
    Check(file.AtEnd(atEnd) == DosError::kNone, "testing for the end succeeds");
    if (atEnd) break;
    Check(file.ReadLine(line) == DosError::kNone, "reading a line succeeds");
    lines.emplace_back(line.bytes().begin(), line.bytes().end());
    Check(lines.size() <= size, "reading comes to an end");
  }
  for (int i = 0; i < 2; ++i) {
    line.Assign(std::string_view("junk"));
    Check(file.ReadLine(line) == DosError::kNone && line.empty(),
          "a read at the end yields an empty line and no error");
    bool atEnd = false;
    Check(file.AtEnd(atEnd) == DosError::kNone && atEnd, "the end stays the end");
  }
  Check(file.Close() == DosError::kNone, "the catalogue closes");
  return lines;
}

ShortString<255> Short(const Bytes& bytes) { return ShortString<255>(bytes); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes file(data, data + size);
  MemoryPlatform platform;
  platform.AddFile("film1.inf", file);

  const std::vector<Bytes> lines = ReadAll(platform, "film1.inf", size);
  Check(lines == ModelLines(file), "the lines are those of the text-line rules");
  std::vector<Bytes> inMemory;
  for (TextLines reader(file); !reader.AtEnd() && inMemory.size() <= size;) {
    const TextLine line = reader.Next();
    inMemory.emplace_back(line.bytes().begin(), line.bytes().end());
  }
  Check(inMemory == lines, "the in-memory reader reads the same lines");

  std::vector<Bytes> plain;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const auto key = static_cast<std::uint8_t>(n * 37 + (size & 0xFF));
    const ShortString<255> text = Short(lines[n]);
    const ShortString<255> descrambled = ScrambleLine(kDescrambleMode, key, text);
    const Bytes expected = ModelDescramble(lines[n], key);
    Check(Bytes(descrambled.bytes().begin(), descrambled.bytes().end()) == expected,
          "descrambling subtracts position and key");
    const ShortString<255> back = ScrambleLine(kScrambleMode, key, descrambled);
    Check(back.view() == text.view(), "scrambling undoes descrambling");
    Check(ScrambleLine('D', key, text).view() == text.view(), "another mode changes nothing");
    plain.push_back(expected);
  }

  ListingLine listing;
  for (std::size_t n = 0; n < plain.size(); ++n) {
    const Bytes& second = n + 1 < plain.size() ? plain[n + 1] : Bytes{};
    listing.Assign(std::string_view("x"));
    BlankListingLine(listing);
    FormatListingLine(listing, Short(plain[n]), Short(second));
    Check(Bytes(listing.bytes().begin(), listing.bytes().end()) ==
              ModelListingLine(plain[n], second),
          "the listing line has its 78 columns");
  }

  {
    TextFile out(platform);
    Check(out.Create("copy.txt") == DosError::kNone, "the copy is created");
    for (const Bytes& line : lines) {
      Check(out.WriteLine(line) == DosError::kNone, "a line is written");
    }
    Check(out.Close() == DosError::kNone, "the copy closes");
  }
  Bytes written;
  for (const Bytes& line : lines) {
    written.insert(written.end(), line.begin(), line.end());
    written.push_back(0x0D);
    written.push_back(0x0A);
  }
  Check(platform.FileContents("copy.txt") == written, "each line written is followed by CR LF");
  Check(ReadAll(platform, "copy.txt", written.size()) == lines, "written lines read back as they were");
  Check(platform.OpenHandleCount() == 0, "no handle is left open");
  return 0;
}
