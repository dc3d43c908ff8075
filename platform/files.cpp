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
    const int listing = RetryOnInterrupt(::openat, folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (listing < 0) return -errno;
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
      const int error = errno;
      (void)CloseOnce(listing);
      return -error;
    }
    names.clear();
    errno = 0;
    while (const dirent* entry = ::readdir(entries)) {
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    const int error = errno;
    ::closedir(entries);
    return -error;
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

int OpenFolder(System& system, int at, std::string_view path, Folder& folder) {
  if (path.empty()) return -ENOENT;
  Fd walked;
  int links = 0;
  if (const int r = Walk(system, at, path, walked, links); r < 0) return r;
  // The folder itself, for reading: it can then be listed, flushed and
  // locked. One that may be entered but not read stays a path descriptor.
  int fd = system.OpenAt(walked.get(), ".", O_RDONLY | O_DIRECTORY, 0);
  if (fd == -EACCES) fd = system.Duplicate(walked.get());
  if (fd < 0) return fd;
  return AdoptFolder(system, fd, path, folder);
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
    Fd walked;
    if (const int r = Walk(system, at, part, walked, links); r < 0) return r;
    int fd = system.OpenAt(walked.get(), ".", O_RDONLY | O_DIRECTORY, 0);
    if (fd == -EACCES) fd = system.Duplicate(walked.get());
    if (fd < 0) return fd;
    return AdoptFolder(system, fd, part, into);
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
  return 0666 & ~system.Umask() & limit;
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
  if ((mode & ~bits) == 0) return 0;
  const int r = system_->ChangeMode(fd_.get(), mode & bits);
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

// --- Sets of files, all or none ----------------------------------------------------

std::string IntentStem(std::string_view program) {
  return "." + std::string(program) + "-intent-";
}

namespace {

constexpr std::string_view kRecordHeader = "film intent 1";

// One file of a set as its record holds it.
struct Item {
  std::string target;
  std::string fresh;  // the new file's name before it is put in place
  std::string aside;  // where the old file lies while the new one takes its place
  unsigned long long device = 0;
  unsigned long long newInode = 0;
  unsigned long long oldInode = 0;  // 0: there was no old file
  // kLaidAside: the old file lies aside and the new one under its own name,
  // the target free (half of kAside).
  enum class Put : std::uint8_t { kNot, kRenamed, kExchanged, kAside, kLaidAside } put = Put::kNot;
};

std::string AsideStem(std::string_view target, std::string_view program) {
  return "." + std::string(target) + "." + std::string(program) + "-old-";
}

std::string RecordText(const std::vector<Item>& items) {
  std::string text(kRecordHeader);
  text += '\n';
  text += std::to_string(items.size()) + '\n';
  for (const Item& item : items) {
    text += item.target + ' ' + item.fresh + ' ' + item.aside + ' ' + std::to_string(item.device) +
            ' ' + std::to_string(item.newInode) + ' ' + std::to_string(item.oldInode) + '\n';
  }
  return text;
}

bool SafeRecordName(std::string_view name) {
  return PlainComponent(name) && name.size() < 256 &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
         });
}

// The items of a record's text; false when it is not a whole record.
bool ParseRecord(std::string_view text, std::vector<Item>& items) {
  items.clear();
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // cut short
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 2 || lines[0] != kRecordHeader) return false;
  char* end = nullptr;
  const std::string countText(lines[1]);
  const unsigned long count = std::strtoul(countText.c_str(), &end, 10);
  if (end == countText.c_str() || *end != '\0' || count == 0 || count + 2 != lines.size()) {
    return false;
  }
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::vector<std::string> words;
    std::string_view line = lines[i];
    while (!line.empty()) {
      const std::size_t space = line.find(' ');
      words.emplace_back(line.substr(0, space));
      line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    if (words.size() != 6) return false;
    Item item;
    item.target = words[0];
    item.fresh = words[1];
    item.aside = words[2];
    if (!SafeRecordName(item.target) || !SafeRecordName(item.fresh) || !SafeRecordName(item.aside)) {
      return false;
    }
    unsigned long long* numbers[3] = {&item.device, &item.newInode, &item.oldInode};
    for (std::size_t n = 0; n < 3; ++n) {
      const std::string& word = words[3 + n];
      char* stop = nullptr;
      *numbers[n] = std::strtoull(word.c_str(), &stop, 10);
      if (stop == word.c_str() || *stop != '\0') return false;
    }
    items.push_back(std::move(item));
  }
  return true;
}

