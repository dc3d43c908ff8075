// filmcall check: decoding packed files into a sink platform.
#include "filmcall/check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "catalogue/jsonl.h"
#include "filmcall/exit_status.h"
#include "filmcall/words.h"
#include "platform/ascii.h"

namespace film::call {
namespace {

// Decodes the packed files film1 to film5 of a folder without storing the output, and reports for
// each whether it is whole and, if asked, whether it matches its .inf text file. CheckFolder opens
// the files and passes them to DecodeInto, which runs the engine over a SinkPlatform. On each Read
// the sink also feeds the packed bytes to StreamEnd, which finds where the code stream stops; on
// each Write it counts the decoded bytes and compares them with the text. FinishComparison has to
// run after the engine, as it completes the text's size and CRC. The decodes share one work area,
// so they must run one at a time.
constexpr FileHandle kStreamHandle = 1;
constexpr FileHandle kSinkHandle = 2;

// Just enough of a platform for one expansion: the packed file behind one
// handle, read as the engine asks (its stream's length followed on the
// way), a sink behind the other that counts and compares, and nothing on
// the screen or standard output.
class SinkPlatform final : public Platform {
 public:
  // Both files are held by reference or pointer and not owned, so they must outlive the sink. A
  // null against means that nothing is compared.
  SinkPlatform(FolderFile& stream, FolderFile* against) : stream_(stream), against_(against) {}

  [[nodiscard]] std::uint64_t Written() const { return written_; }
  [[nodiscard]] int StreamError() const { return streamError_; }
  [[nodiscard]] const StreamEnd& End() const { return end_; }
  // Counted from 0, and final only once FinishComparison has read the whole text. With no
  // differing byte recorded, the shorter length is the answer: 100 decoded bytes against a text of
  // 120 give 100, the offset of the first byte that only the text has.
  [[nodiscard]] std::uint64_t FirstDifference() const {
    return differs_ ? firstDifference_ : std::min(written_, compared_);
  }
  // Reads the rest of the text file, so that its size and CRC are whole,
  // and fills in what the comparison found.
  void FinishComparison(DecodeResult& result) {
    // Without a text file the comparison fields of the result keep their defaults.
    if (against_ == nullptr) return;
    // A short read ends the file, but what it read may not all be taken yet.
    while (againstError_ == 0 && (!againstEnded_ || againstNext_ < againstFilled_)) {
      compared_ += TakeAgainst(std::numeric_limits<std::uint64_t>::max()).size();
    }
    result.againstError = againstError_;
    // The counts must be equal too: Compare marks decoded bytes that go past the text's end, but a
    // text that goes on past the decoded bytes leaves differs_ false.
    result.same = againstError_ == 0 && !differs_ && written_ == compared_;
    result.firstDifference = FirstDifference();
    result.againstBytes = compared_;
    result.againstCrc = againstCrc_;
  }

