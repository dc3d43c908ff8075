// The words for a refused cell.
#include "filmcall/cell_refusal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "filmcall/words.h"

namespace film::call {
namespace {

// The folder part of `path` ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether this user may remove what sits at `path`, owned by `owner`: the
// folder must be writable for us, and a sticky folder lets only the owner of
// the entry or of the folder remove it.
enum class Removal : std::uint8_t { kMay, kFolderClosed, kStickyFolder };

Removal MayRemove(const std::string& path, unsigned long owner) {
  const uid_t self = ::geteuid();
  if (self == 0) return Removal::kMay;
  const std::string folder = FolderOf(path);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 ||
      ::access(folder.c_str(), W_OK | X_OK) != 0) {
    return Removal::kFolderClosed;
  }
  if ((info.st_mode & S_ISVTX) == 0 || owner == self || info.st_uid == self) {
    return Removal::kMay;
  }
  return Removal::kStickyFolder;
}

}  // namespace

std::string DescribeCell(const CellResult& result, const std::string& path) {
  const std::string cell = "the completion cell " + path;
  const bool ours = result.owner == ::geteuid();
  const std::string owner = ours ? "" : " of another user, " + UserName(result.owner);
  // What the reader can do about a cell that sits there wrongly.
  const auto remedy = [&](std::string_view remove) {
    const std::string command = "remove it (" + std::string(remove) + " -- " +
                                ShellQuoted(path) + ")";
    switch (MayRemove(path, result.owner)) {
      case Removal::kMay:
        return command + (ours ? " if you did not make it"
                               : " if that user does not need it");
      case Removal::kFolderClosed:
        return "you may not remove it, as you may not write " + FolderOf(path) +
               "; or build with another FILM_COMPLETION_CELL";
      case Removal::kStickyFolder:
        break;
    }
    return "only root or " + UserName(result.owner) +
           " can remove it; or build with another FILM_COMPLETION_CELL";
  };
  struct stat info {};
  switch (result.status) {
    case CellResult::Status::kOk:
      return cell + " is in order";
    case CellResult::Status::kSymbolicLink:
      return cell + " is a symbolic link" + owner + ", which is never followed; " +
             remedy("rm");
    case CellResult::Status::kFifo:
      return cell + " is a FIFO (named pipe)" + owner + ", not a file; " + remedy("rm");
    case CellResult::Status::kNotRegular:
      if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return cell + " is a directory" + owner + ", not a file; " + remedy("rmdir");
      }
      return cell + " is not a regular file" + owner + "; " + remedy("rm");
    case CellResult::Status::kOtherOwner:
      return cell + " belongs to another user, " + UserName(result.owner) + "; " +
             remedy("rm");
    case CellResult::Status::kOpenToOthers:
      return cell + " may be written by other users; make it yours alone (chmod go-w -- " +
             ShellQuoted(path) + ")";
    case CellResult::Status::kEmpty:
      return cell + " is empty";
    case CellResult::Status::kSystemError:
      break;
  }
  return cell + " cannot be used: " + std::string(Strerror(result.error));
}

}  // namespace film::call
