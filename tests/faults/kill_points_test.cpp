// Runs killed between the steps of a replacement, on the real platform: a
// child process runs filmpack or filmlist in-process on a PosixPlatform
// wrapped in a FaultPlatform, whose action at the chosen call kills the
// child (SIGKILL) before that call is made. The next run in the folder must
// work whatever the killed one left: under the umask 0277 (a new file then
// has no write bit at all, from before its first byte) and over old outputs
// of mode 0464 (no owner write bit, which a new file gets back from the
// umask), where a left new file of a fixed name once blocked every later
// run. A new file the killed run left has its
// final permissions whatever the step it was killed at.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lister/filmlist.h"
#include "packer/filmpack.h"
#include "platform/posix_platform.h"
#include "tests/platform/host_folder.h"
#include "tests/support/access_codes.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/deadline.h"
#include "tests/support/fault_platform.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using Op = FaultPlatform::Op;

constexpr std::uint8_t kKeyStart = 253;
constexpr std::uint16_t kKeyPeriod = 5;

// Where a run is killed: before call `nth` of `op`, or before the next call
// of `op` after call `afterNth` of `after` (when `after` is set).
struct KillPoint {
  const char* name;
  Op op;
  std::uint64_t nth = 1;
  std::optional<Op> after = std::nullopt;
  bool replaced = false;  // the output was put in place before the kill
};

// One folder set-up: the umask of both runs and the old outputs' mode.
struct Setting {
  const char* name;
  mode_t umask;
  int oldMode;     // -1: no old outputs
  mode_t final;    // what a new output ends with under it
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// True for the name of a new file of either program.
bool IsNewFile(const std::string& name) {
  const std::size_t dash = name.rfind('-');
  return name.starts_with('.') && dash != std::string::npos &&
         (name.substr(0, dash).ends_with(".filmpack-new") ||
          name.substr(0, dash).ends_with(".filmlist-new"));
}

std::vector<std::string> NewFilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (IsNewFile(name)) names.push_back(name);
  }
  return names;
}

