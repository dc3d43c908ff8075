// The in-memory file system used by the tests; see memory_files.h.
#include "tests/support/memory_files.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace film::test {

// Keeps a tree of shared nodes in memory and answers file calls on it with results or negative
// errno values, following Linux rules for links, permissions, mounts and locks. Setup methods
// plant nodes by path with no permission checks; the System calls resolve names through FindAt,
// which does apply them. An open yields a number in descriptors_ that leads to a Description,
// which holds its node, so an unlinked file stays readable through an open descriptor. The current
// user, group and umask are shared state, consulted when a call is made.
struct MemoryFiles::Node {
  mode_t mode = 0;  // the type and the permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  ino_t inode = 0;
  std::size_t mount = 0;  // its file system, an index of mounts_
  std::string data;       // a file's bytes, a link's text
  std::map<std::string, NodePtr> entries;  // a folder's
  std::weak_ptr<Node> parent;              // a folder's (the root's: itself)
  bool gone = false;       // no name leads to it any more
  bool mountRoot = false;  // a file system is mounted on it
  std::size_t opens = 0;
};

// One open of a node. Descriptors made by Duplicate share it, and so share the position and the
// lock; two separate opens of one file have their own.
struct MemoryFiles::Description {
  NodePtr node;
  bool path = false;    // O_PATH: looked at, never read, written or changed
  bool reads = false;
  bool writes = false;
  long long position = 0;
  int lock = 0;  // 0, LOCK_SH or LOCK_EX
};

namespace {

constexpr int kMostLinks = 40;

// Empty steps vanish, so "//a/b/" gives "a" and "b", and "/" gives none. "." and ".." are kept for
// Find to interpret. The trailing slash is lost here, which is why Find notes it separately.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> steps;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) steps.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return steps;
}

// False for the names that stand for a folder itself or its parent, and for the empty name Find
// gives to the root; rename and remove refuse these.
bool Plain(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

// Starts with one file system, index 0 of mounts_, which holds the root. A zero seed becomes 1,
// because the shifts and xors of RandomTag would keep zero at zero for ever.
MemoryFiles::MemoryFiles(uid_t user, gid_t group, std::uint32_t seed)
    : mounts_(1), user_(user), group_(group), tag_(seed == 0 ? 1 : seed) {
  root_ = NewNode(S_IFDIR | 0755, user, group, 0);
  // The root is its own parent, so ".." there stays put and the upward walk in RenameAt knows
  // where to end. The weak pointer keeps this from being an ownership cycle.
  root_->parent = root_;
}

MemoryFiles::~MemoryFiles() = default;

MemoryFiles::NodePtr MemoryFiles::NewNode(mode_t mode, uid_t uid, gid_t gid, std::size_t mount) {
  auto node = std::make_shared<Node>();
  node->mode = mode;
  node->uid = uid;
  node->gid = gid;
  node->inode = static_cast<ino_t>(++lastInode_);
  node->mount = mount;
  return node;
}

// --- Setting up -----------------------------------------------------------------------

MemoryFiles::Place MemoryFiles::Plant(std::string_view path) {
  std::vector<std::string> steps = Components(path);
  Place place{root_, "", root_};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto found = place.folder->entries.find(steps[i]);
    NodePtr node = found == place.folder->entries.end() ? nullptr : found->second;
    if (i + 1 == steps.size()) return Place{place.folder, steps[i], node};
    if (!node || !S_ISDIR(node->mode)) {
      node = NewNode(S_IFDIR | 0755, user_, group_, place.folder->mount);
      node->parent = place.folder;
      place.folder->entries[steps[i]] = node;
    }
    place.folder = node;
  }
  return place;
}

void MemoryFiles::PutNode(std::string_view path, const NodePtr& node) {
  const Place place = Plant(path);
  if (place.name.empty()) return;  // the root stays
  // The old node is marked gone rather than reused, so descriptors already open on it keep the old
  // contents.
  if (place.node) Unlink(place.folder, place.name);
  // A planted node belongs to the file system of the folder it lands in, whatever index it was
  // created with.
  node->mount = place.folder->mount;
  if (S_ISDIR(node->mode)) node->parent = place.folder;
  place.folder->entries[place.name] = node;
}

void MemoryFiles::AddNode(std::string_view path, mode_t mode, Owner owner, std::string data) {
  NodePtr node = NewNode(mode, owner.uid == kCurrentOwner ? user_ : owner.uid,
                         owner.gid == static_cast<gid_t>(kCurrentOwner) ? group_ : owner.gid, 0);
  node->data = std::move(data);
  PutNode(path, node);
}

