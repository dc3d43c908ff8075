// unpack of the built filmcall never undoes a user's work: a text file that
// differs from what its packed file gives (edited since the last pack, or
// its packed file changed), one beside a damaged packed file and one
// filmpack cannot replace are named and kept, the other pairs unpacked, and
// the run ends with 1 unless --replace-changed is given; filmpack meets no
// pair that filmcall knows will fail, and waits for Enter only where a
// packed file is missing, as it always has.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunResult;
using test::WriteFile;

std::string Text(int n) { return "Titel " + std::to_string(n) + "\r\n"; }
std::string Name(int n, bool text) {
  return "film" + std::to_string(n) + (text ? ".inf" : "");
}

// Gives `file` a modification time `seconds` after that of `other`.
void LaterThan(const fs::path& file, const fs::path& other, int seconds) {
  fs::last_write_time(file, fs::last_write_time(other) + std::chrono::seconds(seconds));
}

struct GuardCase {
  const char* name;
  // What the user did after the pack, in the catalogue folder.
  std::function<void(const fs::path&)> change;
  std::vector<std::string> args;
  int enters;  // the waits for Enter filmpack makes
  int status;
  std::string standardError;
  std::vector<int> kept;   // the text files that keep what the change left
  bool started;            // filmpack was started
};

class UnpackGuard : public test::FilmcallFolder,
                    public ::testing::WithParamInterface<GuardCase> {
 protected:
  // All five text files, packed.
  void Packed() {
    for (int n = 1; n <= 5; ++n) WriteFile(dir_ / Name(n, true), Text(n));
    const RunResult packed = test::Run(Call({"pack"}));
    ASSERT_TRUE(packed.exited && packed.exitStatus == 0) << packed.Describe();
  }

  // The work folders of unpack left in the catalogue folder.
  [[nodiscard]] std::vector<std::string> WorkFolders() const {
    std::vector<std::string> left;
    for (const std::string& name : Names()) {
      if (name.starts_with(".filmcall-unpack-")) left.push_back(name);
    }
    return left;
  }
};

const std::string kHint =
    "; to replace the changed ones by what their packed files give: filmcall unpack "
    "--replace-changed";

TEST_P(UnpackGuard, KeepsWhatThePackedFileWouldNotGiveBack) {
  const GuardCase& c = GetParam();
  Packed();
  c.change(dir_);
  std::vector<std::string> before(6);
  for (int n = 1; n <= 5; ++n) {
    if (fs::exists(dir_ / Name(n, true))) before[n] = ReadFile(dir_ / Name(n, true));
  }
  std::vector<std::string> args = {"unpack"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult result = test::RunPressingEnter(Call(args), c.enters);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, c.status) << result.Describe();
  EXPECT_EQ(result.standardError, c.standardError) << result.Describe();
  EXPECT_EQ(result.standardOutput, c.status == 0 ? "unpack: done\n" : "") << result.Describe();
  EXPECT_EQ(result.terminal.find("ERROR"), std::string::npos) << result.Describe();
  if (!c.started) {
    EXPECT_EQ(result.terminal, "") << "nothing was started";
  }
  for (int n = 1; n <= 5; ++n) {
    if (!fs::exists(dir_ / Name(n, false)) && before[n].empty()) continue;
    const bool kept = std::find(c.kept.begin(), c.kept.end(), n) != c.kept.end();
    EXPECT_EQ(ReadFile(dir_ / Name(n, true)), kept ? before[n] : Text(n)) << Name(n, true);
  }
  EXPECT_EQ(WorkFolders(), std::vector<std::string>{});
}

// The edited film1.inf newer than film1, film5.inf removed since the pack:
// filmpack makes it anew beside the kept one.
void Edited(const fs::path& dir) {
  WriteFile(dir / "film1.inf", Text(1) + "Neu\r\n");
  LaterThan(dir / "film1.inf", dir / "film1", 10);
  fs::remove(dir / "film5.inf");
}

const std::string kEditedNote =
    "filmcall: unpack: film1.inf differs from what film1 gives (first difference at byte 10) "
    "and is newer than film1: it is kept\n";

