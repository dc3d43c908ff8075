// The handler of add.
#include "filmcall/commands/add.h"

#include "filmcall/commands/entry_steps.h"
#include "filmcall/exit_status.h"

namespace film::call {

int AddCommand(const Command& /*command*/, const Context& call) {
  EntryChange change;
  change.kind = EntryChange::Kind::kAdd;
  // Both operands exist, because kAddCommand asks for at least two and ParseCommandLine refuses
  // fewer. A title that TakeField refuses ends the command before the note is looked at.
  if (const int status = TakeField(call, call.operands[0], catalogue::Field::kTitle, change.title);
      status != 0) {
    return status;
  }
  if (const int status = TakeField(call, call.operands[1], catalogue::Field::kNote, change.note);
      status != 0) {
    return status;
  }
  // Reached only with both texts taken.
  return ChangeIn(call, call.directory, change);
}

}  // namespace film::call
