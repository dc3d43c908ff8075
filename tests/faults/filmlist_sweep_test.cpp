// Fault sweeps of filmlist over a realistic catalogue, and over one past the
// entry limit: every platform call of a clean run failed in turn with every
// error class it can meet, once and from then on, and a keyboard break at
// the wait that follows a work directory that cannot be made.
//
// One oracle judges every run from its own call log. It walks the log
// through the phases the main flow must go through (open both catalogue
// files, make fil.fil, read the entries into their temporary files, the
// sort's close of film1.inf, join the temporary files into fil.001, remove
// fil.fil, the completion cell) and derives from what the platform answered
// what the run had to show and leave: a file operation that stops on
// failure ends the run with "Runtime error NNN at XXXX:XXXX." and its
// number, leaving fil.fil and exactly the bytes written so far; a work
// directory that cannot be made gives the three console lines and a wait;
// a failed step of the join is silent but keeps the cell unwritten; the
// catalogue files never change, fil.001 is the whole listing whenever the
// cell is written, and no handle or line input is left over.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/new_file.h"
#include "lister/filmlist.h"
#include "tests/faults/sweep.h"
#include "tests/support/access_codes.h"
#include "tests/support/catalogue_model.h"
#include "tests/support/fault_platform.h"
#include "tests/support/memory_platform.h"
#include "catalogue/lines.h"

namespace film::faults {
namespace {

const AccessCode kCode = test::kFilmlistTestCode;
const std::string kCodeText = test::CodeText(kCode);

// Keys 253, 254, 255, 0, 1, then 253 again.
constexpr std::uint8_t kKeyStart = 253;
constexpr std::uint16_t kKeyPeriod = 5;
constexpr std::size_t kEntryLimit = 750;

const std::string kFirst = "film1.inf";
const std::string kSecond = "film2.inf";
const std::string kListing = "fil.001";
const std::string kWork = "fil.fil";
// A new listing a killed run left, which the next run removes.
const std::string kLeftListing(NewFileName("filmlist", kListing, 0x0badcafe).view());
bool IsNewListing(const std::string& name) { return IsNewFileOf(name, "filmlist", kListing); }

std::string TemporaryName(std::size_t entry) { return kWork + "\\" + std::to_string(entry); }

// `text` with each byte that would scramble to CR or 0x1A as line `entry`
// raised by one, so that the line reads back whole.
std::string Clean(std::string text, std::size_t entry) {
  return test::CleanLine(std::move(text), entry, {kKeyStart, kKeyPeriod});
}

std::string Scrambled(const std::vector<std::string>& lines) {
  return test::ScrambledCatalogue(lines, {kKeyStart, kKeyPeriod});
}

// The listing line of two plain texts, with its line end.
std::string Line(const std::string& first, const std::string& second) {
  return test::ExpectedListingLine(first, second) + "\r\n";
}

// The catalogue before a run, the plain texts of its entries, and the
// listing a whole run makes of it.
struct ListScenario {
  std::map<std::string, std::string> files;
  bool workDirectoryThere = false;  // fil.fil is left from an earlier run
  std::vector<std::string> titles;
  std::vector<std::string> notes;
  std::string whole;