void MemoryFiles::AddFile(std::string_view path, std::string_view bytes, mode_t mode, Owner owner) {
  AddNode(path, S_IFREG | (mode & 07777), owner, std::string(bytes));
}

void MemoryFiles::AddFolder(std::string_view path, mode_t mode, Owner owner) {
  const Place place = Plant(path);
  // An existing folder is changed in place, since going through PutNode would unlink it and clear
  // its entries.
  if (place.node && S_ISDIR(place.node->mode)) {
    place.node->mode = S_IFDIR | (mode & 07777);
    place.node->uid = owner.uid == kCurrentOwner ? user_ : owner.uid;
    place.node->gid = owner.gid == static_cast<gid_t>(kCurrentOwner) ? group_ : owner.gid;
    return;
  }
  AddNode(path, S_IFDIR | (mode & 07777), owner, {});
}

void MemoryFiles::AddLink(std::string_view path, std::string_view target, Owner owner) {
  AddNode(path, S_IFLNK | 0777, owner, std::string(target));
}

void MemoryFiles::AddFifo(std::string_view path, mode_t mode, Owner owner) {
  AddNode(path, S_IFIFO | (mode & 07777), owner, {});
}

void MemoryFiles::AddDevice(std::string_view path, mode_t mode, Owner owner) {
  AddNode(path, S_IFCHR | (mode & 07777), owner, {});
}

// Existing nodes keep their owners. Later permission checks use the new user, while descriptors
// already open keep the reading and writing they were granted.
void MemoryFiles::SetUser(uid_t user, gid_t group) {
  user_ = user;
  group_ = group;
}

void MemoryFiles::SetFileSystemType(unsigned long type) { mounts_.front().type = type; }

// Mounts a new file system on the folder, with the settings of Mount other than the type at their
// defaults.
void MemoryFiles::SetFileSystemType(std::string_view path, unsigned long type) {
  Mount mount;
  mount.type = type;
  SetMount(path, mount);
}

// Makes the folder at `path` (created if absent) the root of a new file system and moves the whole
// subtree onto it. Mounts set earlier below it are taken over as well, so an outer mount has to be
// set before an inner one. For the root, the first mount is replaced instead.
void MemoryFiles::SetMount(std::string_view path, const Mount& mount) {
  NodePtr folder = Lookup(path);
  if (!folder || !S_ISDIR(folder->mode)) {
    AddFolder(path);
    folder = Lookup(path);
  }
  if (folder == root_) {
    mounts_.front() = mount;
    return;
  }
  mounts_.push_back(mount);
  const std::size_t index = mounts_.size() - 1;
  folder->mountRoot = true;
  // An explicit stack takes the place of recursion, so the depth of the tree does not matter.
  std::vector<NodePtr> pending = {folder};
  while (!pending.empty()) {
    const NodePtr node = pending.back();
    pending.pop_back();
    node->mount = index;
    for (const auto& [name, entry] : node->entries) pending.push_back(entry);
  }
}

// --- Looking at the outcome --------------------------------------------------------------

MemoryFiles::NodePtr MemoryFiles::Lookup(std::string_view path) const {
  NodePtr node = root_;
  for (const std::string& step : Components(path)) {
    if (!S_ISDIR(node->mode)) return nullptr;
    const auto found = node->entries.find(step);
    if (found == node->entries.end()) return nullptr;
    node = found->second;
  }
  return node;
}

std::optional<std::string> MemoryFiles::ReadFileText(std::string_view path) const {
  const NodePtr node = Lookup(path);
  if (!node || !S_ISREG(node->mode)) return std::nullopt;
  return node->data;
}

std::vector<std::string> MemoryFiles::Names(std::string_view path) const {
  std::vector<std::string> names;
  const NodePtr node = Lookup(path);
  if (!node || !S_ISDIR(node->mode)) return names;
  for (const auto& [name, entry] : node->entries) names.push_back(name);
  return names;
}

std::optional<struct stat> MemoryFiles::Entry(std::string_view path) const {
  const NodePtr node = Lookup(path);
  if (!node) return std::nullopt;
  return Shown(*node);
}

