// The two programs filmcall starts, what a build gives filmcall (access
// codes, the cell's setting, the programs' names), the four runs of a
// program that filmcall's commands stand for, and how a program is found:
// next to filmcall, then along PATH.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/gate.h"
#include "lister/scramble.h"

namespace film::call {

enum class Program : std::uint8_t { kFilmpack, kFilmlist };

// One run of a program that a command of filmcall stands for: the command's
// name, the program it starts, the command word passed after the access
// code (empty for filmlist, which takes none), and whether the run reads
// or writes the catalogue's files (filmpack test touches none: nothing is
// settled or looked at for it).
struct ProgramRun {
  std::string_view name;
  Program program;
  std::string_view word;
  bool touchesFiles = true;
};

inline constexpr ProgramRun kPack{"pack", Program::kFilmpack, "packen"};
inline constexpr ProgramRun kUnpack{"unpack", Program::kFilmpack, "enpacken"};
inline constexpr ProgramRun kTest{"test", Program::kFilmpack, "test", false};
inline constexpr ProgramRun kList{"list", Program::kFilmlist, ""};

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
  // The environment variable whose value (seconds since 1970) backup takes
  // as the time instead of the clock's: "" (the clock) but in the tests'
  // build, so that a test can make two backups in one second.
  std::string_view clockVariable{};
  // The line keys of the catalogues filmcall reads and writes itself
  // (filmpack and filmlist have their own build's).
  LineKeys lineKeys{};
};

// The program's file name in this build, e.g. "filmpack".
[[nodiscard]] std::string ProgramName(Program program, const Build& build);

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

}  // namespace film::call
