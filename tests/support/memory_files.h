// The in-memory file system: a test double of files::System that keeps a
// tree of folders, regular files, symbolic links, named pipes and devices
// in memory, each with an owner, a group and a mode, and answers every call
// with the errno the Linux kernel gives for it (the suite in
// tests/platform/files_contract_test.cpp holds it to the host). Faults and
// the record of calls are not its business: wrap it in a FaultFiles
// (fault_files.h) for those.
//
// What it models:
// - Names are walked as the kernel walks them: "." and "..", links followed
//   on the way (40 at most: ELOOP) and at the end unless O_NOFOLLOW, a
//   trailing slash, ENAMETOOLONG for a path of PATH_MAX bytes or a
//   component of more than 255. AT_FDCWD is the root folder "/".
// - Permissions of the effective user (SetUser): search on every folder
//   walked, read and write by the owner's, the group's (the effective group
//   alone) or the others' bits, write and search on a folder to make,
//   rename or remove in it, the sticky rule for removing and renaming, and
//   the owner alone changing a mode or a group. Root passes every check but
//   the sticky rule's owner test, as the kernel's capabilities do.
// - Descriptors: an open file description per OpenAt, shared by Duplicate,
//   with its access (read, write, both, or O_PATH) and its position; a file
//   keeps its bytes for its descriptors after its name is removed or
//   replaced, and an open folder is held by what it is, not by its name.
// - flock(2) per open file description; a lock that would have to wait
//   answers EDEADLK instead, as the double cannot wait.
// - A named pipe opens for reading (and reads as ended) and refuses writing
//   (ENXIO, as with no reader); a device opens for nothing (ENXIO, as a node
//   with no driver behind it): both are there to be refused.
// - Mounts (SetMount): a folder and what lies below it on a file system of
//   its own, with its type for FileSystemType, its device number, EXDEV for
//   a rename between two, and, for one that stores no owners (FAT-like),
//   every entry shown as the mount's owner and group with 0777 & ~mask, a
//   mode or a group that cannot be changed (EPERM) and, by SetCanExchange,
//   names that cannot be exchanged (EINVAL).
// - RandomTag: a fixed sequence from a seed, so that a run's new files always
//   get the same names.
// Not modelled: hard links, sockets, supplementary groups, set-user and
// set-group bits' effects, the kernel's protected_* settings, setgid
// folders' groups, time stamps.
//
// Built only with the tests, the fuzzers and the benchmarks.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace film::test {

// Who an entry of a MemoryFiles belongs to; kCurrentOwner is the effective
// user's (or group's) when the entry is added.
inline constexpr uid_t kCurrentOwner = static_cast<uid_t>(-1);
struct MemoryOwner {
  uid_t uid = kCurrentOwner;
  gid_t gid = static_cast<gid_t>(kCurrentOwner);
};

// A file system mounted on a folder of a MemoryFiles.
struct MemoryMount {
  unsigned long type = 0xEF53;  // ext4
  // Stores no owners: every entry shows `uid`, `gid` and 0777 & ~mask.
  bool ownerless = false;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mask = 0;
};

class MemoryFiles final : public files::System {
 public:
  // The f_type of an ext4 file system: every mount's unless set.
  static constexpr unsigned long kExt4Type = 0xEF53;
  // The f_type of a FAT file system.
  static constexpr unsigned long kFatType = 0x4d44;

  using Owner = MemoryOwner;
  using Mount = MemoryMount;

  // The root folder "/" belongs to `user` and `group`, mode 0755; the umask
  // is 022.
  explicit MemoryFiles(uid_t user = 1000, gid_t group = 1000, std::uint32_t seed = 0x5EED);
  ~MemoryFiles() override;

  // --- Setting up ---------------------------------------------------------------
  // Each puts an entry at the absolute or root-relative `path`, made
  // without any permission check, in place of what was there; missing
  // folders on the way are made (0755, the effective user's). AddFolder
  // of an existing folder sets its mode and owner and keeps what is in it.
  void AddFile(std::string_view path, std::string_view bytes, mode_t mode = 0644,
               Owner owner = {});
  void AddFolder(std::string_view path, mode_t mode = 0755, Owner owner = {});
  void AddLink(std::string_view path, std::string_view target, Owner owner = {});
  void AddFifo(std::string_view path, mode_t mode = 0644, Owner owner = {});
  void AddDevice(std::string_view path, mode_t mode = 0666, Owner owner = {});
  // The effective user and group from now on.
  void SetUser(uid_t user, gid_t group);
  void SetUmask(mode_t mask) { umask_ = mask & 0777; }
  // The type of every file system not mounted by SetMount (the root's).
  void SetFileSystemType(unsigned long type);
  // A file system of `type` mounted on the folder `path` (made if missing).
  void SetFileSystemType(std::string_view path, unsigned long type);
  // A file system mounted on the folder `path` (made if missing): the
  // folder and everything below it, now and later, lie on it.
  void SetMount(std::string_view path, const Mount& mount);
  // Whether names can be exchanged (RENAME_EXCHANGE): EINVAL when not, on
  // every mount, as on a FAT file system.
  void SetCanExchange(bool can) { canExchange_ = can; }

