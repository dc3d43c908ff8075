// The real platform: DOS file services over POSIX descriptors, the
// controlling terminal as the console, SIGINT as the keyboard break.
#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "platform/cell_file.h"
#include "platform/dos_names.h"
#include "platform/folder_lock.h"
#include "platform/lock_holder.h"
#include "platform/owners.h"
#include "platform/posix_retry.h"

namespace film {
namespace {

volatile std::sig_atomic_t breakFlag = 0;

void OnInterrupt(int) { breakFlag = 1; }

// The terminal settings to put back if the program dies or leaves without
// running the destructor (std::terminate, std::exit). Plain data, so that the
// handlers need nothing but tcsetattr.
struct EmergencyRestore {
  int fd = -1;
  volatile std::sig_atomic_t armed = 0;
  termios settings{};
};
EmergencyRestore emergency;
std::terminate_handler previousTerminate = nullptr;
bool exitHookRegistered = false;

void RestoreTerminalNow() {
  if (emergency.armed == 0) return;
  emergency.armed = 0;
  ::tcsetattr(emergency.fd, TCSANOW, &emergency.settings);
}

// While a directory of the program's own is open (endingDeferred), an ending
// signal is only noted: the program removes what it made there and the
// closing of the directory ends it (EndByNotedSignal).
volatile std::sig_atomic_t endingDeferred = 0;
volatile std::sig_atomic_t endingSignal = 0;

// A signal that ends the program while the terminal is in its hands: the
// terminal is put back, then the signal is raised again at its default
// action, which takes effect as soon as this handler returns, so that the
// caller sees the program ended by that signal.
void OnEndingSignal(int signal) {
  if (endingDeferred != 0) {
    endingSignal = signal;
    return;
  }
  const int saved = errno;
  RestoreTerminalNow();
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  (void)::sigaction(signal, &plain, nullptr);
  errno = saved;
  (void)::raise(signal);
}

// Ends the program by the ending signal noted meanwhile, if there is one.
void EndByNotedSignal() {
  endingDeferred = 0;
  const int signal = endingSignal;
  if (signal == 0) return;
  RestoreTerminalNow();
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  (void)::sigaction(signal, &plain, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  (void)::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(signal);
}

[[noreturn]] void OnTerminate() {
  RestoreTerminalNow();
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

void OnExit() { RestoreTerminalNow(); }

void WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = RetryOnInterrupt(::write, fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void SetTerminal(int fd, const termios& settings) {
  (void)RetryOnInterrupt(::tcsetattr, fd, TCSANOW, &settings);
}

[[nodiscard]] bool IsReadOnly(const struct stat& info) {
  return (info.st_mode & 0222) == 0;
}

// Closes a descriptor that is being given up after an error, keeping errno.
void Discard(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// kNone for a POSIX call that returned 0, otherwise the DOS code of errno.
[[nodiscard]] DosError DosResult(int result) {
  return result == 0 ? DosError::kNone : DosErrorFromErrno(errno);
}

// kNone for a result of the file layer (0 or more), otherwise the DOS code
// of its -errno.
[[nodiscard]] DosError LayerResult(long long result) {
  return result >= 0 ? DosError::kNone : DosErrorFromErrno(static_cast<int>(-result));
}

}  // namespace

DosError DosErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return DosError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosError::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
    case ENOSPC:  // a create or mkdir in a full directory or on a full disk
    case EDQUOT:
      return DosError::kAccessDenied;
    case EBADF:
      return DosError::kInvalidHandle;
    case EWOULDBLOCK:
      return DosError::kLockViolation;
    case EROFS:
      return DosError::kWriteProtected;
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
    case ENXIO:
    case ENODEV:
      return DosError::kDriveNotReady;
    case EIO:
    default:
      return DosError::kDeviceFault;
  }
}

std::string ExpandUid(std::string_view path, unsigned long uid) {
  static constexpr std::string_view kToken = "{uid}";
  const std::string number = std::to_string(uid);
  std::string result;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = path.find(kToken, pos);
    if (at == std::string_view::npos) break;
    result.append(path.substr(pos, at - pos));
    result.append(number);
    pos = at + kToken.size();
  }
  result.append(path.substr(pos));
  return result;
}

bool OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Not close-on-exec: it stands for the descriptor in a started program too.
    const int opened = RetryOnInterrupt(::open, "/dev/null", O_RDWR | O_NOCTTY, 0);
    if (opened < 0) return false;
    if (opened != fd) {  // only when another thread took the number meanwhile
      const bool moved = ::dup2(opened, fd) == fd;
      ::close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

namespace {

// True when `path`'s folder is a directory of `uid`'s own (not a link) that
// neither group nor others may write.
[[nodiscard]] bool InPrivateFolder(const std::string& path, unsigned long uid) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == uid && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string ChooseCompletionCell(std::string_view setting, unsigned long uid) {
  for (;;) {
    const std::size_t colon = setting.find(':');
    std::string candidate = ExpandUid(setting.substr(0, colon), uid);
    if (colon == std::string_view::npos) return candidate;
    if (!candidate.empty() && candidate.front() == '/' &&
        InPrivateFolder(candidate, uid)) {
      return candidate;
    }
    setting.remove_prefix(colon + 1);
  }
}

PosixPlatform::PosixPlatform(int argc, char** argv,
                             const std::string& completionCell,
                             files::System& system)
    : system_(system),
      completionCell_(ChooseCompletionCell(completionCell, ::getuid())) {
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandTail_ += ' ';
    commandTail_ += argv[i];
  }

  breakFlag = 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read must wake up
  interruptInstalled_ = ::sigaction(SIGINT, &action, &oldInterrupt_) == 0;

  // Output to the terminal never stops the program, whatever group it is in.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ttouIgnored_ = ::sigaction(SIGTTOU, &ignore, &oldTtou_) == 0;

  tty_ = RetryOnInterrupt(::open, "/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
  if (tty_ >= 0 && !InForeground()) {
    ::close(tty_);  // a background run works as one without a terminal
    tty_ = -1;
  }
  if (tty_ >= 0 && ::tcgetattr(tty_, &original_) == 0) {
    haveTermios_ = true;
    emergency.fd = tty_;
    emergency.settings = original_;
    emergency.armed = 1;
    previousTerminate = std::set_terminate(OnTerminate);
    if (!exitHookRegistered) exitHookRegistered = std::atexit(OnExit) == 0;
    termios quiet = original_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    SetTerminal(tty_, quiet);
  }
  endingDeferred = 0;
  endingSignal = 0;
  InstallEndingHandlers();
}

bool PosixPlatform::InForeground() const {
  return tty_ >= 0 && ::tcgetpgrp(tty_) == ::getpgrp();
}

void PosixPlatform::InstallEndingHandlers() {
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = 0;
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    struct sigaction& old = oldEnding_[i];
    endingInstalled_[i] = false;
    // A signal the caller chose to ignore (nohup, for one) stays ignored.
    if (::sigaction(kEndingSignals[i], nullptr, &old) != 0 ||
        old.sa_handler == SIG_IGN) {
      continue;
    }
    endingInstalled_[i] = ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
}

PosixPlatform::~PosixPlatform() {
  for (std::size_t fd = 0; fd < open_.size(); ++fd) {
    if (open_.test(fd)) {
      (void)system_.Close(static_cast<int>(fd));
    } else if (directories_.test(fd)) {
      ::close(static_cast<int>(fd));
    }
  }
  open_.reset();
  directories_.reset();
  // A new file not put in place is left for the next run's clean-up.
  for (auto& [path, made] : newFiles_) made.file.Forget();
  newFiles_.clear();
  if (reserve_ >= 0) ::close(reserve_);
  // An ending signal noted while a directory was open and not acted upon.
  EndByNotedSignal();
  if (haveTermios_) {
    SetTerminal(tty_, original_);
    emergency.armed = 0;
    std::set_terminate(previousTerminate);
    previousTerminate = nullptr;
  }
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (endingInstalled_[i]) {
      ::sigaction(kEndingSignals[i], &oldEnding_[i], nullptr);
    }
  }
  if (tty_ >= 0) ::close(tty_);
  if (interruptInstalled_) ::sigaction(SIGINT, &oldInterrupt_, nullptr);
  if (ttouIgnored_) ::sigaction(SIGTTOU, &oldTtou_, nullptr);
}

// --- Files by handle ---------------------------------------------------------

bool PosixPlatform::Owns(FileHandle handle) const {
  return handle < open_.size() && open_.test(handle);
}

DosError PosixPlatform::Adopt(int fd, FileHandle& handle) {
  if (static_cast<unsigned>(fd) >= open_.size()) {
    (void)system_.Close(fd);
    return DosError::kTooManyOpenFiles;
  }
  open_.set(static_cast<std::size_t>(fd));
  handle = static_cast<FileHandle>(fd);
  return DosError::kNone;
}

DosError PosixPlatform::Open(std::string_view name, OpenMode mode,
                             FileHandle& handle) {
  const ResolvedName resolved = ResolveDosName("", name);
  if (resolved.error != DosError::kNone) return resolved.error;
  if (const DosError error = OpenCurrent(); error != DosError::kNone) return error;
  return OpenAt(current_, resolved.path, mode, handle);
}

DosError PosixPlatform::OpenAt(const files::Folder& at, const std::string& path,
                               OpenMode mode, FileHandle& handle) {
  if (mode != OpenMode::kReadOnly && mode != OpenMode::kReadWrite) {
    return static_cast<DosError>(12);  // invalid access code
  }
  if (path.empty()) return DosError::kFileNotFound;
  // The layer's rules of an input: a link of another user in a folder
  // others may write is not followed, and only a regular file of the disk
  // is opened (EINVAL for anything else, EAGAIN for a name swapped while
  // it is opened), all of which DOS knows as access denied.
  files::Fd file;
  struct stat info {};
  const int opened = files::OpenInput(at, path, file, info,
                                      mode == OpenMode::kReadWrite ? O_RDWR : O_RDONLY);
  if (opened == -EINVAL || opened == -EAGAIN) return DosError::kAccessDenied;
  if (opened < 0) return DosErrorFromErrno(-opened);
  if (mode == OpenMode::kReadWrite && IsReadOnly(info)) return DosError::kAccessDenied;
  return Adopt(file.Release(), handle);
}

DosError PosixPlatform::Create(std::string_view name, FileHandle& handle) {
  const ResolvedName resolved = ResolveDosName("", name);
  if (resolved.error != DosError::kNone) return resolved.error;
  return CreateAt(AT_FDCWD, resolved.path.c_str(), handle);
}

DosError PosixPlatform::CreateAt(int at, const char* path, FileHandle& handle,
                                 mode_t fresh) {
  // An existing file is reused (and checked for the read-only attribute
  // before it is truncated); a missing one is made exclusively, so that a
  // file appearing in between is not mistaken for a new one. Only a regular
  // file is reused: what is written into a pipe or a device is stored
  // nowhere, and a symbolic link is refused rather than written through. A
  // file with other (hard) names is replaced by a new one under this name,
  // so that the file under its other names, which may be the input being
  // read, keeps its bytes.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = RetryOnInterrupt(::openat, at, path,
                              O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0);
    if (fd < 0 && errno == ELOOP) return DosError::kAccessDenied;
    if (fd >= 0) {
      struct stat info {};
      if (RetryOnInterrupt(::fstat, fd, &info) != 0) {
        Discard(fd);
        return DosErrorFromErrno(errno);
      }
      if (!S_ISREG(info.st_mode) || IsReadOnly(info)) {
        ::close(fd);
        return DosError::kAccessDenied;
      }
      if (info.st_nlink > 1) {
        ::close(fd);
        if (RetryOnInterrupt(::unlinkat, at, path, 0) != 0 && errno != ENOENT) {
          return DosErrorFromErrno(errno);
        }
        continue;
      }
      if (RetryOnInterrupt(::ftruncate, fd, 0) != 0) {
        Discard(fd);
        return DosErrorFromErrno(errno);
      }
      return Adopt(fd, handle);
    }
    if (errno != ENOENT) return DosErrorFromErrno(errno);
    fd = RetryOnInterrupt(::openat, at, path,
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, fresh);
    if (fd >= 0) return Adopt(fd, handle);
    if (errno != EEXIST) return DosErrorFromErrno(errno);
  }
  return DosError::kAccessDenied;
}

DosError PosixPlatform::Read(FileHandle handle, std::span<std::uint8_t> buffer,
                             std::size_t& got) {
  got = 0;
  if (!Owns(handle)) return DosError::kInvalidHandle;
  while (got < buffer.size()) {
    const long long n = system_.Read(handle, buffer.data() + got, buffer.size() - got);
    if (n < 0) return LayerResult(n);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return DosError::kNone;
}

DosError PosixPlatform::Write(FileHandle handle,
                              std::span<const std::uint8_t> data,
                              std::size_t& written) {
  written = 0;
  if (!Owns(handle)) return DosError::kInvalidHandle;
  while (written < data.size()) {
    const long long n = system_.Write(handle, data.data() + written, data.size() - written);
    if (n < 0) {
      if (n == -ENOSPC || n == -EDQUOT) break;
      if (NewFile* made = NewFileOf(handle); made != nullptr) made->flushed = false;
      if (n == -EBADF) return DosError::kAccessDenied;  // opened for reading only
      return LayerResult(n);
    }
    if (n == 0) break;
    written += static_cast<std::size_t>(n);
  }
  if (NewFile* made = NewFileOf(handle); made != nullptr) {
    made->flushed = false;
    made->pending += written;
    if (made->pending >= kWritebackStretch) {
      made->pending = 0;
      (void)::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }
  return DosError::kNone;
}

DosError PosixPlatform::Seek(FileHandle handle, std::uint32_t offset) {
  if (!Owns(handle)) return DosError::kInvalidHandle;
  return LayerResult(system_.Seek(handle, static_cast<long long>(offset)));
}

DosError PosixPlatform::Close(FileHandle handle) {
  if (!Owns(handle)) return DosError::kInvalidHandle;
  if (NewFile* made = NewFileOf(handle); made != nullptr) {
    made->handle = kNoHandle;
    newHandles_.reset(handle);
  }
  open_.reset(handle);
  return LayerResult(system_.Close(handle));
}

// --- Files by name -----------------------------------------------------------

DosError PosixPlatform::Delete(std::string_view name) {
  const ResolvedName resolved = ResolveDosName("", name);
  if (resolved.error != DosError::kNone) return resolved.error;
  if (const DosError error = OpenCurrent(); error != DosError::kNone) return error;
  // A new file not yet put in place is this run's own: it is removed
  // whatever its permissions.
  if (const auto made = newFiles_.find(resolved.path); made != newFiles_.end()) {
    const int removed = system_.RemoveAt(made->second.folder.Descriptor(),
                                         made->second.file.Name().c_str(), 0);
    if (removed == 0) ForgetNewFile(made);
    return LayerResult(removed);
  }
  return DeleteAt(current_.Descriptor(), resolved.path.c_str());
}

DosError PosixPlatform::DeleteAt(int at, const char* path) {
  // A link is removed itself, whatever it leads to.
  struct stat info {};
  if (system_.StatAt(at, path, info) == 0 && !S_ISLNK(info.st_mode) &&
      (S_ISDIR(info.st_mode) || IsReadOnly(info))) {
    return DosError::kAccessDenied;
  }
  return LayerResult(system_.RemoveAt(at, path, 0));
}

DosError PosixPlatform::MakeDirectory(std::string_view name) {
  const ResolvedName resolved = ResolveDosName("", name);
  if (resolved.error != DosError::kNone) return resolved.error;
  if (resolved.exists) return DosError::kAccessDenied;
  // The descriptor OpenDirectory will take, held until then.
  if (reserve_ < 0) {
    reserve_ = RetryOnInterrupt(::open, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (reserve_ < 0) return DosErrorFromErrno(errno);
  }
  // From here an ending signal waits for the program to remove what it
  // makes, the directory included.
  endingDeferred = 1;
  // 0700 whatever the umask: the owner must be able to fill and empty it.
  const mode_t umask = ::umask(0);
  const int made = RetryOnInterrupt(::mkdir, resolved.path.c_str(), 0700);
  const int saved = errno;
  ::umask(umask);
  errno = saved;
  if (made != 0) StopDeferring();
  return DosResult(made);
}

DosError PosixPlatform::RemoveDirectory(std::string_view name) {
  const ResolvedName resolved = ResolveDosName("", name);
  if (resolved.error != DosError::kNone) return resolved.error;
  return DosResult(RetryOnInterrupt(::rmdir, resolved.path.c_str()));
}

// --- Replacing an output ------------------------------------------------------

DosError PosixPlatform::CreateReplacement(std::string_view name,
                                          std::string_view target,
                                          FileHandle& handle) {
  const ResolvedName out = ResolveDosName("", target);
  if (out.error != DosError::kNone) return out.error;
  const ResolvedName made = ResolveDosName("", name);
  if (made.error != DosError::kNone) return made.error;
  if (made.exists) return DosError::kFileExists;
  if (const DosError error = OpenCurrent(); error != DosError::kNone) return error;
  mode_t allowed = 07777;
  struct stat info {};
  const int looked = system_.StatAt(current_.Descriptor(), out.path.c_str(), info);
  if (looked == 0) {
    if (!S_ISREG(info.st_mode) || IsReadOnly(info)) return DosError::kAccessDenied;
    allowed = info.st_mode & 07777;
  } else if (looked != -ENOENT) {
    return DosErrorFromErrno(-looked);
  }
  // The layer's new file: made exclusively and private, then given its
  // final permissions (the umask's, never more than the old file's) before
  // its first byte. The handle is a descriptor of its own.
  files::Resolved where;
  if (const int r = files::Resolve(current_, made.path, where); r < 0) {
    return DosErrorFromErrno(-r);
  }
  if (where.exists) return DosError::kFileExists;
  NewFile entry;
  entry.folder = std::move(where.folder);
  if (const int r = entry.file.MakeNamed(entry.folder, where.name,
                                         files::NewFileMode(system_, allowed));
      r < 0) {
    return r == -EEXIST ? DosError::kFileExists : DosErrorFromErrno(-r);
  }
  const int fd = system_.Duplicate(entry.file.Descriptor());
  if (fd < 0) return DosErrorFromErrno(-fd);
  if (const DosError adopted = Adopt(fd, handle); adopted != DosError::kNone) return adopted;
  // An entry of a new file of this name that went away by other means.
  if (const auto gone = newFiles_.find(made.path); gone != newFiles_.end()) {
    ForgetNewFile(gone);
  }
  entry.handle = handle;
  newHandles_.set(handle);
  newFiles_.emplace(made.path, std::move(entry));
  return DosError::kNone;
}

DosError PosixPlatform::PermissionBits(FileHandle handle, std::uint16_t& bits) {
  if (!Owns(handle)) return DosError::kInvalidHandle;
  struct stat info {};
  if (RetryOnInterrupt(::fstat, handle, &info) != 0) return DosErrorFromErrno(errno);
  bits = static_cast<std::uint16_t>(info.st_mode & 0777);
  return DosError::kNone;
}

DosError PosixPlatform::LimitPermissions(FileHandle newFile, std::uint16_t bits) {
  if (!Owns(newFile)) return DosError::kInvalidHandle;
  struct stat opened {};
  if (const int r = system_.Stat(newFile, opened); r < 0) return DosErrorFromErrno(-r);
  for (auto& [path, made] : newFiles_) {
    if (made.file.Device() != opened.st_dev || made.file.Inode() != opened.st_ino) continue;
    made.flushed = false;
    return LayerResult(made.file.Limit(static_cast<mode_t>(bits & 0777)));
  }
  return DosError::kInvalidHandle;
}

void PosixPlatform::ForgetNewFile(std::map<std::string, NewFile>::iterator made) {
  made->second.file.Forget();
  if (made->second.handle != kNoHandle) newHandles_.reset(made->second.handle);
  newFiles_.erase(made);
}

PosixPlatform::NewFile* PosixPlatform::NewFileOf(FileHandle handle) {
  if (handle >= newHandles_.size() || !newHandles_.test(handle)) return nullptr;
  for (auto& [path, made] : newFiles_) {
    if (made.handle == handle) return &made;
  }
  return nullptr;
}

DosError PosixPlatform::Flush(FileHandle handle) {
  if (!Owns(handle)) return DosError::kInvalidHandle;
  NewFile* made = NewFileOf(handle);
  if (const int r = system_.Sync(handle); r < 0) {
    if (made != nullptr) made->flushed = false;
    return DosErrorFromErrno(-r);
  }
  if (made != nullptr) {
    struct stat info {};
    made->pending = 0;
    made->flushed = system_.Stat(handle, info) == 0;
    made->flushedSize = info.st_size;
    made->flushedChange = info.st_ctim;
  }
  return DosError::kNone;
}

DosError PosixPlatform::Replace(std::string_view name, std::string_view target) {
  const ResolvedName from = ResolveDosName("", name);
  if (from.error != DosError::kNone) return from.error;
  const ResolvedName to = ResolveDosName("", target);
  if (to.error != DosError::kNone) return to.error;
  if (const DosError error = OpenCurrent(); error != DosError::kNone) return error;
  const auto made = newFiles_.find(from.path);
  // A new file has had its final permissions since before its first byte:
  // what is left is to write it through, unless Flush did and nothing has
  // changed in it since (one fsync per output), and the rename.
  files::Folder fromOther;
  std::string fromName;
  int fromFolder = -1;
  if (made != newFiles_.end()) {
    const files::NewFile& file = made->second.file;
    bool settled = false;
    if (made->second.flushed) {
      struct stat info {};
      settled = system_.Stat(file.Descriptor(), info) == 0 &&
                info.st_size == made->second.flushedSize &&
                info.st_ctim.tv_sec == made->second.flushedChange.tv_sec &&
                info.st_ctim.tv_nsec == made->second.flushedChange.tv_nsec;
    }
    if (!settled) {
      if (const int r = system_.Sync(file.Descriptor()); r < 0) return DosErrorFromErrno(-r);
    }
    fromFolder = made->second.folder.Descriptor();
    fromName = file.Name();
  } else {
    fromFolder = FolderOf(from.path, fromOther, fromName);
    if (fromFolder < 0) return DosErrorFromErrno(-fromFolder);
  }
  files::Folder toOther;
  std::string toName;
  const int toFolder = FolderOf(to.path, toOther, toName);
  if (toFolder < 0) return DosErrorFromErrno(-toFolder);
  if (const int r = system_.RenameAt(fromFolder, fromName.c_str(), toFolder, toName.c_str(), 0);
      r < 0) {
    return DosErrorFromErrno(-r);
  }
  if (made != newFiles_.end()) ForgetNewFile(made);
  return DosError::kNone;
}

DosError PosixPlatform::OpenFolder() {
  if (folder_ >= 0) return DosError::kNone;
  const int fd = system_.OpenAt(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return DosErrorFromErrno(-fd);
  files::Folder opened;
  if (const int r = files::AdoptFolder(system_, fd, ".", opened); r < 0) {
    return DosErrorFromErrno(-r);
  }
  current_ = std::move(opened);
  folder_ = current_.Descriptor();
  return DosError::kNone;
}

DosError PosixPlatform::OpenCurrent() {
  if (OpenFolder() == DosError::kNone || current_.IsOpen()) return DosError::kNone;
  return LayerResult(files::OpenFolder(system_, AT_FDCWD, ".", current_));
}

int PosixPlatform::FolderOf(const std::string& path, files::Folder& other,
                            std::string& last) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    last = path;
    return current_.Descriptor();
  }
  last = path.substr(slash + 1);
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  if (const int r = files::OpenFolder(system_, current_.Descriptor(), folder, other); r < 0) {
    return r;
  }
  return other.Descriptor();
}

DosError PosixPlatform::FlushFolder() {
  if (const DosError error = OpenFolder(); error != DosError::kNone) return error;
  return LayerResult(system_.Sync(current_.Descriptor()));
}

DosError PosixPlatform::SameFile(FileHandle handle, std::string_view name,
                                 bool& same) {
  same = false;
  if (!Owns(handle)) return DosError::kInvalidHandle;
  struct stat open {};
  if (RetryOnInterrupt(::fstat, handle, &open) != 0) {
    return DosErrorFromErrno(errno);
  }
  const ResolvedName resolved = ResolveDosName("", name);
  if (resolved.error == DosError::kPathNotFound) return DosError::kNone;
  if (resolved.error != DosError::kNone) return resolved.error;
  struct stat named {};
  if (::stat(resolved.path.c_str(), &named) != 0) {
    // A name that leads nowhere (missing, a dangling link) is no file at all.
    if (errno == ENOENT || errno == ENOTDIR) return DosError::kNone;
    return DosErrorFromErrno(errno);
  }
  same = named.st_dev == open.st_dev && named.st_ino == open.st_ino;
  return DosError::kNone;
}

DosError PosixPlatform::ReadOnlyAttribute(FileHandle handle, bool& readOnly) {
  if (!Owns(handle)) return DosError::kInvalidHandle;
  struct stat info {};
  if (RetryOnInterrupt(::fstat, handle, &info) != 0) {
    return DosErrorFromErrno(errno);
  }
  readOnly = IsReadOnly(info);
  return DosError::kNone;
}

// --- New files of this user ---------------------------------------------------

std::uint32_t PosixPlatform::RandomTag() { return system_.RandomTag(); }

DosError PosixPlatform::RemoveOwnNewFiles(std::span<const std::string_view> stems) {
  if (const DosError error = OpenCurrent(); error != DosError::kNone) return error;
  const std::vector<std::string> names(stems.begin(), stems.end());
  return LayerResult(files::RemoveLeftFiles(current_, names));
}

// --- The folder lock ---------------------------------------------------------

namespace {

// The refusal that names `holder`.
[[nodiscard]] Platform::LockRefusal Refusal(const FolderLockHolder& holder) {
  using Holder = Platform::LockRefusal::Holder;
  Platform::LockRefusal refusal;
  switch (holder.kind) {
    case FolderLockHolder::Kind::kMayWrite:
      refusal.holder = Holder::kMayWrite;
      break;
    case FolderLockHolder::Kind::kMayNotWrite:
      refusal.holder = Holder::kMayNotWrite;
      break;
    case FolderLockHolder::Kind::kUnknown:
      refusal.holder = Holder::kUnknown;
      break;
  }
  refusal.pid = holder.pid;
  refusal.user = holder.user;
  return refusal;
}

}  // namespace

DosError PosixPlatform::LockFolder() {
  using Outcome = FolderLockHold::Outcome;
  if (lockTaken_) return DosError::kNone;
  refusal_ = {};
  if (const DosError error = OpenFolder(); error != DosError::kNone) {
    // A folder this run may enter and write but not list (mode 0300):
    // it can be neither locked nor searched for names in any letter case.
    struct stat info {};
    if (error == DosError::kAccessDenied && ::access(".", W_OK | X_OK) == 0 &&
        ::access(".", R_OK) != 0 && ::stat(".", &info) == 0) {
      refusal_.unlistable = true;
      refusal_.mode = static_cast<std::uint16_t>(info.st_mode & 07777);
    }
    return error;
  }
  FolderLockHold hold = TakeFolderLock(folder_);
  switch (hold.Result()) {
    case Outcome::kAlone:
    case Outcome::kBesideReaders:
    case Outcome::kUnwritable:
      lockShared_ = hold.Result() != Outcome::kAlone;
      lockTaken_ = true;
      lock_ = std::move(hold);
      return DosError::kNone;
    case Outcome::kHeld:
      refusal_ = Refusal(hold.Holder());
      return DosError::kLockViolation;
    case Outcome::kFailed:
      break;
  }
  return DosErrorFromErrno(hold.Error());
}

// --- Files inside an opened directory ------------------------------------------

bool PosixPlatform::OwnsDirectory(DirectoryHandle directory) const {
  return directory < directories_.size() && directories_.test(directory);
}

namespace {

// True when the directory open as `fd` holds nothing but "." and "..".
[[nodiscard]] bool IsEmptyDirectory(int fd, bool& empty) {
  alignas(8) std::array<char, 4096> buffer{};
  empty = true;
  for (;;) {
    const ssize_t n = RetryOnInterrupt(::getdents64, fd, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      const std::string_view entryName(entry->d_name);
      if (entryName != "." && entryName != "..") empty = false;
      at += entry->d_reclen;
    }
    if (!empty) break;
  }
  return ::lseek(fd, 0, SEEK_SET) == 0;
}

}  // namespace

DosError PosixPlatform::OpenDirectory(std::string_view name,
                                      DirectoryHandle& directory) {
  const DosError opened = OpenOwnDirectory(name, directory);
  if (opened != DosError::kNone) StopDeferring();
  return opened;
}

void PosixPlatform::StopDeferring() {
  if (directories_.none()) EndByNotedSignal();
}

DosError PosixPlatform::OpenOwnDirectory(std::string_view name,
                                         DirectoryHandle& directory) {
  const ResolvedName resolved = ResolveDosName("", name);
  if (resolved.error != DosError::kNone) return resolved.error;
  if (reserve_ >= 0) {  // kept free by MakeDirectory for this open
    ::close(reserve_);
    reserve_ = -1;
  }
  const int fd = RetryOnInterrupt(
      ::openat, OpenFolder() == DosError::kNone ? folder_ : AT_FDCWD,
      resolved.path.c_str(),
      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) {
    // A link, or something that is not a directory, is refused.
    if (errno == ELOOP || errno == ENOTDIR) return DosError::kAccessDenied;
    return DosErrorFromErrno(errno);
  }
  struct stat info {};
  if (RetryOnInterrupt(::fstat, fd, &info) != 0) {
    Discard(fd);
    return DosErrorFromErrno(errno);
  }
  // Where the file system stores no owners, the folder made shows the
  // mount's owner, as the folder it was made in does.
  struct stat parent {};
  struct statfs system {};
  if (!S_ISDIR(info.st_mode) ||
      (info.st_uid != ::geteuid() &&
       (::fstatat(fd, "..", &parent, 0) != 0 || RetryOnInterrupt(::fstatfs, fd, &system) != 0 ||
        !CountsAsOwn(info, parent, static_cast<unsigned long>(system.f_type), ::geteuid())))) {
    ::close(fd);
    return DosError::kAccessDenied;
  }
  bool empty = false;
  if (!IsEmptyDirectory(fd, empty)) {
    Discard(fd);
    return DosErrorFromErrno(errno);
  }
  if (!empty) {
    ::close(fd);
    return DosError::kAccessDenied;
  }
  // Nobody else may change it. A file system that invents its modes (FAT
  // mounted with a umask) keeps the bits whatever is asked; there the
  // owner (or, where no owners are stored, the folder's own owner), the
  // kind and the emptiness are what proves it is the one made.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) (void)::fchmod(fd, 0700);
  if (static_cast<unsigned>(fd) >= directories_.size()) {
    ::close(fd);
    return DosError::kTooManyOpenFiles;
  }
  directories_.set(static_cast<std::size_t>(fd));
  directory = static_cast<DirectoryHandle>(fd);
  endingDeferred = 1;
  return DosError::kNone;
}

DosError PosixPlatform::CloseDirectory(DirectoryHandle directory) {
  if (!OwnsDirectory(directory)) return DosError::kInvalidHandle;
  directories_.reset(directory);
  const DosError closed = DosResult(CloseOnce(directory));
  StopDeferring();
  return closed;
}

int PosixPlatform::EndingSignal() const { return endingSignal; }

namespace {

// A name inside an opened directory: one component, not "." or "..".
[[nodiscard]] bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

DosError PosixPlatform::OpenIn(DirectoryHandle directory, std::string_view name,
                               OpenMode mode, FileHandle& handle) {
  if (!OwnsDirectory(directory)) return DosError::kInvalidHandle;
  if (!IsPlainName(name)) return DosError::kPathNotFound;
  const int fd = system_.Duplicate(directory);
  if (fd < 0) return DosErrorFromErrno(-fd);
  files::Folder inside;
  if (const int r = files::AdoptFolder(system_, fd, "", inside); r < 0) {
    return DosErrorFromErrno(-r);
  }
  return OpenAt(inside, std::string(name), mode, handle);
}

DosError PosixPlatform::CreateIn(DirectoryHandle directory,
                                 std::string_view name, FileHandle& handle) {
  if (!OwnsDirectory(directory)) return DosError::kInvalidHandle;
  if (!IsPlainName(name)) return DosError::kPathNotFound;
  // 0600 whatever the umask, so that the file can be emptied and removed.
  const mode_t umask = ::umask(0);
  const DosError created = CreateAt(directory, std::string(name).c_str(), handle, 0600);
  ::umask(umask);
  return created;
}

DosError PosixPlatform::DeleteIn(DirectoryHandle directory,
                                 std::string_view name) {
  if (!OwnsDirectory(directory)) return DosError::kInvalidHandle;
  if (!IsPlainName(name)) return DosError::kPathNotFound;
  return DeleteAt(directory, std::string(name).c_str());
}

DosError PosixPlatform::RemoveOpenedDirectory(std::string_view name,
                                              DirectoryHandle directory) {
  if (!OwnsDirectory(directory)) return DosError::kInvalidHandle;
  const ResolvedName resolved = ResolveDosName("", name);
  if (resolved.error != DosError::kNone) return resolved.error;
  struct stat opened {};
  struct stat named {};
  if (RetryOnInterrupt(::fstat, directory, &opened) != 0) {
    return DosErrorFromErrno(errno);
  }
  if (::fstatat(AT_FDCWD, resolved.path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return DosErrorFromErrno(errno);
  }
  if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return DosError::kAccessDenied;
  }
  return DosResult(RetryOnInterrupt(::unlinkat, AT_FDCWD, resolved.path.c_str(),
                                    AT_REMOVEDIR));
}

// --- Process -----------------------------------------------------------------

std::string_view PosixPlatform::CommandTail() const { return commandTail_; }

void PosixPlatform::WriteStdout(std::span<const std::uint8_t> bytes) {
  WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
}

void PosixPlatform::WriteStderr(std::string_view text) {
  WriteAll(STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(text.data()),
           text.size());
}

// --- Console -----------------------------------------------------------------

void PosixPlatform::ConsoleWrite(std::span<const std::uint8_t> bytes) {
  WriteAll(tty_ >= 0 ? tty_ : STDERR_FILENO, bytes.data(), bytes.size());
}

void PosixPlatform::BeginLineInput() {
  if (lineDepth_++ > 0 || !InForeground()) return;
  lineSaved_ = ::tcgetattr(tty_, &beforeLine_) == 0;
  if (!lineSaved_) return;
  termios keys = beforeLine_;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_lflag |= ISIG;
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  SetTerminal(tty_, keys);
}

void PosixPlatform::EndLineInput() {
  if (lineDepth_ == 0 || --lineDepth_ > 0) return;
  if (lineSaved_) SetTerminal(tty_, beforeLine_);
  lineSaved_ = false;
}

KeyResult PosixPlatform::ConsoleReadKey(std::uint8_t& key) {
  // A run put into the background meanwhile reads no keys: it would be
  // stopped until brought back, and its user may not know it waits.
  if (!InForeground()) return KeyResult::kNoKeyboard;
  // SIGINT is held back while the flag is tested and let through only inside
  // ppoll, so a break arriving just before the wait still ends it.
  sigset_t interrupt;
  sigset_t previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  sigset_t during = previous;
  sigdelset(&during, SIGINT);
  KeyResult result = KeyResult::kNoKeyboard;
  for (;;) {
    if (breakFlag != 0) {
      result = KeyResult::kInterrupted;
      break;
    }
    pollfd wanted{tty_, POLLIN, 0};
    const int ready = ::ppoll(&wanted, 1, nullptr, &during);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((wanted.revents & POLLNVAL) != 0) break;
    const ssize_t n = ::read(tty_, &key, 1);
    if (n == 1) {
      result = KeyResult::kKey;
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) continue;
    break;  // end of file, EIO (hang-up) or another failure: no keyboard
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

void PosixPlatform::FlushKeyboard() {
  if (tty_ < 0) return;
  (void)RetryOnInterrupt(::tcflush, tty_, TCIFLUSH);
}

bool PosixPlatform::BreakPending() const { return breakFlag != 0; }

void PosixPlatform::BlankScreen() {
  static constexpr std::uint8_t kErase[] = {0x1B, '[', '2', 'J'};
  if (tty_ >= 0) WriteAll(tty_, kErase, sizeof kErase);
}

// --- Heap --------------------------------------------------------------------

void* PosixPlatform::Allocate(std::size_t size) {
  return std::malloc(size == 0 ? 1 : size);
}

void PosixPlatform::Release(void* block, std::size_t) { std::free(block); }

// --- Completion cell ---------------------------------------------------------

DosError PosixPlatform::WriteCompletionCell() {
  // A cell that group or others may write is written all the same: only the
  // calling program, which trusts what it reads there, refuses it.
  const CellOpening cell =
      OpenCellFile(completionCell_, O_WRONLY | O_CREAT, OthersMayWrite::kTaken);
  if (cell.check != CellCheck::kOk) {
    if (cell.error != 0) return DosErrorFromErrno(cell.error);
    return DosError::kAccessDenied;
  }
  static constexpr std::uint8_t kZero = 0;
  const ssize_t n = RetryOnInterrupt(::pwrite, cell.fd, &kZero, 1, 0);
  DosError result = DosError::kNone;
  if (n != 1) result = n < 0 ? DosErrorFromErrno(errno) : DosError::kAccessDenied;
  if (CloseOnce(cell.fd) != 0 && result == DosError::kNone) {
    result = DosErrorFromErrno(errno);
  }
  return result;
}

}  // namespace film
