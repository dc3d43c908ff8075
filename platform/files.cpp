// The file layer: the host's system calls, and the rules of folders,
// inputs, outputs, new files and sets replaced all or none, written once
// over any System.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/owners.h"
#include "platform/posix_retry.h"

namespace film::files {
namespace {

int Result(int r) { return r >= 0 ? r : -errno; }
long long Result(long long r) { return r >= 0 ? r : -static_cast<long long>(errno); }

// Calls `each` with every name of the folder open as `folder` ("." and ".."
// left out), read through a descriptor of its own, until it returns false.
// 0 or -errno.
template <typename Each>
int EachName(int folder, Each each) {
  const int listing = RetryOnInterrupt(::openat, folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listing < 0) return -errno;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    const int error = errno;
    (void)CloseOnce(listing);
    return -error;
  }
  errno = 0;
  bool more = true;
  while (more) {
    const dirent* entry = ::readdir(entries);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") more = each(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(entries);
  return -error;
}

class Host final : public System {
 public:
  int OpenAt(int folder, const char* name, int flags, mode_t mode) override {
    return Result(RetryOnInterrupt(::openat, folder, name, flags | O_CLOEXEC, mode));
  }
  long long Read(int fd, void* buffer, std::size_t size) override {
    return Result(static_cast<long long>(RetryOnInterrupt(::read, fd, buffer, size)));
  }
  long long Write(int fd, const void* data, std::size_t size) override {
    return Result(static_cast<long long>(RetryOnInterrupt(::write, fd, data, size)));
  }
  long long Seek(int fd, long long offset) override {
    return Result(static_cast<long long>(::lseek(fd, static_cast<off_t>(offset), SEEK_SET)));
  }
  int Sync(int fd) override { return Result(RetryOnInterrupt(::fsync, fd)); }
  int Stat(int fd, struct stat& info) override { return Result(::fstat(fd, &info)); }
  int StatAt(int folder, const char* name, struct stat& info) override {
    return Result(::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW));
  }
  int FileSystemType(int fd, unsigned long& type) override {
    struct statfs info {};
    if (RetryOnInterrupt(::fstatfs, fd, &info) != 0) return -errno;
    type = static_cast<unsigned long>(info.f_type);
    return 0;
  }
  int ChangeMode(int fd, mode_t mode) override { return Result(RetryOnInterrupt(::fchmod, fd, mode)); }
  int ChangeGroup(int fd, gid_t group) override {
    return Result(RetryOnInterrupt(::fchown, fd, static_cast<uid_t>(-1), group));
  }
  int RenameAt(int fromFolder, const char* from, int toFolder, const char* to,
               unsigned flags) override {
    return Result(::renameat2(fromFolder, from, toFolder, to, flags));
  }
  int RemoveAt(int folder, const char* name, int flags) override {
    return Result(RetryOnInterrupt(::unlinkat, folder, name, flags));
  }
  int MakeFolderAt(int folder, const char* name, mode_t mode) override {
    return Result(RetryOnInterrupt(::mkdirat, folder, name, mode));
  }
  int ReadLinkAt(int folder, const char* name, std::string& text) override {
    std::array<char, 4096> buffer{};
    const ssize_t n = ::readlinkat(folder, name, buffer.data(), buffer.size());
    if (n < 0) return -errno;
    if (static_cast<std::size_t>(n) >= buffer.size()) return -ENAMETOOLONG;
    text.assign(buffer.data(), static_cast<std::size_t>(n));
    return static_cast<int>(n);
  }
  int List(int folder, std::vector<std::string>& names) override {
    names.clear();
    return EachName(folder, [&names](std::string_view name) {
      names.emplace_back(name);
      return true;
    });
  }
  int CountNames(int folder, std::size_t limit, std::size_t& count) override {
    count = 0;
    if (limit == 0) return EachName(folder, [](std::string_view) { return false; });
    return EachName(folder, [&count, limit](std::string_view) { return ++count < limit; });
  }
  int Lock(int fd, int operation) override { return Result(RetryOnInterrupt(::flock, fd, operation)); }
  int Duplicate(int fd) override { return Result(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }
  int Close(int fd) override { return CloseOnce(fd) == 0 ? 0 : -errno; }
  std::uint32_t RandomTag() override {
    std::uint32_t tag = 0;
    if (RetryOnInterrupt(::getrandom, &tag, sizeof tag, 0) == static_cast<ssize_t>(sizeof tag)) {
      return tag;
    }
    // Without the random source: time, process and a count; the name is
    // still made exclusively.
    static std::uint32_t count = 0;
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint32_t>(now.tv_nsec) ^ (static_cast<std::uint32_t>(::getpid()) << 16) ^
           (++count * 2654435761U);
  }
  uid_t User() override { return ::geteuid(); }
  gid_t Group() override { return ::getegid(); }
  mode_t Umask() override {
    // Read by setting it and setting it back: the only way the system offers.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }
};

// File systems whose files are made up by the kernel (procfs, sysfs and
// the like): no catalogue lies there.
bool PseudoType(unsigned long type) {
  constexpr std::array<unsigned long, 12> kPseudo = {
      0x9fa0,      // procfs
      0x62656572,  // sysfs
      0x64626720,  // debugfs
      0x74726163,  // tracefs
      0x73636673,  // securityfs
      0x27e0eb,    // cgroup
      0x63677270,  // cgroup2
      0xcafe4a11,  // bpf
      0x62656570,  // configfs
      0x6165676c,  // pstore
      0xde5e81e4,  // efivarfs
      0x42494e4d,  // binfmt_misc
  };
  return std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end();
}

bool SameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The links one walk may follow, as the kernel allows.
constexpr int kMostLinks = 40;

// Splits `path` at its last slash: the folder part ("" when none; "/" for
// the root) and the last component.
std::pair<std::string, std::string> SplitLast(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

bool PlainComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The walk of OpenFolder, with the links followed so far counted in `links`.
int Walk(System& system, int at, std::string_view path, Fd& result, int& links) {
  // The components still to walk, the next first (kept reversed).
  std::vector<std::string> pending;
  auto push = [&](std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) parts.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  constexpr int kStep = O_PATH | O_DIRECTORY | O_NOFOLLOW;
  int start = path.starts_with('/') ? system.OpenAt(AT_FDCWD, "/", kStep, 0)
                                    : system.OpenAt(at, ".", kStep, 0);
  if (start < 0) return start;
  Fd current(system, start);
  push(path);
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    struct stat here {};
    if (const int r = system.Stat(current.get(), here); r < 0) return r;
    struct stat entry {};
    if (name != "..") {
      if (const int r = system.StatAt(current.get(), name.c_str(), entry); r < 0) return r;
    }
    if (name != ".." && S_ISLNK(entry.st_mode)) {
      const bool shared = (here.st_mode & (S_IWGRP | S_IWOTH)) != 0;
      if (shared && entry.st_uid != system.User()) return -EACCES;
      if (++links > kMostLinks) return -ELOOP;
      std::string text;
      if (const int r = system.ReadLinkAt(current.get(), name.c_str(), text); r < 0) return r;
      if (text.empty()) return -ENOENT;
      if (text.starts_with('/')) {
        const int root = system.OpenAt(AT_FDCWD, "/", kStep, 0);
        if (root < 0) return root;
        current = Fd(system, root);
      }
      push(text);
      continue;
    }
    if (name != ".." && !S_ISDIR(entry.st_mode)) return -ENOTDIR;
    const int next = system.OpenAt(current.get(), name.c_str(), kStep, 0);
    if (next < 0) return next;
    Fd opened(system, next);
    struct stat got {};
    if (const int r = system.Stat(opened.get(), got); r < 0) return r;
    if (name != ".." && !SameEntry(got, entry)) return -EAGAIN;  // swapped meanwhile
    current = std::move(opened);
  }
  result = std::move(current);
  return 0;
}

}  // namespace

System& HostSystem() {
  static Host host;
  return host;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    (void)Close();
    system_ = other.system_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int Fd::Close() {
  if (fd_ < 0 || system_ == nullptr) return 0;
  return system_->Close(std::exchange(fd_, -1));
}

int System::CountNames(int folder, std::size_t limit, std::size_t& count) {
  count = 0;
  std::vector<std::string> names;
  if (const int error = List(folder, names); error < 0) return error;
  count = std::min(names.size(), limit);
  return 0;
}

int WriteAll(System& system, int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const long long n = system.Write(fd, data.data(), data.size());
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return -ENOSPC;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int WriteAll(System& system, int fd, std::string_view data) {
  return WriteAll(system, fd,
                  std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// --- Folders ---------------------------------------------------------------------

bool OwnerlessType(unsigned long type) { return MayStoreNoOwners(type); }

int AdoptFolder(System& system, int fd, std::string_view path, Folder& folder) {
  Fd held(system, fd);
  struct stat info {};
  if (const int r = system.Stat(fd, info); r < 0) return r;
  if (!S_ISDIR(info.st_mode)) return -ENOTDIR;
  unsigned long type = 0;
  const bool typed = system.FileSystemType(fd, type) == 0;
  folder.system_ = &system;
  folder.fd_ = std::move(held);
  folder.info_ = info;
  folder.ownerless_ = typed && OwnerlessType(type);
  folder.path_ = std::string(path);
  return 0;
}

namespace {

// OpenFolder with the links followed so far counted in `links`.
int OpenWalked(System& system, int at, std::string_view path, Folder& folder, int& links) {
  Fd walked;
  if (const int r = Walk(system, at, path, walked, links); r < 0) return r;
  // The folder itself, for reading: it can then be listed, flushed and
  // locked. One that may be entered but not read stays a path descriptor.
  int fd = system.OpenAt(walked.get(), ".", O_RDONLY | O_DIRECTORY, 0);
  if (fd == -EACCES) fd = system.Duplicate(walked.get());
  if (fd < 0) return fd;
  return AdoptFolder(system, fd, path, folder);
}

}  // namespace

int OpenFolder(System& system, int at, std::string_view path, Folder& folder) {
  if (path.empty()) return -ENOENT;
  int links = 0;
  return OpenWalked(system, at, path, folder, links);
}

bool OwnEntry(const Folder& folder, const struct stat& info) {
  if (info.st_uid == folder.Calls().User()) return true;
  return folder.OwnerlessFileSystem() && info.st_uid == folder.Info().st_uid;
}

// --- Reading ----------------------------------------------------------------------

int Resolve(const Folder& start, std::string_view name, Resolved& where) {
  System& system = start.Calls();
  int links = 0;
  auto [dirPart, last] = SplitLast(name);
  auto openPart = [&](int at, const std::string& part, Folder& into) -> int {
    if (part.empty()) {
      const int fd = system.Duplicate(at);
      if (fd < 0) return fd;
      return AdoptFolder(system, fd, start.Path(), into);
    }
    return OpenWalked(system, at, part, into, links);
  };
  Folder current;
  if (const int r = openPart(start.Descriptor(), dirPart, current); r < 0) return r;
  for (;;) {
    if (!PlainComponent(last)) return -EISDIR;
    struct stat info {};
    const int looked = system.StatAt(current.Descriptor(), last.c_str(), info);
    if (looked == -ENOENT) {
      where.folder = std::move(current);
      where.name = last;
      where.exists = false;
      where.info = {};
      return 0;
    }
    if (looked < 0) return looked;
    if (!S_ISLNK(info.st_mode)) {
      where.folder = std::move(current);
      where.name = last;
      where.exists = true;
      where.info = info;
      return 0;
    }
    if (current.Shared() && info.st_uid != system.User()) return -EACCES;
    if (++links > kMostLinks) return -ELOOP;
    std::string text;
    if (const int r = system.ReadLinkAt(current.Descriptor(), last.c_str(), text); r < 0) return r;
    if (text.empty()) return -ENOENT;
    auto [linkDir, linkLast] = SplitLast(text);
    Folder next;
    if (const int r = openPart(current.Descriptor(), linkDir, next); r < 0) return r;
    current = std::move(next);
    last = linkLast;
  }
}

int OpenInput(const Folder& folder, std::string_view name, Fd& file, struct stat& info,
              int access) {
  System& system = folder.Calls();
  constexpr int kAttempts = 4;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Resolved where;
    if (const int r = Resolve(folder, name, where); r < 0) return r;
    if (!where.exists) return -ENOENT;
    if (!S_ISREG(where.info.st_mode)) return -EINVAL;
    const int fd = system.OpenAt(where.folder.Descriptor(), where.name.c_str(),
                                 (access & O_ACCMODE) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    if (fd == -ELOOP) continue;  // made a link meanwhile
    if (fd < 0) return fd;
    Fd opened(system, fd);
    struct stat got {};
    if (const int r = system.Stat(fd, got); r < 0) return r;
    if (!SameEntry(got, where.info)) continue;  // another file under that name meanwhile
    unsigned long type = 0;
    if (system.FileSystemType(fd, type) == 0 && PseudoType(type)) return -EINVAL;
    if (got.st_size == 0) {
      // A file of the disk that says it is empty gives nothing either.
      std::uint8_t probe = 0;
      if (system.Read(fd, &probe, 1) != 0) return -EINVAL;
    }
    info = got;
    file = std::move(opened);
    return 0;
  }
  return -EAGAIN;
}

int OpenInputPath(System& system, std::string_view path, Fd& file, struct stat& info) {
  if (path.empty()) return -ENOENT;
  Folder here;
  const bool absolute = path.starts_with('/');
  if (const int r = OpenFolder(system, AT_FDCWD, absolute ? "/" : ".", here); r < 0) return r;
  return OpenInput(here, absolute ? path.substr(1) : path, file, info);
}

// --- Outputs ------------------------------------------------------------------------

int CheckOutput(const Folder& folder, std::string_view name, Output& output) {
  if (const int r = Resolve(folder, name, output.where); r < 0) return r;
  output.replaces = false;
  output.mode = 0;
  if (!output.where.exists) return 0;
  const struct stat& info = output.where.info;
  if (S_ISDIR(info.st_mode)) return -EISDIR;
  if (!S_ISREG(info.st_mode)) return -EINVAL;
  if (!OwnEntry(output.where.folder, info)) return -EPERM;
  if ((info.st_mode & S_IWUSR) == 0) return -EACCES;
  output.replaces = true;
  output.mode = info.st_mode & 07777;
  return 0;
}

mode_t NewFileMode(System& system, mode_t limit) {
  return 0666 & ~system.Umask() & (limit | S_IWUSR);
}

std::string TaggedName(std::string_view stem, std::uint32_t tag) {
  std::array<char, kTagDigits + 1> digits{};
  (void)std::snprintf(digits.data(), digits.size(), "%08x", static_cast<unsigned>(tag));
  return std::string(stem) + digits.data();
}

bool IsTaggedName(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + kTagDigits || !name.starts_with(stem)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

NewFile::~NewFile() { Remove(); }

NewFile::NewFile(NewFile&& other) noexcept
    : system_(other.system_),
      folder_(other.folder_),
      fd_(std::move(other.fd_)),
      name_(std::exchange(other.name_, {})),
      device_(other.device_),
      inode_(other.inode_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    Remove();
    system_ = other.system_;
    folder_ = other.folder_;
    fd_ = std::move(other.fd_);
    name_ = std::exchange(other.name_, {});
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

namespace {

// A file system that cannot hold permissions answers one of these.
bool CannotHoldPermissions(int error) {
  return error == -EPERM || error == -ENOSYS || error == -EOPNOTSUPP;
}

}  // namespace

int NewFile::Make(const Folder& folder, std::string_view stem, mode_t mode) {
  int r = -EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && r == -EEXIST; ++attempt) {
    r = MakeNamed(folder, TaggedName(stem, folder.Calls().RandomTag()), mode);
  }
  return r;
}

int NewFile::MakeNamed(const Folder& folder, std::string_view name, mode_t mode) {
  Remove();
  system_ = &folder.Calls();
  folder_ = folder.Descriptor();
  const std::string made(name);
  const int fd = system_->OpenAt(folder_, made.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return fd;
  fd_ = Fd(*system_, fd);
  name_ = made;
  struct stat info {};
  int r = system_->Stat(fd, info);
  if (r == 0 && (info.st_mode & 07777) != (mode & 07777)) {
    r = system_->ChangeMode(fd, mode & 07777);
    if (CannotHoldPermissions(r)) r = 0;
  }
  if (r < 0) {
    Remove();
    return r;
  }
  device_ = info.st_dev;
  inode_ = info.st_ino;
  return 0;
}

int NewFile::Limit(mode_t bits) {
  if (!fd_.Valid()) return -EBADF;
  struct stat info {};
  if (const int r = system_->Stat(fd_.get(), info); r < 0) return r;
  const mode_t mode = info.st_mode & 07777;
  const mode_t kept = bits | S_IWUSR;
  if ((mode & ~kept) == 0) return 0;
  const int r = system_->ChangeMode(fd_.get(), mode & kept);
  return CannotHoldPermissions(r) ? 0 : r;
}

int NewFile::Write(std::span<const std::uint8_t> data) {
  if (!fd_.Valid()) return -EBADF;
  return WriteAll(*system_, fd_.get(), data);
}

int NewFile::Write(std::string_view data) {
  return Write(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

int NewFile::Finish() {
  if (!fd_.Valid()) return -EBADF;
  if (const int r = system_->Sync(fd_.get()); r < 0) return r;
  return fd_.Close();
}

void NewFile::Remove() {
  (void)fd_.Close();
  if (!name_.empty() && system_ != nullptr) (void)system_->RemoveAt(folder_, name_.c_str(), 0);
  name_.clear();
}

int PutInPlace(NewFile& file, const Output& target) {
  if (!file.Made()) return -EBADF;
  System& system = target.where.folder.Calls();
  const int folder = target.where.folder.Descriptor();
  if (const int r = system.RenameAt(file.folder_, file.Name().c_str(), folder,
                                    target.where.name.c_str(), 0);
      r < 0) {
    file.Remove();
    return r;
  }
  file.Forget();
  // A folder this user may not read is held by its path, which cannot be
  // flushed (EBADF), as some file systems cannot flush one (EINVAL).
  const int flushed = system.Sync(folder);
  return flushed == -EINVAL || flushed == -EBADF ? 0 : flushed;
}

}  // namespace film::files
