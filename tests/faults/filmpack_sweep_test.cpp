// Fault sweeps of filmpack: packen, enpacken and test over a realistic film
// set, failing every platform call of a clean run in turn with every error
// class it can meet, once and from then on, and a keyboard break at every
// console wait.
//
// One oracle judges every run from its own call log: it walks the log as
// the program must make it (the folder lock, the removal of new files left
// by a killed run, then pair by pair: open the input; on failure the
// message and a wait; for an unpack the input's read-only attribute; the
// check that the output is not the input; the new file, allocate, the
// engine's seek, reads and writes, close the input, then flush, close and
// rename the new file, or close and remove it; after the last pair the
// folder's flush) and derives from what the platform answered what the run
// had to show and leave: the exit status, the completion cell (only when
// every pair came out whole), the console and standard-output text, every
// file of the film set (an input never changes; an output is exactly the
// new result when its new file was put in place and exactly as before
// otherwise), no new file left behind unless its removal failed, and no
// handle, block or line input left over.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/new_file.h"
#include "engine/engine.h"
#include "packer/filmpack.h"
#include "tests/faults/sweep.h"
#include "tests/support/access_codes.h"
#include "tests/support/fault_platform.h"
#include "tests/support/memory_platform.h"

namespace film::faults {
namespace {

const AccessCode kCode = test::kFilmpackTestCode;
const std::string kCodeText = test::CodeText(kCode);

constexpr std::size_t kPairs = 5;
constexpr std::size_t kCompressBlock = 40'975;
constexpr std::size_t kExpandBlock = 24'591;
constexpr std::string_view kHeapStop = "Runtime error 203 at 0001:0042.\r\n";
constexpr std::string_view kNotFound = " Datei nicht gefunden\r\n";

std::string TextName(std::size_t pair) { return "film" + std::to_string(pair + 1) + ".inf"; }
std::string PackedName(std::size_t pair) { return "film" + std::to_string(pair + 1); }
// A new file for `output` that a killed run left.
std::string NewName(const std::string& output) {
  return std::string(NewFileName("filmpack", output, 0x0badcafe).view());
}
// True when `name` is a new file of filmpack for any output of the film set.
bool IsAnyNewFile(const std::string& name) {
  for (std::size_t pair = 0; pair < kPairs; ++pair) {
    if (IsNewFileOf(name, "filmpack", TextName(pair)) ||
        IsNewFileOf(name, "filmpack", PackedName(pair))) {
      return true;
    }
  }
  return false;
}


// Catalogue-like text of exactly `size` bytes: numbered lines of pseudo-random
// words, which pack to about half their size.
std::string CatalogueText(std::uint32_t seed, std::size_t size) {
  std::string text;
  for (std::size_t line = 1; text.size() < size; ++line) {
    text += "Film " + std::to_string(line) + ";";
    for (int word = 0; word < 6; ++word) {
      seed = seed * 1103515245u + 12345u;
      const std::size_t length = 3 + (seed >> 16) % 7;
      text += ' ';
      for (std::size_t j = 0; j < length; ++j) {
        seed = seed * 1103515245u + 12345u;
        text += static_cast<char>('a' + (seed >> 16) % 26);
      }
    }
    text += "\r\n";
  }
  text.resize(size);
  return text;
}

// The film set before a run (a missing file has no entry), the command, and
// what a whole run makes of each pair's output.
struct PackScenario {
  std::string command;
  std::map<std::string, std::string> files;
  std::array<std::string, kPairs> whole;
};

bool Walks(const PackScenario& s) { return s.command == "packen" || s.command == "enpacken"; }
bool Packs(const PackScenario& s) { return s.command == "packen"; }
std::string InputOf(const PackScenario& s, std::size_t pair) {
  return Packs(s) ? TextName(pair) : PackedName(pair);
}
std::string OutputOf(const PackScenario& s, std::size_t pair) {
  return Packs(s) ? PackedName(pair) : TextName(pair);
}

// What the keyboard does at the console waits: Enter at each, except a
// keyboard break at wait `breakAtWait` (from 1; 0 for none), or a break
// noted before the run began. Without a terminal the console text goes to
// standard error and a wait returns at once.
struct Keys {
  std::size_t breakAtWait = 0;
  bool breakBeforeStart = false;
  bool noTerminal = false;
};

// Sets up `s` and `keys` in `memory` and runs filmpack through `platform`,
// the wrapper around it.
int RunFilmpack(MemoryPlatform& memory, FaultPlatform& platform, const PackScenario& s,
                const Keys& keys) {
  for (const auto& [name, contents] : s.files) memory.AddFile(name, contents);
  for (std::size_t wait = 1; wait <= kPairs; ++wait) {
    if (wait == keys.breakAtWait) {
      memory.QueueBreak();
    } else {
      memory.QueueKeys("\r");
    }
  }
  if (keys.breakBeforeStart) memory.RaiseBreak();
  memory.SetTerminalPresent(!keys.noTerminal);
  memory.SetCommandTail(kCodeText + " " + s.command);
  return FilmpackMain(platform, kCode);
}

// What a file of the film set must hold after the run.
struct FileRule {
  enum Kind { kUnchanged, kWhole } kind = kUnchanged;
  std::string whole;
};

// The oracle of filmpack: walks the call log of one run pair by pair as the
// drivers must make it and derives from what the platform answered what the
// run had to show and leave, then checks that it did.
class PackWalk {
 public:
  // The run's files, texts and counts are in `platform`, its calls in `calls`.
  PackWalk(const PackScenario& s, const Keys& keys, const MemoryPlatform& platform,
           const std::vector<Call>& calls)
      : s_(s), keys_(keys), platform_(platform), calls_(calls) {}

