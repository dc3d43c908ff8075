// filmcall import: reading the CSV, converting its fields into code page
// 437, and handing them to the catalogue writer.
#include "filmcall/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "catalogue/charset.h"
#include "catalogue/cp437.h"
#include "catalogue/csv.h"
#include "catalogue/entries.h"
#include "catalogue/folder_lock.h"
#include "catalogue/writer.h"
#include "common/film_set.h"
#include "filmcall/catalogue_words.h"
#include "filmcall/exit_status.h"
#include "filmcall/pending_write.h"
#include "filmcall/words.h"
#include "lister/title_sort.h"
#include "platform/ascii.h"
#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/posix_retry.h"

namespace film::call {
namespace {

using catalogue::CatalogueFolder;
using catalogue::CharsetConverter;
using catalogue::Field;
using catalogue::SourceStep;
using catalogue::WriteResult;

// Bytes of a field as read, before conversion: room for 255 characters of
// three UTF-8 bytes each and a formula guard.
constexpr std::size_t kRawFieldMax = 4 * catalogue::kFieldMax;
constexpr std::size_t kPeekMax = 65536;

// The encodings taken, by the names given; the iconv name of each ("" for
// the ones taken without iconv).
struct Encoding {
  std::string_view name;
  std::string_view iconvName;
};
constexpr std::array<Encoding, 4> kEncodings = {{
    {"utf-8", ""}, {"windows-1252", "WINDOWS-1252"}, {"cp850", "CP850"}, {"cp437", ""}}};

// A field's way from the file's encoding into code page 437.
class FieldConverter {
 public:
  FieldConverter(std::string_view encoding, bool transliterate)
      : encoding_(encoding.empty() ? "utf-8" : std::string(encoding)),
        transliterate_(transliterate) {
    for (const Encoding& known : kEncodings) {
      if (EqualIgnoringAsciiCase(known.name, encoding_) && !known.iconvName.empty()) {
        toUtf8_.emplace("UTF-8", std::string(known.iconvName));
      }
    }
    if (transliterate_) translit_.emplace("CP437//TRANSLIT", "UTF-8");
  }

  [[nodiscard]] bool Cp437() const { return EqualIgnoringAsciiCase(encoding_, "cp437"); }

  // `raw` as UTF-8 in `utf8`; false (with `why`) for bytes not valid in the
  // encoding.
  bool ToUtf8(std::string_view raw, std::string& utf8, std::string& why) {
    utf8.clear();
    if (!Usable(toUtf8_)) {
      utf8.assign(raw);
      for (std::size_t at = 0; at < raw.size();) {
        char32_t c = 0;
        const std::size_t length = catalogue::DecodeUtf8(raw.substr(at), c);
        if (length == 0) {
          why = "byte " + std::to_string(at + 1) + " (" +
                HexNumber(static_cast<std::uint8_t>(raw[at]), 2) + ") is not valid " + encoding_ +
                Hint();
          return false;
        }
        at += length;
      }
      return true;
    }
    const CharsetConverter::Converted converted = toUtf8_->Convert(raw, utf8);
    if (converted.stop != CharsetConverter::Stop::kDone) {
      const std::size_t at = converted.taken;
      utf8.clear();
      why = "byte " + std::to_string(at + 1) + " (" +
            HexNumber(at < raw.size() ? static_cast<std::uint8_t>(raw[at]) : 0, 2) +
            ") is not valid " + encoding_ + Hint();
      return false;
    }
    return true;
  }

  // UTF-8 `text` into code page 437 (`into`); false (with `why`) for a
  // character code page 437 lacks without --transliterate. Replacements are
  // added to `replaced`.
  bool ToCp437(std::string_view text, std::string& into, std::string& why,
               std::vector<std::string>& replaced) {
    into.clear();
    while (!text.empty()) {
      const std::size_t stop = catalogue::AppendUtf8AsCp437(text, into);
      if (stop == std::string_view::npos) return true;
      char32_t c = 0;
      const std::size_t length = catalogue::DecodeUtf8(text.substr(stop), c);
      const std::string_view character = text.substr(stop, length);
      if (!transliterate_ || !Usable(translit_)) {
        why = NamedCharacter(c, character) +
              " is not in code page 437; give --transliterate to replace it";
        return false;
      }
      std::string spelled = Transliterated(character);
      if (spelled.empty()) spelled = "?";
      into += spelled;
      std::string shown;
      catalogue::AppendCp437AsUtf8(spelled, shown);
      replaced.push_back(NamedCharacter(c, character, false) + " as \"" + shown +
                         "\"");
      text.remove_prefix(stop + length);
    }
    return true;
  }

