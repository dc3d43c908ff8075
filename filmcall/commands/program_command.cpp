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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/film_set.h"
#include "filmcall/catalogue_pair.h"
#include "filmcall/cell.h"
#include "filmcall/cell_refusal.h"
#include "filmcall/commands/steps.h"
#include "filmcall/cut_catalogue.h"
#include "filmcall/descriptor.h"
#include "filmcall/exit_status.h"
#include "filmcall/explain.h"
#include "filmcall/folder_state.h"
#include "filmcall/pending_write.h"
#include "filmcall/ignored_signals.h"
#include "filmcall/spawn.h"
#include "filmcall/words.h"
#include "filmcall/work_folder.h"
#include "platform/dos_names.h"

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
  look.where = call.directory == "." ? "this folder" : call.directory;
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

// What the start left for the verdict.
struct Start {
  std::optional<int> stop;  // set: the program was not run, the result line printed
  CellPlace cell;           // the completion cell
  CellResult prepared;      // the cell as it was preset
  std::vector<PairOutput> outputsBefore;  // the pairs' outputs before the run
  PairOutput listingBefore;               // the listing before the run
  std::vector<std::string> readOnly;      // the files the line after the result mends
  RunOutcome outcome;                     // how the program ended
};

// The start: the cell locked into `lock` and preset, the notes before the
// start said, the program run to its end in the folder `look` opened.
Start StartProgram(const ProgramRun& command, const Context& call, const Look& look,
                   CellLock& lock) {
  Start start;
  const Reporter& report = call.report;
  const int folder = look.folder.get();
  start.prepared = PrepareChosenCell(call.build.cellPath, folder, call.directory, ::getuid(),
                                     start.cell, lock, call.err);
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
  start.outputsBefore = MarkOutputs(command, folder, look.missing);
  start.listingBefore = MarkListing(command, folder);
  // Said before the start, as Ctrl-C at a wait for Enter leaves no room after.
  for (const std::string& note :
       NotesBeforeTheStart(command, folder, look.where, look.program, look.missing,
                           start.outputsBefore, start.listingBefore)) {
    report.Warn(note);
  }
  // A cut catalogue lists short: said now, before the result line.
  if (command.program == Program::kFilmlist) SayIfCut(folder, report);
  // The read-only files, mended by the line after the result line.
  start.readOnly = look.readOnlyInputs;
  for (const PairOutput& output : start.outputsBefore) {
    if (output.readOnly) start.readOnly.push_back(output.name);
  }
  if (start.listingBefore.readOnly) start.readOnly.push_back(start.listingBefore.name);
  // The program inherits the locked cell: the lock lives as long as it does.
  start.outcome = SpawnAndWait(look.path, look.program, std::span(programArgs).first(count),
                               folder, lock.Fd());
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

// The verdict on a run that was started: its result line, the line that
// mends the read-only files, and filmcall's exit status.
int Verdict(const ProgramRun& command, const Context& call, const Look& look,
            const Start& start) {
  const Reporter& report = call.report;
  const RunOutcome& outcome = start.outcome;
  const auto mend = [&] {
    if (!start.readOnly.empty()) report.Warn(ChmodLine(start.readOnly, call.directory));
  };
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
    const int status = report.Failed(Outcome::kRefused, why);
    mend();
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
    return failedRun(DescribeFailure(command, outcome, look.folder.get(), call.directory,
                                     look.program, start.outputsBefore,
                                     start.listingBefore));
  }
  const std::vector<std::string> parts = DoneParts(look);
  std::string done = "done";
  for (std::size_t i = 0; i < parts.size(); ++i) done += (i == 0 ? " (" : "; ") + parts[i];
  report.Result(done + (parts.empty() ? "" : ")"));
  mend();
  return StatusOf(Outcome::kDone);
}

}  // namespace

int RunProgram(const ProgramRun& command, const Context& call) {
  const Look look = LookBeforeTheStart(command, call);
  if (look.stop) return *look.stop;
  CellLock lock;
  const Start start = StartProgram(command, call, look, lock);
  if (start.stop) return *start.stop;
  return Verdict(command, call, look, start);
}

int ProgramCommand(const Command& command, const Context& call) {
  return RunProgram(*command.run, call);
}

}  // namespace film::call
