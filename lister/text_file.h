// Text files on the platform, read by the text-line rules of filmlist
// (lister/text_lines.h: a line ends at CR, an LF right after it belongs to
// the line end, 0x1A or the physical end ends the file, a line keeps its
// first 255 bytes, reading at the end yields an empty line and no error).
// Every line written is followed by CR LF, and nothing else is added.
//
// Reading goes through a buffer of kTextBufferSize bytes, which feeds the
// shared LineScanner; each written line goes out in one write of its bytes
// and the line end. A TextFile closes its handle when it is destroyed, so a
// stop through the run-time error convention leaves no handle open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lister/text_lines.h"
#include "platform/platform.h"

namespace film {

// The error number of a write that stored fewer bytes than asked (disk full).
inline constexpr DosError kDiskFull = static_cast<DosError>(101);

inline constexpr std::size_t kTextBufferSize = 128;

class TextFile {
 public:
  explicit TextFile(Platform& platform) : platform_(platform) {}
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  // Opens an existing file read-only for reading lines from its start.
  // Returns the platform's error; the TextFile then stays closed.
  [[nodiscard]] DosError OpenForReading(std::string_view name);
  // Creates the file, replacing one of that name, for writing lines.
  // Returns the platform's error; the TextFile then stays closed.
  [[nodiscard]] DosError Create(std::string_view name);
  // The same for the plain name `name` inside an opened directory.
  [[nodiscard]] DosError OpenForReading(DirectoryHandle directory,
                                        std::string_view name);
  [[nodiscard]] DosError Create(DirectoryHandle directory, std::string_view name);

  // Makes the new file `name` that is to replace `target`, for writing
  // lines (Platform::CreateReplacement). Returns the platform's error; the
  // TextFile then stays closed.
  [[nodiscard]] DosError CreateReplacement(std::string_view name,
                                           std::string_view target);

  // Sets `atEnd` to whether nothing is left to read: the physical end is
  // reached or the next byte is 0x1A. May have to fill the buffer; a read
  // error is returned (and `atEnd` is then true).
  [[nodiscard]] DosError AtEnd(bool& atEnd);
  // Reads the next line into `line` (its first kTextLineMax bytes) and moves
  // past its line end. At the end of the file `line` is empty and the result
  // kNone. On a read error `line` holds what was read of the line so far.
  [[nodiscard]] DosError ReadLine(TextLine& line);
  // Writes `bytes` (at most kTextLineMax of them) followed by CR LF. Returns
  // the platform's error, or kDiskFull when fewer bytes were stored than
  // asked.
  [[nodiscard]] DosError WriteLine(std::span<const std::uint8_t> bytes);

  // Closes the file. The handle is released even when the result is an
  // error. Closing a closed TextFile does nothing and returns kNone.
  [[nodiscard]] DosError Close();

  // Gives up the open handle to the caller, who closes it; the TextFile is
  // then closed. Returns kNoHandle when it was not open.
  [[nodiscard]] FileHandle Release();

  [[nodiscard]] bool IsOpen() const { return handle_ != kNoHandle; }
  // The open handle (kNoHandle when not open), for questions about the file.
  [[nodiscard]] FileHandle handle() const { return handle_; }

 private:
  // Takes over a handle just opened or created (or keeps the TextFile
  // closed on an error).
  [[nodiscard]] DosError Adopt(DosError error, FileHandle handle);
  // Makes at least one unread byte available unless the file is at its
  // physical end (`ended_`).
  [[nodiscard]] DosError Fill();
  // The bytes of the buffer not read yet.
  [[nodiscard]] std::span<const std::uint8_t> Unread() const {
    return std::span(buffer_).first(filled_).subspan(next_);
  }

  Platform& platform_;
  FileHandle handle_ = kNoHandle;
  std::array<std::uint8_t, kTextBufferSize> buffer_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;  // the physical end was reached
};

// Ends the program through the run-time error convention, with the error
// number of `error` and the code location `location`, unless `error` is
// kNone. For the file operations that stop on failure.
void StopOnFailure(Platform& platform, DosError error, std::uint32_t location);

}  // namespace film
