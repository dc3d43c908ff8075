// An output file that is replaced only when the new one is whole: the text
// goes into a new file beside it (".NAME.filmcall-XXXXXXXX"), which is
// flushed to the disk and renamed over it, and the folder is flushed then.
// A symbolic link leads to the file replaced; a device or a named pipe is
// written as it is. A file of a catalogue folder's own (its text files, its
// packed files, its listing) is never an output.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

namespace film::call {

class OutputFile {
 public:
  // Prepares the output `path`, which must not be one of the files of the
  // catalogue folder open as the descriptor `catalogue`. Ctrl-C, SIGTERM
  // and SIGHUP are held back from before the new file exists until it is
  // renamed or removed; one that comes meanwhile ends the writing (the
  // stream fails) and acts once the new file is gone.
  OutputFile(const std::string& path, int catalogue);
  // Removes the new file unless Commit() put it in place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // 0 when the output could be opened; else its errno.
  [[nodiscard]] int Error() const { return error_; }
  // When `path` is a file of the catalogue: its name there ("film1.inf"),
  // else "". Nothing is opened then.
  [[nodiscard]] const std::string& CatalogueFile() const { return catalogueFile_; }

  // True for a device or a pipe, which is written as it is.
  [[nodiscard]] bool InPlace() const { return inPlace_; }

  // The stream to write to; it fails when a write fails or a held-back
  // signal came.
  [[nodiscard]] std::ostream& Stream() { return stream_; }
  // Flushes what was written and puts the new file in place of the old one
  // (or ends the writing of a device). 0, or the errno of the step that
  // failed: the new file is removed then and the old one keeps every byte.
  [[nodiscard]] int Commit();

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(OutputFile& owner) : owner_(owner) {
      setp(room_.data(), room_.data() + room_.size());
    }

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    bool Drain();
    OutputFile& owner_;
    std::array<char, 65536> room_{};
  };

  void Open(const std::string& path, int catalogue);
  void Remove();

  int error_ = 0;
  int folder_ = -1;  // the folder of the new file
  int fd_ = -1;      // the new file, or the device
  bool inPlace_ = false;  // a device or a pipe, written as it is
  bool held_ = false;
  std::string base_;      // the name replaced in its folder
  std::string fresh_;     // the new file's name in that folder
  std::string catalogueFile_;
  sigset_t oldMask_{};
  Buffer buffer_{*this};
  std::ostream stream_{&buffer_};
};

}  // namespace film::call
