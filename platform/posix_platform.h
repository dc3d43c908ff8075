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
// - A directory handle is a descriptor too (O_DIRECTORY | O_NOFOLLOW); the
//   files inside it are reached through it, never through its name.
//   MakeDirectory uses mode 0700 and CreateIn 0600 for a file made anew,
//   whatever the umask.
// - Open takes only regular files: a directory, a named pipe or a device
//   gives kAccessDenied, at once. Create reuses only a regular file: a pipe,
//   a device or a symbolic link is refused with kAccessDenied rather than
//   written through, and a file with other (hard) names is replaced by a new
//   one, so that its other names keep their bytes.
// - The rules of inputs, of new files and of their leftovers live in the
//   file layer (platform/files.h), written once for every command; this
//   platform stands on it. It opens the current folder once as a
//   files::Folder and reaches files through that descriptor, with the
//   files::System given at construction (files::HostSystem()):
//   - Open and OpenIn open by files::OpenInput: in a folder that group or
//     others may write a link of another user is refused, a link of the
//     user's own is followed, each step under the same rule, and the file
//     opened must be the entry looked at; a file on a pseudo file system
//     (procfs, sysfs and the like), or one whose size is 0 but which gives
//     a byte, is refused as a pipe or a device is. Every such refusal is
//     kAccessDenied.
//   - CreateReplacement makes a files::NewFile under the name given:
//     exclusively, private (0600) from the moment it exists, and with its
//     final permissions (the umask's, never more than the old file's)
//     before its first byte; LimitPermissions takes bits away through it,
//     before the first write where the programs call it. The handle is a
//     descriptor of its own; the new file keeps one too, through which
//     Replace writes it through to the medium, unless Flush did and nothing
//     has changed in the file since (one fsync per output), and then
//     renames it in place, relative to the folders' descriptors. While a
//     new file is written, the system is told at every MiB to start writing
//     out what it has so far (sync_file_range), so that the fsync of Flush
//     finds little left; whether that start fails does not matter, the
//     fsync decides. A file system that cannot hold permissions is no
//     failure.
//   - Until it is put in place, Delete removes a new file whatever its
//     permissions; one a killed run left is removed by RemoveOwnNewFiles
//     (files::RemoveLeftFiles: a regular file of the user's own, whatever
//     its permissions; on a file system that stores no owners, one that
//     shows the folder's owner; never one an intent record names).
//   - RandomTag is the layer's (getrandom(2)).
// - The console is the controlling terminal (/dev/tty), written byte for
//   byte without touching its output processing. Without one, console text
//   goes to standard error and the keyboard reports kNoKeyboard at once.
// - A keyboard break is SIGINT. Its handler only sets a flag, and it is
//   installed without SA_RESTART so that a waiting read wakes up.
// - A run that is not in its terminal's foreground process group when the
//   platform is built works as one without a terminal: console text goes to
//   standard error and there is no wait for a key. A run moved out of the
//   foreground later reads no more keys. Output to the terminal never stops
//   the program (SIGTTOU is ignored while the platform is alive).
// - The terminal's settings found at construction are restored by the
//   destructor, and also when the program dies through std::terminate or
//   leaves through std::exit while the platform is alive. SIGTERM, SIGHUP
//   and SIGQUIT (unless ignored at start) put them back too and then end the
//   program by the same signal at its default action, so the caller sees
//   that signal; nothing else is done on that way (no cell is written).
//   From MakeDirectory on, while the directory made and opened is open,
//   those signals are only noted (EndingSignal); a failed make or opening,
//   closing the last such directory, or the destructor then ends the
//   program by the signal noted. The handlers are
//   installed with or without a terminal.
// - The folder lock is TakeFolderLock's (folder_lock.h): a flock on the
//   folder's lock file `.film.lock`, else on the folder. Its holders are
//   found in /proc/locks, their users and groups in /proc/PID/status.
//
// - The completion cell is opened and checked by OpenCellFile (cell_file.h):
//   never through a symbolic link, never waiting on a named pipe, only a
//   regular file of the effective user; anything else gives kAccessDenied
//   (or the failed open's own error). A cell that group or others may write
//   is written all the same.
// - Every call that an interrupting signal can break off is made again
//   (RetryOnInterrupt, posix_retry.h), except close, which is made once and
//   counts an interrupted close as done (CloseOnce).
//
// Only one PosixPlatform may exist at a time: it owns the process's SIGINT
// handler and the terminal.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <array>
#include <bitset>
#include <map>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/platform.h"

