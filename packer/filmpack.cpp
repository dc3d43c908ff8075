// filmpack's main flow: gate, command words, the walks over the film set and
// the completion cell.
#include "packer/filmpack.h"

#include <string_view>

#include "common/completion.h"
#include "common/film_set.h"
#include "common/new_file.h"
#include "common/runtime.h"
#include "engine/engine.h"
#include "packer/drivers.h"

namespace film {
namespace {

// Runs testc (compress: each text file into its packed file) or testd
// (expand: each packed file into its text file) on every pair in order,
// whatever happened to the ones before; after the last output put in place,
// the folder is flushed once (a failure there is a disk error).
bool Walk(Platform& platform, bool compress) {
  bool whole = true;
  bool replaced = false;
  for (const FilmPair& pair : kFilmSet) {
    const ShortString<255> text(pair.textFile);
    const ShortString<255> packed(pair.packedFile);
    const DriverOutcome outcome = compress ? testc(platform, text, packed)
                                           : testd(platform, packed, text);
    if (outcome == DriverOutcome::kFailed) whole = false;
    if (outcome == DriverOutcome::kDone) replaced = true;
  }
  if (replaced && platform.FlushFolder() != DosError::kNone) {
    ShowDiskError(platform);
    whole = false;
  }
  return whole;
}

}  // namespace

bool packall(Platform& platform) { return Walk(platform, true); }

bool unpackall(Platform& platform) { return Walk(platform, false); }

int FilmpackMain(Platform& platform, const AccessCode& accessCode) {
  return RunProgram([&] {
    const Arguments args = SplitCommandTail(platform.CommandTail());
    if (args.count != 2) return;
    if (!MatchesAccessCode(args.words[0], accessCode)) return;
    const std::string_view command = args.words[1].view();
    bool whole = true;
    if (command == "packen" || command == "enpacken") {
      if (!TakeFolder(platform, kFilmpackProgram)) return;
      whole = command == "packen" ? packall(platform) : unpackall(platform);
    } else if (command != "test") {
      return;
    }
    if (whole) SetCompletionCell(platform, kFilmpackProgram);
  });
}

}  // namespace film
