// The reading half of filmcall import: the CSV taken as a stream from a
// descriptor, its delimiter found in the header line, and each data row
// turned into a catalogue entry for the writer (catalogue/writer.h). Each
// field is taken from its encoding (UTF-8, or windows-1252, ISO-8859-1,
// ISO-8859-15, cp850 or cp437 through iconv(3)) into code page 437 by the one table, and checked as the
// writer would check it; why a row is refused is worded here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/charset.h"
#include "catalogue/csv.h"
#include "catalogue/writer.h"
#include "filmcall/import.h"
#include "filmcall/reporter.h"

namespace film::call {

// The name of the encoding import takes that `name` stands for (any letter
// case; "utf-8" for "UTF8", "iso-8859-1" for "latin1"); nothing when it
// takes none of that name.
[[nodiscard]] std::optional<std::string_view> EncodingName(std::string_view name);
// The names of the encodings import takes, for the completion.
[[nodiscard]] std::vector<std::string_view> EncodingNames();
// The encodings for a message, with their other names: "utf-8 (utf8),
// windows-1252 (cp1252), ... or cp437 (ibm437)".
[[nodiscard]] std::string EncodingChoices();

// A field's way from the file's encoding into code page 437.
class FieldConverter {
 public:
  FieldConverter(std::string_view encoding, bool transliterate);

  // Whether the file is in code page 437 already (its fields are taken as
  // they are).
  [[nodiscard]] bool Cp437() const;

  // `raw` as UTF-8 in `utf8`; false (with `why`) for bytes not valid in the
  // encoding.
  bool ToUtf8(std::string_view raw, std::string& utf8, std::string& why);

  // UTF-8 `text` into code page 437 (`into`); false (with `why`) for a
  // character code page 437 lacks without --transliterate. Replacements are
  // added to `replaced`.
  bool ToCp437(std::string_view text, std::string& into, std::string& why,
               std::vector<std::string>& replaced);

 private:
  bool CheckedUtf8(std::string_view raw, std::string& utf8, std::string& why) const;
  [[nodiscard]] std::string NotValidAt(std::string_view raw, std::size_t at) const;
  [[nodiscard]] std::string Hint() const;
  bool Replace(char32_t c, std::string_view character, std::string& into, std::string& why,
               std::vector<std::string>& replaced);
  std::string Transliterated(std::string_view character);

  std::string encoding_;
  bool transliterate_;
  std::optional<catalogue::CharsetConverter> toUtf8_;
  std::optional<catalogue::CharsetConverter> translit_;
};

// The input: the bytes looked at to find the delimiter first, then the rest
// of the descriptor.
class CsvInput {
 public:
  explicit CsvInput(int fd) : fd_(fd) {}

  // Reads up to the first line end (at most 64 KiB); false with errno on a
  // read error.
  bool Peek();
  // What Peek read.
  [[nodiscard]] std::string_view Peeked() const { return peeked_; }
  // Fills `buffer` with the next bytes, the peeked ones first: their
  // number (0 at the end), or -errno.
  long long Read(std::span<std::uint8_t> buffer);

 private:
  int fd_;
  std::string peeked_;
  std::size_t served_ = 0;
};

// The delimiter of a header line: ';' when it holds one outside quotes
// before any ',', else ','.
[[nodiscard]] char HeaderDelimiter(std::string_view line);

// The rows of the CSV as catalogue entries, for the writer. An empty line
// is skipped (a spreadsheet's blank row, the last line end doubled). Each
// replacement of --transliterate is said through `report` as it is made.
class RowSource {
 public:
  RowSource(CsvInput& input, const ImportOptions& options, char delimiter,
            const Reporter& report);

  // Why the source stopped ("" when it has not).
  [[nodiscard]] const std::string& Why() const { return why_; }
  // The data rows taken so far (empty lines are no rows).
  [[nodiscard]] std::size_t Rows() const { return rows_; }
  // What the rows taken so far leave to say, each a line without prefix:
  // the empty lines skipped, the rows of two empty fields (taken as empty
  // entries), and, without --excel, the cells that begin with the
  // apostrophe export --excel puts before a formula's first character.
  [[nodiscard]] std::vector<std::string> Notes() const;

  // The next entry, as an EntrySource gives it.
  catalogue::SourceStep Next(std::string& title, std::string& note);

 private:
  catalogue::SourceStep Ended();
  catalogue::SourceStep TakeHeader(std::string& title, std::string& note);
  [[nodiscard]] std::size_t Row(std::size_t record) const;
  catalogue::SourceStep Stop(std::string why);
  bool RefusedByte(std::string_view raw, catalogue::Field field);
  bool Convert(std::string_view raw, catalogue::Field field, std::string& into);

  catalogue::CsvReader reader_;
  const ImportOptions& options_;
  FieldConverter converter_;
  const Reporter& report_;
  std::vector<std::string> fields_;
  std::string utf8_;
  std::vector<std::string> replaced_;
  std::string why_;
  bool headerSeen_ = false;
  std::size_t rows_ = 0;
  std::size_t emptyLines_ = 0;
  std::vector<std::size_t> emptyRows_;
  std::size_t guardedCells_ = 0;
  std::string firstGuarded_;  // "row 2, title"
};

}  // namespace film::call
