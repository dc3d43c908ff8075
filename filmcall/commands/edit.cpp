// The handler of edit.
#include "filmcall/commands/edit.h"
#include "filmcall/words.h"

#include <string>

#include "filmcall/commands/entry_steps.h"
#include "filmcall/commands/steps.h"
#include "filmcall/exit_status.h"

namespace film::call {

int EditCommand(const Command& command, const Invocation& call) {
  EntryChange change;
  change.kind = EntryChange::Kind::kEdit;
  const std::string& number = call.operands[0];
  if (!AllDigits(number)) {
    return WrongEntryLine(command, call, "'" + Printable(number) + "' is no entry number");
  }
  const std::string* title = call.Value("--title");
  const std::string* note = call.Value("--note");
  if (title == nullptr && note == nullptr) {
    return WrongEntryLine(command, call, "edit needs --title, --note or both");
  }
  if (!NumberOf(number, change.entry)) {
    return Refuse(command, call, "nothing written: there is no entry " + number);
  }
  if (change.entry == 0) return WrongEntryLine(command, call, "entry numbers start at 1");
  if (title != nullptr &&
      !TakeField(command, call, *title, catalogue::Field::kTitle, change.title)) {
    return kExitFailed;
  }
  if (note != nullptr && !TakeField(command, call, *note, catalogue::Field::kNote, change.note)) {
    return kExitFailed;
  }
  return ChangeIn(command, call, call.directory, change);
}

}  // namespace film::call
