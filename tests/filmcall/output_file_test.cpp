// The outputs written whole, in-process, each run in a temporary folder of
// its own: export -o (OutputFile fed by ExportFolder) and filmcat's writing
// of its output (tools::WriteOutput), through the fault wrapper of the file
// layer.
//
// - A fault at any one call: the run says so, and the old output is whole
//   (or, where only the flush of the folder failed after the rename, the
//   new one, and the run says that); no new file is left.
// - A kill at any call (every call from there on fails): the old output or
//   the new one, whole; at most one new file left, private (0600, or its
//   final mode, no wider than the old file's); the next run puts the new
//   output in place and removes it.
// - Names refused by kind, and nothing made for them.
#include "filmcall/output_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/folder.h"
#include "film_settings.h"
#include "filmcall/exit_status.h"
#include "filmcall/export.h"
#include "platform/files.h"
#include "tests/platform/host_folder.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/fault_files.h"
#include "tools/filmcat_output.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;
using test::FaultFiles;
using test::NamesIn;
using test::ReadFile;
using test::WriteFile;

constexpr mode_t kOldMode = 0640;
const std::string kOld = "the old output\r\n";

// What a run of a writer came to.
struct Outcome {
  bool done = false;      // it says the output is written
  bool replaced = false;  // it says the new output is in place all the same
};

// One writer of an output file: its name, the stem of its new files, and
// a run of it into `path` through `system` that writes `expected()`.
struct Writer {
  const char* name;
  const char* stem;
  std::function<Outcome(const std::string& path, files::System& system)> run;
  std::function<std::string()> expected;
};

// The catalogue export reads: enough entries for several writes.
void PutCatalogue(const fs::path& folder) {
  std::vector<std::string> titles;
  std::vector<std::string> notes;
  for (int n = 0; n < 4000; ++n) {
    titles.push_back("Film number " + std::to_string(n));
    notes.push_back(std::to_string(1900 + n % 120));
  }
  fs::create_directory(folder);
  WriteFile(folder / "film1.inf", test::ScrambledCatalogue(titles, {settings::kFilmlistKeyStart,
                                                                    settings::kFilmlistKeyPeriod}));
  WriteFile(folder / "film2.inf", test::ScrambledCatalogue(notes, {settings::kFilmlistKeyStart,
                                                                   settings::kFilmlistKeyPeriod}));
}

Outcome Export(const std::string& path, files::System& system) {
  const catalogue::CatalogueFolder folder("catalogue");
  OutputFile output(path, &folder.Files(), "filmcall", system);
  if (!output.CatalogueFile().empty() || output.Error() != 0) return {};
  std::ostringstream out;
  std::ostringstream err;
  const Reporter report("export", out, err);
  const int status = ExportFolder(folder, ExportFormat{},
                                  {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod},
                                  output.Stream(), report);
  if (status != kExitDone) return {};
  const int error = output.Commit();
  return {error == 0, output.Replaced()};
}

std::string Exported() {
  const catalogue::CatalogueFolder folder("catalogue");
  std::ostringstream out;
  std::ostringstream err;
  const Reporter report("export", out, err);
  EXPECT_EQ(ExportFolder(folder, ExportFormat{},
                         {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod}, out, report),
            kExitDone);
  return out.str();
}

std::string Scrambled() {
  std::string bytes;
  for (int n = 0; n < 20000; ++n) bytes += "scrambled line " + std::to_string(n) + "\r\n";
  return bytes;
}

Outcome Filmcat(const std::string& path, files::System& system) {
  const tools::Written written = tools::WriteOutput(path, Scrambled(), system);
  return {written.error == 0, written.replaced};
}

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"ExportToAFile", ".out.csv.filmcall-", Export, Exported},
      {"FilmcatScramble", ".out.csv.filmcat-", Filmcat, Scrambled},
  };
  return writers;
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<test::CurrentTemporaryFolder>("film-output");
    PutCatalogue("catalogue");
    fs::create_directory("out");
  }

  // The old output alone in out/.
  static void PutOld() {
    for (const auto& entry : fs::directory_iterator("out")) fs::remove(entry.path());
    WriteFile("out/out.csv", kOld);
    fs::permissions("out/out.csv", fs::perms(kOldMode));
  }

  // The new files in out/ of `stem`, with their modes.
  static std::vector<std::pair<std::string, mode_t>> Left(const char* stem) {
    std::vector<std::pair<std::string, mode_t>> left;
    for (const auto& entry : fs::directory_iterator("out")) {
      const std::string name = entry.path().filename().string();
      if (name == "out.csv") continue;
      struct stat info {};
      EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
      EXPECT_TRUE(files::IsTaggedName(name, stem)) << "an unknown file " << name;
      left.emplace_back(name, info.st_mode & 07777);
    }
    return left;
  }

  std::unique_ptr<test::CurrentTemporaryFolder> folder_;
};

struct SweepCase {
  const char* name;
  std::size_t writer;
  bool kill;
};

