// filmcall, the calling program of filmpack and filmlist for Linux users: one
// command word (pack, unpack, test, list) and an optional catalogue
// directory. It finds the program, sets the completion cell to a value other
// than 0, starts the program in the directory with its access code and its
// command word (the terminal is passed through, so messages and waits for
// Enter work), waits for it, reads the cell and says in one line whether the
// run succeeded: on standard output when it did, on standard error with the
// reason when it did not. A run succeeded when the program ended by itself
// with status 0 and the cell holds 0; what filmcall sees in the catalogue
// directory only explains a failure. The cell is locked from the preset to
// the read, and the program inherits the locked descriptor, so the lock
// lives as long as the program does: no other calling program presets the
// cell under a program whose filmcall was killed. The program is ended with
// filmcall (SIGTERM when filmcall dies, the same signal when filmcall is
// ended by SIGTERM or SIGHUP). A run stopped with Ctrl-C ends filmcall by
// SIGINT too. The catalogue directory is opened once and used through its
// descriptor (opened component by component when its path is longer than
// PATH_MAX), so no name joined onto it can be too long.
//
// Everything but main() lives here so that the tests can run it in-process.
// filmcall is a separate tool; nothing of it is linked into the programs.
#pragma once

#include <fcntl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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
// Returned by FilmcallMain when filmcall was ended by SIGHUP or SIGTERM
// while its program ran (128 + the signal's number): main then ends
// filmcall by that signal (EndBySignal).
inline constexpr int kExitHungUp = 129;
inline constexpr int kExitTerminated = 143;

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

// Where a run's cell is: `path` as ChooseCompletionCell gives it, taken from
// `folder` (the catalogue folder's descriptor) when it is relative, from the
// root otherwise (folder is then AT_FDCWD); `shown` is the path messages
// name (CellPath with the catalogue directory as given).
struct CellPlace {
  int folder = AT_FDCWD;
  std::string path;
  std::string shown;
};

// The place of the cell for `setting` and `uid`, for the catalogue folder
// open as `folder` and given as `directory`.
[[nodiscard]] CellPlace PlaceCell(std::string_view setting, int folder,
                                  std::string_view directory, unsigned long uid);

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
  // The locked descriptor (close-on-exec), -1 when none is held. A started
  // program that is given it keeps the lock for as long as it lives.
  [[nodiscard]] int Fd() const { return fd_; }

 private:
  friend CellResult PrepareCell(const std::string& path, CellLock& lock,
                                std::ostream& note, int folder);
  friend CellResult PrepareChosenCell(std::string_view setting, int folder,
                                      std::string_view directory, unsigned long uid,
                                      CellPlace& place, CellLock& lock,
                                      std::ostream& note);
  int fd_ = -1;
};

// Opens the cell, creating it with mode 0600 when it is missing, takes the
// exclusive lock on it into `lock` (when another calling program holds it,
// writes one line to `note` saying so, WaitingNote, and waits; Ctrl-C
// during that wait, unless SIGINT is ignored, writes "filmcall: stopped while
// waiting for the completion cell" to standard error and ends the process
// by SIGINT; when the path names another
// file or none once the lock is had, the cell was removed or replaced
// meanwhile and is opened again), then sets the cell to kCellPreset at
// offset 0. Never follows a symbolic link and never blocks on
// a FIFO; refuses a cell that is not a regular file of the effective user or
// that group or others may write, leaving it untouched and unlocked. A
// relative `path` is taken from the folder open as `folder`.
[[nodiscard]] CellResult PrepareCell(const std::string& path, CellLock& lock,
                                     std::ostream& note, int folder = AT_FDCWD);

// As PrepareCell for the cell PlaceCell chooses, with the choice made again
// once the lock is held: when the user's runtime folder appeared (or went)
// during the wait, the lock is let go and the newly chosen cell is locked,
// until the choice stays. Only the cell finally chosen is preset; `place`
// receives it.
[[nodiscard]] CellResult PrepareChosenCell(std::string_view setting, int folder,
                                           std::string_view directory,
                                           unsigned long uid, CellPlace& place,
                                           CellLock& lock, std::ostream& note);

// A process that holds the lock of a cell: its pid, its command name and
// its current folder ("" when the system does not show them; the note then
// gives the pid alone, or no folder).
struct CellHolder {
  long pid = 0;
  std::string command;
  std::string folder;
};

// The processes that hold the flock of the file open as `fd`, as far as the
// system tells: those with a descriptor of the locked open file (the
// program inherits filmcall's, so an orphaned program counts), found by
// the "lock:" lines of /proc/PID/fdinfo, else the pid /proc/locks gives for
// the file's device and inode when that process is alive. This process is
// left out. In pid order.
[[nodiscard]] std::vector<CellHolder> CellHolders(int fd);

// The note PrepareCell writes before it waits for the cell `shown` held by
// `holders`, without its line end: "filmcall: waiting for another calling
// program to finish with the completion cell PATH (held by COMMAND (pid N)
// in FOLDER, which may be waiting for Enter in another terminal)".
[[nodiscard]] std::string WaitingNote(const std::string& shown,
                                      std::span<const CellHolder> holders);

