// Replays stored inputs through a fuzz target without libFuzzer, so that the
// ordinary build and test run check every corpus and regression file.
//
//   fuzz_<target>_replay PATH...
//
// Each PATH is a file or a directory whose regular files are replayed in
// name order; a directory that does not exist is skipped. A property that
// does not hold stops the program (abort), naming the input first. Exit
// status: 0 when at least one input was replayed, 1 otherwise or when a file
// cannot be read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool Replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    (void)std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  std::error_code error;
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(file, error));
  // Exactly the size of the file, so the sanitizers see a read past its
  // end; one byte for an empty file, so the pointer is never null, as
  // libFuzzer passes it.
  const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[std::max<std::size_t>(size, 1)]);
  if (error || !in.read(reinterpret_cast<char*>(data.get()),
                        static_cast<std::streamsize>(size))) {
    (void)std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  (void)std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.c_str(), size);
  (void)LLVMFuzzerTestOneInput(data.get(), size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
      if (!Replay(path)) return 1;
      ++replayed;
      continue;
    }
    if (!std::filesystem::is_directory(path, error)) {
      (void)std::fprintf(stderr, "skipping %s: no such directory\n", path.c_str());
      continue;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (!Replay(file)) return 1;
      ++replayed;
    }
  }
  (void)std::fprintf(stderr, "%zu inputs replayed\n", replayed);
  return replayed > 0 ? 0 : 1;
}
