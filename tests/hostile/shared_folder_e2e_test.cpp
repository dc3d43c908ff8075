// A catalogue folder shared with other runs, through the built programs run
// as a calling program runs them (temporary directory, pseudo-terminal,
// completion cell preset to 0xFF):
//
// - two runs at once: while one run waits for Enter, and so holds the
//   folder, a second run of either program, of the user's own or of another
//   user who may write the folder, touches no file, says so in one line on
//   standard error, ends with exit status 0 and writes no cell; the first
//   then ends as it would have alone;
// - a run killed while it writes an output leaves one new file next to the
//   old output, which keeps every byte; the next run in the folder, of
//   either program, removes it;
// - a replacement gets the permissions a new file gets (the umask), never
//   more than the file it replaces allowed nor than its inputs have, and a
//   failed run leaves no new file behind whatever the umask takes away.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "film_settings.h"
#include "tests/hostile/hostile_support.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/file_modes.h"

namespace film::test {
namespace {

namespace fs = std::filesystem;

const std::string kUnwritten = "\xFF";
const std::string kZero(1, '\0');
const std::string kFilmpackRefused = "filmpack: another run is working in this folder";
const std::string kFilmlistRefused = "filmlist: another run is working in this folder";

// What a refused run adds to name the run that holds the lock.
std::string HolderNamed(pid_t pid) {
  // The test is single-threaded.
  // cppcheck-suppress getpwuidCalled
  const passwd* user = ::getpwuid(::geteuid());
  // A user without a name is named by number, as the programs name it.
  const std::string name =
      user != nullptr ? std::string(user->pw_name) : std::to_string(::geteuid());
  return " (user " + name + ", process " + std::to_string(pid) + ")\n";
}

std::string Scrambled(const std::vector<std::string>& lines) {
  return ScrambledCatalogue(lines, {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod});
}

std::string Name(int pair, bool text) {
  return "film" + std::to_string(pair) + (text ? ".inf" : "");
}

// True for a name the programs give their new files: ".<output>.<program>-new-"
// and eight lower-case hex digits.
bool IsNewFile(const std::string& name) {
  constexpr std::size_t kTag = 8;
  if (!name.starts_with('.') || name.size() <= kTag) return false;
  const std::string stem = name.substr(0, name.size() - kTag);
  if (!stem.ends_with(".filmpack-new-") && !stem.ends_with(".filmlist-new-")) return false;
  return name.find_first_not_of("0123456789abcdef", stem.size()) == std::string::npos;
}

class SharedFolder : public CatalogueDirectory {
 protected:
  [[nodiscard]] RunOptions Filmpack(const char* word, bool terminal = true) const {
    return RunOptionsFor(FILMPACK_BINARY, {FilmpackCode(), word}, terminal);
  }
  [[nodiscard]] RunOptions Filmlist(bool terminal = true) const {
    return RunOptionsFor(FILMLIST_BINARY, {FilmlistCode()}, terminal);
  }

  // Empties the folder and sets the cell to 0xFF again.
  void Clear() {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(entry.path());
    }
    WriteFile(Cell(), kUnwritten);
  }

  // Every file in the folder with its bytes ("/" for a directory), the cell
  // left out.
  [[nodiscard]] std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name == Cell().filename()) continue;
      contents[name] = entry.is_directory() ? "/" : ReadFile(entry.path());
    }
    return contents;
  }

  [[nodiscard]] std::vector<std::string> NewFiles() const {
    std::vector<std::string> found;
    for (const std::string& name : Names()) {
      if (IsNewFile(name)) found.push_back(name);
    }
    return found;
  }

  // A catalogue both programs can work on: film1.inf and film2.inf for a
  // listing, film1 ... film5 packed from five text files.
  void AddCatalogue() {
    WriteFile(dir_ / "film1.inf", Scrambled({"Das Boot", "Aguirre", "Stroszek", "Nosferatu"}));
    WriteFile(dir_ / "film2.inf", Scrambled({"1981", "1972", "1977", "1979"}));
    for (int pair = 3; pair <= 5; ++pair) {
      WriteFile(dir_ / Name(pair, true), PatternBytes(3000, static_cast<std::uint32_t>(pair)));
    }
    const RunResult packed = test::Run(Filmpack("packen", false));
    ASSERT_TRUE(packed.exited && packed.exitStatus == 0) << packed.Describe();
    ASSERT_EQ(CellValue(), kZero);
    WriteFile(Cell(), kUnwritten);
  }
};

// --- Two runs at once ------------------------------------------------------------

