// filmcall in-process: the completion cell as the calling side prepares and reads it, with the
// refusals that keep a forged or planted cell from passing as success.
#include "filmcall/cell.h"
#include "filmcall/cell_holders.h"
#include "filmcall/cell_refusal.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/filmcall/in_process.h"

namespace film::call {
namespace {

// --- The completion cell -------------------------------------------------------

TEST(FilmcallCellPath, ExpandsTheUserAndPlacesARelativeCellInTheDirectory) {
  EXPECT_EQ(CellPath("/dev/shm/film-completion-{uid}", "cat", 1234),
            "/dev/shm/film-completion-1234");
  EXPECT_EQ(CellPath("completion.cell", "old/cat", 7), "old/cat/completion.cell");
  EXPECT_EQ(CellPath("cells/{uid}/c", ".", 0), "./cells/0/c");
}

using CellStatus = CellResult::Status;

class FilmcallCell : public TempDirectory {
 protected:
  std::string Cell() const { return (dir_ / "cell").string(); }
};

// PrepareCell with a lock that is given up at once, and no note expected.
CellResult Prepare(const std::string& path) {
  CellLock lock;
  std::ostringstream note;
  const CellResult result = PrepareCell(path, lock, Reporter("pack", note, note));
  EXPECT_EQ(note.str(), "") << path;
  return result;
}

// Writes every character to a descriptor at once, so that a note reaches
// the reader while its writer still waits.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    const char byte = static_cast<char>(c);
    return ::write(fd_, &byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  int fd_;
};

// True when another open of `path` can take the exclusive lock now.
bool Lockable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return locked;
}

TEST_F(FilmcallCell, PrepareCreatesAMissingCellForItsUserAlone) {
  ASSERT_EQ(Prepare(Cell()).status, CellStatus::kOk);
  EXPECT_EQ(ReadFile(Cell()), "\xFF");
  struct stat info {};
  ASSERT_EQ(::stat(Cell().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(FilmcallCell, PrepareTurnsAStaleSuccessIntoThePresetAndReadSeesIt) {
  WriteFile(Cell(), std::string(1, '\0'));
  CellResult read = ReadCell(Cell());
  ASSERT_EQ(read.status, CellStatus::kOk);
  EXPECT_EQ(read.value, 0);
  ASSERT_EQ(Prepare(Cell()).status, CellStatus::kOk);
  read = ReadCell(Cell());
  ASSERT_EQ(read.status, CellStatus::kOk);
  EXPECT_EQ(read.value, kCellPreset);
}

TEST_F(FilmcallCell, ReadReportsAMissingOrEmptyCell) {
  const CellResult missing = ReadCell(Cell());
  EXPECT_EQ(missing.status, CellStatus::kSystemError);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_FALSE(fs::exists(Cell()));
  WriteFile(Cell(), "");
  EXPECT_EQ(ReadCell(Cell()).status, CellStatus::kEmpty);
}

// Cells that must be refused by both sides, and left exactly as they are:
// something planted at the path could otherwise pass a stale or forged 0.
TEST_F(FilmcallCell, RefusesPlantedCellsWithoutTouchingThem) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& cell, const fs::path& elsewhere)> plant;
    CellStatus expected;
  };
  const std::vector<Case> cases = {
      {"symbolic link to a file",
       [](const fs::path& cell, const fs::path& elsewhere) {
         WriteFile(elsewhere, std::string(1, '\0'));
         fs::create_symlink(elsewhere, cell);
       },
       CellStatus::kSymbolicLink},
      {"dangling symbolic link",
       [](const fs::path& cell, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere, cell);
       },
       CellStatus::kSymbolicLink},
      {"directory",
       [](const fs::path& cell, const fs::path&) { fs::create_directory(cell); },
       CellStatus::kNotRegular},
      {"FIFO (must not block)",
       [](const fs::path& cell, const fs::path&) {
         ASSERT_EQ(::mkfifo(cell.c_str(), 0600), 0);
       },
       CellStatus::kFifo},
      {"writable by the group",
       [](const fs::path& cell, const fs::path&) {
         WriteFile(cell, std::string(1, '\0'));
         fs::permissions(cell, fs::perms(0620));
       },
       CellStatus::kOpenToOthers},
      {"writable by others",
       [](const fs::path& cell, const fs::path&) {
         WriteFile(cell, std::string(1, '\0'));
         fs::permissions(cell, fs::perms(0602));
       },
       CellStatus::kOpenToOthers},
  };
  for (const Case& c : cases) {
    const fs::path cell = dir_ / c.label;
    const fs::path elsewhere = dir_ / (std::string(c.label) + ".target");
    c.plant(cell, elsewhere);
    const bool targetBefore = fs::exists(elsewhere);
    const std::string before = fs::is_regular_file(cell) ? ReadFile(cell) : "";
    EXPECT_EQ(Prepare(cell.string()).status, c.expected) << c.label;
    EXPECT_EQ(ReadCell(cell.string()).status, c.expected) << c.label;
    EXPECT_EQ(fs::exists(elsewhere), targetBefore) << c.label;
    if (targetBefore) {
      EXPECT_EQ(ReadFile(elsewhere), std::string(1, '\0')) << c.label;
    }
    if (!fs::is_symlink(cell) && fs::is_regular_file(cell)) {
      EXPECT_EQ(ReadFile(cell), before) << c.label;
    }
  }
}