  // The engine is handed two handles that already stand for open files, so whatever would open,
  // create, delete or rename by name is refused, and a decode cannot change the folder.
  DosError Open(std::string_view, OpenMode, FileHandle&) override { return DosError::kAccessDenied; }
  DosError Create(std::string_view, FileHandle&) override { return DosError::kAccessDenied; }
  DosError Read(FileHandle handle, std::span<std::uint8_t> buffer, std::size_t& got) override {
    got = 0;
    if (handle != kStreamHandle) return DosError::kInvalidHandle;
    const long long n = stream_.Read(buffer);
    if (n < 0) {
      // The errno value is kept here because the engine only sees a general device fault;
      // DecodeInto passes it on, so that CheckFolder can tell an unreadable file from a damaged
      // one.
      streamError_ = stream_.Error();
      return DosError::kDeviceFault;
    }
    got = static_cast<std::size_t>(n);
    // StreamEnd sees exactly the bytes the engine gets, in the same order; at the end of the file
    // got is 0 and nothing is fed.
    end_.Feed(buffer.first(got));
    return DosError::kNone;
  }
  // Takes all the data even after a difference or a read error in the text, so the engine still
  // runs to the end and the packed file gets its own verdict, size and CRC.
  DosError Write(FileHandle handle, std::span<const std::uint8_t> data,
                 std::size_t& written) override {
    written = 0;
    if (handle != kSinkHandle) return DosError::kInvalidHandle;
    if (against_ != nullptr) Compare(data);
    written_ += data.size();
    written = data.size();
    return DosError::kNone;
  }
  DosError Seek(FileHandle handle, std::uint32_t offset) override {
    if (handle != kStreamHandle) return DosError::kInvalidHandle;
    // Only a return to the start is possible, since StreamEnd can follow the codes from the first
    // one only.
    if (offset != 0 || !stream_.Seek(0)) {
      streamError_ = offset != 0 ? EINVAL : stream_.Error();
      return DosError::kDeviceFault;
    }
    // The engine will read the stream again from its first byte, so the end is looked for afresh;
    // bits left over from the earlier read would shift every code.
    end_ = StreamEnd();
    return DosError::kNone;
  }
  DosError Close(FileHandle) override { return DosError::kNone; }
  DosError Delete(std::string_view) override { return DosError::kAccessDenied; }
  DosError MakeDirectory(std::string_view) override { return DosError::kAccessDenied; }
  DosError RemoveDirectory(std::string_view) override { return DosError::kAccessDenied; }
  DosError CreateReplacement(std::string_view, std::string_view, FileHandle&) override {
    return DosError::kAccessDenied;
  }
  DosError PermissionBits(FileHandle, std::uint16_t& bits) override {
    bits = 0;
    return DosError::kAccessDenied;
  }
  DosError LimitPermissions(FileHandle, std::uint16_t) override {
    return DosError::kInvalidHandle;
  }
  std::uint32_t RandomTag() override { return 0; }
  DosError RemoveOwnNewFiles(std::span<const std::string_view>) override {
    return DosError::kAccessDenied;
  }
  DosError Flush(FileHandle) override { return DosError::kNone; }
  DosError Replace(std::string_view, std::string_view) override { return DosError::kAccessDenied; }
  DosError FlushFolder() override { return DosError::kNone; }
  DosError SameFile(FileHandle, std::string_view, bool& same) override {
    same = false;
    return DosError::kNone;
  }
  DosError ReadOnlyAttribute(FileHandle, bool& readOnly) override {
    readOnly = false;
    return DosError::kNone;
  }
  DosError LockFolder() override { return DosError::kAccessDenied; }
  DosError OpenDirectory(std::string_view, DirectoryHandle&) override {
    return DosError::kAccessDenied;
  }
  DosError CloseDirectory(DirectoryHandle) override { return DosError::kInvalidHandle; }
  DosError OpenIn(DirectoryHandle, std::string_view, OpenMode, FileHandle&) override {
    return DosError::kAccessDenied;
  }
  DosError CreateIn(DirectoryHandle, std::string_view, FileHandle&) override {
    return DosError::kAccessDenied;
  }
  DosError DeleteIn(DirectoryHandle, std::string_view) override { return DosError::kAccessDenied; }
  DosError RemoveOpenedDirectory(std::string_view, DirectoryHandle) override {
    return DosError::kAccessDenied;
  }
  [[nodiscard]] std::string_view CommandTail() const override { return {}; }
  void WriteStdout(std::span<const std::uint8_t>) override {}
  void WriteStderr(std::string_view) override {}
  void ConsoleWrite(std::span<const std::uint8_t>) override {}
  void BeginLineInput() override {}
  void EndLineInput() override {}
  KeyResult ConsoleReadKey(std::uint8_t&) override { return KeyResult::kNoKeyboard; }
  void FlushKeyboard() override {}
  [[nodiscard]] bool BreakPending() const override { return false; }
  void BlankScreen() override {}
  // No memory is needed from the platform, as DecodeInto gives the engine its work area.
  void* Allocate(std::size_t) override { return nullptr; }
  void Release(void*, std::size_t) override {}
  DosError WriteCompletionCell() override { return DosError::kAccessDenied; }

 private:
  // The next bytes of the text file, at most `most`, from the buffer
  // (refilled when it is used up), their CRC taken; empty at its end or on
  // a read error.
  std::span<const std::uint8_t> TakeAgainst(std::uint64_t most) {
    // Refills only when each buffered byte has been taken, so a span returned earlier is valid
    // until the next call. After the end or an error no further read is tried and the result stays
    // empty.
    if (againstNext_ == againstFilled_ && !againstEnded_ && againstError_ == 0) {
      const long long n = against_->Read(againstBuffer_);
      if (n < 0) {
        againstError_ = against_->Error();
        return {};
      }
      againstNext_ = 0;
      againstFilled_ = static_cast<std::size_t>(n);
      // A read that does not fill the buffer is taken as the end. A text that fills it exactly
      // needs one more read, which returns 0 and sets the flag then.
      againstEnded_ = againstFilled_ < againstBuffer_.size();
    }
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(most, againstFilled_ - againstNext_));
    const auto taken = std::span<const std::uint8_t>(againstBuffer_).subspan(againstNext_, count);
    againstNext_ += count;
    // The CRC runs on over the pieces in file order, so it is the text's CRC only when all of it
    // has been taken.
    againstCrc_ = Crc16(taken, againstCrc_);
    return taken;
  }

