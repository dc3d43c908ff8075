// backup, check --manifest and restore run as a user runs them: the built
// filmcall_testcell on a temporary catalogue folder whose packed files the
// built filmpack made, a destination folder beside it, and the system's
// sha256sum as the second judge of every backup.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

namespace film {
namespace {

namespace fs = std::filesystem;
using test::NamesIn;
using test::ReadFile;
using test::RunResult;
using test::WriteFile;

constexpr std::time_t kNow = 1798140600;  // a fixed clock for the tests' build

std::string NameAt(std::time_t now) {
  std::tm local{};
  (void)::localtime_r(&now, &local);
  char text[32];
  (void)std::strftime(text, sizeof text, "film-%Y%m%d-%H%M%S", &local);
  return text;
}

class BackupEndToEnd : public test::FilmcallFolder {
 protected:
  void SetUp() override {
    FilmcallFolder::SetUp();
    std::mt19937 random(11);
    for (const char* name : {"film1.inf", "film2.inf"}) {
      std::string text;
      for (int line = 0; line < 400; ++line) {
        for (int i = 0; i < 30; ++i) text += static_cast<char>('a' + random() % 26);
        text += "\r\n";
      }
      WriteFile(dir_ / name, text);
    }
    const RunResult packed = test::RunPressingEnter(Call({"pack"}), 3);
    ASSERT_TRUE(packed.exited && packed.exitStatus == 0) << packed.Describe();
    std::string listing(5000, '\0');
    for (char& c : listing) c = static_cast<char>(random());
    WriteFile(dir_ / "fil.001", listing);
    std::string pattern = (fs::temp_directory_path() / "film-dest-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dest_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dest_, ignored);
    FilmcallFolder::TearDown();
  }

  [[nodiscard]] RunResult Filmcall(std::vector<std::string> args) const {
    return test::Run(Call(std::move(args), {"FILM_TEST_NOW=" + std::to_string(kNow)}));
  }

  // The catalogue files of the folder with their bytes (not the cell, nor
  // the folder's lock file).
  [[nodiscard]] std::map<std::string, std::string> Catalogue() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : NamesIn(dir_)) {
      if (name != "completion.cell" && name != kFolderLockFile) {
        files[name] = ReadFile(dir_ / name);
      }
    }
    return files;
  }

  // sha256sum -c SHA256SUMS in `backup`: its exit status.
  [[nodiscard]] static RunResult SystemCheck(const fs::path& backup) {
    return test::Run(test::RunOptionsIn("/usr/bin/sha256sum", {"-c", "SHA256SUMS"}, backup,
                                        false));
  }

  fs::path dest_;
};

TEST_F(BackupEndToEnd, EveryFlippedBitIsFoundAndARestoreGivesTheFolderBack) {
  const auto original = Catalogue();
  ASSERT_EQ(original.size(), 5U);
  const RunResult made = Filmcall({"backup", dest_.string()});
  ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.Describe();
  const fs::path backup = dest_ / NameAt(kNow);
  EXPECT_EQ(made.standardOutput, "backup: 5 files in " + backup.string() +
                                     " (sha256sum -c SHA256SUMS there checks it)\n");
  EXPECT_EQ(NamesIn(dest_), std::vector<std::string>{NameAt(kNow)});
  for (const auto& [name, bytes] : original) EXPECT_EQ(ReadFile(backup / name), bytes) << name;
  ASSERT_TRUE(fs::exists(dir_ / kFolderLockFile)) << "the backup took the folder's lock";
  EXPECT_FALSE(fs::exists(backup / kFolderLockFile)) << "the lock file is no catalogue file";
  EXPECT_EQ(SystemCheck(backup).exitStatus, 0) << SystemCheck(backup).Describe();
  const std::string manifest = (backup / "SHA256SUMS").string();
  const RunResult clean = Filmcall({"check", "--manifest", manifest, backup.string()});
  EXPECT_EQ(clean.exitStatus, 0) << clean.Describe();
  EXPECT_NE(clean.standardOutput.find("film1: matches, whole, 12800 bytes, CRC 0x"),
            std::string::npos) << clean.standardOutput;
  EXPECT_NE(clean.standardOutput.find("check: all 5 files match " + manifest + "\n"),
            std::string::npos) << clean.standardOutput;

  // One bit of each kind of file, at its start, middle and end.
  for (const char* name : {"film1.inf", "film2", "fil.001"}) {
    const std::string bytes = ReadFile(backup / name);
    for (const std::size_t at : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
      WriteFile(backup / name, flipped);
      const RunResult found = Filmcall({"check", "--manifest", manifest, backup.string()});
      EXPECT_EQ(found.exitStatus, 1) << name << " " << at << found.Describe();
      EXPECT_NE(found.standardOutput.find(std::string(name) + ": differs from " + manifest + "\n"),
                std::string::npos) << found.standardOutput;
      EXPECT_NE(SystemCheck(backup).exitStatus, 0) << name << " " << at;
      const RunResult refused = Filmcall({"restore", backup.string(), dir_.string()});
      EXPECT_EQ(refused.exitStatus, 1) << refused.Describe();
      EXPECT_NE(refused.standardError.find("differs from its SHA256SUMS; nothing was written"),
                std::string::npos) << refused.Describe();
      EXPECT_EQ(Catalogue(), original) << "a refused restore wrote into the folder";
    }
    WriteFile(backup / name, bytes);
  }
  fs::rename(backup / "film1", bin_ / "film1.kept");
  const RunResult missing = Filmcall({"check", "--manifest", manifest, backup.string()});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.standardOutput.find("film1: missing\n"), std::string::npos);
  fs::rename(bin_ / "film1.kept", backup / "film1");

