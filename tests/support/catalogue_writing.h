// The catalogue writer run over a list of entries in a folder named by its
// path, through any files::System: for the tests that need a catalogue
// written as filmcall writes it, and for the sweeps that fail or kill a
// write at a chosen call (the folder is then opened through the faulty
// System, so that every call of the write goes through it).
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/writer.h"
#include "platform/files.h"

namespace film::test {

// Titles and notes in catalogue order, code page 437.
using EntryList = std::vector<std::pair<std::string, std::string>>;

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
      [&](std::string& title, std::string& note) {
        if (next == entries.size()) return catalogue::SourceStep::kEnd;
        title = entries[next].first;
        note = entries[next].second;
        ++next;
        return catalogue::SourceStep::kEntry;
      },
      options);
}

// WriteEntries with the line key `keyStart`, `keyPeriod` and nothing else.
[[nodiscard]] inline catalogue::WriteResult WriteEntries(const std::string& path,
                                                         const EntryList& entries,
                                                         std::uint8_t keyStart,
                                                         std::uint16_t keyPeriod) {
  catalogue::WriteOptions options;
  options.keyStart = keyStart;
  options.keyPeriod = keyPeriod;
  return WriteEntries(path, entries, options);
}

}  // namespace film::test