  // Judges the run, which ended with exit status `status`.
  Verdict Judge(int status) {
    breakPending_ = keys_.breakBeforeStart;
    for (const auto& [name, contents] : s_.files) {
      if (!IsFilmSet(name)) present_.insert(name);
    }
    const bool locked = !Walks(s_) || Lock();
    for (std::size_t pair = 0; locked && Walks(s_) && pair < kPairs && !ended_; ++pair) {
      if (!Pair(pair)) return {"protocol", problems_};
    }
    if (locked && Walks(s_) && !ended_ && replaced_ > 0) {
      const Call* flush = Next(Op::kFlushFolder, "the flush of the folder");
      if (flush != nullptr && flush->error != DosError::kNone) {
        ++failedPairs_;
        ++blanks_;
        out_ += kDiskErrorMessage;
      }
    }
    const bool recognised = Walks(s_) || s_.command == "test";
    if (locked && recognised && !ended_ && failedPairs_ == 0) Cell();
    for (; i_ < calls_.size(); ++i_) Problem("a call after the end: " + Show(calls_[i_]));
    CheckRun(status);
    CheckFiles();
    return {Outcome(status), problems_};
  }

 private:
  void Problem(const std::string& text) { problems_.push_back(text); }

  // The next call, when it is of `op`; else nullptr and a problem.
  const Call* Next(Op op, const std::string& what) {
    if (i_ >= calls_.size()) {
      Problem("the calls end where " + what + " is due");
      return nullptr;
    }
    const Call& call = calls_[i_++];
    if (call.op != op) {
      Problem("found " + Show(call) + " where " + what + " is due");
      return nullptr;
    }
    return &call;
  }

  static bool IsFilmSet(const std::string& name) {
    for (std::size_t pair = 0; pair < kPairs; ++pair) {
      if (name == TextName(pair) || name == PackedName(pair)) return true;
    }
    return false;
  }

  // A removal of a new file: what it found is gone when it succeeded.
  void Removal(const std::string& name, const std::string& what) {
    const Call* remove = Next(Op::kDelete, what);
    if (remove == nullptr) return;
    if (remove->name != name) Problem("removed " + remove->name + ", not " + name);
    if (remove->error == DosError::kNone) present_.erase(name);
  }