// Reads the cell's byte at offset 0 with the same refusals as PrepareCell;
// a missing cell is kSystemError (ENOENT). A relative `path` is taken from
// `folder`.
[[nodiscard]] CellResult ReadCell(const std::string& path, int folder = AT_FDCWD);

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
  // SIGTERM or SIGHUP when one came to filmcall while the program ran: it was
  // passed on to the program, and the run counts as stopped whatever the
  // program did.
  int stoppedBy = 0;
};

// Starts `path` in the folder open as `folder` (by fchdir) with argv[0] =
// `argv0` and then `args` as raw bytes, with standard input, output, error
// and the controlling terminal passed through, and waits for its end.
// `inherited` (when not -1) stays open in the program: the cell's locked
// descriptor, so that the lock lives as long as the program. The program is
// asked to end by SIGTERM when filmcall dies (even by SIGKILL); it is not
// started when filmcall is gone before its start. While it runs, a keyboard
// break (SIGINT, SIGQUIT) is left to the program and does not end filmcall;
// SIGTERM and SIGHUP (unless filmcall ignores them) are passed on to the
// program and noted in `stoppedBy`, and filmcall waits for the program's
// end. The program starts with the default handling of SIGINT, SIGQUIT and
// SIGTTOU and of the signals filmcall catches. When the program was ended by
// a signal or stopped, the terminal settings found before the start are put
// back, if filmcall was in the terminal's foreground. Between the fork and
// the start only async-signal-safe calls are made.
[[nodiscard]] RunOutcome SpawnAndWait(const std::string& path,
                                      std::string_view argv0,
                                      std::span<const std::string> args, int folder,
                                      int inherited = -1);

// --- Explaining a run ------------------------------------------------------------

// The name of signal `number` ("SIGTERM"), or "signal N" for one without.
[[nodiscard]] std::string SignalName(int number);

// True when another run holds the lock of the catalogue folder open as
// `folder` (flock with LOCK_EX | LOCK_NB on a new open of it fails with
// EWOULDBLOCK) and a holder may write the folder, or cannot be seen: a lock
// that only readers of the folder hold does not keep the programs out, so
// it does not count here either.
[[nodiscard]] bool FolderLockHeld(int folder);

// What filmcall list found of a work folder fil.fil (any letter case) in the
// catalogue folder before the start.
struct WorkFolderCleanup {
  enum class Status : std::uint8_t {
    kNone,          // there is none
    kRemoved,       // a stopped run's leftover: removed, `files` numbered files in it
    kFolderLocked,  // another run holds the catalogue folder: nothing touched
    kUncertain,     // not certainly a leftover: nothing touched, `found` says why
  };
  Status status = Status::kNone;
  std::size_t files = 0;
  std::string found;  // for kUncertain: "it is a symbolic link", ...
};

// Removes a work folder fil.fil that a killed filmlist left in the folder
// open as `folder`, when that is certain: no run holds the folder (its lock
// is taken with LOCK_EX | LOCK_NB for the time of the removal and given back
// before returning), fil.fil is a folder (not a link) of the effective user,
// and it holds nothing but regular files of that user named 1 ... 751 as a
// run names them. Everything is reached through descriptors; the numbered
// files are removed, then the empty folder. In any other case nothing is
// touched and `found` says what was there.
[[nodiscard]] WorkFolderCleanup RemoveLeftWorkFolder(int folder);

// The input files of `command` (film1.inf ... for pack, film1 ... for
// unpack, none for the others) that filmpack will not find in the folder
// open as `folder` (each is looked for in any letter case, as the programs
// look): not a
// regular file, one that cannot be opened for reading, or, for unpack, a
// packed file without any write permission bit (which filmpack takes as not
// found).
[[nodiscard]] std::vector<std::string> MissingInputs(const CommandEntry& command,
                                                   int folder);

// The output of a pair as it was before a run: its name as spelled in the
// folder ("FILM2.INF"; as filmcall names it, "film2.inf", when there was
// none) and, when it existed, which file it was, when that file last
// changed, and whether it was read-only (a regular file without any write
// permission bit, which the programs never replace).
struct PairOutput {
  std::string name;
  bool existed = false;
  bool readOnly = false;
  unsigned long device = 0;
  unsigned long inode = 0;
  long long changeTime = 0;  // status change, in nanoseconds
};

// The outputs in the folder open as `folder`, as they are now, of the pairs
// of `command`
// whose input is not among `missing`, the inputs MissingInputs found not
// there (none for test and list). The inputs are not looked at again.
[[nodiscard]] std::vector<PairOutput> MarkOutputs(const CommandEntry& command,
                                                  int folder,
                                                  std::span<const std::string> missing);

// The names of the outputs in `before` that no new file has been put in
// place of since: still missing, or the same file, unchanged.
[[nodiscard]] std::vector<std::string> UnwrittenOutputs(
    std::span<const PairOutput> before, int folder);

// The listing fil.001 in the folder open as `folder` as it is now (as
// MarkOutputs marks an output), for list; `existed` false for the other
// commands.
[[nodiscard]] PairOutput MarkListing(const CommandEntry& command, int folder);