  // The folder changed since: restored byte for byte, another file named.
  WriteFile(dir_ / "film1.inf", "a changed catalogue");
  fs::remove(dir_ / "film2");
  const RunResult dry = Filmcall({"restore", "--dry-run", backup.string(), dir_.string()});
  EXPECT_EQ(dry.exitStatus, 0) << dry.Describe();
  EXPECT_NE(dry.standardOutput.find("restore: film1.inf would be replaced\n"), std::string::npos)
      << dry.standardOutput;
  EXPECT_NE(dry.standardOutput.find("restore: film2 would be put back (it is not there now)\n"),
            std::string::npos) << dry.standardOutput;
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), "a changed catalogue") << "--dry-run wrote";
  WriteFile(dir_ / "film3.inf", "not in the backup");
  const RunResult restored = Filmcall({"restore", backup.string(), dir_.string()});
  EXPECT_EQ(restored.exitStatus, 0) << restored.Describe();
  EXPECT_NE(restored.standardOutput.find("restore: film3.inf is not in the backup; left as it is\n"),
            std::string::npos) << restored.standardOutput;
  auto now = Catalogue();
  EXPECT_EQ(now["film3.inf"], "not in the backup");
  now.erase("film3.inf");
  EXPECT_EQ(now, original);
}

TEST_F(BackupEndToEnd, ADestinationInsideTheFolderIsRefused) {
  fs::create_directories(dir_ / "safe" / "deeper");
  for (const fs::path& inside : {dir_, dir_ / "safe" / "deeper"}) {
    const RunResult refused = Filmcall({"backup", inside.string(), dir_.string()});
    EXPECT_EQ(refused.exitStatus, 1) << refused.Describe();
    EXPECT_NE(refused.standardError.find("lies inside the catalogue folder"), std::string::npos)
        << refused.Describe();
  }
  EXPECT_EQ(NamesIn(dir_ / "safe"), std::vector<std::string>{"deeper"});
  EXPECT_EQ(NamesIn(dir_ / "safe" / "deeper"), std::vector<std::string>{});
}

TEST_F(BackupEndToEnd, TwoBackupsInOneSecondGetTwoFolders) {
  const RunResult first = Filmcall({"backup", dest_.string(), dir_.string()});
  const RunResult second = Filmcall({"backup", dest_.string(), dir_.string()});
  ASSERT_EQ(first.exitStatus, 0) << first.Describe();
  ASSERT_EQ(second.exitStatus, 0) << second.Describe();
  EXPECT_EQ(NamesIn(dest_), (std::vector<std::string>{NameAt(kNow), NameAt(kNow) + "-2"}));
  EXPECT_NE(second.standardOutput.find(NameAt(kNow) + "-2 (sha256sum"), std::string::npos);
  EXPECT_EQ(SystemCheck(dest_ / NameAt(kNow)).exitStatus, 0);
  EXPECT_EQ(SystemCheck(dest_ / (NameAt(kNow) + "-2")).exitStatus, 0);
}

TEST_F(BackupEndToEnd, AFullDiskLeavesNoHalfBackup) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const fs::path small = dest_ / "small";
  fs::create_directory(small);
  if (::mount("film-test", small.c_str(), "tmpfs", 0, "size=24k") != 0) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  }
  const RunResult full = Filmcall({"backup", small.string(), dir_.string()});
  const auto left = NamesIn(small);
  (void)::umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(full.exitStatus, 1) << full.Describe();
  EXPECT_NE(full.standardError.find("No space left on device"), std::string::npos)
      << full.Describe();
  EXPECT_NE(full.standardError.find("nothing was left in"), std::string::npos);
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace film