// What now stands under `name`: its inode, 0 when nothing, -errno.
long long InodeAt(System& system, int folder, const std::string& name, unsigned long long device) {
  struct stat info {};
  const int r = system.StatAt(folder, name.c_str(), info);
  if (r == -ENOENT) return 0;
  if (r < 0) return r;
  if (static_cast<unsigned long long>(info.st_dev) != device) return 0;
  return static_cast<long long>(info.st_ino);
}

bool CannotExchange(int error) {
  return error == -EINVAL || error == -ENOSYS || error == -EOPNOTSUPP;
}

// Moves `from` to `to`, which must be free: without replacing anything
// where the file system can tell, else after a look.
int MoveToFree(System& system, int folder, const std::string& from, const std::string& to) {
  const int r = system.RenameAt(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE);
  if (!CannotExchange(r)) return r;
  struct stat taken {};
  const int looked = system.StatAt(folder, to.c_str(), taken);
  if (looked == 0) return -EEXIST;
  if (looked != -ENOENT) return looked;
  return system.RenameAt(folder, from.c_str(), folder, to.c_str(), 0);
}

}  // namespace

int RenameToFree(const Folder& folder, std::string_view from, std::string_view to) {
  return MoveToFree(folder.Calls(), folder.Descriptor(), std::string(from), std::string(to));
}

namespace {

// Puts the new file of `item` in place; 0 or -errno (then nothing changed,
// or, when the old file could not be given its name back, it lies aside:
// kLaidAside).
int PutItem(System& system, int folder, Item& item) {
  if (item.oldInode == 0) {
    const int r = MoveToFree(system, folder, item.fresh, item.target);
    if (r == 0) item.put = Item::Put::kRenamed;
    return r;
  }
  const int exchanged =
      system.RenameAt(folder, item.fresh.c_str(), folder, item.target.c_str(), RENAME_EXCHANGE);
  if (exchanged == 0) {
    item.put = Item::Put::kExchanged;
    return 0;
  }
  if (!CannotExchange(exchanged)) return exchanged;
  if (const int r = MoveToFree(system, folder, item.target, item.aside); r < 0) return r;
  if (const int r = MoveToFree(system, folder, item.fresh, item.target); r < 0) {
    // The old file stays aside when it cannot be given its name back: the
    // item is half put, and the set is not undone.
    if (MoveToFree(system, folder, item.aside, item.target) != 0) item.put = Item::Put::kLaidAside;
    return r;
  }
  item.put = Item::Put::kAside;
  return 0;
}

// Undoes PutItem; 0 or -errno.
int UndoItem(System& system, int folder, Item& item) {
  int r = 0;
  switch (item.put) {
    case Item::Put::kNot:
      return 0;
    case Item::Put::kRenamed:
      r = MoveToFree(system, folder, item.target, item.fresh);
      break;
    case Item::Put::kExchanged:
      r = system.RenameAt(folder, item.fresh.c_str(), folder, item.target.c_str(), RENAME_EXCHANGE);
      break;
    case Item::Put::kAside:
      r = system.RenameAt(folder, item.target.c_str(), folder, item.fresh.c_str(), 0);
      if (r == 0) r = MoveToFree(system, folder, item.aside, item.target);
      break;
    case Item::Put::kLaidAside:
      r = MoveToFree(system, folder, item.aside, item.target);
      break;
  }
  if (r == 0) item.put = Item::Put::kNot;
  return r;
}

// Removes what holds an old file once its set is in place: only the entry
// that is still that old file. False when one may be left.
bool DropOld(System& system, int folder, const Item& item) {
  if (item.oldInode == 0) return true;
  bool gone = true;
  for (const std::string* name : {&item.fresh, &item.aside}) {
    const long long found = InodeAt(system, folder, *name, item.device);
    if (found < 0) gone = false;
    if (found == static_cast<long long>(item.oldInode) &&
        system.RemoveAt(folder, name->c_str(), 0) < 0) {
      gone = false;
    }
  }
  return gone;
}

// Reads the record `name` of `folder`, which must be a regular file that
// counts as this user's own; false when it is not whole.
int ReadRecord(const Folder& folder, const std::string& name, std::vector<Item>& items, bool& own) {
  System& system = folder.Calls();
  own = false;
  const int fd = system.OpenAt(folder.Descriptor(), name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return fd;
  Fd file(system, fd);
  struct stat info {};
  if (const int r = system.Stat(fd, info); r < 0) return r;
  if (!S_ISREG(info.st_mode)) return -EINVAL;
  own = OwnEntry(folder, info);
  constexpr std::size_t kLargest = 65536;
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const long long n = system.Read(fd, buffer.data(), buffer.size());
    if (n < 0) return static_cast<int>(n);
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
    if (text.size() > kLargest) return -EFBIG;
  }
  return ParseRecord(text, items) ? 0 : -EBADMSG;
}

}  // namespace

