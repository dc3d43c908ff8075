// Fuzz target: a whole filmlist run on arbitrary film1.inf and film2.inf,
// in-process against the in-memory platform, through the fault wrapper.
//
// Input: byte 0 picks the situation (bits 0-3: mostly an ordinary run; also
// a missing film1.inf or film2.inf, a work directory left from a stopped
// run, a wrong access code, an older fil.001, names in capitals as copied
// from DOS media) and, when it is 0xC0 or more, a platform fault described
// by the next three bytes (the operation, once or from then on, the error
// or a short write; the call it hits, little endian); then the key start,
// the key period less 1, the length of film1.inf (16 bits, little endian),
// film1.inf, and the rest is film2.inf.
//
// Whatever the bytes, the run ends; every handle is closed and no heap block
// is left; the inputs are not changed; the keyboard is left as it was; and:
// - an ordinary run of at most 750 entries exits 0 and writes the completion
//   cell once, leaving exactly the inputs and fil.001, which holds the
//   listing the reference builds (entry n from line n of each file,
//   descrambled with the key of entry n, in the title order; each
//   temporary file copied by the text-line rules); nothing is shown;
// - a run past 750 entries exits 0 and leaves only the inputs, without
//   writing the cell;
// - a missing input stops with run-time error 2 before anything is made;
// - a work directory already there gives its three console lines and
//   touches nothing; a wrong access code does nothing at all.
// With a fault injected the outcome may be any failure the run reports, but
// still: the run ends, handles are closed, the inputs are not changed,
// nothing is written outside fil.001, its new file and the work directory, a stop through
// the run-time error convention shows its message and exit status, fil.001
// is either the older listing or the complete one (never part of one), and
// the cell is written only when fil.001 holds the complete listing.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "film_settings.h"
#include "fuzz/fuzz_support.h"
#include "lister/filmlist.h"
#include "tests/support/fault_platform.h"
#include "tests/support/memory_platform.h"

namespace {

using namespace film;
using namespace film::fuzz;

enum class Situation {
  kOrdinary,
  kFirstMissing,
  kSecondMissing,
  kWorkDirectoryThere,
  kWrongCode,
  kOlderListing,
  kCapitalNames,
};

Situation Pick(std::uint8_t byte) {
  switch (byte % 16) {
    case 10:
      return Situation::kFirstMissing;
    case 11:
      return Situation::kSecondMissing;
    case 12:
      return Situation::kWorkDirectoryThere;
    case 13:
      return Situation::kWrongCode;
    case 14:
      return Situation::kOlderListing;
    case 15:
      return Situation::kCapitalNames;
    default:
      return Situation::kOrdinary;
  }
}

using Op = FaultPlatform::Op;

constexpr std::array<Op, 16> kFaultOps = {
    Op::kOpen,   Op::kCreate,          Op::kRead,           Op::kWrite,
    Op::kSeek,   Op::kClose,           Op::kDelete,         Op::kMakeDirectory,
    Op::kRemoveDirectory, Op::kCompletionCell, Op::kAny, Op::kCreateReplacement,
    Op::kFlush, Op::kReplace, Op::kFlushFolder, Op::kLockFolder};
constexpr std::array<DosError, 6> kFaultErrors = {
    DosError::kFileNotFound,  DosError::kPathNotFound,   DosError::kTooManyOpenFiles,
    DosError::kAccessDenied,  DosError::kWriteProtected, DosError::kDriveNotReady};

// Byte a: bits 0-3 the operation, bit 4 from then on, bits 5-7 the
// error (6 and 7: a short write of no byte or of a few); then the call.
FaultPlatform::Fault ReadFault(ByteReader& reader) {
  const std::uint8_t a = reader.Byte();
  FaultPlatform::Fault fault;
  fault.op = kFaultOps[(a & 0x0Fu) % kFaultOps.size()];
  fault.persistent = (a & 0x10u) != 0;
  const unsigned kind = a >> 5;
  fault.nth = 1 + reader.U16() % 8192;
  if (kind < kFaultErrors.size()) {
    fault.error = kFaultErrors[kind];
  } else {
    fault.shortWrite = true;
    fault.shortCount = kind == 6 ? 0 : fault.nth % 80;
  }
  return fault;
}

std::string CommandTail(Situation situation) {
  std::string tail(settings::kFilmlistAccessCode.begin(), settings::kFilmlistAccessCode.end());
  if (situation == Situation::kWrongCode) tail.back() = static_cast<char>(tail.back() ^ 1);
  return tail;
}

// fil.001 as the reference builds it.
Bytes ExpectedListing(const Bytes& film1, const Bytes& film2, std::uint8_t keyStart,
                      unsigned keyPeriod, std::size_t entries) {
  const std::vector<Bytes> firstLines = ModelLines(film1);
  const std::vector<Bytes> secondLines = ModelLines(film2);
  std::vector<Bytes> listingLines;
  std::vector<Bytes> sortTexts;
  for (std::size_t n = 1; n <= entries; ++n) {
    const auto key = static_cast<std::uint8_t>(keyStart + (n - 1) % keyPeriod);
    const Bytes first = ModelDescramble(firstLines[n - 1], key);
    const Bytes second =
        n <= secondLines.size() ? ModelDescramble(secondLines[n - 1], key) : Bytes{};
    listingLines.push_back(ModelListingLine(first, second));
    sortTexts.emplace_back(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min<std::size_t>(first.size(), 78)));
  }
  std::vector<std::size_t> order;
  if (entries == 1) {
    order.push_back(0);
  } else {
    order = ModelTitleOrder(sortTexts);
  }
  Bytes listing;
  for (const std::size_t entry : order) {
    Bytes temporary = listingLines[entry];
    temporary.push_back(0x0D);
    temporary.push_back(0x0A);
    for (const Bytes& line : ModelLines(temporary)) {
      listing.insert(listing.end(), line.begin(), line.end());
      listing.push_back(0x0D);
      listing.push_back(0x0A);
    }
  }
  return listing;
}

