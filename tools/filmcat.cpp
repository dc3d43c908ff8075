// filmcat: makes and reads scrambled catalogue files for filmlist, with the
// line key of this build.
//
//   filmcat scramble [--allow-cut] PLAIN CATALOGUE     plain lines (LF or CR LF) -> catalogue
//   filmcat descramble [--past-end] CATALOGUE PLAIN    catalogue -> plain lines with LF
//   filmcat --help | -h
//   filmcat --version | -V
//
// A file name of "-" stands for standard input (the file read) or standard
// output (the file written). An output file is replaced only when the new
// one is whole (tools/filmcat_output.h): it is written into a new file
// beside it, private from the start, flushed and renamed over it; a
// symbolic link of the user's own is followed to its file (one that leads
// nowhere is refused); a named pipe, a device, a folder, a read-only file,
// another user's file or another user's link in a folder others may write
// is refused and never opened. An output that is the input file itself is
// refused. Exit status 0 on success, 1 when a file
// cannot be read or written (or is the input), a line is too long or a
// line's scrambled form holds a CR or 0x1A (unless --allow-cut), 2 for
// a wrong command line (after a line that says what was wrong, and the
// usage). Messages go to standard error and name the system's reason of a
// failure. Plain lines in UTF-8 with letters beyond ASCII are scrambled as
// they are, after a warning that shows the iconv(1) line to convert them to
// code page 437.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/lines.h"
#include "film_settings.h"
#include "filmcall/catalogue_words.h"
#include "filmcall/words.h"
#include "platform/posix_platform.h"
#include "platform/posix_retry.h"
#include "platform/files.h"
#include "tools/filmcat_output.h"

namespace {

// The line keys of this build's catalogues.
constexpr film::LineKeys kLineKeys{.start = film::settings::kFilmlistKeyStart,
                                   .period = film::settings::kFilmlistKeyPeriod};

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr std::string_view kStandard = "-";

constexpr std::string_view kAllowCut = "--allow-cut";
constexpr std::string_view kPastEnd = "--past-end";

constexpr std::string_view kUsageLines =
    "Usage: filmcat scramble [--allow-cut] PLAIN CATALOGUE\n"
    "       filmcat descramble [--past-end] CATALOGUE PLAIN\n"
    "       filmcat --help | -h\n"
    "       filmcat --version | -V\n";

void PrintUsage(std::ostream& out) {
  out << kUsageLines
      << "\n"
         "scramble    turns the plain text lines of PLAIN (separated by LF or\n"
         "            CR LF) into the catalogue file CATALOGUE, as film1.inf or\n"
         "            film2.inf: line n scrambled with the line key\n"
         "            start + ((n - 1) mod period), each followed by CR LF.\n"
         "            A line whose scrambled form holds a CR or 0x1A, which\n"
         "            filmlist reads as a line end or the end of the file, is\n"
         "            refused and nothing is written (filmcall import places\n"
         "            such entries where they are whole); --allow-cut writes\n"
         "            the file all the same, for a damaged catalogue to test.\n"
         "descramble  reads CATALOGUE line by line as filmlist does and writes\n"
         "            its plain lines to PLAIN, each followed by LF; --past-end\n"
         "            reads on past a stored 0x1A, as an ordinary byte, to\n"
         "            rescue the lines after it.\n"
         "\n"
         "A file name of - stands for standard input or standard output. A file\n"
         "written is replaced only when the new one is whole.\n"
         "\n"
         "Line key of this build: start "
      << static_cast<unsigned>(film::settings::kFilmlistKeyStart) << ", period "
      << film::settings::kFilmlistKeyPeriod << ".\n";
}

// A scramble or descramble command line: its option and its two file names.
struct FileCommand {
  bool option = false;  // --allow-cut or --past-end
  std::vector<std::string> names;
  std::string problem;  // what is wrong with it; "" when nothing is
};

// Reads the words after `command` (scramble or descramble), whose one option
// is `option`: the option anywhere, "--" before a file name that starts
// with "--", "-" as a file name.
FileCommand ReadFileCommand(std::string_view command, std::string_view option,
                            std::string_view names, int argc, char** argv) {
  FileCommand read;
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && word == option) {
      read.option = true;
    } else if (!optionsEnded && word.starts_with("--")) {
      read.problem = "unknown option '" + std::string(word) + "' for " + std::string(command);
      return read;
    } else {
      read.names.emplace_back(word);
    }
  }
  if (read.names.size() != 2) {
    read.problem = std::string(command) + " takes two file names, " + std::string(names) +
                   "; " + std::to_string(read.names.size()) + " given";
  }
  return read;
}

