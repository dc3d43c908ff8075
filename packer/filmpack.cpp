// filmpack's main flow: gate, command words, the walks over the film set and
// the completion cell.
#include "packer/filmpack.h"

#include <array>
#include <string_view>

#include "common/completion.h"
#include "common/runtime.h"
#include "packer/drivers.h"

namespace film {
namespace {

struct FilmPair {
  std::string_view textFile;
  std::string_view packedFile;
};

constexpr std::array<FilmPair, 5> kFilmSet{{
    {"film1.inf", "film1"},
    {"film2.inf", "film2"},
    {"film3.inf", "film3"},
    {"film4.inf", "film4"},
    {"film5.inf", "film5"},
}};

// The two argument strings, kept for the rest of the run.
ShortString<255> firstArgument;
ShortString<255> secondArgument;

bool Equals(const ShortString<255>& argument, std::string_view word) {
  return argument.view() == word;
}

}  // namespace

namespace {

using Driver = DriverOutcome (*)(Platform&, const ShortString<255>&,
                                 const ShortString<255>&);

// Runs `driver` on every pair in order, whatever happened to the ones before.
bool Walk(Platform& platform, Driver driver, bool fromText) {
  bool whole = true;
  for (const FilmPair& pair : kFilmSet) {
    const ShortString<255> text(pair.textFile);
    const ShortString<255> packed(pair.packedFile);
    const DriverOutcome outcome = fromText ? driver(platform, text, packed)
                                           : driver(platform, packed, text);
    if (outcome == DriverOutcome::kFailed) whole = false;
  }
  return whole;
}

}  // namespace

bool packall(Platform& platform) { return Walk(platform, &testc, true); }

bool unpackall(Platform& platform) { return Walk(platform, &testd, false); }

int FilmpackMain(Platform& platform, const AccessCode& accessCode) {
  return RunProgram([&] {
    const Arguments args = SplitCommandTail(platform.CommandTail());
    if (args.count != 2) return;
    firstArgument = args.words[0];
    secondArgument = args.words[1];
    if (!MatchesAccessCode(firstArgument, accessCode)) return;
    bool whole = false;
    if (Equals(secondArgument, "packen")) {
      whole = packall(platform);
    } else if (Equals(secondArgument, "enpacken")) {
      whole = unpackall(platform);
    } else if (Equals(secondArgument, "test")) {
      whole = true;
    } else {
      return;
    }
    if (whole) SetCompletionCell(platform, "filmpack");
  });
}

}  // namespace film
