// filmcall: the calling program of filmpack and filmlist, with the access
// codes and the completion cell of this build (see filmcall/command_table.h).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "film_settings.h"
#include "filmcall/command_table.h"
#include "filmcall/exit_status.h"
#include "filmcall/program.h"
#include "platform/posix_platform.h"

#ifndef FILM_CELL_PATH
#define FILM_CELL_PATH film::settings::kCompletionCell
#endif
#ifndef FILM_CLOCK_VARIABLE
#define FILM_CLOCK_VARIABLE ""
#endif
#ifndef FILM_PROGRAM_SUFFIX
#define FILM_PROGRAM_SUFFIX ""
#endif

namespace {

// PATH, or the system's default search path when it is not set.
std::string SearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
  if (fallback.empty()) return "/bin:/usr/bin";
  ::confstr(_CS_PATH, fallback.data(), fallback.size());
  fallback.pop_back();
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (!film::OpenClosedStandardDescriptors()) return film::call::kExitFailed;
  (void)::signal(SIGTTOU, SIG_IGN);  // output to the terminal never stops filmcall
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const film::call::Build build{.packCode = film::settings::kFilmpackAccessCode,
                                .listCode = film::settings::kFilmlistAccessCode,
                                .cellPath = FILM_CELL_PATH,
                                .programSuffix = FILM_PROGRAM_SUFFIX,
                                .version = FILM_VERSION,
                                .clockVariable = FILM_CLOCK_VARIABLE,
                                .lineKeys = {.start = film::settings::kFilmlistKeyStart,
                                             .period = film::settings::kFilmlistKeyPeriod}};
  const int status = film::call::FilmcallMain(
      args, build, film::call::OwnDirectory(), SearchPath(), std::cout, std::cerr);
  if (const int signal = film::call::EndingSignalOf(status); signal != 0) {
    film::call::EndBySignal(signal);
  }
  return status;
}