TEST_F(FilmcallCell, RefusesACellOfAnotherUser) {
  WriteFile(Cell(), std::string(1, '\0'));
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only the superuser can give the cell to another user";
  }
  ASSERT_EQ(::chown(Cell().c_str(), 4242, 4242), 0);
  EXPECT_EQ(Prepare(Cell()).status, CellStatus::kOtherOwner);
  EXPECT_EQ(ReadCell(Cell()).status, CellStatus::kOtherOwner);
  EXPECT_EQ(ReadFile(Cell()), std::string(1, '\0'));
}

// The lock is held from the preset until the lock is given up, and a
// refused cell is neither locked nor kept.
TEST_F(FilmcallCell, PrepareHoldsTheCellLockUntilItIsGivenUp) {
  {
    CellLock lock;
    std::ostringstream note;
    ASSERT_EQ(PrepareCell(Cell(), lock, Reporter("pack", note, note)).status, CellStatus::kOk);
    EXPECT_TRUE(lock.Held());
    EXPECT_FALSE(Lockable(Cell()));
    EXPECT_EQ(ReadCell(Cell()).value, kCellPreset);
  }
  EXPECT_TRUE(Lockable(Cell()));
  fs::permissions(Cell(), fs::perms(0622));
  CellLock refused;
  std::ostringstream note;
  EXPECT_EQ(PrepareCell(Cell(), refused, Reporter("pack", note, note)).status,
            CellStatus::kOpenToOthers);
  EXPECT_FALSE(refused.Held());
}

// A second calling program waits for the lock, saying so once, and presets
// the cell only once the first has given it up.
TEST_F(FilmcallCell, ASecondPrepareWaitsForTheLockAndSaysSo) {
  WriteFile(Cell(), std::string(1, '\0'));
  // The first calling program's lock, given up by closing.
  struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
    void GiveUp() {
      ::close(fd);
      fd = -1;
    }
  } first{::open(Cell().c_str(), O_RDWR | O_CLOEXEC)};
  const int held = first.fd;
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const Child child = StartChild([&](int out) {
    ::close(held);  // a copy would keep the test's lock alive
    DescriptorBuffer buffer(out);
    std::ostream note(&buffer);
    CellLock lock;
    const CellResult result = PrepareCell(Cell(), lock, Reporter("pack", note, note));
    note << (result.status == CellStatus::kOk ? "ok" : "refused") << std::flush;
  });
  ASSERT_GE(child.pid, 0);
  std::string report;
  ASSERT_TRUE(ReadFromChild(child, report, false)) << test::Overdue("no line of the waiting child");
  EXPECT_EQ(report, HeldByThisTest(Cell()));
  EXPECT_EQ(ReadFile(Cell()), std::string(1, '\0')) << "preset while the lock was held";
  first.GiveUp();
  ASSERT_TRUE(ReadFromChild(child, report, true)) << test::Overdue("the child did not end");
  ASSERT_TRUE(EndChild(child)) << test::Overdue("the child did not end");
  EXPECT_TRUE(report.ends_with("\nok")) << report;
  EXPECT_EQ(ReadFile(Cell()), "\xFF");
}