 private:
  [[nodiscard]] static bool Usable(const std::optional<CharsetConverter>& converter) {
    return converter && converter->Ready();
  }

  [[nodiscard]] std::string Hint() const {
    if (EqualIgnoringAsciiCase(encoding_, "utf-8")) {
      return "; give --encoding windows-1252, cp850 or cp437 for a file in another character set";
    }
    return "; give the file's own --encoding";
  }

  std::string Transliterated(std::string_view character) {
    std::string spelled;
    if (translit_->Convert(character, spelled).stop != CharsetConverter::Stop::kDone) return {};
    return spelled;
  }

  std::string encoding_;
  bool transliterate_;
  std::optional<CharsetConverter> toUtf8_;
  std::optional<CharsetConverter> translit_;
};

// The input: the bytes looked at to find the delimiter first, then the rest
// of the descriptor.
class Input {
 public:
  explicit Input(int fd) : fd_(fd) {}

  // Reads up to the first line end (at most kPeekMax bytes); false with
  // errno on a read error.
  bool Peek() {
    std::array<char, 4096> chunk{};
    while (peeked_.size() < kPeekMax && peeked_.find('\n') == std::string::npos) {
      const ssize_t n = RetryOnInterrupt(::read, fd_, chunk.data(), chunk.size());
      if (n < 0) return false;
      if (n == 0) break;
      peeked_.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return true;
  }
  [[nodiscard]] std::string_view Peeked() const { return peeked_; }

  long long Read(std::span<std::uint8_t> buffer) {
    if (served_ < peeked_.size()) {
      const std::size_t n = std::min(buffer.size(), peeked_.size() - served_);
      std::memcpy(buffer.data(), peeked_.data() + served_, n);
      served_ += n;
      return static_cast<long long>(n);
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = RetryOnInterrupt(::read, fd_, buffer.data() + done, buffer.size() - done);
      if (n < 0) return -errno;
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
  }

 private:
  int fd_;
  std::string peeked_;
  std::size_t served_ = 0;
};

// The delimiter of a header line: ';' when it holds one outside quotes
// before any ',', else ','.
char DelimiterOf(std::string_view line) {
  if (line.starts_with(catalogue::kByteOrderMark)) line.remove_prefix(catalogue::kByteOrderMark.size());
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ',') return ',';
    if (c == ';') return ';';
    if (c == '\n') break;
  }
  return ',';
}

std::string_view CsvProblemText(catalogue::CsvProblem problem) {
  using catalogue::CsvProblem;
  switch (problem) {
    case CsvProblem::kNone: return "";
    case CsvProblem::kFieldTooLong: return "a field is longer than 255 characters could be";
    case CsvProblem::kTooManyFields: return "more than two fields (title and note)";
    case CsvProblem::kQuoteInField: return "a double quote inside a field that does not start with one";
    case CsvProblem::kTextAfterQuote: return "text after the closing double quote of a field";
    case CsvProblem::kUnclosedQuote: return "the file ends inside a quoted field";
    case CsvProblem::kLoneCarriageReturn: return "a CR outside quotes without an LF after it";
    case CsvProblem::kReadFailed: return "the file could not be read";
  }
  return "";
}

// The rows of the CSV as catalogue entries, for the writer.
class RowSource {
 public:
  RowSource(Input& input, const ImportOptions& options, char delimiter, std::ostream& err)
      : reader_([&input](std::span<std::uint8_t> b) { return input.Read(b); },
                catalogue::CsvReadOptions{.delimiter = delimiter,
                                          .dropByteOrderMark = true,
                                          .fieldMax = kRawFieldMax,
                                          .fieldsMax = 2}),
        options_(options),
        converter_(options.encoding, options.transliterate),
        err_(err) {}

  // Why the source stopped ("" when it has not).
  [[nodiscard]] const std::string& Why() const { return why_; }
  [[nodiscard]] std::size_t Rows() const { return rows_; }

