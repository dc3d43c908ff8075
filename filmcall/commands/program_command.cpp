// The commands that start a program: the run from the checks before the
// start to the result line.
#include "filmcall/commands/program_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/film_set.h"
#include "catalogue/folder_lock.h"
#include "filmcall/backup_files.h"
#include "filmcall/catalogue_pair.h"
#include "filmcall/catalogue_words.h"
#include "filmcall/cell.h"
#include "filmcall/cell_refusal.h"
#include "filmcall/commands/steps.h"
#include "filmcall/cut_catalogue.h"
#include "filmcall/descriptor.h"
#include "filmcall/exit_status.h"
#include "filmcall/explain.h"
#include "filmcall/folder_state.h"
#include "filmcall/pending_write.h"
#include "filmcall/progress.h"
#include "filmcall/ignored_signals.h"
#include "filmcall/spawn.h"
#include "filmcall/unpack_guard.h"
#include "filmcall/words.h"
#include "filmcall/work_folder.h"
#include "platform/ascii.h"
#include "platform/dos_names.h"
#include "platform/files.h"

namespace film::call {

namespace {

// What the look before the start found, for the start and the verdict.
struct Look {
  std::optional<int> stop;  // set: the run ends here, its result line printed
  std::string program;      // the program's name, as the messages give it
  std::string path;         // where it was found
  std::string where;        // the folder as the messages name it
  Descriptor folder{-1};    // the catalogue folder, open
  std::vector<std::string> missing;         // the inputs not there
  std::vector<std::string> missingShown;    // the same, spelled as in the folder
  std::vector<std::string> readOnlyInputs;  // the inputs the program takes as not there
};

// Why a run that must write cannot start in the folder of `look`, or ""
// when the folder may be written.
std::string WhyNotWritable(const Look& look, const std::string& directory) {
  const Unwritable unwritable = WhyUnwritable(look.folder.get(), look.where, directory);
  if (unwritable.why.empty()) return "";
  return unwritable.why + ", so " + look.program + " could write nothing there: " +
         unwritable.remedy + "; " + look.program + " was not started";
}

// The result line when a work folder fil.fil keeps list from starting in
// the folder of `look`: its status, or nothing (saying that a stopped
// run's one was removed).
std::optional<int> WorkFolderStops(const Look& look, const std::string& busy,
                                   const Reporter& report) {
  const WorkFolderCleanup cleanup = RemoveLeftWorkFolder(look.folder.get());
  switch (cleanup.status) {
    case WorkFolderCleanup::Status::kNone:
      break;
    case WorkFolderCleanup::Status::kRemoved:
      report.Warn("removed the work folder fil.fil that a stopped run left in " + look.where);
      break;
    case WorkFolderCleanup::Status::kFolderLocked:
      return report.Failed(Outcome::kBusy, busy);
    case WorkFolderCleanup::Status::kUncertain:
      return report.Failed(Outcome::kFolder,
                           "fil.fil in " + look.where +
                               " is not certainly a work folder that a stopped run left: " +
                               cleanup.found + "; look at it and move it away; " +
                               look.program + " was not started");
  }
  return std::nullopt;
}

// The program found and the folder opened, or look.stop set (the result
// line printed) when either fails.
Look FindAndOpen(const ProgramRun& command, const Context& call) {
  Look look;
  const Reporter& report = call.report;
  look.program = ProgramName(command.program, call.build);
  look.path = FindProgram(look.program, call.ownDirectory, call.searchPath);
  if (look.path.empty()) {
    look.stop = report.Failed(Outcome::kTrouble,
                              look.program + " was not found next to filmcall or on PATH");
    return look;
  }
  // Opened once; every file of the catalogue is reached through it.
  look.folder = Descriptor(OpenFolderPath(call.directory));
  if (look.folder.get() < 0) {
    look.stop = report.Failed(Outcome::kFolder, FolderUnusable(call.directory, errno));
    return look;
  }
  look.where = FolderNamed(call.directory);
  return look;
}

// The look before the start: the program, the folder, what a killed
// writer left, the inputs, the right to write, another run, a left work
// folder. look.stop is set (the result line printed) when the run may not start.
Look LookBeforeTheStart(const ProgramRun& command, const Context& call) {
  Look look = FindAndOpen(command, call);
  if (look.stop) return look;
  const Reporter& report = call.report;
  const int folder = look.folder.get();
  // What a killed writer left is settled before the program sees the
  // files; test touches no file and leaves it.
  if (command.touchesFiles) {
    files::Folder layer;
    if (LayerFolder(folder, call.directory, layer) == 0) {
      const InterruptedWrite pending = SettleInterruptedWrite(report, layer, nullptr);
      if (pending.state == InterruptedWrite::State::kPending) {
        look.stop = report.Failed(Outcome::kCatalogue,
                                  pending.why + "; " + look.program + " was not started");
        return look;
      }
    }
  }
  look.missing = MissingInputs(command, folder);
  look.readOnlyInputs = ReadOnlyInputs(command, folder);
  look.missingShown.reserve(look.missing.size());
  for (const std::string& input : look.missing) {
    look.missingShown.push_back(Spelled(folder, input));
  }
  const std::string findsNone = look.program + " would find none of " +
                                JoinNames(look.missingShown) + " in " + look.where;
  if (look.missing.size() == kTextFiles.size() && look.readOnlyInputs.empty()) {
    look.stop = report.Failed(Outcome::kCatalogue, findsNone + "; it was not started");
    return look;
  }
  // A run that must write cannot do anything in a folder it may not write.
  if (command.touchesFiles) {
    if (const std::string why = WhyNotWritable(look, call.directory); !why.empty()) {
      look.stop = report.Failed(Outcome::kFolder, why);
      return look;
    }
  }
  if (look.missing.size() == kTextFiles.size()) {
    look.stop = report.Failed(Outcome::kCatalogue,
                              findsNone + ": " + JoinNames(look.readOnlyInputs) +
                                  Is(look.readOnlyInputs.size()) + " read-only, which " +
                                  look.program + " takes as not there; it was not started");
    report.Warn(ChmodLine(look.readOnlyInputs, call.directory));
    return look;
  }
  // filmlist without its pair stops with a run-time error: said here instead.
  if (command.program == Program::kFilmlist) {
    const std::string why = PairMissing(OnDiskName(folder, kTitlesName).has_value(),
                                        OnDiskName(folder, kNotesName).has_value(), look.where);
    if (!why.empty()) {
      look.stop = report.Failed(Outcome::kCatalogue, why + "; " + look.program + " was not started");
      return look;
    }
  }
  const std::string busy = "another run is working in " + look.where + "; " + look.program +
                           " was not started";
  if (FolderLockHeld(folder)) {
    look.stop = report.Failed(Outcome::kBusy, busy);
    return look;
  }
  if (command.program == Program::kFilmlist) look.stop = WorkFolderStops(look, busy, report);
  return look;
}

// Where the program runs: the catalogue folder, or unpack's work folder.
struct RunPlace {
  int folder = -1;
  std::string directory;             // as the cell's messages name it
  std::vector<std::string> notTaken;  // the inputs the program will not find there
  std::vector<std::string> mend;      // more files the line after the result makes writable
  std::string failureTail;            // said after why a run failed
};

// The catalogue folder of `look` as the place of the run.
RunPlace InTheFolder(const Look& look, const Context& call) {
  return {look.folder.get(), call.directory, look.missing, {}, ""};
}

// What counts the progress of a run of `command` in the folder open as
// `folder`, for a line on standard error when it may show one (progress.h);
// nothing otherwise. For pack and unpack, the pairs of `before` whose input
// is there to be read.
std::unique_ptr<ProgressCount> ProgressOf(const ProgramRun& command, const Context& call,
                                          int folder, std::span<const PairOutput> before) {
  if (!call.progressAllowed || !command.touchesFiles || !StandardErrorShowsProgress()) {
    return nullptr;
  }
  if (command.program == Program::kFilmlist) {
    return std::make_unique<WorkFilesCount>(files::HostSystem(), folder, std::string(command.name),
                                            CountCatalogueLines(folder, kTitlesName));
  }
  const PairNames pairs = PairsOf(command);
  if (pairs.inputs == nullptr) return nullptr;
  std::vector<PairOutput> outputs;
  std::vector<std::string> inputs;
  for (const PairOutput& output : before) {
    for (std::size_t i = 0; i < pairs.outputs->size(); ++i) {
      if (!EqualIgnoringAsciiCase(output.name, (*pairs.outputs)[i])) continue;
      if (std::optional<std::string> input = OnDiskName(folder, (*pairs.inputs)[i])) {
        outputs.push_back(output);
        inputs.push_back(std::move(*input));
      }
    }
  }
  if (outputs.empty()) return nullptr;
  return std::make_unique<OutputsCount>(folder, std::string(command.name), std::move(outputs),
                                        std::move(inputs));
}

// Runs the program of `look` at `folder` as SpawnAndWait does, with the
// progress of `progress` (when there is one) on standard error meanwhile,
// erased before it returns.
RunOutcome RunWithProgress(const Look& look, std::span<const std::string> args, int folder,
                           int inherited, ProgressCount* progress) {
  if (progress == nullptr) return SpawnAndWait(look.path, look.program, args, folder, inherited);
  StandardErrorTerminal terminal;
  ProgressLine line(*progress, terminal, ProgressLine::Clock::now());
  const RunOutcome outcome = SpawnAndWait(look.path, look.program, args, folder, inherited,
                                          [&line] { line.Look(ProgressLine::Clock::now()); });
  line.End();
  return outcome;
}

// What the start left for the verdict.
struct Start {
  std::optional<int> stop;  // set: the program was not run, the result line printed
  int folder = -1;          // where it ran
  std::string failureTail;  // RunPlace::failureTail
  CellPlace cell;           // the completion cell
  CellResult prepared;      // the cell as it was preset
  std::vector<PairOutput> outputsBefore;  // the pairs' outputs before the run
  PairOutput listingBefore;               // the listing before the run
  std::vector<std::string> readOnly;      // the files the line after the result mends
  RunOutcome outcome;                     // how the program ended
};

// The start: the cell locked into `lock` and preset, the notes before the
// start said, the program run to its end at `place`.
Start StartProgram(const ProgramRun& command, const Context& call, const Look& look,
                   const RunPlace& place, CellLock& lock) {
  Start start;
  const Reporter& report = call.report;
  const int folder = place.folder;
  start.folder = folder;
  start.failureTail = place.failureTail;
  start.prepared = PrepareChosenCell(call.build.cellPath, folder, place.directory, ::getuid(),
                                     start.cell, lock, report);
  if (start.prepared.status != CellResult::Status::kOk) {
    start.stop = report.Failed(Outcome::kTrouble, DescribeCell(start.prepared, start.cell.shown) +
                                                      "; " + look.program + " was not started");
    return start;
  }
  const AccessCode& code =
      command.program == Program::kFilmpack ? call.build.packCode : call.build.listCode;
  std::array<std::string, 2> programArgs = {
      std::string(code.begin(), code.end()), std::string(command.word)};
  const std::size_t count = command.word.empty() ? 1 : 2;
  start.outputsBefore = MarkOutputs(command, folder, place.notTaken);
  start.listingBefore = MarkListing(command, folder);
  // Said before the start, as Ctrl-C at a wait for Enter leaves no room after.
  for (const std::string& note :
       NotesBeforeTheStart(command, look.folder.get(), look.where, look.program, look.missing,
                           start.outputsBefore, start.listingBefore)) {
    report.Warn(note);
  }
  // A cut catalogue lists short: said now, before the result line.
  if (command.program == Program::kFilmlist) SayIfCut(folder, report);
  // The read-only files, mended by the line after the result line.
  start.readOnly = look.readOnlyInputs;
  start.readOnly.insert(start.readOnly.end(), place.mend.begin(), place.mend.end());
  for (const PairOutput& output : start.outputsBefore) {
    if (output.readOnly) start.readOnly.push_back(output.name);
  }
  if (start.listingBefore.readOnly) start.readOnly.push_back(start.listingBefore.name);
  // The program inherits the locked cell: the lock lives as long as it does.
  const std::unique_ptr<ProgressCount> progress =
      ProgressOf(command, call, folder, start.outputsBefore);
  start.outcome = RunWithProgress(look, std::span(programArgs).first(count), folder, lock.Fd(),
                                  progress.get());
  if (!start.outcome.started) {
    start.stop = report.Failed(Outcome::kTrouble, look.program + " could not be started: " +
                                                      std::string(Strerror(start.outcome.error)));
  }
  return start;
}

// The parts of the done line: the inputs that were not there, and those
// taken as not there for being read-only.
std::vector<std::string> DoneParts(const Look& look) {
  std::vector<std::string> notThere;
  for (const std::string& input : look.missingShown) {
    if (std::find(look.readOnlyInputs.begin(), look.readOnlyInputs.end(), input) ==
        look.readOnlyInputs.end()) {
      notThere.push_back(input);
    }
  }
  std::vector<std::string> parts;
  if (!notThere.empty()) {
    parts.push_back(JoinNames(notThere) + (notThere.size() == 1 ? " was" : " were") +
                    " not there");
  }
  if (!look.readOnlyInputs.empty()) {
    parts.push_back(JoinNames(look.readOnlyInputs) +
                    (look.readOnlyInputs.size() == 1 ? " was taken as not there: it is"
                                                     : " were taken as not there: they are") +
                    " read-only");
  }
  return parts;
}

// The line after the result line that makes the read-only files of
// `start` writable, when there are any.
void Mend(const Context& call, const Start& start) {
  if (!start.readOnly.empty()) call.report.Warn(ChmodLine(start.readOnly, call.directory));
}

// The verdict on a run that was started, when it did not succeed: its
// result line, the line that mends the read-only files, and filmcall's exit
// status; nothing when the program reported success.
std::optional<int> RunFailed(const ProgramRun& command, const Context& call, const Look& look,
                             const Start& start) {
  const Reporter& report = call.report;
  const RunOutcome& outcome = start.outcome;
  if (outcome.stoppedBy != 0) {
    // Standard error may be a pipe nobody reads any more: filmcall must
    // still end by the signal that stopped it.
    const IgnoredSignals quiet({SIGPIPE});
    static_cast<void>(report.Failed(Outcome::kRefused, "stopped by " + SignalName(outcome.stoppedBy)));
    return outcome.stoppedBy == SIGHUP ? kExitHungUp : kExitTerminated;
  }
  // After Ctrl-C filmcall ends by SIGINT whatever else went wrong, so that
  // a script that called it stops.
  const auto failedRun = [&](const std::string& why) {
    const int status = report.Failed(Outcome::kRefused, why + start.failureTail);
    Mend(call, start);
    return StoppedByBreak(outcome) ? kExitInterrupted : status;
  };
  const CellResult read = ReadCell(start.cell.path, start.cell.folder);
  if (read.status != CellResult::Status::kOk) {
    return failedRun(DescribeCell(read, start.cell.shown) + " after the run");
  }
  if (read.device != start.prepared.device || read.inode != start.prepared.inode) {
    return failedRun("the completion cell " + start.cell.shown + " was replaced during the run");
  }
  // A 0 in the cell counts only from a program that ended by itself with
  // status 0: one that was killed or stopped may have written it before.
  if (read.value != 0 || !outcome.exited || outcome.exitStatus != 0) {
    return failedRun(DescribeFailure(command, outcome, start.folder, call.directory,
                                     look.program, start.outputsBefore,
                                     start.listingBefore));
  }
  return std::nullopt;
}

// The parts of the result line joined: " (A; B)", or "" for none.
std::string InParentheses(const std::vector<std::string>& parts) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i == 0 ? " (" : "; ") + parts[i];
  return joined + (parts.empty() ? "" : ")");
}