// What is wrong with a command line that is neither a command nor --help
// or --version.
std::string CommandLineProblem(int argc, char** argv) {
  if (argc < 2) return "no command given";
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "--version" || first == "-V") {
    return "nothing may follow " + first;
  }
  if (first == "help") return "unknown command 'help' (the help is filmcat --help)";
  if (first.starts_with("-")) return "unknown option '" + first + "'";
  return "unknown command '" + first + "'";
}

// The warning for plain lines in UTF-8 that hold letters beyond ASCII,
// which filmlist would show as other characters of code page 437; `line`
// is the first line with one. The file is scrambled as it is all the same.
void WarnOfUtf8(const std::string& plainPath, const std::string& cataloguePath,
                std::size_t line) {
  const std::string source = plainPath == kStandard ? "standard input" : film::call::Visible(plainPath);
  const std::string convert =
      plainPath == kStandard
          ? "... | iconv -f utf-8 -t cp437 | filmcat scramble - " + film::call::ShellQuoted(cataloguePath)
          : "iconv -f utf-8 -t cp437 " + film::call::ShellQuoted(plainPath) + " | filmcat scramble - " +
                film::call::ShellQuoted(cataloguePath);
  std::cerr << "filmcat: warning: " << source << " is UTF-8 with letters beyond ASCII (line "
            << line << "), but catalogue files are code page 437; it was scrambled as it is."
            << " Convert it first: " << convert << "\n";
}

// The name of a file argument in a message, shown so that it cannot steer
// the terminal.
std::string Shown(const std::string& path, bool input) {
  if (path != kStandard) return film::call::Visible(path);
  return input ? "standard input" : "standard output";
}