  // The folder lock, then the removal of every new file a killed run may
  // have left. Returns false when the lock was refused: one line on
  // standard error and nothing else.
  bool Lock() {
    const Call* lock = Next(Op::kLockFolder, "the folder lock");
    if (lock == nullptr) return false;
    if (lock->error == DosError::kLockViolation) {
      err_ = "filmpack: another run is working in this folder\n";
      return false;
    }
    if (lock->error != DosError::kNone) {
      err_ = "filmpack: the folder could not be locked (error " +
             std::to_string(Number(lock->error)) + ")\n";
      return false;
    }
    const Call* removal = Next(Op::kRemoveNewFiles, "the removal of left-over new files");
    if (removal != nullptr && removal->name != NewFileStems()) {
      Problem("removed new files of " + removal->name);
    }
    if (removal != nullptr && removal->error == DosError::kNone) {
      std::erase_if(present_, [](const std::string& name) { return IsAnyNewFile(name); });
    }
    return true;
  }

  // A pair that failed before or in the engine, or whose new file was not
  // put in place: one disk-error message, and the output as it was.
  void Failed(const std::string& output) {
    ++failedPairs_;
    ++blanks_;
    out_ += kDiskErrorMessage;
    rules_[output] = {FileRule::kUnchanged, {}};
  }

