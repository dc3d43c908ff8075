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
// Both new files are written in full beside the old ones under names no
// user file has (".film1.inf.filmcall-new-" and eight hexadecimal digits,
// made exclusively), flushed, and only then put in place, the first undone
// when the second cannot be: the folder holds the old pair or the new pair.
// The one exception is a kill between the two replacements, which leaves
// the new film1.inf beside the old film2.inf (their line counts then
// differ, and a dry run and an import say so). The next write in the folder
// removes the user's own new files a killed run left. Where the file system
// cannot exchange two names, an old file lies aside for a moment under
// ".film1.inf.filmcall-old-" and eight hexadecimal digits; the next write
// gives it its name back when its file is missing, and otherwise leaves it
// (it may be the only copy of the old file).
//
// The caller holds the folder lock (catalogue/folder_lock.h) while it
// writes. All system calls of a write go through WriterSystem, so that a
// test can fail each of them in turn.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace film::catalogue {

// The longest field a line holds, in bytes of code page 437.
inline constexpr std::size_t kFieldMax = 255;

// The program part of the writer's new files' names (common/new_file.h).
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
// Fills `title` and `note` (code page 437, plain; their room is reused) with
// the next entry and returns kEntry; kEnd after the last one; kFailed when it
// cannot go on (the source tells its own user why).
using EntrySource = std::function<SourceStep(std::string& title, std::string& note)>;

// The system calls of a write, in the calling convention of one place:
// a result of 0 or more is success, a negative value is -errno.
class WriterSystem {
 public:
  virtual ~WriterSystem() = default;
  // openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
  // 0666): the descriptor.
  [[nodiscard]] virtual int CreateAt(int folder, const char* name) = 0;
  // write(2), retried when interrupted: the count written.
  [[nodiscard]] virtual long long Write(int fd, const char* data, std::size_t size) = 0;
  [[nodiscard]] virtual int Fsync(int fd) = 0;
  [[nodiscard]] virtual int Fchmod(int fd, mode_t mode) = 0;
  // close(2), once whatever it answers.
  [[nodiscard]] virtual int Close(int fd) = 0;
  // fstatat(folder, name, info, AT_SYMLINK_NOFOLLOW).
  [[nodiscard]] virtual int StatAt(int folder, const char* name, struct stat& info) = 0;
  // renameat2(folder, a, folder, b, RENAME_EXCHANGE): -EINVAL or -ENOSYS
  // where the file system or the kernel cannot exchange.
  [[nodiscard]] virtual int Exchange(int folder, const char* a, const char* b) = 0;
  // renameat(folder, from, folder, to).
  [[nodiscard]] virtual int Rename(int folder, const char* from, const char* to) = 0;
  // unlinkat(folder, name, 0).
  [[nodiscard]] virtual int Unlink(int folder, const char* name) = 0;
  // A random number for a new file's name (getrandom(2)).
  [[nodiscard]] virtual std::uint32_t RandomTag() = 0;
};

// The real system calls.
[[nodiscard]] WriterSystem& PosixWriterSystem();

struct WriteOptions {
  std::uint8_t keyStart = 0;
  std::uint16_t keyPeriod = 1;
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
    kFailed,        // a system call failed: `step`, `error`; nothing written
                    // unless `mixed`
  };
  Outcome outcome = Outcome::kWritten;
  std::size_t entries = 0;  // entries taken from the source
  std::size_t moved = 0;    // entries whose number changed
  Refusal refusal;
  int error = 0;     // errno of the failed call
  std::string step;  // what failed: "writing .film1.inf.filmcall-new-0a1b2c3d"
  // The replacement of film1.inf could not be undone after film2.inf's
  // failed: the folder holds the new film1.inf and the old film2.inf.
  bool mixed = false;
  // With `mixed`: the name under which the old film1.inf still lies, for a
  // rescue before the next write removes it ("" when none).
  std::string oldTitlesKept;
  // The pair is in place, but the folder could not be flushed afterwards
  // (its errno; 0 when it was).
  int folderFlushError = 0;
  // The pair is in place, but an old file laid aside could not be removed:
  // its name ("" when none). No later write removes it.
  std::string oldLeftAside;
  // The two files' names as spelled in the folder ("FILM1.INF" when that is
  // there, else the DOS name).
  std::string titlesName;
  std::string notesName;
};

// Writes the entries of `source` as the catalogue of the folder open as the
// descriptor `folder` (or, with dryRun, only arranges and checks them). Each
// field is checked as it comes (CR, LF, NUL, more than kFieldMax bytes:
// kRefused naming the entry and the field); a line whose stored form would
// hold CR or 0x1A is never written (see above). Before writing, the user's
// own new files of a killed write are removed. The permissions of an
// existing file are kept (a new one gets 0666 less the umask). On any
// failure but `mixed` the old files keep every byte and no new file is left.
[[nodiscard]] WriteResult WriteCatalogue(int folder, const EntrySource& source,
                                         const WriteOptions& options,
                                         WriterSystem& system = PosixWriterSystem());

// --- Texts (UTF-8, no line end) ---------------------------------------------

// "title" or "note".
[[nodiscard]] std::string_view FieldName(Field field);
// "1st", "2nd", "3rd", "4th", "11th", "21st", ...
[[nodiscard]] std::string Ordinal(std::size_t n);
// `text` (code page 437) in UTF-8 within double quotes.
[[nodiscard]] std::string QuotedTitle(std::string_view text);
// "at line 7 its 9th byte would be stored as 0x1A, which ends the file for
// filmlist" (the note: "the 9th byte of its note"; a CR: "... stored as CR,
// which ends the line for filmlist").
[[nodiscard]] std::string DescribeCut(std::size_t line, const Cut& cut);
// "\"Die Straße\" is entry 8 now, not 7: at line 7 its 9th byte ...", or for
// the entry that made room: "\"Abc\" is entry 7 now, not 8: it changed places
// with \"Die Straße\"".
[[nodiscard]] std::string DescribeMove(const Move& move);
// Why `refusal` stops the write, naming the entry as "<word> N" (e.g. "entry
// 7", or "row 7" for a caller whose rows are the entries).
[[nodiscard]] std::string DescribeRefusal(const Refusal& refusal,
                                          std::string_view word = "entry");
// The one note for a catalogue of more than kEntryLimit entries.
[[nodiscard]] std::string EntryLimitNote(std::size_t entries);

}  // namespace film::catalogue