// The count belongs to the node: a rename carries it along, and a file planted anew in the same
// place starts again at 0.
std::size_t MemoryFiles::Opened(std::string_view path) const {
  const NodePtr node = Lookup(path);
  return node ? node->opens : 0;
}

// --- The rules of the kernel ---------------------------------------------------------------

const MemoryFiles::Mount& MemoryFiles::MountOf(const Node& node) const {
  return mounts_[node.mount];
}

// Builds what a stat reports. The permission checks read modes and owners from here too, so the
// ids and mask of an ownerless mount govern access as well as display.
struct stat MemoryFiles::Shown(const Node& node) const {
  struct stat info {};
  const Mount& mount = MountOf(node);
  info.st_mode = node.mode;
  info.st_uid = node.uid;
  info.st_gid = node.gid;
  if (mount.ownerless) {
    // The node's own permission bits are ignored here: with a mask of 022, everything on the mount
    // shows 0755, whatever mode it was planted with.
    info.st_mode = (node.mode & S_IFMT) | (0777 & ~mount.mask);
    info.st_uid = mount.uid;
    info.st_gid = mount.gid;
  }
  info.st_ino = node.inode;
  // Nodes of different mounts get different device numbers, so a caller can see a mount boundary
  // by comparing st_dev.
  info.st_dev = static_cast<dev_t>(0x800 + node.mount);
  info.st_nlink = node.gone ? 0 : (S_ISDIR(node.mode) ? 2 : 1);
  info.st_size = static_cast<off_t>(S_ISDIR(node.mode) ? 4096 : node.data.size());
  info.st_blksize = 4096;
  // Rounds up to units of 512 bytes: 513 bytes give (513 + 511) / 512 = 2 blocks.
  info.st_blocks = static_cast<blkcnt_t>((node.data.size() + 511) / 512);
  return info;
}

// `want` adds up 4 (read), 2 (write) and 1 (execute, or search in a folder). One class of bits
// decides, the first that matches: with mode 0640 the group gets 4, so a wish for 2 is refused,
// and an owner with fewer bits than others gains nothing from theirs.
bool MemoryFiles::May(const Node& node, int want) const {
  const struct stat info = Shown(node);
  if (user_ == 0) {
    // Root passes for reading and writing, but executing a non-folder still needs an execute bit
    // in some class.
    return (want & 1) == 0 || S_ISDIR(info.st_mode) || (info.st_mode & 0111) != 0;
  }
  mode_t bits = info.st_mode;
  if (info.st_uid == user_) {
    bits >>= 6;
  } else if (info.st_gid == group_) {
    bits >>= 3;
  }
  return (static_cast<int>(bits & 7) & want) == want;
}

// Picks where resolution begins. An absolute name ignores `folder`, even a bad descriptor, and the
// working directory is the root of the tree.
int MemoryFiles::Start(int folder, std::string_view name, NodePtr& start) const {
  if (name.starts_with('/') || folder == AT_FDCWD) {
    start = root_;
    return 0;
  }
  const Description* described = Described(folder);
  if (described == nullptr) return -EBADF;
  if (!S_ISDIR(described->node->mode)) return -ENOTDIR;
  start = described->node;
  return 0;
}

int MemoryFiles::Find(const NodePtr& start, std::string_view name, bool follow, Place& place,
                      int& links) const {
  if (name.empty()) return -ENOENT;
  // PATH_MAX counts the terminating NUL, so a name of exactly that length is already too long.
  if (name.size() >= PATH_MAX) return -ENAMETOOLONG;
  const std::vector<std::string> steps = Components(name);
  const bool slash = name.back() == '/';
  NodePtr current = name.front() == '/' ? root_ : start;
  place = Place{current, "", current};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    const bool last = i + 1 == steps.size();
    if (step.size() > NAME_MAX) return -ENAMETOOLONG;
    if (!S_ISDIR(current->mode)) return -ENOTDIR;
    if (!May(*current, 1)) return -EACCES;
    NodePtr next;
    if (step == ".") {
      next = current;
    } else if (step == "..") {
      next = current->parent.lock();
      // The parent of a removed folder may no longer exist; ".." then stays where it is.
      if (!next) next = current;
    } else {
      const auto found = current->entries.find(step);
      if (found == current->entries.end()) {
        if (!last) return -ENOENT;
        place = Place{current, step, nullptr, slash};
        return 0;
      }
      next = found->second;
    }
    if (S_ISLNK(next->mode) && (!last || follow || slash)) {
      if (++links > kMostLinks) return -ELOOP;
      Place target;
      // A relative link text starts from the folder that holds the link, an absolute one from the
      // root. For a last link the target's place is taken over whole, so a dangling link leads to
      // the place where its target would be, and an open with O_CREAT makes the file there.
      if (const int r = Find(current, next->data, true, target, links); r < 0) return r;
      if (last) {
        place = target;
        break;
      }
      if (!target.node) return -ENOENT;
      current = target.node;
      continue;
    }
    if (last) {
      place = Place{current, step, next};
    } else {
      current = next;
    }
  }
  if (slash && place.node && !S_ISDIR(place.node->mode)) return -ENOTDIR;
  place.slash = slash;
  return 0;
}

