// One entry of a catalogue as the library hands it on: line n of
// film1.inf (the title) and line n of film2.inf (the note), in code page
// 437, plain. The writer takes its entries so, and the commands keep the
// entries they touch so.
#pragma once

#include <string>

namespace film::catalogue {

struct Entry {
  std::string title;
  std::string note;

  bool operator==(const Entry&) const = default;
};

}  // namespace film::catalogue
