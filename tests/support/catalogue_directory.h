// The ground of every end-to-end test: a fresh temporary catalogue directory
// per test, holding a completion cell preset to 0xFF (the programs built for
// these tests keep their cell in the directory they run in), and small file
// helpers. The directory is removed afterwards, read-only files included.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace film::test {

namespace fs = std::filesystem;

// The whole file; "" when it cannot be read.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class CatalogueDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "film-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    WriteFile(Cell(), "\xFF");
  }

  void TearDown() override {
    std::error_code ignored;
    // Links are left alone: their targets may lie outside the directory.
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      if (entry.is_symlink(ignored)) continue;
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add,
                      ignored);
    }
    fs::remove_all(dir_, ignored);
  }

  [[nodiscard]] fs::path Cell() const { return dir_ / "completion.cell"; }
  // The cell's bytes: "\xFF" while no program wrote it, "\0" after success.
  [[nodiscard]] std::string CellValue() const { return ReadFile(Cell()); }

  // The names in the directory, sorted.
  [[nodiscard]] std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

}  // namespace film::test
