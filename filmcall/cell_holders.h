// Who holds the lock of a completion cell, and the note a calling program
// writes before it waits for that holder.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace film::call {

// A process that holds the lock of a cell: its pid, its command name and
// its current folder ("" when the system does not show them; the note then
// gives the pid alone, or no folder).
struct CellHolder {
  long pid = 0;
  std::string command;
  std::string folder;
};

// The processes that hold the flock of the file open as `fd`, as far as the
// system tells: those with a descriptor of the locked open file (the
// program inherits filmcall's, so an orphaned program counts), found by
// the "lock:" lines of /proc/PID/fdinfo that name the file's device and
// inode, else the pid /proc/locks gives for them when that process is
// alive. This process is left out. In pid order. Only procfs's own text is
// read, so a descriptor of another process on a file system that does not
// answer (a hung NFS or FUSE mount) never holds the lookup up.
[[nodiscard]] std::vector<CellHolder> CellHolders(int fd);

// The note PrepareCell writes before it waits for the cell `shown` held by
// `holders`, without prefix or line end: "waiting for another calling
// program to finish with the completion cell PATH (held by COMMAND (pid N)
// in FOLDER, which may be waiting for Enter in another terminal)".
[[nodiscard]] std::string WaitingNote(const std::string& shown,
                                      std::span<const CellHolder> holders);

}  // namespace film::call
