// One change to a catalogue's entries (an entry added at the end, one entry
// given a new title or note, entries removed), made through the catalogue
// writer: under the folder lock, the existing film1.inf and film2.inf read
// as a stream into the writer with the one entry changed, appended or left
// out, so memory does not grow with the catalogue. The writer's rules hold
// as for every write: fields checked, no stored line cut (entries moved, and
// every move reported), both files or neither, their spelling and
// permissions kept. A catalogue that is cut already is not written, since
// that would drop or misalign entries without a word.
//
// An entry may be named by its content (find's query) instead of its
// number, and a number may come with the title it must have: both are
// judged in the reading under the lock that the write follows, so no other
// write can move the entries between the look and the change.
//
// What was changed is said as result lines ("add: added entry 213: ..."),
// then each move, then the line that the packed files and the listing are
// older now; every refusal and failure as "filmcall: COMMAND: WHY".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/writer.h"
#include "lister/scramble.h"
#include "filmcall/find.h"
#include "filmcall/reporter.h"
#include "platform/files.h"

namespace film::call {

struct EntryChange {
  enum class Kind : std::uint8_t { kAdd, kEdit, kRemove };
  Kind kind = Kind::kAdd;
  // kEdit: the entry changed (from 1).
  std::size_t entry = 0;
  // kAdd: both given. kEdit: the fields given (at least one). Code page 437.
  std::optional<std::string> title;
  std::optional<std::string> note;
  // kRemove: the entries removed (from 1), ascending, none twice.
  std::vector<std::size_t> removed;
  // kEdit, kRemove: when not empty, the entry changed or removed is the one
  // entry whose title and note hold every word (find's matching, find.h),
  // chosen in the reading under the folder lock that the write follows;
  // `entry` and `removed` are not given then. `query` is the query as
  // given, for the messages.
  std::vector<QueryWord> match;
  std::string query;
  // kEdit, kRemove of one entry: the title (UTF-8) the entry must have, as
  // SameTitle (find.h) compares them, checked in that same reading.
  std::optional<std::string> ifTitle;
};

struct ChangeSettings {
  LineKeys keys{};
  // Show what would change, write nothing.
  bool dryRun = false;
  // The terminal's character set, for the entries a --match found when
  // they are more than one.
  std::string charset = "UTF-8";
};

// The last line of every change written.
inline constexpr std::string_view kOlderNow =
    "the packed files and fil.001 are older now: filmcall pack, filmcall list";

// Makes `change` to the catalogue of `folder` (written through its
// System), every line said through `report` (of "add", "edit" or
// "remove"). Returns 0 when written (with dryRun: when it would be), or
// the status of what stopped it: refused (a cut catalogue, an entry number
// past the last, a field the writer refuses, a --match that finds no
// entry or more than one, whose entries are then listed on report.Out()
// as find lists them, an entry whose title is not the --if-title), or trouble (the folder lock
// held by another run, an interrupted write that cannot be settled
// (pending_write.h), a file missing beside the other or unreadable, a
// failed system call: the folder then holds the old pair, unless the
// writer could neither complete nor undo the write, which is named: the
// next filmcall command in the folder settles it). An edit that changes
// nothing writes nothing and returns 0.
[[nodiscard]] int ChangeCatalogue(const Reporter& report, const files::Folder& folder,
                                  const EntryChange& change, const ChangeSettings& settings);

// Converts the UTF-8 text `text` (from the command line) to code page 437
// into `into`; false, with `problem` saying why for the field `field`
// ("title: the character „ (U+201E) is not in code page 437", "note: the 4th byte is no
// valid UTF-8"), when it cannot.
[[nodiscard]] bool FieldToCp437(std::string_view text, catalogue::Field field, std::string& into,
                                std::string& problem);

}  // namespace film::call
