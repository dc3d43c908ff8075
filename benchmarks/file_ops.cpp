// The bare file-system cost that a listing run cannot avoid, for the
// comparison script: in a new directory, 751 files are each created, given
// one 80-byte line and closed; then each is opened, read, closed and
// deleted, and the directory is removed.
//   file_ops DIRECTORY
// Exit status 0 on success, 1 when a file operation fails, 2 for a wrong
// command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

constexpr int kFiles = 751;

std::string FileName(const std::string& directory, int n) {
  return directory + "/" + std::to_string(n);
}

bool WriteAll(const std::string& directory, const std::array<char, 80>& line) {
  for (int n = 1; n <= kFiles; ++n) {
    const int fd = ::open(FileName(directory, n).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (::close(fd) != 0 || !written) return false;
  }
  return true;
}

bool ReadAndDeleteAll(const std::string& directory) {
  std::array<char, 256> buffer{};
  for (int n = 1; n <= kFiles; ++n) {
    const std::string name = FileName(directory, n);
    const int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool read = ::read(fd, buffer.data(), buffer.size()) >= 0;
    if (::close(fd) != 0 || !read || ::unlink(name.c_str()) != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: file_ops DIRECTORY\n", stderr);
    return 2;
  }
  const std::string directory = argv[1];
  std::array<char, 80> line{};
  line.fill('.');
  line[78] = '\r';
  line[79] = '\n';
  if (::mkdir(directory.c_str(), 0755) != 0) return 1;
  if (!WriteAll(directory, line) || !ReadAndDeleteAll(directory)) return 1;
  return ::rmdir(directory.c_str()) == 0 ? 0 : 1;
}