  SourceStep Next(std::string& title, std::string& note) {
    if (!reader_.Next(fields_)) {
      if (reader_.Problem() != catalogue::CsvProblem::kNone) {
        std::string problem(CsvProblemText(reader_.Problem()));
        if (reader_.Problem() == catalogue::CsvProblem::kReadFailed) {
          problem += ": " + std::string(std::strerror(reader_.ReadError()));
        }
        return Stop("row " + std::to_string(Row(reader_.Record())) + ": " + problem);
      }
      if (options_.header && !headerSeen_) return Stop("the file is empty: no header title,note");
      return SourceStep::kEnd;
    }
    if (options_.header && !headerSeen_) {
      headerSeen_ = true;
      if (fields_.size() != 2 || !EqualIgnoringAsciiCase(fields_[0], "title") ||
          !EqualIgnoringAsciiCase(fields_[1], "note")) {
        return Stop("line 1 is no header title,note; give --no-header when the file has none");
      }
      return Next(title, note);
    }
    ++rows_;
    if (fields_.size() != 2) {
      return Stop("row " + std::to_string(rows_) + " has " + std::to_string(fields_.size()) +
                  " field" + (fields_.size() == 1 ? "" : "s") + ", not two (title and note)");
    }
    return Convert(fields_[0], Field::kTitle, title) && Convert(fields_[1], Field::kNote, note)
               ? SourceStep::kEntry
               : SourceStep::kFailed;
  }

 private:
  // The data row of CSV record `record`.
  [[nodiscard]] std::size_t Row(std::size_t record) const {
    return options_.header && record > 0 ? record - 1 : record;
  }

  SourceStep Stop(std::string why) {
    why_ = std::move(why);
    return SourceStep::kFailed;
  }

  bool Convert(std::string_view raw, Field field, std::string& into) {
    const std::string where =
        "row " + std::to_string(rows_) + ", " + std::string(FieldName(field)) + ": ";
    // A line break or NUL is refused as the writer words it.
    for (const char c : {'\r', '\n', '\0'}) {
      if (raw.find(c) != std::string_view::npos) {
        catalogue::Refusal refusal;
        refusal.reason = c == '\r'   ? catalogue::Reason::kHoldsCarriageReturn
                         : c == '\n' ? catalogue::Reason::kHoldsLineFeed
                                     : catalogue::Reason::kHoldsNul;
        refusal.entry = rows_;
        refusal.field = field;
        why_ = DescribeRefusal(refusal, "row");
        return false;
      }
    }
    std::string why;
    if (converter_.Cp437()) {
      into.assign(options_.excel ? catalogue::FormulaUnguarded(raw) : raw);
      return true;
    }
    if (!converter_.ToUtf8(raw, utf8_, why)) {
      why_ = where + why;
      return false;
    }
    const std::string_view text = options_.excel ? catalogue::FormulaUnguarded(utf8_) : utf8_;
    replaced_.clear();
    if (!converter_.ToCp437(text, into, why, replaced_)) {
      why_ = where + why;
      return false;
    }
    for (const std::string& replacement : replaced_) {
      err_ << "import: " << where << "replaced " << replacement << "\n";
    }
    return true;
  }

  catalogue::CsvReader reader_;
  const ImportOptions& options_;
  FieldConverter converter_;
  std::ostream& err_;
  std::vector<std::string> fields_;
  std::string utf8_;
  std::vector<std::string> replaced_;
  std::string why_;
  bool headerSeen_ = false;
  std::size_t rows_ = 0;
};

// The existing catalogue, read in step with the lines a dry run would
// write, for what would be added, changed and removed.
class Comparison {
 public:
  Comparison(const CatalogueFolder& folder, const ImportOptions& options)
      : titles_(folder.Open(kTitlesName)), notes_(folder.Open(kNotesName)) {
    if (titles_.Found() || notes_.Found()) {
      reader_.emplace(titles_, notes_, options.keys);
    }
  }

  void Line(std::size_t line, std::string_view title, std::string_view note, std::ostream& out) {
    TextLine oldTitle;
    TextLine oldNote;
    if (!reader_ || !reader_->Next(oldTitle, oldNote)) {
      out << "import: entry " << line << " would be added: " << QuotedTitle(title)
          << "\n";
      return;
    }
    if (oldTitle.view() != title || oldNote.view() != note) {
      out << "import: entry " << line << " would change: " << QuotedTitle(oldTitle.view())
          << " to " << QuotedTitle(title);
      if (oldNote.view() != note) out << " (note changed)";
      out << "\n";
    }
  }

  void End(std::size_t lines, std::ostream& out) {
    if (!reader_) return;
    std::size_t last = lines;
    while (reader_->Skip()) ++last;
    if (last > lines) {
      out << "import: entr" << (last == lines + 1 ? "y " : "ies ") << lines + 1;
      if (last > lines + 1) out << " to " << last;
      out << " would be removed\n";
    }
  }

