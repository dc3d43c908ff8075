// The built filmcall says the real cause of a failure, and says it before
// the start where it can know: read-only files and folders (as copied from
// a CD), names in capitals and in two spellings, a catalogue past the
// listing's 750 entries, and the holder of the completion cell while it
// waits for it, with Ctrl-C during that wait. Each case is a folder built in
// a temporary directory, run under a pseudo-terminal with filmcall_testcell
// and the _testcell programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "film_settings.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/deadline.h"
#include "tests/support/pty_runner.h"
#include "tests/filmcall/filmcall_folder.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunResult;
using test::WriteFile;

const std::string kEmptyPacked("\x00\x03\x02", 3);  // the packed form of an empty file
const std::string kNoSuccess = "_testcell reported no success; see its messages above; ";
const std::string kSplit =
    "split it into folders of at most 750 entries: see \"When something fails\" in the "
    "README";

std::string Scrambled(const std::vector<std::string>& lines) {
  return test::ScrambledCatalogue(lines,
                                  {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod});
}

struct CauseCase {
  const char* name;
  std::function<void(const fs::path& dir)> prepare;
  std::vector<std::string> args;
  int enters;          // waits for Enter to answer
  int status;          // filmcall's exit status
  std::string output;  // a part of standard output; "": none
  std::string error;   // the whole standard error
  bool started;        // whether the program ran (the cell was preset)
};

class FilmcallCauses : public test::FilmcallFolder,
                       public ::testing::WithParamInterface<CauseCase> {};

void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

TEST_P(FilmcallCauses, SaysTheCause) {
  const CauseCase& c = GetParam();
  c.prepare(dir_);
  const std::vector<std::string> before = Names();
  const RunResult result = test::RunPressingEnter(Call(c.args), c.enters);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, c.status) << result.Describe();
  if (c.output.empty()) {
    EXPECT_EQ(result.standardOutput, "") << result.Describe();
  } else {
    EXPECT_NE(result.standardOutput.find(c.output), std::string::npos) << result.Describe();
  }
  EXPECT_EQ(result.standardError, c.error) << result.Describe();
  if (!c.started) {
    EXPECT_EQ(result.terminal, "") << "nothing was started";
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(CellValue(), "\xFF");
  }
}

