// The words of the catalogue library's results (see catalogue_words.h).
#include "filmcall/catalogue_words.h"
#include "filmcall/words.h"

#include <cstdint>
#include <cstring>

#include "catalogue/cp437.h"
#include "lister/text_lines.h"
#include "lister/title_sort.h"
#include "platform/ascii.h"

namespace film::call {

// Turns the data the catalogue library returns into message text, building longer sentences from
// shorter pieces: a move or a refusal can take in the description of a cut, which in turn takes in
// an ordinal and the wording of the stored byte. Titles arrive in code page 437 and are converted
// as they are quoted, while file names pass through Visible. The functions here share no state and
// need no order of calls; they return their text and leave the writing to the caller.
std::string_view FieldName(catalogue::Field field) { return field == catalogue::Field::kTitle ? "title" : "note"; }

std::string Ordinal(std::size_t n) {
  // The last two digits decide first, because 11 to 13 keep "th" whatever their last digit: 111
  // leaves 11 and gives "111th", while 121 leaves 21 and gives "121st".
  const std::size_t lastTwo = n % 100;
  std::string_view suffix = "th";
  if (lastTwo < 11 || lastTwo > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + std::string(suffix);
}

std::string QuotedTitle(std::string_view text) {
  std::string quoted = "\"";
  catalogue::AppendCp437AsUtf8(text, quoted);
  quoted += '"';
  return quoted;
}

std::string StoredByte(std::uint8_t stored) {
  // Any value other than kFileEndByte is worded as CR, so a caller must pass only one of these two
  // bytes.
  return stored == kFileEndByte ? "0x1A, which ends the file for filmlist"
                                : "CR, which ends a line for filmlist";
}

std::string DescribeCut(std::size_t line, const catalogue::Cut& cut) {
  std::string text = "at line " + std::to_string(line) + " ";
  text += cut.field == catalogue::Field::kTitle ? "its " + Ordinal(cut.byte) + " byte"
                                     : "the " + Ordinal(cut.byte) + " byte of its note";
  return text + " would be stored as " + StoredByte(cut.stored);
}

std::string DescribeMove(const catalogue::Move& move) {
  std::string text = QuotedTitle(move.title) + " is entry " + std::to_string(move.to) +
                     " now, not " + std::to_string(move.from) + ": ";
  // cutAtFrom tells which member is read: `cut` when it is set, `with` otherwise. The cut is
  // described at the old number, the line the entry had to leave.
  text += move.cutAtFrom ? DescribeCut(move.from, move.cut)
                         : "it changed places with " + QuotedTitle(move.with);
  return text;
}

std::string DescribeRefusal(const catalogue::Refusal& refusal, std::string_view word) {
  std::string text = std::string(word) + " " + std::to_string(refusal.entry);
  // Used only by the reasons that concern one field's content; the two cut reasons name the entry
  // by its quoted title instead.
  const std::string field = ", " + std::string(FieldName(refusal.field)) + ": ";
  switch (refusal.reason) {
    case catalogue::Reason::kNone:
      return text;
    case catalogue::Reason::kHoldsCarriageReturn:
      return text + field + "holds a line break (CR), which a catalogue line cannot hold";
    case catalogue::Reason::kHoldsLineFeed:
      return text + field + "holds a line break (LF), which a catalogue line cannot hold";
    case catalogue::Reason::kHoldsNul:
      return text + field + "holds the byte 0, which a catalogue line cannot hold";
    case catalogue::Reason::kTooLong:
      return text + field + std::to_string(refusal.length) +
             " bytes in code page 437, more than the " + std::to_string(catalogue::kFieldMax) +
             " a catalogue line holds";
    case catalogue::Reason::kCutInPlace:
      return text + " " + QuotedTitle(refusal.title) + ": " + DescribeCut(refusal.line, refusal.cut) +
             ", and the order is to be kept";
    case catalogue::Reason::kNoPlace: {
      const std::string_view of = refusal.cut.field == catalogue::Field::kTitle ? "its" : "its note's";
      // cut.byte counts from 1, so the 9th byte is at index 8. A 0 would wrap to the largest
      // size_t, which the bounds check below turns into a message without the character.
      const std::size_t at = refusal.cut.byte - 1;
      const std::string_view fieldText =
          refusal.cut.field == catalogue::Field::kTitle ? std::string_view(refusal.title)
                                             : std::string_view(refusal.note);
      std::string character;
      if (at < fieldText.size()) {
        // Code page 437 has one byte per character, so the byte's position also serves as the
        // character's. The cast keeps a byte such as 0x81 at index 129 where plain char is signed
        // and would give a negative one.
        character = " \"" +
                    std::string(catalogue::kCp437Utf8[static_cast<std::uint8_t>(fieldText[at])].view()) + "\"";
      }
      return text + " " + QuotedTitle(refusal.title) + ": " + DescribeCut(refusal.line, refusal.cut) +
             ", and no line near it takes it and the entry there whole; respell " +
             std::string(of) + " " + Ordinal(refusal.cut.byte) + " character" + character;
    }
  }
  // Reached only with a reason outside the enumerators above, since each case returns; the text
  // then names just the entry.
  return text;
}

std::string EntryLimitNote(std::size_t entries) {
  // The count is not compared with the limit here, so the caller decides when the note applies.
  return std::to_string(entries) + " entries: filmlist lists at most " +
         std::to_string(kEntryLimit) + ", so filmcall list fails on this catalogue until it has " +
         std::to_string(kEntryLimit) + " or fewer";
}

std::string NamedCharacter(char32_t character, std::string_view spelled, bool article) {
  const std::string code = CodePointName(character);
  const bool control = character < 0x20 || (character >= 0x7F && character < 0xA0);
  std::string named;
  if (article) named = control ? "the control character " : "the character ";
  // One that would steer the terminal or turn the line around is named
  // by its number alone.
  if (control || Visible(spelled) != spelled) return named + code;
  return named + std::string(spelled) + " (" + code + ")";
}

std::string ReadOnlyRefusal(const std::vector<std::string>& names) {
  std::vector<std::string> shown;
  shown.reserve(names.size());
  for (const std::string& name : names) shown.push_back(Visible(name));
  return JoinNames(shown) + Is(shown.size()) +
         " read-only, and a read-only catalogue file is never replaced";
}

std::string LockRefusal(const catalogue::FolderLock& lock) {
  switch (lock.State()) {
    case catalogue::FolderLock::Status::kTaken:
      return "";
    case catalogue::FolderLock::Status::kHeld: {
      const FolderLockHolder& holder = lock.Holder();
      std::string line = "another run is working in this folder";
      // A pid of 0 means no holder is known, and a user name alone is then not shown either.
      if (holder.pid != 0) {
        line += " (";
        if (!holder.user.empty()) line += "user " + holder.user + ", ";
        line += "process " + std::to_string(holder.pid) + ")";
      }
      return line;
    }
    case catalogue::FolderLock::Status::kFailed:
      break;
  }
  return std::string("the folder could not be locked: ") + std::strerror(lock.Error());
}

}  // namespace film::call