TEST_F(SharedFolder, ASecondRunWhileTheFirstWaitsForEnterTouchesNoFile) {
  struct Holder {
    const char* name;
    bool filmlist;
    const char* waitText;  // shown before its wait for Enter
    std::string cellAfter;
  };
  // filmpack unpacks with film1 missing: it waits after the first pair's
  // message and then unpacks the other four; filmlist finds fil.fil left
  // over and waits after its message.
  const std::vector<Holder> holders = {
      {"filmpack enpacken waits", false, "film1 Datei nicht gefunden\r\n", kZero},
      {"filmlist waits", true, "Verzeichnis konnte nicht erstelt werden.\r\n", kUnwritten},
  };
  struct Second {
    const char* name;
    bool filmlist;
    const char* word;
  };
  const std::vector<Second> seconds = {
      {"filmpack packen", false, "packen"},
      {"filmpack enpacken", false, "enpacken"},
      {"filmlist", true, nullptr},
  };
  // The second run is the user's own, or (as root) another user's who may
  // write the folder too: the folder is then open to all.
  const bool root = ::geteuid() == 0;
  for (const bool otherUser : {false, true}) {
    if (otherUser && !root) continue;
    ASSERT_EQ(::chmod(dir_.c_str(), otherUser ? 0777 : 0700), 0);
    for (const Holder& holder : holders) {
      for (const Second& second : seconds) {
        SCOPED_TRACE(std::string(holder.name) + ", then " + second.name +
                     (otherUser ? " of another user" : ""));
        Clear();
        AddCatalogue();
        if (holder.filmlist) {
          fs::create_directory(dir_ / "fil.fil");
        } else {
          fs::remove(dir_ / "film1");
        }
        PtyProcess first(holder.filmlist ? Filmlist() : Filmpack("enpacken"));
        ASSERT_TRUE(first.Started()) << first.StartError();
        ASSERT_TRUE(first.WaitForText(holder.waitText));
        ASSERT_TRUE(first.WaitForLineInput(true));
        const auto before = Contents();

        const RunOptions secondRun = second.filmlist ? Filmlist() : Filmpack(second.word);
        const RunResult result =
            test::Run(otherUser ? AsUserBySetpriv(secondRun, 4243) : secondRun);
        ASSERT_TRUE(result.exited) << result.Describe();
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.standardError, (second.filmlist ? kFilmlistRefused : kFilmpackRefused) +
                                            HolderNamed(first.Pid()));
        EXPECT_EQ(result.terminal, "");
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(CellValue(), kUnwritten);
        EXPECT_EQ(Contents(), before);

        ASSERT_TRUE(first.SendKeys("\r"));
        const RunResult firstResult = first.Finish();
        ASSERT_TRUE(firstResult.exited) << firstResult.Describe();
        EXPECT_EQ(firstResult.exitStatus, 0);
        EXPECT_EQ(firstResult.standardOutput + firstResult.standardError, "");
        EXPECT_EQ(CellValue(), holder.cellAfter);
        EXPECT_EQ(NewFiles(), std::vector<std::string>{});
      }
    }
  }
  if (!root) GTEST_SKIP() << "a second run of another user needs root";
}

// --- A killed run ---------------------------------------------------------------------

