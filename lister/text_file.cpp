// TextFile: buffered line reading and line writing by the text-line rules.
#include "lister/text_file.h"

#include <algorithm>

#include "common/runtime.h"

namespace film {
// Reads lines through one buffer that AtEnd and ReadLine share: both call Fill, which asks the
// platform for more only once next_ has reached filled_, so testing for the end consumes nothing.
// The ways of opening all finish in Adopt, which resets that buffer state. Writing bypasses the
// buffer. Close and Release clear handle_, so the destructor then has nothing left to close.
TextFile::~TextFile() { (void)Close(); }

// Overwrites handle_ without closing it, so an open TextFile must be closed or released before it
// is opened again.
DosError TextFile::Adopt(DosError error, FileHandle handle) {
  if (error != DosError::kNone) return error;
  handle_ = handle;
  next_ = filled_ = 0;
  ended_ = false;
  return DosError::kNone;
}

DosError TextFile::OpenForReading(std::string_view name) {
  FileHandle opened = kNoHandle;
  const DosError error = platform_.Open(name, OpenMode::kReadOnly, opened);
  return Adopt(error, opened);
}

DosError TextFile::Create(std::string_view name) {
  FileHandle opened = kNoHandle;
  const DosError error = platform_.Create(name, opened);
  return Adopt(error, opened);
}

DosError TextFile::OpenForReading(DirectoryHandle directory,
                                  std::string_view name) {
  FileHandle opened = kNoHandle;
  const DosError error =
      platform_.OpenIn(directory, name, OpenMode::kReadOnly, opened);
  return Adopt(error, opened);
}

DosError TextFile::Create(DirectoryHandle directory, std::string_view name) {
  FileHandle opened = kNoHandle;
  const DosError error = platform_.CreateIn(directory, name, opened);
  return Adopt(error, opened);
}

DosError TextFile::CreateReplacement(std::string_view name,
                                     std::string_view target) {
  FileHandle opened = kNoHandle;
  const DosError error = platform_.CreateReplacement(name, target, opened);
  return Adopt(error, opened);
}

FileHandle TextFile::Release() {
  const FileHandle opened = handle_;
  handle_ = kNoHandle;
  return opened;
}

DosError TextFile::Fill() {
  if (next_ < filled_ || ended_) return DosError::kNone;
  std::size_t got = 0;
  const DosError error = platform_.Read(handle_, buffer_, got);
  next_ = 0;
  filled_ = error == DosError::kNone ? got : 0;
  // An error also counts as the end: it is returned once, and later calls read nothing and return
  // kNone.
  if (error != DosError::kNone || got == 0) ended_ = true;
  return error;
}

DosError TextFile::AtEnd(bool& atEnd) {
  const DosError error = Fill();
  atEnd = AtFileEnd(Unread());
  return error;
}

DosError TextFile::ReadLine(TextLine& line) {
  // The scanner outlives each refill, so a 200-byte line can be pieced together from 128 bytes and
  // then 72.
  LineScanner scanner;
  DosError error = DosError::kNone;
  while (!scanner.Done()) {
    error = Fill();
    // Nothing unread after a successful Fill means the physical end; what was scanned so far still
    // becomes the line.
    if (error != DosError::kNone || next_ >= filled_) break;
    next_ += scanner.Scan(Unread());
  }
  line = scanner.Line();
  return error;
}

DosError TextFile::WriteLine(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, kTextLineMax + 2> out{};
  // A 300-byte line is cut to 255, so 257 bytes go out.
  const std::size_t length = std::min(bytes.size(), kTextLineMax);
  std::copy_n(bytes.begin(), length, out.begin());
  out[length] = kLineEndByte;
  out[length + 1] = kLineEndFollower;
  const std::span<const std::uint8_t> data(out.data(), length + 2);
  std::size_t written = 0;
  const DosError error = platform_.Write(handle_, data, written);
  if (error != DosError::kNone) return error;
  return written < data.size() ? kDiskFull : DosError::kNone;
}

DosError TextFile::Close() {
  if (handle_ == kNoHandle) return DosError::kNone;
  const FileHandle opened = handle_;
  // Cleared before the platform call, so the destructor does not repeat a failed close.
  handle_ = kNoHandle;
  return platform_.Close(opened);
}

void StopOnFailure(Platform& platform, DosError error, std::uint32_t location) {
  if (error != DosError::kNone) RuntimeError(platform, Number(error), location);
}

}  // namespace film
