// filmcat: makes and reads scrambled catalogue files for filmlist, with the
// line key of this build.
//
//   filmcat scramble PLAIN CATALOGUE     plain lines (LF or CR LF) -> catalogue
//   filmcat descramble CATALOGUE PLAIN   catalogue -> plain lines with LF
//   filmcat --help
//
// Exit status 0 on success, 1 when a file cannot be read or written or a line
// is too long, 2 for a wrong command line. Messages go to standard error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "film_settings.h"
#include "tools/catalogue.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

void PrintUsage(std::ostream& out) {
  out << "Usage: filmcat scramble PLAIN CATALOGUE\n"
         "       filmcat descramble CATALOGUE PLAIN\n"
         "       filmcat --help\n"
         "\n"
         "scramble    turns the plain text lines of PLAIN (separated by LF or\n"
         "            CR LF) into the catalogue file CATALOGUE, as film1.inf or\n"
         "            film2.inf: line n scrambled with the line key\n"
         "            start + ((n - 1) mod period), each followed by CR LF.\n"
         "descramble  reads CATALOGUE line by line as filmlist does and writes\n"
         "            its plain lines to PLAIN, each followed by LF.\n"
         "\n"
         "Line key of this build: start "
      << static_cast<unsigned>(film::settings::kFilmlistKeyStart) << ", period "
      << film::settings::kFilmlistKeyPeriod << ".\n";
}

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

int Fail(const std::string& message) {
  std::cerr << "filmcat: " << message << "\n";
  return kFailed;
}

int ScrambleFile(const std::string& plainPath, const std::string& cataloguePath) {
  const auto plain = ReadWhole(plainPath);
  if (!plain) return Fail("cannot read " + plainPath);
  std::size_t problemLine = 0;
  film::catalogue::LineProblem problem{};
  const std::string bytes = film::catalogue::Scramble(
      film::catalogue::SplitPlainLines(*plain), film::settings::kFilmlistKeyStart,
      film::settings::kFilmlistKeyPeriod, problemLine, problem);
  const std::string where = plainPath + ", line " + std::to_string(problemLine);
  switch (problem) {
    case film::catalogue::LineProblem::kTooLong:
      return Fail(where + ": longer than 255 bytes");
    case film::catalogue::LineProblem::kHoldsLineEnd:
      std::cerr << "filmcat: warning: " << where
                << ": its scrambled form holds a CR; filmlist will read it as two lines\n";
      break;
    case film::catalogue::LineProblem::kHoldsFileEnd:
      std::cerr << "filmcat: warning: " << where
                << ": its scrambled form holds 0x1A; filmlist will stop reading there\n";
      break;
    case film::catalogue::LineProblem::kNone:
      break;
  }
  if (!WriteWhole(cataloguePath, bytes)) return Fail("cannot write " + cataloguePath);
  return 0;
}

int DescrambleFile(const std::string& cataloguePath, const std::string& plainPath) {
  const auto bytes = ReadWhole(cataloguePath);
  if (!bytes) return Fail("cannot read " + cataloguePath);
  const std::string plain = film::catalogue::Descramble(
      film::catalogue::SplitCatalogueLines(*bytes),
      film::settings::kFilmlistKeyStart, film::settings::kFilmlistKeyPeriod);
  if (!WriteWhole(plainPath, plain)) return Fail("cannot write " + plainPath);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" ||
                    std::string_view(argv[1]) == "-h")) {
    PrintUsage(std::cout);
    return 0;
  }
  if (argc == 4 && std::string_view(argv[1]) == "scramble") {
    return ScrambleFile(argv[2], argv[3]);
  }
  if (argc == 4 && std::string_view(argv[1]) == "descramble") {
    return DescrambleFile(argv[2], argv[3]);
  }
  PrintUsage(std::cerr);
  return kUsage;
}
