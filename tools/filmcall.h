// filmcall, the calling program of filmpack and filmlist for Linux users: one
// command word (pack, unpack, test, list) and an optional catalogue
// directory. It finds the program, sets the completion cell to a value other
// than 0, starts the program in the directory with its access code and its
// command word (the terminal is passed through, so messages and waits for
// Enter work), waits for it, reads the cell and says in one line whether the
// run succeeded. The exit status of the program is never looked at: only the
// cell tells success.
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

#include "common/gate.h"

namespace film::call {

// Exit statuses of filmcall.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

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
  // The cell's path as set in the build: "{uid}" becomes the real user id,
  // a relative path is taken from the catalogue directory.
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

// Reads filmcall's arguments (without argv[0]): "--help", "--version", or a
// command name with at most one directory after it. Anything else gives
// kUsage with `problem` saying why.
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

// The cell's path for `setting` (the build setting): every "{uid}" replaced
// by `uid`, and a relative path placed in `directory`.
[[nodiscard]] std::string CellPath(std::string_view setting,
                                   std::string_view directory,
                                   unsigned long uid);

struct CellResult {
  enum class Status : std::uint8_t {
    kOk,
    kNotRegular,    // a symbolic link, a directory, a FIFO, ...
    kOtherOwner,    // owned by another user than the effective one
    kOpenToOthers,  // group or others may write it, so anyone could forge 0
    kEmpty,         // a file without its byte (read only)
    kSystemError,   // `error` holds the errno value
  };
  Status status = Status::kSystemError;
  int error = 0;
  std::uint8_t value = 0;  // the byte read (ReadCell, kOk only)
};

// Sets the cell to kCellPreset at offset 0, creating it with mode 0600 when
// it is missing. Never follows a symbolic link and never blocks on a FIFO;
// refuses a cell that is not a regular file of the effective user or that
// group or others may write, leaving it untouched.
[[nodiscard]] CellResult PrepareCell(const std::string& path);

// Reads the cell's byte at offset 0 with the same refusals as PrepareCell;
// a missing cell is kSystemError (ENOENT).
[[nodiscard]] CellResult ReadCell(const std::string& path);

// One phrase for a cell that was refused or could not be used, naming the
// path ("the completion cell X belongs to another user").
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
// program starts with their default handling. When the program was ended by
// a signal, the terminal settings found before the start are put back.
[[nodiscard]] RunOutcome RunProgram(const std::string& path,
                                    std::string_view argv0,
                                    std::span<const std::string> args,
                                    const std::string& directory);

// --- The whole tool ------------------------------------------------------------

// filmcall with `args` (without argv[0]): prints help or version to `out`,
// a usage line to `err` (kExitUsage), or runs the command and prints its
// result line to `out`: "NAME: done" (kExitDone) or "NAME: failed (WHY)"
// (kExitFailed). The programs are found with FindProgram(ownDirectory,
// searchPath).
[[nodiscard]] int FilmcallMain(std::span<const std::string_view> args,
                               const Build& build, std::string_view ownDirectory,
                               std::string_view searchPath, std::ostream& out,
                               std::ostream& err);

}  // namespace film::call
