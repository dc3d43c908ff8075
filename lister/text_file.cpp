// TextFile: buffered line reading and line writing by the text-line rules.
#include "lister/text_file.h"

#include <algorithm>

#include "common/runtime.h"

namespace film {
namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kEndOfFile = 0x1A;

}  // namespace

TextFile::~TextFile() { (void)Close(); }

DosError TextFile::OpenForReading(std::string_view name) {
  FileHandle handle = kNoHandle;
  const DosError error = platform_.Open(name, OpenMode::kReadOnly, handle);
  if (error != DosError::kNone) return error;
  handle_ = handle;
  next_ = filled_ = 0;
  ended_ = false;
  return DosError::kNone;
}

DosError TextFile::Create(std::string_view name) {
  FileHandle handle = kNoHandle;
  const DosError error = platform_.Create(name, handle);
  if (error != DosError::kNone) return error;
  handle_ = handle;
  next_ = filled_ = 0;
  ended_ = false;
  return DosError::kNone;
}

DosError TextFile::Fill() {
  if (next_ < filled_ || ended_) return DosError::kNone;
  std::size_t got = 0;
  const DosError error = platform_.Read(handle_, buffer_, got);
  next_ = 0;
  filled_ = error == DosError::kNone ? got : 0;
  if (error != DosError::kNone || got == 0) ended_ = true;
  return error;
}

DosError TextFile::AtEnd(bool& atEnd) {
  const DosError error = Fill();
  atEnd = next_ >= filled_ || buffer_[next_] == kEndOfFile;
  return error;
}

DosError TextFile::ReadLine(ShortString<255>& line) {
  std::array<std::uint8_t, 255> bytes{};
  std::size_t length = 0;
  DosError error = DosError::kNone;
  for (;;) {
    error = Fill();
    if (error != DosError::kNone || next_ >= filled_) break;
    const std::uint8_t byte = buffer_[next_];
    if (byte == kEndOfFile) break;
    ++next_;
    if (byte == kCarriageReturn) {
      error = Fill();
      if (error == DosError::kNone && next_ < filled_ &&
          buffer_[next_] == kLineFeed) {
        ++next_;
      }
      break;
    }
    if (length < bytes.size()) bytes[length++] = byte;
  }
  line.Assign(std::span<const std::uint8_t>(bytes.data(), length));
  return error;
}

DosError TextFile::WriteLine(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 257> out{};
  const std::size_t length = std::min<std::size_t>(bytes.size(), 255);
  std::copy_n(bytes.begin(), length, out.begin());
  out[length] = kCarriageReturn;
  out[length + 1] = kLineFeed;
  const std::span<const std::uint8_t> data(out.data(), length + 2);
  std::size_t written = 0;
  const DosError error = platform_.Write(handle_, data, written);
  if (error != DosError::kNone) return error;
  return written < data.size() ? kDiskFull : DosError::kNone;
}

DosError TextFile::Close() {
  if (handle_ == kNoHandle) return DosError::kNone;
  const FileHandle handle = handle_;
  handle_ = kNoHandle;
  return platform_.Close(handle);
}

void StopOnFailure(Platform& platform, DosError error, std::uint32_t location) {
  if (error != DosError::kNone) RuntimeError(platform, Number(error), location);
}

}  // namespace film
