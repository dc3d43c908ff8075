// The settling every command does first, in-process: what a killed writer
// left (a torn pair and its record, a missing film1.inf whose old file lies
// aside, an old file an earlier version laid aside) is completed, undone or
// put back under the folder lock and said in one line; what cannot be
// settled (the lock held by another run, another user's record, a folder
// that cannot be listed) is returned as between two versions, with the
// files left as they are.
#include "filmcall/pending_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "film_settings.h"
#include "platform/folder_lock.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_writing.h"
#include "tests/support/fault_files.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;
using State = InterruptedWrite::State;

enum class Left : std::uint8_t { kNothing, kTornPair, kMissingTitles, kLegacyAside, kOthersRecord };
// Who takes the folder lock: the hook itself, the caller (passing it), or
// another run, which holds it throughout.
enum class Lock : std::uint8_t { kByTheHook, kCallers, kHeldElsewhere };

struct HookCase {
  const char* name;
  Left left;
  Lock lock;
  bool listFails;
  State state;
  const char* said;   // all that goes to err
  const char* why;    // a part of `why` ("" for none)
  const char* after;  // "old", "new" or "torn": what the folder holds then
};

class PendingWriteTest : public test::CatalogueDirectory,
                         public ::testing::WithParamInterface<HookCase> {
 protected:
  void SetUp() override {
    test::CatalogueDirectory::SetUp();
    fs::remove(Cell());
    catalogue::WriteOptions options;
    options.keys = {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod};
    options_ = options;
    ASSERT_EQ(test::WriteEntries(dir_.string(), {{"Alt", "a"}, {"Older", "b"}}, options_).outcome,
              catalogue::WriteResult::Outcome::kWritten);
    oldTitles_ = ReadFile(dir_ / "film1.inf");
    oldNotes_ = ReadFile(dir_ / "film2.inf");
    ASSERT_EQ(test::WriteEntries(dir_.string(), kNew, options_).outcome,
              catalogue::WriteResult::Outcome::kWritten);
    newTitles_ = ReadFile(dir_ / "film1.inf");
    newNotes_ = ReadFile(dir_ / "film2.inf");
    WriteFile(dir_ / "film1.inf", oldTitles_);
    WriteFile(dir_ / "film2.inf", oldNotes_);
  }

  void Leave(Left left) {
    switch (left) {
      case Left::kNothing:
        return;
      case Left::kTornPair:
      case Left::kOthersRecord:
        ASSERT_FALSE(test::KilledAtRename(dir_, oldTitles_, oldNotes_, kNew, options_, true, 2)
                         .pending.empty());
        break;
      case Left::kMissingTitles:
        ASSERT_FALSE(test::KilledAtRename(dir_, oldTitles_, oldNotes_, kNew, options_, false, 3)
                         .pending.empty());
        ASSERT_FALSE(fs::exists(dir_ / "film1.inf"));
        break;
      case Left::kLegacyAside:
        fs::rename(dir_ / "film1.inf", dir_ / ".film1.inf.filmcall-old-0a1b2c3d");
        break;
    }
    if (left == Left::kOthersRecord) {
      for (const std::string& name : test::NamesIn(dir_)) {
        if (name.starts_with(".filmcall-intent-")) {
          ASSERT_EQ(::chown((dir_ / name).c_str(), 65534, 65534), 0);
        }
      }
    }
  }

  [[nodiscard]] std::string Holds() const {
    const std::string titles = ReadFile(dir_ / "film1.inf");
    const std::string notes = ReadFile(dir_ / "film2.inf");
    if (titles == oldTitles_ && notes == oldNotes_) return "old";
    if (titles == newTitles_ && notes == newNotes_) return "new";
    if (titles == newTitles_ && notes == oldNotes_) return "torn";
    return "something else";
  }

  const test::EntryList kNew = {{"Neu", "n"}, {"Neuer", "m"}, {"Am neuesten", "o"}};
  catalogue::WriteOptions options_;
  std::string oldTitles_;
  std::string oldNotes_;
  std::string newTitles_;
  std::string newNotes_;
};

