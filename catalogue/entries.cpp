// EntryReader: the two catalogue files read in step and descrambled.
#include "catalogue/entries.h"

#include "lister/scramble.h"

namespace film::catalogue {

bool EntryReader::Next(TextLine& title, TextLine& note) {
  const bool titleEnded = titles_.AtEnd();
  const bool noteEnded = notes_.AtEnd();
  if (titleEnded && noteEnded) return false;
  ++count_;
  const std::uint8_t key = LineKey(count_, keyStart_, keyPeriod_);
  title = titleEnded ? TextLine() : ScrambleLine(kDescrambleMode, key, titles_.Next());
  note = noteEnded ? TextLine() : ScrambleLine(kDescrambleMode, key, notes_.Next());
  return true;
}

bool EntryReader::Skip() {
  const bool titleEnded = titles_.AtEnd();
  const bool noteEnded = notes_.AtEnd();
  if (titleEnded && noteEnded) return false;
  ++count_;
  if (!titleEnded) (void)titles_.Next();
  if (!noteEnded) (void)notes_.Next();
  return true;
}

int EntryReader::Failed(int& error) const {
  error = titles_.Error() != 0 ? titles_.Error() : notes_.Error();
  return titles_.Error() != 0 ? 0 : (notes_.Error() != 0 ? 1 : -1);
}

bool EntryReader::ReadEnds(CatalogueEnds& ends) {
  while (!titles_.AtEnd()) (void)titles_.Next();
  while (!notes_.AtEnd()) (void)notes_.Next();
  const long long titlesAfter = titles_.BytesAfterEnd();
  const long long notesAfter = notes_.BytesAfterEnd();
  if (titlesAfter < 0 || notesAfter < 0) return false;
  ends.titleLines = titles_.Count();
  ends.noteLines = notes_.Count();
  ends.titlesAfterEnd = static_cast<std::uint64_t>(titlesAfter);
  ends.notesAfterEnd = static_cast<std::uint64_t>(notesAfter);
  return true;
}

}  // namespace film::catalogue
