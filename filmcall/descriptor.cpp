// A folder opened by its path.
#include "filmcall/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/posix_retry.h"

namespace film::call {

// Opens a directory with one call, and when that fails because the path is too long, walks it with
// one openat for each component, closing each parent once its child has been tried.
int OpenFolderPath(const std::string& path) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  const int fd = RetryOnInterrupt(::open, path.c_str(), kFlags, 0);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  int current = RetryOnInterrupt(::open, path.front() == '/' ? "/" : ".", kFlags, 0);
  std::size_t start = 0;
  while (current >= 0 && start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Leading, doubled and trailing slashes give empty pieces, which are passed over.
    if (end > start) {
      const std::string component = path.substr(start, end - start);
      const int next = RetryOnInterrupt(::openat, current, component.c_str(), kFlags, 0);
      // close may change errno, and the caller needs the one openat left.
      const int error = errno;
      ::close(current);
      errno = error;
      current = next;
    }
    start = end + 1;
  }
  return current;
}

}  // namespace film::call
