// The commands that start a program: the run from the checks before the
// start to the result line.
#include "filmcall/program_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "filmcall/cell.h"
#include "filmcall/cell_refusal.h"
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

namespace film::call {

int RunProgram(const ProgramRun& command, const Invocation& call) {
  const Build& build = call.build;
  const std::string& directory = call.directory;
  std::ostream& out = call.out;
  std::ostream& err = call.err;
  const std::string name(command.name);
  const auto failed = [&](const std::string& why) {
    err << name << ": failed (" << why << ")\n" << std::flush;
    return kExitFailed;
  };

  const std::string program = ProgramName(command.program, build);
  const std::string path = FindProgram(program, call.ownDirectory, call.searchPath);
  if (path.empty()) {
    return failed(program + " was not found next to filmcall or on PATH");
  }
  // Opened once; every file of the catalogue is reached through it.
  const Descriptor folder(OpenFolderPath(directory));
  if (folder.get() < 0) {
    const int error = errno;
    struct stat info {};
    if (error == ENOTDIR && ::stat(directory.c_str(), &info) == 0) {
      return failed(Printable(directory) + " is not a directory");
    }
    return failed("the directory " + Printable(directory) +
                  " cannot be used: " + std::string(Strerror(error)));
  }
  const std::string where = directory == "." ? "this folder" : Printable(directory);
  // What a killed writer left is settled before the program sees the
  // files; test touches no file and leaves it.
  if (command.touchesFiles) {
    files::Folder layer;
    if (LayerFolder(folder.get(), directory, layer) == 0) {
      const InterruptedWrite pending = SettleInterruptedWrite(name, layer, nullptr, err);
      if (pending.state == InterruptedWrite::State::kPending) {
        return failed(pending.why + "; " + program + " was not started");
      }
    }
  }
  const std::vector<std::string> missing = MissingInputs(command, folder.get());
  const std::vector<std::string> readOnlyInputs = ReadOnlyInputs(command, folder.get());
  std::vector<std::string> missingShown;
  missingShown.reserve(missing.size());
  for (const std::string& input : missing) missingShown.push_back(Spelled(folder.get(), input));
  const std::string findsNone =
      program + " would find none of " + JoinNames(missingShown) + " in " + where;
  if (missing.size() == kTextFiles.size() && readOnlyInputs.empty()) {
    return failed(findsNone + "; it was not started");
  }
  // A run that must write cannot do anything in a folder it may not write.
  if (command.touchesFiles) {
    const std::string nothing = ", so " + program + " could write nothing there: ";
    const std::string notStarted = "; " + program + " was not started";
    struct stat info {};
    switch (FolderWritable(folder.get())) {
      case FolderWrite::kWritable:
        break;
      case FolderWrite::kReadOnlyFileSystem:
        return failed(where + " is on a read-only file system" + nothing +
                      "copy the catalogue to a folder of your own" + notStarted);
      case FolderWrite::kNotWritable:
        if (::fstat(folder.get(), &info) == 0 && info.st_uid == ::geteuid()) {
          return failed("you may not write in " + where + nothing +
                        "make it writable (chmod u+w -- " + ShellQuoted(directory) +
                        ") or copy the catalogue to a folder of your own" + notStarted);
        }
        return failed("you may not write in " + where + nothing + "it belongs to " +
                      UserName(info.st_uid) +
                      "; copy the catalogue to a folder of your own" + notStarted);
    }
  }
  if (missing.size() == kTextFiles.size()) {
    const int status = failed(findsNone + ": " + JoinNames(readOnlyInputs) +
                              Is(readOnlyInputs.size()) + " read-only, which " + program +
                              " takes as not there; it was not started");
    err << ChmodLine(readOnlyInputs, directory) << "\n" << std::flush;
    return status;
  }
  const std::string busy = "another run is working in " + where + "; " + program +
                           " was not started";
  if (FolderLockHeld(folder.get())) return failed(busy);
  if (command.program == Program::kFilmlist) {
    const WorkFolderCleanup cleanup = RemoveLeftWorkFolder(folder.get());
    switch (cleanup.status) {
      case WorkFolderCleanup::Status::kNone:
        break;
      case WorkFolderCleanup::Status::kRemoved:
        err << "filmcall: removed the work folder fil.fil that a stopped run left in "
            << where << "\n"
            << std::flush;
        break;
      case WorkFolderCleanup::Status::kFolderLocked:
        return failed(busy);
      case WorkFolderCleanup::Status::kUncertain:
        return failed("fil.fil in " + where +
                      " is not certainly a work folder that a stopped run left: " +
                      cleanup.found + "; look at it and move it away; " + program +
                      " was not started");
    }
  }

  CellPlace cell;
  CellLock lock;
  const CellResult prepared = PrepareChosenCell(build.cellPath, folder.get(),
                                                directory, ::getuid(), cell, lock, err);
  if (prepared.status != CellResult::Status::kOk) {
    return failed(DescribeCell(prepared, cell.shown) + "; " + program +
                  " was not started");
  }

  const AccessCode& code = command.program == Program::kFilmpack
                               ? build.packCode
                               : build.listCode;
  std::array<std::string, 2> programArgs = {
      std::string(code.begin(), code.end()), std::string(command.word)};
  const std::size_t count = command.word.empty() ? 1 : 2;
  const std::vector<PairOutput> outputsBefore = MarkOutputs(command, folder.get(), missing);
  const PairOutput listingBefore = MarkListing(command, folder.get());
  // Said before the start, as Ctrl-C at a wait for Enter leaves no room after.
  for (const std::string& note :
       NotesBeforeTheStart(command, folder.get(), where, program, missing, outputsBefore,
                           listingBefore)) {
    err << note << "\n";
  }
  err << std::flush;
  // A cut catalogue lists short: said now, before the result line.
  if (command.program == Program::kFilmlist) SayIfCut(folder.get(), name, err);
  // The read-only files, mended by the line after the result line.
  std::vector<std::string> readOnly = readOnlyInputs;
  for (const PairOutput& output : outputsBefore) {
    if (output.readOnly) readOnly.push_back(output.name);
  }
  if (listingBefore.readOnly) readOnly.push_back(listingBefore.name);
  const auto mend = [&] {
    if (!readOnly.empty()) err << ChmodLine(readOnly, directory) << "\n" << std::flush;
  };
  // The program inherits the locked cell: the lock lives as long as it does.
  const RunOutcome outcome = SpawnAndWait(path, program, std::span(programArgs).first(count),
                                          folder.get(), lock.Fd());
  if (!outcome.started) {
    return failed(program + " could not be started: " +
                  std::string(Strerror(outcome.error)));
  }
  if (outcome.stoppedBy != 0) {
    // Standard error may be a pipe nobody reads any more: filmcall must
    // still end by the signal that stopped it.
    const IgnoredSignals quiet({SIGPIPE});
    static_cast<void>(failed("stopped by " + SignalName(outcome.stoppedBy)));
    return outcome.stoppedBy == SIGHUP ? kExitHungUp : kExitTerminated;
  }

  // After Ctrl-C filmcall ends by SIGINT whatever else went wrong, so that
  // a script that called it stops.
  const auto failedRun = [&](const std::string& why) {
    const int status = failed(why);
    mend();
    return StoppedByBreak(outcome) ? kExitInterrupted : status;
  };
  const CellResult read = ReadCell(cell.path, cell.folder);
  if (read.status != CellResult::Status::kOk) {
    return failedRun(DescribeCell(read, cell.shown) + " after the run");
  }
  if (read.device != prepared.device || read.inode != prepared.inode) {
    return failedRun("the completion cell " + cell.shown + " was replaced during the run");
  }
  // A 0 in the cell counts only from a program that ended by itself with
  // status 0: one that was killed or stopped may have written it before.
  if (read.value != 0 || !outcome.exited || outcome.exitStatus != 0) {
    return failedRun(DescribeFailure(command, outcome, folder.get(), directory,
                                     program, outputsBefore, listingBefore));
  }
  std::vector<std::string> notThere;
  for (const std::string& input : missingShown) {
    if (std::find(readOnlyInputs.begin(), readOnlyInputs.end(), input) == readOnlyInputs.end()) {
      notThere.push_back(input);
    }
  }
  std::vector<std::string> parts;
  if (!notThere.empty()) {
    parts.push_back(JoinNames(notThere) + (notThere.size() == 1 ? " was" : " were") +
                    " not there");
  }
  if (!readOnlyInputs.empty()) {
    parts.push_back(JoinNames(readOnlyInputs) +
                    (readOnlyInputs.size() == 1 ? " was taken as not there: it is"
                                                : " were taken as not there: they are") +
                    " read-only");
  }
  out << name << ": done";
  for (std::size_t i = 0; i < parts.size(); ++i) out << (i == 0 ? " (" : "; ") << parts[i];
  out << (parts.empty() ? "" : ")") << "\n" << std::flush;
  mend();
  return kExitDone;
}

// command.run must not be null, as it is dereferenced here.
int ProgramCommand(const Command& command, const Invocation& call) {
  return RunProgram(*command.run, call);
}

}  // namespace film::call