class OutputFileSweep : public OutputFileTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(OutputFileSweep, EveryFailedCallLeavesAWholeOutputAndNoNewFileThatMatters) {
  const Writer& writer = Writers()[GetParam().writer];
  const bool kill = GetParam().kill;
  const std::string expected = writer.expected();
  ASSERT_GT(expected.size(), 65536U) << "more than one write";
  PutOld();
  FaultFiles counter;
  const Outcome clean = writer.run("out/out.csv", counter);
  ASSERT_TRUE(clean.done);
  ASSERT_EQ(ReadFile("out/out.csv"), expected);
  ASSERT_EQ(fs::status("out/out.csv").permissions(), fs::perms(kOldMode));
  ASSERT_GT(counter.calls, 10U);
  test::SweepCalls(counter, kill, [&](FaultFiles& faulty) {
    PutOld();
    const Outcome run = writer.run("out/out.csv", faulty);
    const std::string now = ReadFile("out/out.csv");
    EXPECT_TRUE(now == kOld || now == expected) << "a torn output of " << now.size() << " bytes";
    const auto left = Left(writer.stem);
    if (!kill) {
      EXPECT_EQ(now, run.done || run.replaced ? expected : kOld);
      EXPECT_TRUE(left.empty()) << left.front().first << " is left";
      return;
    }
    ASSERT_LE(left.size(), 1U);
    for (const auto& [name, mode] : left) {
      EXPECT_TRUE(mode == 0600 || (mode & ~kOldMode) == 0) << name << " has mode " << std::oct << mode;
    }
    // The next run writes the output whole and takes the left file away.
    const Outcome next = writer.run("out/out.csv", files::HostSystem());
    EXPECT_TRUE(next.done);
    EXPECT_EQ(ReadFile("out/out.csv"), expected);
    EXPECT_TRUE(Left(writer.stem).empty());
  });
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OutputFileSweep,
    ::testing::Values(SweepCase{"ExportOnce", 0, false}, SweepCase{"ExportKill", 0, true},
                      SweepCase{"FilmcatOnce", 1, false}, SweepCase{"FilmcatKill", 1, true}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// A name that is no regular file of the user's own that may be written is
// refused by what it is, and nothing is made beside it.
TEST_F(OutputFileTest, ANameThatIsNoWritableFileIsRefusedByWhatItIs) {
  fs::create_directory("out/folder");
  WriteFile("out/read-only.csv", kOld);
  fs::permissions("out/read-only.csv", fs::perms(0444));
  fs::create_symlink("nowhere.csv", "out/dangling.csv");
  files::Fd socket(files::HostSystem(), ::socket(AF_UNIX, SOCK_STREAM, 0));
  const int listening = socket.get();
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "out/socket");
  EXPECT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  (void)socket.Close();
  const std::vector<std::string> before = test::NamesIn("out");
  struct Case {
    std::string path;
    int error;
    std::string problem;
  };
  const std::string onlyFiles = "; only a regular file is written, or standard output with -";
  const std::vector<Case> cases = {
      {"out/folder", EISDIR, "it is a folder" + onlyFiles},
      {"out/socket", EINVAL, "it is a socket" + onlyFiles},
      {"out/read-only.csv", EACCES, "it is read-only, and a read-only file is never replaced"},
      {"out/dangling.csv", ENOENT, std::strerror(ENOENT)},
      {"out/missing/out.csv", ENOENT, std::strerror(ENOENT)},
      {"out/", EISDIR, std::strerror(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FaultFiles spy;
    OutputFile output(c.path, nullptr, "filmcall", spy);
    EXPECT_EQ(output.Error(), c.error);
    EXPECT_EQ(output.Problem("-"), c.problem);
    EXPECT_EQ(test::NamesIn("out"), before);
    for (const std::string& call : spy.names) EXPECT_NE(call, "write");
  }
  EXPECT_EQ(ReadFile("out/read-only.csv"), kOld);
}

// The new output gets no more permissions than the file it replaces, and
// those of a new file under the umask where there was none.
TEST_F(OutputFileTest, TheNewOutputAllowsNoMoreThanTheOldOne) {
  const mode_t mask = ::umask(022);
  for (const auto& [old, expected] : {std::pair<int, mode_t>{0600, 0600}, {0664, 0644}, {-1, 0644}}) {
    SCOPED_TRACE(old);
    fs::remove("out/out.csv");
    if (old >= 0) {
      WriteFile("out/out.csv", kOld);
      fs::permissions("out/out.csv", fs::perms(old));
    }
    EXPECT_TRUE(Filmcat("out/out.csv", files::HostSystem()).done);
    struct stat info {};
    ASSERT_EQ(::stat("out/out.csv", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, expected);
  }
  ::umask(mask);
}

// Where permissions cannot be set (EPERM, ENOSYS, EOPNOTSUPP: FAT, a FAT
// stick through FUSE) export -o and filmcat write their outputs all the
// same, new ones and replacements.
TEST_F(OutputFileTest, WherePermissionsCannotBeSetTheOutputIsWrittenAllTheSame) {
  const mode_t mask = ::umask(022);
  for (const int error : {EPERM, ENOSYS, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(error));
    for (const bool replaces : {false, true}) {
      SCOPED_TRACE(replaces ? "replacing a file" : "a new file");
      fs::remove("out/out.csv");
      if (replaces) WriteFile("out/out.csv", kOld);
      FaultFiles system;
      system.permissionsError = error;
      EXPECT_TRUE(Export("out/out.csv", system).done);
      EXPECT_EQ(ReadFile("out/out.csv"), Exported());
      EXPECT_TRUE(Filmcat("out/out.csv", system).done);
      EXPECT_EQ(ReadFile("out/out.csv"), Scrambled());
      EXPECT_GT(std::count(system.names.begin(), system.names.end(), "chmod"), 0)
          << "no mode change was tried";
      EXPECT_EQ(NamesIn("out"), std::vector<std::string>{"out.csv"});
    }
  }
  ::umask(mask);
}

}  // namespace
}  // namespace film::call