int MemoryFiles::FindAt(int folder, const char* name, bool follow, Place& place) const {
  if (name == nullptr) return -EFAULT;
  if (*name == '\0') return -ENOENT;
  NodePtr start;
  if (const int r = Start(folder, name, start); r < 0) return r;
  int links = 0;
  return Find(start, name, follow, place, links);
}

// Needs place.node to be set. Removing a name takes write and search permission on the folder; in
// a sticky folder the user must also own the entry or the folder, or be root.
int MemoryFiles::MayUnlink(const Place& place) const {
  if (!May(*place.folder, 2 | 1)) return -EACCES;
  if ((Shown(*place.folder).st_mode & S_ISVTX) != 0 && user_ != 0 &&
      Shown(*place.node).st_uid != user_ && Shown(*place.folder).st_uid != user_) {
    return -EPERM;
  }
  return 0;
}

void MemoryFiles::Unlink(const NodePtr& from, const std::string& name) {
  const auto found = from->entries.find(name);
  if (found == from->entries.end()) return;
  found->second->gone = true;
  // Dropping the entries releases the subtree even while a descriptor still holds the folder.
  if (S_ISDIR(found->second->mode)) found->second->entries.clear();
  from->entries.erase(found);
}

int MemoryFiles::NewDescriptor(const std::shared_ptr<Description>& description) {
  // Hands out the lowest free number from 3, leaving out those of the standard streams: with 3 and
  // 5 in use, the next is 4.
  int fd = 3;
  while (descriptors_.contains(fd)) ++fd;
  descriptors_[fd] = description;
  return fd;
}

MemoryFiles::Description* MemoryFiles::Described(int fd) const {
  const auto found = descriptors_.find(fd);
  return found == descriptors_.end() ? nullptr : found->second.get();
}

// --- files::System ---------------------------------------------------------------------------

int MemoryFiles::OpenAt(int folder, const char* name, int flags, mode_t mode) {
  // O_PATH makes the other flags void, O_CREAT and O_TRUNC among them, so a missing name is simply
  // ENOENT.
  if ((flags & O_PATH) != 0) flags &= O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const bool create = (flags & O_CREAT) != 0;
  // O_CREAT with O_EXCL does not follow a last link, so even a dangling link counts as existing
  // and gives EEXIST.
  const bool follow = (flags & O_NOFOLLOW) == 0 && !(create && (flags & O_EXCL) != 0);
  Place place;
  if (const int r = FindAt(folder, name, follow, place); r < 0) return r;
  if (place.node) {
    if (create && (flags & O_EXCL) != 0) return -EEXIST;
    if (create && S_ISDIR(place.node->mode)) return -EISDIR;
    return OpenFound(place, flags);
  }
  if (!create) return -ENOENT;
  if (place.slash) return -EISDIR;
  // A descriptor can still lead to a removed folder; a file made there would have no path to it.
  if (place.folder->gone) return -ENOENT;
  if (!May(*place.folder, 2 | 1)) return -EACCES;
  // A mode of 0666 under a umask of 022 gives 0644. The mode is not checked against this open, so
  // a file created without write permission can still be written through the descriptor that made
  // it.
  place.node = NewNode(S_IFREG | (mode & 07777 & ~umask_), user_, group_, place.folder->mount);
  place.folder->entries[place.name] = place.node;
  ++place.node->opens;
  auto description = std::make_shared<Description>();
  description->node = place.node;
  description->reads = (flags & O_ACCMODE) != O_WRONLY;
  description->writes = (flags & O_ACCMODE) != O_RDONLY;
  return NewDescriptor(description);
}

