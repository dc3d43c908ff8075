// The built filmcall's import in a temporary folder: from standard input,
// refused for a folder another run holds (the test holds its lock) and for
// a file that is the folder's own film1.inf, with the old pair kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalogue/writer.h"
#include "film_settings.h"
#include "filmcall/catalogue_words.h"
#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/held_lock.h"
#include "tests/support/catalogue_writing.h"

namespace film::test {
namespace {

class ImportEndToEnd : public FilmcallFolder {
 protected:
  RunResult Shell(const std::string& line) {
    return test::Run(RunOptionsFor("/bin/sh", {"-c", line, (bin_ / "filmcall_testcell").string()}, false));
  }
};

TEST_F(ImportEndToEnd, StandardInputWritesThePair) {
  WriteFile(dir_ / "in.csv", "title,note\r\nAbc,def\r\n");
  const RunResult r = Shell("\"$0\" import - . < in.csv");
  ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
  EXPECT_NE(r.standardOutput.find("import: 1 entries written to film1.inf and film2.inf (0 moved)"),
            std::string::npos);
  const RunResult back = Shell("\"$0\" export .");
  EXPECT_EQ(back.standardOutput, "title,note\r\nAbc,def\r\n") << back.Describe();
}

TEST_F(ImportEndToEnd, ExportThenImportGivesTheFilesBackByteForByte) {
  // Umlauts, commas, quotes, semicolons, empty notes, and every byte a
  // plain line may hold (all but NUL, CR and LF), in short pieces; placed
  // by the writer with the build's key so that no line is cut.
  test::EntryList entries = {
      {"M\x81nchen, Stra\xE1" "e", ""}, {"\"Zitat\"; mit", "a,b;\"c\""}, {"", "nur Notiz"}};
  std::string piece;
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == '\r' || byte == '\n') continue;
    piece += static_cast<char>(byte);
    if (piece.size() == 5) {
      entries.push_back({piece, "n"});
      piece.clear();
    }
  }
  entries.push_back({piece, ""});
  const catalogue::WriteResult written = WriteEntries(
      dir_.string(), entries, LineKeys{settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod});
  ASSERT_EQ(written.outcome, catalogue::WriteResult::Outcome::kWritten)
      << call::DescribeRefusal(written.refusal);
  const std::string titles = ReadFile(dir_ / "film1.inf");
  const std::string notes = ReadFile(dir_ / "film2.inf");
  const RunResult r = Shell("\"$0\" export . > out.csv && \"$0\" import out.csv .");
  ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
  EXPECT_NE(r.standardOutput.find("(0 moved)"), std::string::npos) << r.Describe();
  EXPECT_TRUE(ReadFile(dir_ / "film1.inf") == titles);
  EXPECT_TRUE(ReadFile(dir_ / "film2.inf") == notes);
}

TEST_F(ImportEndToEnd, FolderAnotherRunHoldsIsRefused) {
  WriteFile(dir_ / "film1.inf", "old\r\n");
  WriteFile(dir_ / "film2.inf", "old\r\n");
  WriteFile(dir_ / "in.csv", "title,note\nA,b\n");
  const test::HeldFolderLock held(dir_);
  ASSERT_TRUE(held.Held());
  const RunResult r = Shell("\"$0\" import in.csv .");
  EXPECT_TRUE(r.exited && r.exitStatus == 2) << r.Describe();
  EXPECT_NE(r.standardError.find("filmcall: import: another run is working in this folder"),
            std::string::npos)
      << r.Describe();
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), "old\r\n");
}

TEST_F(ImportEndToEnd, OwnCatalogueFileIsRefusedAsInput) {
  WriteFile(dir_ / "FILM1.INF", "title,note\nA,b\n");
  WriteFile(dir_ / "film2.inf", "x\r\n");
  const RunResult r = Shell("\"$0\" import FILM1.INF .");
  EXPECT_TRUE(r.exited && r.exitStatus == 1) << r.Describe();
  EXPECT_NE(r.standardError.find("is the folder's own film1.inf"), std::string::npos)
      << r.Describe();
  EXPECT_EQ(ReadFile(dir_ / "FILM1.INF"), "title,note\nA,b\n");
}

// Only a regular file is read as the CSV: a named pipe with no writer is
// refused at once (opening it would wait for good), a folder too, and the
// old pair stays.
TEST_F(ImportEndToEnd, ANamedPipeOrAFolderAsTheCsvIsRefusedAtOnce) {
  WriteFile(dir_ / "film1.inf", "old\r\n");
  WriteFile(dir_ / "film2.inf", "old\r\n");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.csv").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.csv");
  for (const char* name : {"pipe.csv", "folder.csv"}) {
    const RunResult r = Shell("\"$0\" import " + std::string(name) + " .");
    EXPECT_TRUE(r.exited && r.exitStatus == 2) << name << "\n" << r.Describe();
    EXPECT_EQ(r.standardError, "filmcall: import: " + std::string(name) +
                                   " cannot be read: it is no regular file (use - for standard "
                                   "input); nothing written\n")
        << name;
    EXPECT_EQ(ReadFile(dir_ / "film1.inf"), "old\r\n") << name;
  }
}

TEST_F(ImportEndToEnd, WrongOptionValuesAreUsageErrors) {
  WriteFile(dir_ / "in.csv", "title,note\n");
  for (const std::string& line : {std::string("\"$0\" import --encoding latin5 in.csv ."),
                                  std::string("\"$0\" import --delimiter ab in.csv ."),
                                  std::string("\"$0\" import")}) {
    const RunResult r = Shell(line);
    EXPECT_TRUE(r.exited && r.exitStatus == 2) << line << "\n" << r.Describe();
  }
  EXPECT_FALSE(fs::exists(dir_ / "film1.inf"));
}

}  // namespace
}  // namespace film::test
