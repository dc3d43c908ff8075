// filmlist's main flow: the gate, reading and descrambling the entries into
// their temporary files, the entry limit, the title sort, joining the
// temporary files into fil.001, clean-up and the completion cell.
#include "lister/filmlist.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "common/completion.h"
#include "common/console.h"
#include "common/film_set.h"
#include "common/new_file.h"
#include "common/runtime.h"
#include "lister/listing_line.h"
#include "lister/scramble.h"
#include "lister/text_file.h"
#include "lister/title_sort.h"

namespace film {
namespace {

constexpr std::string_view kWorkDirectory = "fil.fil";

// Code locations of the stops, one per call site.
constexpr std::uint32_t kOpenFirstLocation = 0x0001'0052;
constexpr std::uint32_t kOpenSecondLocation = 0x0001'0074;
constexpr std::uint32_t kTestEndLocation = 0x0001'00B3;
constexpr std::uint32_t kReadFirstLocation = 0x0001'00E8;
constexpr std::uint32_t kReadSecondLocation = 0x0001'010A;
constexpr std::uint32_t kCreateTemporaryLocation = 0x0001'0152;
constexpr std::uint32_t kWriteTemporaryLocation = 0x0001'0231;
constexpr std::uint32_t kCloseTemporaryLocation = 0x0001'0257;

// The run's data, in static storage, all of it in one record that is reset
// in one statement at the start of a run: entry n lives in element n - 1.
struct RunState {
  std::array<EntryText, kEntrySlots> entryTable{};
  std::array<std::int16_t, kEntrySlots> entryIndex{};
  std::int32_t entryCount = 0;
  bool overflow = false;  // an entry past the entry limit was read
};
RunState run;

// The name of entry `entry`'s temporary file inside the work directory: the
// number in decimal.
class TemporaryName {
 public:
  explicit TemporaryName(std::int32_t entry) {
    const auto end = std::to_chars(text_.data(), text_.data() + text_.size(), entry);
    length_ = static_cast<std::size_t>(end.ptr - text_.data());
  }
  [[nodiscard]] std::string_view view() const { return {text_.data(), length_}; }

 private:
  std::array<char, 16> text_{};
  std::size_t length_ = 0;
};

// The work directory, once made: opened once and closed on every way out.
// Every temporary file is reached through its handle, never through the
// name fil.fil, so that a link or another directory put in its place during
// the run is never touched. A run that stops before the directory is
// removed (a stop, a break, an ending signal) removes on its way out the
// temporary files it made, entries 1 to run.entryCount, and the directory.
class WorkDirectory {
 public:
  explicit WorkDirectory(Platform& platform) : platform_(platform) {}
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
  ~WorkDirectory() {
    if (handle_ == kNoDirectory) return;
    if (!removed_) {
      for (std::int32_t entry = 1; entry <= run.entryCount; ++entry) {
        (void)platform_.DeleteIn(handle_, TemporaryName(entry).view());
      }
      Remove();
      return;
    }
    (void)platform_.CloseDirectory(handle_);
  }
  [[nodiscard]] DosError Open(std::string_view name) {
    name_ = name;
    return platform_.OpenDirectory(name, handle_);
  }
  [[nodiscard]] DirectoryHandle handle() const { return handle_; }
  // Removes the directory, once emptied (failures are ignored), and closes
  // its handle: an ending signal noted meanwhile ends the run there, before
  // anything tells of success.
  void Remove() {
    removed_ = true;
    (void)platform_.RemoveOpenedDirectory(name_, handle_);
    const DirectoryHandle closing = std::exchange(handle_, kNoDirectory);
    (void)platform_.CloseDirectory(closing);
  }

