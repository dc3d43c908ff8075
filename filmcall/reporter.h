// filmcall's reporter: every line a command says goes through it, so that
// every command speaks one way. A result line is "COMMAND: TEXT" on
// standard output; a warning, a note or a refusal is "filmcall: COMMAND:
// TEXT" on standard error; a program command's verdict is the calling
// contract's "COMMAND: done" or "COMMAND: failed (WHY)". Every line is
// shown through Visible (words.h), so no name or text a line echoes can
// steer the terminal. Each class of outcome has one exit status, the same
// for every command (StatusOf).
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>

namespace film::call {

// What became of a command, as its exit status tells it.
enum class Outcome : std::uint8_t {
  // The work is done: the run succeeded, the change was written, find found
  // entries, dupes found no group, check found every file whole.
  kDone,
  // The command's answer is no: find found nothing, dupes found groups,
  // check found a file damaged or different.
  kNo,
  // The change asked for was refused for what the catalogue or the input
  // holds (nothing written), or the program ran and its run failed.
  kRefused,
  // A wrong command line.
  kUsage,
  // The directory, destination or backup named cannot be used.
  kFolder,
  // The catalogue's files are missing, cannot be read, or are between two
  // versions; or a program's input files are not there.
  kCatalogue,
  // Another run works in the folder, or holds the completion cell.
  kBusy,
  // An output (standard output, a file written, a program's files) cannot
  // be written, or a program cannot be found or started.
  kTrouble,
};

// Every outcome, for the tables of the tests and the manual.
inline constexpr std::array<Outcome, 8> kOutcomes = {
    Outcome::kDone,   Outcome::kNo,        Outcome::kRefused, Outcome::kUsage,
    Outcome::kFolder, Outcome::kCatalogue, Outcome::kBusy,    Outcome::kTrouble};

// The exit status of `outcome`: 0 done; 1 no, refused or failed; 2 a wrong
// command line or a command that could not be carried out, as grep and cmp
// give 2 for trouble.
[[nodiscard]] constexpr int StatusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return 0;
    case Outcome::kNo:
    case Outcome::kRefused:
      return 1;
    case Outcome::kUsage:
    case Outcome::kFolder:
    case Outcome::kCatalogue:
    case Outcome::kBusy:
    case Outcome::kTrouble:
      return 2;
  }
  return 2;
}

// The lines of one command, on the streams it was given.
class Reporter {
 public:
  Reporter(std::string_view command, std::ostream& out, std::ostream& err)
      : command_(command), out_(out), err_(err) {}

  // The command's name, as every line begins with it.
  [[nodiscard]] std::string_view Command() const { return command_; }
  // The streams, for a command's own data (find's lines, the listing).
  [[nodiscard]] std::ostream& Out() const { return out_; }
  [[nodiscard]] std::ostream& Err() const { return err_; }

  // "COMMAND: TEXT" on standard output.
  void Result(std::string_view text) const;
  // "filmcall: COMMAND: TEXT" on standard error.
  void Warn(std::string_view text) const;
  // Warn(why); returns StatusOf(outcome).
  [[nodiscard]] int Fail(Outcome outcome, std::string_view why) const;
  // Fail(kUsage, problem), then the usage line `usage` as it is.
  [[nodiscard]] int WrongLine(std::string_view problem, std::string_view usage) const;
  // Fail(kTrouble) for a standard output that could not be written.
  [[nodiscard]] int OutputLost() const;
  // The calling contract's verdict of a program command: "COMMAND: done"
  // on standard output (0), or "COMMAND: failed (WHY)" on standard error
  // with StatusOf(outcome).
  [[nodiscard]] int Done() const;
  [[nodiscard]] int Failed(Outcome outcome, std::string_view why) const;

 private:
  std::string_view command_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace film::call
