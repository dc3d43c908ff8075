// testc and testd: one design with the few parameters in which they differ.
#include "packer/drivers.h"

#include <cstdint>
#include <string_view>

#include "common/console.h"
#include "common/film_set.h"
#include "common/new_file.h"
#include "common/runtime.h"
#include "engine/engine.h"

namespace film {
namespace {

// What the two drivers differ in.
struct DriverKind {
  bool compress;  // EngineCompress, else EngineExpand
  std::string_view usage;
  bool inputMustBeWritable;  // a read-only input counts as not found
  std::size_t workAreaSize;
};

constexpr DriverKind kCompress{true, "Usage: testc inputfile outputfile", false,
                               kCompressWorkAreaSize};
constexpr DriverKind kExpand{false, "Usage: testd inputfile outputfile", true,
                             kExpandWorkAreaSize};

// Location reported with run-time error 203.
constexpr std::uint32_t kHeapStopLocation = 0x0001'0042;

// Opens the input read-only; for an input that must be writable, one with
// the read-only attribute is closed again and counts as not opened.
bool OpenInput(Platform& platform, const DriverKind& kind, std::string_view name,
               FileHandle& input) {
  if (platform.Open(name, OpenMode::kReadOnly, input) != DosError::kNone) {
    return false;
  }
  bool readOnly = false;
  if (!kind.inputMustBeWritable ||
      (platform.ReadOnlyAttribute(input, readOnly) == DosError::kNone &&
       !readOnly)) {
    return true;
  }
  (void)platform.Close(input);
  input = kNoHandle;
  return false;
}

DriverOutcome RunDriver(Platform& platform, const DriverKind& kind,
                        const ShortString<255>& inputArg,
                        const ShortString<255>& outputArg) {
  const ShortString<255> inputName = inputArg;
  const ShortString<255> outputName = outputArg;
  if (inputName.empty() || outputName.empty()) {
    ConsoleWrite(platform, "\r\n");
    ConsoleWrite(platform, kind.usage);
    ConsoleWrite(platform, "\r\n\r\n");
    EndProgram(ExitStatus::kEmptyName);
  }

  const std::string_view inputOpened = inputName.Prefix(kOpenNameMax);
  const std::string_view outputMade = outputName.Prefix(kOpenNameMax);
  FileHandle input = kNoHandle;
  if (!OpenInput(platform, kind, inputOpened, input)) {
    ConsoleWrite(platform, inputName.bytes());
    ConsoleWrite(platform, " Datei nicht gefunden\r\n");
    ConsoleReadLine(platform);
    return DriverOutcome::kInputMissing;
  }

  bool same = false;
  if (platform.SameFile(input, outputMade, same) != DosError::kNone || same) {
    (void)platform.Close(input);
    ShowDiskError(platform);
    return DriverOutcome::kFailed;
  }

  // The output allows nobody more than its input does.
  std::uint16_t bits = 0;
  if (platform.PermissionBits(input, bits) != DosError::kNone) {
    (void)platform.Close(input);
    ShowDiskError(platform);
    return DriverOutcome::kFailed;
  }
  ShortString<255> newName;
  FileHandle output = kNoHandle;
  const bool made =
      MakeNewFile(platform, kFilmpackProgram, outputMade,
                  [&](std::string_view name) {
                    return platform.CreateReplacement(name, outputMade, output);
                  },
                  newName) == DosError::kNone;
  NewFileGuard guard(platform, newName.view(), made);
  // A new file whose permissions could not be limited is not written: the
  // engine meets the output that could not be made.
  const bool created =
      made && platform.LimitPermissions(output, bits) == DosError::kNone;
  if (made && !created) {
    (void)platform.Close(output);
    output = kNoHandle;
  }

  const std::size_t blockSize = kind.workAreaSize + 15;
  void* block = platform.Allocate(blockSize);
  if (block == nullptr) RuntimeError(platform, 203, kHeapStopLocation);
  const auto misalignment = reinterpret_cast<std::uintptr_t>(block) % 16;
  auto* workArea = static_cast<std::uint8_t*>(block) + (16 - misalignment) % 16;

  CodecStats stats{};
  const std::uint16_t result =
      kind.compress
          ? EngineCompress(platform, input, output, 0, stats, workArea, kMaxCodeBits)
          : EngineExpand(platform, input, output, 0, stats, workArea, kMaxCodeBits);

  platform.Release(block, blockSize);
  (void)platform.Close(input);
  bool placed = false;
  if (created && result == kEngineSuccess) {
    placed = PutInPlace(platform, output, newName.view(), outputMade) ==
             DosError::kNone;
  } else if (created) {
    (void)platform.Close(output);
  }
  if (placed) guard.Keep();
  if (!placed && result == kEngineSuccess) ShowDiskError(platform);
  return placed ? DriverOutcome::kDone : DriverOutcome::kFailed;
}

}  // namespace

DriverOutcome testc(Platform& platform, const ShortString<255>& inputName,
                    const ShortString<255>& outputName) {
  return RunDriver(platform, kCompress, inputName, outputName);
}

DriverOutcome testd(Platform& platform, const ShortString<255>& inputName,
                    const ShortString<255>& outputName) {
  return RunDriver(platform, kExpand, inputName, outputName);
}

}  // namespace film