// The verdict on a run that was started: its result line, the line that
// mends the read-only files, and filmcall's exit status.
int Verdict(const ProgramRun& command, const Context& call, const Look& look,
            const Start& start) {
  if (const std::optional<int> failed = RunFailed(command, call, look, start)) return *failed;
  call.report.Result("done" + InParentheses(DoneParts(look)));
  Mend(call, start);
  return StatusOf(Outcome::kDone);
}

// The names of the text files of the pairs in `pairs` that are kept (or,
// when `kept` is false, that are unpacked).
std::vector<std::string> TextFiles(std::span<const PairGuard> pairs, bool kept) {
  std::vector<std::string> names;
  for (const PairGuard& pair : pairs) {
    if (pair.Kept() == kept) names.push_back(pair.text);
  }
  return names;
}

// The clause that says how the changed text files of `pairs` are replaced
// too, when one was kept for differing; "" otherwise.
std::string ReplaceChangedClause(std::span<const PairGuard> pairs, const Context& call) {
  const bool changed = std::any_of(pairs.begin(), pairs.end(), [](const PairGuard& pair) {
    return pair.kind == PairGuard::Kind::kChanged;
  });
  if (!changed) return "";
  return "; to replace the changed ones by what their packed files give: filmcall unpack "
         "--replace-changed" +
         (call.directory == "." ? std::string() : " " + ShellQuoted(call.directory));
}