  // One driver call. Returns false when the log leaves the driver's steps.
  bool Pair(std::size_t pair) {
    const std::string input = InputOf(s_, pair);
    const std::string output = OutputOf(s_, pair);
    const std::string at = "pair " + std::to_string(pair + 1) + ": ";
    const Call* open = Next(Op::kOpen, at + "the open of " + input);
    if (open == nullptr) return false;
    if (open->name != input) Problem(at + "opened " + open->name + ", not " + input);
    if (open->error != DosError::kNone) {
      InputMissing(input);
      return true;
    }
    const FileHandle in = open->handle;
    if (!Packs(s_)) {
      const Call* attribute = Next(Op::kReadOnlyAttribute, at + "the read-only test of " + input);
      if (attribute == nullptr) return false;
      if (attribute->error != DosError::kNone || attribute->result != 0) {
        const Call* close = Next(Op::kClose, at + "the close of " + input);
        if (close == nullptr) return false;
        InputMissing(input);
        return true;
      }
    }
    const Call* same = Next(Op::kSameFile, at + "the same-file check of " + output);
    if (same == nullptr) return false;
    if (same->name != output) Problem(at + "checked " + same->name + ", not " + output);
    if (same->error != DosError::kNone || same->result != 0) {
      const Call* close = Next(Op::kClose, at + "the close of " + input);
      if (close == nullptr) return false;
      Failed(output);
      return true;
    }
    const Call* bits = Next(Op::kPermissionBits, at + "the permissions of " + input);
    if (bits == nullptr) return false;
    if (bits->handle != in) Problem(at + "asked the permissions of " + Show(*bits));
    if (bits->error != DosError::kNone) {
      const Call* close = Next(Op::kClose, at + "the close of " + input);
      if (close == nullptr) return false;
      Failed(output);
      return true;
    }
    const Call* create = Next(Op::kCreateReplacement, at + "the new file for " + output);
    for (int attempt = 1; create != nullptr && create->error == DosError::kFileExists &&
                          attempt < kNewFileAttempts;
         ++attempt) {
      std::string again = at;
      again += "another new file for ";
      again += output;
      create = Next(Op::kCreateReplacement, again);
    }
    if (create == nullptr) return false;
    const std::string newName = create->name;
    if (!IsNewFileOf(newName, "filmpack", output)) {
      Problem(at + "created " + newName + ", no new file of " + output);
    }
    bool created = create->error == DosError::kNone;
    if (created) present_.insert(newName);
    FileHandle made = created ? create->handle : kNoHandle;
    if (created) {
      const Call* limit = Next(Op::kLimitPermissions, at + "the limit of " + newName);
      if (limit == nullptr) return false;
      if (limit->handle != made || limit->size != bits->result) {
        Problem(at + "limited " + Show(*limit) + " to " + std::to_string(limit->size));
      }
      if (limit->error != DosError::kNone) {
        const Call* closeOut = Next(Op::kClose, at + "the close of " + newName);
        if (closeOut != nullptr && closeOut->handle != made) Problem(at + "closed " + Show(*closeOut));
        made = kNoHandle;
      }
    }
    const bool unusable = created && made == kNoHandle;
    if (unusable) created = false;
    const Call* block = Next(Op::kAllocate, at + "the work block");
    if (block == nullptr) return false;
    if (block->size != (Packs(s_) ? kCompressBlock : kExpandBlock)) {
      Problem(at + "a work block of " + std::to_string(block->size) + " bytes");
    }
    if (block->result == 0) {
      out_ += kHeapStop;
      expectedStatus_ = 203;
      ended_ = true;
      openAtEnd_.insert(input);
      if (created) {
        openAtEnd_.insert(newName);
        Removal(newName, at + "the removal of the new file at the stop");
      }
      if (unusable) Removal(newName, at + "the removal of the new file at the stop");
      rules_[output] = {FileRule::kUnchanged, {}};
      return true;
    }
    const bool engineFailed = Engine(at, in, made);
    const Call* closeIn = Next(Op::kClose, at + "the close of " + input);
    if (closeIn != nullptr && closeIn->handle != in) Problem(at + "closed " + Show(*closeIn));
    bool placed = false;
    if (created && !engineFailed) {
      const Call* flush = Next(Op::kFlush, at + "the flush of " + newName);
      if (flush != nullptr && flush->handle != made) Problem(at + "flushed " + Show(*flush));
      const Call* closeOut = Next(Op::kClose, at + "the close of " + newName);
      if (closeOut != nullptr && closeOut->handle != made) Problem(at + "closed " + Show(*closeOut));
      if (flush != nullptr && closeOut != nullptr && flush->error == DosError::kNone &&
          closeOut->error == DosError::kNone) {
        const Call* rename = Next(Op::kReplace, at + "putting " + newName + " in place");
        if (rename != nullptr && rename->name != newName) Problem(at + "put " + rename->name + " in place");
        placed = rename != nullptr && rename->error == DosError::kNone;
        if (placed) present_.erase(newName);
      }
    } else if (created) {
      const Call* closeOut = Next(Op::kClose, at + "the close of " + newName);
      if (closeOut != nullptr && closeOut->handle != made) Problem(at + "closed " + Show(*closeOut));
    }
    if ((created || unusable) && !placed) Removal(newName, at + "the removal of " + newName);
    if (placed) {
      ++replaced_;
      rules_[output] = {FileRule::kWhole, s_.whole[pair]};
    } else {
      Failed(output);
    }
    return true;
  }

  // The input of a pair did not open: its message and a wait, or the break.
  void InputMissing(const std::string& input) {
    ++missingPairs_;
    ++waits_;
    if (breakPending_) {
      console_ += "^C\r\n";
    } else {
      console_ += input + std::string(kNotFound);
      if (waits_ != keys_.breakAtWait) {
        if (!keys_.noTerminal) console_ += "\r\n";
        return;
      }
      console_ += "^C\r\n";
    }
    expectedStatus_ = 255;
    ended_ = true;
  }

  // The engine's calls: the seek to the stream, then reads of the input and
  // writes of the output, none after the first that failed (a short write
  // fails). Returns whether one failed.
  bool Engine(const std::string& at, FileHandle in, FileHandle made) {
    const FileHandle stream = Packs(s_) ? made : in;
    bool failed = false;
    bool seeked = false;
    for (; i_ < calls_.size(); ++i_) {
      const Call& call = calls_[i_];
      if (call.op != Op::kSeek && call.op != Op::kRead && call.op != Op::kWrite) break;
      if (failed) Problem(at + "the engine went on after a failed call: " + Show(call));
      if (call.op == Op::kSeek) {
        if (seeked || call.handle != stream || call.size != 0) {
          Problem(at + "an unexpected seek: " + Show(call));
        }
        seeked = true;
      } else if (!seeked) {
        Problem(at + Show(call) + " before the seek to the stream");
      }
      if (call.op == Op::kRead && call.handle != in) Problem(at + "read " + Show(call));
      if (call.op == Op::kWrite && call.handle != made) Problem(at + "wrote " + Show(call));
      if (call.error != DosError::kNone || (call.op == Op::kWrite && call.result < call.size)) {
        failed = true;
      }
    }
    if (!seeked) Problem(at + "the engine never positioned the stream");
    return failed;
  }

