// The narrow platform layer both programs stand on: DOS-style file services by
// handle and by name, the process's standard output and error, the console
// (terminal), the keyboard-break flag, the heap and the completion cell.
//
// Every operation that can fail reports a DOS error code (DosError). The
// programs and the compression engine see nothing of the host system except
// through this interface, so every path can run in-process against the
// in-memory double (memory_platform.h) as well as against the real system
// (posix_platform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace film {

// DOS error codes as the programs report them. Any 16-bit value may occur
// (the test double can inject any code); these are the ones the host maps to.
enum class DosError : std::uint16_t {
  kNone = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kWriteProtected = 150,  // 150 + device error 0
  kDriveNotReady = 152,   // 150 + device error 2
  kDeviceFault = 162,     // 150 + device error 12 (general failure)
};

[[nodiscard]] constexpr std::uint16_t Number(DosError error) {
  return static_cast<std::uint16_t>(error);
}

// A 16-bit DOS file handle. kNoHandle is never handed out; operations on it
// fail with kInvalidHandle.
using FileHandle = std::uint16_t;
inline constexpr FileHandle kNoHandle = 0xFFFF;

// Access modes of Open: 0 read only, 2 read and write (compatibility sharing).
enum class OpenMode : std::uint8_t { kReadOnly = 0, kReadWrite = 2 };

// What a wait for one key from the keyboard yielded.
enum class KeyResult : std::uint8_t {
  kKey,          // a key byte was read
  kInterrupted,  // the wait was cut short by a keyboard break (see BreakPending)
  kNoKeyboard,   // there is no keyboard to read (no terminal, or it went away)
};

class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  // --- Files by handle -----------------------------------------------------
  // Names are DOS names: used as given, with '\' as the directory separator.
  // A name that does not exist exactly may be matched by an existing entry
  // that differs only in letter case. A file with the read-only attribute
  // cannot be opened for writing, created over or deleted (kAccessDenied).

  // Opens an existing file. On failure `handle` is left unchanged.
  [[nodiscard]] virtual DosError Open(std::string_view name, OpenMode mode,
                                      FileHandle& handle) = 0;
  // Creates a new empty file, or truncates an existing one to length 0, and
  // opens it for reading and writing. On failure `handle` is left unchanged.
  [[nodiscard]] virtual DosError Create(std::string_view name,
                                        FileHandle& handle) = 0;
  // Reads up to buffer.size() bytes at the file position. `got` is the number
  // of bytes read: fewer than asked only at the end of the file, 0 there.
  [[nodiscard]] virtual DosError Read(FileHandle handle,
                                      std::span<std::uint8_t> buffer,
                                      std::size_t& got) = 0;
  // Writes data at the file position. `written` is the number of bytes
  // stored; on a full disk it is short (possibly 0) and the result is still
  // kNone, as DOS reports it. The caller decides what a short count means.
  [[nodiscard]] virtual DosError Write(FileHandle handle,
                                       std::span<const std::uint8_t> data,
                                       std::size_t& written) = 0;
  // Sets the file position to `offset` bytes from the start of the file.
  [[nodiscard]] virtual DosError Seek(FileHandle handle,
                                      std::uint32_t offset) = 0;
  // Closes the handle. The handle is released even when the result is an error.
  [[nodiscard]] virtual DosError Close(FileHandle handle) = 0;

  // --- Files by name -------------------------------------------------------
  // Deletes a file (not a directory).
  [[nodiscard]] virtual DosError Delete(std::string_view name) = 0;
  // Makes a directory; one that already exists gives kAccessDenied.
  [[nodiscard]] virtual DosError MakeDirectory(std::string_view name) = 0;
  // Removes an empty directory; a non-empty one gives kAccessDenied.
  [[nodiscard]] virtual DosError RemoveDirectory(std::string_view name) = 0;

  // --- Process ---------------------------------------------------------------
  // The command tail: the program's arguments joined with single spaces.
  [[nodiscard]] virtual std::string_view CommandTail() const = 0;
  // Writes bytes to standard output. Failures are not reported.
  virtual void WriteStdout(std::span<const std::uint8_t> bytes) = 0;
  // Writes bytes to standard error. Failures are not reported.
  virtual void WriteStderr(std::string_view text) = 0;

  // --- Console ---------------------------------------------------------------
  // Writes bytes to the console at the cursor, in its current colours: CR
  // returns to the left edge, LF moves down a line, BS moves left. Without a
  // terminal the bytes go to standard error.
  virtual void ConsoleWrite(std::span<const std::uint8_t> bytes) = 0;
  // Line input: between BeginLineInput and EndLineInput the keyboard is read
  // key by key without echo (the caller echoes). EndLineInput restores the
  // terminal as it was; both are harmless without a terminal. Calls pair up.
  virtual void BeginLineInput() = 0;
  virtual void EndLineInput() = 0;
  // Waits for one key. Returns kInterrupted when a keyboard break cut the
  // wait short, kNoKeyboard when there is nothing to read from (the caller
  // must then stop waiting).
  [[nodiscard]] virtual KeyResult ConsoleReadKey(std::uint8_t& key) = 0;
  // Empties the keyboard's queue of keys typed but not yet read.
  virtual void FlushKeyboard() = 0;
  // True once a keyboard break (Ctrl-C, Ctrl-Break) has been noted.
  [[nodiscard]] virtual bool BreakPending() const = 0;
  // Erases the whole display in its current colours without moving the
  // cursor. Does nothing without a terminal.
  virtual void BlankScreen() = 0;

  // --- Heap ------------------------------------------------------------------
  // Returns a block of `size` bytes, or nullptr when the heap cannot supply it.
  [[nodiscard]] virtual void* Allocate(std::size_t size) = 0;
  // Releases a block from Allocate, with the size it was requested with.
  virtual void Release(void* block, std::size_t size) = 0;

  // --- Completion cell -------------------------------------------------------
  // Writes the byte 0 at offset 0 of the completion cell, creating the cell
  // (mode 0600) when it is missing. Never reads it. Returns the failure.
  [[nodiscard]] virtual DosError WriteCompletionCell() = 0;
};

}  // namespace film