// unpack with a pair kept from filmpack: the kept ones named, filmpack run
// on the others in a work folder (or not started when none is left), and
// what it unpacked put in place. Returns filmcall's exit status.
int GuardedUnpack(const ProgramRun& command, const Context& call, const Look& look,
                  const files::Folder& catalogue, const std::vector<PairGuard>& pairs) {
  const Reporter& report = call.report;
  for (const std::string& name : RemoveLeftUnpackFolders(catalogue)) {
    report.Warn("removed the work folder " + name + " that a stopped unpack left in " +
                look.where);
  }
  RunPlace place;
  for (const PairGuard& pair : pairs) {
    if (const std::string note = GuardNote(pair, look.program); !note.empty()) report.Warn(note);
    if (pair.kind == PairGuard::Kind::kReadOnly) place.mend.push_back(pair.text);
  }
  const std::vector<std::string> kept = TextFiles(pairs, true);
  const std::vector<std::string> unpacked = TextFiles(pairs, false);
  const std::string keptClause = JoinNames(kept) + (kept.size() == 1 ? " was" : " were") + " kept";
  const std::string hint = ReplaceChangedClause(pairs, call);
  if (unpacked.empty()) {
    const int status = report.Failed(Outcome::kRefused, keptClause + "; nothing else to unpack, so " +
                                                            look.program + " was not started" + hint);
    if (!place.mend.empty()) report.Warn(ChmodLine(place.mend, call.directory));
    return status;
  }
  UnpackFolder work;
  if (const std::string problem = work.Make(catalogue, pairs); !problem.empty()) {
    return report.Failed(Outcome::kTrouble, look.where + ": " + problem + "; " + look.program +
                                                " was not started");
  }
  place.folder = work.Files().Descriptor();
  place.directory = (call.directory.ends_with('/') ? call.directory : call.directory + "/") +
                    work.Name();
  place.notTaken = look.missing;
  place.failureTail = "; no text file was replaced; " + keptClause;
  CellLock lock;
  const Start start = StartProgram(command, call, look, place, lock);
  if (start.stop) return *start.stop;
  if (const std::optional<int> failed = RunFailed(command, call, look, start)) return *failed;
  int flushError = 0;
  bool torn = false;
  if (const std::string problem = work.PutInPlace(pairs, flushError, torn); !problem.empty()) {
    const std::string what =
        torn ? "the unpacked files could not all be put in place (" + problem +
                   "); the text files are between their old versions and the unpacked ones "
                   "until the next filmcall command in " + look.where +
                   " completes or undoes the write"
             : "no text file was replaced: " + problem;
    const int status = report.Failed(Outcome::kTrouble, what + "; " + keptClause);
    Mend(call, start);
    return status;
  }
  if (flushError != 0) {
    report.Warn("the unpacked files are in place, but writing " + look.where +
                "'s entries through to the disk failed (" + Errno(flushError) + ")");
  }
  std::vector<std::string> parts = {keptClause, JoinNames(unpacked) +
                                                    (unpacked.size() == 1 ? " was" : " were") +
                                                    " unpacked"};
  for (std::string& part : DoneParts(look)) parts.push_back(std::move(part));
  const std::string said = InParentheses(parts);
  const int status = report.Failed(Outcome::kRefused, said.substr(2, said.size() - 3) + hint);
  Mend(call, start);
  return status;
}

