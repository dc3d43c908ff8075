// The one file layer under every command that opens, makes, replaces or
// locks a file: filmcall's commands, the catalogue library, filmcat and the
// programs' own replacements. Everything is done relative to a folder's
// descriptor, so that a folder checked once is used by its descriptor and
// never by its name again.
//
// Two levels:
//
// - `System`: the system calls, in one convention (a result of 0 or more is
//   success, a negative one is -errno), with one host implementation
//   (HostSystem), an in-memory double and a fault wrapper for the tests.
//   Nothing above it calls the system for a file directly.
// - The rules, written once over any System:
//   - In a folder that the group or others may write, a symbolic link of
//     another user is never followed, for reading or for writing; links of
//     one's own are followed, each step under the same rule.
//   - An output is a regular file or nothing: a named pipe, a device, a
//     folder or another user's file at an output name is refused without
//     being opened for writing.
//   - A new file is made exclusively under a name nobody can know before
//     (a random tag), private (owner only) from the moment it exists, and
//     gets its final permissions before its first byte: nobody may read it
//     or others write it whom the file it replaces or the input it was made
//     from does not let; its owner's write bit follows the umask, as for
//     any new file, so that a read-only input never makes a read-only
//     output.
//   - A set of files is replaced all or none: an intent record, flushed
//     before the first replacement and removed after the last, lets the
//     next run complete or undo what a killed one began (ReplaceSet,
//     SettlePending).
//   - Owner checks on a file system that stores no owners (FAT, exFAT, a
//     FUSE mount that shows every file as one user's) judge an entry by
//     what proves it is the one this run made.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace film::files {

// --- The system calls ----------------------------------------------------------

class System {
 public:
  System() = default;
  System(const System&) = delete;
  System& operator=(const System&) = delete;
  virtual ~System() = default;

  // openat(folder, name, flags | O_CLOEXEC, mode): the new descriptor.
  // `folder` may be AT_FDCWD.
  [[nodiscard]] virtual int OpenAt(int folder, const char* name, int flags,
                                   mode_t mode) = 0;
  // read(2) at the file position: the count read (0 at the end).
  [[nodiscard]] virtual long long Read(int fd, void* buffer, std::size_t size) = 0;
  // write(2) at the file position: the count stored (short, even 0, on a
  // full disk).
  [[nodiscard]] virtual long long Write(int fd, const void* data, std::size_t size) = 0;
  // lseek(fd, offset, SEEK_SET): the new position.
  [[nodiscard]] virtual long long Seek(int fd, long long offset) = 0;
  // fsync(2): a file's bytes, or a folder's entries, through to the medium.
  [[nodiscard]] virtual int Sync(int fd) = 0;
  // fstat(2).
  [[nodiscard]] virtual int Stat(int fd, struct stat& info) = 0;
  // fstatat(folder, name, info, AT_SYMLINK_NOFOLLOW): never follows a link.
  [[nodiscard]] virtual int StatAt(int folder, const char* name, struct stat& info) = 0;
  // fstatfs(2)'s f_type: the kind of file system `fd` lies on.
  [[nodiscard]] virtual int FileSystemType(int fd, unsigned long& type) = 0;
  // fchmod(2).
  [[nodiscard]] virtual int ChangeMode(int fd, mode_t mode) = 0;
  // fchown(fd, (uid_t)-1, group).
  [[nodiscard]] virtual int ChangeGroup(int fd, gid_t group) = 0;
  // renameat2(2) with 0, RENAME_NOREPLACE or RENAME_EXCHANGE: -EINVAL (or
  // -ENOSYS) where the file system or the kernel cannot do that kind.
  [[nodiscard]] virtual int RenameAt(int fromFolder, const char* from, int toFolder,
                                     const char* to, unsigned flags) = 0;
  // unlinkat(2) with 0 or AT_REMOVEDIR.
  [[nodiscard]] virtual int RemoveAt(int folder, const char* name, int flags) = 0;
  // mkdirat(2).
  [[nodiscard]] virtual int MakeFolderAt(int folder, const char* name, mode_t mode) = 0;
  // readlinkat(2) into `text` (at most 4095 bytes): its length.
  [[nodiscard]] virtual int ReadLinkAt(int folder, const char* name, std::string& text) = 0;
  // The names of the folder open as `folder` ("." and ".." left out), read
  // through a descriptor of its own so that `folder` keeps its position.
  [[nodiscard]] virtual int List(int folder, std::vector<std::string>& names) = 0;
  // The number of names of the folder open as `folder` ("." and ".." left
  // out), counted up to `limit` (then `count` is `limit`): as List, but
  // without keeping the names, so that a folder of any size costs no
  // memory. 0 or -errno. By List unless a System counts by itself.
  [[nodiscard]] virtual int CountNames(int folder, std::size_t limit, std::size_t& count);
  // flock(2), never waiting when LOCK_NB is given.
  [[nodiscard]] virtual int Lock(int fd, int operation) = 0;
  // fcntl(fd, F_DUPFD_CLOEXEC, 0): a second descriptor of the same open file.
  [[nodiscard]] virtual int Duplicate(int fd) = 0;
  // close(2), made once whatever it answers: the descriptor is gone.
  virtual int Close(int fd) = 0;
  // An unpredictable number for a new file's name (getrandom(2)).
  [[nodiscard]] virtual std::uint32_t RandomTag() = 0;
  // The effective user and group, and the umask (read, not changed).
  [[nodiscard]] virtual uid_t User() = 0;
  [[nodiscard]] virtual gid_t Group() = 0;
  [[nodiscard]] virtual mode_t Umask() = 0;
};