  void Compare(std::span<const std::uint8_t> data) {
    while (!data.empty() && againstError_ == 0) {
      // At most data.size() bytes are asked for, so the mismatch below cannot run past the end of
      // data. Fewer may come when the buffer runs out, and the loop then goes round for the rest.
      const std::span<const std::uint8_t> text = TakeAgainst(data.size());
      if (text.empty()) break;  // the text file has ended
      if (!differs_) {
        const auto at = std::mismatch(text.begin(), text.end(), data.begin()).first;
        if (at != text.end()) {
          differs_ = true;
          // compared_ still counts only the bytes before this piece: with 4096 taken earlier and a
          // mismatch at index 5, the offset is 4101, which CheckFolder shows as byte 4102.
          firstDifference_ = compared_ + static_cast<std::uint64_t>(at - text.begin());
        }
      }
      // Counting goes on after a difference, to keep the text in step with the decoded bytes and
      // its size right.
      compared_ += text.size();
      data = data.subspan(text.size());
    }
    if (!data.empty() && !differs_ && againstError_ == 0) {
      differs_ = true;  // the decoded bytes go on past the text file's end
      firstDifference_ = compared_;
    }
  }

  FolderFile& stream_;
  FolderFile* against_;
  StreamEnd end_;
  int streamError_ = 0;
  std::uint64_t written_ = 0;
  bool differs_ = false;
  std::uint64_t firstDifference_ = 0;
  std::array<std::uint8_t, kEngineBufferSize> againstBuffer_{};
  std::size_t againstNext_ = 0;
  std::size_t againstFilled_ = 0;
  bool againstEnded_ = false;
  int againstError_ = 0;
  std::uint64_t compared_ = 0;  // bytes of the text file taken
  std::uint16_t againstCrc_ = 0;
};

// Used again by each DecodeInto call, so two decodes may not overlap.
alignas(16) std::array<std::uint8_t, kExpandWorkAreaSize> workArea;

}  // namespace

std::string_view DescribeFault(EngineFault fault) {
  switch (fault) {
    case EngineFault::kNone:
      return "no fault";
    case EngineFault::kSeekFailed:
    case EngineFault::kReadFailed:
      return "the packed file could not be read";
    case EngineFault::kWriteFailed:
      return "the decoded bytes could not be taken";
    case EngineFault::kNoClearCodeFirst:
      return "the stream does not start with a clear code";
    case EngineFault::kStringAfterClear:
      return "a string code stands right after a clear code";
    case EngineFault::kClearAfterClear:
      return "a clear code stands right after a clear code";
    case EngineFault::kCodeAboveNextFree:
      return "a code above the next free code";
    case EngineFault::kPastFullDictionary:
      return "the stream goes on after a full dictionary without a clear code";
    case EngineFault::kEndsBeforeEndCode:
      return "the stream ends before its end code";
  }
  return "an unknown fault";
}

// Begins a new dictionary generation. limit_ is one more than the largest code of the current
// width, 512 for 9 bits. The bits already held stay, as they belong to the codes that follow.
void StreamEnd::Restart() {
  width_ = 9;
  limit_ = 1u << width_;
  next_ = kFirstFreeCode;
  state_ = State::kAfterClear;
}

