// The holders of a cell's lock, from procfs's own text: /proc/locks, the
// "lock:" lines of /proc/PID/fdinfo, /proc/PID/cmdline and comm, and the
// link /proc/PID/cwd. Nothing is opened or looked at through /proc/PID/fd.
#include "filmcall/cell_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filmcall/descriptor.h"
#include "filmcall/words.h"
#include "platform/lock_holder.h"
#include "platform/posix_retry.h"

namespace film::call {
namespace {

// The first bytes (at most 64 KiB) of a small file of /proc; "" when it
// cannot be read.
std::string ReadProcFile(const std::string& path) {
  const Descriptor file(RetryOnInterrupt(::open, path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  std::string text;
  if (file.get() < 0) return text;
  std::array<char, 4096> buffer{};
  while (text.size() < 65536) {
    const ssize_t n = RetryOnInterrupt(::read, file.get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

// The number `text` spells in decimal, or -1.
long DecimalNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return -1;
  long number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

// Whether the text of a /proc/PID/fdinfo/N file tells of a flock held on
// the file whose lock key (LockedFileKey) is `key`: one of its "lock:" lines.
bool HoldsFlockOf(const std::string& fdinfo, std::string_view key) {
  for (std::size_t at = 0; at < fdinfo.size();) {
    std::size_t end = fdinfo.find('\n', at);
    if (end == std::string::npos) end = fdinfo.size();
    const std::string_view line = std::string_view(fdinfo).substr(at, end - at);
    std::uint32_t pid = 0;
    if (line.starts_with("lock:") && IsHeldFlockOf(line, key, pid)) return true;
    at = end + 1;
  }
  return false;
}

// The pids of the processes (this one left out) with an open file that
// holds a flock on the file `cell`: the "lock:" lines of /proc/PID/fdinfo/N
// name the locked file by its device and inode. Only procfs's own text is
// read; nothing is looked at through /proc/PID/fd/N, which leads to the
// open file itself, where one on a hung network or FUSE mount would never
// answer.
std::vector<long> FlockHoldersByDescriptor(const struct stat& cell) {
  std::vector<long> pids;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return pids;
  const long self = ::getpid();
  const std::string key = LockedFileKey(cell);
  while (const dirent* process = ::readdir(proc.get())) {
    const long pid = DecimalNumber(process->d_name);
    if (pid <= 0 || pid == self) continue;
    const std::string fdinfo = "/proc/" + std::string(process->d_name) + "/fdinfo";
    const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(fdinfo.c_str()), ::closedir);
    if (!fds) continue;  // another user's, or gone
    while (const dirent* fd = ::readdir(fds.get())) {
      if (DecimalNumber(fd->d_name) < 0) continue;
      if (HoldsFlockOf(ReadProcFile(fdinfo + "/" + fd->d_name), key)) {
        pids.push_back(pid);
        break;
      }
    }
  }
  return pids;
}

}  // namespace

std::vector<CellHolder> CellHolders(int fd) {
  std::vector<CellHolder> holders;
  struct stat cell {};
  if (::fstat(fd, &cell) != 0) return holders;
  std::vector<long> pids = FlockHoldersByDescriptor(cell);
  if (pids.empty()) {
    // /proc/locks names the process that took the lock, which may have
    // ended while a child it started holds the lock on: only a live one.
    for (const std::uint32_t pid : FlockHolders(cell)) {
      if (::kill(static_cast<pid_t>(pid), 0) == 0) {
        pids.push_back(static_cast<long>(pid));
        break;
      }
    }
  }
  std::sort(pids.begin(), pids.end());
  for (const long pid : pids) {
    CellHolder holder;
    holder.pid = pid;
    const std::string base = "/proc/" + std::to_string(pid);
    // The name it was started by (argv[0] without its folder), else the
    // kernel's short name.
    std::string command = ReadProcFile(base + "/cmdline");
    command.resize(std::min({command.find('\0'), command.size(), std::size_t{255}}));
    command = command.substr(command.rfind('/') == std::string::npos ? 0 : command.rfind('/') + 1);
    if (command.empty()) {
      command = ReadProcFile(base + "/comm");
      if (!command.empty() && command.back() == '\n') command.pop_back();
    }
    holder.command = Visible(command);
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink((base + "/cwd").c_str(), buffer.data(), buffer.size());
    if (n > 0 && static_cast<std::size_t>(n) < buffer.size()) {
      holder.folder = Visible(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    holders.push_back(std::move(holder));
  }
  return holders;
}

std::string WaitingNote(const std::string& shown, std::span<const CellHolder> holders) {
  std::string note =
      "waiting for another calling program to finish with the completion cell " +
      shown;
  if (holders.empty()) {
    return note + " (its holder may be waiting for Enter in another terminal)";
  }
  std::vector<std::string> named;
  for (const CellHolder& holder : holders) {
    const std::string pid = "pid " + std::to_string(holder.pid);
    std::string one = holder.command.empty() ? pid : holder.command + " (" + pid + ")";
    if (!holder.folder.empty()) one += " in " + holder.folder;
    named.push_back(std::move(one));
  }
  return note + " (held by " + JoinNames(named) + ", which may be waiting for Enter in " +
         "another terminal)";
}

}  // namespace film::call
