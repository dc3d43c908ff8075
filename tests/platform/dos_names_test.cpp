// DOS-name resolution on a temporary directory tree: exact names, names
// copied from DOS media in upper case, mixed case in directories, both
// separators, missing directories on the way.
#include "platform/dos_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace film {
namespace {

namespace fs = std::filesystem;

class DosNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the XXXXXX, so it needs a writable string, and root_
    // takes the pattern only after the call.
    std::string pattern =
        (fs::temp_directory_path() / "film-names-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // DUP beside Dup and exact.txt beside Exact.txt need a file system that tells letter case
    // apart.
    for (const char* file : {"FILM1.INF", "FIL.FIL/1", "Data/Sub/Notes.TXT",
                             "exact.txt", "Exact.txt", "DUP", "Dup",
                             "\xC4.TXT"}) {
      const fs::path path = root_ / file;
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    }
  }
  // With the error code overload a removal that fails does not throw out of the clean-up.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
};

TEST_F(DosNames, ResolvesComponentByComponentIgnoringAsciiCase) {
  struct Case {
    const char* name;
    const char* path;  // relative to the directory; nullptr: the name itself
    bool exists;
    DosError error;
  };
  // Of several names that match without case, the smallest by byte value wins: EXACT.TXT gives
  // Exact.txt since 'E' (0x45) sorts before 'e' (0x65), and dup gives DUP. An exact match goes
  // before that. A missing last component is no error and keeps the spelling asked for, but a
  // missing or non-folder component before it ends the walk there: data\missing\x gives
  // Data/missing and kPathNotFound.
  const Case cases[] = {
      {"exact.txt", "exact.txt", true, DosError::kNone},
      {"Exact.txt", "Exact.txt", true, DosError::kNone},
      {"EXACT.TXT", "Exact.txt", true, DosError::kNone},  // smallest match
      {"film1.inf", "FILM1.INF", true, DosError::kNone},
      {"fil.fil\\1", "FIL.FIL/1", true, DosError::kNone},
      {"fil.fil/1", "FIL.FIL/1", true, DosError::kNone},
      {"fil.fil\\\\1", "FIL.FIL/1", true, DosError::kNone},
      {"data\\SUB\\notes.txt", "Data/Sub/Notes.TXT", true, DosError::kNone},
      {"DATA\\sub", "Data/Sub", true, DosError::kNone},
      {"fil.fil\\", "FIL.FIL", true, DosError::kNone},
      {"dup", "DUP", true, DosError::kNone},
      {"fil.fil\\2", "FIL.FIL/2", false, DosError::kNone},
      {"fil.001", "fil.001", false, DosError::kNone},
      {"\xC4.txt", "\xC4.TXT", true, DosError::kNone},
      {"\xE4.TXT", "\xE4.TXT", false, DosError::kNone},  // no folding above 0x7F
      {"missing\\1", "missing", false, DosError::kPathNotFound},
      {"data\\missing\\x", "Data/missing", false, DosError::kPathNotFound},
      {"film1.inf\\x", "FILM1.INF", false, DosError::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResolvedName got = ResolveDosName(root_.string(), c.name);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.exists, c.exists);
    EXPECT_EQ(got.path, (root_ / c.path).string());
  }
}

TEST_F(DosNames, RelativeToTheCurrentDirectoryAndFromTheRoot) {
  const fs::path before = fs::current_path();
  // The current directory belongs to the whole process, so it is set back right after the call,
  // before the results are checked and before TearDown removes root_.
  fs::current_path(root_);
  const ResolvedName relative = ResolveDosName("", "fil.fil\\1");
  fs::current_path(before);
  EXPECT_EQ(relative.path, "FIL.FIL/1");
  EXPECT_TRUE(relative.exists);

  std::string absolute = root_.string() + "\\data\\sub";
  // A name that starts with a separator is resolved from the root, and the directory argument
  // plays no part in the result.
  const ResolvedName fromRoot = ResolveDosName("ignored", absolute);
  EXPECT_EQ(fromRoot.path, (root_ / "Data/Sub").string());
  EXPECT_TRUE(fromRoot.exists);

  EXPECT_EQ(ResolveDosName("", "\\").path, "/");
  const ResolvedName empty = ResolveDosName(root_.string(), "");
  EXPECT_EQ(empty.path, "");
  EXPECT_FALSE(empty.exists);
}

}  // namespace
}  // namespace film
