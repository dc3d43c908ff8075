// filmcall show: the listing for a person, through a pager on a terminal.
#include "tools/show.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix_retry.h"
#include "tools/cp437.h"
#include "tools/filmcall.h"
#include "tools/ignored_signals.h"

// Prints a stored listing as converted text, either into a pager's standard input or straight to a
// stream. ShowFolder opens the listing, picks a converter and wraps WriteListing as a source that
// can be run again, because each run seeks to the start. WriteThroughPager feeds that source into
// a pipe; when it returns false, ShowFolder runs the same source once more into the output stream.
// A sink that returns false ends a run early without counting as a read error.
extern char** environ;

namespace film::call {
namespace {

// Seconds decide first and nanoseconds only break a tie: 10 s 900 ns is older than 11 s 0 ns.
// Equal times are not older.
bool Older(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The exit statuses of sh -c for a command it could not find or not run.
constexpr int kShellNotFound = 127;
constexpr int kShellCannotRun = 126;

}  // namespace

int WriteListing(FolderFile& listing, Cp437Converter& converter, const TextSink& sink) {
  if (!listing.Seek(0)) return listing.Error();
  FileLines lines(listing);
  std::string piece;
  // A line is added only while the piece is below 65536 bytes, so this leaves room for one more
  // line at four bytes per source byte, plus its LF.
  piece.reserve(kShowPieceSize + 4 * kTextLineMax + 1);
  while (!lines.AtEnd()) {
    converter.AppendTo(lines.Next().view(), piece);
    piece += '\n';
    if (piece.size() >= kShowPieceSize) {
      if (!sink(piece)) return 0;
      piece.clear();
    }
  }
  if (lines.Error() == 0 && !piece.empty()) (void)sink(piece);
  return lines.Error();
}

std::string PagerCommand() {
  const char* pager = std::getenv("PAGER");
  if (pager == nullptr) return "less";
  const std::string command = pager;
  // An empty string means no pager. Only the exact value "cat" is mapped to it; "cat -n" is run as
  // a command.
  return command == "cat" ? "" : command;
}

bool WriteThroughPager(const std::string& pager, const TextSource& source, int& readError) {
  readError = 0;
  int ends[2] = {-1, -1};
  // Close-on-exec keeps the write end out of the pager, which would otherwise never see end of
  // file. The copy made by dup2 on standard input does not carry the flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  std::vector<std::string> environment;
  bool haveLess = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
    // Comparing five characters includes the "=", so LESSOPEN=x does not count as LESS, while an
    // empty LESS= does.
    haveLess = haveLess || std::strncmp(*entry, "LESS=", 5) == 0;
  }
  if (!haveLess) environment.emplace_back("LESS=FRX");
  // Pointers are taken only once the environment is complete, since growing that vector could move
  // the strings.
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string shell = "sh";
  std::string flag = "-c";
  std::string command = pager;
  std::array<char*, 4> argv = {shell.data(), flag.data(), command.data(), nullptr};
  // Ignored signals stay ignored across exec, so the pager would otherwise inherit what the shield
  // below sets.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int number : {SIGINT, SIGQUIT, SIGTTOU, SIGPIPE}) sigaddset(&defaults, number);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  // A pager left early must not end filmcall, and the keyboard signals are
  // the pager's while it runs (as a shell does for a command it waits for).
  const IgnoredSignals shield({SIGPIPE, SIGINT, SIGQUIT});
  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  if (error != 0) {
    ::close(ends[1]);
    return false;
  }
  readError = source([&](std::string_view piece) {
    std::size_t done = 0;
    // A write may take only part of a piece: after 40000 of 65536 bytes, the next starts at offset
    // 40000 with 25536 left.
    while (done < piece.size()) {
      const ssize_t n =
          RetryOnInterrupt(::write, ends[1], piece.data() + done, piece.size() - done);
      if (n <= 0) return false;  // the pager has gone
      done += static_cast<std::size_t>(n);
    }
    return true;
  });
  ::close(ends[1]);
  // The write end is closed before this wait, or a pager reading to end of file and this process
  // would wait for each other.
  int status = 0;
  if (RetryOnInterrupt(::waitpid, pid, &status, 0) < 0) return true;
  return !(WIFEXITED(status) &&
           (WEXITSTATUS(status) == kShellNotFound || WEXITSTATUS(status) == kShellCannotRun));
}

int ShowFolder(const CatalogueFolder& folder, bool pagerAllowed, std::ostream& out,
               std::ostream& err) {
  FolderFile listing = folder.Open("fil.001");
  if (!listing.Found()) {
    if (listing.Error() == ENOENT) {
      err << "filmcall: show: there is no listing fil.001 in " << folder.Path()
          << "; make it with: filmcall list " << folder.Path() << "\n" << std::flush;
    } else {
      err << "filmcall: show: fil.001 in " << folder.Path()
          << " cannot be read: " << std::strerror(listing.Error()) << "\n" << std::flush;
    }
    return kExitFailed;
  }
  const std::string charset = LocaleCharset();
  Cp437Converter converter(charset);
  Cp437Converter fallback("UTF-8");
  Cp437Converter& use = converter.Ready() ? converter : fallback;
  if (!use.Ready()) {
    err << "filmcall: show: the C library cannot convert code page 437 to " << charset
        << " or UTF-8\n" << std::flush;
    return kExitFailed;
  }
  // A missing source file is passed over, and the first newer one ends the loop, so at most one
  // warning appears.
  for (const char* name : {"film1.inf", "film2.inf"}) {
    struct stat source {};
    if (folder.Stat(name, source) && Older(listing.Modified(), source.st_mtim)) {
      err << "filmcall: show: fil.001 is older than " << name
          << " and may be out of date (filmcall list makes it anew)\n" << std::flush;
      break;
    }
  }
  const TextSource text = [&](const TextSink& sink) { return WriteListing(listing, use, sink); };
  const auto readFailed = [&](int error) {
    err << "filmcall: show: fil.001 in " << folder.Path()
        << " cannot be read: " << std::strerror(error) << "\n" << std::flush;
    return kExitFailed;
  };
  if (pagerAllowed && ::isatty(STDOUT_FILENO) == 1) {
    const std::string pager = PagerCommand();
    // Text already buffered has to reach the terminal before the pager writes there.
    out.flush();
    int readError = 0;
    if (!pager.empty() && WriteThroughPager(pager, text, readError)) {
      return readError == 0 ? kExitDone : readFailed(readError);
    }
  }
  const int readError = text([&](std::string_view piece) {
    out << piece;
    return static_cast<bool>(out);
  });
  out.flush();
  // Checked before readError, because a run stopped by a failed stream returns 0.
  if (!out) {
    err << "filmcall: show: standard output could not be written\n" << std::flush;
    return kExitFailed;
  }
  if (readError != 0) return readFailed(readError);
  return kExitDone;
}

}  // namespace film::call
