// A scope in which some signals are ignored: filmcall ignores the keyboard
// signals while a program it started runs (as a shell does for a command it
// waits for), SIGPIPE while it feeds a pager, and SIGTTOU while it puts the
// terminal back from the background.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>
#include <initializer_list>

namespace film::call {

// Ignores `signals` (at most three) from construction on; the handling each
// had before comes back when the scope ends.
class IgnoredSignals {
 public:
  explicit IgnoredSignals(std::initializer_list<int> signals) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : signals) {
      if (count_ == signals_.size()) break;
      if (::sigaction(signal, &ignore, &old_[count_]) == 0) signals_[count_++] = signal;
    }
  }
  ~IgnoredSignals() {
    while (count_ > 0) {
      --count_;
      (void)::sigaction(signals_[count_], &old_[count_], nullptr);
    }
  }
  IgnoredSignals(const IgnoredSignals&) = delete;
  IgnoredSignals& operator=(const IgnoredSignals&) = delete;

 private:
  std::array<int, 3> signals_{};
  std::array<struct sigaction, 3> old_{};
  std::size_t count_ = 0;
};

}  // namespace film::call
