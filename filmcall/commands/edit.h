// filmcall edit [--dry-run] [--title TEXT] [--note TEXT] [--transliterate]
// [--match QUERY] [--if-title TITLE] [N] [DIRECTORY]: gives entry N, or the
// one entry that find's QUERY finds, the title or note given, through the
// catalogue writer
// (entry_changes.h); its handler and its entry of the command table.
#pragma once

#include <array>

#include "filmcall/command.h"

namespace film::call {

// edit: N is the first operand (digits, from 1), or --match QUERY names
// the entry by its content (then the one operand is the directory);
// --if-title TITLE guards N; --title, --note or both, stored in code page
// 437. Returns 0 when the change is written (with --dry-run: when it would
// be), 1 when it is refused or fails (nothing written: also when --match
// finds no entry or several, or entry N has another title), 2 for a wrong
// command line (the problem and the usage line on call.err).
[[nodiscard]] int EditCommand(const Command& command, const Context& call);

inline constexpr std::array<Option, 6> kEditOptions = {{{"--dry-run", ""},
                                                        {"--title", "TEXT"},
                                                        {"--note", "TEXT"},
                                                        {"--transliterate", ""},
                                                        {"--match", "QUERY"},
                                                        {"--if-title", "TITLE"}}};
inline constexpr Command kEditCommand{
    "edit", CommandKind::kWriting, kEditOptions, "[N] [DIRECTORY]", 0, 2,
    "gives entry N the title or note given (at least one);\n"
    "--match QUERY in place of N: the one entry find QUERY finds;\n"
    "--if-title TITLE: only when entry N has that title (as find folds it);\n"
    "a value that starts with '-' as --title=-30-",
    &EditCommand, nullptr};

}  // namespace film::call
