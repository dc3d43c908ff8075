// The handler of remove.
#include "filmcall/commands/remove.h"
#include "filmcall/words.h"

#include <algorithm>
#include <span>
#include <string>

#include "filmcall/commands/entry_steps.h"
#include "filmcall/commands/steps.h"

namespace film::call {

int RemoveCommand(const Command& command, const Invocation& call) {
  EntryChange change;
  change.kind = EntryChange::Kind::kRemove;
  std::span<const std::string> numbers = call.operands;
  std::string directory = ".";
  if (!AllDigits(numbers.back())) {
    directory = numbers.back();
    numbers = numbers.first(numbers.size() - 1);
  }
  if (numbers.empty()) return WrongEntryLine(command, call, "no entry number given");
  for (const std::string& given : numbers) {
    if (!AllDigits(given)) {
      return WrongEntryLine(command, call, "'" + Printable(given) + "' is no entry number");
    }
  }
  for (const std::string& given : numbers) {
    std::size_t number = 0;
    if (!NumberOf(given, number)) {
      return Refuse(command, call, "nothing written: there is no entry " + given);
    }
    if (number == 0) return WrongEntryLine(command, call, "entry numbers start at 1");
    change.removed.push_back(number);
  }
  std::sort(change.removed.begin(), change.removed.end());
  const auto twice = std::adjacent_find(change.removed.begin(), change.removed.end());
  if (twice != change.removed.end()) {
    return WrongEntryLine(command, call, "entry " + std::to_string(*twice) + " is given twice");
  }
  return ChangeIn(command, call, directory, change);
}

}  // namespace film::call