  [[nodiscard]] std::string LineOf(std::size_t entry) const {
    const bool noted = notes.size() >= entry;
    return Line(titles.at(entry - 1), noted ? notes.at(entry - 1) : std::string());
  }
};

ListScenario MakeScenario(std::vector<std::string> titles, std::vector<std::string> notes) {
  ListScenario s;
  for (std::size_t n = 1; n <= titles.size(); ++n) titles[n - 1] = Clean(titles[n - 1], n);
  for (std::size_t n = 1; n <= notes.size(); ++n) notes[n - 1] = Clean(notes[n - 1], n);
  s.files = {{kFirst, Scrambled(titles)},
             {kSecond, Scrambled(notes)},
             {kListing, "an old listing, replaced by a whole run\r\n"},
             {kLeftListing, "left by a killed run"}};
  s.titles = std::move(titles);
  s.notes = std::move(notes);
  return s;
}

// A catalogue of twelve entries in code page 437: titles that the title
// sort reorders, a small letter, umlauts, one title longer than the read
// buffer and the sort key, a film2.inf shorter than film1.inf and a note
// longer than its columns; an old listing that a whole run replaces.
ListScenario RealisticScenario() {
  return MakeScenario(
      {"Das Boot", "Aguirre, der Zorn Gottes", "die Blechtrommel", std::string("\x99") + "de Tage",
       "M - Eine Stadt sucht einen M\x94rder",
       std::string("Berlin Alexanderplatz in vierzehn Teilen und einem Epilog, nach dem Roman ") +
           "von Alfred D\x94" + "blin, gedreht in einhundertvierundf\x81nfzig Tagen in K\x94ln",
       "Tage", "Tag", "Am Meer", "Am", "Nosferatu", "Das Cabinet des Dr. Caligari"},
      {"1981, Krieg, 149 Min.", "1972, Abenteuer, 93 Min.", "1979, Drama, 142 Min.", "1990",
       "1931, Krimi, 117 Min.", "1980, Serie, 894 Min., vierzehn Teile und Epilog", "1976", "1985",
       "2001, Komoedie"});
}

// 751 entries: one past the limit, so the listing is made and taken back.
ListScenario OverflowScenario() {
  std::vector<std::string> titles;
  for (std::size_t n = kEntryLimit + 1; n >= 1; --n) titles.push_back("Titel " + std::to_string(n));
  ListScenario s = MakeScenario(std::move(titles), {"erste Notiz"});
  return s;
}

// What the keyboard does at the wait: Enter, a keyboard break, or a break
// noted before the run began; or there is no terminal, so the console text
// goes to standard error and the wait returns at once.
enum class Keys { kEnter, kBreakAtWait, kBreakBeforeStart, kNoTerminal };

std::string KeysName(Keys keys) {
  switch (keys) {
    case Keys::kEnter:
      return "Enter at the wait";
    case Keys::kBreakAtWait:
      return "a break at the wait";
    case Keys::kBreakBeforeStart:
      return "a break before the run";
    case Keys::kNoTerminal:
      return "no terminal";
  }
  return {};
}

// Sets up `s` and `keys` in `memory` and runs filmlist through `platform`,
// the wrapper around it.
int RunFilmlist(MemoryPlatform& memory, FaultPlatform& platform, const ListScenario& s,
                Keys keys) {
  for (const auto& [name, contents] : s.files) memory.AddFile(name, contents);
  if (s.workDirectoryThere) memory.AddDirectory(kWork);
  if (keys == Keys::kBreakAtWait) {
    memory.QueueBreak();
  } else {
    memory.QueueKeys("\r");
  }
  if (keys == Keys::kBreakBeforeStart) memory.RaiseBreak();
  memory.SetTerminalPresent(keys != Keys::kNoTerminal);
  memory.SetCommandTail(kCodeText);
  return FilmlistMain(platform, kCode, {kKeyStart, kKeyPeriod});
}

// The code location every stop reported, by the file operation that failed.
using SiteLocations = std::map<std::string, std::set<std::string>>;

bool IsTemporary(const std::string& name) { return name.starts_with(kWork + "\\"); }

// The oracle of filmlist: walks the call log of one run through the main
// flow and derives from what the platform answered what the run had to show
// and leave, then checks that it did.
class ListWalk {
 public:
  // The run's files, texts and counts are in `platform`, its calls in `calls`.
  ListWalk(const ListScenario& s, Keys keys, const MemoryPlatform& platform,
           const std::vector<Call>& calls)
      : s_(s), keys_(keys), platform_(platform), calls_(calls) {}

  // Judges the run, which ended with exit status `status`; the code location
  // of a stop goes into `sites`.
  Verdict Judge(int status, SiteLocations& sites) {
    for (const auto& [name, contents] : s_.files) {
      if (IsNewListing(name)) present_.insert(name);
    }
    if (Lock()) Opening();
    if (end_ == End::kWhole && work_ != kNoDirectory) Reading();
    if (end_ == End::kWhole && work_ != kNoDirectory) Joining();
    if (end_ == End::kProtocol) {
      Problem("the calls leave the main flow at " +
              (i_ < calls_.size() ? Show(calls_[i_]) : std::string("their end")));
      return {"protocol", problems_};
    }
    Releasing();
    CheckRun(status, sites);
    CheckFiles();
    return {Outcome(status), problems_};
  }

 private:
  enum class End { kWhole, kStopped, kNoWorkDirectory, kLocked, kProtocol };
  enum class Listing { kOld, kMade, kTakenBack };

  void Problem(const std::string& text) { problems_.push_back(text); }

