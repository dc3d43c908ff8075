// The reporter's lines.
#include "filmcall/reporter.h"

#include "filmcall/words.h"

namespace film::call {

// Puts a command's lines on its two streams and turns each outcome into an exit status. Texts pass
// through Visible and each line is flushed at once, so it is out before the command goes on.
void Reporter::Result(std::string_view text) const {
  out_ << command_ << ": " << Visible(text) << "\n" << std::flush;
}

void Reporter::Warn(std::string_view text) const {
  err_ << "filmcall: " << command_ << ": " << Visible(text) << "\n" << std::flush;
}

int Reporter::Fail(Outcome outcome, std::string_view why) const {
  Warn(why);
  return StatusOf(outcome);
}

// The usage text skips Visible, which keeps its line breaks, so pass only the program's own
// wording.
int Reporter::WrongLine(std::string_view problem, std::string_view usage) const {
  Warn(problem);
  err_ << usage << "\n" << std::flush;
  return StatusOf(Outcome::kUsage);
}

int Reporter::OutputLost() const {
  return Fail(Outcome::kTrouble, "standard output could not be written");
}

int Reporter::Done() const {
  out_ << command_ << ": done\n" << std::flush;
  return StatusOf(Outcome::kDone);
}

int Reporter::Failed(Outcome outcome, std::string_view why) const {
  err_ << command_ << ": failed (" << Visible(why) << ")\n" << std::flush;
  return StatusOf(outcome);
}

}  // namespace film::call
