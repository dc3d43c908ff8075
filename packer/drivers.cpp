// testc and testd: one design with the few parameters in which they differ.
#include "packer/drivers.h"

#include <cstdint>
#include <span>
#include <string_view>

#include "common/console.h"
#include "common/runtime.h"
#include "engine/engine.h"

namespace film {
namespace {

using EngineEntry = std::uint16_t (*)(Platform&, FileHandle, FileHandle,
                                      std::uint32_t, CodecStats&,
                                      std::uint8_t*, std::uint16_t);

struct DriverKind {
  std::string_view usage;
  OpenMode inputMode;
  std::size_t workAreaSize;
  EngineEntry engine;
};

constexpr DriverKind kCompress{"Usage: testc inputfile outputfile",
                               OpenMode::kReadOnly, kCompressWorkAreaSize,
                               &EngineCompress};
constexpr DriverKind kExpand{"Usage: testd inputfile outputfile",
                             OpenMode::kReadWrite, kExpandWorkAreaSize,
                             &EngineExpand};

// Location reported with run-time error 203.
constexpr std::uint32_t kHeapStopLocation = 0x0001'0042;

// An output that the engine never had to write (an empty stream into a
// file that could not be created) or that could not be closed is a disk
// error the engine did not see: it is shown as the engine shows its own.
void ShowDiskError(Platform& platform) {
  platform.BlankScreen();
  platform.WriteStdout(std::span(
      reinterpret_cast<const std::uint8_t*>(kDiskErrorMessage.data()),
      kDiskErrorMessage.size()));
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

  FileHandle input = kNoHandle;
  if (platform.Open(inputName.Prefix(kOpenNameMax), kind.inputMode, input) !=
      DosError::kNone) {
    ConsoleWrite(platform, inputName.bytes());
    ConsoleWrite(platform, " Datei nicht gefunden\r\n");
    ConsoleReadLine(platform);
    return DriverOutcome::kInputMissing;
  }

  FileHandle output = kNoHandle;
  const bool created =
      platform.Create(outputName.Prefix(kOpenNameMax), output) ==
      DosError::kNone;

  const std::size_t blockSize = kind.workAreaSize + 15;
  void* block = platform.Allocate(blockSize);
  if (block == nullptr) RuntimeError(platform, 203, kHeapStopLocation);
  const auto misalignment = reinterpret_cast<std::uintptr_t>(block) % 16;
  auto* workArea = static_cast<std::uint8_t*>(block) + (16 - misalignment) % 16;

  CodecStats stats{};
  const std::uint16_t result =
      kind.engine(platform, input, output, 0, stats, workArea, kMaxCodeBits);

  platform.Release(block, blockSize);
  (void)platform.Close(input);
  const bool closed = created && platform.Close(output) == DosError::kNone;
  if (!closed && result == kEngineSuccess) ShowDiskError(platform);
  return closed && result == kEngineSuccess ? DriverOutcome::kDone
                                            : DriverOutcome::kFailed;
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
