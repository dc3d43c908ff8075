// The programs' console: text written straight to the screen (never through
// standard output) and the wait for Enter, both watching for a keyboard break.
//
// A keyboard break noted by the platform is acted upon at the next console
// write or read: the keyboard queue is emptied, "^C" and a line end are
// shown, and the program ends with exit status 255. The completion cell is
// not touched on that path.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"

namespace film {

// Longest line the console input takes; further printable keys are ignored.
inline constexpr std::size_t kConsoleLineMax = 126;

// Writes bytes to the console. Ends the program when a break is pending.
void ConsoleWrite(Platform& platform, std::span<const std::uint8_t> bytes);
void ConsoleWrite(Platform& platform, std::string_view text);

// Reads one line from the keyboard and discards it: printable keys are echoed
// (up to kConsoleLineMax of them), Backspace removes the last one, Enter
// echoes CR LF and ends the line. Returns at once when there is no keyboard.
// Ends the program when a break is pending or arrives while waiting.
void ConsoleReadLine(Platform& platform);

}  // namespace film
