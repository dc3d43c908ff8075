// CSV as RFC 4180 has it: records of fields split by a delimiter (a comma
// unless asked otherwise), each record ended by CR LF; a field that holds
// the delimiter, a double quote, a CR or an LF stands in double quotes, with
// each double quote in it doubled. A file may start with the UTF-8
// byte-order mark.
//
// Writing appends to a string the caller reuses. Reading is a stream of
// records from a source of bytes, through a buffer of a fixed size: a
// record's room is bounded by the caller's limits on a field's length and
// on the fields of a record, whatever the input holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace film::catalogue {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// --- Writing ----------------------------------------------------------------

// Appends one field to `into`: `text` as it is, or in double quotes when it
// holds `delimiter`, a double quote, a CR or an LF.
void AppendCsvField(std::string_view text, std::string& into, char delimiter = ',');
// The same field as a string of its own.
[[nodiscard]] std::string CsvField(std::string_view text, char delimiter = ',');
// Appends a whole record to `into`: its fields joined by `delimiter`,
// followed by CR LF.
void AppendCsvRecord(std::span<const std::string_view> fields, std::string& into,
                     char delimiter = ',');
// A spreadsheet runs a cell that begins with '=', '+', '-' or '@' as a
// formula. FormulaGuarded puts a '\'' before such a text, and before one
// that begins with '\'' itself, so that the spreadsheet shows it as text;
// FormulaUnguarded takes exactly that one '\'' off again, so that the pair
// gives every text back unchanged.
[[nodiscard]] std::string_view FormulaGuard(std::string_view text);  // "'" or ""
[[nodiscard]] std::string FormulaGuarded(std::string_view text);
[[nodiscard]] std::string_view FormulaUnguarded(std::string_view text);

// What a file starts with: the byte-order mark when `byteOrderMark`, else
// nothing.
[[nodiscard]] constexpr std::string_view CsvStart(bool byteOrderMark) {
  return byteOrderMark ? kByteOrderMark : std::string_view();
}

// --- Reading ----------------------------------------------------------------

// Fills `buffer` with the next bytes of the input: the count, fewer than
// asked only at the end of the input; a negative errno when a read fails.
using ByteSource = std::function<long long(std::span<std::uint8_t>)>;

struct CsvReadOptions {
  char delimiter = ',';
  bool dropByteOrderMark = false;  // a byte-order mark at the very start is not text
  std::size_t fieldMax = 255;      // bytes of a field (its quotes not counted)
  std::size_t fieldsMax = 2;       // fields of a record
};

// Why a record cannot be read.
enum class CsvProblem : std::uint8_t {
  kNone,
  kFieldTooLong,          // a field has more than fieldMax bytes
  kTooManyFields,         // a record has more than fieldsMax fields
  kQuoteInField,          // a double quote inside a field that does not start with one
  kTextAfterQuote,        // a quoted field goes on after its closing quote
  kUnclosedQuote,         // the input ends inside a quoted field
  kLoneCarriageReturn,    // a CR outside quotes that no LF follows
  kReadFailed,            // the source failed (ReadError() holds its errno)
};

class CsvReader {
 public:
  CsvReader(ByteSource source, const CsvReadOptions& options)
      : source_(std::move(source)), options_(options) {}
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Reads the next record into `fields` (resized to its field count; the
  // strings' room is reused). A record ends at CR LF or LF outside quotes,
  // or at the end of the input; a line end at the very end does not start
  // another record, and an empty line is a record of one empty field. False
  // at the end of the input, and on a problem: Problem() then says which,
  // and every later call is false too.
  [[nodiscard]] bool Next(std::vector<std::string>& fields);

  [[nodiscard]] CsvProblem Problem() const { return problem_; }
  // The number (from 1) of the record last read, or of the one with the
  // problem.
  [[nodiscard]] std::size_t Record() const { return record_; }
  [[nodiscard]] int ReadError() const { return readError_; }

 private:
  static constexpr int kEnd = -1;
  // The next byte (kEnd at the end of the input or after a failed read),
  // taken or only looked at.
  [[nodiscard]] int Get();
  [[nodiscard]] int Peek();
  bool Fill();
  // Ends the reading with `problem`; returns false.
  bool Fail(CsvProblem problem);

  ByteSource source_;
  CsvReadOptions options_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  bool started_ = false;
  CsvProblem problem_ = CsvProblem::kNone;
  std::size_t record_ = 0;
  int readError_ = 0;
};

}  // namespace film::catalogue