// A cell removed and made again while the second calling program waited for
// its lock: once the old file's lock is given up, the second opens the cell
// the path names now and presets that one, so its run can be judged by it.
TEST_F(FilmcallCell, ACellReplacedDuringTheWaitIsOpenedAgain) {
  WriteFile(Cell(), std::string(1, '\0'));
  const int held = ::open(Cell().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const Child child = StartChild([&](int out) {
    ::close(held);  // a copy would keep the test's lock alive
    DescriptorBuffer buffer(out);
    std::ostream note(&buffer);
    CellLock lock;
    const CellResult result = PrepareCell(Cell(), lock, Reporter("pack", note, note));
    struct stat named {};
    const bool same = ::lstat(Cell().c_str(), &named) == 0 && named.st_ino == result.inode &&
                      named.st_dev == result.device;
    note << (result.status != CellStatus::kOk ? "refused" : same ? "ok" : "another file")
         << std::flush;
  });
  ASSERT_GE(child.pid, 0);
  std::string report;
  ASSERT_TRUE(ReadFromChild(child, report, false)) << test::Overdue("no line of the waiting child");
  EXPECT_EQ(report, HeldByThisTest(Cell()));
  // The child has opened the old file and waits for its lock (or is about to).
  fs::remove(Cell());
  WriteFile(Cell(), std::string(1, '\0'));
  fs::permissions(Cell(), fs::perms(0600));
  ::close(held);
  ASSERT_TRUE(ReadFromChild(child, report, true)) << test::Overdue("the child did not end");
  ASSERT_TRUE(EndChild(child)) << test::Overdue("the child did not end");
  EXPECT_TRUE(report.ends_with("\nok")) << report;
  EXPECT_EQ(ReadFile(Cell()), "\xFF") << "the cell at the path was preset";
}

// The user's runtime folder appears while a calling program waits for the
// lock of the fallback cell: once it holds that lock it chooses again, as
// the programs will, lets the fallback go and presets the new cell, so that
// a good run is not read from a cell nobody wrote.
TEST_F(FilmcallCell, TheCellIsChosenAgainOnceTheLockIsHeld) {
  const fs::path runtime = dir_ / "run";
  const std::string setting = (runtime / "cell").string() + ":" + Cell();
  WriteFile(Cell(), std::string(1, '\0'));
  fs::permissions(Cell(), fs::perms(0600));
  const int held = ::open(Cell().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const Child child = StartChild([&](int out) {
    ::close(held);  // a copy would keep the test's lock alive
    DescriptorBuffer buffer(out);
    std::ostream note(&buffer);
    const int folder = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    CellPlace place;
    CellLock lock;
    const CellResult result =
        PrepareChosenCell(setting, folder, dir_.string(), ::getuid(), place, lock,
                          Reporter("pack", note, note));
    note << (result.status == CellStatus::kOk ? place.path : "refused") << std::flush;
  });
  ASSERT_GE(child.pid, 0);
  std::string report;
  ASSERT_TRUE(ReadFromChild(child, report, false)) << test::Overdue("no line of the waiting child");
  EXPECT_EQ(report, HeldByThisTest(Cell()));
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms(0700));
  ::close(held);
  ASSERT_TRUE(ReadFromChild(child, report, true)) << test::Overdue("the child did not end");
  ASSERT_TRUE(EndChild(child)) << test::Overdue("the child did not end");
  EXPECT_TRUE(report.ends_with("\n" + (runtime / "cell").string())) << report;
  EXPECT_EQ(ReadFile(runtime / "cell"), "\xFF");
  EXPECT_EQ(ReadFile(Cell()), std::string(1, '\0')) << "the cell left behind is not touched";
}

// Each refusal names its cause and advice that works for the reader.
TEST_F(FilmcallCell, DescribesTheCauseAndWhatToDo) {
  const std::string cell = Cell();
  const std::string quoted = "'" + cell + "'";
  CellResult result;
  result.owner = ::geteuid();
  const std::vector<std::pair<CellStatus, std::string>> cases = {
      {CellStatus::kSymbolicLink, "the completion cell " + cell +
           " is a symbolic link, which is never followed; remove it (rm -- " + quoted +
           ") if you did not make it"},
      {CellStatus::kFifo, "the completion cell " + cell +
           " is a FIFO (named pipe), not a file; remove it (rm -- " + quoted +
           ") if you did not make it"},
      {CellStatus::kNotRegular, "the completion cell " + cell +
           " is not a regular file; remove it (rm -- " + quoted + ") if you did not make it"},
      {CellStatus::kOpenToOthers, "the completion cell " + cell +
           " may be written by other users; make it yours alone (chmod go-w -- " + quoted + ")"},
  };
  for (const auto& [status, text] : cases) {
    result.status = status;
    EXPECT_EQ(DescribeCell(result, cell), text);
  }
  fs::create_directory(cell);
  result.status = CellStatus::kNotRegular;
  EXPECT_EQ(DescribeCell(result, cell), "the completion cell " + cell +
                                            " is a directory, not a file; remove it (rmdir -- " +
                                            quoted + ") if you did not make it")
      << "rmdir removes an empty folder only, never someone's files";
  result.status = CellStatus::kSystemError;
  result.error = EACCES;
  EXPECT_EQ(DescribeCell(result, "/c"),
            "the completion cell /c cannot be used: Permission denied");
}

// What sits at the path belongs to another user: the cause names that user,
// and the advice depends on who may remove it from that folder.
TEST_F(FilmcallCell, NamesAnotherUsersCellAndWhoCanRemoveIt) {
  const std::string cell = Cell();
  CellResult result;
  result.owner = 4242;
  result.status = CellStatus::kOtherOwner;
  EXPECT_EQ(DescribeCell(result, cell),
            "the completion cell " + cell + " belongs to another user, uid 4242; remove it "
            "(rm -- '" + cell + "') if that user does not need it");
  result.status = CellStatus::kSymbolicLink;
  EXPECT_EQ(DescribeCell(result, cell),
            "the completion cell " + cell + " is a symbolic link of another user, uid 4242, "
            "which is never followed; remove it (rm -- '" + cell + "') if that user does not "
            "need it");

  // A folder this user may not write (root may write any).
  const fs::path closed = dir_ / "closed";
  fs::create_directory(closed);
  fs::permissions(closed, fs::perms(0555));
  const std::string inClosed = (closed / "cell").string();
  result.owner = ::geteuid();
  result.status = CellStatus::kFifo;
  EXPECT_EQ(DescribeCell(result, inClosed),
            "the completion cell " + inClosed + " is a FIFO (named pipe), not a file; " +
                (::geteuid() == 0
                     ? "remove it (rm -- '" + inClosed + "') if you did not make it"
                     : "you may not remove it, as you may not write " + closed.string() +
                           "; or build with another FILM_COMPLETION_CELL"));
  fs::permissions(closed, fs::perms(0755));
}

// Another user's file in a shared sticky folder can be removed only by root
// or that user; the advice says so instead of "remove it".
TEST_F(FilmcallCell, AnotherUsersFileInAStickyFolderCannotBeRemovedByUs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can act as two other users";
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string cell = (shared / "cell").string();
  WriteFile(cell, std::string(1, '\0'));
  ASSERT_EQ(::chown(cell.c_str(), 4242, 4242), 0);
  const Child child = StartChild([&](int out) {
    std::string text = "cannot drop privileges";
    if (::setresgid(4243, 4243, 4243) == 0 && ::setresuid(4243, 4243, 4243) == 0) {
      CellLock lock;
      std::ostringstream note;
      const CellResult result = PrepareCell(cell, lock, Reporter("pack", note, note));
      text = DescribeCell(result, cell);
    }
    const ssize_t ignored = ::write(out, text.data(), text.size());
    static_cast<void>(ignored);
  });
  ASSERT_GE(child.pid, 0);
  std::string text;
  ASSERT_TRUE(ReadFromChild(child, text, true)) << test::Overdue("the child did not end");
  ASSERT_TRUE(EndChild(child)) << test::Overdue("the child did not end");
  EXPECT_EQ(text, "the completion cell " + cell + " belongs to another user, uid 4242; "
                  "only root or uid 4242 can remove it; or build with another "
                  "FILM_COMPLETION_CELL");
  EXPECT_EQ(ReadFile(cell), std::string(1, '\0'));
}

}  // namespace
}  // namespace film::call
