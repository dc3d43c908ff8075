// OutputFile: an output name checked by the file layer, a new file beside
// the file it replaces, put in place when whole.
#include "filmcall/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "catalogue/folder.h"
#include "common/film_set.h"
#include "filmcall/words.h"
#include "platform/dos_names.h"

namespace film::call {
namespace {

// True when one of the held-back signals has come.
bool SignalCame() {
  sigset_t pending;
  sigemptyset(&pending);
  // Open blocks these signals, so one that has come stays pending and can be asked for here
  // without being delivered. If the question itself fails, writing goes on as if none had come.
  if (::sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  // Inode numbers are unique only within one device, so both must agree.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name of the catalogue file of `catalogue` that the output `where`
// is: the very file (under any name, through any link of the user's own),
// or a name of one in the catalogue folder, also when it is not there yet;
// "" when it is none.
std::string CatalogueFileAt(const files::Resolved& where, const files::Folder& catalogue) {
  // Compares the folders themselves and not their paths, so another spelling of the catalogue's
  // path is recognised too.
  const bool inCatalogue = SameFile(where.folder.Info(), catalogue.Info());
  for (const std::string_view name : kCatalogueFiles) {
    if (inCatalogue && EqualIgnoringAsciiCase(where.name, name)) return std::string(name);
    // An output that does not exist can only match by name; the rest compares it with files on
    // disk, which finds links and hard links under other names.
    if (!where.exists) continue;
    const std::string onDisk =
        OnDiskName(catalogue.Descriptor(), name).value_or(std::string(name));
    files::Resolved own;
    if (files::Resolve(catalogue, onDisk, own) == 0 && own.exists &&
        SameFile(own.info, where.info)) {
      return std::string(name);
    }
  }
  return {};
}

}  // namespace

// A failure does not throw; it stays in error_, and Problem words it.
OutputFile::OutputFile(const std::string& path, const files::Folder* catalogue,
                       std::string_view program, files::System& system) {
  Open(path, catalogue, program, system);
}

OutputFile::~OutputFile() {
  // The unfinished file goes before the signals are released: a held SIGINT with its default
  // action ends the process as soon as it is unblocked, and the file would be left behind.
  fresh_.Remove();
  ReleaseSignals();
}

void OutputFile::ReleaseSignals() {
  // oldMask_ is set only when blocking worked, so without held_ there is nothing to restore.
  // Clearing held_ makes a second call harmless.
  if (held_) (void)::sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
  held_ = false;
}

void OutputFile::Open(const std::string& path, const files::Folder* catalogue,
                      std::string_view program, files::System& system) {
  // "list.txt" gives the folder "." and "/list.txt" the folder "/"; "out/list.txt" gives "out"
  // with the name "list.txt".
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  last_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (const int r = files::OpenFolder(system, AT_FDCWD, folder, parent_); r < 0) {
    error_ = -r;
    return;
  }
  // The result waits until the catalogue has been asked, so that a catalogue file is named as one
  // even when CheckOutput refuses it. That return leaves error_ at 0 and makes no file;
  // catalogueFile_ alone tells of it.
  const int checked = files::CheckOutput(parent_, last_, output_);
  if (catalogue != nullptr && output_.where.folder.IsOpen()) {
    catalogueFile_ = CatalogueFileAt(output_.where, *catalogue);
    if (!catalogueFile_.empty()) return;
  }
  if (checked < 0) {
    error_ = -checked;
    return;
  }
  struct stat named {};
  if (!output_.where.exists && system.StatAt(parent_.Descriptor(), last_.c_str(), named) == 0 &&
      S_ISLNK(named.st_mode)) {
    error_ = ENOENT;  // a link that leads nowhere is not replaced by a file
    return;
  }
  // Built from the resolved name, so that through a link the new file lies beside the link's
  // target. For "list.txt" and the program "filmlist" it is ".list.txt.filmlist-". Files that
  // begin so are taken for leftovers and removed first.
  const std::string stem = "." + output_.where.name + "." + std::string(program) + "-";
  const std::string stems[] = {stem};
  (void)files::RemoveLeftFiles(output_.where.folder, stems);

  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  // Blocked before the new file is made; otherwise a signal just after Make could end the process
  // with the file still there.
  held_ = ::sigprocmask(SIG_BLOCK, &held, &oldMask_) == 0;
  const mode_t mode = files::NewFileMode(system, output_.replaces ? output_.mode : 07777);
  if (const int r = fresh_.Make(output_.where.folder, stem, mode); r < 0) error_ = -r;
}

// Pairs the error number with the kind of file found, since one number has several causes; a pair
// not listed falls through to the system's own text.
std::string OutputFile::Problem(std::string_view standardOutput) const {
  if (error_ == 0) return "";
  const std::string onlyFiles =
      "; only a regular file is written, or standard output with " + std::string(standardOutput);
  uid_t owner = 0;
  if (error_ == EACCES && catalogue::ForeignLinkAt(parent_, last_, owner)) {
    return "it is a symbolic link of another user, " + UserName(owner) +
           ", in a folder others may write, and such a link is never followed";
  }
  if (output_.where.folder.IsOpen() && output_.where.exists) {
    const struct stat& info = output_.where.info;
    if (error_ == EINVAL && S_ISFIFO(info.st_mode)) {
      return "it is a named pipe (FIFO)" + onlyFiles;
    }
    if (error_ == EINVAL && (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))) {
      return "it is a device" + onlyFiles;
    }
    if (error_ == EINVAL && S_ISSOCK(info.st_mode)) return "it is a socket" + onlyFiles;
    if (error_ == EISDIR && S_ISDIR(info.st_mode)) return "it is a folder" + onlyFiles;
    if (error_ == EPERM && S_ISREG(info.st_mode)) {
      return "it is a file of another user, " + UserName(info.st_uid) + ", which is never replaced";
    }
    if (error_ == EACCES && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0) {
      return "it is read-only, and a read-only file is never replaced";
    }
  }
  return std::strerror(error_);
}

// Hands the buffered bytes to the new file and frees the room. With nothing pending it succeeds
// even after an error; the first call, before any buffer is set, also takes this way.
bool OutputFile::Buffer::Drain() {
  const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  if (!pending.empty()) {
    // Refuses without touching error_, so the first cause is the one reported.
    if (owner_.error_ != 0 || !owner_.fresh_.Made()) return false;
    // A blocked signal interrupts nothing by itself; asking before each write is what lets Ctrl-C
    // end a long output, as EINTR.
    if (owner_.held_ && SignalCame()) {
      owner_.error_ = EINTR;
      return false;
    }
    if (const int r = owner_.fresh_.Write(pending); r < 0) {
      owner_.error_ = -r;
      return false;
    }
  }
  setp(room_.data(), room_.data() + room_.size());
  return true;
}

OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  // An eof argument asks only for the flush; not_eof turns it into a value that does not read as
  // failure.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int OutputFile::Buffer::sync() { return Drain() ? 0 : -1; }

int OutputFile::Commit() {
  stream_.flush();
  // The stream can fail without an error number, as when no file was made; EIO keeps Commit from
  // returning success then.
  if (error_ == 0 && !stream_) error_ = EIO;
  if (error_ == 0) error_ = -fresh_.Finish();
  if (error_ == 0) {
    // Noted before the move, to recognise the new file under its final name afterwards.
    const dev_t device = fresh_.Device();
    const ino_t inode = fresh_.Inode();
    error_ = -files::PutInPlace(fresh_, output_);
    struct stat now {};
    // PutInPlace can report an error although the new file already stands under the name. The
    // output then counts as replaced and is not removed, while the error is still returned.
    replaced_ = error_ == 0 ||
                (output_.where.folder.Calls().StatAt(output_.where.folder.Descriptor(),
                                                     output_.where.name.c_str(), now) == 0 &&
                 now.st_dev == device && now.st_ino == inode);
  }
  if (!replaced_) fresh_.Remove();
  return error_;
}

}  // namespace film::call
