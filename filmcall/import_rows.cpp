// filmcall import's reading: the CSV's bytes, its rows and fields, and the
// conversion of each field into code page 437.
#include "filmcall/import_rows.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "catalogue/cp437.h"
#include "filmcall/catalogue_words.h"
#include "filmcall/words.h"
#include "platform/ascii.h"
#include "platform/posix_retry.h"

namespace film::call {
namespace {

using catalogue::CharsetConverter;
using catalogue::Field;
using catalogue::SourceStep;

// Bytes of a field as read, before conversion: room for 255 characters of
// three UTF-8 bytes each and a formula guard.
constexpr std::size_t kRawFieldMax = 4 * catalogue::kFieldMax;
// Peek tests this limit before each read of up to 4096 bytes, so the bytes kept can pass it by at
// most 4095.
constexpr std::size_t kPeekMax = 65536;

// The encodings taken, by their names and the other names they go by; the
// iconv name of each ("" for the ones taken without iconv).
struct Encoding {
  std::string_view name;
  std::string_view iconvName;
  std::array<std::string_view, 2> aliases;
};
// Two rows have no iconv name for different reasons: utf-8 text is only checked by CheckedUtf8,
// while RowSource::Convert copies cp437 fields byte for byte. An empty alias fills an unused place
// in the array and must be skipped wherever aliases are read.
constexpr std::array<Encoding, 6> kEncodings = {{
    {"utf-8", "", {"utf8", ""}},
    {"windows-1252", "WINDOWS-1252", {"cp1252", ""}},
    {"iso-8859-1", "ISO-8859-1", {"latin1", "latin-1"}},
    {"iso-8859-15", "ISO-8859-15", {"latin9", "latin-9"}},
    {"cp850", "CP850", {"ibm850", ""}},
    {"cp437", "", {"ibm437", ""}},
}};

// The encoding `name` stands for (any letter case), or nullptr.
const Encoding* FindEncoding(std::string_view name) {
  for (const Encoding& known : kEncodings) {
    if (EqualIgnoringAsciiCase(known.name, name)) return &known;
    for (const std::string_view alias : known.aliases) {
      // Without the test for an empty alias, an empty name would match the filler of the first row
      // and pass as utf-8.
      if (!alias.empty() && EqualIgnoringAsciiCase(alias, name)) return &known;
    }
  }
  return nullptr;
}

[[nodiscard]] bool Usable(const std::optional<CharsetConverter>& converter) {
  return converter && converter->Ready();
}

std::string_view CsvProblemText(catalogue::CsvProblem problem) {
  using catalogue::CsvProblem;
  switch (problem) {
    case CsvProblem::kNone: return "";
    // The reader's limit is kRawFieldMax bytes counted before conversion, hence "could be": the
    // field's length in code page 437 is not known at this point.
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

}  // namespace

// The view returned points into the constant table, not into the argument, so it stays valid after
// the caller's string is gone.
std::optional<std::string_view> EncodingName(std::string_view name) {
  const Encoding* known = FindEncoding(name);
  if (known == nullptr) return std::nullopt;
  return known->name;
}

std::vector<std::string_view> EncodingNames() {
  std::vector<std::string_view> names;
  names.reserve(kEncodings.size());
  for (const Encoding& known : kEncodings) names.push_back(known.name);
  return names;
}

std::string EncodingChoices() {
  std::string choices;
  for (std::size_t i = 0; i < kEncodings.size(); ++i) {
    // The last name is joined with " or " and the ones between with a comma, giving "utf-8 (utf8),
    // windows-1252 (cp1252), ..., cp850 (ibm850) or cp437 (ibm437)".
    if (i > 0) choices += i + 1 == kEncodings.size() ? " or " : ", ";
    choices += kEncodings[i].name;
    std::string aliases;
    for (const std::string_view alias : kEncodings[i].aliases) {
      if (alias.empty()) continue;
      aliases += (aliases.empty() ? "" : ", ") + std::string(alias);
    }
    if (!aliases.empty()) choices += " (" + aliases + ")";
  }
  return choices;
}

// --- FieldConverter -----------------------------------------------------------

FieldConverter::FieldConverter(std::string_view encoding, bool transliterate)
    : encoding_(EncodingName(encoding.empty() ? "utf-8" : encoding).value_or(encoding)),
      transliterate_(transliterate) {
  // encoding_ already holds the table's own spelling, so "latin1" arrives here as "iso-8859-1".
  // For utf-8 and cp437 toUtf8_ stays empty.
  const Encoding* known = FindEncoding(encoding_);
  if (known != nullptr && !known->iconvName.empty()) {
    toUtf8_.emplace("UTF-8", std::string(known->iconvName));
  }
  if (transliterate_) translit_.emplace("CP437//TRANSLIT", "UTF-8");
}

bool FieldConverter::Cp437() const { return EqualIgnoringAsciiCase(encoding_, "cp437"); }

bool FieldConverter::ToUtf8(std::string_view raw, std::string& utf8, std::string& why) {
  utf8.clear();
  if (!Usable(toUtf8_)) return CheckedUtf8(raw, utf8, why);
  const CharsetConverter::Converted converted = toUtf8_->Convert(raw, utf8);
  // converted.taken counts the bytes accepted before the stop, which makes it the offset of the
  // offending byte. The part already converted is dropped so that no half field remains in utf8.
  if (converted.stop != CharsetConverter::Stop::kDone) {
    utf8.clear();
    why = NotValidAt(raw, converted.taken);
    return false;
  }
  return true;
}

// `raw`, taken as UTF-8 already, into `utf8` once each of its characters
// is found valid; false (with `why`) at the first byte that is not.
bool FieldConverter::CheckedUtf8(std::string_view raw, std::string& utf8,
                                 std::string& why) const {
  // The whole text is copied before it is checked, so after a false return utf8 still holds the
  // invalid bytes; the caller must go by the result.
  utf8.assign(raw);
  for (std::size_t at = 0; at < raw.size();) {
    char32_t c = 0;
    const std::size_t length = catalogue::DecodeUtf8(raw.substr(at), c);
    if (length == 0) {
      why = NotValidAt(raw, at);
      return false;
    }
    at += length;
  }
  return true;
}

// "byte 3 (0xE9) is not valid utf-8; give ...": byte `at` (from 0) of
// `raw` named, and how to go on.
std::string FieldConverter::NotValidAt(std::string_view raw, std::size_t at) const {
  // The position is shown counted from 1, so offset 2 reads "byte 3". An offset at the end of raw
  // has no byte to show and prints as zero. The cast to an unsigned byte keeps values from 0x80 up
  // from turning negative.
  return "byte " + std::to_string(at + 1) + " (" +
         HexNumber(at < raw.size() ? static_cast<std::uint8_t>(raw[at]) : 0, 2) +
         ") is not valid " + encoding_ + Hint();
}

// The text must already be valid UTF-8, as ToUtf8 leaves it: decoding the character at the stop
// then gives a length above zero, and each round shortens the text.
bool FieldConverter::ToCp437(std::string_view text, std::string& into, std::string& why,
                             std::vector<std::string>& replaced) {
  into.clear();
  while (!text.empty()) {
    // This appends everything up to the first character that code page 437 lacks and returns that
    // character's offset. For "10 €" it appends "10 " and returns 3; the euro sign takes three
    // bytes, so once it is replaced a prefix of 6 is removed and the loop ends.
    const std::size_t stop = catalogue::AppendUtf8AsCp437(text, into);
    if (stop == std::string_view::npos) return true;
    char32_t c = 0;
    const std::size_t length = catalogue::DecodeUtf8(text.substr(stop), c);
    if (!Replace(c, text.substr(stop, length), into, why, replaced)) return false;
    text.remove_prefix(stop + length);
  }
  return true;
}

// Appends to `into` what --transliterate spells `character` (`c`) with in
// code page 437, and names the replacement in `replaced`; false (with
// `why`) when it is not given.
bool FieldConverter::Replace(char32_t c, std::string_view character, std::string& into,
                             std::string& why, std::vector<std::string>& replaced) {
  if (!transliterate_ || !Usable(translit_)) {
    why = NamedCharacter(c, character) +
          " is not in code page 437; give --transliterate to replace it";
    return false;
  }
  std::string spelled = Transliterated(character);
  // A character without a spelling still leaves a mark in the entry instead of vanishing from it.
  if (spelled.empty()) spelled = "?";
  into += spelled;
  std::string shown;
  // The spelling is in code page 437 but the message is UTF-8, so it is converted back for display
  // only; into receives the original bytes.
  catalogue::AppendCp437AsUtf8(spelled, shown);
  replaced.push_back(NamedCharacter(c, character, false) + " as \"" + shown + "\"");
  return true;
}

// How to go on after a byte not valid in the encoding.
std::string FieldConverter::Hint() const {
  if (EqualIgnoringAsciiCase(encoding_, "utf-8")) {
    return "; give --encoding windows-1252, iso-8859-15, cp850 or cp437 for a file in another "
           "character set";
  }
  return "; give the file's own --encoding";
}

// `character` as iconv's transliteration spells it in code page 437; ""
// when it has no spelling.
std::string FieldConverter::Transliterated(std::string_view character) {
  std::string spelled;
  // translit_ is used here without a test, because Replace calls this only after finding it
  // usable.
  if (translit_->Convert(character, spelled).stop != CharsetConverter::Stop::kDone) return {};
  return spelled;
}

// --- CsvInput -----------------------------------------------------------------

bool CsvInput::Peek() {
  std::array<char, 4096> chunk{};
  // Reading stops at the first line feed, the size limit or the end of the input, whichever comes
  // first. The bytes taken cannot be read from the descriptor again (it may be a pipe), so they
  // stay in peeked_ for Read to hand out. On failure errno is left for the caller to report.
  while (peeked_.size() < kPeekMax && peeked_.find('\n') == std::string::npos) {
    const ssize_t n = RetryOnInterrupt(::read, fd_, chunk.data(), chunk.size());
    if (n < 0) return false;
    if (n == 0) break;
    peeked_.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return true;
}

long long CsvInput::Read(std::span<std::uint8_t> buffer) {
  // The peeked bytes go out first, or the start of the file would be lost. Such a call may return
  // fewer bytes than asked for, even though more input follows; it does not touch the descriptor.
  if (served_ < peeked_.size()) {
    const std::size_t n = std::min(buffer.size(), peeked_.size() - served_);
    std::memcpy(buffer.data(), peeked_.data() + served_, n);
    served_ += n;
    return static_cast<long long>(n);
  }
  std::size_t done = 0;
  // A pipe can deliver less than was asked, so reading goes on until the buffer is full or the
  // input ends. Zero therefore means the end, and a negative result is the negated errno.
  while (done < buffer.size()) {
    const ssize_t n = RetryOnInterrupt(::read, fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0) return -errno;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

char HeaderDelimiter(std::string_view line) {
  if (line.starts_with(catalogue::kByteOrderMark)) line.remove_prefix(catalogue::kByteOrderMark.size());
  bool quoted = false;
  for (const char c : line) {
    // A doubled quote inside a quoted field flips the state twice and so changes nothing.
    // Delimiters and line feeds between quotes are passed over: "a;b",c with its first field
    // quoted gives a comma. A line with neither delimiter falls back to the comma.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ',') return ',';
    if (c == ';') return ';';
    if (c == '\n') break;
  }
  return ',';
}

// --- RowSource ----------------------------------------------------------------

RowSource::RowSource(CsvInput& input, const ImportOptions& options, char delimiter,
                     const Reporter& report)
    : reader_([&input](std::span<std::uint8_t> b) { return input.Read(b); },
              catalogue::CsvReadOptions{.delimiter = delimiter,
                                        .dropByteOrderMark = true,
                                        .fieldMax = kRawFieldMax,
                                        .fieldsMax = 2}),
      options_(options),
      converter_(options.encoding, options.transliterate),
      report_(report) {}

SourceStep RowSource::Next(std::string& title, std::string& note) {
  for (;;) {
    if (!reader_.Next(fields_)) return Ended();
    // A record of one empty field is an empty line. It is skipped before the header as well as
    // between rows and does not advance rows_, so row numbers stay equal to entry numbers; Row
    // later subtracts these lines.
    if (fields_.size() != 1 || !fields_[0].empty()) break;
    ++emptyLines_;
  }
  if (options_.header && !headerSeen_) return TakeHeader(title, note);
  ++rows_;
  // A row with both fields empty is still imported as an entry, since dropping it would shift the
  // number of every entry after it. It is only remembered for Notes.
  if (fields_.size() == 2 && fields_[0].empty() && fields_[1].empty()) {
    emptyRows_.push_back(rows_);
  }
  if (fields_.size() != 2) {
    return Stop("row " + std::to_string(rows_) + " has " + std::to_string(fields_.size()) +
                " field" + (fields_.size() == 1 ? "" : "s") + ", not two (title and note)");
  }
  // The title goes first, and a failure there leaves the note unconverted, so why_ names the first
  // bad field of the row.
  return Convert(fields_[0], Field::kTitle, title) && Convert(fields_[1], Field::kNote, note)
             ? SourceStep::kEntry
             : SourceStep::kFailed;
}

// The step when the reader has no record left: the end, or why not.
SourceStep RowSource::Ended() {
  // The reader returns false both at the end and on a problem, so the problem must be looked at
  // before the end is reported; otherwise a broken file would pass for a shorter one.
  if (reader_.Problem() != catalogue::CsvProblem::kNone) {
    std::string problem(CsvProblemText(reader_.Problem()));
    if (reader_.Problem() == catalogue::CsvProblem::kReadFailed) {
      problem += ": " + std::string(std::strerror(reader_.ReadError()));
    }
    // The failed record never reached the count in rows_, so its row number is worked out from the
    // reader's record number.
    return Stop("row " + std::to_string(Row(reader_.Record())) + ": " + problem);
  }
  // This is reached when the input held nothing but empty lines, or nothing at all. With
  // --no-header the same input is a valid source of no entries.
  if (options_.header && !headerSeen_) return Stop("the file is empty: no header title,note");
  return SourceStep::kEnd;
}

// Checks the record just read as the header title,note, then takes the
// first data row.
SourceStep RowSource::TakeHeader(std::string& title, std::string& note) {
  // This is set before Next is called again, so that call treats the following record as data and
  // the recursion goes one level deep.
  headerSeen_ = true;
  if (fields_.size() != 2 || !EqualIgnoringAsciiCase(fields_[0], "title") ||
      !EqualIgnoringAsciiCase(fields_[1], "note")) {
    return Stop("line 1 is no header title,note; give --no-header when the file has none");
  }
  return Next(title, note);
}

// The data row of CSV record `record`.
std::size_t RowSource::Row(std::size_t record) const {
  // The empty lines counted so far all precede this record. With a header and two empty lines,
  // record 5 is 5 - 2 - 1 = data row 2. The min keeps the unsigned subtraction from wrapping.
  record -= std::min(record, emptyLines_);
  return options_.header && record > 0 ? record - 1 : record;
}

std::vector<std::string> RowSource::Notes() const {
  constexpr std::size_t kRowsNamed = 10;
  std::vector<std::string> notes;
  if (emptyLines_ > 0) {
    notes.push_back("skipped " + std::to_string(emptyLines_) + " empty line" +
                    (emptyLines_ == 1 ? "" : "s"));
  }
  if (!emptyRows_.empty()) {
    std::vector<std::string> named;
    for (std::size_t i = 0; i < std::min(kRowsNamed, emptyRows_.size()); ++i) {
      named.push_back(std::to_string(emptyRows_[i]));
    }
    // Twelve empty rows are named as the first ten numbers and "2 others", which keeps the warning
    // short however many there are.
    if (emptyRows_.size() > kRowsNamed) {
      named.push_back(std::to_string(emptyRows_.size() - kRowsNamed) + " others");
    }
    const bool one = emptyRows_.size() == 1;
    notes.push_back(std::string(one ? "row " : "rows ") + JoinNames(named) +
                    (one ? " has" : " have") + " neither title nor note (a row of empty "
                    "fields), taken as " + (one ? "an empty entry" : "empty entries"));
  }
  if (guardedCells_ > 0) {
    notes.push_back(std::to_string(guardedCells_) + (guardedCells_ == 1 ? " cell" : " cells") +
                    " (the first: " + firstGuarded_ +
                    ") begin with an apostrophe before =, +, -, @ or ', as export --excel "
                    "writes them; the apostrophes were kept: give --excel to take them off");
  }
  return notes;
}

// Stops the source for `why`: kFailed.
SourceStep RowSource::Stop(std::string why) {
  why_ = std::move(why);
  return SourceStep::kFailed;
}

// Whether `raw` holds a line break or NUL, which is refused as the writer
// words it (into why_).
bool RowSource::RefusedByte(std::string_view raw, Field field) {
  // The raw bytes can be searched before any conversion because CR, LF and NUL are the same single
  // bytes in every encoding of the table. The order of the list decides the wording: a field
  // holding CR LF is refused for its CR.
  for (const char c : {'\r', '\n', '\0'}) {
    if (raw.find(c) == std::string_view::npos) continue;
    catalogue::Refusal refusal;
    refusal.reason = c == '\r'   ? catalogue::Reason::kHoldsCarriageReturn
                     : c == '\n' ? catalogue::Reason::kHoldsLineFeed
                                 : catalogue::Reason::kHoldsNul;
    refusal.entry = rows_;
    refusal.field = field;
    why_ = DescribeRefusal(refusal, "row");
    return true;
  }
  return false;
}

// Field `field` of the current row, read as `raw`, into code page 437
// (`into`), its formula guard taken off with --excel; false with why_.
bool RowSource::Convert(std::string_view raw, Field field, std::string& into) {
  if (RefusedByte(raw, field)) return false;
  // FormulaUnguarded returns a shorter view when it finds a guard, so a difference in size is the
  // test for one. The increment has to stay last in the condition: it then counts guarded cells
  // only, and its old value of zero picks out the first one, to be named in Notes.
  if (!options_.excel && catalogue::FormulaUnguarded(raw).size() != raw.size() &&
      guardedCells_++ == 0) {
    firstGuarded_ = "row " + std::to_string(rows_) + ", " + std::string(FieldName(field));
  }
  // The bytes are already in the target code page, so nothing can be invalid or need replacing,
  // and the way through UTF-8 is left out.
  if (converter_.Cp437()) {
    into.assign(options_.excel ? catalogue::FormulaUnguarded(raw) : raw);
    return true;
  }
  const std::string where =
      "row " + std::to_string(rows_) + ", " + std::string(FieldName(field)) + ": ";
  std::string why;
  if (!converter_.ToUtf8(raw, utf8_, why)) {
    why_ = where + why;
    return false;
  }
  // text is a view into utf8_, which must stay unchanged until ToCp437 is done with it.
  const std::string_view text = options_.excel ? catalogue::FormulaUnguarded(utf8_) : utf8_;
  // ToCp437 only adds to this list, so without clearing it the replacements of earlier fields
  // would be reported again under this one.
  replaced_.clear();
  if (!converter_.ToCp437(text, into, why, replaced_)) {
    why_ = where + why;
    return false;
  }
  // The replacements are reported only once the whole field has been converted; a field that fails
  // gives its refusal alone. They are said row by row as the writer draws entries, so they may
  // appear even if a later row stops the import.
  for (const std::string& replacement : replaced_) {
    std::string line = where;
    line += "replaced ";
    line += replacement;
    report_.Warn(line);
  }
  return true;
}

}  // namespace film::call
