// The machinery of the fault sweeps: the error classes each platform call
// can meet, turning one case (call N, an error class, transient or from N
// on) into faults of the wrapper around the in-memory platform, and the
// figures a sweep counts.
//
// A sweep runs a command once without faults to learn its calls, then once
// per call N and per error class that call can meet, failing call N alone
// (transient) or call N and every later call of the file services
// (persistent: the disk has gone). The run is deterministic, so call N of a
// faulted run is call N of the clean run, and each run is checked to have
// met its fault there (CheckLanded). What each run must have done is
// judged by one oracle per program (PackWalk in filmpack_sweep_test.cpp,
// ListWalk in filmlist_sweep_test.cpp) from the run's own call log, never
// from a table of cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/fault_platform.h"

namespace film::faults {

using Op = FaultPlatform::Op;
using Call = FaultPlatform::Call;
using Fault = FaultPlatform::Fault;

// What kind of failure a case injects.
enum class FaultKind : std::uint8_t {
  kDosError,    // the call reports a DOS error
  kShortWrite,  // a write stores half of what was asked and reports success
  kHeap,        // the heap cannot supply the block
};

struct ErrorClass {
  FaultKind kind;
  DosError error;  // for kDosError
};

// One run of a sweep: call `n` (from 1) of the clean run meets `errorClass`,
// once or from then on.
struct FaultCase {
  std::size_t n;
  ErrorClass errorClass;
  bool persistent;
};

// The DOS errors every file service of the platform can report: file and
// path not found, no free handle, access denied, write-protected disk, drive
// not ready.
inline constexpr DosError kDosErrors[] = {
    DosError::kFileNotFound, DosError::kPathNotFound,   DosError::kTooManyOpenFiles,
    DosError::kAccessDenied, DosError::kWriteProtected, DosError::kDriveNotReady,
};

// The error classes a call of `op` can meet: the DOS errors for every file
// service and the completion cell, a short write as well for writes, a heap
// failure for allocations.
[[nodiscard]] std::vector<ErrorClass> ClassesFor(Op op);

// Every case of a sweep over the calls of a clean run: each call, each of
// its classes, transient and persistent.
[[nodiscard]] std::vector<FaultCase> CasesFor(const std::vector<Call>& clean);

// Injects the faults of `c` into `platform`, using the clean run's calls to
// aim at call c.n. A persistent DOS error fails every later call of every
// file service (not the heap, not the completion cell, which lives apart); a
// persistent short write stores half of call n's bytes and nothing on every
// later write, as a disk that has filled up; a persistent heap failure fails
// every later allocation.
void Inject(FaultPlatform& platform, const std::vector<Call>& clean, const FaultCase& c);

// "call 17 (write, handle 6, 8188 bytes): error 150 from here on".
[[nodiscard]] std::string Describe(const std::vector<Call>& clean, const FaultCase& c);

// The name of an operation: "write", "make directory".
[[nodiscard]] std::string_view OpName(Op op);

// A call as a problem names it: "write handle 6".
[[nodiscard]] std::string Show(const Call& call);

// What an oracle found of one run: its outcome class ("success", "reported
// failure", "run-time error 152", "keyboard break", ...) and every promise
// it broke (none when the run kept them all).
struct Verdict {
  std::string outcome;
  std::vector<std::string> problems;
};

// Adds to `verdict` a problem when the fault of `c` missed the run whose
// calls are `faulted`: unless call c.n has the clean run's operation and
// answers as injected (the DOS error, fewer bytes than asked for a short
// write, no block for a heap failure). A run that ended before call c.n
// missed it too, so a run stopped early on purpose (a keyboard break) is
// not to be checked.
void CheckLanded(const std::vector<Call>& clean, const FaultCase& c,
                 const std::vector<Call>& faulted, Verdict& verdict);

// The figures of one sweep, printed at its end and recorded as properties
// of its test.
class Figures {
 public:
  explicit Figures(std::string sweep) : sweep_(std::move(sweep)) {}

  // Counts one run, described by `description` in a failure report.
  void Count(const Verdict& verdict, const std::string& description);

  // Prints the figures and records them; reports the first few runs that
  // broke a promise as test failures.
  void Report() const;

 private:
  std::string sweep_;
  std::size_t runs_ = 0;
  std::map<std::string, std::size_t> outcomes_;
  std::size_t broken_ = 0;
  std::vector<std::string> firstBroken_;
};

// The stems of every new file a killed run of either program may have left,
// as the one removal after the folder lock is recorded (joined by ' ').
[[nodiscard]] std::string NewFileStems();

// True when `name` is a name of a new file in which `program` writes
// `output`: its stem and a tag of kNewFileTagDigits lower-case hex digits.
[[nodiscard]] bool IsNewFileOf(const std::string& name, std::string_view program,
                               std::string_view output);

// The bytes of a file of the double as text.
[[nodiscard]] std::string Text(const std::vector<std::uint8_t>& bytes);

}  // namespace film::faults
