// The real platform: DOS file services over POSIX descriptors, the
// controlling terminal as the console, SIGINT as the keyboard break.
#include "platform/posix_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "platform/dos_names.h"

namespace film {
namespace {

volatile std::sig_atomic_t breakFlag = 0;

void OnInterrupt(int) { breakFlag = 1; }

// The terminal settings to put back if the program dies or leaves without
// running the destructor (std::terminate, std::exit). Plain data, so that the
// handlers need nothing but tcsetattr.
struct EmergencyRestore {
  int fd = -1;
  bool armed = false;
  termios settings{};
};
EmergencyRestore emergency;
std::terminate_handler previousTerminate = nullptr;
bool exitHookRegistered = false;

void RestoreTerminalNow() {
  if (!emergency.armed) return;
  emergency.armed = false;
  ::tcsetattr(emergency.fd, TCSANOW, &emergency.settings);
}

[[noreturn]] void OnTerminate() {
  RestoreTerminalNow();
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

void OnExit() { RestoreTerminalNow(); }

int OpenRetrying(const char* path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int FstatRetrying(int fd, struct stat& info) {
  for (;;) {
    const int r = ::fstat(fd, &info);
    if (r == 0 || errno != EINTR) return r;
  }
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void SetTerminal(int fd, const termios& settings) {
  while (::tcsetattr(fd, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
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

PosixPlatform::PosixPlatform(int argc, char** argv,
                             const std::string& completionCell)
    : completionCell_(ExpandUid(completionCell, ::getuid())) {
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

  tty_ = OpenRetrying("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
  if (tty_ >= 0 && ::tcgetattr(tty_, &original_) == 0) {
    haveTermios_ = true;
    emergency.fd = tty_;
    emergency.settings = original_;
    emergency.armed = true;
    previousTerminate = std::set_terminate(OnTerminate);
    if (!exitHookRegistered) exitHookRegistered = std::atexit(OnExit) == 0;
    termios quiet = original_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    SetTerminal(tty_, quiet);
  }
}

PosixPlatform::~PosixPlatform() {
  for (std::size_t fd = 0; fd < open_.size(); ++fd) {
    if (open_.test(fd)) ::close(static_cast<int>(fd));
  }
  open_.reset();
  if (haveTermios_) {
    SetTerminal(tty_, original_);
    emergency.armed = false;
    std::set_terminate(previousTerminate);
    previousTerminate = nullptr;
  }
  if (tty_ >= 0) ::close(tty_);
  if (interruptInstalled_) ::sigaction(SIGINT, &oldInterrupt_, nullptr);
}

// --- Files by handle ---------------------------------------------------------

bool PosixPlatform::Owns(FileHandle handle) const {
  return handle < open_.size() && open_.test(handle);
}

DosError PosixPlatform::Adopt(int fd, FileHandle& handle) {
  if (static_cast<unsigned>(fd) >= open_.size()) {
    ::close(fd);
    return DosError::kTooManyOpenFiles;
  }
  open_.set(static_cast<std::size_t>(fd));
  handle = static_cast<FileHandle>(fd);
  return DosError::kNone;
}

DosError PosixPlatform::Open(std::string_view name, OpenMode mode,
                             FileHandle& handle) {
  if (mode != OpenMode::kReadOnly && mode != OpenMode::kReadWrite) {
    return static_cast<DosError>(12);  // invalid access code
  }
  const ResolvedName resolved = ResolveDosName("", name);
  if (resolved.error != DosError::kNone) return resolved.error;
  // O_NONBLOCK: a named pipe without a writer is refused below instead of
  // holding the open; it changes nothing for a regular file.
  const int access = mode == OpenMode::kReadWrite ? O_RDWR : O_RDONLY;
  const int fd = OpenRetrying(resolved.path.c_str(),
                              access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat info {};
  if (FstatRetrying(fd, info) != 0) {
    Discard(fd);
    return DosErrorFromErrno(errno);
  }
  if (!S_ISREG(info.st_mode) ||
      (mode == OpenMode::kReadWrite && IsReadOnly(info))) {
    ::close(fd);
    return DosError::kAccessDenied;
  }
  return Adopt(fd, handle);
}

DosError PosixPlatform::Create(std::string_view name, FileHandle& handle) {
  const ResolvedName resolved = ResolveDosName("", name);
  if (resolved.error != DosError::kNone) return resolved.error;
  const char* path = resolved.path.c_str();
  // An existing file is reused (and checked for the read-only attribute
  // before it is truncated); a missing one is made exclusively, so that a
  // file appearing in between is not mistaken for a new one. Only a regular
  // file is reused: what is written into a pipe or a device is stored
  // nowhere, and a symbolic link is refused rather than written through. A
  // file with other (hard) names is replaced by a new one under this name,
  // so that the file under its other names, which may be the input being
  // read, keeps its bytes.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = OpenRetrying(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0);
    if (fd < 0 && errno == ELOOP) return DosError::kAccessDenied;
    if (fd >= 0) {
      struct stat info {};
      if (FstatRetrying(fd, info) != 0) {
        Discard(fd);
        return DosErrorFromErrno(errno);
      }
      if (!S_ISREG(info.st_mode) || IsReadOnly(info)) {
        ::close(fd);
        return DosError::kAccessDenied;
      }
      if (info.st_nlink > 1) {
        ::close(fd);
        if (::unlink(path) != 0 && errno != ENOENT) return DosErrorFromErrno(errno);
        continue;
      }
      int r = 0;
      while ((r = ::ftruncate(fd, 0)) != 0 && errno == EINTR) {
      }
      if (r != 0) {
        Discard(fd);
        return DosErrorFromErrno(errno);
      }
      return Adopt(fd, handle);
    }
    if (errno != ENOENT) return DosErrorFromErrno(errno);
    fd = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                      0666);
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
    const ssize_t n = ::read(handle, buffer.data() + got, buffer.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno);
    }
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
    const ssize_t n =
        ::write(handle, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT) return DosError::kNone;
      return DosErrorFromErrno(errno);
    }
    if (n == 0) return DosError::kNone;
    written += static_cast<std::size_t>(n);
  }
  return DosError::kNone;
}

DosError PosixPlatform::Seek(FileHandle handle, std::uint32_t offset) {
  if (!Owns(handle)) return DosError::kInvalidHandle;
  if (::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return DosErrorFromErrno(errno);
  }
  return DosError::kNone;
}

DosError PosixPlatform::Close(FileHandle handle) {
  if (!Owns(handle)) return DosError::kInvalidHandle;
  open_.reset(handle);
  // The descriptor is released even when close reports EINTR, so it is not
  // retried (another thread could have been given the number meanwhile).
  if (::close(handle) != 0 && errno != EINTR) return DosErrorFromErrno(errno);
  return DosError::kNone;
}

// --- Files by name -----------------------------------------------------------

DosError PosixPlatform::Delete(std::string_view name) {
  const ResolvedName resolved = ResolveDosName("", name);
  if (resolved.error != DosError::kNone) return resolved.error;
  struct stat info {};
  if (::stat(resolved.path.c_str(), &info) == 0 &&
      (S_ISDIR(info.st_mode) || IsReadOnly(info))) {
    return DosError::kAccessDenied;
  }
  for (;;) {
    if (::unlink(resolved.path.c_str()) == 0) return DosError::kNone;
    if (errno != EINTR) return DosErrorFromErrno(errno);
  }
}

DosError PosixPlatform::MakeDirectory(std::string_view name) {
  const ResolvedName resolved = ResolveDosName("", name);
  if (resolved.error != DosError::kNone) return resolved.error;
  if (resolved.exists) return DosError::kAccessDenied;
  for (;;) {
    if (::mkdir(resolved.path.c_str(), 0777) == 0) return DosError::kNone;
    if (errno != EINTR) return DosErrorFromErrno(errno);
  }
}

DosError PosixPlatform::RemoveDirectory(std::string_view name) {
  const ResolvedName resolved = ResolveDosName("", name);
  if (resolved.error != DosError::kNone) return resolved.error;
  for (;;) {
    if (::rmdir(resolved.path.c_str()) == 0) return DosError::kNone;
    if (errno != EINTR) return DosErrorFromErrno(errno);
  }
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
  if (lineDepth_++ > 0 || tty_ < 0) return;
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
  if (tty_ < 0) return KeyResult::kNoKeyboard;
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
  while (::tcflush(tty_, TCIFLUSH) != 0 && errno == EINTR) {
  }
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
  const char* path = completionCell_.c_str();
  struct stat info {};
  if (::lstat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
    return DosError::kAccessDenied;
  }
  // O_NONBLOCK: a FIFO planted at the path must not hold the program.
  const int fd = OpenRetrying(
      path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
      0600);
  if (fd < 0) return DosErrorFromErrno(errno);
  if (FstatRetrying(fd, info) != 0) {
    Discard(fd);
    return DosErrorFromErrno(errno);
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return DosError::kAccessDenied;
  }
  static constexpr std::uint8_t kZero = 0;
  DosError result = DosError::kNone;
  for (;;) {
    const ssize_t n = ::pwrite(fd, &kZero, 1, 0);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    result = n < 0 ? DosErrorFromErrno(errno) : DosError::kAccessDenied;
    break;
  }
  if (::close(fd) != 0 && errno != EINTR && result == DosError::kNone) {
    result = DosErrorFromErrno(errno);
  }
  return result;
}

}  // namespace film