  // Whether the next call is of `op` and, unless `name` is empty, names it.
  [[nodiscard]] bool At(Op op, const std::string& name = {}) const {
    return i_ < calls_.size() && calls_[i_].op == op && (name.empty() || calls_[i_].name == name);
  }
  [[nodiscard]] bool AtClose(FileHandle handle) const {
    return At(Op::kClose) && calls_[i_].handle == handle;
  }

  // A file operation that stops on failure failed: a short write stops
  // with 101, any other failure with its error number.
  void Stop(const Call& call, const std::string& site) {
    end_ = End::kStopped;
    stopSite_ = site;
    const bool shortWrite = call.op == Op::kWrite && call.error == DosError::kNone;
    expectedStatus_ = shortWrite ? 101 : Number(call.error);
  }

  // A removal of a new file: what it found is gone when it succeeded.
  void Removal(const std::string& name) {
    if (!At(Op::kDelete, name)) {
      end_ = End::kProtocol;
      return;
    }
    if (calls_[i_++].error == DosError::kNone) present_.erase(name);
  }

  // The folder lock, then the removal of every new file a killed run may
  // have left. Returns false when the lock was refused: one line on
  // standard error and nothing else.
  bool Lock() {
    if (!At(Op::kLockFolder)) {
      end_ = End::kProtocol;
      return false;
    }
    const DosError error = calls_[i_++].error;
    if (error != DosError::kNone) {
      end_ = End::kLocked;
      err_ = error == DosError::kLockViolation
                 ? "filmlist: another run is working in this folder\n"
                 : "filmlist: the folder could not be locked (error " +
                       std::to_string(Number(error)) + ")\n";
      return false;
    }
    if (!At(Op::kRemoveNewFiles)) {
      end_ = End::kProtocol;
      return false;
    }
    const Call& removal = calls_[i_++];
    if (removal.name != NewFileStems()) Problem("removed new files of " + removal.name);
    if (removal.error == DosError::kNone) present_.clear();
    return true;
  }

  // Opening both catalogue files (each stops on failure) and making fil.fil
  // (its failure is shown, followed by a wait).
  void Opening() {
    if (!At(Op::kOpen, kFirst)) {
      end_ = End::kProtocol;
      return;
    }
    if (const Call& c = calls_[i_++]; c.error != DosError::kNone) return Stop(c, "open film1.inf");
    first_ = calls_[i_ - 1].handle;
    open_.insert(first_);
    if (!At(Op::kOpen, kSecond)) {
      end_ = End::kProtocol;
      return;
    }
    if (const Call& c = calls_[i_++]; c.error != DosError::kNone) return Stop(c, "open film2.inf");
    second_ = calls_[i_ - 1].handle;
    open_.insert(second_);
    if (!At(Op::kMakeDirectory, kWork)) {
      end_ = End::kProtocol;
      return;
    }
    const Call* m = &calls_[i_++];
    madeWork_ = m->error == DosError::kNone;
    if (madeWork_) {
      // The directory just made is opened once; a failure there is shown as
      // a failed make, and the directory stays.
      if (!At(Op::kOpenDirectory, kWork)) {
        end_ = End::kProtocol;
        return;
      }
      m = &calls_[i_++];
      if (m->error == DosError::kNone) {
        work_ = m->handle;
        Permissions();
        return;
      }
      workOpenFailed_ = true;
    }
    end_ = End::kNoWorkDirectory;
    if (keys_ == Keys::kBreakBeforeStart) {
      console_ = "^C\r\n";
    } else {
      console_ = "\r\nError: " + std::to_string(Number(m->error)) +
                 "\r\nVerzeichnis konnte nicht erstelt werden.\r\n";
      if (keys_ == Keys::kBreakAtWait) console_ += "^C\r\n";
      if (keys_ == Keys::kEnter) console_ += "\r\n";
    }
    const bool broken = keys_ == Keys::kBreakAtWait || keys_ == Keys::kBreakBeforeStart;
    expectedStatus_ = broken ? 255 : 0;
  }

  // The permission bits of both catalogue files, which the listing may not
  // exceed; when either cannot be read, the listing is not put in place.
  void Permissions() {
    for (const FileHandle handle : {first_, second_}) {
      if (!At(Op::kPermissionBits) || calls_[i_].handle != handle) {
        end_ = End::kProtocol;
        return;
      }
      const Call& c = calls_[i_++];
      if (c.error != DosError::kNone) return;
      bits_ &= c.result;
    }
    bitsKnown_ = true;
  }

