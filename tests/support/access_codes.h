// The access codes of this build as the raw argument bytes a calling
// program passes, for the tests that start the built programs.
#pragma once

#include <string>

#include "film_settings.h"

namespace film::test {

[[nodiscard]] inline const std::string& FilmpackCode() {
  static const std::string code(settings::kFilmpackAccessCode.begin(),
                                settings::kFilmpackAccessCode.end());
  return code;
}

[[nodiscard]] inline const std::string& FilmlistCode() {
  static const std::string code(settings::kFilmlistAccessCode.begin(),
                                settings::kFilmlistAccessCode.end());
  return code;
}

}  // namespace film::test
