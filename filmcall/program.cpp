// Finding a program: next to filmcall, then along PATH.
#include "filmcall/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace film::call {
namespace {

// Works out which file on disk a program's name stands for. FindProgram builds one candidate path
// per directory, and the first that passes IsExecutableFile is made absolute and returned. The
// stat test matters because access with X_OK also succeeds on directories that may be searched.
bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// With "/work" as the current directory, "bin/filmpack" becomes "/work/bin/filmpack". If getcwd
// fails, the path comes back as it was.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return path;
  return std::string(buffer.data()) + "/" + path;
}

}  // namespace

std::string ProgramName(Program program, const Build& build) {
  std::string name = program == Program::kFilmpack ? "filmpack" : "filmlist";
  name += build.programSuffix;
  return name;
}

std::string FindProgram(std::string_view name, std::string_view ownDirectory,
                        std::string_view searchPath) {
  if (!ownDirectory.empty()) {
    const std::string candidate =
        std::string(ownDirectory) + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return Absolute(candidate);
  }
  // "a::b" is searched as "a", "." and "b"; an empty search path still gives one round, in ".".
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = searchPath.find(':', start);
    std::string_view entry = searchPath.substr(
        start, end == std::string_view::npos ? std::string_view::npos
                                             : end - start);
    if (entry.empty()) entry = ".";
    const std::string candidate = std::string(entry) + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return Absolute(candidate);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "";
}

std::string OwnDirectory() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path silently and adds no terminating zero, so a completely filled buffer
  // is taken as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return "";
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace film::call
