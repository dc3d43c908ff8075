// filmcall check: decoding packed files into a sink platform.
#include "tools/check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/filmcall.h"

namespace film::call {
namespace {

// Decodes packed files in memory and reports on each without writing a file. DecodeInto wraps the
// packed bytes in a SinkPlatform; the engine reads them through one handle and writes through the
// other, and the sink compares the output as it arrives. CheckFolder reads the files, passes them
// to DecodeInto one by one and turns the results into lines and an exit status. The decodes share
// one static work area, so two must not run at the same time.
constexpr FileHandle kStreamHandle = 1;
constexpr FileHandle kSinkHandle = 2;

// Just enough of a platform for one expansion: the packed file's bytes in
// memory behind one handle, a sink behind the other that counts and
// compares, and nothing on the screen or standard output.
class SinkPlatform final : public Platform {
 public:
  // Neither the packed bytes nor the text is copied; both must outlive the sink.
  SinkPlatform(std::string_view stream, const std::string* against)
      : stream_(stream), against_(against) {}

  // The lengths must match too: output that stops early has no differing byte, yet is not the
  // same. Without a text to compare with, the answer is false.
  [[nodiscard]] bool Same() const {
    return against_ != nullptr && !differs_ && written_ == against_->size();
  }
  // With no differing byte the two part where the shorter one ends: 10 decoded bytes against a
  // text of 12 give 10. The value tells nothing when Same() is true or there is no text.
  [[nodiscard]] std::uint32_t FirstDifference() const {
    return differs_ ? firstDifference_
                    : static_cast<std::uint32_t>(std::min<std::size_t>(
                          written_, against_ == nullptr ? 0 : against_->size()));
  }

