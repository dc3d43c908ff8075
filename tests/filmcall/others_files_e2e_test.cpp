// What another user can put in the way of the built filmcall's readers and
// of export -o, in a sticky folder that everyone may write (mode 1777, as
// /tmp is):
//
// - a symbolic link of theirs standing as film2.inf, or at the name export
//   -o is to write, that leads to a private file (0600) of the victim's:
//   export, find, dupes and add refuse to read through it and say why,
//   export -o refuses to write through it, and nothing of the victim's file
//   reaches standard output, an export or a catalogue file;
// - a named pipe or a device at the output name: refused at once and never
//   opened (a pipe opened for writing with no reader would never return).
//
// The victim is a user of her own (uid 4243) whom root's test becomes
// through setpriv; the attacker's links and files are made by root (lchown,
// chown), and named as filmcall names a user (its UserName). Without root those cases are skipped; the pipe and the device are
// tried by any user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "film_settings.h"
#include "filmcall/words.h"
#include "platform/folder_lock.h"
#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/file_modes.h"

namespace film::test {
namespace {

constexpr unsigned kVictim = 4243;
constexpr unsigned kAttacker = 4244;
// How filmcall names the attacker's link: "it " and this.
std::string LinkRefused() {
  return "is a symbolic link of another user, " + call::UserName(kAttacker) +
         ", in a folder others may write, and such a link is never followed";
}

std::string Scrambled(const std::vector<std::string>& lines) {
  return ScrambledCatalogue(lines, {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod});
}

bool Holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

class OthersFiles : public FilmcallFolder {
 protected:
  // Root's ground: the sticky folder shared_ (root's, 1777), the victim's
  // private file secret_ beside it (0600) holding a catalogue of its own
  // whose titles hold "SECRET", and the victim's catalogue in own_.
  // Skips without root, setpriv, or a way for the victim to reach the
  // folders.
  void SetUpShared() {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link needs root to be made (lchown)";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
    fs::permissions(dir_, fs::perms(0755));
    if (const std::string closed = ShareWith(kVictim); !closed.empty()) GTEST_SKIP() << closed;
    shared_ = dir_ / "shared";
    fs::create_directory(shared_);
    ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
    secret_ = dir_ / "secret.inf";
    WriteFile(secret_, Scrambled({"SECRET one", "SECRET two", "SECRET three"}));
    Own(secret_, 0600);
    own_ = dir_ / "own";
    fs::create_directory(own_);
    Own(own_, 0755);
    PutCatalogue(own_);
  }

  // Gives `path` to the victim with `mode`.
  static void Own(const fs::path& path, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), kVictim, kVictim), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }

  // The victim's two-entry catalogue in `folder`.
  static void PutCatalogue(const fs::path& folder) {
    WriteFile(folder / "film1.inf", Scrambled({"Das Boot", "Aguirre"}));
    WriteFile(folder / "film2.inf", Scrambled({"1981", "1972"}));
    for (const char* name : {"film1.inf", "film2.inf"}) Own(folder / name, 0644);
  }

  // A symbolic link of the attacker's at `link`, leading to `target`.
  static void PlantLink(const fs::path& target, const fs::path& link) {
    std::error_code ignored;
    fs::remove(link, ignored);
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), kAttacker, kAttacker), 0) << link;
  }

  // One run of filmcall with `args` as the victim in `directory`.
  [[nodiscard]] RunResult AsVictim(const fs::path& directory,
                                   const std::vector<std::string>& args) const {
    std::vector<std::string> command = {"--reuid=" + std::to_string(kVictim),
                                        "--regid=" + std::to_string(kVictim), "--clear-groups",
                                        "--", (bin_ / "filmcall_testcell").string()};
    command.insert(command.end(), args.begin(), args.end());
    RunOptions options = RunOptionsIn("/usr/bin/setpriv", command, directory, false);
    options.environment = {"PATH=/usr/bin:/bin"};
    return test::Run(options);
  }

  // True when no regular file below `folder` holds the secret's titles.
  static bool SecretNowhereIn(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      const std::string bytes = ReadFile(entry.path());
      if (Holds(bytes, "SECRET")) return false;
    }
    return true;
  }

  fs::path shared_;
  fs::path secret_;
  fs::path own_;
};

