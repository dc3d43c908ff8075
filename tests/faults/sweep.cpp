// Error classes, fault injection by case, and the figures of a sweep.
#include "tests/faults/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/new_file.h"

namespace film::faults {
namespace {

// The file services a persistent fault takes down together: every operation
// but the heap and the completion cell, which live apart from the disk.
constexpr auto kFileServices = [] {
  // Uses the value of kAny as the number of operations, so the enumerators have to count up from 0
  // without gaps and kAny has to come last.
  constexpr std::size_t kOps = static_cast<std::size_t>(Op::kAny);
  // The 2 is the number of operations the loop leaves out. Leaving out a further one means raising
  // it too, or the unused last slot would stay at the operation whose value is 0 and list it
  // twice.
  std::array<Op, kOps - 2> services{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < kOps; ++i) {
    const auto op = static_cast<Op>(i);
    // The table is built at compile time, so an index past its end in at() stops the build instead
    // of throwing in a run.
    if (op != Op::kAllocate && op != Op::kCompletionCell) services.at(count++) = op;
  }
  return services;
}();

// Runs that broke a promise and are reported in full.
constexpr std::size_t kReportedBroken = 12;

// How many calls of `op` the clean run made before call n.
std::uint64_t CallsBefore(const std::vector<Call>& clean, std::size_t n, Op op) {
  // Since n counts from 1, call n itself sits at clean[n - 1] and is not counted: for n = 3 the
  // loop looks at clean[0] and clean[1]. Writing i + 1 < n instead of i < n - 1 also keeps n = 0
  // from wrapping around.
  std::uint64_t count = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) count += clean[i].op == op ? 1 : 0;
  return count;
}

// Rounds down, so a write of 1 byte stores 0 and one of 8188 stores 4094. For a write of at least
// one byte the result is below the size asked for, which is how CheckLanded recognises a short
// write.
std::size_t HalfOf(const Call& call) { return call.size / 2; }

// An outcome as a property name: letters and digits, the rest '_'.
std::string PropertyName(const std::string& outcome) {
  // "run-time error 152" becomes "run_time_error_152". Outcomes that differ only in punctuation
  // would end up under the same name.
  std::string name = outcome;
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) c = '_';
  }
  return name;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// an operation is added. The views refer to string literals and stay valid for the whole run.
std::string_view OpName(Op op) {
  switch (op) {
    case Op::kOpen:
      return "open";
    case Op::kCreate:
      return "create";
    case Op::kRead:
      return "read";
    case Op::kWrite:
      return "write";
    case Op::kSeek:
      return "seek";
    case Op::kClose:
      return "close";
    case Op::kDelete:
      return "delete";
    case Op::kMakeDirectory:
      return "make directory";
    case Op::kRemoveDirectory:
      return "remove directory";
    case Op::kCreateReplacement:
      return "create replacement";
    case Op::kFlush:
      return "flush";
    case Op::kReplace:
      return "replace";
    case Op::kFlushFolder:
      return "flush folder";
    case Op::kSameFile:
      return "same file";
    case Op::kReadOnlyAttribute:
      return "read-only attribute";
    case Op::kLockFolder:
      return "lock folder";
    case Op::kAllocate:
      return "allocate";
    case Op::kCompletionCell:
      return "completion cell";
    case Op::kOpenDirectory:
      return "open directory";
    case Op::kCloseDirectory:
      return "close directory";
    case Op::kPermissionBits:
      return "permission bits";
    case Op::kLimitPermissions:
      return "limit permissions";
    case Op::kRemoveNewFiles:
      return "remove new files";
    case Op::kAny:
      break;
  }
  return "any";
}

std::string Show(const Call& call) {
  std::string text(OpName(call.op));
  if (!call.name.empty()) text += " " + call.name;
  if (call.handle != kNoHandle) text += " handle " + std::to_string(call.handle);
  return text;
}

// A write gets seven classes (the six DOS errors and the short write), an allocation gets one, and
// every other operation gets the six DOS errors.
std::vector<ErrorClass> ClassesFor(Op op) {
  if (op == Op::kAllocate) return {{FaultKind::kHeap, DosError::kNone}};
  std::vector<ErrorClass> classes;
  for (const DosError error : kDosErrors) {
    classes.push_back({FaultKind::kDosError, error});
  }
  if (op == Op::kWrite) classes.push_back({FaultKind::kShortWrite, DosError::kNone});
  return classes;
}

