// filmcall, the calling program of filmpack and filmlist for Linux users: one
// command word (pack, unpack, test, list) and an optional catalogue
// directory. It finds the program, sets the completion cell to a value other
// than 0, starts the program in the directory with its access code and its
// command word (the terminal is passed through, so messages and waits for
// Enter work), waits for it, reads the cell and says in one line whether the
// run succeeded: on standard output when it did, on standard error with the
// reason when it did not. Only the cell tells success; how the program ended
// (its exit status or signal) and what filmcall sees in the catalogue
// directory only explain a failure. The cell is locked from the preset to
// the read, so that two calling programs of one user cannot take each
// other's answer. A run stopped with Ctrl-C ends filmcall by SIGINT too.
//
// Everything but main() lives here so that the tests can run it in-process.
// filmcall is a separate tool; nothing of it is linked into the programs.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/gate.h"

namespace film::call {

// Exit statuses of filmcall.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// Returned by FilmcallMain when the program was stopped by a keyboard break:
// main then ends filmcall itself by SIGINT (EndByInterrupt).
inline constexpr int kExitInterrupted = 130;

// The value the cell is set to before a start. The programs only ever write
// 0, so any other value left there after the run means "not reported".
inline constexpr std::uint8_t kCellPreset = 0xFF;

enum class Program : std::uint8_t { kFilmpack, kFilmlist };

// One command of filmcall: its name, the program it starts and the command
// word passed after the access code (empty for filmlist, which takes none).
struct CommandEntry {
  std::string_view name;
  Program program;
  std::string_view word;
};

inline constexpr std::array<CommandEntry, 4> kCommands = {{
    {"pack", Program::kFilmpack, "packen"},
    {"unpack", Program::kFilmpack, "enpacken"},
    {"test", Program::kFilmpack, "test"},
    {"list", Program::kFilmlist, ""},
}};

// What filmcall takes from the build.
struct Build {
  AccessCode packCode{};
  AccessCode listCode{};
  // The cell's build setting, resolved as the programs resolve it
  // (ChooseCompletionCell); a relative path is taken from the catalogue
  // directory.
  std::string_view cellPath;
  // Appended to the program names ("_testcell" in the tests' build).
  std::string_view programSuffix;
  std::string_view version;
};

// The program's file name in this build, e.g. "filmpack".
[[nodiscard]] std::string ProgramName(Program program, const Build& build);

// --- Command line ------------------------------------------------------------

struct Request {
  enum class Kind : std::uint8_t { kRun, kHelp, kVersion, kUsage };
  Kind kind = Kind::kUsage;
  const CommandEntry* command = nullptr;  // for kRun
  std::string directory = ".";            // for kRun
  std::string problem;                    // for kUsage: what was wrong
};

// Reads filmcall's arguments (without argv[0]): "--help" or "-h" anywhere,
// or "help" first, asks for the help; "--version" or "-V" alone for the
// version; otherwise a command name with at most one directory after it.
// Anything else gives kUsage with `problem` saying why.
[[nodiscard]] Request ParseCommandLine(std::span<const std::string_view> args);

// --- Finding the programs ------------------------------------------------------

// The first executable regular file called `name`, looked for in
// `ownDirectory` (skipped when empty), then in each directory of
// `searchPath` (colon-separated; an empty entry is the current directory).
// The result is an absolute path; "" when there is none.
[[nodiscard]] std::string FindProgram(std::string_view name,
                                      std::string_view ownDirectory,
                                      std::string_view searchPath);

// The directory of the running executable (from /proc/self/exe); "" when it
// cannot be found.
[[nodiscard]] std::string OwnDirectory();

// --- The completion cell -------------------------------------------------------

// The cell's path for `setting` (the build setting), chosen as the programs
// choose it (ChooseCompletionCell with `uid`), a relative path placed in
// `directory`.
[[nodiscard]] std::string CellPath(std::string_view setting,
                                   std::string_view directory,
                                   unsigned long uid);

struct CellResult {
  enum class Status : std::uint8_t {
    kOk,
    kSymbolicLink,  // a symbolic link (never followed)
    kFifo,          // a named pipe
    kNotRegular,    // a directory, a device, a socket
    kOtherOwner,    // a regular file owned by another user than the effective one
    kOpenToOthers,  // group or others may write it, so anyone could forge 0
    kEmpty,         // a file without its byte (read only)
    kSystemError,   // `error` holds the errno value
  };
  Status status = Status::kSystemError;
  int error = 0;
  std::uint8_t value = 0;  // the byte read (ReadCell, kOk only)
  unsigned long owner = 0;  // the owner of what sits at the path (refusals)
  unsigned long device = 0;  // the cell's file (kOk)
  unsigned long inode = 0;
};

// The lock on the cell (flock, exclusive) held by one calling program from
// the preset to the read; released by the destructor.
class CellLock {
 public:
  CellLock() = default;
  ~CellLock();
  CellLock(const CellLock&) = delete;
  CellLock& operator=(const CellLock&) = delete;
  [[nodiscard]] bool Held() const { return fd_ >= 0; }

