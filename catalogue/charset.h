// Text from one character set into another through the C library's
// iconv(3), the only place that calls it: import reads a file's encoding
// into UTF-8 and transliterates into code page 437, find takes a query in
// the locale's set, and the code page 437 output converts the table into a
// locale that is not UTF-8. The handle is held for the object's life, and one
// loop converts a text of any length through a buffer of a fixed size.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace film::catalogue {

class CharsetConverter {
 public:
  // A conversion from the set `from` into the set `to`, by iconv's names
  // ("UTF-8", "CP437", "WINDOWS-1252"; `to` may end in "//TRANSLIT" for
  // near spellings of characters `to` lacks).
  CharsetConverter(const std::string& to, const std::string& from);
  ~CharsetConverter();
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;

  // False when the C library knows no such conversion; Convert then takes
  // nothing.
  [[nodiscard]] bool Ready() const { return ready_; }

  // Why a conversion stopped.
  enum class Stop {
    kDone,        // the whole text was converted
    kInvalid,     // at a sequence not valid in `from` or not convertible
    kIncomplete,  // at a character cut off by the end of the text
  };
  struct Converted {
    Stop stop = Stop::kDone;
    // The bytes of the text converted before the stop (all of it when kDone).
    std::size_t taken = 0;
    // The characters converted by a near spelling rather than exactly, as
    // iconv counts them; 0 when stopped.
    std::size_t inexact = 0;
  };

  // Converts `text` from the start state, appending what it becomes to
  // `into` (also the part before a stop). A converter that is not Ready
  // stops at once as kInvalid.
  [[nodiscard]] Converted Convert(std::string_view text, std::string& into);

 private:
  iconv_t handle_;
  bool ready_;
};

}  // namespace film::catalogue
