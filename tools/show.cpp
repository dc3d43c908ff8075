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
#include <span>
#include <vector>

#include "lister/text_lines.h"
#include "platform/posix_retry.h"
#include "tools/cp437.h"
#include "tools/filmcall.h"
#include "tools/ignored_signals.h"

extern char** environ;

namespace film::call {
namespace {

bool Older(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec < b.st_mtim.tv_sec ||
         (a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec < b.st_mtim.tv_nsec);
}

}  // namespace

std::string ListingText(const std::string& listing, const std::string& charset) {
  Cp437Converter converter(charset);
  Cp437Converter fallback("UTF-8");
  Cp437Converter& use = converter.Ready() ? converter : fallback;
  std::string text;
  TextLines reader(
      std::span(reinterpret_cast<const std::uint8_t*>(listing.data()), listing.size()));
  while (!reader.AtEnd()) {
    text += use.Convert(reader.Next().view());
    text += '\n';
  }
  return text;
}

std::string PagerCommand() {
  const char* pager = std::getenv("PAGER");
  if (pager == nullptr) return "less";
  const std::string command = pager;
  return command == "cat" ? "" : command;
}

bool WriteThroughPager(const std::string& pager, const std::string& text) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  std::vector<std::string> environment;
  bool haveLess = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
    haveLess = haveLess || std::strncmp(*entry, "LESS=", 5) == 0;
  }
  if (!haveLess) environment.emplace_back("LESS=FRX");
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string shell = "sh";
  std::string flag = "-c";
  std::string command = pager;
  std::array<char*, 4> argv = {shell.data(), flag.data(), command.data(), nullptr};
  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  if (error != 0) {
    ::close(ends[1]);
    return false;
  }
  {
    const IgnoredSignals shield({SIGPIPE});  // a pager left early must not end filmcall
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n =
          RetryOnInterrupt(::write, ends[1], text.data() + done, text.size() - done);
      if (n <= 0) break;  // the pager has gone
      done += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
  }
  int status = 0;
  (void)RetryOnInterrupt(::waitpid, pid, &status, 0);
  return true;
}

int ShowFolder(const CatalogueFolder& folder, bool pagerAllowed, std::ostream& out,
               std::ostream& err) {
  const FileBytes listing = folder.Read("fil.001");
  if (!listing.found) {
    if (listing.error == ENOENT) {
      err << "filmcall: show: there is no listing fil.001 in " << folder.Path()
          << "; make it with: filmcall list " << folder.Path() << "\n" << std::flush;
    } else {
      err << "filmcall: show: fil.001 in " << folder.Path()
          << " cannot be read: " << std::strerror(listing.error) << "\n" << std::flush;
    }
    return kExitFailed;
  }
  struct stat listed {};
  if (folder.Stat("fil.001", listed)) {
    for (const char* name : {"film1.inf", "film2.inf"}) {
      struct stat source {};
      if (folder.Stat(name, source) && Older(listed, source)) {
        err << "filmcall: show: fil.001 is older than " << name
            << " and may be out of date (filmcall list makes it anew)\n" << std::flush;
        break;
      }
    }
  }
  const std::string text = ListingText(listing.bytes, LocaleCharset());
  if (pagerAllowed && ::isatty(STDOUT_FILENO) == 1) {
    const std::string pager = PagerCommand();
    out.flush();
    if (!pager.empty() && WriteThroughPager(pager, text)) return kExitDone;
  }
  out << text << std::flush;
  if (!out) {
    err << "filmcall: show: standard output could not be written\n" << std::flush;
    return kExitFailed;
  }
  return kExitDone;
}

}  // namespace film::call
