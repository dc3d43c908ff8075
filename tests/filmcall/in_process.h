// What the in-process tests of filmcall's rooms share: the temporary folder
// of tests/support, a child process that runs a piece of the
// test, and the note a calling program writes while this test holds a cell.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "filmcall/program.h"
#include "lister/text_lines.h"
#include "tests/support/access_codes.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_folder.h"

namespace film::call {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// The build filmcall runs with in-process: the tests' access codes, a cell
// path that leads nowhere, program names ending in "_x", version 9.8.7, and
// the line keys `keys` for the catalogues it writes itself.
inline Build InProcessBuild(LineKeys keys = {}) {
  return Build{.packCode = test::kFilmpackTestCode,
               .listCode = test::kFilmlistTestCode,
               .cellPath = "/nowhere/cell-{uid}",
               .programSuffix = "_x",
               .version = "9.8.7",
               .lineKeys = keys};
}

using test::TempDirectory;

// A child process running `body` with the write end of a pipe, then ending
// at once (exit status 0, no exit handlers); `output` is the read end, for the
// test to read and close. pid is -1 when no child could be started.
struct Child {
  pid_t pid = -1;
  int output = -1;
};
inline Child StartChild(const std::function<void(int out)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  return {.pid = pid, .output = fds[0]};
}

// Appends what the child writes to `text` until a line end has come
// (`toEnd` false) or until it closes its end (`toEnd` true). False when
// that took longer than test::kChildDeadline; the child is killed then.
[[nodiscard]] inline bool ReadFromChild(const Child& child, std::string& text, bool toEnd) {
  const bool read = test::ReadWithin(child.output, text, [toEnd](const std::string& got) {
    return !toEnd && got.find('\n') != std::string::npos;
  });
  if (!read && child.pid > 0) ::kill(child.pid, SIGKILL);
  return read;
}

// Closes the read end and waits for the child to end, its wait status into
// `*status` when given; false (the child killed) after test::kChildDeadline.
[[nodiscard]] inline bool EndChild(const Child& child, int* status = nullptr) {
  ::close(child.output);
  return test::ReapWithin(child.pid, status);
}

// The note of a calling program that waits for `cell`, held by this test
// process (its name as started, its folder), the only holder, as pack says
// it.
inline std::string HeldByThisTest(const std::string& cell) {
  std::string name = ReadFile("/proc/self/cmdline");
  name.resize(std::min(name.find('\0'), name.size()));
  name = name.substr(name.rfind('/') + 1);
  return "filmcall: pack: waiting for another calling program to finish with the completion "
         "cell " +
         cell + " (held by " + name + " (pid " + std::to_string(::getpid()) + ") in " +
         fs::current_path().string() + ", which may be waiting for Enter in another terminal)\n";
}

}  // namespace film::call
