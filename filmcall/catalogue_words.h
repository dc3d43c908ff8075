// The words of the catalogue library's results: what filmcall says of a
// field, an entry that changed its number, a refusal of the writer, a
// read-only catalogue file, a character of a title and a folder lock that
// was not taken. The library
// returns data only (catalogue::Move, Refusal, Cut, FolderLock); its texts
// are made here, in UTF-8 and without a line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/folder_lock.h"
#include "catalogue/writer.h"

namespace film::call {

// "title" or "note".
[[nodiscard]] std::string_view FieldName(catalogue::Field field);

// "1st", "2nd", "3rd", "4th", "11th", "21st", ...
[[nodiscard]] std::string Ordinal(std::size_t n);

// `text` (code page 437) in UTF-8 within double quotes.
[[nodiscard]] std::string QuotedTitle(std::string_view text);

// What a byte stored as `stored` (0x1A or CR) does to filmlist's reading:
// "0x1A, which ends the file for filmlist", "CR, which ends a line for
// filmlist". The one wording of a cut line, for filmcall and filmcat.
[[nodiscard]] std::string StoredByte(std::uint8_t stored);

// "at line 7 its 9th byte would be stored as 0x1A, which ends the file for
// filmlist" (the note: "the 9th byte of its note"; a CR: "... stored as " and
// StoredByte).
[[nodiscard]] std::string DescribeCut(std::size_t line, const catalogue::Cut& cut);

// "\"Die Straße\" is entry 8 now, not 7: at line 7 its 9th byte ...", or for
// the entry that made room: "\"Abc\" is entry 7 now, not 8: it changed places
// with \"Die Straße\"".
[[nodiscard]] std::string DescribeMove(const catalogue::Move& move);

// Why `refusal` stops the write, naming the entry as "<word> N" (e.g. "entry
// 7", or "row 7" for a caller whose rows are the entries).
[[nodiscard]] std::string DescribeRefusal(const catalogue::Refusal& refusal,
                                          std::string_view word = "entry");

// The one refusal of a write over read-only catalogue files (`names`, as
// spelled in the folder, shown safely): "film1.inf is read-only, and a
// read-only catalogue file is never replaced" ("film1.inf and film2.inf
// are read-only, ..." for both). The line that mends them is ChmodLine's.
[[nodiscard]] std::string ReadOnlyRefusal(const std::vector<std::string>& names);

// The one note for a catalogue of more than kEntryLimit entries.
[[nodiscard]] std::string EntryLimitNote(std::size_t entries);

// How a message names `character`, whose UTF-8 spelling is `spelled`:
// "the character „ (U+201E)"; a control character (C0, C1 or DEL) by its
// number alone, "the control character U+009B", so that it never reaches
// a terminal as itself. Without `article`: "„ (U+201E)", "U+009B".
[[nodiscard]] std::string NamedCharacter(char32_t character, std::string_view spelled,
                                         bool article = true);

// Why `lock` was not taken, as the programs word it after their name:
// "another run is working in this folder (user NAME, process PID)" (the
// parenthesis only when a holder can be named), or "the folder could not
// be locked: REASON". "" when taken.
[[nodiscard]] std::string LockRefusal(const catalogue::FolderLock& lock);

}  // namespace film::call