  // Opening and creating are refused because the engine is handed both of its handles ready for
  // use.
  DosError Open(std::string_view, OpenMode, FileHandle&) override { return DosError::kAccessDenied; }
  DosError Create(std::string_view, FileHandle&) override { return DosError::kAccessDenied; }
  DosError Read(FileHandle handle, std::span<std::uint8_t> buffer, std::size_t& got) override {
    got = 0;
    // The sink handle cannot be read, just as Write refuses the stream handle, so mixed-up handles
    // show up as an error.
    if (handle != kStreamHandle) return DosError::kInvalidHandle;
    got = std::min(buffer.size(), stream_.size() - std::min(position_, stream_.size()));
    std::copy_n(stream_.begin() + static_cast<std::ptrdiff_t>(position_), got, buffer.begin());
    position_ += got;
    // The end of the packed bytes is not an error: the read succeeds with got at 0. Near the end
    // the caller gets what is left, which may be less than the buffer holds.
    return DosError::kNone;
  }
  DosError Write(FileHandle handle, std::span<const std::uint8_t> data,
                 std::size_t& written) override {
    written = 0;
    if (handle != kSinkHandle) return DosError::kInvalidHandle;
    // Once a difference is known the comparing stops, so firstDifference_ keeps the earliest
    // offset.
    if (against_ != nullptr && !differs_) {
      for (std::size_t i = 0; i < data.size(); ++i) {
        const std::size_t at = written_ + i;
        // Output that runs past the text differs at the text's size: the 13th byte against a text
        // of 12 gives offset 12. The cast matters for bytes above 0x7F, which are negative where
        // char is signed and would never equal an unsigned byte.
        if (at >= against_->size() || static_cast<std::uint8_t>((*against_)[at]) != data[i]) {
          differs_ = true;
          firstDifference_ = static_cast<std::uint32_t>(at);
          break;
        }
      }
    }
    // Counted even after a difference, and only after the comparison, which needs the offset where
    // this block starts.
    written_ += data.size();
    written = data.size();
    return DosError::kNone;
  }
  DosError Seek(FileHandle handle, std::uint32_t offset) override {
    if (handle != kStreamHandle) return DosError::kInvalidHandle;
    // The offset counts from the start of the packed bytes, not from the present position.
    position_ = offset;
    return DosError::kNone;
  }
  // There is nothing to release: both handles are plain numbers for memory that the caller of
  // DecodeInto owns.
  DosError Close(FileHandle) override { return DosError::kNone; }
  DosError Delete(std::string_view) override { return DosError::kAccessDenied; }
  DosError MakeDirectory(std::string_view) override { return DosError::kAccessDenied; }
  DosError RemoveDirectory(std::string_view) override { return DosError::kAccessDenied; }
  DosError CreateReplacement(std::string_view, std::string_view, FileHandle&) override {
    return DosError::kAccessDenied;
  }
  DosError PermissionBits(FileHandle, std::uint16_t& bits) override {
    bits = 0;
    return DosError::kAccessDenied;
  }
  DosError LimitPermissions(FileHandle, std::uint16_t) override {
    return DosError::kInvalidHandle;
  }
  std::uint32_t RandomTag() override { return 0; }
  DosError RemoveOwnNewFiles(std::span<const std::string_view>) override {
    return DosError::kAccessDenied;
  }
  DosError Flush(FileHandle) override { return DosError::kNone; }
  DosError Replace(std::string_view, std::string_view) override { return DosError::kAccessDenied; }
  DosError FlushFolder() override { return DosError::kNone; }
  DosError SameFile(FileHandle, std::string_view, bool& same) override {
    same = false;
    return DosError::kNone;
  }
  DosError ReadOnlyAttribute(FileHandle, bool& readOnly) override {
    readOnly = false;
    return DosError::kNone;
  }
  DosError LockFolder() override { return DosError::kAccessDenied; }
  DosError OpenDirectory(std::string_view, DirectoryHandle&) override {
    return DosError::kAccessDenied;
  }
  DosError CloseDirectory(DirectoryHandle) override { return DosError::kInvalidHandle; }
  DosError OpenIn(DirectoryHandle, std::string_view, OpenMode, FileHandle&) override {
    return DosError::kAccessDenied;
  }
  DosError CreateIn(DirectoryHandle, std::string_view, FileHandle&) override {
    return DosError::kAccessDenied;
  }
  DosError DeleteIn(DirectoryHandle, std::string_view) override { return DosError::kAccessDenied; }
  DosError RemoveOpenedDirectory(std::string_view, DirectoryHandle) override {
    return DosError::kAccessDenied;
  }
  [[nodiscard]] std::string_view CommandTail() const override { return {}; }
  void WriteStdout(std::span<const std::uint8_t>) override {}
  void WriteStderr(std::string_view) override {}
  void ConsoleWrite(std::span<const std::uint8_t>) override {}
  void BeginLineInput() override {}
  void EndLineInput() override {}
  KeyResult ConsoleReadKey(std::uint8_t&) override { return KeyResult::kNoKeyboard; }
  void FlushKeyboard() override {}
  [[nodiscard]] bool BreakPending() const override { return false; }
  void BlankScreen() override {}
  // No memory is handed out here; DecodeInto passes the engine workArea instead.
  void* Allocate(std::size_t) override { return nullptr; }
  void Release(void*, std::size_t) override {}
  DosError WriteCompletionCell() override { return DosError::kAccessDenied; }

