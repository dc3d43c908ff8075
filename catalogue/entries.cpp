// EntryReader: the two catalogue files read in step and descrambled.
#include "catalogue/entries.h"

#include "lister/scramble.h"

namespace film::catalogue {

// With three titles and two notes, the third call gives a title and an empty note, and the fourth
// returns false with count_ still 3.
bool EntryReader::Next(TextLine& title, TextLine& note) {
  const bool titleEnded = titles_.AtEnd();
  const bool noteEnded = notes_.AtEnd();
  if (titleEnded && noteEnded) return false;
  ++count_;
  // count_ is raised first, since line keys count from 1 and both files' lines n share one key.
  const std::uint8_t key = LineKey(count_, keys_);
  title = titleEnded ? TextLine() : ScrambleLine(kDescrambleMode, key, titles_.Next());
  note = noteEnded ? TextLine() : ScrambleLine(kDescrambleMode, key, notes_.Next());
  return true;
}

// Counts the entry just as Next does; otherwise a later Next would descramble with the key of an
// earlier line.
bool EntryReader::Skip() {
  const bool titleEnded = titles_.AtEnd();
  const bool noteEnded = notes_.AtEnd();
  if (titleEnded && noteEnded) return false;
  ++count_;
  if (!titleEnded) (void)titles_.Next();
  if (!noteEnded) (void)notes_.Next();
  return true;
}

// When both files have failed, only film1.inf is reported.
int EntryReader::Failed(int& error) const {
  error = titles_.Error() != 0 ? titles_.Error() : notes_.Error();
  return titles_.Error() != 0 ? 0 : (notes_.Error() != 0 ? 1 : -1);
}

// Drains the lines without touching count_, so Count() keeps its value, but Next and Skip return
// false afterwards.
bool EntryReader::ReadEnds(CatalogueEnds& ends) {
  while (!titles_.AtEnd()) (void)titles_.Next();
  while (!notes_.AtEnd()) (void)notes_.Next();
  FileLines::PastEnd titlesPast;
  FileLines::PastEnd notesPast;
  // `ends` is filled only after both calls succeed, so a failure leaves it unchanged.
  if (!titles_.ReadPastEnd(titlesPast) || !notes_.ReadPastEnd(notesPast)) return false;
  ends.titleLines = titles_.Count();
  ends.noteLines = notes_.Count();
  ends.titlesAfterEnd = titlesPast.bytes;
  ends.notesAfterEnd = notesPast.bytes;
  ends.titlesEndLine = titlesPast.markLine;
  ends.titlesLinesAfterEnd = titlesPast.linesAfter;
  ends.notesEndLine = notesPast.markLine;
  ends.notesLinesAfterEnd = notesPast.linesAfter;
  return true;
}

bool ReadCatalogueEnds(FolderFile& titles, FolderFile& notes, CatalogueEnds& ends) {
  // The key does not matter: no line is descrambled.
  EntryReader reader(titles, notes, LineKeys{});
  // The reader is local, so a caller learns of a failure but not which file or errno.
  return reader.ReadEnds(ends);
}

}  // namespace film::catalogue