int MemoryFiles::OpenFound(const Place& place, int flags) {
  const NodePtr& node = place.node;
  const bool folder = S_ISDIR(node->mode);
  auto description = std::make_shared<Description>();
  description->node = node;
  // An O_PATH open asks no permission of the node itself and is not counted in `opens`.
  if ((flags & O_PATH) != 0) {
    if ((flags & O_DIRECTORY) != 0 && !folder) return -ENOTDIR;
    description->path = true;
    return NewDescriptor(description);
  }
  if ((flags & O_DIRECTORY) != 0 && !folder) return -ENOTDIR;
  // A link gets this far when O_NOFOLLOW kept Find from following it.
  if (S_ISLNK(node->mode)) return -ELOOP;
  description->reads = (flags & O_ACCMODE) != O_WRONLY;
  description->writes = (flags & O_ACCMODE) != O_RDONLY;
  if (folder && description->writes) return -EISDIR;
  // Counted before the permission check, so a refused attempt shows in Opened too.
  ++node->opens;
  if (!May(*node, (description->reads ? 4 : 0) | (description->writes ? 2 : 0))) return -EACCES;
  if (S_ISFIFO(node->mode) && description->writes) return -ENXIO;
  if (!S_ISREG(node->mode) && !S_ISFIFO(node->mode) && !folder) return -ENXIO;
  // Truncation comes after the checks, so a refused open leaves the contents alone.
  if (S_ISREG(node->mode) && description->writes && (flags & O_TRUNC) != 0) node->data.clear();
  return NewDescriptor(description);
}

long long MemoryFiles::Read(int fd, void* buffer, std::size_t size) {
  Description* d = Described(fd);
  if (d == nullptr || d->path || !d->reads) return -EBADF;
  if (S_ISDIR(d->node->mode)) return -EISDIR;
  // A FIFO reads as at its end, as if it had no writer.
  if (!S_ISREG(d->node->mode)) return 0;
  const std::string& data = d->node->data;
  const auto at = static_cast<std::size_t>(d->position);
  if (at >= data.size()) return 0;
  // With 10 bytes stored and the position at 8, a request for 5 returns 2; the next read returns
  // 0.
  const std::size_t count = std::min(size, data.size() - at);
  std::memcpy(buffer, data.data() + at, count);
  d->position += static_cast<long long>(count);
  return static_cast<long long>(count);
}

long long MemoryFiles::Write(int fd, const void* data, std::size_t size) {
  Description* d = Described(fd);
  if (d == nullptr || d->path || !d->writes) return -EBADF;
  std::string& bytes = d->node->data;
  const auto at = static_cast<std::size_t>(d->position);
  // Seek may have gone past the end, and the gap is filled with zeros: 3 bytes written at position
  // 5 of a 2-byte file make it 8 long, with bytes 2 to 4 zero.
  if (bytes.size() < at + size) bytes.resize(at + size, '\0');
  std::memcpy(bytes.data() + at, data, size);
  d->position += static_cast<long long>(size);
  return static_cast<long long>(size);
}

long long MemoryFiles::Seek(int fd, long long offset) {
  Description* d = Described(fd);
  if (d == nullptr || d->path) return -EBADF;
  if (S_ISFIFO(d->node->mode)) return -ESPIPE;
  if (offset < 0) return -EINVAL;
  d->position = offset;
  return offset;
}

int MemoryFiles::Sync(int fd) {
  const Description* d = Described(fd);
  return d == nullptr || d->path ? -EBADF : 0;
}

int MemoryFiles::Stat(int fd, struct stat& info) {
  const Description* d = Described(fd);
  if (d == nullptr) return -EBADF;
  info = Shown(*d->node);
  return 0;
}

int MemoryFiles::StatAt(int folder, const char* name, struct stat& info) {
  Place place;
  if (const int r = FindAt(folder, name, false, place); r < 0) return r;
  if (!place.node) return -ENOENT;
  info = Shown(*place.node);
  return 0;
}

int MemoryFiles::FileSystemType(int fd, unsigned long& type) {
  const Description* d = Described(fd);
  if (d == nullptr) return -EBADF;
  type = MountOf(*d->node).type;
  return 0;
}

int MemoryFiles::ChangeMode(int fd, mode_t mode) {
  const Description* d = Described(fd);
  if (d == nullptr || d->path) return -EBADF;
  if (MountOf(*d->node).ownerless || (user_ != 0 && d->node->uid != user_)) return -EPERM;
  d->node->mode = (d->node->mode & S_IFMT) | (mode & 07777);
  return 0;
}

