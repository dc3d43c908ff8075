// What the hostile-input end-to-end tests share: the built programs and their
// access codes, deterministic byte patterns, an independent model of what
// filmlist must make of any pair of catalogue files, and a scratch file system
// (a tmpfs the test mounts itself, for a real full or write-protected disk).
//
// The catalogue model follows the published rules, not the program's code:
// lines by the text-line rules (CR ends a line and takes a following LF with
// it, 0x1A or the physical end ends the file, a line keeps 255 bytes), line n
// descrambled with its line key, the 78-column listing line, and its copy into
// fil.001 by the same text-line rules. The title order is not modelled: the
// listing is checked to be the entries' copies in some order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/access_codes.h"
#include "tests/support/pty_runner.h"

namespace film::test {

// `size` pseudo-random bytes from `seed`, the same on every machine. Bytes in
// `avoid` never occur; every `lineEvery`-th byte on average is a CR when
// `lineEvery` is above 0.
[[nodiscard]] std::string PatternBytes(std::size_t size, std::uint32_t seed,
                                       std::string_view avoid = {},
                                       std::size_t lineEvery = 0);

// The lines of a file by the text-line rules (each at most 255 bytes).
[[nodiscard]] std::vector<std::string> TextLines(std::string_view file);

// Line n (from 1) in plain form: byte i (from 1) less i and the line key.
[[nodiscard]] std::string Descrambled(std::string_view line, std::size_t n);

// What filmlist must leave for a pair of catalogue files.
struct ExpectedListing {
  bool overflow = false;                    // more than 750 entries
  std::vector<std::string> temporaryFiles;  // entry n: its listing line, CR LF
  std::vector<std::string> copies;          // entry n as copied into fil.001
};
[[nodiscard]] ExpectedListing ExpectListing(std::string_view film1,
                                            std::string_view film2);

// True when `listing` is the concatenation of all `copies`, each once, in
// some order. Otherwise false, with `why` naming the first place that fits
// no copy.
[[nodiscard]] bool IsSomeOrderOf(std::string_view listing,
                                 const std::vector<std::string>& copies,
                                 std::string& why);

// A tmpfs mounted by the test at a fresh directory, with everything mounted
// on or inside it unmounted again (in reverse order) and the directory
// removed when the object goes. Mounting needs the superuser: Ready() is
// false and Why() says why when the mount was refused or the test does not
// run as root.
class ScratchFileSystem {
 public:
  // `options` are the tmpfs mount options, e.g. "size=64k,nr_inodes=32".
  explicit ScratchFileSystem(const std::string& options);
  ~ScratchFileSystem();
  ScratchFileSystem(const ScratchFileSystem&) = delete;
  ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

  [[nodiscard]] bool Ready() const { return mounted_; }
  [[nodiscard]] const std::string& Why() const { return why_; }
  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }

  // Remounts the tmpfs with new options (MS_RDONLY added when `readOnly`).
  // False, with Why() set, when refused.
  [[nodiscard]] bool Remount(const std::string& options, bool readOnly);
  // Binds the file `source` (elsewhere, writable) over the existing file
  // `target` inside this file system. False, with Why() set, when refused.
  [[nodiscard]] bool BindFile(const std::filesystem::path& source,
                              const std::filesystem::path& target);
  // Inodes in use (files and directories, the root included).
  [[nodiscard]] std::uint64_t InodesUsed() const;
  // Fills the free space with the file `ballast` in the root, then gives back
  // `keepFree` bytes (rounded to whole pages). False when it went wrong.
  [[nodiscard]] bool FillLeaving(std::size_t keepFree);

 private:
  std::filesystem::path base_;  // the temporary directory holding root_
  std::filesystem::path root_;
  bool mounted_ = false;
  std::vector<std::filesystem::path> binds_;
  std::string why_;
};

}  // namespace film::test