namespace film {

// Turns an errno value into the DOS error code the programs report. This is
// the one place where host errors become DOS codes. Values without a DOS
// counterpart (0 included) give kDeviceFault.
[[nodiscard]] DosError DosErrorFromErrno(int error);

// Replaces every "{uid}" in `path` by the decimal number `uid`.
[[nodiscard]] std::string ExpandUid(std::string_view path, unsigned long uid);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the program opens later becomes its standard input, output or
// error (a message meant for standard output would land in that file). Every
// main calls it first, before anything else is opened. Returns false when a
// closed one could not be filled; the program must then end at once.
[[nodiscard]] bool OpenClosedStandardDescriptors();
// The completion cell's path for the build setting `setting`, the same for
// every program of a build. The setting is one path, or several separated by
// ':' of which every one but the last is absolute. "{uid}" becomes `uid` in
// each. A path before the last is taken only when its folder is, without
// following a link, a directory owned by `uid` that neither group nor others
// may write (such as the user's runtime folder /run/user/{uid}); otherwise
// the next one is tried, and the last is taken as it is. The choice is made
// from the file system alone.
[[nodiscard]] std::string ChooseCompletionCell(std::string_view setting,
                                               unsigned long uid);

class PosixPlatform final : public Platform {
 public:
  // argc/argv as main received them (argv[0] is the program). completionCell
  // is the cell's build setting, resolved by ChooseCompletionCell for the
  // real user id.
  // Installs the keyboard-break handler and prepares the terminal (its
  // ECHOCTL is cleared so that a typed break is not shown a second time by
  // the terminal itself); the destructor restores both and closes every
  // handle still open.
  // Every file is reached through `system` (the host's, or a test's
  // fault wrapper around it).
  PosixPlatform(int argc, char** argv, const std::string& completionCell,
                files::System& system = files::HostSystem());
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

  [[nodiscard]] DosError CreateReplacement(std::string_view name,
                                           std::string_view target,
                                           FileHandle& handle) override;
  [[nodiscard]] DosError PermissionBits(FileHandle handle,
                                        std::uint16_t& bits) override;
  [[nodiscard]] DosError LimitPermissions(FileHandle newFile,
                                          std::uint16_t bits) override;
  [[nodiscard]] DosError Flush(FileHandle handle) override;
  [[nodiscard]] DosError Replace(std::string_view name,
                                 std::string_view target) override;
  [[nodiscard]] DosError FlushFolder() override;
  [[nodiscard]] DosError SameFile(FileHandle handle, std::string_view name,
                                  bool& same) override;
  [[nodiscard]] DosError ReadOnlyAttribute(FileHandle handle,
                                           bool& readOnly) override;
  [[nodiscard]] std::uint32_t RandomTag() override;
  [[nodiscard]] DosError RemoveOwnNewFiles(
      std::span<const std::string_view> stems) override;
  [[nodiscard]] DosError LockFolder() override;
  [[nodiscard]] bool FolderLockShared() const override { return lockShared_; }
  [[nodiscard]] LockRefusal DescribeLockRefusal() const override { return refusal_; }
  [[nodiscard]] int EndingSignal() const override;
  [[nodiscard]] DosError OpenDirectory(std::string_view name,
                                       DirectoryHandle& directory) override;
  [[nodiscard]] DosError CloseDirectory(DirectoryHandle directory) override;
  [[nodiscard]] DosError OpenIn(DirectoryHandle directory, std::string_view name,
                                OpenMode mode, FileHandle& handle) override;
  [[nodiscard]] DosError CreateIn(DirectoryHandle directory,
                                  std::string_view name,
                                  FileHandle& handle) override;
  [[nodiscard]] DosError DeleteIn(DirectoryHandle directory,
                                  std::string_view name) override;
  [[nodiscard]] DosError RemoveOpenedDirectory(
      std::string_view name, DirectoryHandle directory) override;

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

  // The cell's path as ChooseCompletionCell gave it.
  [[nodiscard]] const std::string& CompletionCellPath() const {
    return completionCell_;
  }
  // True when a controlling terminal was found at construction, with this
  // process in its foreground process group.
  [[nodiscard]] bool HasTerminal() const { return tty_ >= 0; }