ReplaceSet::ReplaceSet(const Folder& folder, std::string_view program)
    : folder_(folder), program_(program) {}

void ReplaceSet::Add(NewFile&& file, std::string target) {
  files_.push_back(std::move(file));
  targets_.push_back(std::move(target));
}

ReplaceSet::Outcome ReplaceSet::Commit() {
  Outcome outcome;
  System& system = folder_.Calls();
  const int folder = folder_.Descriptor();
  auto fail = [&](int error, std::string step) {
    outcome.error = error;
    outcome.step = std::move(step);
    return outcome;
  };
  std::vector<Item> items(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    Item& item = items[i];
    item.target = targets_[i];
    item.fresh = files_[i].Name();
    item.device = static_cast<unsigned long long>(files_[i].Device());
    item.newInode = static_cast<unsigned long long>(files_[i].Inode());
    if (!files_[i].Made() || files_[i].Descriptor() >= 0) {
      return fail(-EBADF, "putting " + item.target + " in place before it is finished");
    }
    struct stat old {};
    const int r = system.StatAt(folder, item.target.c_str(), old);
    if (r == 0) {
      if (S_ISDIR(old.st_mode)) return fail(-EISDIR, item.target + " is a folder");
      item.oldInode = static_cast<unsigned long long>(old.st_ino);
    } else if (r != -ENOENT) {
      return fail(r, "looking at " + item.target);
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      item.aside = TaggedName(AsideStem(item.target, program_), system.RandomTag());
      struct stat taken {};
      if (system.StatAt(folder, item.aside.c_str(), taken) == -ENOENT) break;
    }
  }
  NewFile record;
  if (const int r = record.Make(folder_, IntentStem(program_), 0600); r < 0) {
    return fail(r, "making the intent record");
  }
  const std::string recordName = record.Name();
  if (const int r = record.Write(RecordText(items)); r < 0) {
    return fail(r, "writing the intent record " + recordName);
  }
  if (const int r = record.Finish(); r < 0) return fail(r, "flushing the intent record " + recordName);
  if (const int r = system.Sync(folder); r < 0 && r != -EINVAL) {
    return fail(r, "flushing the folder");
  }
  // From here the record names every file: the new files are the set's.
  record.Forget();
  for (NewFile& file : files_) file.Forget();
  auto removeRecord = [&] {
    (void)system.RemoveAt(folder, recordName.c_str(), 0);
    (void)system.Sync(folder);
  };

  for (std::size_t i = 0; i < items.size(); ++i) {
    const int r = PutItem(system, folder, items[i]);
    if (r == 0) continue;
    (void)fail(r, "putting " + items[i].fresh + " in place of " + items[i].target);
    bool undone = items[i].put == Item::Put::kNot;
    for (std::size_t j = i; j-- > 0;) {
      if (UndoItem(system, folder, items[j]) != 0) undone = false;
    }
    if (!undone) {
      outcome.pending = recordName;
      return outcome;
    }
    for (const Item& item : items) (void)system.RemoveAt(folder, item.fresh.c_str(), 0);
    removeRecord();
    return outcome;
  }
  if (const int r = system.Sync(folder); r < 0 && r != -EINVAL) outcome.folderFlushError = -r;
  bool dropped = true;
  for (const Item& item : items) dropped = DropOld(system, folder, item) && dropped;
  if (const int r = system.Sync(folder); r < 0 && r != -EINVAL && outcome.folderFlushError == 0) {
    outcome.folderFlushError = -r;
  }
  // An old file that could not be removed stays named by the record, for
  // the next run to remove.
  if (!dropped || system.RemoveAt(folder, recordName.c_str(), 0) < 0) {
    outcome.oldKept = recordName;
    return outcome;
  }
  if (const int r = system.Sync(folder); r < 0 && r != -EINVAL && outcome.folderFlushError == 0) {
    outcome.folderFlushError = -r;
  }
  return outcome;
}

