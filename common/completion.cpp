// Setting the completion cell, with its one-line failure report.
#include "common/completion.h"

#include <string>

namespace film {

void SetCompletionCell(Platform& platform, std::string_view program) {
  const DosError error = platform.WriteCompletionCell();
  if (error == DosError::kNone) return;
  std::string line(program);
  line += ": the completion cell could not be written (error ";
  line += std::to_string(Number(error));
  line += ")\n";
  platform.WriteStderr(line);
}

}  // namespace film