// What holds whatever a fault did: the files left are those there before,
// fil.001 (its new file, when its removal failed) and the work directory
// with its temporary files; a run that
// stops through the run-time error convention shows its message, exits with
// its number and does not write the cell.
void CheckUnderFault(const MemoryPlatform& platform, const std::vector<std::string>& before,
                     int status) {
  for (const std::string& entry : platform.Entries()) {
    const bool known = std::find(before.begin(), before.end(), entry) != before.end();
    // The new listing stays only when a fault kept it from being removed.
    Check(known || entry == "fil.001" || entry.starts_with(".fil.001.filmlist-new-") ||
              entry.starts_with("fil.fil/"),
          "nothing is written outside fil.001, its new file and the work directory");
  }
  if (status == 0) return;
  Check(status > 0 && status < 1000, "the exit status is an error number");
  const std::string expected = "Runtime error " + std::to_string(status / 100) +
                               std::to_string(status / 10 % 10) +
                               std::to_string(status % 10) + " at ";
  Check(platform.StdoutText().starts_with(expected) && platform.StdoutText().size() == 33 &&
            platform.StdoutText().ends_with(".\r\n"),
        "a stop shows the run-time error message with its number");
  Check(platform.CellWrites() == 0, "a stop does not write the cell");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader reader(std::span<const std::uint8_t>(data, size));
  const std::uint8_t selector = reader.Byte();
  const Situation situation = Pick(selector);
  const bool faulty = selector >= 0xC0;
  const FaultPlatform::Fault fault = faulty ? ReadFault(reader) : FaultPlatform::Fault{};
  const std::uint8_t keyStart = reader.Byte();
  const unsigned keyPeriod = 1u + reader.Byte();
  const std::span<const std::uint8_t> first = reader.Take(reader.U16());
  const std::span<const std::uint8_t> second = reader.Rest();
  const Bytes film1(first.begin(), first.end());
  const Bytes film2(second.begin(), second.end());

  const bool capitals = situation == Situation::kCapitalNames;
  const std::string name1 = capitals ? "FILM1.INF" : "film1.inf";
  const std::string name2 = capitals ? "FILM2.INF" : "film2.inf";
  const Bytes olderListing = ToBytes("an older listing\r\n");

  MemoryPlatform platform(CommandTail(situation));
  FaultPlatform faults(platform);
  if (situation != Situation::kFirstMissing) platform.AddFile(name1, film1);
  if (situation != Situation::kSecondMissing) platform.AddFile(name2, film2);
  if (situation == Situation::kWorkDirectoryThere) platform.AddDirectory("fil.fil");
  if (situation == Situation::kOlderListing) platform.AddFile("fil.001", olderListing);
  const std::vector<std::string> before = platform.Entries();
  if (faulty) faults.InjectFault(fault);

  const int status = FilmlistMain(
      faults, settings::kFilmlistAccessCode,
      LineKeys{.start = keyStart, .period = static_cast<std::uint16_t>(keyPeriod)});

  Check(platform.OpenHandleCount() == 0, "every handle is closed at the end");
  Check(platform.BlocksOutstanding() == 0 && platform.ReleaseMismatches() == 0,
        "no heap block is left");
  Check(!platform.InLineInput(), "the keyboard is back as it was");
  if (situation != Situation::kFirstMissing) {
    Check(platform.FileContents(name1) == film1, "film1.inf is not changed");
  }
  if (situation != Situation::kSecondMissing) {
    Check(platform.FileContents(name2) == film2, "film2.inf is not changed");
  }
  const std::size_t lines = ModelLines(film1).size();
  if (faulty) {
    CheckUnderFault(platform, before, status);
    const auto listing = platform.FileContents("fil.001");
    const bool complete =
        listing.has_value() && lines <= 750 &&
        *listing == ExpectedListing(film1, film2, keyStart, keyPeriod, lines);
    if (listing.has_value()) {
      Check(complete || (situation == Situation::kOlderListing && *listing == olderListing),
            "under a fault fil.001 is the older listing or the complete one");
    }
    if (platform.CellWrites() > 0) {
      Check(status == 0 && (situation == Situation::kOrdinary ||
                            situation == Situation::kOlderListing ||
                            situation == Situation::kCapitalNames),
            "under a fault the cell is written only by a run that can succeed");
      Check(complete, "under a fault the cell is written only with the complete listing");
    }
    return 0;
  }
  Check(platform.StderrText().empty(), "nothing goes to standard error");

  switch (situation) {
    case Situation::kWrongCode:
      Check(status == 0 && faults.Calls().empty() && platform.ConsoleText().empty() &&
                platform.StdoutText().empty(),
            "a wrong access code does nothing");
      return 0;
    case Situation::kFirstMissing:
    case Situation::kSecondMissing:
      Check(status == 2, "a missing input stops with error 2");
      Check(platform.StdoutText().starts_with("Runtime error 002 at ") &&
                platform.StdoutText().size() == 33 && platform.StdoutText().ends_with(".\r\n"),
            "a missing input gives the run-time error message");
      Check(platform.Entries() == before && platform.CellWrites() == 0,
            "a missing input leaves everything as it was");
      return 0;
    case Situation::kWorkDirectoryThere:
      Check(status == 0 && platform.CellWrites() == 0, "a work directory left behind: no success");
      Check(platform.ConsoleText().starts_with(
                "\r\nError: 5\r\nVerzeichnis konnte nicht erstelt werden.\r\n"),
            "a work directory left behind gives its three lines");
      Check(platform.Entries() == before, "a work directory left behind: nothing is written");
      return 0;
    default:
      break;
  }

  const bool overflow = lines > 750;
  Check(status == 0, "an ordinary run exits 0");
  Check(platform.ConsoleText().empty() && platform.StdoutText().empty(),
        "an ordinary run shows nothing");
  Check(!platform.DirectoryExists("fil.fil"), "the work directory is removed");
  std::vector<std::string> expectedEntries{name1, name2};
  if (overflow) {
    Check(platform.CellWrites() == 0, "a run past the entry limit is not a success");
    Check(!platform.FileExists("fil.001"), "a run past the entry limit leaves no listing");
  } else {
    Check(platform.CellWrites() == 1, "a complete run writes the completion cell once");
    Check(platform.FileContents("fil.001") ==
              ExpectedListing(film1, film2, keyStart, keyPeriod, lines),
          "fil.001 holds the listing");
    expectedEntries.emplace_back("fil.001");
  }
  std::vector<std::string> entries = platform.Entries();
  std::sort(entries.begin(), entries.end());
  std::sort(expectedEntries.begin(), expectedEntries.end());
  Check(entries == expectedEntries, "only the inputs and the listing are left");
  return 0;
}
