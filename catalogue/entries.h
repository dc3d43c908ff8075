// The entries of a catalogue: entry n is line n of film1.inf (its title)
// and line n of film2.inf (its note), each read by filmlist's text-line
// rules (FileLines, catalogue/folder.h) and descrambled with the line key of
// line n (lister/scramble.h), as filmlist reads them. Both files are read in
// step as streams; nothing is kept but the current entry.
//
// A file may end before the other: its lines then read as empty. What tells
// that a catalogue was cut or spoilt: the files hold different numbers of
// lines, or bytes follow the 0x1A that ended one of them (CatalogueEnds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalogue/folder.h"
#include "common/film_set.h"
#include "lister/scramble.h"
#include "lister/text_lines.h"

namespace film::catalogue {

// What the ends of the two files say, once both have been read to the end.
struct CatalogueEnds {
  std::size_t titleLines = 0;        // lines of film1.inf
  std::size_t noteLines = 0;         // lines of film2.inf
  std::uint64_t titlesAfterEnd = 0;  // bytes after the 0x1A that ended film1.inf
  std::uint64_t notesAfterEnd = 0;   // the same for film2.inf
  // When bytes follow the 0x1A that ended film1.inf: the line (from 1) that
  // holds it, and the lines after that one, counted by the text-line rules
  // as if every 0x1A were an ordinary byte (0 and 0 otherwise).
  std::size_t titlesEndLine = 0;
  std::size_t titlesLinesAfterEnd = 0;
  std::size_t notesEndLine = 0;         // the same for film2.inf
  std::size_t notesLinesAfterEnd = 0;
  // True when the files do not hold one entry per line pair: different
  // numbers of lines, or bytes past an end mark.
  [[nodiscard]] bool Cut() const {
    return titleLines != noteLines || titlesAfterEnd != 0 || notesAfterEnd != 0;
  }
};

class EntryReader {
 public:
  // Reads `titles` (film1.inf) and `notes` (film2.inf), both open and at
  // their start, with the line keys `keys`. The files must
  // outlive the reader.
  EntryReader(FolderFile& titles, FolderFile& notes, LineKeys keys)
      : titles_(titles), notes_(notes), keys_(keys) {}

  // True when film1.inf has no more lines.
  [[nodiscard]] bool TitlesEnded() { return titles_.AtEnd(); }

  // Takes the next entry, descrambled, into `title` and `note` (empty for a
  // file that has ended); false, with both left alone, when both files have
  // ended.
  [[nodiscard]] bool Next(TextLine& title, TextLine& note);
  // Moves past the next entry without descrambling it; false when both
  // files have ended.
  [[nodiscard]] bool Skip();
  // How many entries Next and Skip have taken.
  [[nodiscard]] std::size_t Count() const { return count_; }

  // The index (0: film1.inf, 1: film2.inf) of a file whose reading failed,
  // with its errno in `error`; -1 (error 0) when none has. A failed read
  // ends that file.
  [[nodiscard]] int Failed(int& error) const;

  // Reads both files to their ends (taking no more entries) and says what
  // their ends hold. False when a read fails (Failed() then says which).
  [[nodiscard]] bool ReadEnds(CatalogueEnds& ends);

 private:
  FileLines titles_;
  FileLines notes_;
  LineKeys keys_;
  std::size_t count_ = 0;
};

// Reads `titles` (film1.inf) and `notes` (film2.inf), both open and at
// their start, to their ends as streams and says what the ends hold; false
// when a read fails.
[[nodiscard]] bool ReadCatalogueEnds(FolderFile& titles, FolderFile& notes, CatalogueEnds& ends);

}  // namespace film::catalogue