// The cases come in call order, then class order, the transient one before the persistent one. A
// clean run of one write and one allocation gives 7 * 2 + 1 * 2 = 16 cases.
std::vector<FaultCase> CasesFor(const std::vector<Call>& clean) {
  std::vector<FaultCase> cases;
  for (std::size_t n = 1; n <= clean.size(); ++n) {
    for (const ErrorClass& errorClass : ClassesFor(clean[n - 1].op)) {
      for (const bool persistent : {false, true}) {
        cases.push_back({n, errorClass, persistent});
      }
    }
  }
  return cases;
}

// cppcheck-suppress constParameter ; InjectFault changes the platform
void Inject(FaultPlatform& platform, const std::vector<Call>& clean, const FaultCase& c) {
  // at() throws for a case that does not belong to this clean run, including n = 0, where n - 1
  // wraps to the largest value.
  const Call& target = clean.at(c.n - 1);
  // Turns the position in the whole run into a count per operation, which is what a fault is aimed
  // by. With the calls open, write, write and c.n = 3, a write gives 1 + 1 = 2, while a read, not
  // yet called, gives 0 + 1 = 1: its first call from there on.
  const auto nthOf = [&](Op op) { return CallsBefore(clean, c.n, op) + 1; };
  switch (c.errorClass.kind) {
    case FaultKind::kHeap:
      platform.InjectFault(
          {.op = Op::kAllocate, .nth = nthOf(Op::kAllocate), .persistent = c.persistent});
      return;
    case FaultKind::kShortWrite:
      platform.InjectFault({.op = Op::kWrite,
                            .nth = nthOf(Op::kWrite),
                            .shortWrite = true,
                            .shortCount = HalfOf(target)});
      // Two faults are needed, as the counts differ: call n still stores half, and the second
      // fault starts one write later and stores nothing.
      if (c.persistent) {
        platform.InjectFault({.op = Op::kWrite,
                              .nth = nthOf(Op::kWrite) + 1,
                              .persistent = true,
                              .shortWrite = true,
                              .shortCount = 0});
      }
      return;
    case FaultKind::kDosError:
      // The completion cell is not among kFileServices, so the loop below would never reach it. A
      // persistent case on it therefore fails that single call, just as a transient one does.
      if (!c.persistent || target.op == Op::kCompletionCell) {
        platform.InjectFault(
            {.op = target.op, .nth = nthOf(target.op), .error = c.errorClass.error});
        return;
      }
      // Each service has its own starting count, so the calls before call n still work, call n
      // fails, and so does the next call of whichever service follows it.
      for (const Op op : kFileServices) {
        platform.InjectFault(
            {.op = op, .nth = nthOf(op), .error = c.errorClass.error, .persistent = true});
      }
      return;
  }
}

// The checks run from coarse to fine (was the call reached, is it the same operation, did it
// answer as injected) and stop at the first miss, so a run gets at most one problem here. The
// outcome is left alone.
void CheckLanded(const std::vector<Call>& clean, const FaultCase& c,
                 const std::vector<Call>& faulted, Verdict& verdict) {
  const Call& target = clean.at(c.n - 1);
  const std::string missed = "the fault missed call " + std::to_string(c.n) + ": ";
  // Has to come before faulted[c.n - 1] is read, since that index is not checked.
  if (faulted.size() < c.n) {
    verdict.problems.push_back(missed + "the run made only " + std::to_string(faulted.size()) +
                               " calls");
    return;
  }
  const Call& call = faulted[c.n - 1];
  // With another operation in this place the two runs have already parted, and comparing the
  // answers would mean nothing.
  if (call.op != target.op) {
    verdict.problems.push_back(missed + "it was " + Show(call) + ", not " + Show(target));
    return;
  }
  const std::string shown = missed + Show(call);
  switch (c.errorClass.kind) {
    case FaultKind::kDosError:
      if (call.error != c.errorClass.error) {
        verdict.problems.push_back(shown + " gave error " + std::to_string(Number(call.error)) +
                                   ", not " + std::to_string(Number(c.errorClass.error)));
      }
      return;
    case FaultKind::kShortWrite:
      // For a write, result is the number of bytes stored; for an allocation, below, it is the
      // size of the block, where 0 means none was given.
      if (call.result >= call.size) {
        verdict.problems.push_back(shown + " stored all " + std::to_string(call.size) + " bytes");
      }
      return;
    case FaultKind::kHeap:
      if (call.result != 0) {
        verdict.problems.push_back(shown + " got a block of " + std::to_string(call.result) +
                                   " bytes");
      }
      return;
  }
}

