// filmlist: builds the real platform and runs the program on it.
#include "film_settings.h"
#include "lister/filmlist.h"
#include "platform/posix_platform.h"

#ifndef FILM_CELL_PATH
#define FILM_CELL_PATH film::settings::kCompletionCell
#endif

int main(int argc, char** argv) {
  if (!film::OpenClosedStandardDescriptors()) return 0;
  film::PosixPlatform platform(argc, argv, FILM_CELL_PATH);
  return film::FilmlistMain(platform, film::settings::kFilmlistAccessCode,
                            {.start = film::settings::kFilmlistKeyStart,
                             .period = film::settings::kFilmlistKeyPeriod});
}