 private:
  catalogue::FolderFile titles_;
  catalogue::FolderFile notes_;
  std::optional<catalogue::EntryReader> reader_;
};

// The lines of a catalogue file as a write left them: a 0x1A inside the
// file, which cuts it for filmlist, read as an ordinary byte.
std::size_t LinesWritten(std::size_t lines, std::size_t endLine, std::size_t linesAfterEnd) {
  return endLine == 0 ? lines : endLine + linesAfterEnd;
}

// Names a mixed pair on disk: the two files' line counts differ, counted
// past a 0x1A inside either, so that a cut catalogue (one an import is to
// mend) is not taken for a half-done write.
void NoteMixedPair(const CatalogueFolder& folder, const ImportOptions& options,
                   const std::string& titlesName, const std::string& notesName,
                   std::ostream& out) {
  catalogue::FolderFile titles = folder.Open(kTitlesName);
  catalogue::FolderFile notes = folder.Open(kNotesName);
  if (!titles.Found() || !notes.Found()) return;
  catalogue::EntryReader reader(titles, notes, options.keys);
  catalogue::CatalogueEnds ends;
  if (!reader.ReadEnds(ends)) return;
  const std::size_t titleLines =
      LinesWritten(ends.titleLines, ends.titlesEndLine, ends.titlesLinesAfterEnd);
  const std::size_t noteLines =
      LinesWritten(ends.noteLines, ends.notesEndLine, ends.notesLinesAfterEnd);
  if (titleLines == noteLines) return;
  out << "import: " << titlesName << " has " << titleLines << " lines and " << notesName
      << " " << noteLines
      << ": the pair in the folder is mixed (one was changed without the other)\n";
}

}  // namespace

int ImportFolder(const CatalogueFolder& folder, int input, const ImportOptions& options,
                 std::ostream& out, std::ostream& err, bool lockShared) {
  const std::string_view nothing = options.dryRun ? "; nothing would be written\n"
                                                  : "; nothing written\n";
  Input source(input);
  if (!source.Peek()) {
    err << "import: the file could not be read: " << std::strerror(errno) << nothing << std::flush;
    return kExitFailed;
  }
  char delimiter = options.delimiter;
  if (delimiter == 0) delimiter = options.header ? DelimiterOf(source.Peeked()) : ',';
  RowSource rows(source, options, delimiter, err);

  catalogue::WriteOptions write;
  write.keys = options.keys;
  write.keepOrder = options.keepOrder;
  write.dryRun = options.dryRun;
  write.removeLeftFiles = !lockShared;
  write.onMove = [&out](const catalogue::Move& move) {
    out << "import: " << DescribeMove(move) << "\n";
  };
  std::optional<Comparison> comparison;
  std::size_t lines = 0;
  if (options.dryRun) {
    comparison.emplace(folder, options);
    write.onLine = [&](std::size_t line, std::string_view title, std::string_view note) {
      lines = line;
      comparison->Line(line, title, note, out);
    };
  }
  const std::string titlesName =
      OnDiskName(folder.Descriptor(), kTitlesName).value_or(std::string(kTitlesName));
  const std::string notesName =
      OnDiskName(folder.Descriptor(), kNotesName).value_or(std::string(kNotesName));
  NoteMixedPair(folder, options, titlesName, notesName, out);

  files::Folder layer;
  if (const int r = LayerFolder(folder.Descriptor(), folder.Path(), layer); r < 0) {
    err << "import: the folder cannot be used: " << std::strerror(-r) << nothing << std::flush;
    return kExitFailed;
  }
  const WriteResult result = catalogue::WriteCatalogue(
      layer, [&rows](std::string& title, std::string& note) { return rows.Next(title, note); },
      write);
  out << std::flush;
  switch (result.outcome) {
    case WriteResult::Outcome::kSourceFailed:
      err << "import: " << rows.Why() << nothing << std::flush;
      return kExitFailed;
    case WriteResult::Outcome::kRefused:
      err << "import: " << DescribeRefusal(result.refusal, "row");
      if (result.refusal.reason == catalogue::Reason::kCutInPlace) err << " (--keep-order)";
      err << nothing << std::flush;
      return kExitFailed;
    case WriteResult::Outcome::kUnsettled:
      err << "import: an interrupted write left its record " << result.pending
          << " in the folder" << nothing << std::flush;
      return kExitFailed;
    case WriteResult::Outcome::kFailed:
      err << "import: " << result.step << ": " << std::strerror(result.error);
      if (!result.pending.empty()) {
        err << "; the write could be neither completed nor undone: " << result.titlesName
            << " and " << result.notesName
            << " are between two versions, and the next filmcall command in this folder "
               "completes or undoes it (its record is "
            << result.pending << ")\n";
      } else {
        err << "; nothing written, " << result.titlesName << " and " << result.notesName
            << " are as they were\n";
      }
      err << std::flush;
      return kExitFailed;
    case WriteResult::Outcome::kWritten:
      break;
  }
  if (result.entries > kEntryLimit) out << "import: " << EntryLimitNote(result.entries) << "\n";
  if (options.dryRun) {
    comparison->End(lines, out);
    out << "import --dry-run: " << result.entries << " entries would be written to "
        << result.titlesName << " and " << result.notesName << " (" << result.moved
        << " moved); nothing written\n"
        << std::flush;
    return kExitDone;
  }
  if (result.folderFlushError != 0) {
    err << "import: the folder could not be flushed after the replacement: "
        << std::strerror(result.folderFlushError) << "\n";
  }
  if (!result.oldKept.empty()) {
    err << "import: an old file could not be removed; its record " << result.oldKept
        << " stays, and the next filmcall command in this folder removes it\n";
  }
  out << "import: " << result.entries << " entries written to " << result.titlesName << " and "
      << result.notesName << " (" << result.moved
      << " moved); the packed files and fil.001 are older now: filmcall pack, filmcall list\n"
      << std::flush;
  return kExitDone;
}

namespace {

// The folder's own file that `input` is, if any.
std::optional<std::string_view> OwnFile(const CatalogueFolder& folder, int input) {
  struct stat given {};
  if (::fstat(input, &given) != 0) return std::nullopt;
  for (const std::string_view name : kCatalogueFiles) {
    struct stat own {};
    if (folder.Stat(name, own) && own.st_dev == given.st_dev && own.st_ino == given.st_ino) {
      return name;
    }
  }
  return std::nullopt;
}

int Usage(const Command& command, const Invocation& call, const std::string& problem) {
  call.err << "filmcall: " << command.name << ": " << problem << "\n" << std::flush;
  return kExitUsage;
}

}  // namespace

int ImportCommand(const Command& command, const Invocation& call) {
  ImportOptions options;
  options.header = !call.Has("--no-header");
  options.transliterate = call.Has("--transliterate");
  options.keepOrder = call.Has("--keep-order");
  options.excel = call.Has("--excel");
  options.dryRun = call.Has("--dry-run");
  options.keys = call.build.lineKeys;
  if (const std::string* delimiter = call.Value("--delimiter")) {
    if (delimiter->size() != 1 || *delimiter == "\"" || *delimiter == "\r" || *delimiter == "\n") {
      return Usage(command, call, "--delimiter takes one character other than a double quote");
    }
    options.delimiter = (*delimiter)[0];
  }
  if (const std::string* encoding = call.Value("--encoding")) {
    if (std::none_of(kEncodings.begin(), kEncodings.end(),
                     [&](const Encoding& known) { return EqualIgnoringAsciiCase(known.name, *encoding); })) {
      return Usage(command, call,
                   "--encoding takes utf-8, windows-1252, cp850 or cp437, not " + *encoding);
    }
    options.encoding = *encoding;
  }
  const std::string& file = call.operands.front();
  const CatalogueFolder folder(call.directory);
  if (folder.Error() != 0) {
    call.err << "filmcall: import: the directory " << call.directory
             << " cannot be used: " << std::strerror(folder.Error()) << "\n" << std::flush;
    return kExitFailed;
  }
  int input = STDIN_FILENO;
  // The CSV file by the readers' rules: a regular file only (a pipe could
  // hold the run for good), never another user's link in a folder others
  // may write.
  files::Fd opened;
  if (file != "-") {
    struct stat info {};
    if (const int r = files::OpenInputPath(files::HostSystem(), file, opened, info); r < 0) {
      call.err << "import: " << Printable(file) << " cannot be read: "
               << (r == -EINVAL ? std::string("it is no regular file (use - for standard input)")
                                : std::string(std::strerror(-r)))
               << "; nothing written\n" << std::flush;
      return kExitFailed;
    }
    input = opened.get();
  }
  if (const std::optional<std::string_view> own = OwnFile(folder, input)) {
    call.err << "import: " << Printable(file) << " is the folder's own " << *own
             << ", which the import would replace; export it to another file first"
             << "; nothing written\n" << std::flush;
    return kExitFailed;
  }
  const catalogue::FolderLock lock = catalogue::LockCatalogueFolder(folder.Descriptor());
  if (!lock.Taken()) {
    call.err << "import: " << LockRefusal(lock) << "; nothing written\n" << std::flush;
    return kExitFailed;
  }
  if (StoppedByInterruptedWrite("import", folder.Descriptor(), call.directory, &lock, call.err)) {
    return kExitFailed;
  }
  return ImportFolder(folder, input, options, call.out, call.err, lock.Shared());
}

}  // namespace film::call