// Follows only code widths and the dictionary's size, without decoding strings. Codes lie low bit
// first and may straddle bytes and calls, so the rest waits in register_: at width 9, one byte
// gives 8 bits and no code, the second makes 16, and one code leaves 7.
void StreamEnd::Feed(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    if (found_) return;
    register_ |= static_cast<std::uint64_t>(byte) << held_;
    held_ += 8;
    while (!found_) {
      // Right after a width step the writer's end code is one bit narrower.
      const bool widened = state_ == State::kInGeneration && next_ == limit_ >> 1;
      // When next_ reaches 512, width_ becomes 10 and limit_ 1024, so the low 9 bits are tried
      // first. This comes before the full-width test because the stream may hold no further bit.
      // No valid code is mistaken for the end: a different 10-bit code with these low bits would
      // be 512 + kEndCode, above next_.
      if (widened && held_ >= width_ - 1 &&
          (register_ & ((limit_ >> 1) - 1)) == kEndCode) {
        found_ = true;
        // bits_ does not yet include this code, so its narrower width is added; in the full-width
        // case below it is already counted.
        endBit_ = bits_ + width_ - 1;
        break;
      }
      if (held_ < width_) break;
      const auto code = static_cast<std::uint32_t>(register_ & (limit_ - 1));
      register_ >>= width_;
      held_ -= width_;
      bits_ += width_;
      // The first code counts as a clear code whatever it is, even an end code; the engine reports
      // a stream that starts otherwise as a fault.
      if (code == kEndCode && state_ != State::kFirst) {
        found_ = true;
        endBit_ = bits_;
      } else if (code == kClearCode || state_ == State::kFirst) {
        Restart();
      } else if (state_ == State::kAfterClear) {
        state_ = State::kInGeneration;  // a literal opens the generation
      } else {
        // Each code after the first of a generation adds one dictionary entry. At maxBits_ the
        // width stays while next_ counts on past limit_, so the narrower end code is not looked
        // for there.
        ++next_;
        if (next_ == limit_ && width_ < maxBits_) {
          ++width_;
          limit_ <<= 1;
        }
      }
    }
  }
}

DecodeResult DecodeInto(FolderFile& stream, FolderFile* against) {
  SinkPlatform sink(stream, against);
  CodecStats stats{};
  DecodeResult result;
  result.whole = EngineExpand(sink, kStreamHandle, kSinkHandle, 0, stats, workArea.data(),
                              kMaxCodeBits) == kEngineSuccess;
  // Asked for straight after the run, since the call names no run and a later expansion could
  // replace the answer.
  result.fault = LastEngineFault();
  result.readError = sink.StreamError();
  // The engine's own count has 32 bits; the sink's counts every byte.
  result.bytes = sink.Written();
  result.crc = stats.crc;
  result.fileBytes = stream.Size();
  // Where the end code was not followed, no bytes are named after it.
  result.streamBytes = sink.End().Found() ? sink.End().Bytes() : result.fileBytes;
  // Comes last because the text beyond the decoded bytes is read only here.
  sink.FinishComparison(result);
  return result;
}

PackedCheck CheckPacked(const files::Folder& folder, std::string_view name, bool against) {
  PackedCheck check;
  FolderFile packed = catalogue::OpenFolderFile(folder, name);
  if (!packed.Found() && packed.Error() == ENOENT) return check;
  if (!packed.Found()) {
    check.state = PackedCheck::State::kUnreadable;
    check.reason = ReadProblem(packed);
    return check;
  }
  if (against) check.text = catalogue::OpenFolderFile(folder, std::string(name) + ".inf");
  check.result = DecodeInto(packed, check.text.Found() ? &check.text : nullptr);
  if (check.result.readError != 0) {
    check.state = PackedCheck::State::kUnreadable;
    check.reason = std::strerror(check.result.readError);
  } else if (!check.result.whole) {
    check.state = PackedCheck::State::kDamaged;
    check.reason = DescribeFault(check.result.fault);
  } else {
    check.state = PackedCheck::State::kWhole;
  }
  return check;
}