// 800 entries in FILM1.INF and FILM2.INF, and an older listing when `older`.
void PastTheLimit(const fs::path& dir, bool older) {
  const std::vector<std::string> titles(800, "Film");
  WriteFile(dir / "FILM1.INF", Scrambled(titles));
  WriteFile(dir / "FILM2.INF", Scrambled(titles));
  if (older) WriteFile(dir / "FIL.001", "Alt\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FilmcallCauses,
    ::testing::Values(
        // Text files copied read-only: filmpack cannot replace them, so
        // they are kept from it (it would fail each with its disk error);
        // the other pairs are unpacked.
        CauseCase{"ReadOnlyTextFiles",
                  [](const fs::path& dir) {
                    for (const char* name : {"film1", "film2", "film3", "film4", "film5"}) {
                      WriteFile(dir / name, kEmptyPacked);
                    }
                    for (const char* name : {"film1.inf", "FILM2.INF"}) {
                      WriteFile(dir / name, "old\r\n");
                      fs::permissions(dir / name, fs::perms(0444));
                    }
                  },
                  {"unpack"}, 0, 1, "",
                  "filmcall: unpack: film1.inf is read-only, so filmpack_testcell cannot "
                  "replace it: it is kept\n"
                  "filmcall: unpack: FILM2.INF is read-only, so filmpack_testcell cannot "
                  "replace it: it is kept\n"
                  "unpack: failed (film1.inf and FILM2.INF were kept; film3.inf, film4.inf "
                  "and film5.inf were unpacked)\n"
                  "filmcall: unpack: to make them writable: chmod u+w -- 'film1.inf' "
                  "'FILM2.INF'\n",
                  true},
        // Packed files copied read-only, in capitals, as from a CD:
        // filmpack would take every one as not there.
        CauseCase{"ReadOnlyPackedFilesInCapitals",
                  [](const fs::path& dir) {
                    for (const char* name : {"FILM1", "FILM2", "FILM3", "FILM4", "FILM5"}) {
                      WriteFile(dir / name, kEmptyPacked);
                      fs::permissions(dir / name, fs::perms(0444));
                    }
                  },
                  {"unpack"}, 0, 2, "",
                  "unpack: failed (filmpack_testcell would find none of FILM1, FILM2, FILM3, "
                  "FILM4 and FILM5 in this folder: FILM1, FILM2, FILM3, FILM4 and FILM5 are "
                  "read-only, which filmpack_testcell takes as not there; it was not "
                  "started)\n"
                  "filmcall: unpack: to make them writable: chmod u+w -- 'FILM1' 'FILM2' "
                  "'FILM3' 'FILM4' 'FILM5'\n",
                  false},
        // A read-only listing cannot be replaced.
        CauseCase{"ReadOnlyListing",
                  [](const fs::path& dir) {
                    WriteFile(dir / "film1.inf", Scrambled({"Das Boot"}));
                    WriteFile(dir / "film2.inf", Scrambled({"1981"}));
                    WriteFile(dir / "Fil.001", "Alt\r\n");
                    fs::permissions(dir / "Fil.001", fs::perms(0444));
                  },
                  {"list"}, 1, 1, "",
                  "filmcall: list: Fil.001 is read-only, so filmlist_testcell cannot replace "
                  "it\n"
                  "list: failed (filmlist" + kNoSuccess +
                      "Fil.001 is read-only, so it was not replaced)\n"
                      "filmcall: list: to make it writable: chmod u+w -- 'Fil.001'\n",
                  true},
        // Missing inputs, named before the start with the waits they cause.
        CauseCase{"MissingInputsNamedBeforeTheStart",
                  [](const fs::path& dir) {
                    for (const char* name : {"FILM1.INF", "film2.inf", "film3.inf"}) {
                      WriteFile(dir / name, "x\r\n");
                    }
                  },
                  {"pack"}, 2, 0, "pack: done (film4.inf and film5.inf were not there)\n",
                  "filmcall: pack: film4.inf and film5.inf are not in this folder; "
                  "filmpack_testcell will say so for each and wait for Enter\n",
                  true},
        // Two spellings of one name: the note says which the program uses.
        CauseCase{"TwoSpellingsOfOneName",
                  [](const fs::path& dir) {
                    WriteFile(dir / "FILM1.INF", Scrambled({"Aguirre"}));
                    WriteFile(dir / "Film1.inf", Scrambled({"Das Boot"}));
                    WriteFile(dir / "film2.inf", Scrambled({"1972"}));
                  },
                  {"list"}, 0, 0, "list: done\n",
                  "filmcall: list: this folder holds FILM1.INF and Film1.inf, spellings of "
                  "one name; filmlist_testcell uses FILM1.INF\n",
                  true},
        CauseCase{"PastTheLimitWithAnOlderListing",
                  [](const fs::path& dir) { PastTheLimit(dir, true); }, {"list"}, 0, 1, "",
                  "list: failed (filmlist_testcell made no listing; "
                      "FILM1.INF has 800 lines, more than the 750 entries a listing can hold; "
                      "the older FIL.001 was removed; " + kSplit + ")\n",
                  true},
        CauseCase{"PastTheLimitWithoutAnOlderListing",
                  [](const fs::path& dir) { PastTheLimit(dir, false); }, {"list"}, 0, 1, "",
                  "list: failed (filmlist_testcell made no listing; "
                      "FILM1.INF has 800 lines, more than the 750 entries a listing can hold; " +
                      kSplit + ")\n",
                  true}),
    [](const ::testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

// --- A folder that cannot be written ---------------------------------------------

// The folder `inner` of the catalogue directory made read-only: by its mode
// for a user, by a read-only tmpfs mounted on it for root (whom no mode
// stops). Undone at the end.
class ReadOnlyFolder : public test::FilmcallFolder {
 protected:
  void TearDown() override {
    if (mounted_) (void)::umount2(Inner().c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::permissions(Inner(), fs::perms::owner_all, ignored);
    test::FilmcallFolder::TearDown();
  }
  [[nodiscard]] fs::path Inner() const { return dir_ / "inner"; }
  // Makes Inner() with the five text files, a cell and, when `listing` is
  // not empty, a fil.001 of it, then read-only; false (with `why`) when that
  // cannot be done here.
  bool Make(std::string& why, const std::string& listing = "") {
    fs::create_directory(Inner());
    if (::geteuid() == 0) {
      if (::mount("tmpfs", Inner().c_str(), "tmpfs", 0, "size=1m") != 0) {
        why = "no tmpfs can be mounted here";
        return false;
      }
      mounted_ = true;
    }
    for (int n = 1; n <= 5; ++n) {
      WriteFile(Inner() / ("film" + std::to_string(n) + ".inf"), "x\r\n");
      WriteFile(Inner() / ("film" + std::to_string(n)), kEmptyPacked);
    }
    WriteFile(Inner() / "completion.cell", "\xFF");
    fs::permissions(Inner() / "completion.cell", fs::perms(0600));
    if (!listing.empty()) WriteFile(Inner() / "fil.001", listing);
    if (mounted_) {
      if (::mount(nullptr, Inner().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        why = "the tmpfs cannot be made read-only";
        return false;
      }
    } else {
      fs::permissions(Inner(), fs::perms(0555));
    }
    return true;
  }
  bool mounted_ = false;
};

// pack, unpack and list start nothing there and say why, with what mends
// it. (test writes nothing in the folder, but the tests' build keeps the
// cell there.)
TEST_F(ReadOnlyFolder, StartsNothingThatMustWriteAndSaysWhy) {
  std::string why;
  if (!Make(why)) GTEST_SKIP() << why;
  const std::string cause =
      mounted_ ? "inner is on a read-only file system, so PROGRAM could write nothing there: "
                 "copy the catalogue to a folder of your own"
               : "you may not write in inner, so PROGRAM could write nothing there: make it "
                 "writable (chmod u+w -- 'inner') or copy the catalogue to a folder of your "
                 "own";
  for (const auto& [command, program] :
       std::vector<std::pair<std::string, std::string>>{{"pack", "filmpack_testcell"},
                                                        {"unpack", "filmpack_testcell"},
                                                        {"list", "filmlist_testcell"}}) {
    std::string expected = cause;
    expected.replace(expected.find("PROGRAM"), 7, program);
    const RunResult result = test::Run(Call({command, "inner"}));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2) << command;
    EXPECT_EQ(result.terminal, "") << command << ": nothing was started";
    std::string line = command;
    line += ": failed (";
    line += expected;
    line += "; ";
    line += program;
    line += " was not started)\n";
    EXPECT_EQ(result.standardError, line);
    EXPECT_EQ(ReadFile(Inner() / "completion.cell"), "\xFF");
  }
}

// show there offers list only where list can write: without a listing and
// with one out of date, it names the folder and what mends it instead.
TEST_F(ReadOnlyFolder, ShowOffersNoListThatCannotWriteThere) {
  std::string why;
  if (!Make(why, "Alpha\r\n")) GTEST_SKIP() << why;
  const std::string cannot =
      mounted_ ? "filmcall list cannot make it there: inner is on a read-only file system; "
                 "copy the catalogue to a folder of your own"
               : "filmcall list cannot make it there: you may not write in inner; make it "
                 "writable (chmod u+w -- 'inner') or copy the catalogue to a folder of your "
                 "own";
  RunResult result = test::Run(Call({"show", "inner"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "Alpha\n");
  EXPECT_EQ(result.standardError, "filmcall: show: fil.001 does not match film1.inf and "
                                  "film2.inf and may be out of date; " + cannot + "\n");
  if (mounted_) {
    ASSERT_EQ(::mount(nullptr, Inner().c_str(), nullptr, MS_REMOUNT, nullptr), 0);
  } else {
    fs::permissions(Inner(), fs::perms::owner_all);
  }
  fs::remove(Inner() / "fil.001");
  if (mounted_) {
    ASSERT_EQ(::mount(nullptr, Inner().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  } else {
    fs::permissions(Inner(), fs::perms(0555));
  }
  result = test::Run(Call({"show", "inner"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardError,
            "filmcall: show: there is no listing fil.001 in inner; " + cannot + "\n");
}

// --- Waiting for the completion cell ------------------------------------------------

class CellWait : public test::FilmcallFolder {
 protected:
  void TearDown() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      EXPECT_TRUE(test::ReapWithin(holder_)) << test::Overdue("the cell's holder did not end");
    }
    test::FilmcallFolder::TearDown();
  }
  // A child that holds the cell's lock with flock until it is killed, started
  // in `folder`; false when it could not be started.
  bool HoldCell(const fs::path& folder) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    holder_ = ::fork();
    if (holder_ == 0) {
      const int cell = ::open(Cell().c_str(), O_RDWR | O_CLOEXEC);
      if (cell < 0 || ::flock(cell, LOCK_EX) != 0 || ::chdir(folder.c_str()) != 0) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    const bool held = holder_ > 0 && test::ReadBytesWithin(ready[0], &c, 1);
    ::close(ready[0]);
    return held;
  }
  pid_t holder_ = -1;
};

// The waiting line names the process that holds the cell and its folder;
// Ctrl-C during the wait says so and ends filmcall by SIGINT, the cell
// untouched.
TEST_F(CellWait, NamesTheHolderAndCtrlCEndsTheWait) {
  WriteFile(Cell(), std::string(1, '\0'));
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  ASSERT_TRUE(HoldCell(elsewhere));
  std::string self = ReadFile("/proc/self/cmdline");
  self.resize(std::min(self.find('\0'), self.size()));
  self = self.substr(self.rfind('/') + 1);  // the child runs as this test was started
  const std::string waiting =
      "filmcall: test: waiting for another calling program to finish with the completion cell "
      "./completion.cell (held by " + self + " (pid " + std::to_string(holder_) + ") in " +
      fs::canonical(elsewhere).string() +
      ", which may be waiting for Enter in another terminal)\n";

  test::PtyProcess run(Call({"test"}));
  ASSERT_TRUE(run.Started()) << run.StartError();
  ASSERT_TRUE(run.WaitFor(test::PtyProcess::Stream::kStderr, waiting))
      << "stderr: " << run.Stderr();
  ASSERT_TRUE(run.SendInterruptChar());
  const RunResult result = run.Finish();
  EXPECT_FALSE(result.exited) << result.Describe();
  EXPECT_EQ(result.signal, SIGINT) << result.Describe();
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            waiting + "filmcall: test: stopped while waiting for the completion cell\n");
  EXPECT_EQ(CellValue(), std::string(1, '\0')) << "not preset";
}

}  // namespace
}  // namespace film