// The packed inputs of unpack in the folder open as `folder` that filmpack
// takes as not found because they are read-only (regular files without any
// write permission bit), spelled as in the folder; none for the other
// commands.
[[nodiscard]] std::vector<std::string> ReadOnlyInputs(const CommandEntry& command,
                                                      int folder);

// Whether this user can write in the folder open as `folder`.
enum class FolderWrite : std::uint8_t {
  kWritable,
  kReadOnlyFileSystem,  // the file system is mounted read-only
  kNotWritable,         // the folder's permissions do not let this user write
};
[[nodiscard]] FolderWrite FolderWritable(int folder);

// The notes filmcall writes to standard error before it starts `program`
// for `command` in the folder open as `folder` (named `where` in texts),
// each a line without its line end: the names the folder holds in more than
// one spelling and the one the program uses; the inputs in `missing`
// (MissingInputs) and the waits for Enter they will cause, the read-only
// ones and those that are not regular readable files apart; and the outputs
// in `outputsBefore` and `listingBefore` that are read-only and so will not
// be written (ChmodLine, after the result line, mends them). Every file is
// named as spelled in the folder.
[[nodiscard]] std::vector<std::string> NotesBeforeTheStart(
    const CommandEntry& command, int folder, std::string_view where,
    std::string_view program,
    std::span<const std::string> missing, std::span<const PairOutput> outputsBefore,
    const PairOutput& listingBefore);

// The line that gives the command making `names` (spelled as in the folder
// given as `directory`) writable: "filmcall: to make it writable: chmod u+w
// -- 'DIRECTORY/NAME'" ("them" for several; the bare names for ".").
[[nodiscard]] std::string ChmodLine(std::span<const std::string> names,
                                    std::string_view directory);

// Why a run failed, from how `program` ended and what can be seen in the
// folder open as `folder` (given as `directory`) afterwards: Ctrl-C, a
// run-time error with its meaning (for list and error 2, the missing file),
// not enough memory, a signal by name, or for a program that ended by itself
// with status 0 the traces filmcall can see (the folder lock of another run;
// for list a work folder left behind, with the command that removes it as
// filmcall list does, and more lines in film1.inf than the entry limit
// kEntryLimit, counted in constant memory; for pack and unpack the outputs
// in `outputsBefore` that were not written).
//
// For list past the entry limit, `listingBefore` (MarkListing before the
// start) tells whether an older fil.001 was there, which the program has
// removed when none is there now, and the line points to the README's
// "When something fails", which shows how to split the catalogue; a
// read-only fil.001 is named as not replaced. Read-only outputs are named
// apart from the others. Files are named as spelled in the folder.
[[nodiscard]] std::string DescribeFailure(
    const CommandEntry& command, const RunOutcome& outcome, int folder,
    std::string_view directory, std::string_view program,
    std::span<const PairOutput> outputsBefore = {},
    const PairOutput& listingBefore = {});

// The number of lines of the regular file `name` (any letter case) in the
// folder open as `folder`, by the text-line rules filmlist reads by, read
// through a buffer of fixed size; nothing when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> CountCatalogueLines(int folder,
                                                              std::string_view name);

// True when the run was stopped by a keyboard break: exit status 255 or
// ended by SIGINT.
[[nodiscard]] bool StoppedByBreak(const RunOutcome& outcome);

// Ends the process by SIGINT with its default action, as a command stopped
// by Ctrl-C does, so that a calling shell stops too.
[[noreturn]] void EndByInterrupt();

// Ends the process by `signal` with its default action (EndByInterrupt for
// SIGINT); exits with 128 + `signal` should the signal not end it.
[[noreturn]] void EndBySignal(int signal);

// The signal main must end filmcall by for FilmcallMain's `status`
// (kExitInterrupted, kExitHungUp, kExitTerminated); 0 for the others.
[[nodiscard]] int EndingSignalOf(int status);

// --- The whole tool ------------------------------------------------------------

// filmcall with `args` (without argv[0]): prints help or version to `out`
// (the help for "--help" or "-h" anywhere, before any command, reading ones
// included), a usage line to `err` (kExitUsage), runs a reading command
// (ReadingMain), or runs the command and prints its result line:
// "NAME: done" to `out` (kExitDone; with the inputs that were not there, if
// any), or "NAME: failed (WHY)" to `err` (kExitFailed, kExitInterrupted
// whenever the program was stopped by Ctrl-C, kExitHungUp or kExitTerminated
// when filmcall was ended by that signal during the run). pack and unpack
// start nothing in a directory where filmpack would find none of their
// inputs; list first removes a work folder a stopped run left (saying so in
// one line to `err`) and starts nothing when fil.fil is there but not
// certainly such a leftover. The programs are found with
// FindProgram(ownDirectory, searchPath).
[[nodiscard]] int FilmcallMain(std::span<const std::string_view> args,
                               const Build& build, std::string_view ownDirectory,
                               std::string_view searchPath, std::ostream& out,
                               std::ostream& err);

}  // namespace film::call
