// The words for how a run ended.
#include "filmcall/explain.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime.h"
#include "filmcall/words.h"
#include "lister/text_file.h"
#include "lister/title_sort.h"
#include "platform/dos_names.h"

namespace film::call {
namespace {

// Puts into words what is known about a run, with no state kept between calls. Before the start,
// NotesBeforeTheStart turns the state of the folder into warnings. After a failure,
// DescribeFailure judges first how the program ended, and looks for traces in the folder only when
// the exit status was 0. Its helpers return clauses that begin with "; ", so that they can be
// appended to a reason or be empty. The marks in outputsBefore and listingBefore must be taken
// before the start, because what was written is found by comparing them with the folder as it is
// now.
constexpr int kBreakStatus = static_cast<int>(ExitStatus::kBreak);

// The meanings of the run-time error numbers the programs end with.
struct ErrorMeaning {
  int number;
  std::string_view text;
};
// The numbers must differ from one another: RunTimeError does not stop at the first match and
// would append both meanings. A status without a row is still reported, by its number alone.
constexpr std::array<ErrorMeaning, 8> kErrorMeanings = {{
    {Number(DosError::kFileNotFound), "file not found"},
    {Number(DosError::kPathNotFound), "path not found"},
    {Number(DosError::kTooManyOpenFiles), "too many open files"},
    {Number(DosError::kAccessDenied), "access denied"},
    {Number(kDiskFull), "disk full"},
    {Number(DosError::kWriteProtected), "write-protected"},
    {Number(DosError::kDriveNotReady), "drive not ready"},
    {static_cast<int>(ExitStatus::kHeapFailure), "not enough memory"},
}};

struct SignalEntry {
  int number;
  std::string_view name;
};
// The size must equal the number of rows. A larger one would add entries with number 0 and an
// empty name, and SignalName(0) would then return "" instead of "signal 0".
constexpr std::array<SignalEntry, 15> kSignalNames = {{
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},
    {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},
    {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
}};

}  // namespace

std::string SignalName(int number) {
  for (const SignalEntry& entry : kSignalNames) {
    if (entry.number == number) return std::string(entry.name);
  }
  return "signal " + std::to_string(number);
}

// Expects at least one name, as an empty list would give a command without operands. The "--"
// keeps a name that begins with '-' from being read as an option.
std::string ChmodLine(std::span<const std::string> names, std::string_view directory) {
  std::string line = "to make ";
  line += names.size() == 1 ? "it" : "them";
  line += " writable: chmod u+w --";
  for (const std::string& name : names) {
    std::string path = name;
    // A slash is added only where the directory has none at its end: "films" and "films/" both
    // give 'films/film1', and "/" gives '/film1'.
    if (directory != ".") {
      path = std::string(directory) + (directory.ends_with('/') ? "" : "/") + name;
    }
    line += " " + ShellQuoted(path);
  }
  return line;
}

// The notes come in a fixed order: double spellings, absent inputs, unusable inputs, read-only
// inputs, read-only outputs. A kind with nothing to tell adds no note, so the result may be empty.
std::vector<std::string> NotesBeforeTheStart(const ProgramRun& command, int folder,
                                             std::string_view where,
                                             std::string_view program,
                                             std::span<const std::string> missing,
                                             std::span<const PairOutput> outputsBefore,
                                             const PairOutput& listingBefore) {
  std::vector<std::string> notes;
  const std::string by = std::string(program);
  // The names the program uses, each spelled more than once in the folder.
  std::vector<std::string_view> used;
  const PairNames pairs = PairsOf(command);
  // Inputs and outputs are set together or not at all, so one null check covers both. A command
  // without pairs that is not filmlist's leaves `used` empty and gets no note on spellings.
  if (pairs.inputs != nullptr) {
    used.insert(used.end(), pairs.inputs->begin(), pairs.inputs->end());
    used.insert(used.end(), pairs.outputs->begin(), pairs.outputs->end());
  } else if (command.program == Program::kFilmlist) {
    used = {kTextFiles[0], kTextFiles[1], kListingName, kWorkFolder};
  }
  for (const std::string_view name : used) {
    const std::vector<std::string> spellings = SpellingsAt(folder, name);
    if (spellings.size() < 2) continue;
    notes.push_back(std::string(where) + " holds " + JoinNames(spellings) +
                    ", spellings of one name; " + by + " uses " +
                    UsedSpelling(name, spellings).value_or(std::string(name)));
  }

  // Filled only for pairs whose input must be writable, which is the unpacking direction; packing
  // reads a read-only text file without trouble.
  const std::vector<std::string> readOnlyInputs = ReadOnlyInputs(command, folder);
  std::vector<std::string> absent;
  std::vector<std::string> unusable;
  for (const std::string& name : missing) {
    const std::optional<std::string> onDisk = OnDiskName(folder, name);
    if (!onDisk) {
      // The read-only inputs hold names as spelled on disk, so the comparison takes *onDisk and
      // not `name`. With `name`, a read-only FILM1 looked up as film1 would not match and would be
      // named in two notes. A read-only input is left out here because it has its own note below.
      absent.push_back(name);
    } else if (std::find(readOnlyInputs.begin(), readOnlyInputs.end(), *onDisk) ==
               readOnlyInputs.end()) {
      unusable.push_back(*onDisk);
    }
  }
  const auto waits = [](std::size_t count) {
    return std::string(count == 1 ? " will say so and wait for Enter"
                                  : " will say so for each and wait for Enter");
  };
  if (!absent.empty()) {
    notes.push_back(JoinNames(absent) + Is(absent.size()) + " not in " +
                    std::string(where) + "; " + by + waits(absent.size()));
  }
  if (!unusable.empty()) {
    notes.push_back(JoinNames(unusable) + Is(unusable.size()) +
                    " not a file " + by + " can read; it" + waits(unusable.size()));
  }
  if (!readOnlyInputs.empty()) {
    notes.push_back(JoinNames(readOnlyInputs) + Is(readOnlyInputs.size()) +
                    " read-only, which " + by + " takes as not there; it" +
                    waits(readOnlyInputs.size()));
  }
  std::vector<std::string> readOnlyOutputs;
  for (const PairOutput& output : outputsBefore) {
    if (output.readOnly) readOnlyOutputs.push_back(output.name);
  }
  if (listingBefore.readOnly) readOnlyOutputs.push_back(listingBefore.name);
  if (!readOnlyOutputs.empty()) {
    notes.push_back(JoinNames(readOnlyOutputs) + Is(readOnlyOutputs.size()) +
                    " read-only, so " + by + " cannot replace " +
                    (readOnlyOutputs.size() == 1 ? "it" : "them"));
  }
  return notes;
}

// A break shows in two ways: the program handles it and exits with the break status, or SIGINT
// kills it. The signal field counts only when the program did not exit by itself.
bool StoppedByBreak(const RunOutcome& outcome) {
  return outcome.exited ? outcome.exitStatus == kBreakStatus
                        : outcome.signal == SIGINT;
}

namespace {

// The run-time error `status` (not 0) a program of `command` ended with,
// named with its meaning and, for filmlist's "file not found", the text
// files missing from `folder`.
std::string RunTimeError(const ProgramRun& command, int status, int folder) {
  std::string number = std::to_string(status);
  // Pads to three digits: "2" gets 3 - 1 = 2 zeros and becomes "002", while "203" gets none. The
  // min keeps the unsigned subtraction from wrapping round for a longer number.
  number.insert(0, 3 - std::min<std::size_t>(3, number.size()), '0');
  std::string why = "run-time error " + number;
  for (const ErrorMeaning& meaning : kErrorMeanings) {
    if (meaning.number == status) why += ": " + std::string(meaning.text);
  }
  if (status == Number(DosError::kFileNotFound) && command.program == Program::kFilmlist) {
    std::vector<std::string> missing;
    for (const std::string_view name : {kTextFiles[0], kTextFiles[1]}) {
      const std::optional<std::string> onDisk = OnDiskName(folder, name);
      struct stat info {};
      // Links are followed, so a link to a regular file counts as there, while a dangling link or
      // a folder of that name counts as missing. If both files are found by now, no names are
      // added.
      if (!onDisk || ::fstatat(folder, onDisk->c_str(), &info, 0) != 0 ||
          !S_ISREG(info.st_mode)) {
        missing.push_back(onDisk.value_or(std::string(name)));
      }
    }
    if (!missing.empty()) {
      why += " (" + JoinNames(missing) + (missing.size() == 1 ? " is missing)" : " are missing)");
    }
  }
  return why;
}

// The clauses that explain why filmlist reported no success in `folder`
// (given as `directory`), its listing as `listingBefore` before the run
// and `lines` the lines of its film1.inf.
std::string ListerClauses(int folder, std::string_view directory,
                          const PairOutput& listingBefore,
                          const std::optional<std::uint64_t>& lines) {
  std::string why;
  if (OnDiskName(folder, kWorkFolder)) {
    std::string again = "filmcall list";
    if (directory != ".") again += " " + ShellQuoted(directory);
    why += "; a stopped run left the work folder fil.fil: run " + again +
           " again, which removes it when it holds only what a run leaves";
  }
  // No count (the file is gone or unreadable) gives no clause. The limit itself still fits: with
  // 750, a file of 750 lines passes and one of 751 is named.
  if (lines && *lines > kEntryLimit) {
    why += "; " + Spelled(folder, kTextFiles[0]) + " has " + std::to_string(*lines) +
           " lines, more than the " + std::to_string(kEntryLimit) +
           " entries a listing can hold";
    // The listing was there before the run and has no spelling in the folder now, so it went away
    // in between.
    if (listingBefore.existed && !OnDiskName(folder, kListingName)) {
      why += "; the older " + listingBefore.name + " was removed";
    }
    why += "; split it into folders of at most " + std::to_string(kEntryLimit) +
           " entries: see \"When something fails\" in the README";
  }
  if (listingBefore.readOnly && !UnwrittenOutputs(std::span(&listingBefore, 1), folder).empty()) {
    why += "; " + listingBefore.name + " is read-only, so it was not replaced";
  }
  return why;
}

// The clauses that name the outputs filmpack did not write in `folder`,
// as they were before the run in `outputsBefore`.
std::string PackerClauses(int folder, std::span<const PairOutput> outputsBefore) {
  // The names returned are those of the marks themselves, so the exact comparison below finds the
  // mark again. Outputs whose input was missing have no mark and are not reported.
  const std::vector<std::string> unwritten = UnwrittenOutputs(outputsBefore, folder);
  std::vector<std::string> readOnly;
  std::vector<std::string> others;
  for (const std::string& name : unwritten) {
    const bool wasReadOnly =
        std::any_of(outputsBefore.begin(), outputsBefore.end(),
                    [&](const PairOutput& old) { return old.name == name && old.readOnly; });
    if (wasReadOnly) {
      readOnly.push_back(name);
    } else {
      others.push_back(name);
    }
  }
  std::string why;
  if (!others.empty()) {
    why += "; " + JoinNames(others) + (others.size() == 1 ? " was" : " were") + " not written";
  }
  if (!readOnly.empty()) {
    why += "; " + JoinNames(readOnly) +
           (readOnly.size() == 1 ? " was not written: it is" : " were not written: they are") +
           " read-only";
  }
  return why;
}

}  // namespace

std::string DescribeFailure(const ProgramRun& command, const RunOutcome& outcome,
                            int folder, std::string_view directory,
                            std::string_view program,
                            std::span<const PairOutput> outputsBefore,
                            const PairOutput& listingBefore) {
  // Must come before the status is looked at: a program that handles the break exits with a status
  // other than 0, which would otherwise be worded as a run-time error.
  if (StoppedByBreak(outcome)) return "stopped by Ctrl-C";
  if (!outcome.exited) {
    return std::string(program) + " was ended by " + SignalName(outcome.signal);
  }
  if (outcome.exitStatus != 0) return RunTimeError(command, outcome.exitStatus, folder);
  const std::string why = std::string(program) + " reported no success; see its messages above";
  // Returns before the folder is searched for traces, since a work folder or a changed output seen
  // now could belong to the run that holds the lock.
  if (FolderLockHeld(folder)) {
    return why + "; another run is working in this folder (it holds the folder lock)";
  }
  if (command.program == Program::kFilmlist) {
    // Past the entry limit filmlist ends without a word.
    const std::optional<std::uint64_t> lines = CountCatalogueLines(folder, kTextFiles[0]);
    const bool pastTheLimit = lines && *lines > kEntryLimit;
    // Past the limit the usual reason would point to messages that were not printed, so another
    // opening is used. The clauses then give the number of lines.
    return (pastTheLimit ? std::string(program) + " made no listing" : why) +
           ListerClauses(folder, directory, listingBefore, lines);
  }
  return why + PackerClauses(folder, outputsBefore);
}

}  // namespace film::call
