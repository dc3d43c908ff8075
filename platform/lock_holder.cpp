// Who holds a flock on a file: /proc/locks for the holders, each holder's
// /proc/PID/status for the ids its permissions on a folder are checked
// against.
#include "platform/lock_holder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/posix_retry.h"

namespace film {
namespace {

// The words of `line`, split at blanks.
[[nodiscard]] std::vector<std::string> Words(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The whole of a small file of /proc, "" when it cannot be read.
[[nodiscard]] std::string ProcText(const std::string& path) {
  const int fd = RetryOnInterrupt(::open, path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return {};
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = RetryOnInterrupt(::read, fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Whether the process `pid` may write the folder `info`, and its user: false
// with `known` false when /proc does not tell.
[[nodiscard]] bool HolderMayWrite(std::uint32_t pid, const struct stat& info, bool& known,
                                  std::string& user) {
  known = false;
  std::istringstream status(ProcText("/proc/" + std::to_string(pid) + "/status"));
  std::vector<std::string> uids;
  std::vector<std::string> gids;
  std::vector<std::string> groups;
  bool groupsSeen = false;
  for (std::string line; std::getline(status, line);) {
    std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    if (words[0] == "Uid:") {
      uids = std::move(words);
    } else if (words[0] == "Gid:") {
      gids = std::move(words);
    } else if (words[0] == "Groups:") {
      groups = std::move(words);
      groupsSeen = true;
    }
  }
  if (uids.size() < 5 || gids.size() < 5 || !groupsSeen) return false;
  known = true;
  // The file-system ids are the ones permissions are checked against.
  const uid_t uid = static_cast<uid_t>(std::strtoul(uids[4].c_str(), nullptr, 10));
  const gid_t gid = static_cast<gid_t>(std::strtoul(gids[4].c_str(), nullptr, 10));
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::array<char, 4096> names{};
  user = ::getpwuid_r(uid, &entry, names.data(), names.size(), &found) == 0 && found != nullptr
             ? std::string(found->pw_name)
             : std::to_string(uid);
  if (uid == 0) return true;
  if (uid == info.st_uid) return (info.st_mode & S_IWUSR) != 0;
  bool member = gid == info.st_gid;
  for (std::size_t i = 1; i < groups.size(); ++i) {
    if (std::strtoul(groups[i].c_str(), nullptr, 10) == info.st_gid) member = true;
  }
  if (member) return (info.st_mode & S_IWGRP) != 0;
  return (info.st_mode & S_IWOTH) != 0;
}

}  // namespace

std::string LockedFileKey(const struct stat& info) {
  std::array<char, 64> key{};
  (void)std::snprintf(key.data(), key.size(), "%02x:%02x:%llu", major(info.st_dev),
                      minor(info.st_dev), static_cast<unsigned long long>(info.st_ino));
  return key.data();
}

bool IsHeldFlockOf(std::string_view line, std::string_view key, std::uint32_t& pid) {
  std::vector<std::string> words = Words(line);
  if (!words.empty() && words.front() == "lock:") words.erase(words.begin());
  // "1: FLOCK  ADVISORY  WRITE  1234 08:01:5678 0 EOF"; waiters carry "->".
  if (words.size() < 6 || words[1] != "FLOCK" || words[5] != key) return false;
  pid = static_cast<std::uint32_t>(std::strtoul(words[4].c_str(), nullptr, 10));
  return true;
}

// The processes other than this one holding a flock on the file `info`.
std::vector<std::uint32_t> FlockHolders(const struct stat& info) {
  std::vector<std::uint32_t> holders;
  std::istringstream locks(ProcText("/proc/locks"));
  const std::string wanted = LockedFileKey(info);
  for (std::string line; std::getline(locks, line);) {
    std::uint32_t pid = 0;
    if (IsHeldFlockOf(line, wanted, pid) && pid != 0 &&
        pid != static_cast<std::uint32_t>(::getpid())) {
      holders.push_back(pid);
    }
  }
  return holders;
}

FolderLockHolder FindFolderLockHolder(const struct stat& locked, const struct stat& folder) {
  using Kind = FolderLockHolder::Kind;
  FolderLockHolder unknown;
  FolderLockHolder reader;
  reader.kind = Kind::kMayNotWrite;
  for (const std::uint32_t pid : FlockHolders(locked)) {
    bool known = false;
    std::string user;
    const bool writer = HolderMayWrite(pid, folder, known, user);
    if (writer) return {.kind = Kind::kMayWrite, .pid = pid, .user = user};
    if (!known && unknown.pid == 0) unknown.pid = pid;
    if (known && reader.pid == 0) {
      reader.pid = pid;
      reader.user = user;
    }
  }
  // No holder named at all is as little known as one that cannot be seen.
  return unknown.pid != 0 || reader.pid == 0 ? unknown : reader;
}

}  // namespace film
