// The handler of edit.
#include "filmcall/commands/edit.h"

#include <string>

#include "filmcall/commands/entry_steps.h"
#include "filmcall/commands/steps.h"
#include "filmcall/exit_status.h"

namespace film::call {

// Builds one EntryChange from the command line and passes it to ChangeIn, so every problem found
// in the line itself ends the run before the folder is opened.
int EditCommand(const Command& command, const Context& call) {
  EntryChange change;
  change.kind = EntryChange::Kind::kEdit;
  std::string directory = call.directory;
  // With --match the first operand is the directory, not N, so TakeMatch sets `directory` anew.
  if (call.Has("--match")) {
    if (const int status = TakeMatch(command, call, change, directory); status != 0) {
      return status;
    }
  } else if (call.operands.empty()) {
    return WrongLine(command, call, "missing N or --match QUERY");
  } else if (!AllDigits(call.operands[0])) {
    return WrongLine(command, call, "'" + call.operands[0] + "' is no entry number");
  }
  const std::string* title = call.Value("--title");
  const std::string* note = call.Value("--note");
  // Counts an option as given even when its value is empty: --note "" passes this test.
  if (title == nullptr && note == nullptr) {
    return WrongLine(command, call, "edit needs --title, --note or both");
  }
  // An empty match means the N form, as TakeMatch refuses a query with no word; operands[0] was
  // found above to be all digits.
  if (change.match.empty()) {
    const std::string& number = call.operands[0];
    // Digits alone can fail only by overflow, as 99999999999999999999 does in 64 bits.
    if (!NumberOf(number, change.entry)) {
      return call.report.Fail(Outcome::kRefused, "nothing written: there is no entry " + number);
    }
    if (change.entry == 0) return WrongLine(command, call, "entry numbers start at 1");
    TakeTitleGuard(call, change);
  }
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
  return ChangeIn(call, directory, change);
}

}  // namespace film::call
