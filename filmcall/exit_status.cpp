// Ending filmcall by a signal.
#include "filmcall/exit_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/film_set.h"
#include "common/runtime.h"
#include "lister/text_file.h"
#include "lister/text_lines.h"
#include "platform/cell_file.h"
#include "platform/dos_names.h"
#include "platform/lock_holder.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "platform/posix_retry.h"

namespace film::call {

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

void EndByInterrupt() { EndBySignal(SIGINT); }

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
