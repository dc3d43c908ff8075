// The built filmcall's progress line under a pseudo-terminal, with stand-in
// programs that make their files step by step, each step let go by the
// test once it has seen what it waits for: the line appears, is drawn
// again in place as the files grow, is erased before the result line, is
// never drawn while the program waits for keys, and never appears when
// standard error is no terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::Millis;
using test::PtyProcess;
using test::RunResult;
using test::WriteFile;

constexpr Millis kWait{10000};

// A shell function for the stand-ins: waits until the file $1 is there (the
// test lets the next step go), at most 20 s, else the stand-in fails.
const std::string kStep =
    "step() { n=0; while [ ! -e \"$1\" ]; do n=$((n+1)); [ $n -gt 400 ] && exit 9; "
    "sleep 0.05; done; }\n";
const std::string kSucceed = "printf '\\000' > completion.cell\n";

class ProgressE2e : public test::FilmcallFolder {
 protected:
  void SetUp() override {
    FilmcallFolder::SetUp();
    std::vector<test::Utf8Entry> entries;
    for (int i = 1; i <= 20; ++i) entries.push_back({"Film " + std::to_string(i), "1981"});
    WriteCatalogue(entries);
  }
  // Lets the stand-in's step `name` go.
  void Go(const std::string& name) const { WriteFile(dir_ / name, ""); }
  // A run with standard output and standard error on the terminal.
  [[nodiscard]] test::RunOptions OnTheTerminal(std::vector<std::string> args) const {
    test::RunOptions options = Call(std::move(args));
    options.outputToTerminal = true;
    return options;
  }
  // Runs `args` on the terminal, waiting for each of `drawn` in turn (as
  // drawn: after "\r\x1b[K") and then letting the step go1, go2, ... go;
  // the run's end.
  [[nodiscard]] RunResult RunInSteps(std::vector<std::string> args,
                                     const std::vector<std::string>& drawn) const {
    PtyProcess run(OnTheTerminal(std::move(args)));
    EXPECT_TRUE(run.Started()) << run.StartError();
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_TRUE(run.WaitForText("\r\x1b[K" + drawn[i], kWait))
          << test::Printable(run.Terminal());
      Go("go" + std::to_string(i + 1));
    }
    return run.Finish(kWait);
  }
};

TEST_F(ProgressE2e, ListShowsItsWorkFilesInPlaceAndErasesTheLineBeforeItsResult) {
  test::StandIn(bin_, "filmlist_testcell",
                kStep + "mkdir fil.fil || exit 8\nfor i in 1 2 3; do : > fil.fil/$i; done\n"
                        "step go1\nfor i in 4 5 6 7; do : > fil.fil/$i; done\n"
                        "step go2\nrm -r fil.fil\n" + kSucceed);
  const RunResult result =
      RunInSteps({"list"}, {"list: 3 of 20 entries...", "list: 7 of 20 entries..."});
  ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  const std::string& shown = result.terminal;
  const std::size_t first = shown.find("\r\x1b[Klist: 3 of 20 entries...");
  const std::size_t second = shown.find("\r\x1b[Klist: 7 of 20 entries...");
  const std::size_t done = shown.find("list: done");
  ASSERT_LT(first, second);
  ASSERT_LT(second, done);
  EXPECT_EQ(shown.substr(first, done - first).find('\n'), std::string::npos)
      << "drawn again on the same row: " << result.Describe();
  const std::size_t erased = shown.rfind("\r\x1b[K");
  EXPECT_EQ(shown.substr(erased), "\r\x1b[Klist: done\n") << result.Describe();
}

TEST_F(ProgressE2e, PackNamesTheFileItPacksAndItsPlaceAmongThePairs) {
  test::StandIn(bin_, "filmpack_testcell",
                kStep + "step go1\nprintf 'p1' > .n1 && mv .n1 film1\n"
                        "step go2\nprintf 'p2' > .n2 && mv .n2 film2\n" + kSucceed);
  const RunResult result =
      RunInSteps({"pack"}, {"pack: film1.inf (1 of 2)...", "pack: film2.inf (2 of 2)..."});
  ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  const std::size_t erased = result.terminal.rfind("\r\x1b[K");
  EXPECT_TRUE(result.terminal.substr(erased).starts_with("\r\x1b[Kpack: done"))
      << result.Describe();
}

TEST_F(ProgressE2e, NothingIsDrawnWhileTheProgramWaitsForKeys) {
  test::StandIn(bin_, "filmlist_testcell",
                kStep + "mkdir fil.fil || exit 8\nfor i in 1 2 3; do : > fil.fil/$i; done\n"
                        "step go1\nstty -icanon -echo < /dev/tty\n"
                        "printf 'Press Enter\\r\\n' > /dev/tty\n"
                        "for i in 4 5 6 7; do : > fil.fil/$i; done\n"
                        "step go2\nstty icanon echo < /dev/tty\nrm -r fil.fil\n" + kSucceed);
  PtyProcess run(OnTheTerminal({"list"}));
  ASSERT_TRUE(run.Started()) << run.StartError();
  ASSERT_TRUE(run.WaitForText("\r\x1b[Klist: 3 of 20 entries...", kWait))
      << test::Printable(run.Terminal());
  Go("go1");
  ASSERT_TRUE(run.WaitForText("Press Enter\r\n", kWait)) << test::Printable(run.Terminal());
  ASSERT_TRUE(run.WaitForLineInput(true, kWait));
  // Time for several looks at the grown work folder, which must draw nothing.
  std::this_thread::sleep_for(5 * std::chrono::milliseconds(200));
  Go("go2");
  const RunResult result = run.Finish(kWait);
  ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  const std::size_t wait = result.terminal.find("Press Enter\r\n");
  ASSERT_NE(wait, std::string::npos);
  EXPECT_EQ(result.terminal.substr(wait), "Press Enter\r\n\r\x1b[Klist: done\n")
      << result.Describe();
}

TEST_F(ProgressE2e, NoProgressWhenStandardErrorIsNoTerminal) {
  test::StandIn(bin_, "filmlist_testcell",
                "mkdir fil.fil || exit 8\nfor i in 1 2 3; do : > fil.fil/$i; done\n"
                "sleep 1.6\nrm -r fil.fil\n" + kSucceed);
  const RunResult result = test::Run(Call({"list"}), kWait);
  ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
  EXPECT_EQ(result.standardOutput, "list: done\n");
  for (const std::string* text : {&result.standardError, &result.terminal}) {
    EXPECT_EQ(text->find("entries..."), std::string::npos) << result.Describe();
    EXPECT_EQ(text->find("\x1b[K"), std::string::npos) << result.Describe();
  }
}

}  // namespace
}  // namespace film