namespace {

// The clause for bytes behind a whole stream, which unpack never reads.
std::string TrailingClause(std::uint64_t bytes) {
  // Three bytes give "; 3 bytes after its end code are ignored by unpack". Such bytes are only
  // reported and do not change the exit status.
  return "; " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
         " after its end code " + (bytes == 1 ? "is" : "are") + " ignored by unpack";
}

// What the check of the packed files found so far.
struct CheckTally {
  bool any = false;        // a packed file is there
  bool allWhole = true;    // every file checked is whole (and the same)
  bool allChecked = true;  // every file present could be checked
};

// Says that the packed file `name` is not whole: "NAME: WORDS (REASON)", or
// its JSON line with the state `state`.
void SayNotWhole(std::ostream& out, bool jsonl, const std::string& name, std::string_view state,
                 std::string_view words, std::string_view reason) {
  if (jsonl) {
    std::string line;
    out << catalogue::JsonLine(line)
               .String("file", name)
               .String("state", state)
               .String("reason", reason)
               .End()
        << std::flush;
  } else {
    out << name << ": " << words << " (" << reason << ")\n" << std::flush;
  }
}

// The errno of the text file the packed one was compared with; 0 when it was read.
int AgainstError(const FolderFile& text, const DecodeResult& result) {
  return text.Found() ? result.againstError : text.Error();
}

// The JSON line of the whole packed file `name`, with its comparison with
// `textName` when `against`; `tally` takes what it found.
void SayWholeJsonl(std::ostream& out, const std::string& name, const std::string& textName,
                   bool against, const FolderFile& text, const DecodeResult& result,
                   CheckTally& tally) {
  std::string line;
  catalogue::JsonLine json(line);
  json.String("file", name)
      .String("state", "whole")
      .Number("bytes", result.bytes)
      .String("crc", HexNumber(result.crc, 4))
      .Number("trailing_bytes", result.fileBytes - result.streamBytes);
  if (against) {
    const int textError = AgainstError(text, result);
    json.String("against", textName);
    if (textError != 0) {
      json.Null("same").String("against_reason", std::strerror(textError));
      tally.allChecked = false;
    } else {
      json.Bool("same", result.same);
      if (!result.same) {
        json.Number("against_bytes", result.againstBytes)
            .String("against_crc", HexNumber(result.againstCrc, 4))
            .Number("first_difference", result.firstDifference + 1ULL);
        tally.allWhole = false;
      }
    }
  }
  out << json.End() << std::flush;
}

// The text line of the whole packed file `name`, with its comparison with
// `textName` when `against`; `tally` takes what it found.
void SayWholeText(std::ostream& out, const std::string& name, const std::string& textName,
                  bool against, const FolderFile& text, const DecodeResult& result,
                  CheckTally& tally) {
  out << name << ": whole, " << result.bytes << " bytes, CRC " << HexNumber(result.crc, 4);
  if (result.fileBytes > result.streamBytes) {
    out << TrailingClause(result.fileBytes - result.streamBytes);
  }
  if (against) {
    const int textError = AgainstError(text, result);
    if (textError != 0) {
      out << "; " << textName << " cannot be read (" << std::strerror(textError) << ")";
      tally.allChecked = false;
    } else if (result.same) {
      out << "; the same as " << textName;
    } else {
      out << "; differs from " << textName << " (" << result.againstBytes << " bytes, CRC "
          << HexNumber(result.againstCrc, 4) << ", first difference at byte "
          << result.firstDifference + 1ULL << ")";
      tally.allWhole = false;
    }
  }
  out << "\n" << std::flush;
}

// Checks the packed file `name` of `folder` (against its text file when
// `against`) and says what it found in one line; `tally` takes it. A file
// that is not there says nothing.
void CheckPackedFile(const CatalogueFolder& folder, const std::string& name, bool against,
                     std::ostream& out, bool jsonl, CheckTally& tally) {
  const PackedCheck check = CheckPacked(folder.Files(), name, against);
  switch (check.state) {
    case PackedCheck::State::kAbsent:
      return;
    case PackedCheck::State::kUnreadable:
      SayNotWhole(out, jsonl, name, "unreadable", "cannot be read", check.reason);
      tally.any = true;
      tally.allChecked = false;
      return;
    case PackedCheck::State::kDamaged:
      SayNotWhole(out, jsonl, name, "damaged", "damaged", check.reason);
      tally.any = true;
      tally.allWhole = false;
      return;
    case PackedCheck::State::kWhole:
      break;
  }
  tally.any = true;
  const std::string textName = name + ".inf";
  if (jsonl) {
    SayWholeJsonl(out, name, textName, against, check.text, check.result, tally);
  } else {
    SayWholeText(out, name, textName, against, check.text, check.result, tally);
  }
}

}  // namespace

int CheckFolder(const CatalogueFolder& folder, bool against, const Reporter& report,
                OutputFormat format) {
  std::ostream& out = report.Out();
  CheckTally tally;
  for (int n = 1; n <= 5 && out; ++n) {
    CheckPackedFile(folder, "film" + std::to_string(n), against, out,
                    format == OutputFormat::kJsonl, tally);
  }
  out.flush();
  if (!out) return report.OutputLost();
  if (!tally.any) {
    return report.Fail(Outcome::kCatalogue,
                       "there is no packed file film1 ... film5 in " + folder.Path());
  }
  if (!tally.allChecked) return StatusOf(Outcome::kCatalogue);
  return StatusOf(tally.allWhole ? Outcome::kDone : Outcome::kNo);
}

}  // namespace film::call
