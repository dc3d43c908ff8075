// The handler of remove.
#include "filmcall/commands/remove.h"

#include <algorithm>
#include <span>
#include <string>

#include "filmcall/commands/entry_steps.h"
#include "filmcall/commands/steps.h"

namespace film::call {

// Builds one EntryChange from the command line and returns what ChangeIn makes of it. With
// --match, TakeMatch fills in the change and the directory; otherwise the operands are split into
// entry numbers and an optional directory at the end. A failed check returns before ChangeIn is
// reached, so one bad operand stops the whole removal.
int RemoveCommand(const Command& command, const Context& call) {
  EntryChange change;
  change.kind = EntryChange::Kind::kRemove;
  std::string directory = ".";
  if (call.Has("--match")) {
    if (const int status = TakeMatch(command, call, change, directory); status != 0) {
      return status;
    }
    return ChangeIn(call, directory, change);
  }
  if (call.operands.empty()) return WrongLine(command, call, "missing N... or --match QUERY");
  std::span<const std::string> numbers = call.operands;
  // Only the last operand may be the directory: "3 films" gives entry 3 in films, while "films 3"
  // is refused below.
  if (!AllDigits(numbers.back())) {
    directory = numbers.back();
    numbers = numbers.first(numbers.size() - 1);
  }
  if (numbers.empty()) return WrongLine(command, call, "no entry number given");
  if (numbers.size() > 1 && call.Has("--if-title")) {
    return WrongLine(command, call,
                     "--if-title guards one entry: give one number with it (or --match QUERY)");
  }
  // The form of every operand is checked before any is converted, so a misplaced word is reported
  // ahead of a number that NumberOf rejects.
  for (const std::string& given : numbers) {
    if (!AllDigits(given)) {
      return WrongLine(command, call, "'" + given + "' is no entry number");
    }
  }
  for (const std::string& given : numbers) {
    std::size_t number = 0;
    if (!NumberOf(given, number)) {
      return call.report.Fail(Outcome::kRefused, "nothing written: there is no entry " + given);
    }
    if (number == 0) return WrongLine(command, call, "entry numbers start at 1");
    change.removed.push_back(number);
  }
  // Sorting puts equal numbers side by side for adjacent_find: 3 1 3 becomes 1 3 3, and 3 is
  // reported.
  std::sort(change.removed.begin(), change.removed.end());
  const auto twice = std::adjacent_find(change.removed.begin(), change.removed.end());
  if (twice != change.removed.end()) {
    return WrongLine(command, call, "entry " + std::to_string(*twice) + " is given twice");
  }
  TakeTitleGuard(call, change);
  return ChangeIn(call, directory, change);
}

}  // namespace film::call
