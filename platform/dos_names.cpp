// Resolution of DOS names against a case-sensitive host file system.
#include "platform/dos_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

namespace film {
namespace {

[[nodiscard]] constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

[[nodiscard]] std::string Join(std::string_view directory,
                               std::string_view component) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path += '/';
  path += component;
  return path;
}

[[nodiscard]] bool HasAsciiLetter(std::string_view text) {
  for (const char c : text) {
    if (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z') return true;
  }
  return false;
}

// The rule among several spellings of one name: the smallest in byte order
// (the exact spelling, when it exists, is taken before this rule applies).
[[nodiscard]] bool Preferred(std::string_view entry, std::string_view best) {
  return entry < best;
}

// The entry of `directory` that equals `component` ignoring ASCII case, the
// smallest in byte order when several do; nothing when none does or the
// directory cannot be read. A name without letters has no other spelling,
// so its directory is not read: the caller has looked for it already.
[[nodiscard]] std::optional<std::string> FindCaseMatch(
    std::string_view directory, std::string_view component) {
  if (!HasAsciiLetter(component)) return std::nullopt;
  const std::string where = directory.empty() ? "." : std::string(directory);
  DIR* dir = ::opendir(where.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName(entry->d_name);
    if (entryName == "." || entryName == "..") continue;
    if (!EqualIgnoringAsciiCase(entryName, component)) continue;
    if (!best || Preferred(entryName, *best)) best = std::string(entryName);
  }
  ::closedir(dir);
  return best;
}

}  // namespace

ResolvedName ResolveDosName(std::string_view directory, std::string_view name) {
  ResolvedName result;
  if (name.empty()) return result;

  std::string path = IsSeparator(name.front()) ? std::string("/")
                                               : std::string(directory);
  result.exists = true;

  std::size_t pos = 0;
  for (;;) {
    while (pos < name.size() && IsSeparator(name[pos])) ++pos;
    if (pos >= name.size()) break;
    std::size_t end = pos;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view component = name.substr(pos, end - pos);
    pos = end;
    std::size_t next = pos;
    while (next < name.size() && IsSeparator(name[next])) ++next;
    const bool last = next >= name.size();

    std::string candidate = Join(path, component);
    struct stat info {};
    bool found = ::lstat(candidate.c_str(), &info) == 0;
    // A directory seen by lstat needs no second look; a link or a name
    // found in another letter case does.
    const bool knownDirectory = found && S_ISDIR(info.st_mode);
    const bool missing = !found && errno == ENOENT;
    if (missing) {
      if (auto match = FindCaseMatch(path, component)) {
        candidate = Join(path, *match);
        found = true;
      }
    }

    if (last) {
      result.path = std::move(candidate);
      result.exists = found;
      return result;
    }
    if (missing && !found) {
      result.error = DosError::kPathNotFound;
      result.path = std::move(candidate);
      result.exists = false;
      return result;
    }
    if (found && !knownDirectory &&
        (::stat(candidate.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
      result.error = DosError::kPathNotFound;
      result.path = std::move(candidate);
      result.exists = false;
      return result;
    }
    path = std::move(candidate);
  }
  // Separators only: the root.
  result.path = std::move(path);
  return result;
}

std::optional<std::string> UsedSpelling(std::string_view name,
                                        std::span<const std::string> spellings) {
  std::optional<std::string> best;
  for (const std::string& spelling : spellings) {
    if (spelling == name) return spelling;
    if (!best || Preferred(spelling, *best)) best = spelling;
  }
  return best;
}

std::vector<std::string> SpellingsAt(int folder, std::string_view name) {
  std::vector<std::string> spellings;
  int listed = -1;
  do {
    listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (listed < 0 && errno == EINTR);
  if (listed < 0) return spellings;
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listed), ::closedir);
  if (!entries) {
    ::close(listed);
    return spellings;
  }
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view entryName(entry->d_name);
    if (entryName == "." || entryName == "..") continue;
    if (EqualIgnoringAsciiCase(entryName, name)) spellings.emplace_back(entryName);
  }
  std::sort(spellings.begin(), spellings.end());
  return spellings;
}

std::optional<std::string> OnDiskName(int folder, std::string_view name) {
  const std::string exact(name);
  struct stat info {};
  if (::fstatat(folder, exact.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  const std::vector<std::string> spellings = SpellingsAt(folder, name);
  return UsedSpelling(name, spellings);
}

}  // namespace film