  // --- Looking at the outcome -------------------------------------------------------
  // The bytes of the regular file at `path`; nothing for anything else.
  [[nodiscard]] std::optional<std::string> ReadFileText(std::string_view path) const;
  // The names in the folder at `path`, sorted; none when it is no folder.
  [[nodiscard]] std::vector<std::string> Names(std::string_view path) const;
  // What fstatat(AT_SYMLINK_NOFOLLOW) would show of `path`, without any
  // permission check; nothing when it is missing.
  [[nodiscard]] std::optional<struct stat> Entry(std::string_view path) const;
  // How many times the entry at `path` was opened other than by O_PATH
  // (whatever the open then answered, once it was reached).
  [[nodiscard]] std::size_t Opened(std::string_view path) const;
  // The descriptors open now.
  [[nodiscard]] std::size_t OpenDescriptors() const { return descriptors_.size(); }

  // --- files::System -------------------------------------------------------------------
  int OpenAt(int folder, const char* name, int flags, mode_t mode) override;
  long long Read(int fd, void* buffer, std::size_t size) override;
  long long Write(int fd, const void* data, std::size_t size) override;
  long long Seek(int fd, long long offset) override;
  int Sync(int fd) override;
  int Stat(int fd, struct stat& info) override;
  int StatAt(int folder, const char* name, struct stat& info) override;
  int FileSystemType(int fd, unsigned long& type) override;
  int ChangeMode(int fd, mode_t mode) override;
  int ChangeGroup(int fd, gid_t group) override;
  int RenameAt(int fromFolder, const char* from, int toFolder, const char* to,
               unsigned flags) override;
  int RemoveAt(int folder, const char* name, int flags) override;
  int MakeFolderAt(int folder, const char* name, mode_t mode) override;
  int ReadLinkAt(int folder, const char* name, std::string& text) override;
  int List(int folder, std::vector<std::string>& names) override;
  int Lock(int fd, int operation) override;
  int Duplicate(int fd) override;
  int Close(int fd) override;
  std::uint32_t RandomTag() override;
  uid_t User() override { return user_; }
  gid_t Group() override { return group_; }
  mode_t Umask() override { return umask_; }

 private:
  struct Node;
  using NodePtr = std::shared_ptr<Node>;
  struct Description;
  // Where a name leads: the folder of its last component, that component
  // ("" for the folder itself), the entry, when there is one, and whether
  // the name ended in a slash.
  struct Place {
    NodePtr folder;
    std::string name;
    NodePtr node;
    bool slash = false;
  };

  [[nodiscard]] NodePtr NewNode(mode_t mode, uid_t uid, gid_t gid, std::size_t mount);
  // The hooks' place for `path`: its folder (made as needed) and last name.
  Place Plant(std::string_view path);
  void PutNode(std::string_view path, const NodePtr& node);
  void AddNode(std::string_view path, mode_t mode, Owner owner, std::string data);
  [[nodiscard]] NodePtr Lookup(std::string_view path) const;
  [[nodiscard]] const Mount& MountOf(const Node& node) const;
  [[nodiscard]] struct stat Shown(const Node& node) const;
  // The effective user may read (4), write (2) or search (1) `node`.
  [[nodiscard]] bool May(const Node& node, int want) const;
  // The folder a call starts from: `folder` or the root for AT_FDCWD.
  int Start(int folder, std::string_view name, NodePtr& start) const;
  // Walks `name` from `start`: every link followed on the way, the last one
  // followed when `follow`. 0 or -errno; a missing last entry is no error.
  int Find(const NodePtr& start, std::string_view name, bool follow, Place& place,
           int& links) const;
  // Find from the folder descriptor `folder`.
  int FindAt(int folder, const char* name, bool follow, Place& place) const;
  // Whether `place`'s entry may be removed or renamed by the effective user.
  [[nodiscard]] int MayUnlink(const Place& place) const;
  int OpenFound(const Place& place, int flags);
  [[nodiscard]] int NewDescriptor(const std::shared_ptr<Description>& description);
  [[nodiscard]] Description* Described(int fd) const;
  // Takes `node` out of its folder `from` under `name`.
  static void Unlink(const NodePtr& from, const std::string& name);

  NodePtr root_;
  std::map<int, std::shared_ptr<Description>> descriptors_;
  std::vector<Mount> mounts_;  // by device number - 1
  std::uint64_t lastInode_ = 1;
  uid_t user_;
  gid_t group_;
  mode_t umask_ = 022;
  bool canExchange_ = true;
  std::uint32_t tag_;
};

}  // namespace film::test
