// The real platform on a POSIX system. See platform.h for the contract of
// every operation; this file adds what is particular to the host:
//
// - File handles are the host's file descriptors (each below 0xFFFF). Only
//   descriptors this platform handed out are accepted; the rest give
//   kInvalidHandle. The destructor closes those still open, as DOS does at
//   exit.
// - DOS names are resolved by ResolveDosName (dos_names.h) from the current
//   directory. The read-only attribute is a file without any write
//   permission bit; it is honoured even for the superuser.
// - Open takes only regular files: a directory, a named pipe or a device
//   gives kAccessDenied, at once. Create reuses only a regular file: a pipe,
//   a device or a symbolic link is refused with kAccessDenied rather than
//   written through, and a file with other (hard) names is replaced by a new
//   one, so that its other names keep their bytes.
// - The console is the controlling terminal (/dev/tty), written byte for
//   byte without touching its output processing. Without one, console text
//   goes to standard error and the keyboard reports kNoKeyboard at once.
// - A keyboard break is SIGINT. Its handler only sets a flag, and it is
//   installed without SA_RESTART so that a waiting read wakes up.
// - The terminal's settings found at construction are restored by the
//   destructor, and also when the program dies through std::terminate or
//   leaves through std::exit while the platform is alive.
//
// Only one PosixPlatform may exist at a time: it owns the process's SIGINT
// handler and the terminal.
#pragma once

#include <signal.h>
#include <termios.h>

#include <bitset>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace film {

// Turns an errno value into the DOS error code the programs report. This is
// the one place where host errors become DOS codes. Values without a DOS
// counterpart (0 included) give kDeviceFault.
[[nodiscard]] DosError DosErrorFromErrno(int error);

// Replaces every "{uid}" in `path` by the decimal number `uid`.
[[nodiscard]] std::string ExpandUid(std::string_view path, unsigned long uid);

class PosixPlatform final : public Platform {
 public:
  // argc/argv as main received them (argv[0] is the program). completionCell
  // is the cell's path; "{uid}" in it is replaced by the real user id.
  // Installs the keyboard-break handler and prepares the terminal (its
  // ECHOCTL is cleared so that a typed break is not shown a second time by
  // the terminal itself); the destructor restores both and closes every
  // handle still open.
  PosixPlatform(int argc, char** argv, const std::string& completionCell);
  ~PosixPlatform() override;

  [[nodiscard]] DosError Open(std::string_view name, OpenMode mode,
                              FileHandle& handle) override;
  [[nodiscard]] DosError Create(std::string_view name,
                                FileHandle& handle) override;
  [[nodiscard]] DosError Read(FileHandle handle, std::span<std::uint8_t> buffer,
                              std::size_t& got) override;
  [[nodiscard]] DosError Write(FileHandle handle,
                               std::span<const std::uint8_t> data,
                               std::size_t& written) override;
  [[nodiscard]] DosError Seek(FileHandle handle, std::uint32_t offset) override;
  [[nodiscard]] DosError Close(FileHandle handle) override;

  [[nodiscard]] DosError Delete(std::string_view name) override;
  [[nodiscard]] DosError MakeDirectory(std::string_view name) override;
  [[nodiscard]] DosError RemoveDirectory(std::string_view name) override;

  [[nodiscard]] std::string_view CommandTail() const override;
  void WriteStdout(std::span<const std::uint8_t> bytes) override;
  void WriteStderr(std::string_view text) override;

  void ConsoleWrite(std::span<const std::uint8_t> bytes) override;
  void BeginLineInput() override;
  void EndLineInput() override;
  [[nodiscard]] KeyResult ConsoleReadKey(std::uint8_t& key) override;
  void FlushKeyboard() override;
  [[nodiscard]] bool BreakPending() const override;
  void BlankScreen() override;

  [[nodiscard]] void* Allocate(std::size_t size) override;
  void Release(void* block, std::size_t size) override;

  [[nodiscard]] DosError WriteCompletionCell() override;

  // The cell's path with "{uid}" replaced.
  [[nodiscard]] const std::string& CompletionCellPath() const {
    return completionCell_;
  }
  // True when a controlling terminal was found at construction.
  [[nodiscard]] bool HasTerminal() const { return tty_ >= 0; }

 private:
  [[nodiscard]] bool Owns(FileHandle handle) const;
  [[nodiscard]] DosError Adopt(int fd, FileHandle& handle);

  std::string commandTail_;
  std::string completionCell_;
  std::bitset<kNoHandle> open_;  // descriptors handed out and not yet closed
  int tty_ = -1;
  bool haveTermios_ = false;
  termios original_{};    // the terminal as found at construction
  int lineDepth_ = 0;     // nesting of BeginLineInput
  bool lineSaved_ = false;
  termios beforeLine_{};  // the terminal as BeginLineInput found it
  struct sigaction oldInterrupt_ {};
  bool interruptInstalled_ = false;
};

}  // namespace film