 private:
  friend CellResult PrepareCell(const std::string& path, CellLock& lock,
                                std::ostream& note);
  int fd_ = -1;
};

// Opens the cell, creating it with mode 0600 when it is missing, takes the
// exclusive lock on it into `lock` (when another calling program holds it,
// writes one line to `note` saying so and waits; when the path names another
// file or none once the lock is had, the cell was removed or replaced
// meanwhile and is opened again), then sets the cell to kCellPreset at
// offset 0. Never follows a symbolic link and never blocks on
// a FIFO; refuses a cell that is not a regular file of the effective user or
// that group or others may write, leaving it untouched and unlocked.
[[nodiscard]] CellResult PrepareCell(const std::string& path, CellLock& lock,
                                     std::ostream& note);

// Reads the cell's byte at offset 0 with the same refusals as PrepareCell;
// a missing cell is kSystemError (ENOENT).
[[nodiscard]] CellResult ReadCell(const std::string& path);

// One phrase for a cell that was refused or could not be used: the path,
// the cause (a symbolic link, a FIFO, a directory or other file that is not
// a regular one, another user's file, a file others may write, or the
// system's error text), the owner when it is another user, and what the
// reader can do about it: the command that removes it or makes it private
// when this user may do so; otherwise who can remove it (only root or that
// user, in a shared sticky folder) or another FILM_COMPLETION_CELL.
[[nodiscard]] std::string DescribeCell(const CellResult& result,
                                       const std::string& path);

// --- Starting a program --------------------------------------------------------

struct RunOutcome {
  bool started = false;
  int error = 0;  // errno when it could not be started
  bool exited = false;
  int exitStatus = 0;
  int signal = 0;  // the signal that ended it when not `exited`
};

// Starts `path` in `directory` with argv[0] = `argv0` and then `args` as raw
// bytes, with standard input, output, error and the controlling terminal
// passed through, and waits for its end. While it runs, a keyboard break
// (SIGINT, SIGQUIT) is left to the program and does not end filmcall; the
// program starts with their default handling, and with that of SIGTTOU. When
// the program was ended by a signal, the terminal settings found before the
// start are put back, if filmcall was in the terminal's foreground.
[[nodiscard]] RunOutcome SpawnAndWait(const std::string& path,
                                      std::string_view argv0,
                                      std::span<const std::string> args,
                                      const std::string& directory);

// --- Explaining a run ------------------------------------------------------------

// The name of signal `number` ("SIGTERM"), or "signal N" for one without.
[[nodiscard]] std::string SignalName(int number);

// True when another run holds the lock of the catalogue folder `directory`
// (flock with LOCK_EX | LOCK_NB on the folder fails with EWOULDBLOCK).
[[nodiscard]] bool FolderLockHeld(const std::string& directory);

// The input files of `command` (film1.inf ... for pack, film1 ... for
// unpack, none for the others) that filmpack will not find in `directory`
// (each is looked for in any letter case, as the programs look): not a
// regular file, one that cannot be opened for reading, or, for unpack, a
// packed file without any write permission bit (which filmpack takes as not
// found).
[[nodiscard]] std::vector<std::string> MissingInputs(
    const CommandEntry& command, const std::string& directory);

// The output of a pair as it was before a run: its name as filmcall names
// it ("film2.inf") and, when it existed, which file it was and when that
// file last changed.
struct PairOutput {
  std::string name;
  bool existed = false;
  unsigned long device = 0;
  unsigned long inode = 0;
  long long changeTime = 0;  // status change, in nanoseconds
};

// The outputs in `directory`, as they are now, of the pairs of `command`
// whose input is not among `missing`, the inputs MissingInputs found not
// there (none for test and list). The inputs are not looked at again.
[[nodiscard]] std::vector<PairOutput> MarkOutputs(const CommandEntry& command,
                                                  const std::string& directory,
                                                  std::span<const std::string> missing);

// The names of the outputs in `before` that no new file has been put in
// place of since: still missing, or the same file, unchanged.
[[nodiscard]] std::vector<std::string> UnwrittenOutputs(
    std::span<const PairOutput> before, const std::string& directory);

// Why a run that did not set the cell failed, from how `program` ended and
// what can be seen in `directory` afterwards: Ctrl-C, a run-time error with
// its meaning (for list and error 2, the missing file), not enough memory,
// a signal by name, or for a program that ended by itself with status 0 the
// traces filmcall can see (the folder lock of another run; for list a work
// folder left behind and more lines in film1.inf than the entry limit
// kEntryLimit; for pack and unpack the outputs in `outputsBefore` that were
// not written).
[[nodiscard]] std::string DescribeFailure(
    const CommandEntry& command, const RunOutcome& outcome,
    const std::string& directory, std::string_view program,
    std::span<const PairOutput> outputsBefore = {});

// True when the run was stopped by a keyboard break: exit status 255 or
// ended by SIGINT.
[[nodiscard]] bool StoppedByBreak(const RunOutcome& outcome);

// Ends the process by SIGINT with its default action, as a command stopped
// by Ctrl-C does, so that a calling shell stops too.
[[noreturn]] void EndByInterrupt();

// --- The whole tool ------------------------------------------------------------

// filmcall with `args` (without argv[0]): prints help or version to `out`
// (the help for "--help" or "-h" anywhere, before any command, reading ones
// included), a usage line to `err` (kExitUsage), runs a reading command
// (ReadingMain), or runs the command and prints its result line:
// "NAME: done" to `out` (kExitDone; with the inputs that were not there, if
// any), or "NAME: failed (WHY)" to `err` (kExitFailed, or kExitInterrupted
// whenever the program was stopped by Ctrl-C). pack and unpack start nothing
// in a directory where filmpack would find none of their inputs. The
// programs are found with FindProgram(ownDirectory, searchPath).
[[nodiscard]] int FilmcallMain(std::span<const std::string_view> args,
                               const Build& build, std::string_view ownDirectory,
                               std::string_view searchPath, std::ostream& out,
                               std::ostream& err);

}  // namespace film::call
