// An output file that is replaced only when the new one is whole, on the
// file layer (platform/files.h): the output name is checked first by
// files::CheckOutput, the text goes into a files::NewFile beside the file it
// replaces (".NAME.PROGRAM-XXXXXXXX", private from the moment it exists and
// given its final permissions before its first byte), which
// files::PutInPlace renames over it when it is whole and flushed.
//
// A symbolic link of the user's own leads to the file replaced (one that
// leads nowhere is refused); another user's link in a folder that the group
// or others may write is refused. An output is a regular file or nothing: a
// named pipe, a device, a socket, a folder, a read-only file or another
// user's file at the output name is refused by name and never opened. A file
// of a catalogue folder's own (its text files, its packed files, its
// listing) is never an output. Used by filmcall export -o and by filmcat.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace film::call {

class OutputFile {
 public:
  // Prepares the output `path` (a path from the current folder, walked by
  // the layer's rules) of `program` ("filmcall", "filmcat": the new file's
  // name holds it) through `system`. When `catalogue` is given, `path` must
  // not be one of the files of that catalogue folder. Removes the new files
  // a killed run left for this output (the user's own). Ctrl-C,
  // SIGTERM and SIGHUP are held back from before the new file exists until
  // it is in place or removed; one that comes meanwhile ends the writing
  // (the stream fails) and acts once the new file is gone.
  OutputFile(const std::string& path, const files::Folder* catalogue, std::string_view program,
             files::System& system = files::HostSystem());
  // Removes the new file unless Commit() put it in place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // 0 when the output could be prepared; else its errno (Problem() says it
  // in words).
  [[nodiscard]] int Error() const { return error_; }
  // Why the output cannot be written, as the end of a message ("it is a
  // named pipe (FIFO); only a regular file is written, or standard output
  // with " `standardOutput` ")"; the system's text for Error() when nothing
  // more is known. "" while Error() is 0.
  [[nodiscard]] std::string Problem(std::string_view standardOutput) const;
  // When `path` is a file of the catalogue: its name there ("film1.inf"),
  // else "". Nothing is made then.
  [[nodiscard]] const std::string& CatalogueFile() const { return catalogueFile_; }

  // The stream to write to; it fails when a write fails or a held-back
  // signal came.
  [[nodiscard]] std::ostream& Stream() { return stream_; }
  // Flushes what was written and puts the new file in place of the old one.
  // 0, or the errno of the step that failed: the new file is removed then
  // and the old one keeps every byte, unless Replaced() (the new file is in
  // place and only the flush of its folder failed).
  [[nodiscard]] int Commit();
  // The new file is in place.
  [[nodiscard]] bool Replaced() const { return replaced_; }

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

  void Open(const std::string& path, const files::Folder* catalogue, std::string_view program,
            files::System& system);
  void ReleaseSignals();

  int error_ = 0;
  files::Folder parent_;   // the folder the path names its last step in
  std::string last_;       // that last step
  files::Output output_;   // the entry replaced (its folder outlives fresh_)
  files::NewFile fresh_;
  bool replaced_ = false;
  bool held_ = false;
  std::string catalogueFile_;
  sigset_t oldMask_{};
  Buffer buffer_{*this};
  std::ostream stream_{&buffer_};
};

}  // namespace film::call
