// Starting a program in the catalogue folder with the terminal handed over,
// and waiting for its end: the keyboard break left to the program, SIGTERM
// and SIGHUP passed on to it, the terminal put back after a killed program.
#pragma once

#include <signal.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace film::call {

struct RunOutcome {
  bool started = false;
  int error = 0;  // errno when it could not be started
  bool exited = false;
  int exitStatus = 0;
  int signal = 0;  // the signal that ended it when not `exited`
  // SIGTERM or SIGHUP when one came to filmcall while the program ran: it was
  // passed on to the program, and the run counts as stopped whatever the
  // program did.
  int stoppedBy = 0;
};

// Starts `path` in the folder open as `folder` (by fchdir) with argv[0] =
// `argv0` and then `args` as raw bytes, with standard input, output, error
// and the controlling terminal passed through, and waits for its end.
// `inherited` (when not -1) stays open in the program: the cell's locked
// descriptor, so that the lock lives as long as the program. The program is
// asked to end by SIGTERM when filmcall dies (even by SIGKILL); it is not
// started when filmcall is gone before its start. While it runs, a keyboard
// break (SIGINT, SIGQUIT) is left to the program and does not end filmcall;
// SIGTERM and SIGHUP (unless filmcall ignores them) are passed on to the
// program and noted in `stoppedBy`, and filmcall waits for the program's
// end. The program starts with the default handling of SIGINT, SIGQUIT and
// SIGTTOU and of the signals filmcall catches. When the program was ended by
// a signal or stopped, the terminal settings found before the start are put
// back, if filmcall was in the terminal's foreground. Between the fork and
// the start only async-signal-safe calls are made. `whileRunning`, when
// given, is called about every kRunLookEvery while the started program
// runs (a look at its progress); the program's end is seen at once all the
// same.
[[nodiscard]] RunOutcome SpawnAndWait(const std::string& path,
                                      std::string_view argv0,
                                      std::span<const std::string> args, int folder,
                                      int inherited = -1,
                                      const std::function<void()>& whileRunning = {});

// How often `whileRunning` is called.
inline constexpr std::chrono::milliseconds kRunLookEvery{100};

}  // namespace film::call