INSTANTIATE_TEST_SUITE_P(
    Pairs, UnpackGuard,
    ::testing::Values(
        GuardCase{"AnEditedTextFile", Edited, {}, 0, 1,
                  kEditedNote +
                      "unpack: failed (film1.inf was kept; film2.inf, film3.inf, film4.inf "
                      "and film5.inf were unpacked" + kHint + ")\n",
                  {1}, true},
        GuardCase{"AnEditedTextFileReplacedAsAsked", Edited, {"--replace-changed"}, 0, 0,
                  "filmcall: unpack: film1.inf differs from what film1 gives (first "
                  "difference at byte 10) and is newer than film1: it is replaced, as "
                  "--replace-changed asks\n",
                  {}, true},
        // A changed byte that still forms a whole stream, which check
        // cannot see: here film3 holds what film4 gives.
        GuardCase{"APackedFileThatGivesOtherText",
                  [](const fs::path& dir) {
                    fs::copy_file(dir / "film4", dir / "film3",
                                  fs::copy_options::overwrite_existing);
                    LaterThan(dir / "film3", dir / "film3.inf", 10);
                  },
                  {}, 0, 1,
                  "filmcall: unpack: film3.inf differs from what film3 gives (first "
                  "difference at byte 7) and is not newer than film3: it is kept\n"
                  "unpack: failed (film3.inf was kept; film1.inf, film2.inf, film4.inf and "
                  "film5.inf were unpacked" + kHint + ")\n",
                  {3}, true},
        GuardCase{"ADamagedPackedFile",
                  [](const fs::path& dir) {
                    std::string packed = ReadFile(dir / "film2");
                    packed.resize(packed.size() / 2);
                    WriteFile(dir / "film2", packed);
                  },
                  {}, 0, 1,
                  "filmcall: unpack: film2 is damaged (the stream ends before its end code): "
                  "film2.inf is kept\n"
                  "unpack: failed (film2.inf was kept; film1.inf, film3.inf, film4.inf and "
                  "film5.inf were unpacked)\n",
                  {2}, true},
        // Text files copied from a CD without chmod: filmpack would print
        // its disk error twice for each.
        GuardCase{"ReadOnlyTextFiles",
                  [](const fs::path& dir) {
                    for (const char* name : {"film1.inf", "film4.inf"}) {
                      fs::permissions(dir / name, fs::perms(0444));
                    }
                  },
                  {}, 0, 1,
                  "filmcall: unpack: film1.inf is read-only, so filmpack_testcell cannot "
                  "replace it: it is kept\n"
                  "filmcall: unpack: film4.inf is read-only, so filmpack_testcell cannot "
                  "replace it: it is kept\n"
                  "unpack: failed (film1.inf and film4.inf were kept; film2.inf, film3.inf "
                  "and film5.inf were unpacked)\n"
                  "filmcall: unpack: to make them writable: chmod u+w -- 'film1.inf' "
                  "'film4.inf'\n",
                  {1, 4}, true},
        // A missing packed file is skipped by filmpack, with its wait for
        // Enter, in the work folder as in the catalogue folder.
        GuardCase{"AMissingPackedFileBesideAnEditedOne",
                  [](const fs::path& dir) {
                    Edited(dir);
                    fs::remove(dir / "film4");
                  },
                  {}, 1, 1,
                  kEditedNote +
                      "filmcall: unpack: film4 is not in this folder; filmpack_testcell will "
                      "say so and wait for Enter\n"
                      "unpack: failed (film1.inf was kept; film2.inf, film3.inf and film5.inf "
                      "were unpacked; film4 was not there" + kHint + ")\n",
                  {1, 4}, true},
        // Every pair kept: nothing is started.
        GuardCase{"NothingLeftToUnpack",
                  [](const fs::path& dir) {
                    for (int n = 2; n <= 5; ++n) {
                      fs::remove(dir / Name(n, false));
                      fs::remove(dir / Name(n, true));
                    }
                    WriteFile(dir / "film1.inf", "Anders\r\n");
                    LaterThan(dir / "film1", dir / "film1.inf", 10);
                  },
                  {}, 0, 1,
                  "filmcall: unpack: film1.inf differs from what film1 gives (first "
                  "difference at byte 1) and is not newer than film1: it is kept\n"
                  "unpack: failed (film1.inf was kept; nothing else to unpack, so "
                  "filmpack_testcell was not started" + kHint + ")\n",
                  {1}, false}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

// The unpacked text file gets no more permissions than its packed file and
// the text file it replaces, as filmpack gives them in the folder itself.
TEST_F(UnpackGuard, AnUnpackedTextFileAllowsNoMoreThanItsFiles) {
  Packed();
  Edited(dir_);
  fs::permissions(dir_ / "film5", fs::perms(0640));
  fs::permissions(dir_ / "film3.inf", fs::perms(0600));
  const RunResult result = test::Run(Call({"unpack"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1) << result.Describe();
  EXPECT_EQ(fs::status(dir_ / "film5.inf").permissions() & fs::perms(0077),
            fs::status(dir_ / "film5").permissions() & fs::perms(0077) & ~fs::perms(0022))
      << "no more than film5 and the umask allow";
  EXPECT_EQ(fs::status(dir_ / "film3.inf").permissions() & fs::perms(0077), fs::perms(0));
  EXPECT_EQ(ReadFile(dir_ / "film3.inf"), Text(3));
}

// A work folder that a killed unpack left is removed by the next one that
// needs one, saying so; another user's entry there or a subfolder keeps it.
TEST_F(UnpackGuard, AStoppedRunsWorkFolderIsRemoved) {
  Packed();
  Edited(dir_);
  const fs::path left = dir_ / ".filmcall-unpack-0a1b2c3d";
  fs::create_directory(left);
  WriteFile(left / "film1", ReadFile(dir_ / "film1"));
  WriteFile(left / "film1.inf", "halb");
  const fs::path other = dir_ / ".filmcall-unpack-0a1b2c3e";
  fs::create_directories(other / "sub");
  const RunResult result = test::Run(Call({"unpack"}));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 1) << result.Describe();
  EXPECT_EQ(result.standardError.substr(0, result.standardError.find('\n') + 1),
            "filmcall: unpack: removed the work folder .filmcall-unpack-0a1b2c3d that a "
            "stopped unpack left in this folder\n");
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(other / "sub"));
}

}  // namespace
}  // namespace film