// The host's system calls: every call that a signal can break off is made
// again, close once.
[[nodiscard]] System& HostSystem();

// A descriptor of a System, closed with its scope.
class Fd {
 public:
  Fd() = default;
  Fd(System& system, int fd) : system_(&system), fd_(fd) {}
  ~Fd() { (void)Close(); }
  Fd(Fd&& other) noexcept : system_(other.system_), fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool Valid() const { return fd_ >= 0; }
  // Closes it now: 0 or -errno.
  int Close();
  // Gives the descriptor up to the caller.
  [[nodiscard]] int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  System* system_ = nullptr;
  int fd_ = -1;
};

// Writes all of `data` to `fd`: 0 or -errno (-ENOSPC for a write that
// stores nothing).
[[nodiscard]] int WriteAll(System& system, int fd, std::span<const std::uint8_t> data);
[[nodiscard]] int WriteAll(System& system, int fd, std::string_view data);

// --- Folders ---------------------------------------------------------------------

// A folder opened once (O_RDONLY | O_DIRECTORY: it can be listed, flushed
// and locked) and what was seen of it then.
class Folder {
 public:
  Folder() = default;
  [[nodiscard]] bool IsOpen() const { return fd_.Valid(); }
  [[nodiscard]] int Descriptor() const { return fd_.get(); }
  [[nodiscard]] System& Calls() const { return *system_; }
  [[nodiscard]] const struct stat& Info() const { return info_; }
  // The group or others may write it: another user may plant, swap or
  // link names in it.
  [[nodiscard]] bool Shared() const { return (info_.st_mode & (S_IWGRP | S_IWOTH)) != 0; }
  // It lies on a file system that stores no owners of its own (FAT,
  // exFAT, and the like): every entry shows the mount's owner.
  [[nodiscard]] bool OwnerlessFileSystem() const { return ownerless_; }
  // The path it was opened by, for messages (as given, not shown safely).
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  friend int OpenFolder(System&, int, std::string_view, Folder&);
  friend int AdoptFolder(System&, int, std::string_view, Folder&);
  System* system_ = nullptr;
  Fd fd_;
  struct stat info_ {};
  bool ownerless_ = false;
  std::string path_;
};

// Opens the folder `path` from the folder `at` (AT_FDCWD for the current
// one). A path of any length is walked component by component as the
// kernel would walk it; at each step a symbolic link of another user in a
// folder that the group or others may write is refused (-EACCES), and a
// link of one's own is followed, under the same rule, at most 40 links in
// all (-ELOOP). 0 or -errno; `folder` is then open or left closed.
[[nodiscard]] int OpenFolder(System& system, int at, std::string_view path, Folder& folder);
// Takes the folder descriptor `fd` (O_RDONLY | O_DIRECTORY, owned from now
// on) as an opened folder named `path`.
[[nodiscard]] int AdoptFolder(System& system, int fd, std::string_view path, Folder& folder);

// Whether the entry `info` of `folder` counts as this user's own: its owner
// is the effective user, or the folder lies on a file system that stores no
// owners and the entry shows the same owner as the folder itself (the
// mount's), which is then all an owner check can tell.
[[nodiscard]] bool OwnEntry(const Folder& folder, const struct stat& info);

// The file systems that store no owners, by fstatfs's f_type (the one
// table of platform/owners.h).
[[nodiscard]] bool OwnerlessType(unsigned long type);

// --- Reading ----------------------------------------------------------------------

// Where a name of a folder leads after links of one's own.
struct Resolved {
  Folder folder;         // the folder the last step lies in
  std::string name;      // the entry's name there
  bool exists = false;   // the entry is there
  struct stat info {};   // what it is (not followed), when it exists
};

