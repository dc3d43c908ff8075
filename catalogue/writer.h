// The one way a catalogue is written: entries in catalogue order (titles
// and notes in code page 437, plain) become film1.inf and film2.inf of a
// folder, each line scrambled with its line key and ended by CR LF, as
// filmcat and the old tools write them (no 0x1A at the end).
//
// Entries come from a source one at a time and leave through a window of a
// fixed size, so memory does not grow with the catalogue: where a line's
// stored form would hold a CR (filmlist reads two lines) or 0x1A (filmlist
// stops reading the file), the entry changes places with one a few lines
// away at whose line both are whole, and each such move is reported.
//
// Both new files are made through the file layer (platform/files.h) beside
// the old ones, as ".film1.inf.filmcall-new-" and eight hexadecimal digits:
// private from the moment they exist, given their final permissions (the
// old file's, or those of a new file under the umask) before the first
// byte, written in full and flushed. Then the pair is replaced as one set
// (files::ReplaceSet, program "filmcall"): an intent record, flushed before
// the first replacement, names both files, so that a kill at any point
// leaves the old pair or a record from which the next filmcall command in
// the folder makes the old pair or the new one (files::SettlePending). A
// write never begins while such a record is there.
//
// Before writing, the user's own new files that a killed write left are
// removed (files::RemoveLeftFiles, which keeps what a record names). Writes
// of earlier versions laid an old file aside for a moment, without a
// record, as ".film1.inf.filmcall-old-" and eight hexadecimal digits: such
// a file is given its name back when its file is missing (PutBackLeftAside)
// and otherwise never removed, since it may be the only copy of the old
// file.
//
// The caller holds the folder lock (catalogue/folder_lock.h) while it
// writes. Every system call of a write goes through the folder's
// files::System, so that a test can fail each of them in turn.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/entry.h"
#include "lister/scramble.h"
#include "platform/files.h"