int MemoryFiles::ChangeGroup(int fd, gid_t group) {
  const Description* d = Described(fd);
  if (d == nullptr || d->path) return -EBADF;
  // An id of -1 means no change, as in chown(2), and succeeds even on an ownerless mount.
  if (group == static_cast<gid_t>(-1)) return 0;
  Node& node = *d->node;
  if (MountOf(node).ownerless) return -EPERM;
  // Apart from root, the owner alone may change the group, and only to the current group or the
  // one the node already has.
  if (user_ != 0 && (node.uid != user_ || (group != group_ && group != node.gid))) return -EPERM;
  node.gid = group;
  return 0;
}

// Checks everything before it changes the tree, so a failed rename leaves both names as they were.
// The order of the checks decides which error is seen when several apply.
int MemoryFiles::RenameAt(int fromFolder, const char* from, int toFolder, const char* to,
                          unsigned flags) {
  const bool exchange = (flags & RENAME_EXCHANGE) != 0;
  if ((flags & ~(RENAME_NOREPLACE | RENAME_EXCHANGE)) != 0 ||
      (exchange && (flags & RENAME_NOREPLACE) != 0)) {
    return -EINVAL;
  }
  Place a;
  Place b;
  if (const int r = FindAt(fromFolder, from, false, a); r < 0) return r;
  if (const int r = FindAt(toFolder, to, false, b); r < 0) return r;
  // Compares the folders rather than the nodes, because a mounted folder carries the index of its
  // own mount; moving one is refused as EBUSY below.
  if (a.folder->mount != b.folder->mount) return -EXDEV;
  if (!a.node) return -ENOENT;
  if (!Plain(a.name) || !Plain(b.name) || a.node->mountRoot || (b.node && b.node->mountRoot)) {
    return -EBUSY;
  }
  if ((flags & RENAME_NOREPLACE) != 0 && b.node) return -EEXIST;
  if (exchange && !b.node) return -ENOENT;
  if (const int r = MayUnlink(a); r < 0) return r;
  if (b.node) {
    if (const int r = MayUnlink(b); r < 0) return r;
  } else if (!May(*b.folder, 2 | 1)) {
    return -EACCES;
  }
  // Renaming a name onto itself must stop here: going on would unlink the node and leave it marked
  // gone.
  if (a.node == b.node) return 0;
  const bool folderA = S_ISDIR(a.node->mode);
  const bool folderB = b.node && S_ISDIR(b.node->mode);
  // A folder that changes parents has its ".." rewritten, which takes write permission on the
  // folder itself.
  if (a.folder != b.folder &&
      ((folderA && !May(*a.node, 2)) || (exchange && folderB && !May(*b.node, 2)))) {
    return -EACCES;
  }
  // Climbs from `node` towards the root and tells whether it meets `top`. Moving /a to /a/b/c
  // starts at /a/b, reaches /a and is refused, as the folder would otherwise end up inside itself.
  auto within = [](NodePtr node, const NodePtr& top) {
    for (;;) {
      if (node == top) return true;
      const NodePtr up = node->parent.lock();
      if (!up || up == node) return false;
      node = up;
    }
  };
  if ((folderA && within(b.folder, a.node)) || (exchange && folderB && within(a.folder, b.node))) {
    return -EINVAL;
  }
  if (!exchange && b.node) {
    if (folderA && !folderB) return -ENOTDIR;
    if (!folderA && folderB) return -EISDIR;
    if (folderB && !b.node->entries.empty()) return -ENOTEMPTY;
  }
  if (exchange && !canExchange_) return -EINVAL;
  if (b.folder->gone) return -ENOENT;
  const NodePtr moved = a.node;
  if (exchange) {
    // The source name gets the other node first; `moved` then takes the destination name, so
    // neither is without a node at the end.
    a.folder->entries[a.name] = b.node;
    if (folderB) b.node->parent = a.folder;
  } else {
    if (b.node) Unlink(b.folder, b.name);
    a.folder->entries.erase(a.name);
  }
  b.folder->entries[b.name] = moved;
  if (folderA) moved->parent = b.folder;
  return 0;
}