 private:
  std::string_view stream_;
  const std::string* against_;
  std::size_t position_ = 0;
  std::size_t written_ = 0;
  bool differs_ = false;
  std::uint32_t firstDifference_ = 0;
};

alignas(16) std::array<std::uint8_t, kExpandWorkAreaSize> workArea;

std::string Hex(std::uint16_t crc) {
  // Room for "0x", four digits and the closing zero, 7 of the 8 bytes. A CRC of 0x1F is padded to
  // 0x001F, so the column keeps its width.
  std::array<char, 8> text{};
  (void)std::snprintf(text.data(), text.size(), "0x%04X", static_cast<unsigned>(crc));
  return text.data();
}

}  // namespace

std::string_view DescribeFault(EngineFault fault) {
  // There is no default label, so a compiler that checks enum switches can point out a new fault
  // that lacks a phrase. The return after the switch serves values outside the enum.
  switch (fault) {
    case EngineFault::kNone:
      return "no fault";
    case EngineFault::kSeekFailed:
    case EngineFault::kReadFailed:
      return "the packed file could not be read";
    case EngineFault::kWriteFailed:
      return "the decoded bytes could not be taken";
    case EngineFault::kNoClearCodeFirst:
      return "the stream does not start with a clear code";
    case EngineFault::kStringAfterClear:
      return "a string code stands right after a clear code";
    case EngineFault::kCodeAboveNextFree:
      return "a code above the next free code";
    case EngineFault::kPastFullDictionary:
      return "the stream goes on after a full dictionary without a clear code";
    case EngineFault::kEndsBeforeEndCode:
      return "the stream ends before its end code";
  }
  return "an unknown fault";
}

DecodeResult DecodeInto(std::string_view stream, const std::string* against) {
  SinkPlatform sink(stream, against);
  CodecStats stats{};
  DecodeResult result;
  result.whole = EngineExpand(sink, kStreamHandle, kSinkHandle, 0, stats, workArea.data(),
                              kMaxCodeBits) == kEngineSuccess;
  result.fault = LastEngineFault();
  // The engine keeps the count in two parts, the high one worth 65,536 a unit: high 1 and low
  // 34,464 make 100,000.
  result.bytes = static_cast<std::uint32_t>(stats.outBytesLow) |
                 static_cast<std::uint32_t>(stats.outBytesHigh) << 16;
  result.crc = stats.crc;
  // Filled in even when the decode failed, but then they describe only the part decoded before the
  // fault; CheckFolder looks at whole first.
  result.same = sink.Same();
  result.firstDifference = sink.FirstDifference();
  return result;
}

int CheckFolder(const CatalogueFolder& folder, bool against, std::ostream& out,
                std::ostream& err) {
  bool any = false;
  bool allWhole = true;
  for (int n = 1; n <= 5; ++n) {
    const std::string name = "film" + std::to_string(n);
    const FileBytes packed = folder.Read(name);
    // A missing file is passed over and does not count as present. Any other error means that the
    // file is there in some form, so it gets a line and fails the check.
    if (!packed.found && packed.error == ENOENT) continue;
    any = true;
    if (!packed.found) {
      out << name << ": cannot be read (" << std::strerror(packed.error) << ")\n";
      allWhole = false;
      continue;
    }
    FileBytes text;
    if (against) text = folder.Read(name + ".inf");
    // If the text could not be read, the decode still runs without a comparison, so the line can
    // say whether the packed file itself is whole.
    const DecodeResult result = DecodeInto(packed.bytes, text.found ? &text.bytes : nullptr);
    // A damaged file gets no comparison in its line, even when its text was read.
    if (!result.whole) {
      out << name << ": damaged (" << DescribeFault(result.fault) << ")\n";
      allWhole = false;
      continue;
    }
    out << name << ": whole, " << GroupedNumber(result.bytes) << " bytes, CRC "
        << Hex(result.crc);
    if (against) {
      const std::string textName = name + ".inf";
      if (!text.found) {
        out << "; " << textName << " cannot be read (" << std::strerror(text.error) << ")";
        allWhole = false;
      } else if (result.same) {
        out << "; the same as " << textName;
      } else {
        const auto* const data = reinterpret_cast<const std::uint8_t*>(text.bytes.data());
        // The offset counts from 0 and the message from 1, so offset 0 is shown as byte 1. Adding
        // 1ULL widens the sum, so the largest 32-bit offset does not wrap to 0.
        out << "; differs from " << textName << " (" << GroupedNumber(text.bytes.size())
            << " bytes, CRC " << Hex(Crc16(std::span(data, text.bytes.size())))
            << ", first difference at byte " << GroupedNumber(result.firstDifference + 1ULL) << ")";
        allWhole = false;
      }
    }
    out << "\n";
  }
  // Flushing first brings out a write error that the buffer would still hide from the test below.
  // That error outranks the results, since the reader may not have seen them.
  out.flush();
  if (!out) {
    err << "filmcall: check: standard output could not be written\n" << std::flush;
    return kExitFailed;
  }
  // An empty folder is a failure; without this test allWhole, still true, would report success.
  if (!any) {
    err << "filmcall: check: there is no packed file film1 ... film5 in " << folder.Path()
        << "\n" << std::flush;
    return kExitFailed;
  }
  return allWhole ? kExitDone : kExitFailed;
}

}  // namespace film::call
