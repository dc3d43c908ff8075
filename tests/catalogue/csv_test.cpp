// CSV: fields quoted exactly when they must be, for any delimiter; records
// ended by CR LF; a byte-order mark only when asked. The reader takes what
// the writer makes and what other programs write (LF alone, no last line
// end, a byte-order mark), piece by piece across its buffer, within the
// caller's bounds, and names the record and the reason of each fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/csv.h"

namespace film::catalogue {
namespace {

using Records = std::vector<std::vector<std::string>>;

// A source that hands out `text` and then, when `failAfter` is set, fails
// with EIO instead of ending.
ByteSource SourceOf(const std::string& text, bool failAfter = false) {
  // The offset is held through a shared pointer because the lambda is not mutable and because
  // copies of the source must go on from one common position.
  auto at = std::make_shared<std::size_t>(0);
  return [text, at, failAfter](std::span<std::uint8_t> buffer) -> long long {
    // At the end of the text this is 0, which the source returns as the sign of the end unless it
    // is to fail.
    const std::size_t count = std::min(buffer.size(), text.size() - *at);
    std::memcpy(buffer.data(), text.data() + *at, count);
    *at += count;
    // A call that can't fill the buffer fails as a whole, even when it has copied some bytes, so a
    // caller loses that last part. A test that needs every byte delivered before the failure must
    // make the text end exactly where a buffer does.
    if (count < buffer.size() && failAfter) return -EIO;
    return static_cast<long long>(count);
  };
}

// What a reader gave until it stopped: the records it delivered whole, then the state it stopped
// in.
struct ReadResult {
  Records records;
  CsvProblem problem = CsvProblem::kNone;
  std::size_t record = 0;
};

// Reads until Next returns false, which means either the end or a fault; only the problem tells
// the two apart. The default options take commas and keep a byte-order mark as text.
ReadResult ReadAll(const std::string& text, CsvReadOptions options = {}) {
  CsvReader reader(SourceOf(text), options);
  ReadResult result;
  std::vector<std::string> fields;
  while (reader.Next(fields)) result.records.push_back(fields);
  result.problem = reader.Problem();
  // After a clean end this is the number of records read; after a fault it is the number, counted
  // from 1, of the record at fault.
  result.record = reader.Record();
  EXPECT_FALSE(reader.Next(fields)) << "a reader that has stopped stays stopped";
  return result;
}

TEST(CsvWriting, FieldsAreQuotedExactlyWhenTheyMustBe) {
  struct Case {
    std::string text;
    char delimiter;
    std::string field;
  };
  const std::vector<Case> cases = {
      {"Das Boot", ',', "Das Boot"},
      {"", ',', ""},
      {"a,b", ',', "\"a,b\""},
      {"a;b", ',', "a;b"},
      {"a;b", ';', "\"a;b\""},
      {"a,b", ';', "a,b"},
      {"say \"hi\"", ',', "\"say \"\"hi\"\"\""},
      {"two\nlines", ';', "\"two\nlines\""},
      {"cr\r", '\t', "\"cr\r\""},
      {"tab\there", '\t', "\"tab\there\""},
      {" spaces ", ',', " spaces "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CsvField(c.text, c.delimiter), c.field) << c.text;
    // The text already there must survive, since a record is built by appending field after field
    // to one string.
    std::string into = "x";
    AppendCsvField(c.text, into, c.delimiter);
    EXPECT_EQ(into, "x" + c.field) << c.text;
  }
}

TEST(CsvWriting, RecordsEndWithCrLfAndFilesStartWithAMarkOnlyWhenAsked) {
  std::string out;
  const std::vector<std::string_view> fields = {"title", "a;b", "x,y"};
  AppendCsvRecord(fields, out);
  AppendCsvRecord(fields, out, ';');
  // A record of one empty field is written as a bare CR LF. The reader takes an empty line back as
  // one empty field, so the two agree.
  const std::vector<std::string_view> one = {""};
  AppendCsvRecord(one, out);
  EXPECT_EQ(out, "title,a;b,\"x,y\"\r\ntitle;\"a;b\";x,y\r\n\r\n");
  EXPECT_EQ(CsvStart(true), "\xEF\xBB\xBF");
  EXPECT_EQ(CsvStart(false), "");
}

TEST(CsvWriting, TheFormulaGuardShowsEveryFormulaAsTextAndComesOffExactly) {
  struct Case {
    std::string_view text;
    std::string_view guarded;
  };
  // A leading quote is guarded like a formula sign, otherwise removal would be ambiguous: 'Round
  // Midnight becomes ''Round Midnight, and taking one quote off restores it. Only the first
  // character counts, so a=b and a space before = stay as they are.
  const std::vector<Case> cases = {
      {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"}, {"+1", "'+1"}, {"-30-", "'-30-"},
      {"@SUM", "'@SUM"}, {"'Round Midnight", "''Round Midnight"}, {"'", "''"},
      {"Das Boot", "Das Boot"}, {"", ""}, {"a=b", "a=b"}, {" =x", " =x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormulaGuarded(c.text), c.guarded) << c.text;
    EXPECT_EQ(FormulaUnguarded(c.guarded), c.text) << c.guarded;
  }
  // A lone quote, or one before ordinary text, is text and stays.
  EXPECT_EQ(FormulaUnguarded("'"), "'");
  EXPECT_EQ(FormulaUnguarded("'abc"), "'abc");
}

TEST(CsvReading, RecordsAsRfc4180HasThem) {
  struct Case {
    const char* name;
    std::string text;
    Records records;
  };
  const std::vector<Case> cases = {
      {"nothing", "", {}},
      {"CR LF ends", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"LF ends", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"no last line end", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"empty fields", ",\r\n,x\r\n", {{"", ""}, {"", "x"}}},
      {"an empty line", "a\r\n\r\nb\r\n", {{"a"}, {""}, {"b"}}},
      {"a line end alone", "\n", {{""}}},
      {"quoted delimiter and quotes", "\"a,b\",\"say \"\"hi\"\"\"\r\n", {{"a,b", "say \"hi\""}}},
      {"quoted line ends", "\"one\r\ntwo\nthree\rfour\",x\r\n", {{"one\r\ntwo\nthree\rfour", "x"}}},
      {"quoted empty", "\"\",\"\"\n", {{"", ""}}},
      {"quoted last field without a line end", "a,\"b\"", {{"a", "b"}}},
      {"spaces kept", " a , b \r\n", {{" a ", " b "}}},
      {"bytes beyond ASCII kept", "M\xC3\xBCnchen,\x81\r\n", {{"M\xC3\xBCnchen", "\x81"}}},
      {"a mark is text unless dropped", "\xEF\xBB\xBFt,n\r\n", {{"\xEF\xBB\xBFt", "n"}}},
  };
  for (const Case& c : cases) {
    const ReadResult result = ReadAll(c.text);
    EXPECT_EQ(result.problem, CsvProblem::kNone) << c.name;
    EXPECT_EQ(result.records, c.records) << c.name;
    // A final line end closes the last record and opens no further one, so "a,b\nc,d\n" gives 2;
    // the empty text gives 0.
    EXPECT_EQ(result.record, c.records.size()) << c.name;
  }
}

TEST(CsvReading, TheDelimiterAndTheMarkAreOptions) {
  CsvReadOptions options;
  options.delimiter = ';';
  options.dropByteOrderMark = true;
  const ReadResult result = ReadAll("\xEF\xBB\xBFtitle;note\r\n\"a;b\";c,d\r\n", options);
  EXPECT_EQ(result.problem, CsvProblem::kNone);
  EXPECT_EQ(result.records, (Records{{"title", "note"}, {"a;b", "c,d"}}));
  // Only a mark at the very start is dropped, and only a whole one.
  EXPECT_EQ(ReadAll("a\r\n\xEF\xBB\xBF" "b\r\n", options).records,
            (Records{{"a"}, {"\xEF\xBB\xBF" "b"}}));
  // Two of the mark's three bytes followed by a letter are not a mark, so the bytes the reader
  // looked at must come back as text.
  EXPECT_EQ(ReadAll("\xEF\xBB" "a\r\n", options).records, (Records{{"\xEF\xBB" "a"}}));
  // A file holding just the mark is empty once it is dropped: no record, not one record with an
  // empty field.
  EXPECT_EQ(ReadAll("\xEF\xBB\xBF", options).records, Records{});
}

TEST(CsvReading, FaultsNameTheirRecordAndReason) {
  struct Case {
    const char* name;
    std::string text;
    CsvProblem problem;
    std::size_t record;
    std::size_t recordsBefore;
  };
  // In the last case the doubled quote counts as one byte of the field, so 255 + 1 = 256 is too
  // long. The unclosed quote is reported for record 3, where it opened, although the line end
  // after it was taken as field text.
  const std::vector<Case> cases = {
      {"a quote inside a field", "a,b\r\nc\"d,e\r\n", CsvProblem::kQuoteInField, 2, 1},
      {"text after a closing quote", "\"a\"b,c\r\n", CsvProblem::kTextAfterQuote, 1, 0},
      {"an unclosed quote", "a\r\nb\r\n\"c,d\r\n", CsvProblem::kUnclosedQuote, 3, 2},
      {"a lone CR", "a\rb\r\n", CsvProblem::kLoneCarriageReturn, 1, 0},
      {"a lone CR at the end", "a,b\r", CsvProblem::kLoneCarriageReturn, 1, 0},
      {"a lone CR after a quoted field", "\"a\"\rb\n", CsvProblem::kLoneCarriageReturn, 1, 0},
      {"three fields", "a,b\r\na,b,c\r\n", CsvProblem::kTooManyFields, 2, 1},
      {"a field too long", "a,b\r\n" + std::string(256, 'x') + "\r\n", CsvProblem::kFieldTooLong, 2, 1},
      {"a quoted field too long", "\"" + std::string(256, 'x') + "\"\r\n", CsvProblem::kFieldTooLong, 1, 0},
      {"doubled quotes past the bound", "\"" + std::string(255, 'x') + "\"\"\"\r\n",
       CsvProblem::kFieldTooLong, 1, 0},
  };
  for (const Case& c : cases) {
    const ReadResult result = ReadAll(c.text);
    EXPECT_EQ(result.problem, c.problem) << c.name;
    EXPECT_EQ(result.record, c.record) << c.name;
    // Records finished before the fault are still delivered, so a caller may have acted on them by
    // the time it learns of the problem.
    EXPECT_EQ(result.records.size(), c.recordsBefore) << c.name;
  }
}

TEST(CsvReading, TheBoundsAreTheCallersAndHoldExactly) {
  CsvReadOptions options;
  options.fieldMax = 4;
  options.fieldsMax = 3;
  // The bound applies to the field's value, not its spelling: "ef""g" takes seven bytes in the
  // file but holds four, just within fieldMax.
  EXPECT_EQ(ReadAll("abcd,\"ef\"\"g\",h\r\n", options).records,
            (Records{{"abcd", "ef\"g", "h"}}));
  EXPECT_EQ(ReadAll("abcde\r\n", options).problem, CsvProblem::kFieldTooLong);
  // The third comma already begins a fourth field, and an empty field counts towards the bound of
  // three.
  EXPECT_EQ(ReadAll("a,b,c,\r\n", options).problem, CsvProblem::kTooManyFields);
}

TEST(CsvReading, RecordsAcrossTheReadersBufferComeWhole) {
  // Fields and quote pairs that straddle every offset near the 4096-byte
  // buffer's edges.
  CsvReadOptions options;
  // The padding field alone has up to 4099 bytes, far beyond what the default bound lets through.
  options.fieldMax = 10000;
  // The edge lies between offsets 4095 and 4096. With pad 4092 it splits the doubled quote (pad +
  // 3 and pad + 4), and with pad 4086 the CR LF that ends the first record (pad + 9 and pad + 10).
  for (std::size_t pad = 4080; pad < 4100; ++pad) {
    const std::string text = std::string(pad, 'p') + ",\"q\"\"\r\nr\"\r\n\"s\",t\r\n";
    const ReadResult result = ReadAll(text, options);
    ASSERT_EQ(result.problem, CsvProblem::kNone) << pad;
    ASSERT_EQ(result.records, (Records{{std::string(pad, 'p'), "q\"\r\nr"}, {"s", "t"}})) << pad;
  }
  // The records are 8 to 11 bytes long, 31890 bytes in all, so the text crosses seven buffer edges
  // at varying places within a record.
  const std::string many = [] {
    std::string text;
    for (int n = 0; n < 3000; ++n) text += "\"n" + std::to_string(n) + "\",x\r\n";
    return text;
  }();
  const ReadResult result = ReadAll(many, options);
  ASSERT_EQ(result.records.size(), 3000u);
  EXPECT_EQ(result.records[2999], (std::vector<std::string>{"n2999", "x"}));
  EXPECT_EQ(result.record, 3000u);
}

TEST(CsvReading, AFailedReadIsAFaultNotAnEnd) {
  // Each text fills the reader's first buffer exactly (after a padding
  // record); the read after it fails.
  struct Case {
    std::string tail;
    std::size_t records;  // read whole before the failure
  };
  // An unfinished record is never delivered here, not even "a,b", which would be whole at a true
  // end. The failure also takes precedence over the unclosed quote and the lone CR, since the
  // missing bytes might have completed either.
  const std::vector<Case> cases = {
      {"", 1}, {"a,b\r\n", 2}, {"a,b", 1}, {"a,\"b", 1}, {"a\r", 1},
  };
  for (const Case& c : cases) {
    // The line feed takes one byte, hence 4095: the tail "a,b\r\n" has 5 bytes, so 4090 + 1 + 5 =
    // 4096.
    const std::string text = std::string(4095 - c.tail.size(), 'p') + "\n" + c.tail;
    // One byte less and the source would fail on its first call, before the reader got any record.
    ASSERT_EQ(text.size(), 4096u);
    CsvReader reader(SourceOf(text, true), {.fieldMax = 5000});
    std::vector<std::string> fields;
    std::size_t records = 0;
    while (reader.Next(fields)) ++records;
    EXPECT_EQ(reader.Problem(), CsvProblem::kReadFailed) << c.tail;
    // The source returns the error negated, and the reader gives it back as a positive errno
    // value.
    EXPECT_EQ(reader.ReadError(), EIO) << c.tail;
    EXPECT_EQ(records, c.records) << c.tail;
  }
  // A failure on the very first read must not pass for an empty file, which gives no records
  // either.
  CsvReader nothing(SourceOf("", true), {});
  std::vector<std::string> fields;
  EXPECT_FALSE(nothing.Next(fields));
  EXPECT_EQ(nothing.Problem(), CsvProblem::kReadFailed);
}

}  // namespace
}  // namespace film::catalogue
