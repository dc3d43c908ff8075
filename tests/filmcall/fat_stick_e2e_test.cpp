// filmcall's writing commands and filmcat on a FAT stick mounted through
// FUSE (fusefat), where the kernel has no FAT of its own: a mode cannot be
// set there (fchmod answers ENOSYS), and a descriptor that wrote a file
// reads zeros when it reads it back. add, edit, remove, import, export -o,
// backup from the stick, restore onto it and filmcat scramble each write
// what they would write on a local disk, and a backup onto the stick is
// whole or fails saying why, as root and as another user
// (for whom root mounted the stick for everyone); skipped with the reason
// without root, /dev/fuse or the tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "film_settings.h"
#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/fat_stick.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunResult;
using test::WriteFile;

constexpr unsigned kNobody = 65534;

struct StickUser {
  const char* name;
  const char* umask;  // the mount's
  unsigned uid;       // 0: root itself
};

class FatStickE2e : public test::FilmcallFolder, public ::testing::WithParamInterface<StickUser> {
 protected:
  void PutCatalogue(const fs::path& folder, const std::vector<std::string>& titles) {
    const LineKeys keys{settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod};
    std::vector<std::string> notes;
    for (std::size_t n = 1; n <= titles.size(); ++n) notes.push_back(std::to_string(1970 + n));
    WriteFile(folder / "film1.inf", test::ScrambledCatalogue(titles, keys));
    WriteFile(folder / "film2.inf", test::ScrambledCatalogue(notes, keys));
  }

  // Runs `program` with `args` in `folder` as the case's user.
  RunResult RunIn(const fs::path& folder, const std::string& program,
                  std::vector<std::string> args) const {
    test::RunOptions options = CallFrom(folder, std::move(args));
    options.program = program;
    if (GetParam().uid != 0) options = test::AsUserBySetpriv(options, GetParam().uid);
    RunResult result = test::Run(options);
    EXPECT_TRUE(result.exited) << result.Describe();
    return result;
  }
  RunResult Filmcall(const fs::path& folder, std::vector<std::string> args) const {
    return RunIn(folder, (bin_ / "filmcall_testcell").string(), std::move(args));
  }

  // The entries of `folder` but the lock file: no new file or record left.
  static std::vector<std::string> Left(const fs::path& folder) {
    std::vector<std::string> left;
    for (const std::string& name : test::NamesIn(folder)) {
      if (name.starts_with('.') && name != kFolderLockFile) left.push_back(name);
    }
    return left;
  }
};

TEST_P(FatStickE2e, EveryWritingCommandWritesWhereNoModeCanBeSet) {
  const StickUser& user = GetParam();
  const test::FatStick stick(user.umask);
  if (!stick.Ready()) GTEST_SKIP() << stick.Why();
  const fs::path& s = stick.Root();
  const fs::path backups = bin_ / "backups";
  fs::create_directory(backups);
  fs::permissions(backups, fs::perms(0777));
  fs::copy_file(FILMCAT_BINARY, bin_ / "filmcat");
  if (user.uid != 0) {
    fs::permissions(dir_, fs::perms(0777));
    fs::permissions(bin_ / "filmcat", fs::perms(0755));
    if (const std::string why = ShareWith(user.uid); !why.empty()) GTEST_SKIP() << why;
  }
  PutCatalogue(s, {"Die Insel", "Das Bot", "Solaris"});
  WriteFile(s / "rows.csv", "title,note\nNosferatu,1922\nStroszek,1977\nSolaris,1972\n");

  const auto done = [](const RunResult& result) {
    EXPECT_EQ(result.exitStatus, 0) << result.Describe();
    EXPECT_EQ(result.standardError, "") << result.Describe();
  };
  done(Filmcall(s, {"add", "Aguirre", "1972"}));
  done(Filmcall(s, {"edit", "2", "--title", "Das Boot"}));
  done(Filmcall(s, {"remove", "1"}));
  RunResult exported = Filmcall(s, {"export"});
  done(exported);
  EXPECT_EQ(exported.standardOutput, "title,note\r\nDas Boot,1972\r\nSolaris,1973\r\nAguirre,1972\r\n");
  done(Filmcall(s, {"import", "rows.csv"}));
  exported = Filmcall(s, {"export"});
  EXPECT_EQ(exported.standardOutput, "title,note\r\nNosferatu,1922\r\nStroszek,1977\r\nSolaris,1972\r\n");
  done(Filmcall(s, {"export", "-o", "out.csv"}));
  EXPECT_EQ(ReadFile(s / "out.csv") + "", exported.standardOutput);

  // A backup of the stick on a local disk, restored onto the stick.
  const std::string stickPair = ReadFile(s / "film1.inf") + ReadFile(s / "film2.inf");
  done(Filmcall(s, {"backup", backups.string()}));
  const std::vector<std::string> made = test::NamesIn(backups);
  ASSERT_EQ(made.size(), 1U);
  done(Filmcall(s, {"add", "Fitzcarraldo", "1982"}));
  done(Filmcall(s, {"restore", (backups / made.front()).string(), "."}));
  EXPECT_EQ(ReadFile(s / "film1.inf") + ReadFile(s / "film2.inf"), stickPair);

  // A backup of a local catalogue onto the stick: whole, or, where the FUSE
  // file system renames a folder without what it holds (fusefat does), a
  // failure that says so and leaves nothing, never a success.
  PutCatalogue(dir_, {"Herz aus Glas"});
  fs::create_directory(s / "backups");
  const RunResult onto = Filmcall(dir_, {"backup", (s / "backups").string()});
  const std::vector<std::string> onStick = test::NamesIn(s / "backups");
  if (onto.exitStatus == 0) {
    ASSERT_EQ(onStick.size(), 1U);
    EXPECT_EQ(ReadFile(s / "backups" / onStick.front() / "film1.inf"),
              ReadFile(dir_ / "film1.inf"));
    EXPECT_EQ(Left(s / "backups" / onStick.front()), std::vector<std::string>{});
  } else {
    EXPECT_EQ(onto.exitStatus, 2) << onto.Describe();
    EXPECT_NE(onto.standardError.find("this file system cannot rename a folder whole; nothing "
                                      "was left in"),
              std::string::npos)
        << onto.Describe();
    EXPECT_EQ(onStick, std::vector<std::string>{});
  }

  WriteFile(s / "plain.txt", "Kaspar Hauser\n");
  const RunResult scrambled =
      RunIn(s, (bin_ / "filmcat").string(), {"scramble", "plain.txt", "scrambled.inf"});
  EXPECT_EQ(scrambled.exitStatus, 0) << scrambled.Describe();
  EXPECT_EQ(ReadFile(s / "scrambled.inf").size(), std::string("Kaspar Hauser\r\n").size());

  EXPECT_EQ(Left(s), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Users, FatStickE2e,
    ::testing::Values(StickUser{"Root", "022", 0}, StickUser{"AnotherUser", "000", kNobody}),
    [](const ::testing::TestParamInfo<StickUser>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace film