  // Reading: each entry's temporary file is created, written and closed
  // before the next; every failure stops the run. Ends at the sort's close
  // of film1.inf or, without a sort, at the creation of fil.001.
  void Reading() {
    FileHandle temporary = kNoHandle;
    while (end_ == End::kWhole && i_ < calls_.size()) {
      const Call& c = calls_[i_];
      if (c.op == Op::kRead && (c.handle == first_ || c.handle == second_)) {
        ++i_;
        if (c.error != DosError::kNone) {
          Stop(c, c.handle == first_ ? "read film1.inf" : "read film2.inf");
        }
      } else if (c.op == Op::kCreate && IsTemporary(c.name)) {
        ++i_;
        ++entries_;
        if (c.name != TemporaryName(entries_) || temporary != kNoHandle) {
          Problem("created " + c.name + " as entry " + std::to_string(entries_));
        }
        if (c.error != DosError::kNone) {
          Stop(c, "create a temporary file");
        } else {
          temporary = c.handle;
          open_.insert(temporary);
          temporaries_[entries_] = "";
        }
      } else if (c.op == Op::kWrite && temporary != kNoHandle && c.handle == temporary) {
        ++i_;
        temporaries_[entries_] += s_.LineOf(entries_).substr(0, c.result);
        if (c.error != DosError::kNone || c.result < c.size) Stop(c, "write a temporary file");
      } else if (c.op == Op::kClose && temporary != kNoHandle && c.handle == temporary) {
        ++i_;
        open_.erase(temporary);
        temporary = kNoHandle;
        if (c.error != DosError::kNone) Stop(c, "close a temporary file");
      } else if (c.op == Op::kClose && c.handle == first_) {
        ++i_;
        open_.erase(first_);
        if (entries_ == 1) Problem("the sort ran for a single entry");
        if (c.error != DosError::kNone) return Stop(c, "close film1.inf");
        if (!AtClose(second_)) return Problem("the sort did not close film2.inf after film1.inf");
        open_.erase(second_);
        ++i_;
        break;
      } else if (c.op == Op::kCreateReplacement && IsNewListing(c.name)) {
        if (entries_ != 1 && entries_ <= kEntryLimit) Problem("the join began without the sort");
        break;
      } else {
        Problem("found " + Show(c) + " while reading entry " + std::to_string(entries_));
        end_ = End::kProtocol;
      }
    }
    if (end_ == End::kWhole && entries_ != s_.titles.size()) {
      Problem("read " + std::to_string(entries_) + " entries, not " +
              std::to_string(s_.titles.size()));
    }
  }

  // Joining into the new listing: nothing stops the run; any failure but a
  // close or delete of a temporary file keeps the listing from being whole,
  // and only a whole listing within the entry limit is put in place.
  void Joining() {
    if (!At(Op::kCreateReplacement) || !IsNewListing(calls_[i_].name)) {
      end_ = End::kProtocol;
      return;
    }
    const Call& made = calls_[i_++];
    newListing_ = made.name;
    whole_ = made.error == DosError::kNone;
    if (whole_) {
      present_.insert(newListing_);
      listing_ = made.handle;
      open_.insert(listing_);
      whole_ = bitsKnown_;
    }
    if (whole_) {
      if (!At(Op::kLimitPermissions) || calls_[i_].handle != listing_) {
        end_ = End::kProtocol;
        return;
      }
      const Call& limit = calls_[i_++];
      if (limit.size != bits_) Problem("the listing limited to " + std::to_string(limit.size));
      whole_ = limit.error == DosError::kNone;
    }
    for (std::size_t k = 1; k <= entries_ && end_ == End::kWhole; ++k) CopyTemporary();
    if (end_ != End::kWhole) return;
    if (listing_ != kNoHandle) PuttingInPlace();
    if (end_ != End::kWhole) return;
    if (!At(Op::kRemoveDirectory, kWork)) return Problem("fil.fil was not removed after the join");
    workLeft_ = calls_[i_++].error != DosError::kNone;
    // Its handle is closed at once, so that an ending signal noted during
    // the run ends it before the cell can say success.
    if (!At(Op::kCloseDirectory) || calls_[i_].handle != work_) {
      return Problem("fil.fil's handle was not closed after its removal");
    }
    ++i_;
    work_ = kNoDirectory;
    if (entries_ > kEntryLimit) return TakingBack();
    if (!whole_) return;
    if (!At(Op::kCompletionCell))
      return Problem("the completion cell was not written after a whole listing");
    if (const Call& c = calls_[i_++]; c.error != DosError::kNone) {
      err_ = "filmlist: the completion cell could not be written (error " +
             std::to_string(Number(c.error)) + ")\n";
    } else {
      cellWrites_ = 1;
    }
  }