// Runs one program in a child in `dir` under `umask`, killed at `kill` when
// given. Returns the exit status, or -signal when the child was killed.
int RunChild(const fs::path& dir, bool filmlist, mode_t umask,
             const std::optional<KillPoint>& kill) {
  const pid_t child = ::fork();
  if (child == 0) {
    (void)::setsid();  // no terminal: the console goes to standard error
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    ::umask(umask);
    std::string program = filmlist ? "filmlist" : "filmpack";
    std::string code = test::CodeText(filmlist ? test::kFilmlistTestCode : test::kFilmpackTestCode);
    // argv points into it until the exec.
    // cppcheck-suppress variableScope
    std::string word = "packen";
    std::vector<char*> argv = {program.data(), code.data()};
    if (!filmlist) argv.push_back(word.data());
    argv.push_back(nullptr);
    PosixPlatform posix(static_cast<int>(argv.size() - 1), argv.data(), "completion.cell");
    FaultPlatform platform(posix);
    if (kill) {
      const auto die = [] { ::kill(::getpid(), SIGKILL); };
      if (kill->after) {
        platform.OnCall(*kill->after, kill->nth, [&platform, die, op = kill->op] {
          platform.OnCall(op, platform.Counted(op) + 1, die);
        });
      } else {
        platform.OnCall(kill->op, kill->nth, die);
      }
    }
    const int status =
        filmlist ? FilmlistMain(platform, test::kFilmlistTestCode, {kKeyStart, kKeyPeriod})
                 : FilmpackMain(platform, test::kFilmpackTestCode);
    ::_exit(status & 0xFF);
  }
  int status = 0;
  if (child < 0 || !test::ReapWithin(child, &status)) return -1000;  // overdue: killed
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

const std::vector<Setting> kSettings = {
    {"umask 0277", 0277, -1, 0400},
    {"old outputs of mode 0464", 022, 0464, 0644},
};

class KillPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LeaveControllingTerminal();
    reference_ = std::make_unique<test::CurrentTemporaryFolder>("film-kill-reference");
    folder_ = std::make_unique<test::CurrentTemporaryFolder>("film-kill");
  }
  void TearDown() override {
    folder_.reset();
    reference_.reset();
  }

  // The catalogue of both programs, inputs of mode 0644, and old outputs.
  static void Fill(const fs::path& dir, const Setting& setting) {
    WriteFile(
        dir / "film1.inf",
        test::ScrambledCatalogue({"Das Boot", "Aguirre", "Stroszek"}, {kKeyStart, kKeyPeriod}),
        0644);
    WriteFile(dir / "film2.inf",
              test::ScrambledCatalogue({"1981", "1972", "1977"}, {kKeyStart, kKeyPeriod}), 0644);
    for (int pair = 3; pair <= 5; ++pair) {
      WriteFile(dir / ("film" + std::to_string(pair) + ".inf"),
                std::string(3000 + static_cast<std::size_t>(pair), static_cast<char>('a' + pair)),
                0644);
    }
    if (setting.oldMode >= 0) {
      for (int pair = 1; pair <= 5; ++pair) {
        WriteFile(dir / ("film" + std::to_string(pair)), "an old packed file",
                  static_cast<mode_t>(setting.oldMode));
      }
      WriteFile(dir / "fil.001", "an old listing\r\n", static_cast<mode_t>(setting.oldMode));
    }
  }

  // What a whole run leaves in each output.
  std::map<std::string, std::string> Reference(bool filmlist, const Setting& setting) {
    const fs::path dir = reference_->path();
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    Fill(dir, setting);
    EXPECT_EQ(RunChild(dir, filmlist, setting.umask, std::nullopt), 0);
    std::map<std::string, std::string> outputs;
    for (const std::string& name : Outputs(filmlist)) outputs[name] = ReadFile(dir / name);
    return outputs;
  }

  static std::vector<std::string> Outputs(bool filmlist) {
    if (filmlist) return {"fil.001"};
    return {"film1", "film2", "film3", "film4", "film5"};
  }

  // Kills a run at each point in turn, then runs the program again.
  void Sweep(bool filmlist, const std::vector<KillPoint>& points) {
  const fs::path dir = folder_->path();
  for (const Setting& setting : kSettings) {
    const auto whole = Reference(filmlist, setting);
    for (const KillPoint& point : points) {
      SCOPED_TRACE(std::string(setting.name) + ", killed " + point.name);
      for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
      Fill(dir, setting);
      ASSERT_EQ(RunChild(dir, filmlist, setting.umask, point), -SIGKILL);
      const std::vector<std::string> left = NewFilesIn(dir);
      // Every point but the first and the last leaves the new file behind.
      const bool leaves = point.op != Op::kCreateReplacement && !point.replaced;
      EXPECT_EQ(left.size(), leaves ? 1u : 0u);
      if (left.size() == 1) {
        struct stat info {};
        ASSERT_EQ(::stat((dir / left.front()).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, setting.final);
      }

      // The work folder fil.fil a killed filmlist leaves is a matter of its
      // own, not of the new files: it is taken away here.
      if (filmlist) {
        std::error_code ignored;
        fs::permissions(dir / "fil.fil", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir / "fil.fil", ignored);
      }
      fs::remove(dir / "completion.cell");
      EXPECT_EQ(RunChild(dir, filmlist, setting.umask, std::nullopt), 0);
      EXPECT_EQ(NewFilesIn(dir), std::vector<std::string>{});
      for (const auto& [name, bytes] : whole) EXPECT_EQ(ReadFile(dir / name), bytes) << name;
      // An output put in place by the killed run under a umask that takes
      // the owner's write bit is read-only, so the later run may not
      // replace it (the read-only attribute): then it is no whole run.
      // Otherwise the later run is whole.
      const bool readOnly = point.replaced && (setting.final & S_IWUSR) == 0;
      const std::string cell = ReadFile(dir / "completion.cell");
      EXPECT_EQ(cell, readOnly ? std::string() : std::string(1, '\0'));
    }
  }
}

  std::unique_ptr<test::CurrentTemporaryFolder> reference_;
  std::unique_ptr<test::CurrentTemporaryFolder> folder_;
};

// The steps of one replacement, each a point to kill the run at, and then
// `last`, the point right after the rename (which differs by program).
std::vector<KillPoint> ReplacementSteps(const KillPoint& last) {
  return {
      {.name = "before the new file is made", .op = Op::kCreateReplacement},
      {.name = "before its permissions are limited", .op = Op::kLimitPermissions},
      {.name = "before its first write", .op = Op::kWrite, .after = Op::kCreateReplacement},
      {.name = "before its flush", .op = Op::kFlush},
      {.name = "before its close", .op = Op::kClose, .after = Op::kFlush},
      {.name = "before it is put in place", .op = Op::kReplace},
      last,
  };
}

TEST_F(KillPoints, FilmpackWorksAfterAKillAtEveryStepOfAReplacement) {
  Sweep(false, ReplacementSteps(
                   {.name = "after its rename", .op = Op::kOpen, .nth = 2, .replaced = true}));
}

TEST_F(KillPoints, FilmlistWorksAfterAKillAtEveryStepOfAReplacement) {
  Sweep(true, ReplacementSteps(
                  {.name = "after its rename", .op = Op::kFlushFolder, .replaced = true}));
}

}  // namespace
}  // namespace film
