// filmcall's exit statuses, and how filmcall ends by a signal that stopped
// its program, so that a calling shell sees that signal. The statuses are
// shared by every command, the reading ones included.
#pragma once

namespace film::call {

// Exit statuses of filmcall.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// Returned by FilmcallMain when the program was stopped by a keyboard break:
// main then ends filmcall itself by SIGINT (EndBySignal).
inline constexpr int kExitInterrupted = 130;
// Returned by FilmcallMain when filmcall was ended by SIGHUP or SIGTERM
// while its program ran (128 + the signal's number): main then ends
// filmcall by that signal (EndBySignal).
inline constexpr int kExitHungUp = 129;
inline constexpr int kExitTerminated = 143;

// Ends the process by `signal` with its default action, as a command
// stopped by Ctrl-C ends by SIGINT, so that a calling shell stops too;
// exits with 128 + `signal` should the signal not end it.
[[noreturn]] void EndBySignal(int signal);

// The signal main must end filmcall by for FilmcallMain's `status`
// (kExitInterrupted, kExitHungUp, kExitTerminated); 0 for the others.
[[nodiscard]] int EndingSignalOf(int status);

}  // namespace film::call
