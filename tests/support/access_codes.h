// Access codes for the tests. The built programs are started with the codes
// of this build, as the raw argument bytes a calling program passes. The
// in-process tests hand a code to the programs' main functions themselves:
// any code does there, so they use two fixed codes, apart from the build's,
// whose bytes their cases may rely on (letters at bytes 1 to 8, the two
// differing only from byte 5 on).
#pragma once

#include <string>

#include "common/gate.h"
#include "film_settings.h"

namespace film::test {

inline constexpr AccessCode kFilmpackTestCode = {0xC6, 0x69, 0x6C, 0x6D, 0x70,
                                                 0x61, 0x63, 0x6B, 0xA7, 0x31};
inline constexpr AccessCode kFilmlistTestCode = {0xC6, 0x69, 0x6C, 0x6D, 0x6C,
                                                 0x69, 0x73, 0x74, 0xA7, 0x32};

// A code as argument bytes.
[[nodiscard]] inline std::string CodeText(const AccessCode& code) {
  return {code.begin(), code.end()};
}

[[nodiscard]] inline const std::string& FilmpackCode() {
  static const std::string code = CodeText(settings::kFilmpackAccessCode);
  return code;
}

[[nodiscard]] inline const std::string& FilmlistCode() {
  static const std::string code = CodeText(settings::kFilmlistAccessCode);
  return code;
}

}  // namespace film::test