namespace {

// The names of the intent records of `program` in `folder`, sorted: 0 or
// -errno (then none).
int ListRecords(const Folder& folder, std::string_view program, std::vector<std::string>& records) {
  std::vector<std::string> names;
  records.clear();
  if (const int r = folder.Calls().List(folder.Descriptor(), names); r < 0) return r;
  const std::string stem = IntentStem(program);
  for (std::string& name : names) {
    if (IsTaggedName(name, stem)) records.push_back(std::move(name));
  }
  std::sort(records.begin(), records.end());
  return 0;
}

}  // namespace

std::vector<std::string> PendingRecords(const Folder& folder, std::string_view program) {
  std::vector<std::string> records;
  (void)ListRecords(folder, program, records);
  return records;
}

namespace {

// Completes the set of `items` when every new file is there, else undoes
// it; false when neither can be done.
bool SettleItems(System& system, int folder, std::vector<Item>& items, bool& completed) {
  bool whole = true;
  for (Item& item : items) {
    const long long atTarget = InodeAt(system, folder, item.target, item.device);
    const long long atFresh = InodeAt(system, folder, item.fresh, item.device);
    if (atTarget < 0 || atFresh < 0) return false;
    const auto newInode = static_cast<long long>(item.newInode);
    if (atTarget == newInode) {
      // In place: by an exchange when the old file is under the new name.
      const long long aside = InodeAt(system, folder, item.aside, item.device);
      item.put = item.oldInode != 0 && aside == static_cast<long long>(item.oldInode)
                     ? Item::Put::kAside
                     : (item.oldInode != 0 ? Item::Put::kExchanged : Item::Put::kRenamed);
    } else if (atFresh == newInode) {
      item.put = Item::Put::kNot;
      // A kill between laying the old file aside and putting the new one
      // in its place: the target is missing, the old file aside.
      if (atTarget == 0 && item.oldInode != 0 &&
          InodeAt(system, folder, item.aside, item.device) == static_cast<long long>(item.oldInode)) {
        item.put = Item::Put::kLaidAside;  // half done: completed below
      }
    } else {
      whole = false;
    }
  }
  if (whole) {
    for (Item& item : items) {
      if (item.put == Item::Put::kLaidAside) {
        if (MoveToFree(system, folder, item.fresh, item.target) != 0) return false;
        item.put = Item::Put::kAside;
        continue;
      }
      if (item.put != Item::Put::kNot) continue;
      if (PutItem(system, folder, item) != 0) return false;
    }
    (void)system.Sync(folder);
    bool dropped = true;
    for (const Item& item : items) dropped = DropOld(system, folder, item) && dropped;
    completed = true;
    return dropped;
  }
  // A new file is gone: the old set is put back, where every old file is
  // still there to be put back.
  for (Item& item : items) {
    const long long atTarget = InodeAt(system, folder, item.target, item.device);
    if (item.oldInode == 0) continue;
    if (atTarget == static_cast<long long>(item.oldInode)) continue;
    const long long atFresh = InodeAt(system, folder, item.fresh, item.device);
    const long long aside = InodeAt(system, folder, item.aside, item.device);
    if (atFresh != static_cast<long long>(item.oldInode) && aside != static_cast<long long>(item.oldInode)) {
      return false;  // the old file is nowhere: nothing can be put back
    }
  }
  for (Item& item : items) {
    const auto oldInode = static_cast<long long>(item.oldInode);
    const long long atTarget = InodeAt(system, folder, item.target, item.device);
    if (atTarget < 0) return false;  // what stands there cannot be told
    if (item.oldInode == 0) {
      if (atTarget == static_cast<long long>(item.newInode)) {
        if (MoveToFree(system, folder, item.target, item.fresh) != 0) return false;
      }
      continue;
    }
    if (atTarget == oldInode) continue;
    if (InodeAt(system, folder, item.fresh, item.device) == oldInode) {
      const int r = atTarget == 0
                        ? MoveToFree(system, folder, item.fresh, item.target)
                        : system.RenameAt(folder, item.fresh.c_str(), folder, item.target.c_str(),
                                          RENAME_EXCHANGE);
      if (r != 0) return false;
    } else {
      if (atTarget != 0 &&
          system.RenameAt(folder, item.target.c_str(), folder, item.fresh.c_str(), RENAME_NOREPLACE) != 0) {
        return false;
      }
      if (MoveToFree(system, folder, item.aside, item.target) != 0) return false;
    }
  }
  (void)system.Sync(folder);
  // The new files that were put back under their own names go: the set
  // they belong to is not whole.
  for (const Item& item : items) {
    if (InodeAt(system, folder, item.fresh, item.device) == static_cast<long long>(item.newInode)) {
      (void)system.RemoveAt(folder, item.fresh.c_str(), 0);
    }
  }
  completed = false;
  return true;
}

}  // namespace

