// The real platform on a POSIX system. See platform.h for the contract of
// every operation; this file adds what is particular to the host.
#pragma once

#include <string>

#include "platform/platform.h"

namespace film {

// Turns an errno value into the DOS error code the programs report. This is
// the one place where host errors become DOS codes.
[[nodiscard]] DosError DosErrorFromErrno(int error);

class PosixPlatform final : public Platform {
 public:
  // argc/argv as main received them (argv[0] is the program). completionCell
  // is the cell's path; "{uid}" in it is replaced by the real user id.
  // Installs the keyboard-break handler and prepares the terminal; the
  // destructor restores both and closes every handle still open.
  PosixPlatform(int argc, char** argv, std::string completionCell);
  ~PosixPlatform() override;
};

}  // namespace film
