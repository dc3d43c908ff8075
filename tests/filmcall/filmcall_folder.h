// The ground of the end-to-end tests of the built filmcall: a catalogue
// directory (CatalogueDirectory) and, beside it, a folder of the test's own
// holding a copy of filmcall_testcell and links to filmpack_testcell and
// filmlist_testcell, so that filmcall finds the programs next to itself while
// PATH holds none of them (copies instead of links where another user must
// run them: ShareWith). Both folders are removed afterwards. A test file
// that includes this defines FILMCALL_BINARY, FILMPACK_BINARY and
// FILMLIST_BINARY as the paths of the built programs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/cp437.h"
#include "film_settings.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_model.h"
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

// An entry as a test writes it: title and note in UTF-8.
struct Utf8Entry {
  std::string title;
  std::string note;
};

// Films that look alike the ways dupes knows (1-9): the article in front
// and after a comma, a short title beside a long one, a remake, letter
// case and punctuation, a German letter spelled out; the tests of dupes
// and of the page's marks add their own after them.
inline std::vector<Utf8Entry> LookAlikeFilms() {
  return {{"Das Boot", "1981, Drama"},
          {"M", "1931"},
          {"Solaris", "1972, Tarkowski"},
          {"Boot, Das", "1981"},
          {"M - Eine Stadt sucht einen Mörder", "1931, Lang"},
          {"Solaris", "2002, Soderbergh"},
          {"Stalker", "1979"},
          {"STALKER!", "1979"},
          {"Die Ärzte", ""}};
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

  // Makes the programs of bin_ usable by the user `uid` as well: the two
  // programs copied over their links (the build tree may lie in a folder
  // only its owner can enter, as a checkout under /root of mode 0700 does),
  // bin_ and its files open to everyone. Then asks that user, through
  // setpriv, whether the three programs and the catalogue directory can be
  // reached: "" when they can, else why not (bin_ lies under a folder closed
  // to others, as a private TMPDIR may be), for the test to skip with.
  [[nodiscard]] std::string ShareWith(unsigned uid) const {
    for (const auto& [name, built] : {std::pair{"filmpack_testcell", FILMPACK_BINARY},
                                      std::pair{"filmlist_testcell", FILMLIST_BINARY}}) {
      fs::remove(bin_ / name);
      fs::copy_file(built, bin_ / name);
      fs::permissions(bin_ / name, fs::perms(0755));
    }
    fs::permissions(bin_ / "filmcall_testcell", fs::perms(0755));
    fs::permissions(bin_, fs::perms(0755));
    const std::string id = std::to_string(uid);
    RunOptions options = RunOptionsFor(
        "/usr/bin/setpriv",
        {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", "/bin/sh", "-c",
         "cd \"$0\" || exit 1; for p; do test -x \"$p\" || { echo \"$p\"; exit 1; }; done",
         dir_.string(), (bin_ / "filmcall_testcell").string(),
         (bin_ / "filmpack_testcell").string(), (bin_ / "filmlist_testcell").string()},
        false);
    options.environment = {"PATH=/usr/bin:/bin"};
    const RunResult reached = test::Run(options);
    if (reached.exited && reached.exitStatus == 0) return "";
    return "user " + id + " cannot reach " +
           (reached.standardOutput.empty() ? dir_.string() : reached.standardOutput) +
           " (a folder above it is closed to other users)";
  }

  // Writes film1.inf and film2.inf of `entries` into the catalogue
  // directory, in code page 437, scrambled with filmlist's line keys.
  void WriteCatalogue(const std::vector<Utf8Entry>& entries) const {
    std::vector<std::string> titles;
    std::vector<std::string> notes;
    for (const Utf8Entry& e : entries) {
      titles.emplace_back();
      ASSERT_EQ(catalogue::AppendUtf8AsCp437(e.title, titles.back()), std::string_view::npos);
      notes.emplace_back();
      ASSERT_EQ(catalogue::AppendUtf8AsCp437(e.note, notes.back()), std::string_view::npos);
    }
    const LineKeys keys{settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod};
    WriteFile(dir_ / "film1.inf", ScrambledCatalogue(titles, keys));
    WriteFile(dir_ / "film2.inf", ScrambledCatalogue(notes, keys));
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