TEST_F(SharedFolder, TheNewFileOfAKilledRunIsRemovedByTheNextRun) {
  // film3.inf is large enough that packing it takes a while, so that the
  // run can be killed while its new file is being written.
  constexpr std::size_t kLargeText = 16u << 20;
  const std::string large = PatternBytes(kLargeText, 33, "", 70);
  const std::string oldPacked = "the packed file from before";
  const std::string newStem = ".film3.filmpack-new-";
  struct Next {
    const char* name;
    bool filmlist;
  };
  for (const Next& next : {Next{"filmpack packen", false}, Next{"filmlist", true}}) {
    SCOPED_TRACE(std::string("then ") + next.name);
    Clear();
    WriteFile(dir_ / "film1.inf", Scrambled({"Das Boot", "Aguirre"}));
    WriteFile(dir_ / "film2.inf", Scrambled({"1981", "1972"}));
    WriteFile(dir_ / "film3.inf", large);
    WriteFile(dir_ / "film3", oldPacked);

    PtyProcess killed(Filmpack("packen", false));
    ASSERT_TRUE(killed.Started()) << killed.StartError();
    const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    std::string newFile;
    while (newFile.empty() && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : NewFiles()) {
        if (name.starts_with(newStem)) newFile = name;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(newFile.empty()) << "the run never wrote film3's new file";
    ASSERT_TRUE(killed.SendSignal(SIGKILL));
    const RunResult stopped = killed.Finish();
    ASSERT_FALSE(stopped.exited) << stopped.Describe();
    EXPECT_EQ(stopped.signal, SIGKILL);
    EXPECT_EQ(ReadFile(dir_ / "film3"), oldPacked);
    EXPECT_EQ(ReadFile(dir_ / "film3.inf"), large);
    EXPECT_EQ(NewFiles(), std::vector<std::string>{newFile});
    EXPECT_EQ(CellValue(), kUnwritten);

    const RunResult result = test::Run(next.filmlist ? Filmlist(false) : Filmpack("packen", false));
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(CellValue(), kZero);
    EXPECT_EQ(NewFiles(), std::vector<std::string>{});
    if (next.filmlist) {
      EXPECT_EQ(ReadFile(dir_ / "film3"), oldPacked);
      EXPECT_EQ(fs::file_size(dir_ / "fil.001"), 2u * 80u);
    } else {
      EXPECT_NE(ReadFile(dir_ / "film3"), oldPacked);
      EXPECT_GT(fs::file_size(dir_ / "film3"), kLargeText / 4);
    }
    EXPECT_EQ(ReadFile(dir_ / "film3.inf"), large);
  }
}

// --- Permissions of a replacement -------------------------------------------------------------

TEST_F(SharedFolder, AReplacementTakesTheUmaskNeverMoreThanTheFileItReplacesNorItsInputs) {
  struct Case {
    const char* name;
    bool filmlist;
    mode_t umask;
    int old;  // the old output's mode; -1 for no old output
    mode_t expected;
    mode_t first = 0666;   // film1.inf: the packed file's input, the listing's
    mode_t second = 0666;  // film2.inf, the listing's second input
  };
  const std::vector<Case> cases = {
      {"a new packed file", false, 022, -1, 0644},
      {"a packed file the umask narrows", false, 027, 0664, 0640},
      {"a packed file kept private", false, 022, 0600, 0600},
      {"a packed file the umask makes read-only", false, 0277, -1, 0400},
      {"a new listing", true, 077, -1, 0600},
      {"a listing the group may write", true, 002, 0664, 0664},
      {"a listing kept from the group", true, 002, 0604, 0604},
      // the input's bits: an output never opens what its input keeps closed
      {"a packed file of a private text", false, 022, -1, 0600, 0600},
      {"a packed file of a text the group may read", false, 022, -1, 0640, 0640},
      {"a packed file over an old one of mode 0464", false, 022, 0464, 0644, 0644},
      // its owner's write bit follows the umask alone: a read-only copy
      // makes outputs its owner may change
      {"a packed file of a read-only text", false, 022, -1, 0644, 0444},
      {"a packed file of a read-only private text", false, 022, -1, 0600, 0400},
      {"a listing of read-only catalogue files", true, 022, -1, 0644, 0444, 0444},
      {"a listing of read-only files under the umask 0222", true, 0222, -1, 0444, 0444, 0444},
      {"a packed file the umask 0277 and an old 0464 narrow", false, 0277, 0464, 0400, 0644},
      {"a listing of a private and a public catalogue file", true, 022, -1, 0600, 0600, 0644},
      {"a listing of a public and a private catalogue file", true, 022, -1, 0600, 0644, 0600},
      {"a listing the group may write of files it may not", true, 002, 0664, 0644, 0644, 0664},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    WriteFile(dir_ / "film1.inf", Scrambled({"Das Boot", "Aguirre"}));
    WriteFile(dir_ / "film2.inf", Scrambled({"1981", "1972"}));
    fs::permissions(dir_ / "film1.inf", static_cast<fs::perms>(c.first));
    fs::permissions(dir_ / "film2.inf", static_cast<fs::perms>(c.second));
    const fs::path replaced = dir_ / (c.filmlist ? "fil.001" : "film1");
    if (c.old >= 0) {
      WriteFile(replaced, "the old output");
      fs::permissions(replaced, static_cast<fs::perms>(c.old));
    }
    RunResult result;
    {
      const UmaskScope mask(c.umask);
      result = test::Run(c.filmlist ? Filmlist(false) : Filmpack("packen", false));
    }
    ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
    EXPECT_EQ(CellValue(), kZero);
    EXPECT_NE(ReadFile(replaced), "the old output");
    EXPECT_EQ(ModeOf(replaced), c.expected);
    EXPECT_EQ(NewFiles(), std::vector<std::string>{});
  }
}

TEST_F(SharedFolder, AFailedRunLeavesNoNewFileWhateverTheUmaskTakes) {
  const std::string text = PatternBytes(60000, 7, "", 70);
  WriteFile(dir_ / "film1.inf", text);
  const RunResult packed = test::Run(Filmpack("packen", false));
  ASSERT_TRUE(packed.exited && packed.exitStatus == 0) << packed.Describe();
  const std::string whole = ReadFile(dir_ / "film1");
  ASSERT_GT(whole.size(), 1000u);
  for (const mode_t umask : {mode_t{022}, mode_t{0277}, mode_t{0777}}) {
    SCOPED_TRACE("umask " + std::to_string(umask));
    WriteFile(dir_ / "film1", whole.substr(0, whole.size() / 2));
    WriteFile(Cell(), kUnwritten);
    RunResult result;
    {
      const UmaskScope mask(umask);
      result = test::Run(Filmpack("enpacken", false));
    }
    ASSERT_TRUE(result.exited && result.exitStatus == 0) << result.Describe();
    EXPECT_EQ(result.standardOutput, std::string(kDiskErrorMessage));
    EXPECT_EQ(CellValue(), kUnwritten);
    EXPECT_EQ(ReadFile(dir_ / "film1.inf"), text);
    EXPECT_EQ(NewFiles(), std::vector<std::string>{});
  }
  // The next run finds nothing in its way.
  WriteFile(dir_ / "film1", whole);
  const RunResult again = test::Run(Filmpack("enpacken", false));
  ASSERT_TRUE(again.exited && again.exitStatus == 0) << again.Describe();
  EXPECT_EQ(again.standardOutput, "");
  EXPECT_EQ(CellValue(), kZero);
  EXPECT_EQ(ReadFile(dir_ / "film1.inf"), text);
}

}  // namespace
}  // namespace film::test
