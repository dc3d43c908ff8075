// The handler of edit.
#include "filmcall/commands/edit.h"

#include <string>

#include "filmcall/commands/entry_steps.h"
#include "filmcall/commands/steps.h"
#include "filmcall/exit_status.h"

namespace film::call {

int EditCommand(const Command& command, const Context& call) {
  EntryChange change;
  change.kind = EntryChange::Kind::kEdit;
  const std::string& number = call.operands[0];
  if (!AllDigits(number)) {
    return WrongLine(command, call, "'" + number + "' is no entry number");
  }
  const std::string* title = call.Value("--title");
  const std::string* note = call.Value("--note");
  if (title == nullptr && note == nullptr) {
    return WrongLine(command, call, "edit needs --title, --note or both");
  }
  if (!NumberOf(number, change.entry)) {
    return call.report.Fail(Outcome::kRefused, "nothing written: there is no entry " + number);
  }
  if (change.entry == 0) return WrongLine(command, call, "entry numbers start at 1");
  if (title != nullptr) {
    if (const int status = TakeField(call, *title, catalogue::Field::kTitle, change.title);
        status != 0) {
      return status;
    }
  }
  if (note != nullptr) {
    if (const int status = TakeField(call, *note, catalogue::Field::kNote, change.note);
        status != 0) {
      return status;
    }
  }
  return ChangeIn(call, call.directory, change);
}

}  // namespace film::call