// 0, or the errno of the failed read.
int ReadAll(int fd, std::string& bytes) {
  std::array<char, 65536> chunk{};
  for (;;) {
    const long long n = film::files::HostSystem().Read(fd, chunk.data(), chunk.size());
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) return 0;
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

// The whole input `path` ("-": standard input) into `bytes`; 0 or the errno.
int ReadInput(const std::string& path, std::string& bytes) {
  if (path == kStandard) return ReadAll(STDIN_FILENO, bytes);
  // By the readers' rules: a regular file only, never another user's link
  // in a folder others may write.
  film::files::Fd file;
  struct stat info {};
  if (const int r = film::files::OpenInputPath(film::files::HostSystem(), path, file, info); r < 0) {
    return -r;
  }
  return ReadAll(file.get(), bytes);
}

int Fail(const std::string& message) {
  std::cerr << "filmcat: " << film::call::Visible(message) << "\n";
  return kFailed;
}

// True when the output `to` is the very file of the input `from` (under
// this or another name), which filmcat never writes into.
bool SameFile(const std::string& from, const std::string& to) {
  struct stat input {};
  struct stat output {};
  return from != kStandard && to != kStandard && ::stat(from.c_str(), &input) == 0 &&
         ::stat(to.c_str(), &output) == 0 && S_ISREG(output.st_mode) &&
         input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

// The message for an output that is the input; nothing else is done then.
int FailSameFile(const std::string& from, const std::string& to) {
  return Fail("cannot write " + Shown(to, false) + ": it is " + Shown(from, true) +
              ", the file read; write to another name");
}

int FailWith(const std::string& what, int error) {
  return Fail(what + ": " + std::strerror(error));
}

// The message for an input that cannot be read: only a regular file is
// read (a pipe could hold the run for good, a device never ends).
int FailToRead(const std::string& path, int error) {
  if (error == EINVAL) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
  }
  if (error == EINVAL) {
    return Fail("cannot read " + Shown(path, true) +
                ": it is no regular file; only a regular file is read, or standard input with -");
  }
  if (error == EACCES) {
    return Fail("cannot read " + Shown(path, true) + ": " + std::strerror(error) +
                " (another user's link in a folder others may write is never followed)");
  }
  return FailWith("cannot read " + Shown(path, true), error);
}

// Writes `bytes` to the output `path`: 0, or kFailed after the message.
int Write(const std::string& path, const std::string& bytes) {
  const film::tools::Written written = film::tools::WriteOutput(path, bytes);
  if (written.error == 0) return 0;
  if (written.replaced) {
    return Fail(Shown(path, false) + " was written, but its folder could not be flushed to the disk: " +
                written.problem);
  }
  return Fail("cannot write " + Shown(path, false) + ": " + written.problem);
}

int ScrambleFile(const std::string& plainPath, const std::string& cataloguePath,
                 bool allowCut) {
  if (SameFile(plainPath, cataloguePath)) return FailSameFile(plainPath, cataloguePath);
  std::string plain;
  if (const int error = ReadInput(plainPath, plain); error != 0) {
    return FailToRead(plainPath, error);
  }
  if (const std::size_t line = film::catalogue::FirstUtf8BeyondAscii(plain); line != 0) {
    WarnOfUtf8(plainPath, cataloguePath, line);
  }
  const std::vector<std::string> lines = film::catalogue::SplitPlainLines(plain);
  std::size_t problemLine = 0;
  film::catalogue::LineProblem problem{};
  const std::string bytes = film::catalogue::Scramble(lines, kLineKeys, problemLine, problem);
  if (problem == film::catalogue::LineProblem::kTooLong) {
    return Fail(Shown(plainPath, true) + ", line " + std::to_string(problemLine) +
                ": longer than 255 bytes");
  }
  const std::vector<film::catalogue::CutByte> cut = film::catalogue::CutBytes(lines, kLineKeys);
  for (const film::catalogue::CutByte& at : cut) {
    std::cerr << "filmcat: " << (allowCut ? "warning: " : "") << Shown(plainPath, true)
              << ", line " << at.line << ": its " << film::call::Ordinal(at.position) << " byte "
              << (allowCut ? "is" : "would be") << " stored as " << film::call::StoredByte(at.stored)
              << "\n";
  }
  if (!cut.empty() && !allowCut) {
    return Fail("nothing was written to " + Shown(cataloguePath, false) +
                ": filmcall import places entries on lines where they are whole (" +
                std::string(kAllowCut) + " writes a cut file all the same)");
  }
  return Write(cataloguePath, bytes);
}

int DescrambleFile(const std::string& cataloguePath, const std::string& plainPath,
                   bool pastEnd) {
  if (SameFile(cataloguePath, plainPath)) return FailSameFile(cataloguePath, plainPath);
  std::string bytes;
  if (const int error = ReadInput(cataloguePath, bytes); error != 0) {
    return FailToRead(cataloguePath, error);
  }
  const std::string plain = film::catalogue::Descramble(
      pastEnd ? film::catalogue::SplitCatalogueLinesPastEnd(bytes)
              : film::catalogue::SplitCatalogueLines(bytes),
      kLineKeys);
  return Write(plainPath, plain);
}

}  // namespace

int main(int argc, char** argv) {
  if (!film::OpenClosedStandardDescriptors()) return kFailed;
  const std::string_view first = argc >= 2 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    PrintUsage(std::cout);
    return 0;
  }
  if (argc == 2 && (first == "--version" || first == "-V")) {
    std::cout << "filmcat " << FILM_VERSION << "\n";
    return 0;
  }
  std::string problem;
  if (first == "scramble" || first == "descramble") {
    const bool scramble = first == "scramble";
    const FileCommand command =
        ReadFileCommand(first, scramble ? kAllowCut : kPastEnd,
                        scramble ? "PLAIN and CATALOGUE" : "CATALOGUE and PLAIN", argc, argv);
    if (command.problem.empty()) {
      return scramble ? ScrambleFile(command.names[0], command.names[1], command.option)
                      : DescrambleFile(command.names[0], command.names[1], command.option);
    }
    problem = command.problem;
  } else {
    problem = CommandLineProblem(argc, argv);
  }
  std::cerr << "filmcat: " << film::call::Visible(problem) << "\n" << kUsageLines;
  return kUsage;
}