  // The completion cell, due after a recognised command with every pair whole.
  void Cell() {
    const Call* cell = Next(Op::kCompletionCell, "the completion cell");
    if (cell != nullptr && cell->error != DosError::kNone) {
      err_ = "filmpack: the completion cell could not be written (error " +
             std::to_string(Number(cell->error)) + ")\n";
    } else if (cell != nullptr) {
      cellWrites_ = 1;
    }
  }

  // The exit status, the texts, the cell, the handles, the heap and the line
  // input.
  void CheckRun(int status) {
    if (status != expectedStatus_) {
      Problem("exit status " + std::to_string(status) + ", not " + std::to_string(expectedStatus_));
    }
    if (platform_.CellWrites() != cellWrites_) {
      Problem("completion cell written " + std::to_string(platform_.CellWrites()) + " times, not " +
              std::to_string(cellWrites_));
    }
    std::string console = console_;
    std::string err = err_;
    int blanks = blanks_;
    if (keys_.noTerminal) {
      err = console + err;
      console.clear();
      blanks = 0;
    }
    if (platform_.ConsoleText() != console) Problem("console \"" + platform_.ConsoleText() + "\"");
    if (platform_.StdoutText() != out_)
      Problem("standard output \"" + platform_.StdoutText() + "\"");
    if (platform_.StderrText() != err) Problem("standard error \"" + platform_.StderrText() + "\"");
    if (platform_.ScreenBlanks() != blanks) {
      Problem("screen blanked " + std::to_string(platform_.ScreenBlanks()) + " times");
    }
    if (platform_.KeyboardFlushes() != (expectedStatus_ == 255 ? 1 : 0)) {
      Problem("keyboard flushed " + std::to_string(platform_.KeyboardFlushes()) + " times");
    }
    if (expectedStatus_ == 203) {
      // The heap stop: the system closes the current pair's files at exit.
      const std::vector<std::string> names = platform_.OpenFileNames();
      if (std::multiset<std::string>(names.begin(), names.end()) != openAtEnd_) {
        Problem("other files than the current pair's are left open at the stop");
      }
    } else if (platform_.OpenHandleCount() != 0) {
      Problem(std::to_string(platform_.OpenHandleCount()) + " handles left open");
    }
    if (platform_.BlocksOutstanding() != 0 || platform_.ReleaseMismatches() != 0) {
      Problem("heap blocks not released as taken");
    }
    if (platform_.InLineInput()) Problem("line input not ended");
  }

  // Every file of the film set by its rule (unchanged unless a pair's
  // output), and no file outside it.
  void CheckFiles() {
    std::set<std::string> filmSet;
    for (std::size_t pair = 0; pair < kPairs; ++pair) {
      filmSet.insert(TextName(pair));
      filmSet.insert(PackedName(pair));
    }
    for (const std::string& name : filmSet) {
      const auto rule = rules_.find(name);
      const FileRule& r = rule == rules_.end() ? kUnchangedRule : rule->second;
      const auto now = platform_.FileContents(name);
      const auto was = s_.files.find(name);
      switch (r.kind) {
        case FileRule::kUnchanged:
          if (was == s_.files.end() ? now.has_value() : !now || Text(*now) != was->second) {
            Problem(name + " changed");
          }
          break;
        case FileRule::kWhole:
          if (!now || Text(*now) != r.whole) Problem(name + " is not whole");
          break;
      }
    }
    for (const std::string& entry : platform_.Entries()) {
      if (!filmSet.contains(entry) && !present_.contains(entry)) {
        Problem("a file outside the film set: " + entry);
      }
    }
    for (const std::string& name : present_) {
      if (!platform_.FileExists(name)) Problem(name + " is gone, though its removal failed");
    }
  }

