// The handlers of add, edit and remove: the command line read into one
// EntryChange, the folder opened once, then ChangeCatalogue.
#include "filmcall/edit_commands.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>
#include <cstring>
#include <string>
#include <utility>

#include "catalogue/folder.h"
#include "filmcall/command_line.h"
#include "filmcall/entry_changes.h"
#include "filmcall/exit_status.h"
#include "filmcall/pending_write.h"

namespace film::call {
namespace {

int Usage(const Command& command, const Invocation& call, std::string_view problem) {
  call.err << "filmcall: " << problem << "\n" << CommandUsage(command) << "\n" << std::flush;
  return kExitUsage;
}

// Ends with status 1, for a command line that is well formed but whose change cannot be made;
// Usage ends with status 2 and adds the command's usage line.
int Refuse(const Command& command, const Invocation& call, std::string_view why) {
  call.err << "filmcall: " << command.name << ": " << why << "\n" << std::flush;
  return kExitFailed;
}

// The empty check is needed because all_of holds for an empty range. A sign fails too, so "-3" and
// "+3" are no entry numbers.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// An entry number as given: all digits, from 1. 0 for "0"; false when it
// does not fit (no catalogue has so many entries).
bool NumberOf(std::string_view text, std::size_t& number) {
  // On overflow from_chars reports an error and leaves number as it was: with a 64-bit size_t,
  // "99999999999999999999" gives false. Leading zeros are accepted, so "007" is 7.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

// Converts a field given on the command line; false after saying why.
bool Field(const Command& command, const Invocation& call, std::string_view text,
           catalogue::Field field, std::optional<std::string>& into) {
  std::string converted;
  std::string problem;
  if (!FieldToCp437(text, field, converted, problem)) {
    (void)Refuse(command, call, "nothing written: " + problem);
    return false;
  }
  // Set only once the whole text has converted. In an edit, a field left without a value keeps its
  // old text.
  into = std::move(converted);
  return true;
}

// Shared last step of the three handlers. They finish checking and converting their arguments
// first, so a bad argument is reported before the directory is opened.
int Change(const Command& command, const Invocation& call, const std::string& directory,
           const EntryChange& change) {
  const catalogue::CatalogueFolder folder(directory);
  if (folder.Error() != 0) {
    return Refuse(command, call,
                  "the directory " + directory + " cannot be used: " +
                      std::strerror(folder.Error()));
  }
  files::Folder layer;
  // The result is a negative errno value, hence the sign change for strerror.
  if (const int r = LayerFolder(folder.Descriptor(), directory, layer); r < 0) {
    return Refuse(command, call,
                  "the directory " + directory + " cannot be used: " + std::strerror(-r));
  }
  const ChangeSettings settings{.keys = call.build.lineKeys,
                                .dryRun = call.Has("--dry-run")};
  return ChangeCatalogue(command.name, layer, change, settings, call.out, call.err);
}

}  // namespace

int AddCommand(const Command& command, const Invocation& call) {
  EntryChange change;
  change.kind = EntryChange::Kind::kAdd;
  // An add needs both fields set, since the writing side dereferences them unchecked. A title that
  // fails stops here, so only its problem is reported.
  if (!Field(command, call, call.operands[0], catalogue::Field::kTitle, change.title) ||
      !Field(command, call, call.operands[1], catalogue::Field::kNote, change.note)) {
    return kExitFailed;
  }
  return Change(command, call, call.directory, change);
}

int EditCommand(const Command& command, const Invocation& call) {
  EntryChange change;
  change.kind = EntryChange::Kind::kEdit;
  const std::string& number = call.operands[0];
  if (!AllDigits(number)) return Usage(command, call, "'" + number + "' is no entry number");
  const std::string* title = call.Value("--title");
  const std::string* note = call.Value("--note");
  if (title == nullptr && note == nullptr) {
    return Usage(command, call, "edit needs --title, --note or both");
  }
  // A number too large to hold is treated like an entry the catalogue lacks (status 1), while 0 is
  // a wrong command line (status 2).
  if (!NumberOf(number, change.entry)) {
    return Refuse(command, call, "nothing written: there is no entry " + number);
  }
  // Tested on the parsed value, so "000" is caught as well.
  if (change.entry == 0) return Usage(command, call, "entry numbers start at 1");
  if (title != nullptr && !Field(command, call, *title, catalogue::Field::kTitle, change.title)) {
    return kExitFailed;
  }
  if (note != nullptr && !Field(command, call, *note, catalogue::Field::kNote, change.note)) {
    return kExitFailed;
  }
  return Change(command, call, call.directory, change);
}

int RemoveCommand(const Command& command, const Invocation& call) {
  EntryChange change;
  change.kind = EntryChange::Kind::kRemove;
  std::span<const std::string> numbers = call.operands;
  std::string directory = ".";
  // Needs at least one operand, as back() is taken before the empty check below. "3 5 films" gives
  // entries 3 and 5 in films; a directory named 2024 has to be given as "./2024", or it is read as
  // an entry number.
  if (!AllDigits(numbers.back())) {
    directory = numbers.back();
    numbers = numbers.first(numbers.size() - 1);
  }
  if (numbers.empty()) return Usage(command, call, "no entry number given");
  // A pass of its own, so that a malformed operand anywhere gets the usage error before a number
  // that is too large is refused.
  for (const std::string& given : numbers) {
    if (!AllDigits(given)) return Usage(command, call, "'" + given + "' is no entry number");
  }
  for (const std::string& given : numbers) {
    std::size_t number = 0;
    if (!NumberOf(given, number)) {
      return Refuse(command, call, "nothing written: there is no entry " + given);
    }
    if (number == 0) return Usage(command, call, "entry numbers start at 1");
    change.removed.push_back(number);
  }
  // ChangeCatalogue relies on ascending numbers without repeats: it looks them up by binary
  // search, takes the last as the highest, and pairs each with the old text read at the same
  // position.
  std::sort(change.removed.begin(), change.removed.end());
  // Sorting has put equal numbers side by side. Values are compared, not spellings, so "3" and
  // "03" count as the same entry.
  const auto twice = std::adjacent_find(change.removed.begin(), change.removed.end());
  if (twice != change.removed.end()) {
    return Usage(command, call, "entry " + std::to_string(*twice) + " is given twice");
  }
  return Change(command, call, directory, change);
}

}  // namespace film::call
