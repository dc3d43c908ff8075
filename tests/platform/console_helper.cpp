// A small program for the console tests: it builds the real platform, as a
// program's main does, and runs one scripted console action (the first
// argument) inside RunProgram, returning its status from main.
//
//   write   the console text "console text\r\n" and a byte above 0x7F
//   tail    the command tail to standard output
//   read    "prompt> ", one line read from the keyboard, "[done]\r\n"; then
//           "cooked" or "raw" to standard output: whether the terminal was
//           back in line mode with echo after the read
//   flush   key-by-key mode, "ready", and once keys have arrived, the number
//           of keys queued before and after FlushKeyboard to standard output
//   busy    "busy\r\n", then console writes until a break ends the program
//           (status 1 if none comes within 30 seconds)
//   blank   the screen blanked, then "x"
//   abort   key-by-key mode entered, "waiting\r\n", then an exception that
//           nothing catches
//   exit    key-by-key mode entered, "waiting\r\n", then std::exit(3)
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "common/console.h"
#include "common/runtime.h"
#include "platform/posix_platform.h"

namespace {

void Busy(film::Platform& platform) {
  film::ConsoleWrite(platform, "busy\r\n");
  for (int i = 0; i < 3000; ++i) {
    film::ConsoleWrite(platform, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  film::EndProgram(1);
}

void Print(film::Platform& platform, std::string_view text) {
  platform.WriteStdout(std::span(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The terminal's modes and queue as the program itself sees them.
class OwnTerminal {
 public:
  OwnTerminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~OwnTerminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnTerminal(const OwnTerminal&) = delete;
  OwnTerminal& operator=(const OwnTerminal&) = delete;

  [[nodiscard]] std::string_view Mode() const {
    termios settings{};
    if (fd_ < 0 || ::tcgetattr(fd_, &settings) != 0) return "";
    const tcflag_t lineMode = ICANON | ECHO;
    return (settings.c_lflag & lineMode) == lineMode ? "cooked" : "raw";
  }
  [[nodiscard]] bool WaitForKeys() const {
    pollfd wanted{fd_, POLLIN, 0};
    if (::poll(&wanted, 1, 10000) != 1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the rest of the keys sent together
    return true;
  }
  [[nodiscard]] int Queued() const {
    int count = -1;
    ::ioctl(fd_, FIONREAD, &count);
    return count;
  }

 private:
  int fd_;
};

void Act(film::Platform& platform, std::string_view action) {
  if (action == "write") {
    film::ConsoleWrite(platform, "console text\r\n\xC4");
  } else if (action == "tail") {
    Print(platform, platform.CommandTail());
  } else if (action == "read") {
    film::ConsoleWrite(platform, "prompt> ");
    film::ConsoleReadLine(platform);
    film::ConsoleWrite(platform, "[done]\r\n");
    Print(platform, OwnTerminal().Mode());
  } else if (action == "flush") {
    const OwnTerminal terminal;
    platform.BeginLineInput();
    film::ConsoleWrite(platform, "ready");
    if (!terminal.WaitForKeys()) film::EndProgram(1);
    const int before = terminal.Queued();
    platform.FlushKeyboard();
    Print(platform, std::to_string(before) + " " +
                        std::to_string(terminal.Queued()));
    platform.EndLineInput();
  } else if (action == "busy") {
    Busy(platform);
  } else if (action == "blank") {
    platform.BlankScreen();
    film::ConsoleWrite(platform, "x");
  } else if (action == "abort") {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    platform.BeginLineInput();
    film::ConsoleWrite(platform, "waiting\r\n");
    throw std::runtime_error("nobody catches this");
  } else if (action == "exit") {
    platform.BeginLineInput();
    film::ConsoleWrite(platform, "waiting\r\n");
    std::exit(3);
  } else {
    film::EndProgram(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  film::PosixPlatform platform(argc, argv, "/nonexistent/film-helper-{uid}");
  const std::string_view action = argc > 1 ? argv[1] : "";
  return film::RunProgram([&] { Act(platform, action); });
}
