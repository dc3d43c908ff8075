// The steps add, edit and remove share: the command line read into one
// EntryChange (fields taken into code page 437, entry numbers checked, the
// entry named by --match or guarded by --if-title) and
// the change handed to ChangeCatalogue (entry_changes.h) on the folder
// opened once. TITLE, NOTE and the option values are UTF-8, as the command
// line gives them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "filmcall/command.h"
#include "filmcall/entry_changes.h"

namespace film::call {

// Whether `text` is all digits (and not empty): an entry number as given.
[[nodiscard]] bool AllDigits(std::string_view text);

// The number of an entry as given (all digits) into `number`: 0 for "0";
// false when it does not fit (no catalogue has so many entries).
[[nodiscard]] bool NumberOf(std::string_view text, std::size_t& number);

// Converts `text`, given on the command line for `field`, into code page
// 437 in `into`: 0, or the status after refusing it ("nothing written:
// WHY").
[[nodiscard]] int TakeField(const Context& call, std::string_view text, catalogue::Field field,
                            std::optional<std::string>& into);

// Reads the --match QUERY of edit or remove into `change` (its words as
// find reads a query, in the terminal's character set) and the directory,
// the only operand it allows, into `directory` ("." when none is given):
// 0, or the status of a wrong line, said (a number beside it, --if-title
// beside it, a query with no word).
[[nodiscard]] int TakeMatch(const Command& command, const Context& call, EntryChange& change,
                            std::string& directory);

// Reads the --if-title TITLE of edit or remove, when given, into
// change.ifTitle as UTF-8 (from the terminal's character set).
void TakeTitleGuard(const Context& call, EntryChange& change);

// Opens the catalogue folder `directory` and makes `change` there
// (ChangeCatalogue, with --dry-run and the build's line keys): its status,
// or the status of an unusable folder with the refusal said.
[[nodiscard]] int ChangeIn(const Context& call, const std::string& directory,
                           const EntryChange& change);

}  // namespace film::call
