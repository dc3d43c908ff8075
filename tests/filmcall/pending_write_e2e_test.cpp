// What the built filmcall makes of a write killed between its replacements
// (left in-process by the catalogue writer through the fault wrapper, dead
// from the second putting in place on): where names are exchanged the new
// film1.inf beside the old film2.inf, where they cannot a film1.inf that is
// missing, its old file aside; an intent record names both. The owner's
// next command, a reader or a writer, completes the write and says so in
// one line before it does its own work. A user who cannot settle it (the
// record is another user's, the folder is read-only for that user) is told
// that the catalogue is between two versions: export prints no entry, list
// starts no filmlist and makes no fil.001, and the exit status says it
// failed. Those runs are made as another user through setpriv, as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "film_settings.h"
#include "platform/folder_lock.h"
#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/catalogue_writing.h"

namespace film::test {
namespace {

constexpr unsigned kUser = 4243;
const EntryList kOld = {{"Alt", "a"}, {"Older", "b"}};
const EntryList kNew = {{"Neu", "n"}, {"Neuer", "m"}, {"Am neuesten", "o"}};
constexpr const char* kNewCsv = "title,note\r\nNeu,n\r\nNeuer,m\r\nAm neuesten,o\r\n";

catalogue::WriteOptions Keys() {
  catalogue::WriteOptions options;
  options.keys = {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod};
  return options;
}

// Where the kill falls: the rename killed, and what it leaves.
struct Kill {
  const char* name;
  bool canExchange;
  std::size_t rename;
};
constexpr Kill kSecondExchange{"SecondExchange", true, 2};
constexpr Kill kTitlesAside{"TitlesAside", false, 3};

class PendingWriteEndToEnd : public FilmcallFolder {
 protected:
  // The catalogue `folder` left by a killed write of kNew over kOld.
  void LeaveTorn(const fs::path& folder, const Kill& kill) {
    ASSERT_EQ(WriteEntries(folder.string(), kOld, Keys()).outcome,
              catalogue::WriteResult::Outcome::kWritten);
    const std::string titles = ReadFile(folder / "film1.inf");
    const std::string notes = ReadFile(folder / "film2.inf");
    ASSERT_EQ(WriteEntries(folder.string(), kNew, Keys()).outcome,
              catalogue::WriteResult::Outcome::kWritten);
    newTitles_ = ReadFile(folder / "film1.inf");
    newNotes_ = ReadFile(folder / "film2.inf");
    const catalogue::WriteResult killed =
        KilledAtRename(folder, titles, notes, kNew, Keys(), kill.canExchange, kill.rename);
    ASSERT_FALSE(killed.pending.empty()) << killed.step;
    record_ = killed.pending;
    ASSERT_TRUE(fs::exists(folder / record_));
    ASSERT_EQ(kill.canExchange, fs::exists(folder / "film1.inf"));
    if (kill.canExchange) {
      ASSERT_TRUE(ReadFile(folder / "film1.inf") == newTitles_);
    }
    ASSERT_TRUE(ReadFile(folder / "film2.inf") == notes);
  }

  // The new pair and, beside it, no file a write leaves.
  void ExpectNewPair(const fs::path& folder) const {
    EXPECT_TRUE(ReadFile(folder / "film1.inf") == newTitles_);
    EXPECT_TRUE(ReadFile(folder / "film2.inf") == newNotes_);
    for (const std::string& name : NamesIn(folder)) {
      if (name == kFolderLockFile) continue;  // the folder's lock, which holds nothing
      EXPECT_FALSE(name.starts_with(".film") || name.starts_with(".filmcall")) << name << " left";
    }
  }

  // A run of the copied filmcall with `args` as user kUser, in the
  // catalogue directory.
  [[nodiscard]] RunOptions AsUser(std::vector<std::string> args) const {
    std::vector<std::string> arguments = {"--reuid=" + std::to_string(kUser),
                                          "--regid=" + std::to_string(kUser), "--clear-groups",
                                          "--", (bin_ / "filmcall_testcell").string()};
    arguments.insert(arguments.end(), args.begin(), args.end());
    RunOptions options = RunOptionsFor("/usr/bin/setpriv", std::move(arguments));
    options.environment = {"PATH=/usr/bin:/bin"};
    return options;
  }

