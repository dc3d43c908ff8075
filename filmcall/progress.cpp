// The progress line of a program's run: the counts of its files and the
// line drawn on the terminal.
#include "filmcall/progress.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "filmcall/words.h"
#include "platform/posix_retry.h"

namespace film::call {

// Turns what a run's folder holds into one line of text and keeps that line current on standard
// error. A count object looks at the folder anew at each Now(), and ProgressLine::Look passes its
// text through Visible, cuts it to the terminal's width and writes it when it differs from the
// text shown. Once Look finds the terminal not drawable, or End is called, stopped_ keeps anything
// more from being drawn.
WorkFilesCount::WorkFilesCount(files::System& system, int folder, std::string_view command,
                               std::optional<std::uint64_t> entries)
    : system_(system), folder_(folder), command_(command), entries_(entries) {}

// most_ tells the two phases apart: a count at or above it means the files still grow, a lower one
// that they are being joined. After looks of 300 and 750, a count of 700 gives "50 of 750".
std::string WorkFilesCount::Now() {
  const std::string name(kWorkFolder);
  const files::Fd work(system_, system_.OpenAt(folder_, name.c_str(),
                                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK,
                                               0));
  std::size_t count = 0;
  // A failed look leaves most_ alone, so the phase is not lost by it.
  if (!work.Valid() || system_.CountNames(work.get(), kMostWorkFilesCounted, count) != 0) {
    return "";
  }
  if (count >= most_) {
    if (count == 0) return "";
    most_ = count;
    // A count above the known total would read as "760 of 750", so the total is then left out.
    const bool ofAll = entries_.has_value() && count <= *entries_;
    return command_ + ": " + std::to_string(count) +
           (ofAll ? " of " + std::to_string(*entries_) : std::string()) + " entries...";
  }
  return command_ + ": writing " + std::string(kListingName) + ", " +
         std::to_string(most_ - count) + " of " + std::to_string(most_) + " entries...";
}

OutputsCount::OutputsCount(int folder, std::string_view command, std::vector<PairOutput> before,
                           std::vector<std::string> inputs)
    : folder_(folder), command_(command), before_(std::move(before)), inputs_(std::move(inputs)) {}

std::string OutputsCount::Now() {
  const std::vector<std::string> unwritten = UnwrittenOutputs(before_, folder_);
  // Equal sizes are needed because inputs_ is indexed below with a position in before_.
  if (unwritten.empty() || before_.size() != inputs_.size()) return "";
  std::size_t next = 0;
  while (next < before_.size() && before_[next].name != unwritten.front()) ++next;
  if (next == before_.size()) return "";
  // With 5 pairs and 4 unwritten, written is 1 and the line says "(2 of 5)", the pair in work.
  const std::size_t written = before_.size() - unwritten.size();
  return command_ + ": " + inputs_[next] + " (" + std::to_string(written + 1) + " of " +
         std::to_string(before_.size()) + ")...";
}

bool StandardErrorShowsProgress() {
  if (::isatty(STDERR_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  // tcgetpgrp answers only for the controlling terminal.
  return ::tcgetpgrp(STDERR_FILENO) >= 0;
}

bool StandardErrorTerminal::Drawable() {
  termios settings{};
  return ::tcgetpgrp(STDERR_FILENO) == ::getpgrp() &&
         ::tcgetattr(STDERR_FILENO, &settings) == 0 && (settings.c_lflag & ICANON) != 0;
}

std::size_t StandardErrorTerminal::Columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void StandardErrorTerminal::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes, so the loop goes on with the rest; an error drops
    // them silently.
    const ssize_t n = RetryOnInterrupt(::write, STDERR_FILENO, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

// Goes to the start of the cursor's row and clears it.
constexpr std::string_view kClearRow = "\r\x1b[K";

}  // namespace

ProgressLine::ProgressLine(ProgressCount& count, ProgressTerminal& terminal,
                           Clock::time_point start)
    : count_(count), terminal_(terminal), nextLook_(start + kProgressDelay) {}

void ProgressLine::Look(Clock::time_point now) {
  if (stopped_ || now < nextLook_) return;
  if (!terminal_.Drawable()) {
    stopped_ = true;
    return;
  }
  const Clock::time_point before = Clock::now();
  std::string text = Visible(count_.Now());
  const auto took = Clock::now() - before;
  // A count that took 500 ms puts the next look 1 s after now; one of 50 ms leaves the least gap
  // of 200 ms.
  nextLook_ = now + std::max<Clock::duration>(kProgressLookEvery, 2 * took);
  // A line wider than the terminal would wrap, and the clear would reach
  // only its last row.
  if (const std::size_t columns = terminal_.Columns(); columns > 1 && text.size() >= columns) {
    // The last column stays free: at 80 columns a longer text is cut to 79 bytes.
    text.resize(columns - 1);
  }
  if (text.empty() || text == shown_) return;
  terminal_.Write(std::string(kClearRow) + text);
  shown_ = std::move(text);
}

void ProgressLine::End() {
  stopped_ = true;
  // With nothing shown no byte is written, so the destructor's call after an explicit End does
  // nothing.
  if (shown_.empty()) return;
  terminal_.Write(kClearRow);
  shown_.clear();
}

}  // namespace film::call
