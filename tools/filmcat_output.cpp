// filmcat's outputs, through OutputFile.
#include "tools/filmcat_output.h"

#include <unistd.h>

#include <cstring>

#include "filmcall/output_file.h"

namespace film::tools {

// Sends "-" straight to the standard output descriptor, negating WriteAll's result to get the
// errno, so output cut short there is not undone. Any other path must open without error before
// its stream is written; Commit then gives the final error, and Replaced is asked only after it.
Written WriteOutput(const std::string& path, std::string_view bytes, files::System& system) {
  Written written;
  if (path == "-") {
    written.error = -files::WriteAll(system, STDOUT_FILENO, bytes);
    if (written.error != 0) written.problem = std::strerror(written.error);
    return written;
  }
  call::OutputFile output(path, nullptr, "filmcat", system);
  if (output.Error() != 0) {
    written.error = output.Error();
    written.problem = output.Problem("-");
    return written;
  }
  output.Stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  written.error = output.Commit();
  if (written.error != 0) written.problem = std::strerror(written.error);
  written.replaced = output.Replaced();
  return written;
}

}  // namespace film::tools
