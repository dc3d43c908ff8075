// The names both programs and the folder clean-up agree on: each program's
// own name, the catalogue's two files, the five pairs of the film set and
// the listing, and which names are the catalogue's own files. filmpack walks
// the pairs, filmlist writes the listing, and TakeFolder removes the new
// files a killed run of either left for any of these outputs; all of them
// take the names from here, so that an output renamed here is renamed for
// every one of them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/ascii.h"

namespace film {

// The programs' names, as their standard-error lines and their new files
// carry them.
inline constexpr std::string_view kFilmpackProgram = "filmpack";
inline constexpr std::string_view kFilmlistProgram = "filmlist";

// One pair of the film set: a catalogue text file and its packed file.
struct FilmPair {
  std::string_view textFile;
  std::string_view packedFile;
};

// The catalogue's two text files: the titles, one a line, and the notes
// on the same lines.
inline constexpr std::string_view kTitlesName = "film1.inf";
inline constexpr std::string_view kNotesName = "film2.inf";

// The film set in the order filmpack walks it. packen writes the packed
// files, enpacken the text files.
inline constexpr std::array<FilmPair, 5> kFilmSet{{
    {kTitlesName, "film1"},
    {kNotesName, "film2"},
    {"film3.inf", "film3"},
    {"film4.inf", "film4"},
    {"film5.inf", "film5"},
}};

// The listing filmlist writes.
inline constexpr std::string_view kListingFile = "fil.001";

// The catalogue's own files, in the order a backup copies them: the film
// set's text files, its packed files, then the listing.
inline constexpr std::array<std::string_view, 2 * kFilmSet.size() + 1> kCatalogueFiles = [] {
  std::array<std::string_view, 2 * kFilmSet.size() + 1> names{};
  std::size_t count = 0;
  for (const FilmPair& pair : kFilmSet) names[count++] = pair.textFile;
  for (const FilmPair& pair : kFilmSet) names[count++] = pair.packedFile;
  names[count] = kListingFile;
  return names;
}();

// True when `name` is one of kCatalogueFiles in any ASCII letter case.
[[nodiscard]] constexpr bool IsCatalogueFile(std::string_view name) {
  for (const std::string_view known : kCatalogueFiles) {
    if (EqualIgnoringAsciiCase(name, known)) return true;
  }
  return false;
}

}  // namespace film