// Follows the entry `name` (one component, or a path relative to `folder`)
// through links of one's own, by the rule of OpenFolder, to the entry that
// is no link (or is missing). 0 or -errno (-EACCES for another user's link
// in a shared folder, -ELOOP for too many links).
[[nodiscard]] int Resolve(const Folder& folder, std::string_view name, Resolved& where);

// Opens the entry `name` of `folder` for reading (`access` O_RDONLY; O_RDWR
// for writing as well, an existing file in place): followed by Resolve,
// opened without following a link and checked to be the entry looked at
// (else looked at again, a few times: -EAGAIN), a regular file only
// (-EINVAL for a folder, a pipe or a device, which are never opened), not
// on a pseudo file system such as /proc, nor one that says it is empty but
// gives bytes (-EINVAL). `info` gets the opened file's status. 0 or -errno;
// -ENOENT for a missing one.
[[nodiscard]] int OpenInput(const Folder& folder, std::string_view name, Fd& file,
                            struct stat& info, int access = O_RDONLY);

// Opens the file `path` (from the current folder, or absolute) for reading
// by the rules of OpenFolder for its folders and of OpenInput for the file
// itself. 0 or -errno.
[[nodiscard]] int OpenInputPath(System& system, std::string_view path, Fd& file,
                                struct stat& info);

// --- Outputs ------------------------------------------------------------------------

// An output name, checked before anything is written.
struct Output {
  Resolved where;        // the entry the output replaces (after one's own links)
  bool replaces = false; // a regular file is there and will be replaced
  mode_t mode = 0;       // its permission bits, when it replaces one
};

// Checks the output `name` of `folder`: after Resolve, the entry must be
// missing or a regular file of the user's own (OwnEntry) with a write bit
// for its owner. A named pipe, a device or a socket gives -EINVAL, a folder
// -EISDIR, another user's file -EPERM, a read-only file -EACCES; nothing is
// opened. 0 or -errno.
[[nodiscard]] int CheckOutput(const Folder& folder, std::string_view name, Output& output);

// The permissions a new file gets: those of a new file under the umask,
// never more than `limit` (the file it replaces, its inputs: 07777 for no
// limit) but for the owner's write bit, which the umask alone decides.
[[nodiscard]] mode_t NewFileMode(System& system, mode_t limit = 07777);

// The number of hexadecimal digits a new file's name ends in.
inline constexpr std::size_t kTagDigits = 8;
// How often a new name is drawn when the one drawn is taken.
inline constexpr int kNameAttempts = 8;

// `stem` followed by kTagDigits lower-case hexadecimal digits of `tag`.
[[nodiscard]] std::string TaggedName(std::string_view stem, std::uint32_t tag);
// Whether `name` is `stem` followed by kTagDigits lower-case hexadecimal digits.
[[nodiscard]] bool IsTaggedName(std::string_view name, std::string_view stem);

// A new file in a folder, from its making to its place: made exclusively
// under `stem` and a fresh tag, private (0600) from the moment it exists,
// then given its final permissions before the first byte is written; on a
// file system that cannot hold permissions (EPERM, ENOSYS, EOPNOTSUPP) it
// goes on without. Removed when destroyed unless put in place.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Makes the new file in `folder`, with the final permissions `mode`. 0
  // or -errno (nothing is left then).
  [[nodiscard]] int Make(const Folder& folder, std::string_view stem, mode_t mode);
  // Makes it as Make does, once, under `name` (one component): a name the
  // caller drew as Make draws one (TaggedName of a RandomTag). -EEXIST when
  // an entry of that name is there, whatever it is.
  [[nodiscard]] int MakeNamed(const Folder& folder, std::string_view name, mode_t mode);
  [[nodiscard]] bool Made() const { return !name_.empty(); }
  [[nodiscard]] int Descriptor() const { return fd_.get(); }
  [[nodiscard]] const std::string& Name() const { return name_; }
  // The identity of the file made (its device and inode).
  [[nodiscard]] dev_t Device() const { return device_; }
  [[nodiscard]] ino_t Inode() const { return inode_; }

  // Takes away every permission bit outside `bits` but the owner's write
  // bit, as before its first byte is written, so that it allows nobody
  // more than an input it is made from, while its owner may still change
  // it when the umask let. A file system that cannot hold permissions is
  // no failure. 0 or -errno.
  [[nodiscard]] int Limit(mode_t bits);
  // Writes all of `data`: 0 or -errno.
  [[nodiscard]] int Write(std::span<const std::uint8_t> data);
  [[nodiscard]] int Write(std::string_view data);
  // Writes it through to the medium and closes it: 0 or -errno.
  [[nodiscard]] int Finish();
  // Removes it now (closing it first), unless put in place.
  void Remove();
  // It is in place, or taken over by a ReplaceSet: nothing to remove.
  void Forget() { name_.clear(); }

 private:
  friend class ReplaceSet;
  friend int PutInPlace(NewFile& file, const Output& target);
  System* system_ = nullptr;
  int folder_ = -1;  // the folder's descriptor, which outlives the file
  Fd fd_;
  std::string name_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Puts the finished new file `file` of `folder` in place of `target`
