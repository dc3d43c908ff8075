// filmlist's main flow: the gate, reading and descrambling the entries into
// their temporary files, the entry limit, the title sort, joining the
// temporary files into fil.001, clean-up and the completion cell.
#include "lister/filmlist.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "common/completion.h"
#include "common/console.h"
#include "common/runtime.h"
#include "lister/listing_line.h"
#include "lister/scramble.h"
#include "lister/text_file.h"
#include "lister/title_sort.h"

namespace film {
namespace {

constexpr std::string_view kFirstFile = "film1.inf";
constexpr std::string_view kSecondFile = "film2.inf";
constexpr std::string_view kWorkDirectory = "fil.fil";
constexpr std::string_view kListingFile = "fil.001";

// Code locations of the stops, one per call site.
constexpr std::uint32_t kOpenFirstLocation = 0x0001'0052;
constexpr std::uint32_t kOpenSecondLocation = 0x0001'0074;
constexpr std::uint32_t kTestEndLocation = 0x0001'00B3;
constexpr std::uint32_t kReadFirstLocation = 0x0001'00E8;
constexpr std::uint32_t kReadSecondLocation = 0x0001'010A;
constexpr std::uint32_t kCreateTemporaryLocation = 0x0001'0152;
constexpr std::uint32_t kWriteTemporaryLocation = 0x0001'0231;
constexpr std::uint32_t kCloseTemporaryLocation = 0x0001'0257;

// The run's data, in static storage: entry n lives in element n - 1.
std::array<EntryText, kEntrySlots> entryTable;
std::array<std::int16_t, kEntrySlots> entryIndex;
std::int32_t entryCount = 0;
std::uint8_t lineKey = 0;
bool overflow = false;

// "fil.fil\" and the entry number in decimal.
class TemporaryName {
 public:
  explicit TemporaryName(std::int32_t entry) {
    constexpr std::string_view kPrefix = "fil.fil\\";
    std::copy(kPrefix.begin(), kPrefix.end(), text_.begin());
    const auto end = std::to_chars(text_.data() + kPrefix.size(),
                                   text_.data() + text_.size(), entry);
    length_ = static_cast<std::size_t>(end.ptr - text_.data());
  }
  [[nodiscard]] std::string_view view() const { return {text_.data(), length_}; }

 private:
  std::array<char, 24> text_{};
  std::size_t length_ = 0;
};

// The key of the entry about to be read: the start value for entry 1, one
// more per entry, back to the start value after each period.
void AdvanceLineKey(std::uint8_t keyStart, std::uint16_t keyPeriod) {
  const auto step = static_cast<std::uint32_t>(entryCount) % keyPeriod;
  lineKey = static_cast<std::uint8_t>(keyStart + step);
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
void ReadEntries(Platform& platform, TextFile& first, TextFile& second,
                 std::uint8_t keyStart, std::uint16_t keyPeriod) {
  ShortString<255> firstText;
  ShortString<255> secondText;
  ListingLine line;
  for (;;) {
    bool atEnd = false;
    StopOnFailure(platform, first.AtEnd(atEnd), kTestEndLocation);
    if (atEnd) return;
    AdvanceLineKey(keyStart, keyPeriod);
    StopOnFailure(platform, first.ReadLine(firstText), kReadFirstLocation);
    StopOnFailure(platform, second.ReadLine(secondText), kReadSecondLocation);
    const std::int32_t n = ++entryCount;

    TextFile temporary(platform);
    StopOnFailure(platform, temporary.Create(TemporaryName(n).view()),
                  kCreateTemporaryLocation);
    firstText = ScrambleLine(kDescrambleMode, lineKey, firstText);
    secondText = ScrambleLine(kDescrambleMode, lineKey, secondText);
    entryTable[static_cast<std::size_t>(n - 1)].Assign(firstText.bytes());
    entryIndex[static_cast<std::size_t>(n - 1)] = static_cast<std::int16_t>(n);
    BlankListingLine(line);
    FormatListingLine(line, firstText, secondText);
    StopOnFailure(platform, temporary.WriteLine(line.bytes()),
                  kWriteTemporaryLocation);
    StopOnFailure(platform, temporary.Close(), kCloseTemporaryLocation);
    if (n > static_cast<std::int32_t>(kEntryLimit)) {
      overflow = true;
      return;
    }
  }
}

// Copies the lines of one temporary file into `listing` (when it is open),
// then closes and deletes the temporary file. Returns false when the file
// could not be opened or read, or a line could not be written in full; the
// rest of that file is then skipped.
bool CopyTemporaryFile(Platform& platform, TextFile& listing,
                       std::int32_t entry) {
  const TemporaryName name(entry);
  TextFile temporary(platform);
  bool whole = temporary.OpenForReading(name.view()) == DosError::kNone;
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
  (void)platform.Delete(name.view());
  return whole;
}

// Joins the temporary files into fil.001 in the order of the entry index.
// No step stops the program. Returns true when the listing came out whole.
bool Concatenate(Platform& platform) {
  TextFile listing(platform);
  bool whole = listing.Create(kListingFile) == DosError::kNone;
  for (std::int32_t k = 1; k <= entryCount; ++k) {
    if (!CopyTemporaryFile(platform, listing,
                           entryIndex[static_cast<std::size_t>(k - 1)])) {
      whole = false;
    }
  }
  if (listing.IsOpen() && listing.Close() != DosError::kNone) whole = false;
  return whole;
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
                 std::uint8_t keyStart, std::uint16_t keyPeriod) {
  return RunProgram([&] {
    const Arguments args = SplitCommandTail(platform.CommandTail());
    if (args.count != 1 || !MatchesAccessCode(args.words[0], accessCode)) return;
    if (keyPeriod == 0) keyPeriod = 1;

    entryCount = 0;
    overflow = false;
    TextFile first(platform);
    TextFile second(platform);
    StopOnFailure(platform, first.OpenForReading(kFirstFile), kOpenFirstLocation);
    StopOnFailure(platform, second.OpenForReading(kSecondFile),
                  kOpenSecondLocation);
    if (const DosError error = platform.MakeDirectory(kWorkDirectory);
        error != DosError::kNone) {
      ShowDirectoryFailure(platform, error);
      return;
    }

    ReadEntries(platform, first, second, keyStart, keyPeriod);
    if (!overflow && entryCount != 1) {
      const auto n = static_cast<std::size_t>(entryCount);
      OrderEntries(platform, first, second, std::span(entryTable).first(n),
                   std::span(entryIndex).first(n));
    }
    const bool whole = Concatenate(platform);
    (void)platform.RemoveDirectory(kWorkDirectory);
    if (overflow) {
      TakeBackListing(platform);
    } else if (whole) {
      SetCompletionCell(platform, "filmlist");
    }
  });
}

}  // namespace film
