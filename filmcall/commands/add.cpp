// The handler of add.
#include "filmcall/commands/add.h"

#include "filmcall/commands/entry_steps.h"
#include "filmcall/exit_status.h"

namespace film::call {

int AddCommand(const Command& command, const Invocation& call) {
  EntryChange change;
  change.kind = EntryChange::Kind::kAdd;
  if (!TakeField(command, call, call.operands[0], catalogue::Field::kTitle, change.title) ||
      !TakeField(command, call, call.operands[1], catalogue::Field::kNote, change.note)) {
    return kExitFailed;
  }
  return ChangeIn(command, call, call.directory, change);
}

}  // namespace film::call
