// filmcall's commands that change single entries of a catalogue, each
// through the catalogue writer (entry_changes.h):
//
//   add [--dry-run] TITLE NOTE [DIR]               appends an entry
//   edit [--dry-run] N [--title T] [--note T] [DIR] changes entry N
//   remove [--dry-run] N... [DIR]                  removes entries
//
// TITLE, NOTE and the option values are UTF-8, as the command line gives
// them, and are stored in code page 437. Each handler returns 0 when the
// change is written (with --dry-run: when it would be), 1 when it is refused
// or fails (nothing written), 2 for a wrong command line (the problem and
// the command's usage line on call.err).
#pragma once

#include "filmcall/command.h"

namespace film::call {

// add: TITLE and NOTE are the first two operands.
[[nodiscard]] int AddCommand(const Command& command, const Invocation& call);

// edit: N is the first operand (digits, from 1); --title, --note or both.
[[nodiscard]] int EditCommand(const Command& command, const Invocation& call);

// remove: the operands that are all digits are entry numbers (from 1, none
// twice); a last operand that is not is the directory.
[[nodiscard]] int RemoveCommand(const Command& command, const Invocation& call);

}  // namespace film::call