// Another user's link standing as film2.inf of a catalogue in the shared
// folder, leading to the victim's private file: export (also with -o into
// that folder), find and dupes refuse to read it and say why; nothing of
// the private file reaches standard output or a file.
TEST_F(OthersFiles, ReadersRefuseAnotherUsersLinkAsACatalogueFile) {
  ASSERT_NO_FATAL_FAILURE(SetUpShared());
  if (IsSkipped()) return;
  PutCatalogue(shared_);
  const std::string secret = ReadFile(secret_);
  ASSERT_NO_FATAL_FAILURE(PlantLink(secret_, shared_ / "film2.inf"));
  // A catalogue file that cannot be read is trouble for every reader: 2.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export"}, std::vector<std::string>{"export", "-o", "out.csv"},
        std::vector<std::string>{"find", "boot"}, std::vector<std::string>{"dupes"}}) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const RunResult result = AsVictim(shared_, args);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2) << result.Describe();
    EXPECT_EQ(result.standardError, "filmcall: " + args.front() +
                                        ": film2.inf in . cannot be read: it " +
                                        LinkRefused() + "\n");
    EXPECT_FALSE(Holds(result.standardOutput, "SECRET")) << result.Describe();
    EXPECT_FALSE(Holds(result.standardOutput, "1981")) << "nothing is exported half";
    EXPECT_FALSE(fs::exists(shared_ / "out.csv"));
    EXPECT_TRUE(SecretNowhereIn(shared_));
  }
  EXPECT_TRUE(fs::is_symlink(shared_ / "film2.inf"));
  EXPECT_EQ(ReadFile(secret_), secret);
  EXPECT_EQ(ModeOf(secret_), 0600u);
}

// add in the shared folder never reads through the link: it refuses, says
// why, and writes no byte of the victim's private file anywhere.
TEST_F(OthersFiles, AddNeverReadsThroughAnotherUsersLink) {
  ASSERT_NO_FATAL_FAILURE(SetUpShared());
  if (IsSkipped()) return;
  PutCatalogue(shared_);
  const std::string secret = ReadFile(secret_);
  const std::string titles = ReadFile(shared_ / "film1.inf");
  ASSERT_NO_FATAL_FAILURE(PlantLink(secret_, shared_ / "film2.inf"));
  const RunResult result = AsVictim(shared_, {"add", "Fitzcarraldo", "1982"});
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 2) << result.Describe();
  EXPECT_EQ(result.standardError,
            "filmcall: add: nothing written: film2.inf in . cannot be read: it " + LinkRefused() +
                "\n")
      << result.Describe();
  EXPECT_FALSE(Holds(result.standardOutput + result.standardError, "SECRET"));
  EXPECT_EQ(ReadFile(shared_ / "film1.inf"), titles);
  EXPECT_TRUE(fs::is_symlink(shared_ / "film2.inf"));
  EXPECT_TRUE(SecretNowhereIn(shared_));
  EXPECT_EQ(NamesIn(shared_),
            (std::vector<std::string>{kFolderLockFile, "film1.inf", "film2.inf"}));
  EXPECT_EQ(ReadFile(secret_), secret);
  EXPECT_EQ(ModeOf(secret_), 0600u);
}