namespace film::catalogue {

// The longest field a line holds, in bytes of code page 437.
inline constexpr std::size_t kFieldMax = 255;

// The program part of the writer's new files' names and of its intent
// records (files::IntentStem).
inline constexpr std::string_view kWriterProgram = "filmcall";

enum class Field : std::uint8_t { kTitle, kNote };

// Why a field's stored form would cut the catalogue: its `byte`-th byte
// (from 1) would be stored as `stored` (0x0D or 0x1A).
struct Cut {
  Field field = Field::kTitle;
  std::size_t byte = 0;
  std::uint8_t stored = 0;
};

// One entry that changed its number: it was entry `from`, it is entry `to`
// now. `cut` says why when it was moved for its own sake (`cutAtFrom`);
// otherwise it made room for `with`, the title of the entry that took its
// place. Titles in code page 437.
struct Move {
  std::size_t from = 0;
  std::size_t to = 0;
  std::string title;
  bool cutAtFrom = false;
  Cut cut;
  std::string with;
};

// Why the catalogue is not written.
enum class Reason : std::uint8_t {
  kNone,
  kHoldsCarriageReturn,  // a field holds a CR
  kHoldsLineFeed,        // a field holds an LF
  kHoldsNul,             // a field holds the byte 0
  kTooLong,              // a field has more than kFieldMax bytes
  kCutInPlace,           // its line would cut the catalogue, and the order is kept
  kNoPlace,              // its line would cut it, and no line near it takes it whole
};

struct Refusal {
  Reason reason = Reason::kNone;
  std::size_t entry = 0;  // the entry's number in the source (from 1)
  Field field = Field::kTitle;
  std::size_t length = 0;  // kTooLong: the field's length
  std::string title;       // kCutInPlace, kNoPlace: the entry's title (code page 437)
  std::string note;        // kCutInPlace, kNoPlace: its note
  std::size_t line = 0;    // kCutInPlace, kNoPlace: the line that would be cut
  Cut cut;                 // kCutInPlace, kNoPlace: how
};

// What a source answers when asked for the next entry.
enum class SourceStep : std::uint8_t { kEntry, kEnd, kFailed };
// Fills `entry` (its title and note in code page 437, plain; their room is
// reused) with the next entry and returns kEntry; kEnd after the last one;
// kFailed when it cannot go on (the source tells its own user why).
using EntrySource = std::function<SourceStep(Entry& entry)>;

struct WriteOptions {
  LineKeys keys{};
  // Refuse (kCutInPlace) instead of moving an entry whose line would cut
  // the catalogue.
  bool keepOrder = false;
  // Write nothing: only arrange, check and report.
  bool dryRun = false;
  // Remove the user's own new files a killed write left; false when the
  // run does not hold the folder lock alone (FolderLock::Shared), and so
  // cannot tell a left file from one being written.
  bool removeLeftFiles = true;
  // Each move, as it is decided (both entries of a swap).
  std::function<void(const Move&)> onMove;
  // Each line as it will be stored, in order, plain (before scrambling):
  // for a caller that compares with the catalogue on disk.
  std::function<void(std::size_t line, std::string_view title, std::string_view note)> onLine;
};

struct WriteResult {
  enum class Outcome : std::uint8_t {
    kWritten,       // the new pair is in place (in a dry run: it would be)
    kRefused,       // an entry cannot be stored: `refusal`; nothing written
    kSourceFailed,  // the source failed; nothing written
    kFailed,        // a system call failed: `step`, `error`; the old pair is
                    // whole, unless `pending` names a record
    kUnsettled,     // an earlier write's record is still there (`pending`):
                    // nothing written; settle it first
    kReadOnly,      // film1.inf or film2.inf (or the file a link of it leads
                    // to) is read-only, one its owner chose not to change
                    // (`readOnly` names them): nothing written
  };
  Outcome outcome = Outcome::kWritten;
  std::size_t entries = 0;  // entries taken from the source
  std::size_t moved = 0;    // entries whose number changed
  Refusal refusal;
  int error = 0;     // errno of the failed call
  std::string step;  // what failed: "writing .film1.inf.filmcall-new-0a1b2c3d"
  // kFailed: the pair could be neither put in place nor put back, so the
  // folder is between the old pair and the new one; the intent record (its
  // name) is left, and the next filmcall command in the folder completes
  // or undoes the write. kUnsettled: the record found. "" otherwise.
  std::string pending;
  // The pair is in place, but the folder could not be flushed afterwards
  // (its errno; 0 when it was).
  int folderFlushError = 0;
  // The pair is in place, but an old file could not be removed: the intent
  // record (its name) that names it is kept, and the next filmcall command
  // in the folder removes it ("" when none).
  std::string oldKept;
  // kReadOnly: the files without their owner's write bit, as spelled in
  // the folder.
  std::vector<std::string> readOnly;
  // The two files' names as spelled in the folder ("FILM1.INF" when that is
  // there, else the DOS name).
  std::string titlesName;
  std::string notesName;
};

// Writes the entries of `source` as the catalogue of `folder` (or, with
// dryRun, only arranges and checks them), through the folder's System. Each
// field is checked as it comes (CR, LF, NUL, more than kFieldMax bytes:
// kRefused naming the entry and the field); a line whose stored form would
// hold CR or 0x1A is never written (see above). A write refuses while an
// intent record of kWriterProgram is in the folder (kUnsettled), and when
// either file, or the file a link of its name leads to, has no write bit
// for its owner (kReadOnly, a dry run too), before anything in the folder
// changes. Before
// writing, the user's own new files of a killed write are removed and old
// files left aside by earlier versions put back (removeLeftFiles). An
// existing file's permissions are kept; a new one gets files::NewFileMode;
// a symbolic link at a name is replaced by a file of its own (with at most
// the permissions of the file it leads to). On any failure but `pending`
// the old files keep every byte, and no new file is left unless its
// removal failed too (the next write removes it).
[[nodiscard]] WriteResult WriteCatalogue(const files::Folder& folder, const EntrySource& source,
                                         const WriteOptions& options);

// An old file put back under its name: where it lay, the name it has again.
struct PutBack {
  std::string aside;
  std::string output;
};

// Puts back the old files that a write of an earlier version left aside
// (".film1.inf.filmcall-old-" or ".film2.inf.filmcall-old-" and a tag)
// where film1.inf or film2.inf is missing: the user's own regular file
// takes the missing name again. Nothing is done while an intent record is
// in the folder, whose own aside files have such names: settle it first. An aside file
// beside its output is left alone (it may be the only copy of the old
// file). The caller holds the folder lock and may write the folder. What
// was put back; nothing when the folder cannot be listed.
[[nodiscard]] std::vector<PutBack> PutBackLeftAside(const files::Folder& folder);
// Whether PutBackLeftAside would put something back (only looks).
[[nodiscard]] bool LeftAsideToPutBack(const files::Folder& folder);

}  // namespace film::catalogue