  // A whole listing within the limit: flushed, closed, renamed over fil.001,
  // the folder flushed. Anything else: closed and removed.
  void PuttingInPlace() {
    bool placed = false;
    if (whole_ && entries_ <= kEntryLimit) {
      if (!At(Op::kFlush) || calls_[i_].handle != listing_) {
        return Problem("the new listing was not flushed");
      }
      const bool flushed = calls_[i_++].error == DosError::kNone;
      if (!AtClose(listing_)) return Problem("the new listing was not closed after its flush");
      open_.erase(listing_);
      const bool closed = calls_[i_++].error == DosError::kNone;
      if (flushed && closed) {
        if (!At(Op::kReplace, newListing_)) return Problem("the new listing was not put in place");
        placed = calls_[i_++].error == DosError::kNone;
      }
      if (placed) {
        present_.erase(newListing_);
        listingState_ = Listing::kMade;
        if (!At(Op::kFlushFolder)) return Problem("the folder was not flushed");
        if (calls_[i_++].error != DosError::kNone) whole_ = false;
      }
    } else {
      if (!AtClose(listing_)) return Problem("the new listing was not closed after the join");
      open_.erase(listing_);
      ++i_;
    }
    if (!placed) {
      whole_ = false;
      Removal(newListing_);
    }
  }

  // One temporary file of the join: opened, read and copied into fil.001
  // (the rest of it skipped after a failure), closed, deleted.
  void CopyTemporary() {
    if (!At(Op::kOpen) || !IsTemporary(calls_[i_].name)) {
      end_ = End::kProtocol;
      return;
    }
    const Call& o = calls_[i_++];
    const std::size_t entry = std::stoul(o.name.substr(kWork.size() + 1));
    if (entry < 1 || entry > entries_ || !joined_.insert(entry).second) {
      Problem("joined " + o.name + " out of turn");
    }
    if (o.error != DosError::kNone) {
      whole_ = false;
    } else {
      open_.insert(o.handle);
      bool failed = false;
      for (; i_ < calls_.size(); ++i_) {
        const Call& c = calls_[i_];
        const bool read = c.op == Op::kRead && c.handle == o.handle;
        const bool write = c.op == Op::kWrite && listing_ != kNoHandle && c.handle == listing_;
        if (!read && !write) break;
        if (failed) Problem("the join went on in " + o.name + " after a failure");
        failed = c.error != DosError::kNone || (write && c.result < c.size);
      }
      if (failed) whole_ = false;
      if (!AtClose(o.handle)) return Problem(o.name + " was not closed after its copy");
      open_.erase(o.handle);
      ++i_;
    }
    if (!At(Op::kDelete, o.name)) return Problem(o.name + " was not deleted after its copy");
    if (calls_[i_++].error != DosError::kNone) {
      temporaries_[entry] = s_.LineOf(entry);
    } else {
      temporaries_.erase(entry);
    }
  }

  // Past the entry limit the listing is taken back: opened, closed, deleted.
  void TakingBack() {
    if (At(Op::kOpen, kListing)) {
      const Call& o = calls_[i_++];
      if (o.error == DosError::kNone) {
        if (!AtClose(o.handle)) return Problem("fil.001 was not closed when it was taken back");
        ++i_;
      }
    }
    if (!At(Op::kDelete, kListing)) return Problem("fil.001 was not deleted past the entry limit");
    if (calls_[i_++].error == DosError::kNone) listingState_ = Listing::kTakenBack;
  }

  // What is left of the log is the release of the files still open, each
  // once, and of the work directory's handle. A stop with fil.fil open
  // first removes what it made there: the temporary files 1 to the last
  // entry read, in turn, then fil.fil itself.
  void Releasing() {
    bool workClosed = false;
    const bool removing = end_ == End::kStopped && work_ != kNoDirectory;
    std::size_t deleted = 0;
    bool removeSeen = false;
    for (; i_ < calls_.size(); ++i_) {
      const Call& c = calls_[i_];
      if (removing && !workClosed && !removeSeen && c.op == Op::kDelete && IsTemporary(c.name) &&
          c.name == TemporaryName(deleted + 1) && deleted < entries_) {
        ++deleted;
        if (c.error == DosError::kNone) temporaries_.erase(deleted);
      } else if (removing && !workClosed && !removeSeen && c.op == Op::kRemoveDirectory &&
                 c.name == kWork) {
        removeSeen = true;
        if (deleted != entries_) Problem("fil.fil was removed before its temporary files");
        workRemoved_ = c.error == DosError::kNone;
      } else if (c.op == Op::kCloseDirectory && work_ != kNoDirectory && c.handle == work_ &&
                 !workClosed) {
        workClosed = true;
      } else if (c.op != Op::kClose || open_.erase(c.handle) == 0) {
        Problem("a call after the end: " + Show(c));
      }
    }
    if (work_ != kNoDirectory && !workClosed) Problem("fil.fil's handle was not closed");
    if (removing && !removeSeen) Problem("fil.fil was not removed after the stop");
  }