TEST_P(PendingWriteTest, SettlesWhatItMayAndNamesWhatStays) {
  const HookCase& c = GetParam();
  if (c.left == Left::kOthersRecord && ::geteuid() != 0) {
    GTEST_SKIP() << "only the superuser can give a record away";
  }
  Leave(c.left);
  if (HasFatalFailure()) return;
  test::FaultFiles system;
  files::Folder folder;
  ASSERT_EQ(files::OpenFolder(system, AT_FDCWD, dir_.string(), folder), 0);
  system.Reset();
  // The folder's calls go through `system` from here.
  // cppcheck-suppress unreadVariable
  if (c.listFails) system.failAt = 1;
  const files::Fd held(files::HostSystem(),
                       ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int other = held.get();
  ASSERT_GE(other, 0);
  if (c.lock == Lock::kHeldElsewhere) {
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  }
  std::optional<catalogue::FolderLock> callers;
  if (c.lock == Lock::kCallers) {
    callers.emplace(catalogue::LockCatalogueFolder(folder.Descriptor()));
    ASSERT_TRUE(callers->Taken());
  }
  std::ostringstream out;
  std::ostringstream err;
  const Reporter report("export", out, err);
  const InterruptedWrite found =
      SettleInterruptedWrite(report, folder, callers ? &*callers : nullptr);
  EXPECT_EQ(found.state, c.state);
  EXPECT_EQ(err.str(), c.said);
  if (*c.why == '\0') {
    EXPECT_TRUE(found.why.empty()) << found.why;
  } else {
    EXPECT_EQ(found.why.rfind("the ", 0), 0U) << found.why;
    EXPECT_NE(found.why.find(c.why), std::string::npos) << found.why;
  }
  EXPECT_EQ(Holds(), c.after);
  // Settled, the folder holds the pair and nothing else but its lock file,
  // which only a settling makes.
  if (c.state != State::kPending) {
    std::vector<std::string> names = test::NamesIn(dir_);
    std::erase(names, std::string(kFolderLockFile));
    EXPECT_EQ(names, (std::vector<std::string>{"film1.inf", "film2.inf"}));
  }
}

constexpr const char* kCompleted =
    "filmcall: export: completed an interrupted write of film1.inf and film2.inf\n";
constexpr const char* kBetween =
    "the catalogue is between two versions: a write of it was interrupted, and its record "
    ".filmcall-intent-";

INSTANTIATE_TEST_SUITE_P(
    Cases, PendingWriteTest,
    ::testing::Values(
        HookCase{"NothingLeft", Left::kNothing, Lock::kByTheHook, false, State::kNone, "", "", "old"},
        HookCase{"TornPair", Left::kTornPair, Lock::kByTheHook, false, State::kSettled, kCompleted, "",
                 "new"},
        HookCase{"MissingTitlesUnderTheCallersLock", Left::kMissingTitles, Lock::kCallers, false,
                 State::kSettled, kCompleted, "", "new"},
        HookCase{"LockHeldElsewhere", Left::kTornPair, Lock::kHeldElsewhere, false,
                 State::kPending, "", "another run is working in this folder", "torn"},
        HookCase{"LockHeldElsewhereNamesTheRecord", Left::kTornPair, Lock::kHeldElsewhere, false,
                 State::kPending, "", kBetween, "torn"},
        HookCase{"OthersRecord", Left::kOthersRecord, Lock::kByTheHook, false, State::kPending, "",
                 "it is the record of ", "torn"},
        HookCase{"EarlierVersionsAsideFile", Left::kLegacyAside, Lock::kByTheHook, false,
                 State::kSettled,
                 "filmcall: export: put back film1.inf, which a write of an earlier version had "
                 "left as .film1.inf.filmcall-old-0a1b2c3d\n",
                 "", "old"},
        HookCase{"FolderThatCannotBeListed", Left::kNothing, Lock::kByTheHook, true, State::kPending,
                 "", "the folder could not be listed", "old"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace film::call
