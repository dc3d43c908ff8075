// The catalogue writer run over a list of entries in a folder named by its
// path, through any files::System: for the tests that need a catalogue
// written as filmcall writes it, for the sweeps that fail or kill a write
// at a chosen call (the folder is then opened through the faulty System,
// so that every call of the write goes through it), and for the tests of
// what the next command makes of a write killed between its replacements.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/writer.h"
#include "platform/files.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/fault_files.h"

namespace film::test {

// Titles and notes in catalogue order, code page 437.
using EntryList = std::vector<catalogue::Entry>;

// Writes `entries` as the catalogue of the folder `path` with the line key
// of `options`, through `system`. A folder that cannot be opened gives
// kFailed with the step "opening the folder".
[[nodiscard]] inline catalogue::WriteResult WriteEntries(const std::string& path,
                                                         const EntryList& entries,
                                                         const catalogue::WriteOptions& options,
                                                         files::System& system = files::HostSystem()) {
  files::Folder folder;
  if (const int r = files::OpenFolder(system, AT_FDCWD, path, folder); r < 0) {
    catalogue::WriteResult failed;
    failed.outcome = catalogue::WriteResult::Outcome::kFailed;
    failed.error = -r;
    failed.step = "opening the folder";
    return failed;
  }
  std::size_t next = 0;
  return catalogue::WriteCatalogue(
      folder,
      [&](catalogue::Entry& entry) {
        if (next == entries.size()) return catalogue::SourceStep::kEnd;
        entry = entries[next];
        ++next;
        return catalogue::SourceStep::kEntry;
      },
      options);
}

// WriteEntries with the line keys `keys` and nothing else.
[[nodiscard]] inline catalogue::WriteResult WriteEntries(const std::string& path,
                                                         const EntryList& entries,
                                                         LineKeys keys) {
  catalogue::WriteOptions options;
  options.keys = keys;
  return WriteEntries(path, entries, options);
}

// Leaves the folder `path` as a write of `entries` killed at its
// `rename`-th rename leaves it, where names can be exchanged or, with
// `canExchange` false, where they cannot: the old pair `titles`, `notes` is
// written as film1.inf and film2.inf, a write counts its calls, the old
// pair is written again and the write is killed there. The killed write's
// result (its `pending` names the record left); kFailed with the step
// "counting" when the write has fewer renames.
[[nodiscard]] inline catalogue::WriteResult KilledAtRename(const fs::path& path,
                                                           const std::string& titles,
                                                           const std::string& notes,
                                                           const EntryList& entries,
                                                           const catalogue::WriteOptions& options,
                                                           bool canExchange, std::size_t rename) {
  WriteFile(path / "film1.inf", titles);
  WriteFile(path / "film2.inf", notes);
  FaultFiles counted;
  counted.canExchange = canExchange;
  (void)WriteEntries(path.string(), entries, options, counted);
  std::size_t at = 0;
  std::size_t renames = 0;
  for (std::size_t n = 1; n <= counted.names.size() && at == 0; ++n) {
    if (counted.names[n - 1] == "rename" && ++renames == rename) at = n;
  }
  if (at == 0) {
    catalogue::WriteResult none;
    none.outcome = catalogue::WriteResult::Outcome::kFailed;
    none.step = "counting";
    return none;
  }
  WriteFile(path / "film1.inf", titles);
  WriteFile(path / "film2.inf", notes);
  FaultFiles killed;
  killed.canExchange = canExchange;
  killed.failAt = at;
  killed.dead = true;
  return WriteEntries(path.string(), entries, options, killed);
}

}  // namespace film::test