// The size is shown for reads, writes and allocations alone, and a name or handle only where the
// call has one.
std::string Describe(const std::vector<Call>& clean, const FaultCase& c) {
  const Call& target = clean.at(c.n - 1);
  std::string text = "call " + std::to_string(c.n) + " (" + std::string(OpName(target.op));
  if (!target.name.empty()) text += " " + target.name;
  if (target.handle != kNoHandle) text += ", handle " + std::to_string(target.handle);
  if (target.op == Op::kRead || target.op == Op::kWrite || target.op == Op::kAllocate) {
    text += ", " + std::to_string(target.size) + " bytes";
  }
  text += "): ";
  switch (c.errorClass.kind) {
    case FaultKind::kHeap:
      text += "heap failure";
      break;
    case FaultKind::kShortWrite:
      text += "short write (disk full)";
      break;
    case FaultKind::kDosError:
      text += "error " + std::to_string(Number(c.errorClass.error));
      break;
  }
  text += c.persistent ? " from here on" : " once";
  return text;
}

// Each run counts towards the total and its outcome, broken or not. The full text is kept only for
// the first kReportedBroken broken runs, which bounds the report when one fault breaks nearly
// everything.
void Figures::Count(const Verdict& verdict, const std::string& description) {
  const std::string& outcome = verdict.outcome;
  const std::vector<std::string>& problems = verdict.problems;
  ++runs_;
  ++outcomes_[outcome];
  if (problems.empty()) return;
  ++broken_;
  if (firstBroken_.size() < kReportedBroken) {
    std::string text = description + " [" + outcome + "]";
    for (const std::string& problem : problems) text += "\n    " + problem;
    firstBroken_.push_back(text);
  }
}

// The summary is printed and flushed before any failure is raised, so the figures appear even for
// a failing sweep. The outcomes come in alphabetical order, as the map keeps them.
void Figures::Report() const {
  std::string summary = sweep_ + ": " + std::to_string(runs_) + " runs";
  for (const auto& [outcome, count] : outcomes_) {
    summary += "; " + outcome + " " + std::to_string(count);
  }
  summary += "; runs that broke a promise " + std::to_string(broken_);
  std::printf("[ figures  ] %s\n", summary.c_str());
  (void)std::fflush(stdout);
  ::testing::Test::RecordProperty("runs", static_cast<int>(runs_));
  for (const auto& [outcome, count] : outcomes_) {
    ::testing::Test::RecordProperty(PropertyName(outcome), static_cast<int>(count));
  }
  ::testing::Test::RecordProperty("broken", static_cast<int>(broken_));
  // ADD_FAILURE does not end the function, so every kept text is reported.
  for (const std::string& text : firstBroken_) ADD_FAILURE() << text;
  // With 15 broken runs, 12 are reported in full and this adds one line for the other 3.
  if (broken_ > firstBroken_.size()) {
    ADD_FAILURE() << (broken_ - firstBroken_.size()) << " more runs broke a promise";
  }
}

// The order is part of the result, because it is compared as one string: five filmpack stems for
// each suffix, then the filmlist one, with a single space between stems and none at the end.
std::string NewFileStems() {
  std::string stems;
  for (const char* suffix : {"", ".inf"}) {
    for (int n = 1; n <= 5; ++n) {
      const std::string output = "film" + std::to_string(n) + suffix;
      stems += std::string(NewFileStem("filmpack", output).view()) + " ";
    }
  }
  return stems + std::string(NewFileStem("filmlist", "fil.001").view());
}

bool IsNewFileOf(const std::string& name, std::string_view program, std::string_view output) {
  // The stem is copied into a string of its own because view() refers to a temporary that is gone
  // after this statement.
  const std::string stem(NewFileStem(program, output).view());
  // The exact length is checked first, so the tag is neither cut short nor followed by anything,
  // and the iterator arithmetic below stays inside the name.
  if (name.size() != stem.size() + kNewFileTagDigits || !name.starts_with(stem)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The iterator pair selects the range constructor, so zero bytes are kept and do not end the text.
std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace film::faults