// (checked by CheckOutput, whose `where` names the folder and the entry) in
// one rename, then writes the folder's entries through (where it can be:
// not a folder held by its path for want of the right to read it). 0 or
// -errno: when the rename fails nothing has changed and the new file is
// removed; when only the flush of the folder fails, the file is in place
// (`file.Made()` is false then) and the flush's error is returned.
[[nodiscard]] int PutInPlace(NewFile& file, const Output& target);

// Gives the entry `from` of `folder` the name `to`, never over an entry that
// is there: by one rename that replaces nothing, or, where the file system
// cannot do that kind, after a look that finds `to` free. 0 or -errno
// (-EEXIST when `to` is taken).
[[nodiscard]] int RenameToFree(const Folder& folder, std::string_view from, std::string_view to);

// --- Sets of files, all or none ----------------------------------------------------

// The stem of intent records: ".<program>-intent-" and a tag.
[[nodiscard]] std::string IntentStem(std::string_view program);

// Replaces several files of one folder all or none. Add each finished new
// file with the name it replaces; Commit writes the intent record (made
// like a new file, flushed, the folder flushed), puts every file in place
// (an exchange with the old file where the file system can, else the old
// file laid aside under a name the record holds), flushes the folder,
// removes the old files and last the record. A failure before the record
// is whole changes nothing; one after it undoes what was done, and what
// cannot be undone is left for SettlePending, which completes or undoes it.
// A kill at any point leaves the old set or a record from which the next
// run makes the old or the new set; no file that holds the only copy of
// anything is ever removed.
class ReplaceSet {
 public:
  ReplaceSet(const Folder& folder, std::string_view program);
  ReplaceSet(const ReplaceSet&) = delete;
  ReplaceSet& operator=(const ReplaceSet&) = delete;

  // Takes the finished `file` to replace `target` (a name of the folder;
  // a missing one is made).
  void Add(NewFile&& file, std::string target);

  struct Outcome {
    int error = 0;         // 0: the new set is in place
    std::string step;      // what failed ("exchanging .film1.inf.filmcall-new-0a1b2c3d and film1.inf")
    // The set could neither be completed nor undone: the record is left for
    // the next run to settle (its name).
    std::string pending;
    int folderFlushError = 0;  // the set is in place, but the last flush failed
    // The set is in place, but an old file could not be removed: the
    // record (its name) is kept for the next run's SettlePending.
    std::string oldKept;
  };
  [[nodiscard]] Outcome Commit();

 private:
  const Folder& folder_;
  std::string program_;
  std::vector<NewFile> files_;
  std::vector<std::string> targets_;
};

// What SettlePending found and did.
struct Settled {
  // Records of this user's that were settled: "completed" or "undone", with
  // the targets they named.
  struct Done {
    bool completed = false;
    std::vector<std::string> targets;
  };
  std::vector<Done> done;
  // Records that could not be settled (this user's that failed, or another
  // user's): their names. The set they name is between two versions.
  std::vector<std::string> unsettled;
  int error = 0;  // the first failure met
};

// Settles every intent record of `program` in `folder` that this user left:
// completes the set when every new file is there, else undoes what was
// done; never removes a file that a record names unless the set it belongs
// to is whole without it. A folder that cannot be listed, or a record that
// cannot be removed once its set is settled, is told in `error`. The caller
// holds the folder's lock and may write the folder.
[[nodiscard]] Settled SettlePending(const Folder& folder, std::string_view program);

// The names of the intent records of `program` in `folder` (anyone's).
[[nodiscard]] std::vector<std::string> PendingRecords(const Folder& folder,
                                                      std::string_view program);

// Removes the user's own regular files named one of `stems` and a tag that
// a killed run left, except those named by an intent record still there;
// while a record of this user's cannot be read, nothing. 0 or the first
// -errno.
[[nodiscard]] int RemoveLeftFiles(const Folder& folder, std::span<const std::string> stems);

}  // namespace film::files