 private:
  Platform& platform_;
  std::string_view name_;
  DirectoryHandle handle_ = kNoDirectory;
  bool removed_ = false;
};

// A safe point: an ending signal noted meanwhile stops the run here, so
// that what it made is removed on the way out (the platform then ends the
// program by that signal).
void EndOnSignal(const Platform& platform) {
  if (const int signal = platform.EndingSignal(); signal != 0) EndProgram(128 + signal);
}

void ShowDirectoryFailure(Platform& platform, DosError error) {
  std::array<char, 8> number{};
  const auto end = std::to_chars(number.data(), number.data() + number.size(),
                                 Number(error));
  ConsoleWrite(platform, "\r\n");
  ConsoleWrite(platform, "Error: ");
  ConsoleWrite(platform,
               std::string_view(number.data(),
                                static_cast<std::size_t>(end.ptr - number.data())));
  ConsoleWrite(platform, "\r\n");
  ConsoleWrite(platform, "Verzeichnis konnte nicht erstelt werden.\r\n");
  ConsoleReadLine(platform);
}

// Reads entries until film1.inf is exhausted or the entry limit is passed;
// every failing file operation stops the program.
void ReadEntries(Platform& platform, const WorkDirectory& work, TextFile& first,
                 TextFile& second, LineKeys keys) {
  ShortString<255> firstText;
  ShortString<255> secondText;
  ListingLine line;
  for (;;) {
    EndOnSignal(platform);
    bool atEnd = false;
    StopOnFailure(platform, first.AtEnd(atEnd), kTestEndLocation);
    if (atEnd) return;
    const std::uint8_t key =
        LineKey(static_cast<std::size_t>(run.entryCount) + 1, keys);
    StopOnFailure(platform, first.ReadLine(firstText), kReadFirstLocation);
    StopOnFailure(platform, second.ReadLine(secondText), kReadSecondLocation);
    const std::int32_t n = ++run.entryCount;

    TextFile temporary(platform);
    StopOnFailure(platform,
                  temporary.Create(work.handle(), TemporaryName(n).view()),
                  kCreateTemporaryLocation);
    firstText = ScrambleLine(kDescrambleMode, key, firstText);
    secondText = ScrambleLine(kDescrambleMode, key, secondText);
    run.entryTable[static_cast<std::size_t>(n - 1)].Assign(firstText.bytes());
    run.entryIndex[static_cast<std::size_t>(n - 1)] = static_cast<std::int16_t>(n);
    BlankListingLine(line);
    FormatListingLine(line, firstText, secondText);
    StopOnFailure(platform, temporary.WriteLine(line.bytes()),
                  kWriteTemporaryLocation);
    StopOnFailure(platform, temporary.Close(), kCloseTemporaryLocation);
    if (n > static_cast<std::int32_t>(kEntryLimit)) {
      run.overflow = true;
      return;
    }
  }
}

// Copies the lines of one temporary file into `listing` (when it is open),
// then closes and deletes the temporary file. Returns false when the file
// could not be opened or read, or a line could not be written in full; the
// rest of that file is then skipped.
bool CopyTemporaryFile(Platform& platform, const WorkDirectory& work,
                       TextFile& listing, std::int32_t entry) {
  const TemporaryName name(entry);
  TextFile temporary(platform);
  bool whole =
      temporary.OpenForReading(work.handle(), name.view()) == DosError::kNone;
  ShortString<255> text;
  while (whole) {
    bool atEnd = false;
    const bool checked = temporary.AtEnd(atEnd) == DosError::kNone;
    if (checked && atEnd) break;
    whole = checked && temporary.ReadLine(text) == DosError::kNone &&
            listing.IsOpen() &&
            listing.WriteLine(text.bytes()) == DosError::kNone;
  }
  (void)temporary.Close();
  (void)platform.DeleteIn(work.handle(), name.view());
  return whole;
}

// Joins the temporary files into a new file in the order of the entry index
// and, unless the entry limit was passed, puts it in place of fil.001 when
// it came out whole (flushed, closed, renamed, the folder flushed), with no
// permission bit outside `bits` (those both catalogue files have; none when
// they could not be read). No step
// stops the program; a new file that is not put in place is removed, and an
// old fil.001 keeps every byte. Returns true when the listing came out whole
// and is in place.
bool Concatenate(Platform& platform, const WorkDirectory& work,
                 std::optional<std::uint16_t> bits) {
  ShortString<255> newName;
  TextFile listing(platform);
  const bool made =
      MakeNewFile(platform, kFilmlistProgram, kListingFile,
                  [&](std::string_view name) {
                    return listing.CreateReplacement(name, kListingFile);
                  },
                  newName) == DosError::kNone;
  NewFileGuard guard(platform, newName.view(), made);
  // The listing allows nobody more than both catalogue files do; when their
  // permissions are not known, it is not put in place.
  bool whole = made && bits.has_value() &&
               platform.LimitPermissions(listing.handle(), *bits) == DosError::kNone;
  for (std::int32_t k = 1; k <= run.entryCount; ++k) {
    EndOnSignal(platform);
    if (!CopyTemporaryFile(platform, work, listing,
                           run.entryIndex[static_cast<std::size_t>(k - 1)])) {
      whole = false;
    }
  }
  if (!whole || run.overflow) {
    (void)listing.Close();
    return false;
  }
  if (PutInPlace(platform, listing.Release(), newName.view(), kListingFile) !=
      DosError::kNone) {
    return false;
  }
  guard.Keep();
  return platform.FlushFolder() == DosError::kNone;
}

// The permission bits both catalogue files have, or nothing when either
// cannot be read.
std::optional<std::uint16_t> ListingPermissions(Platform& platform, const TextFile& first,
                                                const TextFile& second) {
  std::uint16_t firstBits = 0;
  std::uint16_t secondBits = 0;
  if (platform.PermissionBits(first.handle(), firstBits) != DosError::kNone ||
      platform.PermissionBits(second.handle(), secondBits) != DosError::kNone) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(firstBits & secondBits);
}

// Removes fil.001 the way a listing past the entry limit is taken back:
// opened for reading, closed, deleted. Failures are ignored.
void TakeBackListing(Platform& platform) {
  TextFile listing(platform);
  if (listing.OpenForReading(kListingFile) == DosError::kNone) {
    (void)listing.Close();
  }
  (void)platform.Delete(kListingFile);
}

}  // namespace

int FilmlistMain(Platform& platform, const AccessCode& accessCode,
                 LineKeys keys) {
  return RunProgram([&] {
    run = RunState{};
    const Arguments args = SplitCommandTail(platform.CommandTail());
    if (args.count != 1 || !MatchesAccessCode(args.words[0], accessCode)) return;
    if (!TakeFolder(platform, kFilmlistProgram)) return;

    TextFile first(platform);
    TextFile second(platform);
    StopOnFailure(platform, first.OpenForReading(kTitlesName), kOpenFirstLocation);
    StopOnFailure(platform, second.OpenForReading(kNotesName),
                  kOpenSecondLocation);
    if (const DosError error = platform.MakeDirectory(kWorkDirectory);
        error != DosError::kNone) {
      ShowDirectoryFailure(platform, error);
      return;
    }
    // What is found under the name just made must be that directory, empty
    // and the user's own: one of another user, a full one, or a link put
    // there meanwhile, ends the run as a failed make does (and is left as it
    // is: it is not this run's).
    WorkDirectory work(platform);
    if (const DosError error = work.Open(kWorkDirectory);
        error != DosError::kNone) {
      ShowDirectoryFailure(platform, error);
      return;
    }

    const std::optional<std::uint16_t> bits = ListingPermissions(platform, first, second);
    ReadEntries(platform, work, first, second, keys);
    if (!run.overflow && run.entryCount != 1) {
      const auto n = static_cast<std::size_t>(run.entryCount);
      OrderEntries(
          std::span(run.entryTable).first(n), std::span(run.entryIndex).first(n),
          [&] { StopOnFailure(platform, first.Close(), kCloseFilm1Location); },
          [&] { (void)second.Close(); });
    }
    EndOnSignal(platform);
    const bool whole = Concatenate(platform, work, bits);
    work.Remove();
    if (run.overflow) {
      TakeBackListing(platform);
    } else if (whole) {
      SetCompletionCell(platform, kFilmlistProgram);
    }
  });
}

}  // namespace film
