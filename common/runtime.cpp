// The one no-return stop and the run-time error message.
#include "common/runtime.h"

#include <array>

namespace film {

void EndProgram(int status) { throw ProgramExit{status}; }

void RuntimeError(Platform& platform, std::uint16_t errorNumber,
                  std::uint32_t location) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The message takes 33 of the 40 characters: 14 and 3 for the error, 4 for " at ", 9 for the
  // location with its colon, 3 for the end.
  std::array<char, 40> text{};
  std::size_t n = 0;
  for (const char c : std::string_view("Runtime error ")) text[n++] = c;
  // Three digits with leading zeros: error 5 gives "005".
  text[n++] = static_cast<char>('0' + errorNumber / 100 % 10);
  text[n++] = static_cast<char>('0' + errorNumber / 10 % 10);
  text[n++] = static_cast<char>('0' + errorNumber % 10);
  for (const char c : std::string_view(" at ")) text[n++] = c;
  // High digit first, with the colon after the fourth: 0x12345678 becomes "1234:5678".
  for (int shift = 28; shift >= 0; shift -= 4) {
    text[n++] = kHex[(location >> shift) & 0xF];
    if (shift == 16) text[n++] = ':';
  }
  text[n++] = '.';
  text[n++] = '\r';
  text[n++] = '\n';
  for (std::size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    platform.WriteStdout(std::span(&byte, 1));
  }
  EndProgram(errorNumber);
}

int RunProgram(const std::function<void()>& body) {
  try {
    // Only ProgramExit is caught here; another exception from the body passes on to the caller.
    body();
  } catch (const ProgramExit& stop) {
    return stop.status;
  }
  return static_cast<int>(ExitStatus::kOk);
}

}  // namespace film