  // The exit status, the texts, the cell, the handles and the line input.
  void CheckRun(int status, SiteLocations& sites) {
    if (status != expectedStatus_) {
      Problem("exit status " + std::to_string(status) + ", not " + std::to_string(expectedStatus_));
    }
    std::string out;
    if (end_ == End::kStopped) {
      static const std::regex message(
          "Runtime error ([0-9]{3}) at ([0-9A-F]{4}:[0-9A-F]{4})\\.\r\n");
      std::smatch match;
      out = platform_.StdoutText();
      if (!std::regex_match(out, match, message) || std::stoi(match[1].str()) != expectedStatus_) {
        Problem("standard output \"" + out + "\" for a stop at " + stopSite_);
      } else {
        sites[stopSite_].insert(match[2].str());
      }
      if (platform_.StdoutWrites() != static_cast<int>(out.size())) {
        Problem("the run-time error message was not written a character at a time");
      }
    }
    std::string console = console_;
    std::string err = err_;
    if (keys_ == Keys::kNoTerminal) {
      err = console + err;
      console.clear();
    }
    if (platform_.StdoutText() != out)
      Problem("standard output \"" + platform_.StdoutText() + "\"");
    if (platform_.ConsoleText() != console) Problem("console \"" + platform_.ConsoleText() + "\"");
    if (platform_.StderrText() != err) Problem("standard error \"" + platform_.StderrText() + "\"");
    if (platform_.CellWrites() != cellWrites_) {
      Problem("completion cell written " + std::to_string(platform_.CellWrites()) + " times, not " +
              std::to_string(cellWrites_));
    }
    if (platform_.KeyboardFlushes() != (expectedStatus_ == 255 ? 1 : 0))
      Problem("keyboard flushes");
    if (platform_.OpenHandleCount() != 0) {
      Problem(std::to_string(platform_.OpenHandleCount()) + " handles left open");
    }
    if (platform_.BlocksOutstanding() != 0) Problem("heap blocks left");
    if (platform_.InLineInput()) Problem("line input not ended");
  }

  // The files: the catalogue as it was; fil.001 whole, taken back, old or
  // (after a failed join) anything but a success; fil.fil and exactly the
  // temporary bytes the log says are left.
  void CheckFiles() {
    for (const std::string& name : {kFirst, kSecond}) {
      if (platform_.FileText(name) != s_.files.at(name)) Problem(name + " changed");
    }
    const auto listing = platform_.FileContents(kListing);
    const auto old = s_.files.find(kListing);
    const bool listingThere = listingState_ == Listing::kMade ||
                              (listingState_ == Listing::kOld && old != s_.files.end());
    if (listingState_ == Listing::kOld && listingThere &&
        (!listing || Text(*listing) != old->second)) {
      Problem("fil.001 is not as it was before the run");
    } else if (listing.has_value() != listingThere) {
      Problem(listingThere ? "fil.001 is missing" : "fil.001 is left behind");
    } else if (listingState_ == Listing::kMade && Text(*listing) != s_.whole) {
      Problem("fil.001 is not the whole listing");
    }
    const bool workThere = s_.workDirectoryThere ||
                           (end_ == End::kStopped && madeWork_ && !workRemoved_) ||
                           (end_ == End::kWhole && workLeft_) || workOpenFailed_;
    if (platform_.DirectoryExists(kWork) != workThere) {
      Problem(workThere ? "fil.fil is gone" : "fil.fil is left behind");
    }
    std::set<std::string> expected;
    for (const auto& [name, contents] : s_.files) {
      if (name != kListing && name != kLeftListing) expected.insert(name);
    }
    expected.insert(present_.begin(), present_.end());
    if (listingThere) expected.insert(kListing);
    if (workThere) expected.insert(kWork + "/");
    for (const auto& [entry, bytes] : temporaries_) {
      expected.insert(kWork + "/" + std::to_string(entry));
      if (platform_.FileText(TemporaryName(entry)) != bytes) {
        Problem(TemporaryName(entry) + " does not hold what was written to it");
      }
    }
    const std::vector<std::string> now = platform_.Entries();
    if (std::set<std::string>(now.begin(), now.end()) != expected) {
      std::string names;
      for (const std::string& name : now) names += " " + name;
      Problem("the files are" + names);
    }
  }

