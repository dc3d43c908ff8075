// The narrow platform layer both programs stand on: DOS-style file services by
// handle and by name, the replacement of an output by a new file that is
// whole, the lock of the current folder, the process's standard output and
// error, the console (terminal), the keyboard-break flag, the heap and the
// completion cell.
//
// Every operation that can fail reports a DOS error code (DosError). The
// programs and the compression engine see nothing of the host system except
// through this interface, so every path can run in-process against the
// in-memory double (tests/support/memory_platform.h) as well as against the
// real system (posix_platform.h). One suite of tests holds both to this
// contract (tests/platform/platform_contract_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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
  kLockViolation = 33,  // another run holds the lock
  kFileExists = 80,     // a new file's name is taken (CreateReplacement)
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

// A handle of a directory opened with OpenDirectory. kNoDirectory is never
// handed out; operations on it fail with kInvalidHandle.
using DirectoryHandle = std::uint16_t;
inline constexpr DirectoryHandle kNoDirectory = 0xFFFF;

// The number of hexadecimal digits a new file's name ends in (RandomTag).
inline constexpr std::size_t kNewFileTagDigits = 8;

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
  // Names are DOS names: used as given, with '\' (or '/') as the directory
  // separator. A name that does not exist exactly may be matched by an
  // existing entry that differs only in letter case; an entry made anew
  // takes its last part as given. Where several entries match, the real platform takes
  // the smallest in byte order (platform/dos_names.h); the in-memory double
  // holds at most one entry per name in any letter case, spelled as it first
  // saw it, so that a second spelling always names that entry.
  //
  // A name whose last part does not exist gives kFileNotFound; one that
  // leads through a folder that does not exist, or through a file, gives
  // kPathNotFound. A file with the read-only attribute cannot be opened for
  // writing, created over or deleted (kAccessDenied). Open takes only plain
  // files (through a symbolic link, on the real platform) and Create never
  // writes through a link: a directory, or a link to what is no plain file,
  // gives kAccessDenied. Delete removes a link itself. In a folder that
  // group or others may write, Open does not follow a link of another user
  // (kAccessDenied), and it refuses a file that says it is empty but gives
  // bytes, or lies on a pseudo file system such as /proc (kAccessDenied), as
  // it refuses a pipe or a device.
  //
  // A handle that is not open (closed, never handed out, kNoHandle) gives
  // kInvalidHandle in every call that takes one.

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
  // Writes data at the file position (past the end, the gap holds zero
  // bytes). `written` is the number of bytes stored; on a full disk it is
  // short (possibly 0) and the result is still kNone, as DOS reports it. The
  // caller decides what a short count means. A handle opened read only is
  // not written: kAccessDenied, `written` 0.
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
  // Makes a directory that only its owner may enter, list or change, with
  // the owner's full rights whatever the umask; one that already exists
  // gives kAccessDenied. The real platform keeps one descriptor free from
  // here to the OpenDirectory that follows, so that a directory it made can
  // always be opened (and removed again): when none is free, nothing is
  // made (kTooManyOpenFiles).
  [[nodiscard]] virtual DosError MakeDirectory(std::string_view name) = 0;
  // Removes an empty directory; a non-empty one gives kAccessDenied, a name
  // that is not a directory kPathNotFound.
  [[nodiscard]] virtual DosError RemoveDirectory(std::string_view name) = 0;

  // --- Replacing an output --------------------------------------------------
  // An output is written into a new file of its own and put in place of the
  // old one only when it is whole: CreateReplacement, the writes, Flush,
  // Close, Replace, and after the last replacement of a run FlushFolder. The
  // old file keeps every byte until Replace; a failed step leaves it as it
  // was, and the caller deletes the new file: until it is put in place,
  // Delete removes it whatever permissions it was given, and a later run
  // removes one that a killed run left behind with RemoveOwnNewFiles,
  // whatever permissions it had got by then.

  // Makes the new, empty file `name` that is to replace the file `target`
  // (either may be missing in any letter case) and opens it for reading and
  // writing. Fails, creating nothing, with kFileExists when an entry `name`
  // exists in any letter case (whatever it is), and with kAccessDenied when
  // `target` exists and is not a plain file that may be written (read-only,
  // a directory, a link, a pipe or a device). The new file has, before its
  // first byte, the permissions a newly created file gets, never more than
  // an existing `target` allows (and see LimitPermissions); a file system
  // that cannot hold permissions is no failure. On failure `handle` is left
  // unchanged.
  [[nodiscard]] virtual DosError CreateReplacement(std::string_view name,
                                                   std::string_view target,
                                                   FileHandle& handle) = 0;
  // Sets `bits` to the permission bits of the file open as `handle`: read,
  // write and execute for its owner, its group and others (0777 at most,
  // as the host's mode gives them).
  [[nodiscard]] virtual DosError PermissionBits(FileHandle handle,
                                                std::uint16_t& bits) = 0;
  // The new file open as `newFile` (from CreateReplacement, not yet put in
  // place) has, from now on and when it is put in place, no permission bit
  // outside `bits` (0777 at most) but its owner's write bit, so that an
  // output lets nobody read it, nor others write it, whom the files it was
  // made from do not let, while its owner may change it when the umask
  // let (a read-only input never makes a read-only output); called before
  // the first write, it never allows more while it is written either. A file system that cannot hold
  // permissions is no failure. kInvalidHandle for a handle that is no such
  // new file.
  [[nodiscard]] virtual DosError LimitPermissions(FileHandle newFile,
                                                  std::uint16_t bits) = 0;
  // Writes the file's bytes through to the medium.
  [[nodiscard]] virtual DosError Flush(FileHandle handle) = 0;
  // Puts the closed file `name` in place of `target` in one step: the entry
  // `target` (an existing one in its own letter case, else as given) then
  // names the bytes of `name`, and `name` is gone. Other (hard) names of the
  // old file keep its bytes. On failure nothing has changed.
  [[nodiscard]] virtual DosError Replace(std::string_view name,
                                         std::string_view target) = 0;
  // Writes the current folder's entries (the replacements made in it)
  // through to the medium.
  [[nodiscard]] virtual DosError FlushFolder() = 0;

  // --- Questions about open files ------------------------------------------
  // Sets `same` to whether the existing file `name` (followed through a
  // link) is the file open as `handle`: the same file, not merely the same
  // name (another file put in its place under that name is not it). A
  // missing `name` is not, with the result kNone.
  [[nodiscard]] virtual DosError SameFile(FileHandle handle,
                                          std::string_view name,
                                          bool& same) = 0;
  // Sets `readOnly` to whether the file open as `handle` has the read-only
  // attribute (may not be written, whoever asks).
  [[nodiscard]] virtual DosError ReadOnlyAttribute(FileHandle handle,
                                                   bool& readOnly) = 0;

  // --- New files of this user ---------------------------------------------------
  // A new file's name is a stem of the caller's followed by
  // kNewFileTagDigits lower-case hexadecimal digits of a RandomTag, so that
  // nobody else can know it before it is made.

  // An unpredictable 32-bit value (the host's random source). Never fails.
  [[nodiscard]] virtual std::uint32_t RandomTag() = 0;
  // Removes every entry of the current folder named one of `stems` followed
  // by kNewFileTagDigits lower-case hexadecimal digits that is a plain file
  // (not a link) of the effective user, whatever its permissions; anything
  // else under such a name (another user's file, a link, a directory) is
  // left alone. Returns the first failure of a removal or of reading the
  // folder; the rest is still removed where it can be.
  [[nodiscard]] virtual DosError RemoveOwnNewFiles(
      std::span<const std::string_view> stems) = 0;

  // --- The folder lock -------------------------------------------------------
  // Takes the exclusive lock of the current folder for the rest of the
  // process, without waiting: kLockViolation when another run holds it. A
  // second call by the run that holds it succeeds. Only a run that may
  // write the folder can hold it, and only such a run shuts another out: a
  // user who may merely read the folder can keep nobody out, with any lock
  // of theirs. The real platform leaves the folder's lock file (an empty
  // file, kFolderLockFile of platform/folder_lock.h) and nothing else.
  //
  // A run that may not write the folder (a read-only folder or medium)
  // needs no lock, since it can disturb no writer: it takes none and the
  // result is kNone. Where the real platform must lock the folder itself
  // (its lock file cannot be used) and every process holding that lock may
  // not write the folder (a reader's `flock -s`), it is taken shared and
  // the result is kNone; another run that may write the folder sees this
  // one as a holder and is refused. In both cases FolderLockShared says so,
  // and the run must not remove what another run may be writing.
  [[nodiscard]] virtual DosError LockFolder() = 0;
  // True when LockFolder let the run go on without holding the lock alone
  // (see above).
  [[nodiscard]] virtual bool FolderLockShared() const { return false; }
  // What the system told of the last refusal of LockFolder; nothing is
  // known on a platform that cannot tell.
  struct LockRefusal {
    // For kLockViolation: whether a holder may write the folder (root, the
    // owner with the owner's write bit, a member of the folder's group with
    // the group's write bit, anyone with the others' write bit).
    enum class Holder : std::uint8_t { kUnknown, kMayWrite, kMayNotWrite };
    Holder holder = Holder::kUnknown;
    std::uint32_t pid = 0;  // a holder's process (one that may write first); 0 unknown
    std::string user;       // that process's user (name, else number); "" unknown
    // For kAccessDenied: this run may write the folder but not list it;
    // `mode` is the folder's permission bits then.
    bool unlistable = false;
    std::uint16_t mode = 0;
  };
  [[nodiscard]] virtual LockRefusal DescribeLockRefusal() const { return {}; }
  // --- Files inside an opened directory ----------------------------------------
  // A directory of the program's own is opened once by name; every file in
  // it is then reached through the handle, never through the directory's
  // name again, so that whatever is put in its place under that name (a
  // link, another directory) is never touched.

  // Opens the directory `name`, just made by MakeDirectory, without
  // following a symbolic link. It must be an empty directory of the
  // effective user; when group or others may write it, it is given the
  // owner's rights alone (0700) through the handle, and where the file
  // system cannot keep modes (FAT), owner, directory and empty are the whole
  // check. Where the file system stores no owners (FAT, exFAT, NTFS, FUSE
  // mounts that show every entry as the mount's owner), one that shows the
  // owner of the folder it was made in counts as the user's (CountsAsOwn,
  // platform/owners.h). Anything else gives kAccessDenied and is left as it
  // is. On failure `directory` is unchanged.
  //
  // While a directory opened here is open, SIGTERM, SIGHUP and SIGQUIT do
  // not end the program at once: EndingSignal names the signal, so that the
  // program can remove what it made in the directory, and the real platform
  // ends the program by that signal when the last such handle is closed.
  [[nodiscard]] virtual DosError OpenDirectory(std::string_view name,
                                               DirectoryHandle& directory) = 0;
  // Closes the handle. It is released even when the result is an error.
  [[nodiscard]] virtual DosError CloseDirectory(DirectoryHandle directory) = 0;
  // Open, Create and Delete of the plain name `name` inside `directory`, with
  // the same rules as by name. A plain name has no separator and is neither
  // empty, "." nor ".." (else kPathNotFound). It is used as given: the real
  // platform looks for no other letter case there; the double, with its one
  // entry per name in any letter case, finds that entry. When the directory
  // has been removed, the calls give kFileNotFound. A file CreateIn makes
  // anew can be written and removed by its owner whatever the umask.
  [[nodiscard]] virtual DosError OpenIn(DirectoryHandle directory,
                                        std::string_view name, OpenMode mode,
                                        FileHandle& handle) = 0;
  [[nodiscard]] virtual DosError CreateIn(DirectoryHandle directory,
                                          std::string_view name,
                                          FileHandle& handle) = 0;
  [[nodiscard]] virtual DosError DeleteIn(DirectoryHandle directory,
                                          std::string_view name) = 0;
  // Removes the empty directory `name` when it is still the directory
  // `directory` refers to; anything else under that name is left alone
  // (kAccessDenied). The handle stays open.
  [[nodiscard]] virtual DosError RemoveOpenedDirectory(
      std::string_view name, DirectoryHandle directory) = 0;

  // The ending signal noted while a directory of OpenDirectory was open, 0
  // when there is none.
  [[nodiscard]] virtual int EndingSignal() const { return 0; }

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
