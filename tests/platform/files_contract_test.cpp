// The contract of files::System, one suite run on every implementation: the
// host's calls in a temporary folder that is the current one while a case
// runs (as the user who runs the tests and, when that is root, once more as
// a plain user, the effective user switched for the case), the in-memory
// double as root and as a plain user, and the fault wrapper around the
// double with no fault. Each case sets up and looks at the files from
// outside the interface, through its side (the host's file system, or the
// double's hooks), and speaks to the implementation only through System.
// Where the answer depends on who calls (root passes permission checks),
// the case says both answers.
//
// Then the rules of platform/files.h, on the double, where another user, a
// shared folder and a file system that stores no owners are easy to set
// up: folders walked by descriptor, inputs and outputs by the shared-folder
// rules, private new files, and sets replaced all or none through every
// fault, kill and kill while settling. The host's own sweep of a set is in
// files_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/files.h"
#include "tests/platform/host_folder.h"
#include "tests/platform/replace_files.h"
#include "tests/support/fault_files.h"
#include "tests/support/memory_files.h"

namespace film::files {
namespace {

namespace fs = std::filesystem;
using test::FaultFiles;
using test::MemoryFiles;
using test::MemoryMount;

// The plain user a case runs as when it is not root, and the user of
// "another user's" entries; their groups have the same numbers.
constexpr uid_t kUser = 4242;
constexpr uid_t kOtherUser = 4343;

// --- The sides ----------------------------------------------------------------------

// One implementation under test, with the means of setting up and looking at
// its files from outside the interface. Names are relative to the ground,
// the folder that AT_FDCWD names: a temporary folder of the calling user's
// (0700) on the host, the root folder of the double.
class Side {
 public:
  Side() = default;
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;
  virtual ~Side() = default;

  virtual System& calls() = 0;
  // The user the calls are made as; another user, whose entries can be put
  // when CanGiveAway().
  [[nodiscard]] virtual uid_t Me() const = 0;
  // The two users are swapped when the calls are made as kOtherUser, so the answer always differs
  // from Me().
  [[nodiscard]] uid_t Other() const { return Me() == kOtherUser ? kUser : kOtherUser; }
  [[nodiscard]] virtual bool CanGiveAway() const = 0;
  [[nodiscard]] bool Root() const { return Me() == 0; }

  // Entries of the calling user's, or of the other user's (`theirs`), with
  // exactly the mode given.
  virtual void PutFile(const std::string& name, std::string_view bytes, mode_t mode = 0644,
                       bool theirs = false) = 0;
  // Default arguments are taken from the type a call is made through. The overriders in both sides
  // declare none, so the short forms work through a Side reference, which is how the cases reach
  // them.
  virtual void PutFolder(const std::string& name, mode_t mode = 0755, bool theirs = false) = 0;
  virtual void PutLink(const std::string& name, const std::string& target,
                       bool theirs = false) = 0;
  virtual void PutFifo(const std::string& name) = 0;
  // The bytes of a regular file; nothing for anything else.
  [[nodiscard]] virtual std::optional<std::string> Contents(const std::string& name) = 0;
  // The names in a folder ("" for the ground), sorted.
  [[nodiscard]] virtual std::vector<std::string> Names(const std::string& folder) = 0;
  // What lstat(2) shows.
  [[nodiscard]] virtual std::optional<struct stat> Info(const std::string& name) = 0;
};

// The host's calls in a temporary folder. With `asUser` (tests run by root
// only), the effective user and group are kUser's while the case runs; the
// hooks act as root. A user who is not root gets the owner's rights on the
// way to what a hook touches for as long as it acts, the modes given back
// after.
class HostSide final : public Side {
 public:
  // The order matters: folder_ is the first member, so the temporary folder is made with the
  // rights the process started with, and root_ is read before the effective user changes. Only
  // then does the body give the ground away and switch.
  explicit HostSide(bool asUser)
      : folder_("film-files-contract"),
        root_(::geteuid() == 0),
        me_(asUser ? kUser : ::geteuid()),
        group_(asUser ? static_cast<gid_t>(kUser) : ::getegid()) {
    // Root has just made the ground, so it is handed to the user the case runs as. Without this a
    // case run as kUser could not create anything in a 0700 folder of root's.
    if (root_) Own(".", false);
    if (asUser) {
      // The group goes first, because once the effective user is no longer root a change to a
      // foreign group would be refused.
      switched_ = ::setegid(group_) == 0 && ::seteuid(me_) == 0;
      EXPECT_TRUE(switched_) << "the effective user could not be switched";
    }
  }
  // The body runs before the members are destroyed, so root's rights are back by the time folder_
  // goes. The user is restored first, so that the group is then changed as root.
  ~HostSide() override {
    if (switched_) {
      EXPECT_TRUE(::seteuid(0) == 0 && ::setegid(0) == 0);
    }
  }

  System& calls() override { return HostSystem(); }
  [[nodiscard]] uid_t Me() const override { return me_; }
  // Giving a file to another user takes root, so this asks for the user who started the tests, not
  // for the one a case is switched to.
  [[nodiscard]] bool CanGiveAway() const override { return root_; }

  void PutFile(const std::string& name, std::string_view bytes, mode_t mode,
               bool theirs) override {
    // A Reach works by its lifetime: the rights are held until the end of the method, so the
    // writing, the mode and the owner are all done under it.
    const Reach reach(*this, name, false);
    std::ofstream(name, std::ios::binary) << bytes;
    Finish(name, mode, theirs);
  }
  void PutFolder(const std::string& name, mode_t mode, bool theirs) override {
    const Reach reach(*this, name, false);
    fs::create_directory(name);
    Finish(name, mode, theirs);
  }
  void PutLink(const std::string& name, const std::string& target, bool theirs) override {
    const Reach reach(*this, name, false);
    fs::create_symlink(target, name);
    // A link has no mode of its own to set, and chmod would reach through it to the target, so
    // only the owner is changed here and Finish is left out.
    Own(name, theirs);
  }
  void PutFifo(const std::string& name) override {
    const Reach reach(*this, name, false);
    EXPECT_EQ(::mkfifo(name.c_str(), 0600), 0) << name;
    Finish(name, 0644, false);
  }
  [[nodiscard]] std::optional<std::string> Contents(const std::string& name) override {
    // The entry itself is included, since a case may have given the file a mode that does not let
    // its owner read it.
    const Reach reach(*this, name, true);
    // Looking without following keeps links out, and asking for the kind first keeps a named pipe
    // from being opened, which would wait for a writer.
    if (!fs::is_regular_file(fs::symlink_status(name))) return std::nullopt;
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  [[nodiscard]] std::vector<std::string> Names(const std::string& folder) override {
    const Reach reach(*this, folder.empty() ? "." : folder, true);
    std::vector<std::string> names;
    std::error_code error;
    // With the error code a folder that cannot be opened gives an empty list instead of an
    // exception. The order of a directory iterator is unspecified, hence the sort below.
    for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  [[nodiscard]] std::optional<struct stat> Info(const std::string& name) override {
    // lstat needs only search rights on the folders that lead to the entry, so the entry's own
    // mode is left alone and the mode reported is the one the case set.
    const Reach reach(*this, name, false);
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) return std::nullopt;
    return info;
  }

 private:
  // Root's rights for the hooks while the case runs as kUser.
  class AsRoot {
   public:
    // The user is taken back first here and given up last in the destructor, so both group changes
    // are made with root as the effective user. With `on` false neither does anything, which is
    // the case for a side that never switched.
    explicit AsRoot(bool on) : on_(on) {
      if (on_) {
        EXPECT_TRUE(::seteuid(0) == 0 && ::setegid(0) == 0);
      }
    }
    ~AsRoot() {
      if (on_) {
        EXPECT_TRUE(::setegid(kUser) == 0 && ::seteuid(kUser) == 0);
      }
    }
    AsRoot(const AsRoot&) = delete;
    AsRoot& operator=(const AsRoot&) = delete;

   private:
    bool on_;
  };

  // What a hook needs while it acts on `name` (and, with `itself`, on the
  // entry's own bytes or names): root's rights while the case runs as
  // kUser, the owner's rights on the folders on the way (and on the entry)
  // for a user who is not root.
  class Reach {
   public:
    // Walks the name from the ground outwards, since a folder must be searchable before the next
    // step can even be looked at. For nosearch/f without `itself`, nosearch is widened and f is
    // left alone; with `itself`, f gets read and write as well. When the tests were started by
    // root, privileged_ alone is enough and nothing is widened.
    Reach(const HostSide& side, const std::string& name, bool itself)
        : privileged_(side.switched_) {
      if (side.root_) return;
      std::string path;
      for (const auto& step : fs::path(name)) {
        if (!path.empty()) path += '/';
        path += step.string();
        if (path != name || itself) Grant(path, path == name ? 0600 : 0700);
      }
    }
    ~Reach() {
      // The modes are given back from the innermost entry outwards: once an outer folder has lost
      // its search right again, chmod could no longer reach what lies below it. The member
      // privileged_ drops root's rights only after this loop.
      for (auto given = given_.rbegin(); given != given_.rend(); ++given) {
        (void)::chmod(given->first.c_str(), given->second);
      }
    }
    Reach(const Reach&) = delete;
    Reach& operator=(const Reach&) = delete;

   private:
    // Links are skipped because chmod would change what they name, and a missing entry is skipped
    // because the hook may be about to create it. Only a real change is recorded: a folder of mode
    // 0300 becomes 0700 and is noted as 0300, while one of 0755 already has the bits and is not
    // touched.
    void Grant(const std::string& path, mode_t bits) {
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
      // A folder's names can be looked up only with the search right, so a folder gets all three
      // owner bits even when it is the last step and the caller asked for 0600.
      if (S_ISDIR(info.st_mode)) bits = 0700;
      const mode_t mode = info.st_mode & 07777;
      if ((mode & bits) == bits || ::chmod(path.c_str(), mode | bits) != 0) return;
      given_.emplace_back(path, mode);
    }

    AsRoot privileged_;
    std::vector<std::pair<std::string, mode_t>> given_;
  };

  // The mode is set by a call of its own because the mode given at creation is cut by the umask,
  // while the hooks promise exactly the mode asked for.
  void Finish(const std::string& name, mode_t mode, bool theirs) {
    EXPECT_EQ(::chmod(name.c_str(), mode), 0) << name;
    Own(name, theirs);
  }
  void Own(const std::string& name, bool theirs) {
    // Without root the entry already belongs to the calling user, so there is nothing to do, and
    // asking for another owner is a mistake in the case, reported as a failure.
    if (!root_) {
      EXPECT_FALSE(theirs) << "another user's entry cannot be put here: check CanGiveAway";
      return;
    }
    const uid_t owner = theirs ? Other() : me_;
    EXPECT_EQ(::lchown(name.c_str(), owner, theirs ? static_cast<gid_t>(owner) : group_), 0)
        << name;
  }

  test::CurrentTemporaryFolder folder_;
  bool root_;
  uid_t me_;
  gid_t group_;
  bool switched_ = false;
};

// The double, as `user` (whose group has the same number), its root folder
// the ground; with `faults`, through a FaultFiles that fails nothing.
class MemorySide final : public Side {
 public:
  // Makes the double resemble the host's ground: a folder of the caller's with mode 0700, and the
  // umask of the test process, so that modes worked out from the umask mean the same on both
  // sides.
  MemorySide(uid_t user, bool faults) : files_(user, static_cast<gid_t>(user)), me_(user) {
    files_.AddFolder("/", 0700);
    files_.SetUmask(HostSystem().Umask());
    if (faults) fault_ = std::make_unique<FaultFiles>(files_);
  }

  System& calls() override {
    // Only the calls under test pass through the wrapper. The hooks below go to files_ directly
    // and so are neither counted nor open to a fault.
    if (fault_) return *fault_;
    return files_;
  }
  [[nodiscard]] uid_t Me() const override { return me_; }
  [[nodiscard]] bool CanGiveAway() const override { return true; }

  void PutFile(const std::string& name, std::string_view bytes, mode_t mode,
               bool theirs) override {
    files_.AddFile(name, bytes, mode, Owner(theirs));
  }
  void PutFolder(const std::string& name, mode_t mode, bool theirs) override {
    files_.AddFolder(name, mode, Owner(theirs));
  }
  void PutLink(const std::string& name, const std::string& target, bool theirs) override {
    files_.AddLink(name, target, Owner(theirs));
  }
  void PutFifo(const std::string& name) override { files_.AddFifo(name); }
  [[nodiscard]] std::optional<std::string> Contents(const std::string& name) override {
    return files_.ReadFileText(name);
  }
  [[nodiscard]] std::vector<std::string> Names(const std::string& folder) override {
    return files_.Names(folder);
  }
  [[nodiscard]] std::optional<struct stat> Info(const std::string& name) override {
    return files_.Entry(name);
  }

 private:
  [[nodiscard]] MemoryFiles::Owner Owner(bool theirs) const {
    // An empty owner leaves the choice to the double, which gives a new entry to its current user.
    if (!theirs) return {};
    return {Other(), static_cast<gid_t>(Other())};
  }

  MemoryFiles files_;
  uid_t me_;
  // Refers to files_ and is declared after it, so it is destroyed first.
  std::unique_ptr<FaultFiles> fault_;
};

// --- The suite ------------------------------------------------------------------------

enum class Implementation { kHost, kHostAsUser, kMemoryAsRoot, kMemoryAsUser, kFaultsOverMemory };

class FilesContract : public ::testing::TestWithParam<Implementation> {
 protected:
  // Also called by a case for a fresh ground.
  void SetUp() override {
    // The old side must be gone before a new one is built. A HostSide holds the current directory
    // and the effective user, and a plain assignment would construct the second while the first
    // was still in force, then let the first undo the second's switch.
    side_.reset();
    switch (GetParam()) {
      case Implementation::kHost:
        side_ = std::make_unique<HostSide>(false);
        break;
      case Implementation::kHostAsUser:
        // A skip here leaves side_ empty. GoogleTest does not run the body of a case whose SetUp
        // was skipped, so calls() and side(), which do not check the pointer, are not reached.
        if (::geteuid() != 0) GTEST_SKIP() << "switching to a plain user needs root";
        side_ = std::make_unique<HostSide>(true);
        break;
      case Implementation::kMemoryAsRoot:
        side_ = std::make_unique<MemorySide>(0, false);
        break;
      case Implementation::kMemoryAsUser:
        side_ = std::make_unique<MemorySide>(kUser, false);
        break;
      case Implementation::kFaultsOverMemory:
        side_ = std::make_unique<MemorySide>(kUser, true);
        break;
    }
  }
  // Ends the side while the fixture is still whole, so the effective user is back before the next
  // case starts.
  void TearDown() override { side_.reset(); }

  System& calls() { return side_->calls(); }
  Side& side() { return *side_; }

  // The answer of a permission check: 0 for root, `error` for anyone else.
  [[nodiscard]] int Denied(int error) const { return side_->Root() ? 0 : error; }

