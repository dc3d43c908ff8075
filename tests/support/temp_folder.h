// A fresh temporary folder per test, removed afterwards, with its
// descriptor as filmcall holds a catalogue folder; and a catalogue of given
// entries written into it by the real writer. Shared by the in-process tests
// of the rooms that read or write a catalogue folder.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/cp437.h"
#include "lister/scramble.h"
#include "tests/support/catalogue_writing.h"

namespace film::test {

namespace fs = std::filesystem;

class TempDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "filmcall-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (folder_ >= 0) ::close(folder_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The directory's descriptor, as filmcall holds its catalogue folder.
  int Folder() {
    if (folder_ < 0) folder_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(folder_, 0);
    return folder_;
  }
  // Writes `entries` (title and note in UTF-8) as the folder's catalogue,
  // with the line keys `keys`, through the catalogue writer.
  void PutEntries(const std::vector<std::pair<std::string, std::string>>& entries,
                  LineKeys keys) const {
    EntryList cp437;
    for (const auto& [title, note] : entries) {
      cp437.emplace_back();
      ASSERT_EQ(catalogue::AppendUtf8AsCp437(title, cp437.back().title), std::string_view::npos)
          << title;
      ASSERT_EQ(catalogue::AppendUtf8AsCp437(note, cp437.back().note), std::string_view::npos)
          << note;
    }
    catalogue::WriteOptions options;
    options.keys = keys;
    options.keepOrder = false;
    ASSERT_EQ(WriteEntries(dir_.string(), cp437, options).outcome,
              catalogue::WriteResult::Outcome::kWritten);
  }
  fs::path dir_;
  int folder_ = -1;
};

}  // namespace film::test