Settled SettlePending(const Folder& folder, std::string_view program) {
  Settled settled;
  System& system = folder.Calls();
  const int fd = folder.Descriptor();
  std::vector<std::string> records;
  if (const int r = ListRecords(folder, program, records); r < 0) {
    settled.error = r;  // what is pending cannot be told
    return settled;
  }
  auto remove = [&](const std::string& name) {
    if (const int r = system.RemoveAt(fd, name.c_str(), 0); r < 0 && settled.error == 0) {
      settled.error = r;
    }
  };
  for (const std::string& name : records) {
    std::vector<Item> items;
    bool own = false;
    const int read = ReadRecord(folder, name, items, own);
    if (read == -ENOENT) continue;  // settled by another run meanwhile
    if (!own) {
      settled.unsettled.push_back(name);
      continue;
    }
    if (read == -EBADMSG) {
      // A record is whole on the disk before the first file is put in
      // place: one that is not was never acted upon.
      remove(name);
      continue;
    }
    if (read < 0) {
      if (settled.error == 0) settled.error = read;
      settled.unsettled.push_back(name);
      continue;
    }
    bool completed = false;
    if (!SettleItems(system, fd, items, completed)) {
      if (settled.error == 0) settled.error = -EIO;
      settled.unsettled.push_back(name);
      continue;
    }
    remove(name);
    (void)system.Sync(fd);
    Settled::Done done;
    done.completed = completed;
    for (const Item& item : items) done.targets.push_back(item.target);
    settled.done.push_back(std::move(done));
  }
  return settled;
}

int RemoveLeftFiles(const Folder& folder, std::span<const std::string> stems) {
  System& system = folder.Calls();
  std::vector<std::string> names;
  if (const int r = system.List(folder.Descriptor(), names); r < 0) return r;
  // What a record still there names is kept, whoever's it is.
  std::vector<std::string> named;
  for (const std::string& name : names) {
    if (name.find("-intent-") == std::string::npos || name.front() != '.') continue;
    std::vector<Item> items;
    bool own = false;
    const int read = ReadRecord(folder, name, items, own);
    if (read == -ENOENT || read == -EBADMSG) continue;  // gone meanwhile, or never acted upon
    if (read < 0) {
      // What another user's record names is theirs, which is never removed;
      // what one of this user's names cannot be told: nothing is.
      struct stat info {};
      if (system.StatAt(folder.Descriptor(), name.c_str(), info) == 0 && !OwnEntry(folder, info)) {
        continue;
      }
      return read;
    }
    for (const Item& item : items) {
      named.push_back(item.fresh);
      named.push_back(item.aside);
    }
  }
  int result = 0;
  for (const std::string& name : names) {
    const bool left = std::any_of(stems.begin(), stems.end(),
                                  [&](const std::string& stem) { return IsTaggedName(name, stem); });
    if (!left || std::find(named.begin(), named.end(), name) != named.end()) continue;
    struct stat info {};
    if (system.StatAt(folder.Descriptor(), name.c_str(), info) != 0) continue;
    if (!S_ISREG(info.st_mode) || !OwnEntry(folder, info)) continue;
    if (const int r = system.RemoveAt(folder.Descriptor(), name.c_str(), 0);
        r < 0 && r != -ENOENT && result == 0) {
      result = r;
    }
  }
  return result;
}

}  // namespace film::files
