// Writes one of the benchmark inputs to a file, for the comparison script:
//   make_input text|binary|catalogue|titles|notes SIZE FILE
// SIZE is in bytes, or in lines for titles and notes (plain lines with LF,
// to be scrambled by filmcat); it is ignored for the catalogue. Exit status 0 on success,
// 1 when the file cannot be written, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "benchmarks/inputs.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: make_input text|binary|catalogue|titles|notes SIZE FILE\n", stderr);
    return 2;
  }
  const std::string_view kind = argv[1];
  const std::size_t size = std::strtoull(argv[2], nullptr, 10);
  film::bench::Bytes bytes;
  if (kind == "text") {
    bytes = film::bench::TextLike(size);
  } else if (kind == "binary") {
    bytes = film::bench::BinaryLike(size);
  } else if (kind == "titles") {
    bytes = film::bench::Titles(size);
  } else if (kind == "notes") {
    bytes = film::bench::Notes(size);
  } else if (kind == "catalogue") {
    bytes = film::bench::Catalogue();
  } else {
    std::fputs("make_input: unknown kind\n", stderr);
    return 2;
  }
  std::FILE* file = std::fopen(argv[3], "wb");
  if (file == nullptr) return 1;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}
