// The ground of every end-to-end test: a fresh temporary catalogue directory
// per test, holding a completion cell preset to 0xFF (the programs built for
// these tests keep their cell in the directory they run in), small file
// helpers, and the one builder of the options for starting a program in it or
// elsewhere. The directory is removed afterwards, read-only files included.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder_lock.h"
#include "tests/support/pty_runner.h"

namespace film::test {

namespace fs = std::filesystem;

// The whole file; "" when it cannot be read.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Writes `bytes` as the whole file.
inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Options for one run of `program` with `arguments` in `directory` (the
// test's own working directory when empty), under a pseudo-terminal unless
// `terminal` is false, with the test's own environment.
[[nodiscard]] inline RunOptions RunOptionsIn(std::string program,
                                             std::vector<std::string> arguments,
                                             const fs::path& directory,
                                             bool terminal = true) {
  return RunOptions{.program = std::move(program),
                    .arguments = std::move(arguments),
                    .directory = directory.string(),
                    .terminal = terminal,
                    .environment = {},
                    .closedDescriptors = {},
                    .background = false,
                    .outputToTerminal = false};
}

// `options` run as the user `uid` (its number as its group, no other
// groups) through setpriv: for tests that run as root and need a user whom
// the permissions hold to them.
[[nodiscard]] inline RunOptions AsUserBySetpriv(RunOptions options, unsigned uid) {
  const std::string id = std::to_string(uid);
  std::vector<std::string> arguments = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                                        options.program};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  options.program = "/usr/bin/setpriv";
  options.arguments = std::move(arguments);
  return options;
}

// The names in `directory`, sorted; none when it cannot be read. A run that
// locks the folder leaves its lock file kFolderLockFile (".film.lock",
// which sorts first) there.
[[nodiscard]] inline std::vector<std::string> NamesIn(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class CatalogueDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "film-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    WriteFile(Cell(), "\xFF");
  }

  void TearDown() override {
    std::error_code ignored;
    // Links are left alone: their targets may lie outside the directory.
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      if (entry.is_symlink(ignored)) continue;
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add,
                      ignored);
    }
    fs::remove_all(dir_, ignored);
  }

  [[nodiscard]] fs::path Cell() const { return dir_ / "completion.cell"; }
  // The cell's bytes: "\xFF" while no program wrote it, "\0" after success.
  [[nodiscard]] std::string CellValue() const { return ReadFile(Cell()); }

  // Options for one run of `program` with `arguments` in the directory,
  // under a pseudo-terminal unless `terminal` is false, with the test's own
  // environment.
  [[nodiscard]] RunOptions RunOptionsFor(std::string program,
                                         std::vector<std::string> arguments,
                                         bool terminal = true) const {
    return RunOptionsIn(std::move(program), std::move(arguments), dir_, terminal);
  }

  // The names in the directory, sorted.
  [[nodiscard]] std::vector<std::string> Names() const { return NamesIn(dir_); }

  fs::path dir_;
};

}  // namespace film::test
