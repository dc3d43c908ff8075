// filmcall's command line run in this process through FilmcallMain, with
// its standard output and standard error caught: for the tests of the
// commands that need no terminal and start no program.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "filmcall/command_table.h"
#include "filmcall/program.h"

namespace film::test {

// How a command line ended: its exit status and what it printed.
struct Ended {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs `words` as filmcall's command line under a Build whose line keys
// are `keys` and whose cell lies nowhere (no program is started).
[[nodiscard]] inline Ended FilmcallInProcess(const std::vector<std::string>& words,
                                             LineKeys keys) {
  const std::vector<std::string_view> args(words.begin(), words.end());
  const call::Build build{
      .cellPath = "/nowhere/cell", .programSuffix = "", .version = "1", .lineKeys = keys};
  std::ostringstream out;
  std::ostringstream err;
  const int status = call::FilmcallMain(args, build, "", "", out, err);
  return {status, out.str(), err.str()};
}

}  // namespace film::test