  // Opens `name` from the ground: 0 (the descriptor closed again) or -errno.
  int TryOpen(const std::string& name, int flags, mode_t mode = 0644) {
    // The negative errno is handed back as it came, so a table can compare it with the expected
    // result directly.
    const int fd = calls().OpenAt(AT_FDCWD, name.c_str(), flags, mode);
    if (fd < 0) return fd;
    EXPECT_EQ(calls().Close(fd), 0);
    return 0;
  }
  Fd OpenOk(const std::string& name, int flags, mode_t mode = 0644) {
    const int fd = calls().OpenAt(AT_FDCWD, name.c_str(), flags, mode);
    // A failed open is recorded but does not stop the case; the caller then holds an Fd with a
    // negative number, and its later calls fail too.
    EXPECT_GE(fd, 0) << name << ": " << fd;
    return {calls(), fd};
  }
  // Everything from the file position to the end.
  std::string ReadAll(int fd) {
    std::string text;
    // The small buffer makes a text of more than seven bytes take several reads. The loop ends on
    // a read of 0, the end of the file, and on an error as well, so a failing Read cannot keep it
    // going for ever.
    char buffer[7];
    for (;;) {
      const long long n = calls().Read(fd, buffer, sizeof buffer);
      EXPECT_GE(n, 0);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  void Write(int fd, std::string_view text) {
    // The whole text must go in one call; a short write counts as a failure.
    EXPECT_EQ(calls().Write(fd, text.data(), text.size()), static_cast<long long>(text.size()));
  }

  // The entries a case meets: a file, a folder with a file, a link to
  // each, a dangling link, two links to each other, a named pipe.
  void PutCommonEntries() {
    side().PutFile("f", "bytes");
    side().PutFolder("d");
    side().PutFile("d/inner", "x");
    side().PutLink("l", "f");
    side().PutLink("dl", "d");
    side().PutLink("dangling", "missing");
    side().PutLink("loop1", "loop2");
    side().PutLink("loop2", "loop1");
    side().PutFifo("p");
  }

  // Every entry below `folder`, sorted: "name=bytes" for a file, "name/"
  // for a folder, "name@" for a link, "name|" for a pipe.
  std::string Tree(const std::string& folder = "") {
    // Walks the folders depth first through the hooks, not through the implementation under test.
    // Links are printed and not entered, so the two links to each other cause no endless walk. A
    // folder da holding x with the byte X gives "da/ da/x=X", and an entry whose bytes cannot be
    // read shows a question mark.
    std::string tree;
    for (const std::string& name : side().Names(folder)) {
      std::string path = folder;
      if (!path.empty()) path += '/';
      path += name;
      const std::optional<struct stat> info = side().Info(path);
      // An entry that is listed but can no longer be looked at is left out.
      if (!info) continue;
      if (!tree.empty()) tree += ' ';
      if (S_ISDIR(info->st_mode)) {
        tree += path + "/";
        const std::string inside = Tree(path);
        if (!inside.empty()) tree += " " + inside;
      } else if (S_ISLNK(info->st_mode)) {
        tree += path + "@";
      } else if (S_ISFIFO(info->st_mode)) {
        tree += path + "|";
      } else {
        tree += path + "=" + side().Contents(path).value_or("?");
      }
    }
    return tree;
  }

  std::unique_ptr<Side> side_;
};

INSTANTIATE_TEST_SUITE_P(
    Every, FilesContract,
    ::testing::Values(Implementation::kHost, Implementation::kHostAsUser,
                      Implementation::kMemoryAsRoot, Implementation::kMemoryAsUser,
                      Implementation::kFaultsOverMemory),
    [](const ::testing::TestParamInfo<Implementation>& info) {
      // A switch without a default lets the compiler warn about an implementation added to the
      // enum but not named here; the return after it only satisfies the paths the switch does not
      // cover.
      switch (info.param) {
        case Implementation::kHost:
          return "Host";
        case Implementation::kHostAsUser:
          return "HostAsUser";
        case Implementation::kMemoryAsRoot:
          return "MemoryAsRoot";
        case Implementation::kMemoryAsUser:
          return "MemoryAsUser";
        case Implementation::kFaultsOverMemory:
          return "FaultsOverMemory";
      }
      return "Unknown";
    });

struct OpenCase {
  std::string name;
  int flags;
  int result;  // 0: opens
};

TEST_P(FilesContract, OpenAtOpensWhatIsThereAndAnswersEveryMissWithItsErrno) {
  PutCommonEntries();
  // Built from one-letter steps, so that it is the whole path and no single name that is too long.
  // PATH_MAX counts the terminating null, so a path of exactly that many characters is already
  // refused.
  std::string longPath;
  while (longPath.size() < PATH_MAX) longPath += "a/";
  // Some answers are easy to get wrong. O_NOFOLLOW on a link gives ELOOP, but with O_DIRECTORY it
  // gives ENOTDIR, and with O_PATH alone it opens the link itself. O_CREAT with O_EXCL does not
  // follow a last link, so even a dangling one counts as existing. A trailing slash demands a
  // folder. The pipe is opened with O_NONBLOCK, since otherwise the open would wait for the other
  // end; for writing with no reader it then gives ENXIO.
  const std::vector<OpenCase> cases = {
      {"f", O_RDONLY, 0},
      {"f", O_RDWR, 0},
      {"f", O_PATH, 0},
      {"./f", O_RDONLY, 0},
      {"missing", O_RDONLY, -ENOENT},
      {"missing/x", O_RDONLY, -ENOENT},
      {"", O_RDONLY, -ENOENT},
      {"f/x", O_RDONLY, -ENOTDIR},
      {"f/", O_RDONLY, -ENOTDIR},
      {"f", O_RDONLY | O_DIRECTORY, -ENOTDIR},
      {"d", O_RDONLY | O_DIRECTORY, 0},
      {"d/", O_RDONLY, 0},
      {".", O_RDONLY | O_DIRECTORY, 0},
      {"d", O_WRONLY, -EISDIR},
      {"d", O_RDWR, -EISDIR},
      {"d/../f", O_RDONLY, 0},
      {"dl/inner", O_RDONLY, 0},
      {"dl/../f", O_RDONLY, 0},
      {"l", O_RDONLY, 0},
      {"l", O_RDONLY | O_NOFOLLOW, -ELOOP},
      {"l/", O_RDONLY, -ENOTDIR},
      {"dl", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, -ENOTDIR},
      {"dl", O_PATH | O_DIRECTORY | O_NOFOLLOW, -ENOTDIR},
      {"dl", O_PATH | O_DIRECTORY, 0},
      {"dl", O_PATH | O_NOFOLLOW, 0},
      {"dangling", O_RDONLY, -ENOENT},
      {"loop1", O_RDONLY, -ELOOP},
      {"f", O_WRONLY | O_CREAT | O_EXCL, -EEXIST},
      {"d", O_RDONLY | O_CREAT | O_EXCL, -EEXIST},
      {"l", O_WRONLY | O_CREAT | O_EXCL, -EEXIST},
      {"dangling", O_WRONLY | O_CREAT | O_EXCL, -EEXIST},
      {"d", O_WRONLY | O_CREAT, -EISDIR},
      {"l", O_WRONLY | O_CREAT | O_NOFOLLOW, -ELOOP},
      {"new/", O_WRONLY | O_CREAT, -EISDIR},
      {"missing/new", O_WRONLY | O_CREAT, -ENOENT},
      {"p", O_RDONLY | O_NONBLOCK, 0},
      {"p", O_WRONLY | O_NONBLOCK, -ENXIO},
      {std::string(NAME_MAX + 1, 'n'), O_RDONLY, -ENAMETOOLONG},
      {longPath, O_RDONLY, -ENAMETOOLONG},
  };
  for (const OpenCase& row : cases) {
    // Only the first 40 characters go into the trace, as two of the names are hundreds or
    // thousands of characters long.
    SCOPED_TRACE(row.name.substr(0, 40) + " flags " + std::to_string(row.flags));
    EXPECT_EQ(TryOpen(row.name, row.flags), row.result);
  }
  // Nothing was made by the refused creations.
  EXPECT_FALSE(side().Info("new"));
  EXPECT_FALSE(side().Info("missing"));
}

TEST_P(FilesContract, AFolderDescriptorIsWhereARelativeNameStarts) {
  PutCommonEntries();
  Fd folder = OpenOk("d", O_RDONLY | O_DIRECTORY);
  Fd path = OpenOk("d", O_PATH | O_DIRECTORY);
  Fd file = OpenOk("f", O_RDONLY);
  // A descriptor opened with O_PATH cannot be read, but it serves as a starting point just as a
  // readable one does.
  for (const int at : {folder.get(), path.get()}) {
    const int fd = calls().OpenAt(at, "inner", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadAll(fd), "x");
    EXPECT_EQ(calls().Close(fd), 0);
  }
  EXPECT_EQ(calls().OpenAt(file.get(), "inner", O_RDONLY, 0), -ENOTDIR);
  // Gives a descriptor number that is known to be closed. Nothing is opened between the close and
  // the two checks below, so the number cannot have been handed out again.
  const int closed = calls().Duplicate(file.get());
  ASSERT_GE(closed, 0);
  EXPECT_EQ(calls().Close(closed), 0);
  EXPECT_EQ(calls().OpenAt(closed, "inner", O_RDONLY, 0), -EBADF);
  struct stat info {};
  EXPECT_EQ(calls().StatAt(closed, "inner", info), -EBADF);
  // An absolute name does not look at the folder at all.
  const int top = calls().OpenAt(closed, "/", O_PATH | O_DIRECTORY, 0);
  EXPECT_GE(top, 0);
  if (top >= 0) {
    EXPECT_EQ(calls().Close(top), 0);
  }
}

TEST_P(FilesContract, ANewFileIsTheUsersUnderTheUmaskAndATruncatedOneIsEmpty) {
  PutCommonEntries();
  {
    // The braces close the file before it is looked at from outside.
    Fd made = OpenOk("new", O_RDWR | O_CREAT | O_EXCL, 0640);
    Write(made.get(), "abc");
  }
  const std::optional<struct stat> info = side().Info("new");
  ASSERT_TRUE(info);
  EXPECT_TRUE(S_ISREG(info->st_mode));
  // The umask only takes bits away: under 022 the mode stays 0640, under 077 it becomes 0600.
  // Reading the umask from the implementation keeps the check independent of the environment.
  EXPECT_EQ(info->st_mode & 07777, 0640 & ~calls().Umask());
  EXPECT_EQ(info->st_uid, side().Me());
  EXPECT_EQ(info->st_gid, calls().Group());
  EXPECT_EQ(side().Contents("new"), "abc");
  // A file made with no permission at all is written through the
  // descriptor that made it.
  {
    // Permissions are checked when a file is opened, and creating it grants the access asked for
    // whatever its mode. The rules for private new files rest on this when a final mode such as
    // 0400 does not let the owner write.
    Fd bare = OpenOk("bare", O_RDWR | O_CREAT | O_EXCL, 0);
    Write(bare.get(), "z");
  }
  EXPECT_EQ(side().Contents("bare"), "z");
  // O_CREAT without O_EXCL follows a dangling link and makes what it names.
  { Fd through = OpenOk("dangling", O_WRONLY | O_CREAT, 0600); }
  EXPECT_EQ(side().Contents("missing"), "");
  { Fd truncated = OpenOk("f", O_WRONLY | O_TRUNC); }
  EXPECT_EQ(side().Contents("f"), "");
}

TEST_P(FilesContract, ReadsAndWritesGoAtTheDescriptionsPosition) {
  PutCommonEntries();
  Fd file = OpenOk("f", O_RDWR);
  char three[3];
  // The file holds "bytes". Reading three leaves the position at 3, so XY replaces "es" and gives
  // "bytXY". Seeking to 7 and writing one byte then leaves a gap at 5 and 6, which reads as two
  // null bytes, eight bytes in all.
  ASSERT_EQ(calls().Read(file.get(), three, sizeof three), 3);
  EXPECT_EQ(std::string_view(three, 3), "byt");
  Write(file.get(), "XY");
  EXPECT_EQ(calls().Seek(file.get(), 0), 0);
  EXPECT_EQ(ReadAll(file.get()), "bytXY");
  EXPECT_EQ(calls().Read(file.get(), three, sizeof three), 0);
  EXPECT_EQ(calls().Seek(file.get(), 7), 7);
  Write(file.get(), "!");
  // The length is given because the literal contains null bytes, at which a plain conversion to a
  // string would stop.
  EXPECT_EQ(side().Contents("f"), std::string("bytXY\0\0!", 8));
  EXPECT_EQ(calls().Seek(file.get(), -1), -EINVAL);

  // Another open has a position of its own; a duplicate shares it.
  Fd other = OpenOk("f", O_RDONLY);
  const int twin = calls().Duplicate(other.get());
  ASSERT_GE(twin, 0);
  Fd twinned(calls(), twin);
  EXPECT_NE(twin, other.get());
  // Two bytes read through one descriptor move the other as well, so the twin starts at the 't'
  // and gets six of the eight bytes. The first descriptor comes from a separate open and is moved
  // by neither.
  ASSERT_EQ(calls().Read(other.get(), three, 2), 2);
  EXPECT_EQ(ReadAll(twin), std::string("tXY\0\0!", 6));
  EXPECT_EQ(calls().Seek(file.get(), 0), 0);
  EXPECT_EQ(calls().Read(file.get(), three, 1), 1);
  EXPECT_EQ(three[0], 'b');
}

TEST_P(FilesContract, EachDescriptorDoesOnlyWhatItWasOpenedFor) {
  PutCommonEntries();
  Fd reading = OpenOk("f", O_RDONLY);
  Fd writing = OpenOk("f", O_WRONLY);
  Fd path = OpenOk("f", O_PATH);
  Fd folder = OpenOk("d", O_RDONLY | O_DIRECTORY);
  Fd pipe = OpenOk("p", O_RDONLY | O_NONBLOCK);
  char byte = 0;
  EXPECT_EQ(calls().Write(reading.get(), "x", 1), -EBADF);
  EXPECT_EQ(calls().Read(writing.get(), &byte, 1), -EBADF);
  EXPECT_EQ(calls().Read(folder.get(), &byte, 1), -EISDIR);
  // A read from a pipe that has no writer reports the end of the data and does not wait.
  EXPECT_EQ(calls().Read(pipe.get(), &byte, 1), 0);
  EXPECT_EQ(calls().Seek(pipe.get(), 0), -ESPIPE);
  EXPECT_EQ(calls().Read(path.get(), &byte, 1), -EBADF);
  EXPECT_EQ(calls().Write(path.get(), "x", 1), -EBADF);
  EXPECT_EQ(calls().Seek(path.get(), 0), -EBADF);
  EXPECT_EQ(calls().Sync(path.get()), -EBADF);
  EXPECT_EQ(calls().ChangeMode(path.get(), 0600), -EBADF);
  EXPECT_EQ(calls().ChangeGroup(path.get(), calls().Group()), -EBADF);
  EXPECT_EQ(calls().Lock(path.get(), LOCK_SH | LOCK_NB), -EBADF);
  // Flushing needs no right to write: it works on a descriptor opened for reading and on a folder,
  // which is how a change of names is made durable.
  for (const int fd : {reading.get(), writing.get(), folder.get()}) {
    EXPECT_EQ(calls().Sync(fd), 0);
  }
  struct stat info {};
  // An O_PATH descriptor still tells what it refers to and which file system that is on. This lets
  // a caller look at an entry before opening it for real.
  EXPECT_EQ(calls().Stat(path.get(), info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  unsigned long type = 0;
  EXPECT_EQ(calls().FileSystemType(path.get(), type), 0);
}

TEST_P(FilesContract, StatAtNeverFollowsALastLinkAndStatTellsTheOpenedFile) {
  PutCommonEntries();
  struct Kind {
    const char* name;
    mode_t type;
  };
  // Only a link in the last place is reported as a link. In dl/inner it stands in the middle and
  // is followed, and the slash in dl/ makes the name mean the folder behind it.
  for (const Kind& kind : {Kind{"f", S_IFREG}, Kind{"d", S_IFDIR}, Kind{"l", S_IFLNK},
                           Kind{"dangling", S_IFLNK}, Kind{"p", S_IFIFO}, Kind{"dl/", S_IFDIR},
                           Kind{"dl/inner", S_IFREG}, Kind{".", S_IFDIR}}) {
    SCOPED_TRACE(kind.name);
    struct stat info {};
    ASSERT_EQ(calls().StatAt(AT_FDCWD, kind.name, info), 0);
    EXPECT_EQ(info.st_mode & S_IFMT, kind.type);
  }
  struct stat info {};
  EXPECT_EQ(calls().StatAt(AT_FDCWD, "missing", info), -ENOENT);
  EXPECT_EQ(calls().StatAt(AT_FDCWD, "f/x", info), -ENOTDIR);
  EXPECT_EQ(calls().StatAt(AT_FDCWD, "", info), -ENOENT);

  struct stat byName {};
  struct stat folderInfo {};
  struct stat throughLink {};
  ASSERT_EQ(calls().StatAt(AT_FDCWD, "f", byName), 0);
  ASSERT_EQ(calls().StatAt(AT_FDCWD, "d", folderInfo), 0);
  ASSERT_EQ(calls().StatAt(AT_FDCWD, "dl/.", throughLink), 0);
  // Opened through the link, so the numbers compared below must be those of f and not those of l.
  Fd file = OpenOk("l", O_RDONLY);
  struct stat opened {};
  ASSERT_EQ(calls().Stat(file.get(), opened), 0);
  EXPECT_EQ(opened.st_ino, byName.st_ino);
  EXPECT_EQ(opened.st_dev, byName.st_dev);
  EXPECT_EQ(opened.st_size, 5);
  EXPECT_EQ(opened.st_uid, side().Me());
  EXPECT_EQ(throughLink.st_ino, folderInfo.st_ino);
  EXPECT_NE(folderInfo.st_ino, byName.st_ino);
  EXPECT_EQ(folderInfo.st_dev, byName.st_dev);
  EXPECT_EQ(calls().Stat(-5, opened), -EBADF);

  unsigned long fileType = 0;
  // The two start with different values, so an implementation that left both untouched would fail
  // the comparison at the end.
  unsigned long folderType = 1;
  Fd folder = OpenOk("d", O_PATH | O_DIRECTORY);
  EXPECT_EQ(calls().FileSystemType(file.get(), fileType), 0);
  EXPECT_EQ(calls().FileSystemType(folder.get(), folderType), 0);
  EXPECT_EQ(fileType, folderType);
}

TEST_P(FilesContract, TheOwnerOrRootChangesAModeAndAGroup) {
  PutCommonEntries();
  Fd file = OpenOk("f", O_RDONLY);
  EXPECT_EQ(calls().ChangeMode(file.get(), 0604), 0);
  EXPECT_EQ(side().Info("f")->st_mode & 07777, 0604U);
  EXPECT_EQ(calls().ChangeGroup(file.get(), calls().Group()), 0);
  // A group of -1 means leave it as it is. It has to succeed and change nothing, which the next
  // line checks.
  EXPECT_EQ(calls().ChangeGroup(file.get(), static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(side().Info("f")->st_gid, calls().Group());
  // An owner may hand a file only to a group he is in. The other user's group is not one of them,
  // so this is refused for anyone but root.
  EXPECT_EQ(calls().ChangeGroup(file.get(), static_cast<gid_t>(side().Other())), Denied(-EPERM));
  // What comes before needs only the caller's own file, so it is checked on each side; the rest
  // needs a file of somebody else's.
  if (!side().CanGiveAway()) GTEST_SKIP() << "another user's file cannot be made here";
  side().PutFile("theirs", "t", 0644, true);
  Fd theirs = OpenOk("theirs", O_RDONLY);
  EXPECT_EQ(calls().ChangeMode(theirs.get(), 0666), Denied(-EPERM));
  // The mode is looked at from outside as well as the answer, so a refusal that changed the mode
  // all the same would show.
  EXPECT_EQ(side().Info("theirs")->st_mode & 07777, side().Root() ? 0666U : 0644U);
  EXPECT_EQ(calls().ChangeGroup(theirs.get(), calls().Group()), Denied(-EPERM));
}

// The entries a change of names meets.
void PutNames(Side& side) {
  // One folder is empty (db) and two are full (da and dc), so that a rename can meet an empty
  // target, a full one and a full source.
  side.PutFile("a", "A");
  side.PutFile("b", "B");
  side.PutFolder("da");
  side.PutFile("da/x", "X");
  side.PutFolder("db");
  side.PutFolder("dc");
  side.PutFile("dc/y", "Y");
  side.PutLink("l", "a");
}

// The tree is compared after refused changes too: an answer with the right errno is not enough if
// something moved.
struct ChangeCase {
  const char* what;
  std::function<int(System&)> change;
  int result;
  const char* tree;  // the ground afterwards
};

TEST_P(FilesContract, RenamesReplaceRefuseOrExchangeAsTheFlagsSay) {
  const char* untouched = "a=A b=B da/ da/x=X db/ dc/ dc/y=Y l@";
  auto rename = [](const char* from, const char* to, unsigned flags) {
    // Captures the pointers by value. They point to string literals, so they stay valid when the
    // table runs the call later.
    return [=](System& system) { return system.RenameAt(AT_FDCWD, from, AT_FDCWD, to, flags); };
  };
  // An exchange swaps whatever the two names stand for, so a and da change places and x is then
  // found as a/x. Without flags a folder may replace an empty folder but not a full one, and a
  // file and a folder do not replace each other. NOREPLACE counts the link l itself as taking the
  // name, whatever it points to.
  const std::vector<ChangeCase> cases = {
      {"over a file", rename("a", "b", 0), 0, "b=A da/ da/x=X db/ dc/ dc/y=Y l@"},
      {"to a new name", rename("a", "n", 0), 0, "b=B da/ da/x=X db/ dc/ dc/y=Y l@ n=A"},
      {"not over a file", rename("a", "b", RENAME_NOREPLACE), -EEXIST, untouched},
      {"not over a link", rename("a", "l", RENAME_NOREPLACE), -EEXIST, untouched},
      {"to a free name", rename("a", "n", RENAME_NOREPLACE), 0,
       "b=B da/ da/x=X db/ dc/ dc/y=Y l@ n=A"},
      {"exchanged", rename("a", "b", RENAME_EXCHANGE), 0, "a=B b=A da/ da/x=X db/ dc/ dc/y=Y l@"},
      {"exchanged with nothing", rename("a", "n", RENAME_EXCHANGE), -ENOENT, untouched},
      {"a file with a folder", rename("a", "da", RENAME_EXCHANGE), 0,
       "a/ a/x=X b=B da=A db/ dc/ dc/y=Y l@"},
      {"both flags", rename("a", "b", RENAME_EXCHANGE | RENAME_NOREPLACE), -EINVAL, untouched},
      {"a missing one", rename("missing", "b", 0), -ENOENT, untouched},
      {"into a missing folder", rename("a", "missing/a", 0), -ENOENT, untouched},
      {"a file over a folder", rename("a", "db", 0), -EISDIR, untouched},
      {"a folder over a file", rename("db", "a", 0), -ENOTDIR, untouched},
      {"over a full folder", rename("db", "dc", 0), -ENOTEMPTY, untouched},
      {"over an empty folder", rename("da", "db", 0), 0, "a=A b=B db/ db/x=X dc/ dc/y=Y l@"},
      {"into itself", rename("da", "da/sub", 0), -EINVAL, untouched},
      {"onto itself", rename("a", "a", 0), 0, untouched},
      {"into a folder", rename("a", "db/a", 0), 0, "b=B da/ da/x=X db/ db/a=A dc/ dc/y=Y l@"},
      {"a link itself", rename("l", "m", 0), 0, "a=A b=B da/ da/x=X db/ dc/ dc/y=Y m@"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ChangeCase& row = cases[i];
    SCOPED_TRACE(row.what);
    // Each row needs a fresh ground, because the row before may have renamed or replaced the
    // entries it starts from.
    SetUp();
    PutNames(side());
    EXPECT_EQ(row.change(calls()), row.result);
    EXPECT_EQ(Tree(), row.tree);
  }
}

TEST_P(FilesContract, RemovesAndMadeFoldersAnswerAsTheKernelDoes) {
  const char* untouched = "a=A b=B da/ da/x=X db/ dc/ dc/y=Y l@";
  auto remove = [](const char* name, int flags) {
    return [=](System& system) { return system.RemoveAt(AT_FDCWD, name, flags); };
  };
  auto make = [](const char* name) {
    return [=](System& system) { return system.MakeFolderAt(AT_FDCWD, name, 0755); };
  };
  // Removing a folder without AT_REMOVEDIR gives EISDIR here, the Linux answer; POSIX names EPERM
  // for it. A link is removed itself and leaves its target, and it also blocks a new folder of the
  // same name.
  const std::vector<ChangeCase> cases = {
      {"a file", remove("a", 0), 0, "b=B da/ da/x=X db/ dc/ dc/y=Y l@"},
      {"a link, not what it names", remove("l", 0), 0, "a=A b=B da/ da/x=X db/ dc/ dc/y=Y"},
      {"a folder as a file", remove("db", 0), -EISDIR, untouched},
      {"a file as a folder", remove("a", AT_REMOVEDIR), -ENOTDIR, untouched},
      {"a full folder", remove("dc", AT_REMOVEDIR), -ENOTEMPTY, untouched},
      {"an empty folder", remove("db", AT_REMOVEDIR), 0, "a=A b=B da/ da/x=X dc/ dc/y=Y l@"},
      {"a missing one", remove("missing", 0), -ENOENT, untouched},
      {"inside a folder", remove("dc/y", 0), 0, "a=A b=B da/ da/x=X db/ dc/ l@"},
      {"a new folder", make("n"), 0, "a=A b=B da/ da/x=X db/ dc/ dc/y=Y l@ n/"},
      {"a new folder named with a slash", make("n/"), 0, "a=A b=B da/ da/x=X db/ dc/ dc/y=Y l@ n/"},
      {"a folder over a file", make("a"), -EEXIST, untouched},
      {"a folder over a link", make("l"), -EEXIST, untouched},
      {"a folder in a missing one", make("missing/n"), -ENOENT, untouched},
  };
  for (const ChangeCase& row : cases) {
    SCOPED_TRACE(row.what);
    SetUp();
    PutNames(side());
    EXPECT_EQ(row.change(calls()), row.result);
    EXPECT_EQ(Tree(), row.tree);
  }
  SetUp();
  // The sticky bit is kept and the umask applies to the rest: 01777 under 022 gives 01755.
  ASSERT_EQ(calls().MakeFolderAt(AT_FDCWD, "n", 01777), 0);
  const std::optional<struct stat> info = side().Info("n");
  ASSERT_TRUE(info);
  EXPECT_TRUE(S_ISDIR(info->st_mode));
  EXPECT_EQ(info->st_mode & 07777, 01777 & ~calls().Umask());
  EXPECT_EQ(info->st_uid, side().Me());
}

TEST_P(FilesContract, AnOpenFileAndAnOpenFolderOutliveTheirNames) {
  PutNames(side());
  Fd file = OpenOk("a", O_RDONLY);
  Fd folder = OpenOk("da", O_RDONLY | O_DIRECTORY);
  struct stat before {};
  // The inode number of b is noted first, so that after the rename it can be shown that the name a
  // now means that very file and not a copy of it.
  ASSERT_EQ(calls().StatAt(AT_FDCWD, "b", before), 0);
  ASSERT_EQ(calls().RenameAt(AT_FDCWD, "b", AT_FDCWD, "a", 0), 0);
  EXPECT_EQ(ReadAll(file.get()), "A");
  struct stat after {};
  ASSERT_EQ(calls().StatAt(AT_FDCWD, "a", after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Removes the file that took the name, not the one held open, whose name went with the rename.
  // The descriptor still reads the old bytes from the start.
  ASSERT_EQ(calls().RemoveAt(AT_FDCWD, "a", 0), 0);
  EXPECT_EQ(calls().Seek(file.get(), 0), 0);
  EXPECT_EQ(ReadAll(file.get()), "A");

  // The descriptor was opened while the folder was called da. It refers to the folder and not to
  // the name, so x is still found through it after the move.
  ASSERT_EQ(calls().RenameAt(AT_FDCWD, "da", AT_FDCWD, "db/moved", 0), 0);
  const int inner = calls().OpenAt(folder.get(), "x", O_RDONLY, 0);
  ASSERT_GE(inner, 0);
  EXPECT_EQ(ReadAll(inner), "X");
  EXPECT_EQ(calls().Close(inner), 0);
  // The steps upwards are taken from where the folder lies now: from db/moved to db, then to the
  // ground, then down into dc.
  const int up = calls().OpenAt(folder.get(), "../../dc/y", O_RDONLY, 0);
  ASSERT_GE(up, 0);
  EXPECT_EQ(ReadAll(up), "Y");
  EXPECT_EQ(calls().Close(up), 0);
}

TEST_P(FilesContract, ReadLinkAtGivesALinksTextAndNothingElse) {
  PutCommonEntries();
  std::string text;
  // The result is the length of the link's text: 1 for "f", 7 for "missing". The link is not
  // followed, so a dangling one answers as well as any.
  EXPECT_EQ(calls().ReadLinkAt(AT_FDCWD, "l", text), 1);
  EXPECT_EQ(text, "f");
  EXPECT_EQ(calls().ReadLinkAt(AT_FDCWD, "dangling", text), 7);
  EXPECT_EQ(text, "missing");
  EXPECT_EQ(calls().ReadLinkAt(AT_FDCWD, "f", text), -EINVAL);
  EXPECT_EQ(calls().ReadLinkAt(AT_FDCWD, "missing", text), -ENOENT);
}

TEST_P(FilesContract, ListGivesAFoldersNamesWhateverItsDescriptor) {
  PutCommonEntries();
  const std::vector<std::string> all = {"d", "dangling", "dl", "f", "l", "loop1", "loop2", "p"};
  for (const int flags : {O_RDONLY | O_DIRECTORY, O_PATH | O_DIRECTORY}) {
    Fd folder = OpenOk(".", flags);
    // The entry put in beforehand must be gone afterwards: List replaces what the vector holds and
    // does not append to it. The names . and .. are not among those expected.
    std::vector<std::string> names = {"left over"};
    ASSERT_EQ(calls().List(folder.get(), names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, all);
  }
  Fd file = OpenOk("f", O_RDONLY);
  std::vector<std::string> names;
  EXPECT_EQ(calls().List(file.get(), names), -ENOTDIR);
}

TEST_P(FilesContract, AFlockBelongsToTheOpenFileDescriptionAndNeverWaitsWithNonBlocking) {
  PutCommonEntries();
  Fd first = OpenOk("f", O_RDONLY);
  Fd second = OpenOk("f", O_RDONLY);
  ASSERT_EQ(calls().Lock(first.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(calls().Lock(second.get(), LOCK_EX | LOCK_NB), -EWOULDBLOCK);
  EXPECT_EQ(calls().Lock(second.get(), LOCK_SH | LOCK_NB), -EWOULDBLOCK);
  // The duplicate shares the open file description that holds the lock, so locking through it
  // again succeeds. Closing the first descriptor does not release the lock either; it goes with
  // the last descriptor of the description, after which the second open gets it.
  const int twin = calls().Duplicate(first.get());
  ASSERT_GE(twin, 0);
  EXPECT_EQ(calls().Lock(twin, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(first.Close(), 0);
  EXPECT_EQ(calls().Lock(second.get(), LOCK_SH | LOCK_NB), -EWOULDBLOCK);
  EXPECT_EQ(calls().Close(twin), 0);
  EXPECT_EQ(calls().Lock(second.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(calls().Lock(second.get(), LOCK_UN), 0);

  Fd third = OpenOk("f", O_WRONLY);
  // Shared locks stand side by side, but turning one into an exclusive lock is refused while
  // another description still holds its share.
  EXPECT_EQ(calls().Lock(second.get(), LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(calls().Lock(third.get(), LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(calls().Lock(third.get(), LOCK_EX | LOCK_NB), -EWOULDBLOCK);
  Fd folder = OpenOk("d", O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(calls().Lock(folder.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(calls().Lock(folder.get(), 0), -EINVAL);
}

TEST_P(FilesContract, AClosedDescriptorIsGoneForEveryCall) {
  PutCommonEntries();
  // Nothing may be opened between the close and the last check: a new descriptor could get the
  // same number, and the calls would then answer for that file.
  const int fd = calls().OpenAt(AT_FDCWD, "f", O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(calls().Close(fd), 0);
  char byte = 0;
  struct stat info {};
  std::vector<std::string> names;
  EXPECT_EQ(calls().Close(fd), -EBADF);
  EXPECT_EQ(calls().Read(fd, &byte, 1), -EBADF);
  EXPECT_EQ(calls().Stat(fd, info), -EBADF);
  EXPECT_EQ(calls().Duplicate(fd), -EBADF);
  EXPECT_EQ(calls().Lock(fd, LOCK_SH), -EBADF);
  EXPECT_EQ(calls().List(fd, names), -EBADF);
}

// The value passes through Denied, so for root it turns into 0 whatever the row says; rows with 0
// expect success from everyone.
struct PermissionCase {
  const char* what;
  std::function<int(System&)> call;
  int denied;  // what a user who is not root gets
};

TEST_P(FilesContract, TheEffectiveUsersRightsDecideAndRootPassesEveryCheck) {
  side().PutFile("r0400", "r", 0400);
  side().PutFile("w0200", "w", 0200);
  side().PutFile("n0000", "n", 0000);
  side().PutFolder("noread", 0300);
  // The folders are already restricted when the files are put into them. That works because the
  // hooks act with wider rights than the caller whose rights are being tested.
  side().PutFile("noread/f", "f");
  side().PutFolder("nosearch", 0600);
  side().PutFile("nosearch/f", "f");
  side().PutFolder("nowrite", 0555);
  // Each removal and rename has a file of its own. Root's calls succeed, so a shared file would be
  // gone by the time the next row needed it.
  for (const char* name : {"nowrite/f", "nowrite/r1", "nowrite/r2", "nowrite/r3"}) {
    side().PutFile(name, "f");
  }
  auto open = [](const char* name, int flags) {
    return [=](System& system) {
      const int fd = system.OpenAt(AT_FDCWD, name, flags, 0600);
      // The descriptor is closed at once and the result of the close returned, so a success comes
      // out as 0.
      return fd < 0 ? fd : system.Close(fd);
    };
  };
  auto list = [](const char* name) {
    return [=](System& system) {
      // Opened by path because an open for reading would already be refused here; this way the
      // refusal has to come from List itself.
      const int fd = system.OpenAt(AT_FDCWD, name, O_PATH | O_DIRECTORY, 0);
      if (fd < 0) return fd;
      std::vector<std::string> names;
      const int r = system.List(fd, names);
      (void)system.Close(fd);
      return r;
    };
  };
  // Two distinctions run through the table. Opening with O_PATH needs no right on the file itself
  // but still needs search on the folders leading to it. Write permission on a folder governs its
  // names and not its files, so nowrite/f can be opened for writing while nothing beside it can be
  // made, renamed or removed.
  const std::vector<PermissionCase> cases = {
      {"reading a read-only file", open("r0400", O_RDONLY), 0},
      {"writing a read-only file", open("r0400", O_WRONLY), -EACCES},
      {"reading a write-only file", open("w0200", O_RDONLY), -EACCES},
      {"reading and writing a write-only file", open("w0200", O_RDWR), -EACCES},
      {"writing a write-only file", open("w0200", O_WRONLY), 0},
      {"looking at a file of no rights", open("n0000", O_PATH), 0},
      {"reading a file of no rights", open("n0000", O_RDONLY), -EACCES},
      {"a file in a folder that cannot be read", open("noread/f", O_RDONLY), 0},
      {"listing a folder that cannot be read", list("noread"), -EACCES},
      {"reading a folder that cannot be read", open("noread", O_RDONLY | O_DIRECTORY), -EACCES},
      {"a path of a folder that cannot be read", open("noread", O_PATH | O_DIRECTORY), 0},
      {"a file in a folder that cannot be searched", open("nosearch/f", O_RDONLY), -EACCES},
      {"a path in a folder that cannot be searched", open("nosearch/f", O_PATH), -EACCES},
      {"looking in a folder that cannot be searched",
       [](System& system) {
         struct stat info {};
         return system.StatAt(AT_FDCWD, "nosearch/f", info);
       },
       -EACCES},
      {"making a file in a folder that cannot be written",
       open("nowrite/new", O_WRONLY | O_CREAT | O_EXCL), -EACCES},
      {"making a folder in a folder that cannot be written",
       [](System& system) { return system.MakeFolderAt(AT_FDCWD, "nowrite/folder", 0700); },
       -EACCES},
      {"removing from a folder that cannot be written",
       [](System& system) { return system.RemoveAt(AT_FDCWD, "nowrite/r1", 0); }, -EACCES},
      {"renaming in a folder that cannot be written",
       [](System& system) {
         return system.RenameAt(AT_FDCWD, "nowrite/r2", AT_FDCWD, "nowrite/g", 0);
       },
       -EACCES},
      {"renaming out of a folder that cannot be written",
       [](System& system) { return system.RenameAt(AT_FDCWD, "nowrite/r3", AT_FDCWD, "g", 0); },
       -EACCES},
      {"an existing file in a folder that cannot be written", open("nowrite/f", O_RDWR), 0},
  };
  for (const PermissionCase& row : cases) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.call(calls()), Denied(row.denied));
  }
}

TEST_P(FilesContract, InAStickyFolderOnlyTheOwnersOfAnEntryOrOfTheFolderRemoveOrRenameIt) {
  if (!side().CanGiveAway()) GTEST_SKIP() << "another user's entries cannot be made here";
  // Both folders have the same open mode and differ only in their owner, which is what decides
  // below.
  side().PutFolder("sticky", 01777, true);
  side().PutFolder("mine", 01777);
  for (const std::string folder : {"sticky", "mine"}) {
    side().PutFile(folder + "/theirs", "t", 0666, true);
    // A second entry of theirs is kept for the renames, since for root the removal of the first
    // one succeeds.
    side().PutFile(folder + "/their2", "t", 0666, true);
    side().PutFile(folder + "/own", "o", 0644);
  }
  side().PutFile("sticky/own2", "o", 0644);
  // The sticky folder of another user: only one's own entries.
  EXPECT_EQ(calls().RemoveAt(AT_FDCWD, "sticky/theirs", 0), Denied(-EPERM));
  EXPECT_EQ(calls().RenameAt(AT_FDCWD, "sticky/their2", AT_FDCWD, "sticky/moved", 0),
            Denied(-EPERM));
  // The entry moved is the caller's own. The refusal comes from the one that would be replaced,
  // because replacing an entry is also removing it.
  EXPECT_EQ(calls().RenameAt(AT_FDCWD, "sticky/own2", AT_FDCWD, "sticky/their2", 0),
            Denied(-EPERM));
  EXPECT_EQ(calls().RemoveAt(AT_FDCWD, "sticky/own", 0), 0);
  // One's own sticky folder: every entry.
  EXPECT_EQ(calls().RemoveAt(AT_FDCWD, "mine/theirs", 0), 0);
  EXPECT_EQ(calls().RenameAt(AT_FDCWD, "mine/own", AT_FDCWD, "mine/their2", 0), 0);
  // theirs was removed and own was renamed over their2, so a single file with the caller's byte is
  // left.
  EXPECT_EQ(Tree("mine"), "mine/their2=o");
}

// --- Rules that every side can hold ------------------------------------------------------

TEST_P(FilesContract, OpenFolderWalksAPathLongerThanPathMax) {
  // Each step stays below NAME_MAX, so only the length of the whole path can be at fault. A step
  // adds 201 characters with its slash, and the loop ends after 22 folders at 4421 characters,
  // given a PATH_MAX of 4096.
  const std::string step(200, 's');
  std::string path;
  int at = AT_FDCWD;
  Fd current;
  while (path.size() <= PATH_MAX + 200) {
    ASSERT_EQ(calls().MakeFolderAt(at, step.c_str(), 0700), 0);
    const int next = calls().OpenAt(at, step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    ASSERT_GE(next, 0);
    // The next folder is opened before the current one is given up, since `at` is the number held
    // by `current`. Going down one name at a time is what lets a tree this deep be built at all.
    current = Fd(calls(), next);
    at = current.get();
    path += (path.empty() ? "" : "/") + step;
  }
  ASSERT_EQ(calls().MakeFolderAt(at, "end", 0700), 0);
  path += "/end";
  struct stat end {};
  ASSERT_EQ(calls().StatAt(at, "end", end), 0);
  // The kernel limit applies to a path given in one call, so OpenFolder can succeed below only by
  // taking the path in steps.
  EXPECT_EQ(calls().OpenAt(AT_FDCWD, path.c_str(), O_PATH, 0), -ENAMETOOLONG);
  Folder folder;
  ASSERT_EQ(OpenFolder(calls(), AT_FDCWD, path, folder), 0);
  EXPECT_EQ(folder.Info().st_ino, end.st_ino);
  EXPECT_EQ(folder.Path(), path);
  EXPECT_FALSE(folder.Shared());
}

TEST_P(FilesContract, AnotherUsersLinkInASharedFolderIsNeverFollowedAndOnesOwnIs) {
  if (!side().CanGiveAway()) GTEST_SKIP() << "another user's entries cannot be made here";
  side().PutFolder("target", 0755);
  side().PutFile("target/file", "secret", 0600);
  side().PutFolder("shared", 01777, true);
  side().PutLink("shared/theirs", "../target", true);
  side().PutLink("shared/mine", "../target");
  side().PutLink("shared/theirfile", "../target/file", true);
  side().PutLink("shared/myfile", "../target/file");
  Folder folder;
  // The expected answer is the same for root: the refusal comes from the rule about links in a
  // folder others may write, not from a permission check, so Denied is not used in this case.
  EXPECT_EQ(OpenFolder(calls(), AT_FDCWD, "shared/theirs", folder), -EACCES);
  ASSERT_EQ(OpenFolder(calls(), AT_FDCWD, "shared/mine", folder), 0);
  EXPECT_EQ(folder.Info().st_ino, side().Info("target")->st_ino);
  Folder shared;
  ASSERT_EQ(OpenFolder(calls(), AT_FDCWD, "shared", shared), 0);
  EXPECT_TRUE(shared.Shared());
  Fd file;
  struct stat info {};
  EXPECT_EQ(OpenInput(shared, "theirfile", file, info), -EACCES);
  ASSERT_EQ(OpenInput(shared, "myfile", file, info), 0);
  EXPECT_EQ(info.st_ino, side().Info("target/file")->st_ino);
  Output output;
  EXPECT_EQ(CheckOutput(shared, "theirfile", output), -EACCES);
  // The output is described by the place the link leads to, so a new file would be made beside
  // target/file and the link itself would stay. The contents are read at the end to show that
  // checking changed nothing.
  ASSERT_EQ(CheckOutput(shared, "myfile", output), 0);
  EXPECT_TRUE(output.replaces);
  EXPECT_EQ(output.where.name, "file");
  EXPECT_EQ(side().Contents("target/file"), "secret");
}

TEST_P(FilesContract, ASetIsReplacedWholeAndLeavesNothingElse) {
  side().PutFolder("cat", 0700);
  side().PutFile("cat/film1.inf", "old titles", 0600);
  side().PutFile("cat/film2.inf", "old notes", 0644);
  Folder folder;
  ASSERT_EQ(OpenFolder(calls(), AT_FDCWD, "cat", folder), 0);
  ReplaceSet set(folder, "filmcall");
  // The third file has no old version, so the set mixes replacing with creating. Its mode of 0640
  // differs from the other two, so the check below can tell that each file got its own.
  for (const auto& [target, bytes, mode] : {std::tuple{"film1.inf", "new titles", 0600},
                                           std::tuple{"film2.inf", "new notes", 0644},
                                           std::tuple{"film3.inf", "new", 0640}}) {
    // The order is fixed: made in the folder of its target, written, finished, then handed to the
    // set. Until Commit the old files stand under their names, and a new file that is dropped
    // before it is put in place is removed with its object.
    NewFile file;
    ASSERT_EQ(file.Make(folder, std::string(".") + target + ".filmcall-new-",
                        static_cast<mode_t>(mode)),
              0);
    ASSERT_EQ(file.Write(bytes), 0);
    ASSERT_EQ(file.Finish(), 0);
    set.Add(std::move(file), target);
  }
  const ReplaceSet::Outcome outcome = set.Commit();
  EXPECT_EQ(outcome.error, 0) << outcome.step;
  EXPECT_EQ(outcome.folderFlushError, 0);
  EXPECT_TRUE(outcome.pending.empty());
  EXPECT_TRUE(outcome.oldKept.empty());
  // The whole folder is compared, so a new file, an old one laid aside or a record left behind
  // would show as an extra entry.
  EXPECT_EQ(Tree("cat"), "cat/film1.inf=new titles cat/film2.inf=new notes cat/film3.inf=new");
  EXPECT_EQ(side().Info("cat/film1.inf")->st_mode & 07777, 0600U);
  EXPECT_EQ(side().Info("cat/film3.inf")->st_mode & 07777, 0640U);
}

TEST_P(FilesContract, APutInPlaceThatSucceedsIsNeverCalledAFailure) {
  if (side().Root()) GTEST_SKIP() << "root reads every folder";
  // A folder this user may write and search but not read: it is held by a
  // path, which cannot be flushed.
  side().PutFolder("dropbox", 0300);
  Folder folder;
  ASSERT_EQ(OpenFolder(calls(), AT_FDCWD, "dropbox", folder), 0);
  Output output;
  ASSERT_EQ(CheckOutput(folder, "out", output), 0);
  NewFile file;
  ASSERT_EQ(file.Make(output.where.folder, ".x.new-", 0644), 0);
  ASSERT_EQ(file.Write("new"), 0);
  ASSERT_EQ(file.Finish(), 0);
  // Both answers are accepted, as long as they agree with the folder. An error must mean that
  // neither the target nor the new file is there; a 0 must mean that the new bytes are under the
  // name.
  const int put = PutInPlace(file, output);
  if (put == 0) {
    EXPECT_EQ(Tree("dropbox"), "dropbox/out=new");
  } else {
    EXPECT_EQ(Tree("dropbox"), "dropbox/") << "said " << put << " with the file in place";
  }
}

// --- What only the double has --------------------------------------------------------------

constexpr uid_t kMe = 1000;
constexpr uid_t kThem = 2000;
constexpr MemoryFiles::Owner kTheirs{kThem, kThem};

TEST(MemoryFilesOwn, AMountHasItsTypeAndDeviceAndNoNameMovesOffIt) {
  MemoryFiles files;
  files.AddFile("/home/a", "a");
  files.SetFileSystemType("/stick", MemoryFiles::kFatType);
  files.AddFile("/stick/b", "b");
  Fd home(files, files.OpenAt(AT_FDCWD, "/home", O_PATH | O_DIRECTORY, 0));
  // Taken through the file on the mount, so its type is shown to come from the mount and not from
  // the folder named in the call.
  Fd stick(files, files.OpenAt(AT_FDCWD, "/stick/b", O_RDONLY, 0));
  unsigned long type = 0;
  ASSERT_EQ(files.FileSystemType(home.get(), type), 0);
  EXPECT_EQ(type, MemoryFiles::kExt4Type);
  ASSERT_EQ(files.FileSystemType(stick.get(), type), 0);
  EXPECT_EQ(type, MemoryFiles::kFatType);
  EXPECT_NE(files.Entry("/home/a")->st_dev, files.Entry("/stick/b")->st_dev);
  EXPECT_EQ(files.Entry("/stick")->st_dev, files.Entry("/stick/b")->st_dev);
  EXPECT_EQ(files.RenameAt(AT_FDCWD, "/stick/b", AT_FDCWD, "/home/b", 0), -EXDEV);
  EXPECT_EQ(files.RenameAt(AT_FDCWD, "/home/a", AT_FDCWD, "/stick/a", 0), -EXDEV);
  EXPECT_EQ(files.RemoveAt(AT_FDCWD, "/stick/b", 0), 0);
  // The file inside has just been removed, so the refusal is for the mount point itself and not
  // for a folder that is still full.
  EXPECT_EQ(files.RemoveAt(AT_FDCWD, "/stick", AT_REMOVEDIR), -EBUSY);
  // Without a path the type is set for the root file system, which /home lies on.
  files.SetFileSystemType(0x1234);
  ASSERT_EQ(files.FileSystemType(home.get(), type), 0);
  EXPECT_EQ(type, 0x1234U);
}

TEST(MemoryFilesOwn, AnOwnerlessMountShowsItsOwnerAndModeAndKeepsNoOther) {
  MemoryFiles files(kMe, kMe);
  files.SetMount("/stick", MemoryMount{.type = MemoryFiles::kFatType, .ownerless = true,
                                       .uid = 0, .gid = 0, .mask = 022});
  // The mode and owner given here are not kept. The mount shows 0777 without its mask, so 022
  // gives 0755 with root as owner, and the user of this case comes under the rights of others,
  // which do not include writing.
  files.AddFile("/stick/old", "o", 0600, {kMe, kMe});
  const int fd = files.OpenAt(AT_FDCWD, "/stick/new", O_RDWR | O_CREAT | O_EXCL, 0600);
  // The mount's mode lets only its owner write: this user may not make a file.
  EXPECT_EQ(fd, -EACCES);
  files.SetMount("/open", MemoryMount{.type = MemoryFiles::kFatType, .ownerless = true,
                                      .uid = 0, .gid = 0, .mask = 0});
  Fd made(files, files.OpenAt(AT_FDCWD, "/open/new", O_RDWR | O_CREAT | O_EXCL, 0600));
  ASSERT_TRUE(made.Valid());
  for (const char* name : {"/stick/old", "/open/new", "/open"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files.Entry(name)->st_uid, 0U);
    EXPECT_EQ(files.Entry(name)->st_gid, 0U);
  }
  EXPECT_EQ(files.Entry("/stick/old")->st_mode & 07777, 0755U);
  EXPECT_EQ(files.Entry("/open/new")->st_mode & 07777, 0777U);
  EXPECT_EQ(files.ChangeMode(made.get(), 0600), -EPERM);
  EXPECT_EQ(files.ChangeGroup(made.get(), kMe), -EPERM);
  EXPECT_EQ(files.Entry("/open/new")->st_mode & 07777, 0777U);
}

TEST(MemoryFilesOwn, ExchangesCanBeRefusedAsOnAFatFileSystem) {
  MemoryFiles files;
  files.AddFile("/a", "A");
  files.AddFile("/b", "B");
  files.SetCanExchange(false);
  // The refusal is EINVAL, as from a file system that does not know the flag. A rename that must
  // not replace still works, so the two abilities are separate.
  EXPECT_EQ(files.RenameAt(AT_FDCWD, "/a", AT_FDCWD, "/b", RENAME_EXCHANGE), -EINVAL);
  EXPECT_EQ(files.RenameAt(AT_FDCWD, "/a", AT_FDCWD, "/c", RENAME_NOREPLACE), 0);
  files.SetCanExchange(true);
  EXPECT_EQ(files.RenameAt(AT_FDCWD, "/c", AT_FDCWD, "/b", RENAME_EXCHANGE), 0);
  EXPECT_EQ(files.ReadFileText("/b"), "A");
  EXPECT_EQ(files.ReadFileText("/c"), "B");
}

TEST(MemoryFilesOwn, RandomTagsFollowTheirSeed) {
  MemoryFiles first(kMe, kMe, 7);
  MemoryFiles again(kMe, kMe, 7);
  MemoryFiles other(kMe, kMe, 8);
  std::vector<std::uint32_t> a;
  std::vector<std::uint32_t> b;
  std::vector<std::uint32_t> c;
  for (int i = 0; i < 16; ++i) {
    a.push_back(first.RandomTag());
    b.push_back(again.RandomTag());
    c.push_back(other.RandomTag());
  }
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Sorting puts equal tags next to each other, where adjacent_find would find them. The
  // comparisons that need the order in which the tags were drawn come first.
  std::sort(a.begin(), a.end());
  EXPECT_EQ(std::adjacent_find(a.begin(), a.end()), a.end());
}

TEST(MemoryFilesOwn, PipesAndDevicesAreThereToBeRefusedAndEveryOpenIsCounted) {
  MemoryFiles files;
  files.AddFifo("/pipe");
  files.AddDevice("/device");
  files.AddFile("/file", "f");
  EXPECT_EQ(files.OpenAt(AT_FDCWD, "/pipe", O_WRONLY | O_NONBLOCK, 0), -ENXIO);
  EXPECT_EQ(files.OpenAt(AT_FDCWD, "/device", O_RDONLY, 0), -ENXIO);
  EXPECT_EQ(files.OpenAt(AT_FDCWD, "/device", O_WRONLY, 0), -ENXIO);
  const int path = files.OpenAt(AT_FDCWD, "/device", O_PATH, 0);
  ASSERT_GE(path, 0);
  EXPECT_EQ(files.OpenDescriptors(), 1U);
  EXPECT_EQ(files.Close(path), 0);
  EXPECT_EQ(files.Opened("/pipe"), 1U);
  // The count covers real attempts to open, refused ones included: one for reading and one for
  // writing. The open by path is not counted, and the cases below that demand an unopened entry
  // rely on this.
  EXPECT_EQ(files.Opened("/device"), 2U);
  EXPECT_EQ(files.Opened("/file"), 0U);
  EXPECT_TRUE(S_ISCHR(files.Entry("/device")->st_mode));
  EXPECT_EQ(files.OpenDescriptors(), 0U);
}

TEST(MemoryFilesOwn, ALockThatWouldWaitAnswersEdeadlkAndAUserOwnsWhatItAdds) {
  MemoryFiles files(kMe, kMe);
  files.AddFile("/file", "f");
  Fd first(files, files.OpenAt(AT_FDCWD, "/file", O_RDONLY, 0));
  Fd second(files, files.OpenAt(AT_FDCWD, "/file", O_RDONLY, 0));
  ASSERT_EQ(files.Lock(first.get(), LOCK_EX), 0);
  // The host would wait here for the first lock to go. In a test with a single thread that would
  // never happen, so the double answers with an error instead.
  EXPECT_EQ(files.Lock(second.get(), LOCK_SH), -EDEADLK);
  files.SetUser(kThem, kThem);
  EXPECT_EQ(files.User(), kThem);
  EXPECT_EQ(files.Group(), kThem);
  files.AddFile("/theirs", "t");
  EXPECT_EQ(files.Entry("/theirs")->st_uid, kThem);
  EXPECT_EQ(files.Entry("/file")->st_uid, kMe);
  files.SetUmask(077);
  EXPECT_EQ(files.Umask(), 077U);
}

// --- The rules, on the double -------------------------------------------------------------

// A machine shared by this user (kMe) and another (kThem): a target folder
// with a private file, a sticky folder anyone may write, a folder the group
// may write, a private one, and links of both users in them.
class FilesRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ground is root's and only root may write it, so it does not count as shared, and links
    // in it or in /private may be followed whoever made them. /shared is open to all and /groupw
    // to its group; these two are where the owner of a link matters.
    files_.AddFolder("/", 0755, {0, 0});
    files_.AddFolder("/target", 0755);
    files_.AddFile("/target/file", "secret", 0600);
    files_.AddFolder("/target/sub", 0755);
    files_.AddFolder("/shared", 01777, {0, 0});
    files_.AddLink("/shared/theirs", "/target", kTheirs);
    files_.AddLink("/shared/mine", "/target");
    files_.AddLink("/shared/theirfile", "/target/file", kTheirs);
    files_.AddLink("/shared/myfile", "/target/file");
    files_.AddFolder("/groupw", 0775);
    files_.AddLink("/groupw/theirs", "/target", kTheirs);
    files_.AddFolder("/private", 0755);
    files_.AddLink("/private/theirs", "/target", kTheirs);
    files_.AddLink("/private/theirfile", "/target/file", kTheirs);
    // A link of the user's own, in a folder of his own, that leads to another user's link in a
    // shared folder. It shows that the rule is applied again to each link met on the way.
    files_.AddLink("/private/tochain", "/shared/theirs");
    files_.AddLink("/private/loop", "loop");
    files_.AddLink("/private/up", "../target/sub");
    files_.AddFile("/file", "f");
  }
  // Runs after the locals of the case are gone, so any descriptor still open then was leaked by
  // the code under test or by the case itself.
  void TearDown() override { EXPECT_EQ(files_.OpenDescriptors(), 0U) << "a descriptor is left"; }

  Folder Open(const std::string& path) {
    Folder folder;
    EXPECT_EQ(OpenFolder(files_, AT_FDCWD, path, folder), 0) << path;
    return folder;
  }
  [[nodiscard]] ino_t Inode(const std::string& path) const {
    const std::optional<struct stat> info = files_.Entry(path);
    // A missing entry gives 0, so a lookup that fails does not stop the case but shows as a number
    // that does not match.
    return info ? info->st_ino : 0;
  }

  MemoryFiles files_{kMe, kMe};
};

struct FolderCase {
  const char* path;
  int result;
  const char* reached;  // the folder it opens
};

TEST_F(FilesRules, OpenFolderFollowsOwnLinksAndOthersOnlyWhereNobodyElseMayWrite) {
  // A link is judged by the folder it lies in: the one in /private is followed although it is the
  // other user's, the same link in /shared or /groupw is not. A name without a leading slash
  // starts at the double's root folder, so shared/mine and /shared/mine reach the same place.
  const std::vector<FolderCase> cases = {
      {"/target", 0, "/target"},
      {"/shared/mine", 0, "/target"},
      {"shared/mine", 0, "/target"},
      {"/shared/mine/sub", 0, "/target/sub"},
      {"/shared/../target/", 0, "/target"},
      {"/shared/theirs", -EACCES, nullptr},
      {"/shared/theirs/sub", -EACCES, nullptr},
      {"/groupw/theirs", -EACCES, nullptr},
      {"/private/theirs", 0, "/target"},
      {"/private/tochain", -EACCES, nullptr},
      {"/private/up", 0, "/target/sub"},
      {"/private/loop", -ELOOP, nullptr},
      {"/missing", -ENOENT, nullptr},
      {"/file", -ENOTDIR, nullptr},
      {"", -ENOENT, nullptr},
  };
  for (const FolderCase& row : cases) {
    SCOPED_TRACE(row.path);
    Folder folder;
    ASSERT_EQ(OpenFolder(files_, AT_FDCWD, row.path, folder), row.result);
    EXPECT_EQ(folder.IsOpen(), row.result == 0);
    if (row.reached == nullptr) continue;
    EXPECT_EQ(folder.Info().st_ino, Inode(row.reached));
    // Path() gives the name as it was asked for, links and trailing slash included, while Info()
    // describes the folder that was reached.
    EXPECT_EQ(folder.Path(), row.path);
    EXPECT_FALSE(folder.Shared());
    EXPECT_FALSE(folder.OwnerlessFileSystem());
  }
  EXPECT_TRUE(Open("/shared").Shared());
  EXPECT_TRUE(Open("/groupw").Shared());
  files_.SetMount("/stick", MemoryMount{.type = MemoryFiles::kFatType, .ownerless = true,
                                        .uid = 0, .gid = 0, .mask = 022});
  EXPECT_TRUE(Open("/stick").OwnerlessFileSystem());
  // A folder that may be searched but not read is held by a path.
  files_.AddFolder("/dropbox", 0311);
  // Mode 0311 lets the owner write and search but not read, so an open for reading fails and the
  // folder must still come out open.
  EXPECT_TRUE(Open("/dropbox").IsOpen());
}

struct ResolveCase {
  const char* from;
  const char* name;
  int result;
  const char* folder;  // where the entry lies
  const char* last;    // its name there
  bool exists;
};

TEST_F(FilesRules, ResolveEndsAtTheEntryThatIsNoLinkOrIsMissing) {
  files_.AddFolder("/films", 0755);
  files_.AddFile("/films/plain", "p");
  files_.AddFile("/films/sub/file", "s");
  files_.AddFile("/elsewhere/file", "e");
  files_.AddLink("/films/mylink", "sub/file");
  files_.AddLink("/films/abslink", "/elsewhere/file");
  files_.AddLink("/films/dangling", "sub/none");
  files_.AddLink("/films/chain", "mylink");
  files_.AddLink("/films/loop", "loop");
  files_.AddLink("/films/tofolder", "sub");
  // A missing last name is an answer and not an error: dangling gives /films/sub, the name none
  // and exists false. A missing folder on the way is ENOENT, as nothing could be created there. A
  // link to a folder ends at the folder's entry and does not enter it, and a name that can only
  // mean a folder, such as . or sub/, is EISDIR.
  const std::vector<ResolveCase> cases = {
      {"/films", "plain", 0, "/films", "plain", true},
      {"/films", "missing", 0, "/films", "missing", false},
      {"/films", "sub/file", 0, "/films/sub", "file", true},
      {"/films", "mylink", 0, "/films/sub", "file", true},
      {"/films", "abslink", 0, "/elsewhere", "file", true},
      {"/films", "dangling", 0, "/films/sub", "none", false},
      {"/films", "chain", 0, "/films/sub", "file", true},
      {"/films", "tofolder", 0, "/films", "sub", true},
      {"/films", "loop", -ELOOP, nullptr, nullptr, false},
      {"/films", ".", -EISDIR, nullptr, nullptr, false},
      {"/films", "sub/", -EISDIR, nullptr, nullptr, false},
      {"/films", "missing/x", -ENOENT, nullptr, nullptr, false},
      {"/shared", "myfile", 0, "/target", "file", true},
      {"/shared", "theirfile", -EACCES, nullptr, nullptr, false},
      {"/private", "theirs", 0, "/", "target", true},
      {"/private", "tochain/file", -EACCES, nullptr, nullptr, false},
  };
  for (const ResolveCase& row : cases) {
    SCOPED_TRACE(std::string(row.from) + " " + row.name);
    const Folder from = Open(row.from);
    Resolved where;
    ASSERT_EQ(Resolve(from, row.name, where), row.result);
    if (row.folder == nullptr) continue;
    EXPECT_EQ(where.folder.Info().st_ino, Inode(row.folder));
    EXPECT_EQ(where.name, row.last);
    EXPECT_EQ(where.exists, row.exists);
    // The root folder is written as an empty string, so that target in / becomes /target and not
    // //target.
    const std::string path = std::string(row.folder == std::string("/") ? "" : row.folder) +
                             "/" + row.last;
    if (row.exists) {
      EXPECT_EQ(where.info.st_ino, Inode(path));
    }
  }
}

struct InputCase {
  const char* from;
  const char* name;
  int result;
  const char* bytes;   // what is read
  const char* target;  // an entry that must not have been opened
};

TEST_F(FilesRules, OpenInputOpensARegularFileAndNothingElseByTheLinkRules) {
  files_.AddFolder("/in", 0755);
  files_.AddFile("/in/plain", "text");
  files_.AddFifo("/in/fifo");
  files_.AddDevice("/in/device");
  files_.AddFolder("/in/folder");
  files_.AddLink("/in/mylink", "plain");
  files_.AddLink("/in/dangling", "none");
  files_.AddFile("/in/theirs", "theirs", 0644, kTheirs);
  files_.AddFile("/in/private", "private", 0600, kTheirs);
  files_.AddLink("/in/tofifo", "fifo");
  // The files of this mount say that they are regular, so the refusal of proc/status below rests
  // on the type of the file system and not on the kind of the entry.
  files_.SetFileSystemType("/proc", 0x9fa0);
  files_.AddFile("/proc/status", "made up");
  // Only a regular file is taken. A pipe, a device or a folder gives EINVAL without being opened
  // at all, since opening a pipe could wait and opening a device could have an effect. The other
  // user's file without rights for us fails with EACCES by the ordinary permission check.
  const std::vector<InputCase> cases = {
      {"/in", "plain", 0, "text", nullptr},
      {"/in", "mylink", 0, "text", nullptr},
      {"/in", "theirs", 0, "theirs", nullptr},
      {"/private", "theirfile", 0, "secret", nullptr},
      {"/shared", "myfile", 0, "secret", nullptr},
      {"/in", "fifo", -EINVAL, nullptr, "/in/fifo"},
      {"/in", "tofifo", -EINVAL, nullptr, "/in/fifo"},
      {"/in", "device", -EINVAL, nullptr, "/in/device"},
      {"/in", "folder", -EINVAL, nullptr, "/in/folder"},
      {"/in", "missing", -ENOENT, nullptr, nullptr},
      {"/in", "dangling", -ENOENT, nullptr, nullptr},
      {"/in", "private", -EACCES, nullptr, nullptr},
      {"/shared", "theirfile", -EACCES, nullptr, "/target/file"},
      {"/", "proc/status", -EINVAL, nullptr, nullptr},
  };
  for (const InputCase& row : cases) {
    SCOPED_TRACE(std::string(row.from) + " " + row.name);
    const Folder from = Open(row.from);
    // Compared with the count before the row and not with 0, because earlier rows open
    // /target/file through links that may be followed.
    const std::size_t opened = row.target == nullptr ? 0 : files_.Opened(row.target);
    Fd file;
    struct stat info {};
    ASSERT_EQ(OpenInput(from, row.name, file, info), row.result);
    EXPECT_EQ(file.Valid(), row.result == 0);
    if (row.target != nullptr) {
      EXPECT_EQ(files_.Opened(row.target), opened);
    }
    if (row.bytes == nullptr) continue;
    std::string text(64, '\0');
    const long long n = files_.Read(file.get(), text.data(), text.size());
    ASSERT_GE(n, 0);
    text.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(text, row.bytes);
    EXPECT_TRUE(S_ISREG(info.st_mode));
  }
}

TEST_F(FilesRules, OpenInputPathAndAnInputForWritingKeepTheLinkRulesAtEveryStep) {
  files_.AddFile("/in/plain", "text");
  files_.AddFile("/in/readonly", "r", 0444);
  struct PathCase {
    const char* path;
    int result;
  };
  for (const PathCase& row : {PathCase{"/in/plain", 0}, PathCase{"in/plain", 0},
                              PathCase{"/shared/myfile", 0}, PathCase{"/shared/theirfile", -EACCES},
                              PathCase{"/shared/theirs/file", -EACCES},
                              PathCase{"/private/theirfile", 0}, PathCase{"/in", -EINVAL},
                              PathCase{"", -ENOENT}}) {
    SCOPED_TRACE(row.path);
    Fd file;
    struct stat info {};
    EXPECT_EQ(OpenInputPath(files_, row.path, file, info), row.result);
    EXPECT_EQ(file.Valid(), row.result == 0);
  }
  const Folder in = Open("/in");
  Fd file;
  struct stat info {};
  // The owner's own file is refused when its mode does not let him write: the flags asked for
  // decide.
  EXPECT_EQ(OpenInput(in, "readonly", file, info, O_RDWR), -EACCES);
  ASSERT_EQ(OpenInput(in, "plain", file, info, O_RDWR), 0);
  // The file is opened as it is and not emptied, so one byte written at the start turns "text"
  // into "Text".
  ASSERT_EQ(files_.Write(file.get(), "T", 1), 1);
  EXPECT_EQ(files_.ReadFileText("/in/plain"), "Text");
  const Folder shared = Open("/shared");
  // The loop above has already opened this file through myfile, so only an increase after this
  // point would count.
  const std::size_t opened = files_.Opened("/target/file");
  Fd theirs;
  EXPECT_EQ(OpenInput(shared, "theirfile", theirs, info, O_RDWR), -EACCES);
  EXPECT_EQ(files_.Opened("/target/file"), opened);
}

struct SwapCase {
  const char* what;
  const char* folder;
  std::function<void(MemoryFiles&)> swap;  // made when the file is opened
  bool everyTime;
  int result;
  const char* bytes;
};

TEST_F(FilesRules, OpenInputOpensTheFileItLookedAtWhateverIsSwappedIn) {
  files_.AddFile("/shared/data", "mine");
  // One swap for another regular file is taken in stride, and the bytes and the information are
  // then both those of the new file. A link of another user's or a pipe swapped in is judged by
  // the usual rules. When the file changes before each open, the attempts run out and the answer
  // is EAGAIN.
  const std::vector<SwapCase> cases = {
      {"another file", "/shared",
       [](MemoryFiles& files) { files.AddFile("/shared/data", "swapped"); }, false, 0, "swapped"},
      {"another user's link", "/shared",
       [](MemoryFiles& files) { files.AddLink("/shared/data", "/target/file", kTheirs); },
       false, -EACCES, nullptr},
      {"a pipe", "/shared", [](MemoryFiles& files) { files.AddFifo("/shared/data"); }, false,
       -EINVAL, nullptr},
      {"another file every time", "/shared",
       [](MemoryFiles& files) { files.AddFile("/shared/data", "again"); }, true, -EAGAIN,
       nullptr},
  };
  for (const SwapCase& row : cases) {
    SCOPED_TRACE(row.what);
    // Puts a regular file back under the name, since the row before may have left a link or a pipe
    // there.
    files_.AddFile("/shared/data", "mine");
    FaultFiles spy(files_);
    Folder from;
    ASSERT_EQ(OpenFolder(spy, AT_FDCWD, row.folder, from), 0);
    bool swapped = false;
    // Set only after the folder is open, so the opens made for the folder do not set off the swap.
    // The swap goes to files_ directly and so does not come back into this hook.
    spy.before = [&](std::size_t, const std::string& call) {
      if (call != "open" || (swapped && !row.everyTime)) return;
      row.swap(files_);
      swapped = true;
    };
    Fd file;
    struct stat info {};
    ASSERT_EQ(OpenInput(from, "data", file, info), row.result);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(files_.Opened("/target/file"), 0U);
    if (row.bytes == nullptr) continue;
    // The information handed out must belong to the descriptor handed out: both have to be the
    // file that was swapped in, not the one seen first.
    EXPECT_EQ(info.st_ino, Inode("/shared/data"));
    std::string text(64, '\0');
    const long long n = files_.Read(file.get(), text.data(), text.size());
    ASSERT_GE(n, 0);
    text.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(text, row.bytes);
  }
}

struct OutputCase {
  const char* folder;
  const char* name;
  int result;
  bool replaces;
  const char* where;  // the entry it replaces or makes
};

TEST_F(FilesRules, CheckOutputTakesARegularFileOfTheUsersOwnOrNothingAndOpensNothing) {
  files_.AddFolder("/out", 0755);
  files_.AddFile("/out/mine", "m", 0640);
  files_.AddFile("/out/readonly", "r", 0444);
  files_.AddFifo("/out/fifo", 0666);
  files_.AddDevice("/out/device");
  files_.AddFolder("/out/folder");
  files_.AddFile("/out/theirs", "t", 0666, kTheirs);
  files_.AddLink("/out/mylink", "mine");
  files_.AddLink("/out/dangling", "new");
  files_.AddLink("/out/theirlink", "/out/mine", kTheirs);
  files_.AddLink("/out/tofifo", "fifo");
  files_.AddLink("/shared/theirout", "/out/mine", kTheirs);
  files_.AddFile("/shared/theirfile", "t", 0666, kTheirs);
  files_.AddFile("/shared/myfile2", "m", 0644);
  files_.SetMount("/stick", MemoryMount{.type = MemoryFiles::kFatType, .ownerless = true,
                                        .uid = 0, .gid = 0, .mask = 0});
  files_.AddFile("/stick/film.csv", "old");
  // A mask of 0222 takes writing away from everyone, which makes the files on this mount 0555.
  files_.SetMount("/rostick", MemoryMount{.type = MemoryFiles::kFatType, .ownerless = true,
                                          .uid = 0, .gid = 0, .mask = 0222});
  files_.AddFile("/rostick/film.csv", "old");
  // A file of another user's is refused with EPERM even where its mode of 0666 would let us write.
  // On the mount that keeps no owners the files appear as root's, so there the owner is not held
  // against them and only the mode counts: /stick passes, /rostick does not.
  const std::vector<OutputCase> cases = {
      {"/out", "missing", 0, false, "/out/missing"},
      {"/out", "mine", 0, true, "/out/mine"},
      {"/out", "mylink", 0, true, "/out/mine"},
      {"/out", "dangling", 0, false, "/out/new"},
      {"/out", "theirlink", 0, true, "/out/mine"},
      {"/shared", "myfile2", 0, true, "/shared/myfile2"},
      {"/stick", "film.csv", 0, true, "/stick/film.csv"},
      {"/stick", "new.csv", 0, false, "/stick/new.csv"},
      {"/out", "readonly", -EACCES, false, "/out/readonly"},
      {"/rostick", "film.csv", -EACCES, false, "/rostick/film.csv"},
      {"/out", "fifo", -EINVAL, false, "/out/fifo"},
      {"/out", "tofifo", -EINVAL, false, "/out/fifo"},
      {"/out", "device", -EINVAL, false, "/out/device"},
      {"/out", "folder", -EISDIR, false, "/out/folder"},
      {"/out", "theirs", -EPERM, false, "/out/theirs"},
      {"/shared", "theirfile", -EPERM, false, "/shared/theirfile"},
      {"/shared", "theirout", -EACCES, false, "/out/mine"},
  };
  for (const OutputCase& row : cases) {
    SCOPED_TRACE(std::string(row.folder) + " " + row.name);
    const Folder folder = Open(row.folder);
    Output output;
    ASSERT_EQ(CheckOutput(folder, row.name, output), row.result);
    // The count must still be 0 after all the rows that name the same entry, so even the accepted
    // ones were only looked at.
    EXPECT_EQ(files_.Opened(row.where), 0U);
    if (row.result != 0) continue;
    EXPECT_EQ(output.replaces, row.replaces);
    const std::string path(row.where);
    // The expected path is cut at its last slash: /out/new gives the name new and the folder /out.
    // For a link this is the place of its target.
    EXPECT_EQ(output.where.name, path.substr(path.rfind('/') + 1));
    EXPECT_EQ(output.where.folder.Info().st_ino, Inode(path.substr(0, path.rfind('/'))));
    if (row.replaces) {
      EXPECT_EQ(output.mode, files_.Entry(row.where)->st_mode & 07777);
    }
  }
}

struct ModeCase {
  mode_t umask;
  mode_t mode;  // the final one
};

TEST_F(FilesRules, ANewFileIsPrivateFromItsMakingAndHasItsModeBeforeItsFirstByte) {
  files_.AddFolder("/out", 0755);
  // The umask 0277 cuts the first mode to 0400, so the file is made without the owner's right to
  // write and is still written, through the descriptor that made it. With 077 and 0664 the final
  // mode has bits the umask would remove, which shows that it is set by a separate call.
  for (const ModeCase& row : {ModeCase{022, 0644}, ModeCase{022, 0600}, ModeCase{022, 0400},
                              ModeCase{022, 0640}, ModeCase{077, 0664}, ModeCase{0277, 0600}}) {
    SCOPED_TRACE("umask " + std::to_string(row.umask) + " mode " + std::to_string(row.mode));
    files_.SetUmask(row.umask);
    // What each call meets of the new file: its mode and size.
    std::vector<std::pair<mode_t, off_t>> seen;
    FaultFiles spy(files_);
    // Runs before each call and looks past the wrapper into the double, so it records the state
    // that the previous call left.
    spy.before = [&](std::size_t, const std::string&) {
      for (const std::string& name : files_.Names("/out")) {
        if (!name.starts_with(".x.new-")) continue;
        const struct stat info = *files_.Entry("/out/" + name);
        seen.emplace_back(info.st_mode & 07777, info.st_size);
      }
    };
    Folder folder;
    ASSERT_EQ(OpenFolder(spy, AT_FDCWD, "/out", folder), 0);
    NewFile file;
    ASSERT_EQ(file.Make(folder, ".x.new-", row.mode), 0);
    ASSERT_EQ(file.Write("bytes"), 0);
    ASSERT_EQ(file.Finish(), 0);
    ASSERT_FALSE(seen.empty());
    // The first sighting is the state just after creation: empty, and with no rights for group or
    // others.
    EXPECT_EQ(seen.front(), std::make_pair(static_cast<mode_t>(0600 & ~row.umask), off_t{0}));
    for (const auto& [mode, size] : seen) {
      EXPECT_TRUE(mode == (0600 & ~row.umask) || mode == row.mode) << std::oct << mode;
      // As soon as a byte is in the file the mode must be the final one, so the contents are never
      // there under a mode that is still to change.
      if (size > 0) {
        EXPECT_EQ(mode, row.mode);
      }
    }
    EXPECT_EQ(files_.Entry("/out/" + file.Name())->st_mode & 07777, row.mode);
    file.Remove();
    EXPECT_TRUE(files_.Names("/out").empty());
  }
}

TEST_F(FilesRules, ANewFileGoesOnWithoutPermissionsOnAFileSystemThatHoldsNone) {
  files_.SetMount("/stick", MemoryMount{.type = MemoryFiles::kFatType, .ownerless = true,
                                        .uid = 0, .gid = 0, .mask = 0});
  const Folder folder = Open("/stick");
  NewFile file;
  // The mode cannot be set on this mount, where ChangeMode answers EPERM. Such a file system has
  // no permissions to lose, so the file is made and written all the same.
  ASSERT_EQ(file.Make(folder, ".x.new-", 0600), 0);
  ASSERT_EQ(file.Write("bytes"), 0);
  ASSERT_EQ(file.Finish(), 0);
  EXPECT_EQ(files_.ReadFileText("/stick/" + file.Name()), "bytes");
}

TEST_F(FilesRules, ANewFileThatCannotBeMadeWholeLeavesNothing) {
  files_.AddFolder("/out", 0755);
  files_.AddFolder("/closed", 0555);
  {
    const Folder closed = Open("/closed");
    NewFile file;
    EXPECT_EQ(file.Make(closed, ".x.new-", 0600), -EACCES);
    EXPECT_FALSE(file.Made());
  }
  // The call is found by trial. A clean Make is recorded, the position of the first call of that
  // name is looked up, and a second Make fails at that position. Positions in the list start at 0
  // and failAt at 1, hence the added one.
  for (const char* failing : {"stat", "chmod"}) {
    SCOPED_TRACE(failing);
    FaultFiles counter(files_);
    Folder folder;
    ASSERT_EQ(OpenFolder(counter, AT_FDCWD, "/out", folder), 0);
    counter.Reset();
    {
      NewFile file;
      ASSERT_EQ(file.Make(folder, ".x.new-", 0644), 0);
    }
    const auto at = std::find(counter.names.begin(), counter.names.end(), failing);
    ASSERT_NE(at, counter.names.end());
    counter.Reset();
    counter.failAt = static_cast<std::size_t>(at - counter.names.begin()) + 1;
    NewFile file;
    EXPECT_EQ(file.Make(folder, ".x.new-", 0644), -EIO);
    EXPECT_FALSE(file.Made());
    // When the failure comes the file already exists under its name, so Make has to remove it
    // again before it returns.
    EXPECT_TRUE(files_.Names("/out").empty());
  }
  // Made and not put in place: gone with its object.
  {
    const Folder folder = Open("/out");
    NewFile file;
    ASSERT_EQ(file.Make(folder, ".x.new-", 0644), 0);
    ASSERT_EQ(file.Write("x"), 0);
    EXPECT_EQ(files_.Names("/out").size(), 1U);
  }
  EXPECT_TRUE(files_.Names("/out").empty());
}

TEST_F(FilesRules, ANewFileTakesAnotherNameWhenTheOneDrawnIsTaken) {
  files_.AddFolder("/out", 0755);
  // The tags depend only on the seed, so a second double foretells the names that the first one
  // will draw. This holds as long as nothing else draws a tag from files_ before the file is made.
  MemoryFiles twin(kMe, kMe);  // the same seed: the same tags
  std::vector<std::string> drawn;
  drawn.reserve(kNameAttempts);
  for (int i = 0; i < kNameAttempts; ++i) drawn.push_back(TaggedName(".x.new-", twin.RandomTag()));
  files_.AddFile("/out/" + drawn[0], "planted", 0644, kTheirs);
  const Folder folder = Open("/out");
  {
    NewFile file;
    ASSERT_EQ(file.Make(folder, ".x.new-", 0600), 0);
    // The first name is taken by a file of the other user's, so the second is used; the planted
    // file keeps its bytes.
    EXPECT_EQ(file.Name(), drawn[1]);
  }
  EXPECT_EQ(files_.ReadFileText("/out/" + drawn[0]), "planted");
  // Every name it may draw is taken: it gives up, and makes nothing.
  MemoryFiles all(kMe, kMe);
  all.AddFolder("/out", 0755);
  for (const std::string& name : drawn) all.AddFile("/out/" + name, "planted");
  Folder full;
  ASSERT_EQ(OpenFolder(all, AT_FDCWD, "/out", full), 0);
  NewFile file;
  EXPECT_EQ(file.Make(full, ".x.new-", 0600), -EEXIST);
  // The count is unchanged, so the last failed attempt left no extra file and none of the planted
  // ones was removed.
  EXPECT_EQ(all.Names("/out").size(), drawn.size());
}

TEST_F(FilesRules, PutInPlaceReplacesTheCheckedEntryInOneRenameOrChangesNothing) {
  files_.AddFolder("/out", 0755);
  files_.AddFile("/out/mine", "old", 0640);
  files_.AddFile("/elsewhere/real", "old real", 0644);
  files_.AddLink("/out/mylink", "/elsewhere/real");
  struct PutCase {
    const char* name;
    const char* replaced;
  };
  for (const PutCase& row : {PutCase{"mine", "/out/mine"}, PutCase{"mylink", "/elsewhere/real"},
                             PutCase{"fresh", "/out/fresh"}}) {
    SCOPED_TRACE(row.name);
    FaultFiles spy(files_);
    Folder folder;
    ASSERT_EQ(OpenFolder(spy, AT_FDCWD, "/out", folder), 0);
    Output output;
    ASSERT_EQ(CheckOutput(folder, row.name, output), 0);
    NewFile file;
    // The file is made in the folder where the target lies, which for mylink is /elsewhere and not
    // /out. The rename then stays within one folder and replaces the real file, while the link
    // remains a link.
    ASSERT_EQ(file.Make(output.where.folder, ".x.new-", output.replaces ? output.mode : 0644), 0);
    ASSERT_EQ(file.Write(std::string("new ") + row.name), 0);
    ASSERT_EQ(file.Finish(), 0);
    spy.Reset();
    ASSERT_EQ(PutInPlace(file, output), 0);
    // A single rename, so there is no moment at which the name is missing, and then the flush of
    // the folder that makes the rename last.
    EXPECT_EQ(spy.names, (std::vector<std::string>{"rename", "sync"}));
    EXPECT_EQ(files_.ReadFileText(row.replaced), std::string("new ") + row.name);
  }
  EXPECT_TRUE(S_ISLNK(files_.Entry("/out/mylink")->st_mode));
  EXPECT_EQ(files_.Names("/out"), (std::vector<std::string>{"fresh", "mine", "mylink"}));
  EXPECT_EQ(files_.Names("/elsewhere"), (std::vector<std::string>{"real"}));
  EXPECT_EQ(files_.Entry("/out/mine")->st_mode & 07777, 0640U);

  // A failed rename: the old file stays, the new one goes.
  FaultFiles faulty(files_);
  Folder folder;
  ASSERT_EQ(OpenFolder(faulty, AT_FDCWD, "/out", folder), 0);
  Output output;
  ASSERT_EQ(CheckOutput(folder, "mine", output), 0);
  NewFile file;
  ASSERT_EQ(file.Make(output.where.folder, ".x.new-", 0640), 0);
  ASSERT_EQ(file.Finish(), 0);
  // The counter stands at the calls made so far, so one more is the next call, the rename in
  // PutInPlace.
  faulty.failAt = faulty.calls + 1;
  EXPECT_EQ(PutInPlace(file, output), -EIO);
  // The loop above has already replaced this file, so here "new mine" is the old content that must
  // stay.
  EXPECT_EQ(files_.ReadFileText("/out/mine"), "new mine");
  EXPECT_EQ(files_.Names("/out"), (std::vector<std::string>{"fresh", "mine", "mylink"}));
  NewFile never;
  // A NewFile that was never made has no descriptor, and the answer says so without touching the
  // target.
  EXPECT_EQ(PutInPlace(never, output), -EBADF);
}



// --- Sets replaced all or none, on the double ----------------------------------------------

constexpr std::string_view kProgram = "filmcall";

// The file system a set is replaced on.
struct GroundCase {
  const char* name;
  bool exchange;   // it can exchange names
  bool ownerless;  // a FAT-like mount of root's that anyone may write
  bool third;      // the new set has a third file, which the old one had not
};

// A catalogue folder with its old pair, in a double of its own.
class SetGround {
 public:
  explicit SetGround(const GroundCase& sweep) : third_(sweep.third) {
    if (sweep.ownerless) {
      files.SetMount("/cat", MemoryMount{.type = MemoryFiles::kFatType, .ownerless = true,
                                         .uid = 0, .gid = 0, .mask = 0});
    } else {
      files.AddFolder("/cat", 0755);
    }
    files.SetCanExchange(sweep.exchange);
    files.AddFile("/cat/film1.inf", "old titles", 0600);
    files.AddFile("/cat/film2.inf", "old notes", 0644);
  }

  // Replaces the pair (and makes the third file) through `system`: the
  // commit's outcome, or the error of the step before it that failed.
  [[nodiscard]] ReplaceSet::Outcome Replace(System& system) const {
    std::vector<std::pair<std::string, std::string>> set = {{"film1.inf", "new titles"},
                                                            {"film2.inf", "new notes"}};
    if (third_) set.emplace_back("film3.inf", "new third");
    return test::ReplaceFiles(system, "/cat", set);
  }

  // What the next run does first: settles what a record names, then
  // removes the new files left; the settling's account (its error, or the
  // clean-up's, in `settled.error`).
  [[nodiscard]] Settled Settle(System& system) const {
    Folder folder;
    Settled settled;
    if (const int r = OpenFolder(system, AT_FDCWD, "/cat", folder); r < 0) {
      settled.error = r;
      return settled;
    }
    // Settling has to come before the clean-up, because a pending record may still need the new
    // files that the clean-up would otherwise take for leftovers.
    settled = SettlePending(folder, kProgram);
    const std::vector<std::string> stems = {
        ".film1.inf.filmcall-new-", ".film2.inf.filmcall-new-", ".film3.inf.filmcall-new-"};
    // The first error is kept: a failed clean-up does not hide that the settling had already
    // failed.
    if (const int r = RemoveLeftFiles(folder, stems); r < 0 && settled.error == 0) {
      settled.error = r;
    }
    return settled;
  }

  // What the targets hold: "old", "new" or a mix, whatever else the folder
  // holds.
  [[nodiscard]] std::string Targets() const {
    const std::optional<std::string> titles = files.ReadFileText("/cat/film1.inf");
    const std::optional<std::string> notes = files.ReadFileText("/cat/film2.inf");
    const std::optional<std::string> third = files.ReadFileText("/cat/film3.inf");
    // The third file did not exist in the old set, so its mere presence makes the state a mixed
    // one.
    if (titles == "old titles" && notes == "old notes" && !third) return "old";
    if (titles == "new titles" && notes == "new notes" &&
        third == (third_ ? std::optional<std::string>("new third") : std::nullopt)) {
      return "new";
    }
    return "mixed: " + titles.value_or("(none)") + " / " + notes.value_or("(none)") + " / " +
           third.value_or("(none)");
  }

  // "old" or "new" when the folder holds the targets and nothing else, else
  // what it holds.
  [[nodiscard]] std::string State() const {
    std::vector<std::string> expected = {"film1.inf", "film2.inf"};
    // The third file is allowed here if it is there; whether it ought to be is left to Targets().
    // Any other name, such as a record or a file laid aside, makes the result a listing, which is
    // neither "old" nor "new".
    if (files.ReadFileText("/cat/film3.inf")) expected.emplace_back("film3.inf");
    const std::vector<std::string> names = files.Names("/cat");
    if (names != expected) {
      std::string listed = "folder holds:";
      for (const std::string& name : names) {
        listed += " " + name + "=" + files.ReadFileText("/cat/" + name).value_or("?");
      }
      return listed;
    }
    return Targets();
  }

  // The names of the calls of a clean Replace.
  static std::vector<std::string> CleanCalls(const GroundCase& sweep) {
    // The calls are recorded on a ground of the same kind as the one to be tested. The sweeps use
    // a position in this list as the number of the call to fail, so both runs must make the same
    // calls in the same order up to that point.
    SetGround ground(sweep);
    FaultFiles counter(ground.files);
    EXPECT_EQ(ground.Replace(counter).error, 0);
    return counter.names;
  }

  MemoryFiles files{kMe, kMe};

 private:
  bool third_;
};

// The catalogue folder of `ground`, opened.
Folder OpenedCat(SetGround& ground) {
  Folder folder;
  EXPECT_EQ(OpenFolder(ground.files, AT_FDCWD, "/cat", folder), 0);
  return folder;
}

class SetSweep : public ::testing::TestWithParam<GroundCase> {
 protected:
  // Fails each call of a clean Replace in turn, once or, with `kill`, with
  // every later one: after the next run's settling, the old set or the new
  // one, and nothing else.
  static void Sweep(const GroundCase& ground, bool kill) {
    const std::vector<std::string> clean = SetGround::CleanCalls(ground);
    // Guards the sweep itself: if the list were nearly empty, the loop below would pass without
    // having tried much.
    ASSERT_GT(clean.size(), 10U);
    for (std::size_t at = 1; at <= clean.size(); ++at) {
      SCOPED_TRACE("call " + std::to_string(at) + " (" + clean[at - 1] + ")");
      SetGround set(ground);
      FaultFiles faulty(set.files);
      // Counted from 1, which is why the name of the call is looked up at one less.
      faulty.failAt = at;
      faulty.dead = kill;
      const ReplaceSet::Outcome outcome = set.Replace(faulty);
      // Descriptors must be given back even when the failure hit in the middle of the work or no
      // later call worked.
      EXPECT_EQ(set.files.OpenDescriptors(), 0U);
      // A failure the run lives through is said, and leaves the old set at
      // once unless it is told to be pending.
      if (!kill && outcome.error != 0 && outcome.pending.empty()) {
        EXPECT_EQ(set.State(), "old");
      }
      // The next run goes straight to the double and so meets no fault. It must end in a whole set
      // whichever call was lost.
      const Settled settled = set.Settle(set.files);
      EXPECT_EQ(settled.error, 0);
      EXPECT_TRUE(settled.unsettled.empty());
      const std::string state = set.State();
      EXPECT_TRUE(state == "old" || state == "new") << state;
      // A call can fail without the replacement failing, for instance one that comes after the new
      // set is in place. Success may then be reported only if the new set really stands.
      if (!kill && outcome.error == 0) {
        EXPECT_EQ(state, "new");
      }
      EXPECT_EQ(set.files.OpenDescriptors(), 0U);
    }
  }

  // Kills a clean Replace at each call in turn; then, for each call of what
  // the next run does (`next`, through `faults`, which fails that call once
  // or, with `dead`, from it on), the run after that settles the old set
  // or the new one, and nothing else stays.
  static void SweepAfterAKill(const GroundCase& ground, bool dead,
                              const std::function<void(SetGround&, FaultFiles&)>& next) {
    const std::vector<std::string> clean = SetGround::CleanCalls(ground);
    for (std::size_t at = 1; at <= clean.size(); ++at) {
      // The inner loop has no fixed end, since the number of calls the next run makes depends on
      // where the first one was killed. It goes on until a round in which the fault was never
      // reached.
      for (std::size_t nextAt = 1;; ++nextAt) {
        SCOPED_TRACE("replace killed at " + std::to_string(at) + " (" + clean[at - 1] +
                     "), the next run's call " + std::to_string(nextAt) + " failed");
        SetGround set(ground);
        FaultFiles killed(set.files);
        killed.failAt = at;
        // From the failing call on nothing works, not even the removals made while the objects are
        // destroyed. The folder is left as a killed process would leave it.
        killed.dead = true;
        (void)set.Replace(killed);
        FaultFiles faults(set.files);
        faults.failAt = nextAt;
        faults.dead = dead;
        next(set, faults);
        const Settled settled = set.Settle(set.files);
        EXPECT_EQ(settled.error, 0);
        EXPECT_TRUE(settled.unsettled.empty());
        const std::string state = set.State();
        EXPECT_TRUE(state == "old" || state == "new") << state;
        // The second condition ends the loop after a state that has already failed, so one fault
        // is not reported again for each later call.
        if (faults.calls < nextAt || (state != "old" && state != "new")) break;
      }
    }
  }
};

// Without exchanges the old file has to be laid aside before the new one can take its name, which
// makes a different sequence of calls to fail. The grounds with a third file add a target that has
// no old version to go back to.
INSTANTIATE_TEST_SUITE_P(
    Grounds, SetSweep,
    ::testing::Values(GroundCase{"Exchange", true, false, false},
                      GroundCase{"Aside", false, false, false},
                      GroundCase{"Ownerless", false, true, false},
                      GroundCase{"ExchangeAndAThird", true, false, true},
                      GroundCase{"AsideAndAThird", false, false, true}),
    [](const ::testing::TestParamInfo<GroundCase>& info) { return std::string(info.param.name); });

TEST_P(SetSweep, EveryFailedCallLeavesTheOldSetOrTheNewOneAfterSettling) {
  Sweep(GetParam(), false);
}

TEST_P(SetSweep, EveryKilledCallLeavesTheOldSetOrTheNewOneAfterSettling) {
  Sweep(GetParam(), true);
}

TEST_P(SetSweep, AKillWhileSettlingIsSettledByTheRunAfter) {
  // The second run dies at a given call of its own settling, so what it did up to there has to be
  // something a third run can take up again.
  SweepAfterAKill(GetParam(), true,
                  [](SetGround& set, FaultFiles& faults) { (void)set.Settle(faults); });
}

TEST_P(SetSweep, TwoFailedCallsInARowLeaveTheOldSetOrTheNewOneAfterSettling) {
  const GroundCase& sweep = GetParam();
  const std::vector<std::string> clean = SetGround::CleanCalls(sweep);
  // Ends one short of the last call, as a pair needs a call after the first.
  for (std::size_t at = 1; at < clean.size(); ++at) {
    SCOPED_TRACE("calls " + std::to_string(at) + " and " + std::to_string(at + 1) + " (" +
                 clean[at - 1] + ", " + clean[at] + ")");
    SetGround ground(sweep);
    // The inner wrapper counts only what the outer one lets through: its
    // call `at` is the outer one's call at + 1.
    FaultFiles second(ground.files);
    second.failAt = at;
    // The cast matters: a FaultFiles given another one as it is would be copied by the copy
    // constructor. Seen as a System it is wrapped, and the calls pass through both.
    FaultFiles first(static_cast<System&>(second));
    first.failAt = at;
    const ReplaceSet::Outcome outcome = ground.Replace(first);
    // A failed removal may leave a new file behind, which the next run
    // removes; the targets are as they were.
    if (outcome.error != 0 && outcome.pending.empty()) {
      EXPECT_EQ(ground.Targets(), "old") << "a failure said to change nothing";
    }
    const Settled settled = ground.Settle(ground.files);
    EXPECT_EQ(settled.error, 0);
    const std::string state = ground.State();
    EXPECT_TRUE(state == "old" || state == "new") << state;
    // Even with two failures, reported success has to mean that the new set is in place.
    if (outcome.error == 0) {
      EXPECT_EQ(state, "new");
    }
  }
}

TEST_P(SetSweep, ASettlingThatSaysNothingIsPendingLeavesAWholeSet) {
  SweepAfterAKill(GetParam(), false, [](SetGround& set, FaultFiles& faults) {
    const Settled failed = set.Settle(faults);
    // The settling ended before the call that was to fail, so there was no failure to judge.
    if (faults.calls < faults.failAt) return;
    SCOPED_TRACE("the failed call: " + faults.names[faults.failAt - 1]);
    // Checks what the settling says against the folder. A quiet answer after a failed call is
    // allowed only if the targets form one set and no record is left for a later run; otherwise
    // the error or the unsettled record should have been told.
    if (failed.error == 0 && failed.unsettled.empty()) {
      EXPECT_TRUE(set.Targets() == "old" || set.Targets() == "new") << set.State();
      EXPECT_TRUE(PendingRecords(OpenedCat(set), kProgram).empty()) << set.State();
    }
  });
}

TEST_P(SetSweep, AFailureWhileCleaningUpNeverRemovesWhatAPendingRecordNames) {
  // A run that cleans up before it settles, or whose settling left the
  // record: what the record names stays.
  SweepAfterAKill(GetParam(), false, [](SetGround&, FaultFiles& faults) {
    // Clears only by the names of new files and knows nothing of a set in progress. It therefore
    // depends on RemoveLeftFiles to look at the pending records and spare what they name.
    const std::vector<std::string> stems = {".film1.inf.filmcall-new-",
                                            ".film2.inf.filmcall-new-"};
    Folder folder;
    if (OpenFolder(faults, AT_FDCWD, "/cat", folder) == 0) (void)RemoveLeftFiles(folder, stems);
  });
}

// The call of a clean Replace that comes `nth` (from 1) among those named
// `name`.
std::size_t CallOf(const std::vector<std::string>& calls, const std::string& name, int nth) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // nth is counted down only when the name matches, as the second half of the condition is
    // evaluated only then. The result counts from 1, to fit failAt.
    if (calls[i] == name && --nth == 0) return i + 1;
  }
  ADD_FAILURE() << "no such call: " << name;
  return 0;
}

TEST(SetRecords, ANewFileThatAPendingRecordNamesIsNeverRemovedByTheCleanUp) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchanged" : "laid aside");
    const GroundCase sweep{"", exchange, false, false};
    const std::vector<std::string> clean = SetGround::CleanCalls(sweep);
    // Killed after the first file was put in place.
    SetGround ground(sweep);
    FaultFiles killed(ground.files);
    // An exchange puts a file in place with one rename, while laying the old one aside first takes
    // two. The second or the third rename is therefore the first one made for the second file.
    killed.failAt = CallOf(clean, "rename", exchange ? 2 : 3);
    killed.dead = true;
    (void)ground.Replace(killed);
    const std::vector<std::string> left = ground.files.Names("/cat");
    ASSERT_GT(left.size(), 3U);
    Folder folder;
    ASSERT_EQ(OpenFolder(ground.files, AT_FDCWD, "/cat", folder), 0);
    const std::vector<std::string> stems = {".film1.inf.filmcall-new-", ".film2.inf.filmcall-new-",
                                            ".film1.inf.filmcall-old-", ".film2.inf.filmcall-old-"};
    // The stems cover both the new files and the old ones laid aside. The clean-up reports no
    // error and yet leaves the folder exactly as it was, since the record still names these files.
    EXPECT_EQ(RemoveLeftFiles(folder, stems), 0);
    EXPECT_EQ(ground.files.Names("/cat"), left);
    const Settled settled = SettlePending(folder, kProgram);
    ASSERT_EQ(settled.done.size(), 1U);
    // One target was already new, so the settling goes forward and finishes the set. Only then do
    // the same stems find nothing worth keeping, and the folder ends with the two targets alone.
    EXPECT_TRUE(settled.done[0].completed);
    EXPECT_EQ(settled.done[0].targets, (std::vector<std::string>{"film1.inf", "film2.inf"}));
    EXPECT_EQ(RemoveLeftFiles(folder, stems), 0);
    EXPECT_EQ(ground.State(), "new");
  }
}

TEST(SetRecords, ARecordCutShortIsRemovedAndItsNewFilesThenCleaned) {
  const GroundCase sweep{"", true, false, false};
  const std::vector<std::string> clean = SetGround::CleanCalls(sweep);
  // The record as a kill while it is written leaves it: empty, or cut in
  // the middle of a line.
  std::string whole;
  {
    SetGround ground(sweep);
    FaultFiles killed(ground.files);
    // Stopped at the first rename, the record is complete and no target has changed yet. This
    // first round only fetches the text of a whole record, to be cut below.
    killed.failAt = CallOf(clean, "rename", 1);
    killed.dead = true;
    (void)ground.Replace(killed);
    for (const std::string& name : ground.files.Names("/cat")) {
      if (IsTaggedName(name, IntentStem(kProgram))) {
        whole = ground.files.ReadFileText("/cat/" + name).value_or("");
      }
    }
  }
  ASSERT_GT(whole.size(), 20U);
  // Missing just its last byte is enough to make a record invalid. Since the first rename comes
  // only after the whole record is written, a record that is cut short means that the old files
  // are still in place, and it can be dropped.
  for (const std::size_t kept : {std::size_t{0}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE("a record of " + std::to_string(kept) + " bytes");
    SetGround ground(sweep);
    FaultFiles killed(ground.files);
    killed.failAt = CallOf(clean, "rename", 1);
    killed.dead = true;
    (void)ground.Replace(killed);
    std::string record;
    for (const std::string& name : ground.files.Names("/cat")) {
      if (IsTaggedName(name, IntentStem(kProgram))) record = "/cat/" + name;
    }
    ASSERT_FALSE(record.empty());
    ground.files.AddFile(record, whole.substr(0, kept), 0600);
    const Settled settled = ground.Settle(ground.files);
    EXPECT_EQ(settled.error, 0);
    // Nothing is listed as settled, because an incomplete record names no set that could be
    // finished. The new files then have no record to protect them and go with the ordinary
    // clean-up.
    EXPECT_TRUE(settled.done.empty());
    EXPECT_TRUE(settled.unsettled.empty());
    EXPECT_EQ(ground.State(), "old");
  }
}

TEST(SetRecords, ARecordOfAnotherUserIsLeftForThemAndSoAreTheFilesItNames) {
  const GroundCase sweep{"", true, false, false};
  SetGround ground(sweep);
  // Their catalogue, in a folder that both may write.
  ground.files.AddFolder("/cat", 0777);
  // The pair is added again after the change of user, so that the files, the record and the new
  // files all belong to the other user.
  ground.files.SetUser(kThem, kThem);
  ground.files.AddFile("/cat/film1.inf", "old titles", 0600);
  ground.files.AddFile("/cat/film2.inf", "old notes", 0644);
  const std::vector<std::string> clean = SetGround::CleanCalls(sweep);
  FaultFiles killed(ground.files);
  // Killed at the second rename, with one target exchanged and the other not, so the record is
  // really needed to get back to a whole set.
  killed.failAt = CallOf(clean, "rename", 2);
  killed.dead = true;
  (void)ground.Replace(killed);
  const std::vector<std::string> left = ground.files.Names("/cat");
  std::string record;
  for (const std::string& name : left) {
    if (IsTaggedName(name, IntentStem(kProgram))) record = name;
  }
  ASSERT_FALSE(record.empty());

  ground.files.SetUser(kMe, kMe);
  Settled settled = ground.Settle(ground.files);
  EXPECT_EQ(settled.error, 0);
  EXPECT_TRUE(settled.done.empty());
  // The record is reported by its name and nothing in the folder is changed, although this user
  // may write there. The new files it names are spared by the clean-up that Settle runs
  // afterwards.
  EXPECT_EQ(settled.unsettled, std::vector<std::string>{record});
  EXPECT_EQ(ground.files.Names("/cat"), left);

  // The same folder is then settled by the owner of the record, which shows that the visit in
  // between spoilt nothing.
  ground.files.SetUser(kThem, kThem);
  settled = ground.Settle(ground.files);
  EXPECT_EQ(settled.done.size(), 1U);
  EXPECT_TRUE(settled.unsettled.empty());
  EXPECT_EQ(ground.State(), "new");
}

}  // namespace
}  // namespace film::files
