// The wording of a cut catalogue.
#include "filmcall/cut_catalogue.h"
#include "common/film_set.h"

#include <cstddef>

namespace film::call {
namespace {

using catalogue::CatalogueEnds;
using catalogue::FolderFile;

// Words how a catalogue is cut, from the counts in a CatalogueEnds. The SayIfCut overloads open
// the two files and have their ends read, SayCut takes the result, and CutCatalogueLines builds
// the text that SayCut sends out as warnings. Building the lines prints nothing, so a caller can
// have them without a Reporter.
std::string Lines(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

// The line for a file whose 0x1A, on line `markLine`, has `bytesAfter`
// bytes and `linesAfter` more lines after it.
std::string EndMarkLine(std::string_view name, std::size_t markLine, std::uint64_t bytesAfter,
                        std::size_t linesAfter) {
  std::string line = std::string(name) + ": line " + std::to_string(markLine) +
                     " holds the byte 0x1A, which ends the file for filmlist; ";
  // The bytes are counted only when no further line follows the marked one; with bytesAfter 1 this
  // reads "the 1 byte after it on that line is in no listing or export".
  if (linesAfter == 0) {
    line += "the " + std::to_string(bytesAfter) + (bytesAfter == 1 ? " byte" : " bytes") +
            " after it on that line " + (bytesAfter == 1 ? "is" : "are") +
            " in no listing or export";
  } else if (linesAfter == 1) {
    line += "1 more line follows it and is in no listing or export";
  } else {
    line += std::to_string(linesAfter) + " more lines follow it and are in no listing or export";
  }
  return line;
}

}  // namespace

std::vector<std::string> CutCatalogueLines(const CatalogueEnds& ends) {
  std::vector<std::string> lines;
  // A 0x1A with nothing after it loses nothing, so it gives no line.
  if (ends.titlesAfterEnd != 0) {
    lines.push_back(EndMarkLine(kTitlesName, ends.titlesEndLine, ends.titlesAfterEnd,
                                ends.titlesLinesAfterEnd));
  }
  if (ends.notesAfterEnd != 0) {
    lines.push_back(EndMarkLine(kNotesName, ends.notesEndLine, ends.notesAfterEnd,
                                ends.notesLinesAfterEnd));
  }
  if (ends.titleLines != ends.noteLines) {
    const std::string upToMark = " up to its 0x1A";
    const bool titlesLonger = ends.titleLines > ends.noteLines;
    // Entries are numbered from 1, so the first without a partner comes just after the shorter
    // file's last line: 200 titles and 90 notes give 91 to 200, while 200 and 199 give 200 for
    // both first and last, said as a single entry.
    const std::size_t first = (titlesLonger ? ends.noteLines : ends.titleLines) + 1;
    const std::size_t last = titlesLonger ? ends.titleLines : ends.noteLines;
    // The 0x1A is named only beside the count of a file that has bytes after it.
    std::string line = std::string(kTitlesName) + " holds " + Lines(ends.titleLines) +
                       (ends.titlesAfterEnd != 0 ? upToMark : "") + " and " +
                       std::string(kNotesName) + " " +
                       std::to_string(ends.noteLines) +
                       (ends.notesAfterEnd != 0 ? upToMark : "") + ": ";
    const std::string_view lacks = titlesLonger ? "note" : "title";
    if (first == last) {
      line += "entry " + std::to_string(first) + " has no " + std::string(lacks);
    } else {
      line += "entries " + std::to_string(first) + "-" + std::to_string(last) + " have no " +
              std::string(lacks);
    }
    lines.push_back(line);
  }
  return lines;
}

void SayCut(const CatalogueEnds& ends, const Reporter& report) {
  for (const std::string& line : CutCatalogueLines(ends)) report.Warn(line);
}

namespace {

void SayIfCut(FolderFile titles, FolderFile notes, const Reporter& report) {
  if (!titles.Found() || !notes.Found()) return;
  CatalogueEnds ends;
  // The counts are used only after a read that succeeded, since a partial one could report a cut
  // that is not there.
  if (catalogue::ReadCatalogueEnds(titles, notes, ends)) SayCut(ends, report);
}

}  // namespace

void SayIfCut(int folder, const Reporter& report) {
  SayIfCut(catalogue::OpenFolderFile(folder, kTitlesName),
           catalogue::OpenFolderFile(folder, kNotesName), report);
}

void SayIfCut(const catalogue::CatalogueFolder& folder, const Reporter& report) {
  SayIfCut(folder.Open(kTitlesName), folder.Open(kNotesName), report);
}

}  // namespace film::call
