// filmcat's outputs: "-" is standard output, any other name a regular file
// replaced only when the new one is whole, through filmcall's OutputFile on
// the file layer (a new file ".NAME.filmcat-XXXXXXXX" beside it, private
// from the start, flushed and renamed over it). A named pipe, a device, a
// folder, a read-only file, another user's file or another user's link in a
// folder others may write is refused by name and never opened.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace film::tools {

// What became of an output.
struct Written {
  int error = 0;          // 0: written whole
  std::string problem;    // why not, as the end of a message
  bool replaced = false;  // in place all the same: only the flush of its folder failed
};

// Writes `bytes` to the output `path` through `system`; on failure an old
// file there keeps every byte and no new file is left.
[[nodiscard]] Written WriteOutput(const std::string& path, std::string_view bytes,
                                  files::System& system = files::HostSystem());

}  // namespace film::tools