  // The run's outcome class, from what it did.
  [[nodiscard]] std::string Outcome(int status) const {
    if (status == 255) return "keyboard break";
    if (status != 0) return "run-time error " + std::to_string(status);
    if (platform_.CellWrites() > 0) return "success";
    if (!platform_.ConsoleText().empty() || !platform_.StderrText().empty())
      return "reported failure";
    return "failure shown only by the cell";
  }

  const ListScenario& s_;
  const Keys keys_;
  const MemoryPlatform& platform_;
  const std::vector<Call>& calls_;
  std::size_t i_ = 0;
  std::vector<std::string> problems_;

  End end_ = End::kWhole;
  int expectedStatus_ = 0;
  std::string stopSite_;
  std::string console_;
  std::string err_;
  int cellWrites_ = 0;
  bool madeWork_ = false;
  bool workOpenFailed_ = false;  // made, but its opening failed
  DirectoryHandle work_ = kNoDirectory;
  Listing listingState_ = Listing::kOld;
  bool whole_ = false;
  bool workLeft_ = false;
  bool workRemoved_ = false;  // removed on the way out of a stop
  FileHandle first_ = kNoHandle;
  FileHandle second_ = kNoHandle;
  FileHandle listing_ = kNoHandle;
  std::string newListing_;   // as the run named it
  bool bitsKnown_ = false;   // both catalogue files' permissions were read
  std::size_t bits_ = 0777;  // the permissions both have
  std::size_t entries_ = 0;
  std::map<std::size_t, std::string> temporaries_;  // left behind, with their bytes
  std::set<std::size_t> joined_;
  std::set<FileHandle> open_;
  std::set<std::string> present_;  // new listings there now, by the log
};

Verdict Judge(const ListScenario& s, Keys keys, const MemoryPlatform& memory,
              const FaultPlatform& platform, int status, SiteLocations& sites) {
  return ListWalk(s, keys, memory, platform.Calls()).Judge(status, sites);
}

// Every case of the sweep over the calls of `clean` numbered `first` to
// `last` (from 1); a case that meets the work directory's wait is run again
// with a keyboard break there and without a terminal. Each run but the one
// with a break, which may end before the faulted call, must have met its
// fault.
void Sweep(const ListScenario& s, const std::vector<Call>& clean, std::size_t first,
           std::size_t last, Figures& figures, SiteLocations& sites) {
  for (const FaultCase& c : CasesFor(clean)) {
    if (c.n < first || c.n > last) continue;
    for (const Keys keys : {Keys::kEnter, Keys::kBreakAtWait, Keys::kNoTerminal}) {
      MemoryPlatform memory;
      FaultPlatform platform(memory);
      Inject(platform, clean, c);
      const int status = RunFilmlist(memory, platform, s, keys);
      Verdict verdict = Judge(s, keys, memory, platform, status, sites);
      if (keys != Keys::kBreakAtWait) CheckLanded(clean, c, platform.Calls(), verdict);
      figures.Count(verdict, Describe(clean, c) + ", " + KeysName(keys));
      if (keys == Keys::kEnter && memory.KeysLeft() != 0) break;  // the run had no wait
    }
  }
}

// The clean run's calls, after checking that it keeps the oracle's promises;
// fills in the whole listing.
std::vector<Call> CleanCalls(ListScenario& s) {
  MemoryPlatform memory;
  FaultPlatform platform(memory);
  const int status = RunFilmlist(memory, platform, s, Keys::kEnter);
  const auto listing = memory.FileContents(kListing);
  if (listing) s.whole = Text(*listing);
  SiteLocations sites;
  const Verdict verdict = Judge(s, Keys::kEnter, memory, platform, status, sites);
  EXPECT_TRUE(verdict.problems.empty()) << verdict.problems.front();
  return platform.Calls();
}

// Each stopping operation reports one code location of its own (a read of
// film1.inf may stop at the end test or in the line read).
void ExpectOneLocationPerSite(const SiteLocations& sites) {
  std::map<std::string, std::string> owner;
  for (const auto& [site, locations] : sites) {
    EXPECT_LE(locations.size(), site == "read film1.inf" ? 2u : 1u) << site;
    for (const std::string& location : locations) {
      const auto [it, fresh] = owner.emplace(location, site);
      EXPECT_TRUE(fresh) << site << " and " << it->second << " share " << location;
    }
  }
}

TEST(FilmlistFaultSweep, RealisticCatalogue) {
  ListScenario s = RealisticScenario();
  const std::vector<Call> clean = CleanCalls(s);
  // The whole listing holds every entry's line once.
  std::multiset<std::string> lines;
  for (std::size_t n = 1; n <= s.titles.size(); ++n) lines.insert(s.LineOf(n));
  std::multiset<std::string> listed;
  for (std::size_t at = 0; at + 80 <= s.whole.size(); at += 80)
    listed.insert(s.whole.substr(at, 80));
  ASSERT_EQ(listed, lines);
  ASSERT_EQ(s.whole.size(), 80 * s.titles.size());

  Figures figures("filmlist (clean run: " + std::to_string(clean.size()) + " calls)");
  SiteLocations sites;
  Sweep(s, clean, 1, clean.size(), figures, sites);
  figures.Report();
  ExpectOneLocationPerSite(sites);
}

// Past the entry limit: the calls of the 751st entry, the start of the join,
// the removal of the new listing and taking the old one back. The other calls of the 751 entries are those
// the realistic catalogue's sweep fails already; each run here costs 60
// times as much.
TEST(FilmlistFaultSweep, PastTheEntryLimit) {
  ListScenario s = OverflowScenario();
  const std::vector<Call> clean = CleanCalls(s);
  const auto position = [&](Op op, const std::string& name) {
    for (std::size_t n = 1; n <= clean.size(); ++n) {
      if (clean[n - 1].op == op && (name.empty() || clean[n - 1].name == name)) return n;
    }
    return std::size_t{0};
  };
  const std::size_t lastEntry = position(Op::kCreate, TemporaryName(kEntryLimit + 1));
  const std::size_t joinStart = position(Op::kCreateReplacement, {});
  // From the close of the new listing, which is removed, not put in place.
  std::size_t takeBack = 0;
  for (std::size_t n = 1; n <= clean.size(); ++n) {
    if (clean[n - 1].op == Op::kDelete && IsNewListing(clean[n - 1].name)) takeBack = n - 1;
  }
  ASSERT_GT(lastEntry, 2u);
  ASSERT_GT(joinStart, lastEntry);
  ASSERT_GT(takeBack, joinStart);

  Figures figures("filmlist past the entry limit (calls " + std::to_string(lastEntry - 2) + " to " +
                  std::to_string(joinStart) + " and " + std::to_string(takeBack) + " to " +
                  std::to_string(clean.size()) + " of the clean run)");
  SiteLocations sites;
  Sweep(s, clean, lastEntry - 2, joinStart, figures, sites);
  Sweep(s, clean, takeBack, clean.size(), figures, sites);
  figures.Report();
  ExpectOneLocationPerSite(sites);
}

// The one console wait of filmlist, after fil.fil is found left from a
// stopped run or cannot be made: Enter, a break at the wait, and a break
// noted before the run, which is acted upon at the first line shown.
TEST(FilmlistBreakSweep, TheWorkDirectoryWait) {
  Figures figures("filmlist keyboard break");
  SiteLocations sites;
  for (const bool leftOver : {true, false}) {
    ListScenario s = RealisticScenario();
    s.workDirectoryThere = leftOver;
    for (const Keys keys :
         {Keys::kEnter, Keys::kBreakAtWait, Keys::kBreakBeforeStart, Keys::kNoTerminal}) {
      MemoryPlatform memory;
      FaultPlatform platform(memory);
      if (!leftOver) {
        platform.InjectFault(
            {.op = Op::kMakeDirectory, .nth = 1, .error = DosError::kWriteProtected});
      }
      const int status = RunFilmlist(memory, platform, s, keys);
      const std::string how = leftOver ? "fil.fil left over" : "fil.fil on a write-protected disk";
      figures.Count(Judge(s, keys, memory, platform, status, sites), how + ", " + KeysName(keys));
    }
  }
  figures.Report();
}

}  // namespace
}  // namespace film::faults