  // The run's outcome class, from what it did.
  [[nodiscard]] std::string Outcome(int status) const {
    if (status == 255) return "keyboard break";
    if (status != 0) return "run-time error " + std::to_string(status);
    if (platform_.CellWrites() > 0) {
      return missingPairs_ > 0 ? "success with an input reported missing" : "success";
    }
    if (!platform_.StdoutText().empty() || !platform_.StderrText().empty()) {
      return "reported failure";
    }
    return "failure shown only by the cell";
  }

  static inline const FileRule kUnchangedRule{};

  const PackScenario& s_;
  const Keys& keys_;
  const MemoryPlatform& platform_;
  const std::vector<Call>& calls_;
  std::size_t i_ = 0;
  std::vector<std::string> problems_;

  std::string console_;
  std::string out_;
  std::string err_;
  int expectedStatus_ = 0;
  int cellWrites_ = 0;
  int blanks_ = 0;
  std::size_t failedPairs_ = 0;
  std::size_t replaced_ = 0;
  std::size_t missingPairs_ = 0;
  std::set<std::string> present_;  // new files there now, by the log
  std::size_t waits_ = 0;
  bool ended_ = false;  // the program ended in the middle of the walk
  bool breakPending_ = false;
  std::map<std::string, FileRule> rules_;
  std::multiset<std::string> openAtEnd_;
};

Verdict Judge(const PackScenario& s, const Keys& keys, const MemoryPlatform& memory,
              const FaultPlatform& platform, int status) {
  return PackWalk(s, keys, memory, platform.Calls()).Judge(status);
}

// The film set of a realistic catalogue: a text of three buffers and a bit,
// a small one, an empty one, a missing one and one of exactly one buffer;
// old packed files for the second and the missing pair.
PackScenario PackenScenario() {
  PackScenario s;
  s.command = "packen";
  s.files = {
      {"film1.inf", CatalogueText(1, 20'000)},
      {"film2.inf", CatalogueText(2, 3'000)},
      {"film3.inf", ""},
      {"film5.inf", CatalogueText(5, kEngineBufferSize)},
      {"film2", "an old packed film2"},
      {"film4", "an old packed film4"},
      {NewName("film3"), "left by a killed run"},
  };
  return s;
}

// Runs `s` without faults, checks that it succeeded, and fills in the whole
// outputs from it.
void LearnWholeOutputs(PackScenario& s) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  ASSERT_EQ(RunFilmpack(memory, platform, s, {}), 0);
  ASSERT_EQ(memory.CellWrites(), 1);
  for (std::size_t pair = 0; pair < kPairs; ++pair) {
    const auto contents = memory.FileContents(OutputOf(s, pair));
    if (contents && s.files.contains(InputOf(s, pair))) s.whole[pair] = Text(*contents);
  }
}

// The packed film set of the packen scenario, with stale text files that an
// unpack must replace (the missing pair's stays as it is).
PackScenario EnpackenScenario() {
  PackScenario packen = PackenScenario();
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  EXPECT_EQ(RunFilmpack(memory, platform, packen, {}), 0);
  PackScenario s;
  s.command = "enpacken";
  for (std::size_t pair = 0; pair < kPairs; ++pair) {
    if (const auto packed = memory.FileContents(PackedName(pair)); packed && pair != 3) {
      s.files[PackedName(pair)] = Text(*packed);
      s.whole[pair] = packen.files[TextName(pair)];
    }
    s.files[TextName(pair)] = "stale text of pair " + std::to_string(pair + 1);
  }
  s.files[NewName("film2.inf")] = "left by a killed run";
  return s;
}

// The clean run's calls, after checking that it keeps the oracle's promises.
std::vector<Call> CleanCalls(const PackScenario& s) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  const int status = RunFilmpack(memory, platform, s, {});
  const Verdict verdict = Judge(s, {}, memory, platform, status);
  EXPECT_TRUE(verdict.problems.empty()) << verdict.problems.front();
  return platform.Calls();
}

// Every case of the sweep over `s`. A case that reached a console wait is
// run again without a terminal and, when its fault is transient, with a
// keyboard break at each of its waits (a persistent fault only adds waits
// of the same kind, each a missing input). Each run but those with a break,
// which may end before the faulted call, must have met its fault.
void Sweep(const PackScenario& s, const std::string& name) {
  const std::vector<Call> clean = CleanCalls(s);
  ASSERT_FALSE(clean.empty());
  Figures figures(name + " (clean run: " + std::to_string(clean.size()) + " calls)");
  for (const FaultCase& c : CasesFor(clean)) {
    // Runs the case with `keys`; returns the number of waits it met.
    const auto run = [&](const Keys& keys, const std::string& how) {
      MemoryPlatform memory;
      FaultPlatform platform(memory);
      Inject(platform, clean, c);
      const int status = RunFilmpack(memory, platform, s, keys);
      Verdict verdict = Judge(s, keys, memory, platform, status);
      if (keys.breakAtWait == 0) CheckLanded(clean, c, platform.Calls(), verdict);
      figures.Count(verdict, Describe(clean, c) + how);
      return kPairs - memory.KeysLeft();
    };
    const std::size_t waits = run({}, "");
    if (waits > 0) (void)run({.noTerminal = true}, ", no terminal");
    for (std::size_t wait = 1; wait <= waits && !c.persistent; ++wait) {
      (void)run({.breakAtWait = wait}, ", break at wait " + std::to_string(wait));
    }
  }
  figures.Report();
}

TEST(FilmpackFaultSweep, Packen) {
  PackScenario s = PackenScenario();
  LearnWholeOutputs(s);
  Sweep(s, "filmpack packen");
}

TEST(FilmpackFaultSweep, Enpacken) {
  PackScenario s = EnpackenScenario();
  ASSERT_EQ(s.files.size(), 10u);
  Sweep(s, "filmpack enpacken");
}

TEST(FilmpackFaultSweep, Test) {
  PackScenario s = PackenScenario();
  s.command = "test";
  Sweep(s, "filmpack test");
}

// Two disk errors the engine cannot see, found by the sweep: both were
// once passed over in silence, the first even with the cell written.
TEST(FilmpackFaultRegression, DiskErrorsOutsideTheEngineAreShownAndNoSuccess) {
  struct Case {
    const char* name;
    std::string command;
    std::map<std::string, std::string> files;
    Fault fault;
  };
  const std::vector<Case> cases = {
      {"the packed file cannot be closed",
       "packen",
       {{"film1.inf", CatalogueText(1, 500)}},
       Fault{.op = Op::kClose, .nth = 2, .error = DosError::kDriveNotReady}},
      {"the text file cannot be closed",
       "enpacken",
       {{"film1", std::string("\x00\x83\x04\x04", 4)}},
       Fault{.op = Op::kClose, .nth = 2, .error = DosError::kWriteProtected}},
      {"an empty stream into a text file that cannot be created",
       "enpacken",
       {{"film1", std::string("\x00\x03\x02", 3)}},
       Fault{.op = Op::kCreateReplacement, .nth = 1, .error = DosError::kAccessDenied}},
      {"the packed file cannot be flushed",
       "packen",
       {{"film1.inf", CatalogueText(1, 500)}},
       Fault{.op = Op::kFlush, .nth = 1, .error = DosError::kDeviceFault}},
      {"the packed file cannot be put in place",
       "packen",
       {{"film1.inf", CatalogueText(1, 500)}},
       Fault{.op = Op::kReplace, .nth = 1, .error = DosError::kWriteProtected}},
      {"the folder cannot be flushed after the last output",
       "enpacken",
       {{"film1", std::string("\x00\x83\x04\x04", 4)}},
       Fault{.op = Op::kFlushFolder, .nth = 1, .error = DosError::kDriveNotReady}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform memory;
    FaultPlatform platform(memory);
    for (const auto& [name, contents] : c.files) memory.AddFile(name, contents);
    platform.InjectFault(c.fault);
    memory.QueueKeys("\r\r\r\r");
    memory.SetCommandTail(kCodeText + " " + c.command);
    EXPECT_EQ(FilmpackMain(platform, kCode), 0);
    EXPECT_EQ(memory.StdoutText(), kDiskErrorMessage);
    EXPECT_EQ(memory.ScreenBlanks(), 1);
    EXPECT_EQ(memory.CellWrites(), 0);
    EXPECT_EQ(memory.OpenHandleCount(), 0u);
  }
}

// Another run holds the folder lock: a packen or enpacken run touches no
// file, says so in one line on standard error and writes no cell; test
// takes no lock.
TEST(FilmpackFaultRegression, AFolderLockedByAnotherRunIsLeftAlone) {
  for (const std::string command : {"packen", "enpacken", "test"}) {
    SCOPED_TRACE(command);
    MemoryPlatform memory;
    FaultPlatform platform(memory);
    memory.AddFile("film1.inf", CatalogueText(1, 500));
    memory.AddFile("film1", "an old packed film1");
    memory.AddFile(NewName("film1"), "left by a killed run");
    memory.SetFolderLockHeld(true);
    std::string tail = kCodeText;
    tail += ' ';
    tail += command;
    memory.SetCommandTail(tail);
    EXPECT_EQ(FilmpackMain(platform, kCode), 0);
    const bool locks = command != "test";
    EXPECT_EQ(memory.StderrText(),
              locks ? "filmpack: another run is working in this folder\n" : "");
    EXPECT_EQ(memory.CellWrites(), locks ? 0 : 1);
    EXPECT_EQ(platform.Calls().size(), 1u);
    EXPECT_EQ(platform.Calls().front().op, locks ? Op::kLockFolder : Op::kCompletionCell);
    EXPECT_EQ(memory.FileText("film1"), "an old packed film1");
    EXPECT_EQ(memory.FileText(NewName("film1")), "left by a killed run");
    EXPECT_EQ(memory.ConsoleText() + memory.StdoutText(), "");
  }
}

// A break at each of the five waits of a walk in which no input opens, and
// a break noted before the run, for both walks.
TEST(FilmpackBreakSweep, EveryConsoleWait) {
  Figures figures("filmpack keyboard break");
  for (const std::string command : {"packen", "enpacken"}) {
    PackScenario none;
    none.command = command;
    // No input, and an old output that must stay as it is.
    if (command == "packen") {
      none.files = {{"film3", "an old packed film3"}};
    } else {
      none.files = {{"film4.inf", "an old text"}};
    }
    for (std::size_t wait = 1; wait <= kPairs; ++wait) {
      MemoryPlatform memory;
      FaultPlatform platform(memory);
      const Keys keys{.breakAtWait = wait};
      const int status = RunFilmpack(memory, platform, none, keys);
      figures.Count(Judge(none, keys, memory, platform, status),
                    command + ", no input, break at wait " + std::to_string(wait));
    }
    PackScenario real = command == "packen" ? PackenScenario() : EnpackenScenario();
    if (command == "packen") LearnWholeOutputs(real);
    for (const Keys keys : {Keys{.breakAtWait = 1}, Keys{.breakBeforeStart = true}}) {
      MemoryPlatform memory;
      FaultPlatform platform(memory);
      const int status = RunFilmpack(memory, platform, real, keys);
      figures.Count(
          Judge(real, keys, memory, platform, status),
          command + (keys.breakBeforeStart ? ", break before the run" : ", break at the wait"));
    }
  }
  figures.Report();
}

}  // namespace
}  // namespace film::faults
