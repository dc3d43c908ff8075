// Console output and line input with the keyboard-break check.
#include "common/console.h"

#include "common/runtime.h"

namespace film {
namespace {

void WriteRaw(Platform& platform, std::string_view text) {
  platform.ConsoleWrite(std::span(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Writes through WriteRaw because ConsoleWrite checks for a break first and would come back here
// while one is still pending. EndProgram throws, so a LineInputMode in the caller still ends line
// input.
[[noreturn]] void ActOnBreak(Platform& platform) {
  platform.FlushKeyboard();
  WriteRaw(platform, "^C\r\n");
  EndProgram(ExitStatus::kBreak);
}

void CheckBreak(Platform& platform) {
  if (platform.BreakPending()) ActOnBreak(platform);
}

// Pairs BeginLineInput with EndLineInput on every way out, a stop included.
class LineInputMode {
 public:
  explicit LineInputMode(Platform& platform) : platform_(platform) {
    platform_.BeginLineInput();
  }
  LineInputMode(const LineInputMode&) = delete;
  LineInputMode& operator=(const LineInputMode&) = delete;
  ~LineInputMode() { platform_.EndLineInput(); }

 private:
  Platform& platform_;
};

constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kDelete = 0x7F;
constexpr std::uint8_t kEnter = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;

}  // namespace

void ConsoleWrite(Platform& platform, std::span<const std::uint8_t> bytes) {
  CheckBreak(platform);
  platform.ConsoleWrite(bytes);
}

void ConsoleWrite(Platform& platform, std::string_view text) {
  ConsoleWrite(platform,
               std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                         text.size()));
}

void ConsoleReadLine(Platform& platform) {
  CheckBreak(platform);
  LineInputMode mode(platform);
  std::size_t length = 0;
  for (;;) {
    std::uint8_t key = 0;
    const KeyResult result = platform.ConsoleReadKey(key);
    // Comes before the result is looked at: a break that arrived during the wait ends the program
    // even when the read was interrupted or found no keyboard.
    CheckBreak(platform);
    if (result == KeyResult::kNoKeyboard) return;
    if (result == KeyResult::kInterrupted) continue;
    if (key == kEnter || key == kLineFeed) {
      WriteRaw(platform, "\r\n");
      return;
    }
    if (key == kBackspace || key == kDelete) {
      // With nothing typed, Backspace writes nothing, so text that stood before the input stays on
      // the screen.
      if (length > 0) {
        --length;
        WriteRaw(platform, "\b \b");
      }
      continue;
    }
    // Other control bytes fall through without an echo; bytes from 0x80 up count as printable.
    // After 126 keys a further one is dropped, while Enter and Backspace still work.
    if (key >= 0x20 && length < kConsoleLineMax) {
      ++length;
      platform.ConsoleWrite(std::span(&key, 1));
    }
  }
}

}  // namespace film
