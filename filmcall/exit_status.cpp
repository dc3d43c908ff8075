// Ending filmcall by a signal.
#include "filmcall/exit_status.h"

#include <signal.h>
#include <unistd.h>

namespace film::call {

// Maps exit statuses such as 130 to their signals and ends the process by one: the default action
// goes in and the signal is unblocked before raise, since a handler or mask would hold it back.
void EndBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, signal);
  ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
  static_cast<void>(::raise(signal));
  ::_exit(128 + signal);
}


int EndingSignalOf(int status) {
  switch (status) {
    case kExitInterrupted:
      return SIGINT;
    case kExitHungUp:
      return SIGHUP;
    case kExitTerminated:
      return SIGTERM;
    default:
      return 0;
  }
}

}  // namespace film::call