// export -o onto a name in the shared folder where another user put a link
// to the victim's private file, or a file of their own: refused by name,
// the victim's file keeps its bytes and its mode, nothing new is left.
TEST_F(OthersFiles, ExportRefusesAnotherUsersLinkOrFileAtItsOutput) {
  ASSERT_NO_FATAL_FAILURE(SetUpShared());
  if (IsSkipped()) return;
  const fs::path victims = own_ / "victims.csv";
  WriteFile(victims, "the victim's own export\r\n");
  Own(victims, 0600);
  ASSERT_NO_FATAL_FAILURE(PlantLink(victims, shared_ / "out.csv"));
  WriteFile(shared_ / "theirs.csv", "the attacker's file\r\n");
  ASSERT_EQ(::chown((shared_ / "theirs.csv").c_str(), kAttacker, kAttacker), 0);
  ASSERT_EQ(::chmod((shared_ / "theirs.csv").c_str(), 0666), 0);
  struct Case {
    std::string name;
    std::string problem;
  };
  for (const Case& c :
       {Case{"out.csv", "it " + LinkRefused()},
        Case{"theirs.csv", "it is a file of another user, " + call::UserName(kAttacker) +
                              ", which is never replaced"}}) {
    SCOPED_TRACE(c.name);
    const std::string output = (shared_ / c.name).string();
    const RunResult result = AsVictim(own_, {"export", "-o", output});
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2) << result.Describe();
    EXPECT_EQ(result.standardError,
              "filmcall: export: " + output + " cannot be written: " + c.problem + "\n");
    EXPECT_EQ(result.standardOutput, "");
  }
  EXPECT_EQ(ReadFile(victims), "the victim's own export\r\n");
  EXPECT_EQ(ModeOf(victims), 0600u);
  EXPECT_TRUE(fs::is_symlink(shared_ / "out.csv"));
  EXPECT_EQ(ReadFile(shared_ / "theirs.csv"), "the attacker's file\r\n");
  EXPECT_EQ(NamesIn(shared_), (std::vector<std::string>{"out.csv", "theirs.csv"}));

  // The victim's own link in her own folder is still followed.
  fs::create_symlink(victims, own_ / "mine.csv");
  ASSERT_EQ(::lchown((own_ / "mine.csv").c_str(), kVictim, kVictim), 0);
  const RunResult own = AsVictim(own_, {"export", "-o", "mine.csv"});
  ASSERT_TRUE(own.exited && own.exitStatus == 0) << own.Describe();
  EXPECT_EQ(ReadFile(victims), "title,note\r\nDas Boot,1981\r\nAguirre,1972\r\n");
  EXPECT_EQ(ModeOf(victims), 0600u);
  EXPECT_TRUE(fs::is_symlink(own_ / "mine.csv"));
}

// A named pipe with no reader, or a device, at the output name: refused at
// once by name and never opened (an open for writing would wait for a
// reader for good; the run has a deadline and must end by itself), also a
// pipe of another user's in the shared folder.
TEST_F(OthersFiles, APipeOrADeviceAtTheOutputIsRefusedWithoutBeingOpened) {
  WriteFile(dir_ / "film1.inf", Scrambled({"Das Boot"}));
  WriteFile(dir_ / "film2.inf", Scrambled({"1981"}));
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  const std::string onlyFiles =
      "; only a regular file is written, or standard output with -o - or no -o\n";
  struct Case {
    std::string output;
    std::string problem;
  };
  for (const Case& c : {Case{"pipe", "it is a named pipe (FIFO)"},
                        Case{(dir_ / "pipe").string(), "it is a named pipe (FIFO)"},
                        Case{"/dev/null", "it is a device"}}) {
    SCOPED_TRACE(c.output);
    const RunResult result = test::Run(Call({"export", "-o", c.output}), Millis{10000});
    EXPECT_FALSE(result.timedOut) << "the pipe was opened: " << result.Describe();
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exitStatus, 2) << result.Describe();
    EXPECT_EQ(result.standardError,
              "filmcall: export: " + c.output + " cannot be written: " + c.problem + onlyFiles);
  }
  EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));

  ASSERT_NO_FATAL_FAILURE(SetUpShared());
  if (IsSkipped()) return;
  const fs::path theirs = shared_ / "pipe";
  ASSERT_EQ(::mkfifo(theirs.c_str(), 0666), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kAttacker, kAttacker), 0);
  const RunResult result = AsVictim(own_, {"export", "-o", theirs.string()});
  EXPECT_FALSE(result.timedOut) << "the pipe was opened: " << result.Describe();
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exitStatus, 2) << result.Describe();
  EXPECT_EQ(result.standardError, "filmcall: export: " + theirs.string() +
                                      " cannot be written: it is a named pipe (FIFO)" + onlyFiles);
  EXPECT_TRUE(fs::is_fifo(theirs));
}

}  // namespace
}  // namespace film::test
