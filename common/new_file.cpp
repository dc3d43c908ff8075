// New files for outputs, their replacement of the old file, and the folder
// lock with the removal of new files a killed run left.
#include "common/new_file.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "common/film_set.h"
#include "platform/files.h"

namespace film {
namespace {

// Bridges text to the byte-span Append of ShortString. What does not fit within 255 bytes is
// dropped without a sign, so a very long output name can lose part of the stem's ending.
void Append(ShortString<255>& name, std::string_view text) {
  name.Append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

ShortString<255> NewFileStem(std::string_view program, std::string_view output) {
  // Either slash ends the folder part. With program "testd", "out/a.txt" has its cut at 3 and
  // start at 4, giving "out/.a.txt.testd-new-"; a plain name has no cut and starts at 0.
  const std::size_t cut = output.find_last_of("\\/");
  const std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
  ShortString<255> name(output.substr(0, start));
  Append(name, ".");
  Append(name, output.substr(start));
  Append(name, ".");
  Append(name, program);
  Append(name, "-new-");
  return name;
}

ShortString<255> NewFileName(std::string_view program, std::string_view output,
                             std::uint32_t tag) {
  return ShortString<255>(files::TaggedName(NewFileStem(program, output).view(), tag));
}

DosError MakeNewFile(Platform& platform, std::string_view program,
                     std::string_view output,
                     const std::function<DosError(std::string_view)>& create,
                     ShortString<255>& name) {
  // Starting from kFileExists lets the loop make its first attempt; success or a different error
  // then ends it at once.
  DosError error = DosError::kFileExists;
  for (int attempt = 0; attempt < kNewFileAttempts && error == DosError::kFileExists;
       ++attempt) {
    name = NewFileName(program, output, platform.RandomTag());
    error = create(name.view());
  }
  return error;
}

NewFileGuard::~NewFileGuard() {
  if (!kept_) (void)platform_.Delete(name_.view());
}

DosError PutInPlace(Platform& platform, FileHandle handle,
                    std::string_view newName, std::string_view output) {
  const DosError flushed = platform.Flush(handle);
  // Closes even after a failed flush, so the handle is released on every path. Both results are
  // looked at only afterwards, the flush error first, and the rename is reached only when both
  // steps succeeded.
  const DosError closed = platform.Close(handle);
  if (flushed != DosError::kNone) return flushed;
  if (closed != DosError::kNone) return closed;
  return platform.Replace(newName, output);
}

bool TakeFolder(Platform& platform, std::string_view program) {
  const DosError error = platform.LockFolder();
  if (error != DosError::kNone) {
    const Platform::LockRefusal refusal = platform.DescribeLockRefusal();
    std::string line(program);
    if (error == DosError::kLockViolation) {
      line += ": another run is working in this folder";
      // A pid of 0 means no holder was named, and the user is then left out too.
      if (refusal.pid != 0) {
        line += " (";
        if (!refusal.user.empty()) line += "user " + refusal.user + ", ";
        line += "process " + std::to_string(refusal.pid) + ")";
      }
      line += "\n";
    } else if (error == DosError::kAccessDenied && refusal.unlistable) {
      // Octal with at least four digits: mode bits 192 print as "0300".
      std::array<char, 8> mode{};
      (void)std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(refusal.mode));
      line += ": the folder can be written but not read (mode ";
      line += mode.data();
      line += "): ";
      line += program;
      line += " needs to list it\n";
    } else {
      line += ": the folder could not be locked (error ";
      line += std::to_string(Number(error));
      line += ")\n";
    }
    platform.WriteStderr(line);
    return false;
  }
  // Without the lock to itself, this run cannot tell a new file another
  // run is writing from one a killed run left: it removes none.
  if (platform.FolderLockShared()) return true;
  // Two stems for each pair and one for the listing. They are built for both programs whatever
  // `program` is, so either one clears what the other left.
  std::array<ShortString<255>, 2 * kFilmSet.size() + 1> stems{};
  std::array<std::string_view, stems.size()> views{};
  std::size_t count = 0;
  for (const FilmPair& pair : kFilmSet) {
    stems[count++] = NewFileStem(kFilmpackProgram, pair.packedFile);
  }
  for (const FilmPair& pair : kFilmSet) {
    stems[count++] = NewFileStem(kFilmpackProgram, pair.textFile);
  }
  stems[count++] = NewFileStem(kFilmlistProgram, kListingFile);
  // Each view points into its stem's own bytes and fixes its length, so the views are taken only
  // once the stems are final, and `stems` must outlive the call below.
  for (std::size_t i = 0; i < count; ++i) views[i] = stems[i].view();
  (void)platform.RemoveOwnNewFiles(views);
  return true;
}

}  // namespace film
