// The ground of the end-to-end tests of the built filmcall: a catalogue
// directory (CatalogueDirectory) and, beside it, a folder of the test's own
// holding a copy of filmcall_testcell and links to filmpack_testcell and
// filmlist_testcell, so that filmcall finds the programs next to itself while
// PATH holds none of them. Both folders are removed afterwards. A test file
// that includes this defines FILMCALL_BINARY, FILMPACK_BINARY and
// FILMLIST_BINARY as the paths of the built programs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

namespace film::test {

// Writes `program` into `bin` (a FilmcallFolder's bin_) as a shell script
// with `body`, in place of the link to the real one: a stand-in that ends as
// the real program can, but rarely does on demand.
inline void StandIn(const fs::path& bin, const std::string& program, const std::string& body) {
  fs::remove(bin / program);
  WriteFile(bin / program, "#!/bin/sh\n" + body + "\n");
  fs::permissions(bin / program, fs::perms(0755));
}

class FilmcallFolder : public CatalogueDirectory {
 protected:
  void SetUp() override {
    CatalogueDirectory::SetUp();
    std::string pattern = (fs::temp_directory_path() / "filmcall-bin-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    bin_ = pattern;
    fs::copy_file(FILMCALL_BINARY, bin_ / "filmcall_testcell");
    fs::create_symlink(FILMPACK_BINARY, bin_ / "filmpack_testcell");
    fs::create_symlink(FILMLIST_BINARY, bin_ / "filmlist_testcell");
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(bin_, ignored);
    CatalogueDirectory::TearDown();
  }

  // Options for one run of the copied filmcall with `args` in the catalogue
  // directory, under a pseudo-terminal, with PATH=/usr/bin:/bin and then
  // `environment` over the test's own environment.
  [[nodiscard]] RunOptions Call(std::vector<std::string> args,
                                std::vector<std::string> environment = {}) const {
    RunOptions options = RunOptionsFor((bin_ / "filmcall_testcell").string(), std::move(args));
    environment.insert(environment.begin(), "PATH=/usr/bin:/bin");
    options.environment = std::move(environment);
    return options;
  }

  // As Call, but started in `directory`.
  [[nodiscard]] RunOptions CallFrom(const fs::path& directory,
                                    std::vector<std::string> args) const {
    RunOptions options = Call(std::move(args));
    options.directory = directory.string();
    return options;
  }

  fs::path bin_;  // the folder of the copied filmcall and the two links
};

}  // namespace film::test
