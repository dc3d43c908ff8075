// What a refused completion cell says: its cause, and what the reader can
// do about it.
#pragma once

#include <string>

#include "filmcall/cell.h"

namespace film::call {

// One phrase for a cell that was refused or could not be used: the path,
// the cause (a symbolic link, a FIFO, a directory or other file that is not
// a regular one, another user's file, a file others may write, or the
// system's error text), the owner when it is another user, and what the
// reader can do about it: the command that removes it or makes it private
// when this user may do so; otherwise who can remove it (only root or that
// user, in a shared sticky folder) or another FILM_COMPLETION_CELL.
[[nodiscard]] std::string DescribeCell(const CellResult& result,
                                       const std::string& path);

}  // namespace film::call