  std::string newTitles_;
  std::string newNotes_;
  std::string record_;
};

// The one line of a completed write, for `command`.
std::string Completed(const std::string& command) {
  return "filmcall: " + command + ": completed an interrupted write of film1.inf and film2.inf\n";
}

struct OwnerCase {
  const char* name;
  Kill kill;
  std::vector<std::string> args;
  const char* output;  // standard output, exactly ("" for any)
};

class OwnersCommand : public PendingWriteEndToEnd,
                      public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(OwnersCommand, CompletesTheWriteInOneLineAndThenDoesItsWork) {
  const OwnerCase& c = GetParam();
  LeaveTorn(dir_, c.kill);
  if (HasFatalFailure()) return;
  const RunResult r = test::Run(Call(c.args));
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(r.exitStatus, 0) << r.Describe();
  EXPECT_EQ(r.standardError.rfind(Completed(c.args.front()), 0), 0U) << r.Describe();
  EXPECT_EQ(r.standardError.find("interrupted", Completed(c.args.front()).size()),
            std::string::npos)
      << r.Describe();
  if (*c.output != '\0') {
    EXPECT_EQ(r.standardOutput, c.output);
  }
  if (c.args.front() == "add") {
    const RunResult back = test::Run(Call({"export"}));
    EXPECT_EQ(back.standardOutput, std::string(kNewCsv) + "Dazu,d\r\n") << back.Describe();
    EXPECT_EQ(back.standardError, "");
  } else {
    ExpectNewPair(dir_);
  }
  // Settled once: the next command has nothing to say about it.
  const RunResult again = test::Run(Call({"export"}));
  EXPECT_EQ(again.exitStatus, 0) << again.Describe();
  EXPECT_EQ(again.standardError, "");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OwnersCommand,
    ::testing::Values(
        OwnerCase{"ExportAfterTheSecondExchange", kSecondExchange, {"export"}, kNewCsv},
        OwnerCase{"ExportWithTheTitlesAside", kTitlesAside, {"export"}, kNewCsv},
        OwnerCase{"AddAfterTheSecondExchange", kSecondExchange, {"add", "Dazu", "d"}, ""},
        OwnerCase{"AddWithTheTitlesAside", kTitlesAside, {"add", "Dazu", "d"}, ""},
        OwnerCase{"ListAfterTheSecondExchange", kSecondExchange, {"list"}, "list: done\n"},
        OwnerCase{"FindWithTheTitlesAside", kTitlesAside, {"find", "neuer"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Who cannot settle it, and why.
struct ReaderCase {
  const char* name;
  bool foldersOwner;  // kUser owns the folder, its files and the record
  unsigned mode;      // of the folder
  const char* why;    // in every refusal
};

class ReaderBetweenVersions : public PendingWriteEndToEnd,
                              public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderBetweenVersions, IsToldSoAndGetsNoTornPairUntilTheOwnerRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can act as another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  const ReaderCase& c = GetParam();
  fs::permissions(dir_, fs::perms(0755));
  if (const std::string closed = ShareWith(kUser); !closed.empty()) GTEST_SKIP() << closed;
  LeaveTorn(dir_, kSecondExchange);
  if (HasFatalFailure()) return;
  if (c.foldersOwner) {
    for (const std::string& name : NamesIn(dir_)) {
      ASSERT_EQ(::lchown((dir_ / name).c_str(), kUser, kUser), 0) << name;
    }
    ASSERT_EQ(::chown(dir_.c_str(), kUser, kUser), 0);
  }
  WriteFile(dir_ / "empty.csv", "");  // for import --dry-run: only a regular file is read
  fs::permissions(dir_ / "empty.csv", fs::perms(0644));
  fs::permissions(dir_, fs::perms(c.mode));
  const std::vector<std::string> before = NamesIn(dir_);
  const std::string between = "the catalogue is between two versions: a write of it was "
                              "interrupted, and its record " + record_ + " is still in the folder; ";

  // Every command reads the pair as trouble: exit status 2.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export"}, std::vector<std::string>{"export", "--format", "jsonl"},
        std::vector<std::string>{"find", "neu"}, std::vector<std::string>{"dupes"},
        std::vector<std::string>{"import", "--dry-run", "empty.csv"}}) {
    const RunResult r = test::Run(AsUser(args));
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.exitStatus, 2) << r.Describe();
    EXPECT_EQ(r.standardOutput, "") << r.Describe();
    EXPECT_EQ(r.standardError.rfind("filmcall: " + args.front() + ": " + between, 0), 0U)
        << r.Describe();
    EXPECT_NE(r.standardError.find(c.why), std::string::npos) << r.Describe();
  }
  const RunResult list = test::Run(AsUser({"list"}));
  ASSERT_TRUE(list.exited) << list.Describe();
  EXPECT_EQ(list.exitStatus, 2) << list.Describe();
  EXPECT_EQ(list.standardError.rfind("list: failed (" + between, 0), 0U) << list.Describe();
  EXPECT_NE(list.standardError.find("; filmlist_testcell was not started)\n"), std::string::npos)
      << list.Describe();
  // Nothing is made or settled; a user who may write the folder may have
  // made its lock file, which holds nothing.
  std::vector<std::string> after = NamesIn(dir_);
  std::erase(after, std::string(kFolderLockFile));
  EXPECT_EQ(after, before) << "no fil.001, nothing settled";

  // The owner of the record, in a folder it may write, mends it.
  fs::permissions(dir_, fs::perms(c.foldersOwner ? 0755 : c.mode));
  const RunResult mended = test::Run(c.foldersOwner ? AsUser({"export"}) : Call({"export"}));
  ASSERT_TRUE(mended.exited) << mended.Describe();
  EXPECT_EQ(mended.exitStatus, 0) << mended.Describe();
  EXPECT_EQ(mended.standardError, Completed("export"));
  EXPECT_EQ(mended.standardOutput, kNewCsv);
  ExpectNewPair(dir_);
  fs::permissions(dir_, fs::perms(0755));
}

INSTANTIATE_TEST_SUITE_P(
    Users, ReaderBetweenVersions,
    ::testing::Values(
        ReaderCase{"AnotherUsersRecord", false, 01777,
                   "it is the record of root (uid 0), and a filmcall command that root (uid 0) "
                   "runs in this folder completes or undoes it"},
        ReaderCase{"AFolderTheOwnerMayNotWrite", true, 0555,
                   "this run may not write the folder (Permission denied); once it may, any "
                   "filmcall command run in this folder completes or undoes it"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace film::test
