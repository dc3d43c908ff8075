// CSV writing and the streaming CSV reader.
#include "catalogue/csv.h"

#include <algorithm>

namespace film::catalogue {

namespace {

// Writes fields as CSV text and parses records back from a byte source. CsvReader::Next works one
// byte at a time through Get and Peek, and Peek calls Fill once the 4096-byte buffer is used up.
// The first problem stays in problem_ and stops all later reading. The formula guard stands apart:
// neither the writer nor the reader applies it, so a caller has to.
bool StartsLikeAFormula(std::string_view text) {
  return !text.empty() && (text.front() == '=' || text.front() == '+' || text.front() == '-' ||
                           text.front() == '@' || text.front() == '\'');
}

}  // namespace

std::string_view FormulaGuard(std::string_view text) {
  return StartsLikeAFormula(text) ? "'" : "";
}

std::string FormulaGuarded(std::string_view text) {
  return std::string(FormulaGuard(text)) + std::string(text);
}

std::string_view FormulaUnguarded(std::string_view text) {
  // Only a mark that FormulaGuarded could have put there comes off: "'=1" gives "=1", while "'abc"
  // and a lone "'" stay whole.
  if (text.size() >= 2 && text.front() == '\'' && StartsLikeAFormula(text.substr(1))) {
    text.remove_prefix(1);
  }
  return text;
}
namespace {

constexpr char kQuote = '"';
constexpr int kCarriageReturn = '\r';
constexpr int kLineFeed = '\n';

}  // namespace

void AppendCsvField(std::string_view text, std::string& into, char delimiter) {
  // The view passed to the search covers four of the five characters, so a NUL in the text does
  // not force quotes.
  const std::array<char, 5> special = {delimiter, kQuote, '\r', '\n', '\0'};
  if (text.find_first_of(std::string_view(special.data(), 4)) == std::string_view::npos) {
    into += text;
    return;
  }
  into += kQuote;
  for (const char c : text) {
    if (c == kQuote) into += kQuote;
    into += c;
  }
  into += kQuote;
}

std::string CsvField(std::string_view text, char delimiter) {
  std::string field;
  AppendCsvField(text, field, delimiter);
  return field;
}

void AppendCsvRecord(std::span<const std::string_view> fields, std::string& into,
                     char delimiter) {
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k != 0) into += delimiter;
    AppendCsvField(fields[k], into, delimiter);
  }
  into += "\r\n";
}

bool CsvReader::Fill() {
  if (ended_) return false;
  const long long got = source_(buffer_);
  next_ = 0;
  filled_ = got > 0 ? static_cast<std::size_t>(got) : 0;
  if (got < 0) readError_ = static_cast<int>(-got);
  // A short count, or a negative one, is final: the source is not called again. Input of exactly
  // 4096 bytes takes a second call that returns 0.
  if (got < static_cast<long long>(buffer_.size())) ended_ = true;
  if (!started_) {
    started_ = true;
    const std::span<const std::uint8_t> first = std::span(buffer_).first(filled_);
    if (options_.dropByteOrderMark && first.size() >= kByteOrderMark.size() &&
        std::equal(kByteOrderMark.begin(), kByteOrderMark.end(), first.begin(),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
      next_ = kByteOrderMark.size();
    }
  }
  return next_ < filled_;
}

int CsvReader::Peek() {
  if (next_ == filled_ && !Fill()) return kEnd;
  return buffer_[next_];
}

int CsvReader::Get() {
  const int c = Peek();
  // Staying put at kEnd keeps next_ from passing filled_, which Peek tests by equality.
  if (c != kEnd) ++next_;
  return c;
}

bool CsvReader::Fail(CsvProblem problem) {
  problem_ = problem;
  return false;
}

bool CsvReader::Next(std::vector<std::string>& fields) {
  if (problem_ != CsvProblem::kNone) return false;
  if (Peek() == kEnd) return readError_ == 0 ? false : Fail(CsvProblem::kReadFailed);
  ++record_;
  std::size_t count = 0;
  const int delimiter = static_cast<unsigned char>(options_.delimiter);
  for (;;) {
    // Checked before each field starts, so with fieldsMax 2 the text "a,b," fails at its second
    // comma.
    if (count == options_.fieldsMax) return Fail(CsvProblem::kTooManyFields);
    if (fields.size() <= count) fields.emplace_back();
    std::string& field = fields[count++];
    field.clear();
    const auto take = [&](int c) {
      if (field.size() == options_.fieldMax) return false;
      field += static_cast<char>(c);
      return true;
    };
    int c = Get();
    if (c == kQuote) {
      for (;;) {
        c = Get();
        if (c == kEnd) {
          return Fail(readError_ != 0 ? CsvProblem::kReadFailed : CsvProblem::kUnclosedQuote);
        }
        if (c == kQuote) {
          // Peek leaves the byte after a closing quote for the check below; a second quote is
          // taken as text, so "a""b" in quotes reads as a"b.
          if (Peek() != kQuote) break;
          c = Get();
        }
        if (!take(c)) return Fail(CsvProblem::kFieldTooLong);
      }
      c = Get();
      if (c != delimiter && c != kLineFeed && c != kCarriageReturn && c != kEnd) {
        return Fail(CsvProblem::kTextAfterQuote);
      }
    } else {
      while (c != delimiter && c != kLineFeed && c != kCarriageReturn && c != kEnd) {
        if (c == kQuote) return Fail(CsvProblem::kQuoteInField);
        if (!take(c)) return Fail(CsvProblem::kFieldTooLong);
        c = Get();
      }
    }
    if (c == delimiter) continue;
    // Get runs only after a CR, so a CR that is the last byte of the input is a problem too.
    if (c == kCarriageReturn && Get() != kLineFeed) {
      return Fail(readError_ != 0 ? CsvProblem::kReadFailed : CsvProblem::kLoneCarriageReturn);
    }
    // Without this, a record cut short by a failed read would pass as a complete last one.
    if (c == kEnd && readError_ != 0) return Fail(CsvProblem::kReadFailed);
    // Drops strings left from a longer earlier record; after a failure they are still there.
    fields.resize(count);
    return true;
  }
}

}  // namespace film::catalogue
