// The progress line of a program's run on a terminal: what the run has done
// so far, as its files show it (filmlist's work files in fil.fil, filmpack's
// outputs put in place), drawn on standard error in place and erased at the
// end.
//
// The programs write to the same terminal (their messages, their waits for
// Enter), and filmcall cannot see what they write. So the line keeps to
// these rules, which never let it overwrite or erase a byte of theirs:
// - nothing is drawn in the first second, nor when standard error is no
//   terminal, nor when filmcall is not in the terminal's foreground;
// - a draw is "\r\x1b[K" and the text, the cursor left at its end; it is
//   made again only when the text changes, that is while the program is busy
//   with its files, and a program writes to the terminal only when it stops
//   (its message, a wait for Enter), never while it makes its files;
// - once the terminal is seen in key-by-key mode (a program waiting for
//   Enter) or filmcall out of its foreground, nothing is drawn again;
// - the erase at the end is "\r\x1b[K": it clears the row the cursor is on,
//   which is the progress line, or, after a program's message (every one
//   ends its line), an empty row.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filmcall/folder_state.h"
#include "platform/files.h"

namespace film::call {

// What a run has done so far.
class ProgressCount {
 public:
  ProgressCount() = default;
  ProgressCount(const ProgressCount&) = delete;
  ProgressCount& operator=(const ProgressCount&) = delete;
  virtual ~ProgressCount() = default;
  // The progress as a line's text ("list: 312 of 750 entries..."), or ""
  // when the files tell nothing now.
  [[nodiscard]] virtual std::string Now() = 0;
};

// The most work files counted at one look: the count costs no memory, and
// this bounds its time in a folder that holds far more names.
inline constexpr std::size_t kMostWorkFilesCounted = 4096;

// list: the work files of filmlist in the work folder fil.fil of the folder
// open as `folder`, which is opened at each look without following a link
// and counted without keeping its names (at most kMostWorkFilesCounted).
// `entries` is the number of entries of the catalogue, when known. While
// the files grow, "list: N of ENTRIES entries..."; once they shrink (they
// are joined into the listing), "list: writing fil.001, N of M entries...".
class WorkFilesCount final : public ProgressCount {
 public:
  WorkFilesCount(files::System& system, int folder, std::string_view command,
                 std::optional<std::uint64_t> entries);
  [[nodiscard]] std::string Now() override;

 private:
  files::System& system_;
  int folder_;
  std::string command_;
  std::optional<std::uint64_t> entries_;
  std::size_t most_ = 0;  // the most work files seen at once
};

// pack and unpack: the outputs of `before` (MarkOutputs) that have been put
// in place since, in the folder open as `folder`; `inputs` are the inputs of
// the same pairs, in the same order. "pack: film2.inf (2 of 5)..." names
// the input of the first pair whose output is not yet written.
class OutputsCount final : public ProgressCount {
 public:
  OutputsCount(int folder, std::string_view command, std::vector<PairOutput> before,
               std::vector<std::string> inputs);
  [[nodiscard]] std::string Now() override;

 private:
  int folder_;
  std::string command_;
  std::vector<PairOutput> before_;
  std::vector<std::string> inputs_;
};

// The terminal a progress line is drawn on.
class ProgressTerminal {
 public:
  ProgressTerminal() = default;
  ProgressTerminal(const ProgressTerminal&) = delete;
  ProgressTerminal& operator=(const ProgressTerminal&) = delete;
  virtual ~ProgressTerminal() = default;
  // Whether a line may be drawn now: filmcall is in the terminal's
  // foreground and the terminal is in line mode (no program waits for keys).
  [[nodiscard]] virtual bool Drawable() = 0;
  // Its width in columns (0 when not known).
  [[nodiscard]] virtual std::size_t Columns() = 0;
  // Writes the bytes, as they are.
  virtual void Write(std::string_view bytes) = 0;
};

// Whether standard error may show a progress line: it is filmcall's
// controlling terminal, and TERM is not "dumb" (which cannot clear a line).
[[nodiscard]] bool StandardErrorShowsProgress();

// Standard error as the terminal of a progress line.
class StandardErrorTerminal final : public ProgressTerminal {
 public:
  [[nodiscard]] bool Drawable() override;
  [[nodiscard]] std::size_t Columns() override;
  void Write(std::string_view bytes) override;
};

// The time before the first draw, and the least time between two looks.
inline constexpr std::chrono::milliseconds kProgressDelay{1000};
inline constexpr std::chrono::milliseconds kProgressLookEvery{200};

// One run's progress line, by the rules above.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressLine(ProgressCount& count, ProgressTerminal& terminal, Clock::time_point start);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Erases the line, as End does.
  ~ProgressLine() { End(); }

  // A look at the run at `now`: the line drawn or drawn again by the rules
  // above. A look comes at most every kProgressLookEvery, and at most every
  // twice as long as the last count took (a slow folder is looked at less
  // often).
  void Look(Clock::time_point now);
  // The run has ended: the line erased when one is shown. Nothing is drawn
  // after it.
  void End();

 private:
  ProgressCount& count_;
  ProgressTerminal& terminal_;
  Clock::time_point nextLook_;
  std::string shown_;     // the text shown, "" for none
  bool stopped_ = false;  // nothing is drawn again
};

}  // namespace film::call