int MemoryFiles::RemoveAt(int folder, const char* name, int flags) {
  if ((flags & ~AT_REMOVEDIR) != 0) return -EINVAL;
  const bool removeFolder = (flags & AT_REMOVEDIR) != 0;
  Place place;
  if (const int r = FindAt(folder, name, false, place); r < 0) return r;
  if (!place.node) return -ENOENT;
  if (!Plain(place.name)) {
    if (!removeFolder) return -EISDIR;
    // ".." cannot be empty, as it contains the folder named; the remaining case is the empty name,
    // the root.
    return place.name == ".." ? -ENOTEMPTY : (place.name == "." ? -EINVAL : -EBUSY);
  }
  if (const int r = MayUnlink(place); r < 0) return r;
  const bool isFolder = S_ISDIR(place.node->mode);
  if (removeFolder) {
    if (!isFolder) return -ENOTDIR;
    if (place.node->mountRoot) return -EBUSY;
    if (!place.node->entries.empty()) return -ENOTEMPTY;
  } else if (isFolder) {
    return -EISDIR;
  }
  Unlink(place.folder, place.name);
  return 0;
}

int MemoryFiles::MakeFolderAt(int folder, const char* name, mode_t mode) {
  Place place;
  if (const int r = FindAt(folder, name, false, place); r < 0) return r;
  // Links are not followed, so a dangling link of that name also counts as existing.
  if (place.node) return -EEXIST;
  if (place.folder->gone) return -ENOENT;
  if (!May(*place.folder, 2 | 1)) return -EACCES;
  NodePtr node = NewNode(S_IFDIR | (mode & (0777 | S_ISVTX) & ~umask_), user_, group_,
                         place.folder->mount);
  node->parent = place.folder;
  place.folder->entries[place.name] = node;
  return 0;
}

int MemoryFiles::ReadLinkAt(int folder, const char* name, std::string& text) {
  Place place;
  if (const int r = FindAt(folder, name, false, place); r < 0) return r;
  if (!place.node) return -ENOENT;
  if (!S_ISLNK(place.node->mode)) return -EINVAL;
  text = place.node->data;
  return static_cast<int>(text.size());
}

int MemoryFiles::List(int folder, std::vector<std::string>& names) {
  const Description* d = Described(folder);
  if (d == nullptr) return -EBADF;
  if (!S_ISDIR(d->node->mode)) return -ENOTDIR;
  // Permission is asked when the folder is listed, not taken from the open, so a change of user or
  // mode in between counts. The names come sorted, without "." and "..".
  if (!May(*d->node, 4 | 1)) return -EACCES;
  names.clear();
  for (const auto& [name, entry] : d->node->entries) names.push_back(name);
  return 0;
}

// Locks belong to the Description, so descriptors made by Duplicate never conflict with each
// other. A shared lock conflicts with an exclusive one, and an exclusive lock with either kind.
// Nothing ever waits: without LOCK_NB a conflict answers EDEADLK. When a holder of LOCK_SH asks
// for LOCK_EX and is refused, it has lost its shared lock too.
int MemoryFiles::Lock(int fd, int operation) {
  Description* d = Described(fd);
  if (d == nullptr || d->path) return -EBADF;
  const int kind = operation & ~LOCK_NB;
  if (kind != LOCK_SH && kind != LOCK_EX && kind != LOCK_UN) return -EINVAL;
  if (kind == d->lock) return 0;
  d->lock = 0;  // a conversion lets go first, as flock(2) does
  if (kind == LOCK_UN) return 0;
  for (const auto& [number, other] : descriptors_) {
    if (other.get() == d || other->node != d->node || other->lock == 0) continue;
    if (kind == LOCK_EX || other->lock == LOCK_EX) {
      return (operation & LOCK_NB) != 0 ? -EWOULDBLOCK : -EDEADLK;
    }
  }
  d->lock = kind;
  return 0;
}

int MemoryFiles::Duplicate(int fd) {
  const auto found = descriptors_.find(fd);
  if (found == descriptors_.end()) return -EBADF;
  return NewDescriptor(found->second);
}

// The Description, and the lock it holds, goes with the last descriptor that shares it, so closing
// one duplicate keeps the lock.
int MemoryFiles::Close(int fd) { return descriptors_.erase(fd) == 1 ? 0 : -EBADF; }

std::uint32_t MemoryFiles::RandomTag() {
  // xorshift32: a fixed sequence from the seed.
  tag_ ^= tag_ << 13;
  tag_ ^= tag_ >> 17;
  tag_ ^= tag_ << 5;
  // Tests get the same tags on every run with the same seed: a seed of 1 gives 270369 first.
  return tag_;
}

}  // namespace film::test