 private:
  static constexpr std::array<int, 3> kEndingSignals = {SIGTERM, SIGHUP,
                                                        SIGQUIT};
  // True when the terminal is in use and this process is in its foreground.
  [[nodiscard]] bool InForeground() const;
  void InstallEndingHandlers();

  [[nodiscard]] bool Owns(FileHandle handle) const;
  [[nodiscard]] DosError Adopt(int fd, FileHandle& handle);
  [[nodiscard]] DosError OpenFolder();
  // Opens current_ for the file services: as OpenFolder does, else (a
  // folder that may be entered but not read) as the layer opens it.
  [[nodiscard]] DosError OpenCurrent();
  // The folder the host path `path` (from ResolveDosName) lies in, and its
  // last component `last`: current_ for a plain name, else its folder part
  // opened into `other` by the layer's rules. The descriptor, or -errno.
  [[nodiscard]] int FolderOf(const std::string& path, files::Folder& other,
                             std::string& last);
  [[nodiscard]] bool OwnsDirectory(DirectoryHandle directory) const;
  [[nodiscard]] DosError OpenOwnDirectory(std::string_view name,
                                          DirectoryHandle& directory);
  // With no directory of OpenDirectory open, ends the program by an ending
  // signal noted meanwhile.
  void StopDeferring();
  // Open, Create and Delete of `path`, taken from the directory `at`.
  [[nodiscard]] DosError OpenAt(const files::Folder& at, const std::string& path,
                                OpenMode mode, FileHandle& handle);
  // `fresh`: the mode a file made anew is created with (under the umask).
  [[nodiscard]] DosError CreateAt(int at, const char* path, FileHandle& handle,
                                  mode_t fresh = 0666);
  [[nodiscard]] DosError DeleteAt(int at, const char* path);

  // A new file from CreateReplacement not yet put in place: the layer's
  // new file (`file`, with a descriptor of its own) in the folder it was
  // made in (`folder`). While the handle CreateReplacement gave is open
  // (`handle`), Write starts the write-out of every kWritebackStretch bytes
  // it stores (`pending`, those not yet started), so that Flush finds
  // little left. `flushed`: Flush wrote the file through, and nothing has
  // been written or changed since (its size and change time then were
  // `flushedSize` and `flushedChange`), so that Replace need not write it
  // through again.
  struct NewFile {
    files::Folder folder;
    files::NewFile file;
    FileHandle handle = kNoHandle;
    std::size_t pending = 0;
    bool flushed = false;
    off_t flushedSize = 0;
    timespec flushedChange{};
  };
  // The bytes of a new file whose write-out Write starts at a time.
  static constexpr std::size_t kWritebackStretch = std::size_t{1} << 20;
  // The entry of the new file whose open handle is `handle`, or nullptr.
  [[nodiscard]] NewFile* NewFileOf(FileHandle handle);
  // Forgets the new file `made`, closing its descriptor; the file is left.
  void ForgetNewFile(std::map<std::string, NewFile>::iterator made);

  files::System& system_;
  std::string commandTail_;
  std::string completionCell_;
  std::bitset<kNoHandle> open_;  // descriptors handed out and not yet closed
  std::map<std::string, NewFile> newFiles_;  // by host path
  std::bitset<kNoHandle> newHandles_;  // the open handles of newFiles_
  files::Folder current_;         // the current folder, once opened
  int folder_ = -1;               // its descriptor, once opened for reading
  std::bitset<kNoDirectory> directories_;  // the same, for directories
  int reserve_ = -1;           // the descriptor MakeDirectory keeps free
  bool lockTaken_ = false;     // LockFolder succeeded
  bool lockShared_ = false;    // ... without holding the lock alone
  FolderLockHold lock_;        // what holds it
  LockRefusal refusal_;        // why LockFolder was refused last
  int tty_ = -1;
  bool haveTermios_ = false;
  termios original_{};    // the terminal as found at construction
  int lineDepth_ = 0;     // nesting of BeginLineInput
  bool lineSaved_ = false;
  termios beforeLine_{};  // the terminal as BeginLineInput found it
  struct sigaction oldInterrupt_ {};
  bool interruptInstalled_ = false;
  struct sigaction oldTtou_ {};
  bool ttouIgnored_ = false;
  std::array<struct sigaction, kEndingSignals.size()> oldEnding_{};
  std::array<bool, kEndingSignals.size()> endingInstalled_{};
};

}  // namespace film