// For unpack: when a pair is to be kept from filmpack, the whole run
// (GuardedUnpack) and its exit status; nothing when filmpack may unpack
// every pair it finds in the catalogue folder itself.
std::optional<int> UnpackKeepingPairs(const ProgramRun& command, const Context& call,
                                      const Look& look) {
  files::Folder catalogue;
  if (const int r = LayerFolder(look.folder.get(), call.directory, catalogue); r < 0) {
    return call.report.Failed(Outcome::kFolder, FolderUnusable(call.directory, -r) + "; " +
                                                    look.program + " was not started");
  }
  const catalogue::FolderLock folderLock = catalogue::LockCatalogueFolder(catalogue.Descriptor());
  if (folderLock.State() == catalogue::FolderLock::Status::kHeld) {
    return call.report.Failed(Outcome::kBusy, "another run is working in " + look.where + "; " +
                                                  look.program + " was not started");
  }
  if (!folderLock.Taken()) {
    return call.report.Failed(Outcome::kTrouble, LockRefusal(folderLock) + "; " + look.program +
                                                     " was not started");
  }
  const std::vector<PairGuard> pairs =
      LookAtPairs(catalogue, look.missing, call.Has(kReplaceChanged));
  const bool anyKept =
      std::any_of(pairs.begin(), pairs.end(), [](const PairGuard& pair) { return pair.Kept(); });
  if (!anyKept) {
    // Said before the start, as the other notes are.
    for (const PairGuard& pair : pairs) {
      if (pair.differs) call.report.Warn(GuardNote(pair, look.program));
    }
    return std::nullopt;
  }
  return GuardedUnpack(command, call, look, catalogue, pairs);
}

}  // namespace

int RunProgram(const ProgramRun& command, const Context& call) {
  const Look look = LookBeforeTheStart(command, call);
  if (look.stop) return *look.stop;
  if (PairsOf(command).inputMustBeWritable) {
    if (const std::optional<int> status = UnpackKeepingPairs(command, call, look)) return *status;
  }
  CellLock lock;
  const Start start = StartProgram(command, call, look, InTheFolder(look, call), lock);
  if (start.stop) return *start.stop;
  return Verdict(command, call, look, start);
}

int ProgramCommand(const Command& command, const Context& call) {
  return RunProgram(*command.run, call);
}

}  // namespace film::call
