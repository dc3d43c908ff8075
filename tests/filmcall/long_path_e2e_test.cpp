// Every command of the built filmcall on a catalogue folder whose path is
// longer than the system takes in one call (PATH_MAX): the folder is opened
// step by step and then used by its descriptor, so each command works there
// as anywhere else.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/filmcall/filmcall_folder.h"

namespace film::test {
namespace {

// The depth and the length of each folder's name: 41 names of 121 bytes
// make a path of about 5,000 bytes.
constexpr int kDepth = 41;
constexpr std::size_t kNameLength = 121;

class LongPath : public FilmcallFolder {
 protected:
  void SetUp() override {
    FilmcallFolder::SetUp();
    levels_.push_back(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(levels_.back(), 0);
    path_ = ".";
    for (int depth = 1; depth <= kDepth; ++depth) {
      std::string name = "d" + std::to_string(depth);
      name.resize(kNameLength, 'x');
      ASSERT_EQ(::mkdirat(levels_.back(), name.c_str(), 0755), 0);
      levels_.push_back(::openat(levels_.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_GE(levels_.back(), 0);
      names_.push_back(name);
      path_ += "/" + name;
    }
    ASSERT_GT(path_.size(), static_cast<std::size_t>(PATH_MAX));
    // All five text files, so that pack waits for no Enter.
    for (const char* file : {"film1.inf", "film2.inf", "film3.inf", "film4.inf", "film5.inf"}) {
      const int fd = ::openat(levels_.back(), file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "A\r\n", 3), 3);
      ::close(fd);
    }
  }

  // The chain is removed by descriptors, which the fixture's own clean-up,
  // by names, could not do past PATH_MAX.
  void TearDown() override {
    const bool whole = std::all_of(levels_.begin(), levels_.end(), [](int fd) { return fd >= 0; });
    if (whole && levels_.size() == names_.size() + 1 && !levels_.empty()) {
      const int deepest = ::dup(levels_.back());
      if (DIR* entries = deepest >= 0 ? ::fdopendir(deepest) : nullptr) {
        std::vector<std::string> files;
        while (const dirent* entry = ::readdir(entries)) {
          const std::string name = entry->d_name;
          if (name != "." && name != "..") files.push_back(name);
        }
        ::closedir(entries);
        for (const std::string& file : files) (void)::unlinkat(levels_.back(), file.c_str(), 0);
      }
      for (std::size_t i = names_.size(); i-- > 0;) {
        (void)::unlinkat(levels_[i], names_[i].c_str(), AT_REMOVEDIR);
      }
    }
    for (const int fd : levels_) {
      if (fd >= 0) ::close(fd);
    }
    FilmcallFolder::TearDown();
  }

  std::vector<int> levels_;        // the descriptors of dir_ and each folder below it
  std::vector<std::string> names_;  // each folder's name
  std::string path_;                // the catalogue folder's path from dir_
};

TEST_F(LongPath, EveryCommandWorksInAFolderPastPathMax) {
  struct Case {
    std::vector<std::string> args;  // the command, then its operands before the folder
    int status;
  };
  fs::create_directory(dir_ / "backups");
  WriteFile(dir_ / "in.csv", "title,note\nDas Boot,1981\nM,1931\n");
  const std::vector<std::vector<std::string>> commands = {
      {"test"}, {"list"}, {"show"}, {"export"}, {"add", "B", "n"},
      {"find", "b"}, {"dupes"}, {"edit", "1", "--title", "A"}, {"remove", "2"},
      {"import", (dir_ / "in.csv").string()}, {"pack"}, {"check"}, {"unpack"},
      {"backup", (dir_ / "backups").string()}};
  const auto run = [&](std::vector<std::string> args) {
    const std::string command = args.front();
    args.push_back(path_);
    const RunResult result = test::Run(Call(args));
    ASSERT_TRUE(result.exited) << command << "\n" << result.Describe();
    EXPECT_EQ(result.exitStatus, 0) << command << "\n" << result.Describe();
    EXPECT_EQ(result.standardError.find(std::strerror(ENAMETOOLONG)), std::string::npos)
        << command << "\n" << result.Describe();
  };
  for (const std::vector<std::string>& args : commands) run(args);
  // The backup just made, put back into the folder.
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(dir_ / "backups")) backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1U);
  run({"restore", backups.front().string()});
}

}  // namespace
}  // namespace film::test
