// filmcall show: the listing for a person, through a pager on a terminal.
#include "filmcall/show.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "catalogue/entries.h"
#include "common/film_set.h"
#include "lister/listing_line.h"
#include "lister/text_lines.h"
#include "lister/title_sort.h"
#include "platform/posix_retry.h"
#include "filmcall/cut_catalogue.h"
#include "filmcall/exit_status.h"
#include "filmcall/folder_state.h"
#include "filmcall/ignored_signals.h"
#include "filmcall/words.h"

extern char** environ;

namespace film::call {
namespace {

// The listing filmlist would make: each entry's line with CR LF, as in its
// temporary file, and the title sort's tables. Of a fixed size, whatever
// the catalogue holds.
struct ExpectedListing {
  std::array<std::array<std::uint8_t, kListingWidth + 2>, kEntryLimit> lines{};
  std::array<EntryText, kEntryLimit> keys{};
  std::array<std::int16_t, kEntryLimit> index{};
};

// fil.001 read as a stream and compared, piece by piece, with the bytes
// expected next.
class ListingReader {
 public:
  explicit ListingReader(FolderFile& listing) : listing_(listing) {}

  // True when the next bytes of the listing are `expected`; false when
  // they differ, the listing ends first, or a read fails (Error()).
  [[nodiscard]] bool Expect(std::span<const std::uint8_t> expected) {
    while (!expected.empty()) {
      if (next_ == filled_ && !Fill()) return false;
      const std::size_t count = std::min(expected.size(), filled_ - next_);
      if (!std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(count),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(next_))) {
        return false;
      }
      next_ += count;
      expected = expected.subspan(count);
    }
    return true;
  }
  // True when nothing follows in the listing (false also on a read error).
  [[nodiscard]] bool AtEnd() { return next_ == filled_ && !Fill() && error_ == 0; }
  [[nodiscard]] int Error() const { return error_; }

 private:
  // Reads the next piece; false at the end or on a read error.
  bool Fill() {
    const long long got = listing_.Read(buffer_);
    if (got < 0) error_ = listing_.Error();
    next_ = 0;
    filled_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    return filled_ > 0;
  }

  FolderFile& listing_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  int error_ = 0;
};

constexpr std::array<std::uint8_t, 2> kLineEnd = {kLineEndByte, kLineEndFollower};

// The exit statuses of sh -c for a command it could not find or not run.
constexpr int kShellNotFound = 127;
constexpr int kShellCannotRun = 126;

}  // namespace

int WriteListing(FolderFile& listing, Cp437Converter& converter, const TextSink& sink) {
  if (!listing.Seek(0)) return listing.Error();
  catalogue::FileLines lines(listing);
  std::string piece;
  piece.reserve(kShowPieceSize + 4 * kTextLineMax + 1);
  while (!lines.AtEnd()) {
    converter.AppendTo(lines.Next().view(), piece);
    piece += '\n';
    if (piece.size() >= kShowPieceSize) {
      if (!sink(piece)) return 0;
      piece.clear();
    }
  }
  // What was read before a read error is shown too.
  if (!piece.empty()) (void)sink(piece);
  return lines.Error();
}

ListingComparison CompareWithCatalogue(const CatalogueFolder& folder, FolderFile& listing,
                                       LineKeys keys) {
  constexpr std::array<std::string_view, 2> kNames = {kTitlesName, kNotesName};
  std::array<FolderFile, 2> files;
  const int opened = folder.OpenPair(files);
  // A listing kept without its catalogue has nothing to be out of date with.
  if (files[0].Error() == ENOENT && files[1].Error() == ENOENT) {
    return {ListingMatch::kNoCatalogue, {}, 0};
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!files[f].Found()) return {ListingMatch::kCatalogueUnreadable, kNames[f], files[f].Error()};
  }
  if (opened != 0) return {ListingMatch::kCatalogueUnreadable, kNames[0], opened};
  // As filmlist reads: film1.inf decides how many entries there are, and
  // film2.inf gives an empty line past its end.
  const auto expected = std::make_unique<ExpectedListing>();
  catalogue::EntryReader entries(files[0], files[1], keys);
  std::size_t count = 0;
  ListingLine line;
  TextLine title;
  TextLine note;
  while (!entries.TitlesEnded()) {
    if (count == kEntryLimit) return {ListingMatch::kTooManyEntries, {}, 0};
    (void)entries.Next(title, note);
    ++count;
    expected->keys[count - 1].Assign(title.bytes());
    expected->index[count - 1] = static_cast<std::int16_t>(count);
    BlankListingLine(line);
    FormatListingLine(line, title, note);
    std::array<std::uint8_t, kListingWidth + 2>& stored = expected->lines[count - 1];
    std::copy(line.bytes().begin(), line.bytes().end(), stored.begin());
    std::copy(kLineEnd.begin(), kLineEnd.end(), stored.begin() + kListingWidth);
  }
  int error = 0;
  if (const int failed = entries.Failed(error); failed >= 0) {
    return {ListingMatch::kCatalogueUnreadable, kNames[static_cast<std::size_t>(failed)], error};
  }
  if (count != 1) {
    OrderTitles(std::span(expected->keys).first(count), std::span(expected->index).first(count));
  }

  if (!listing.Seek(0)) return {ListingMatch::kListingUnreadable, {}, listing.Error()};
  ListingReader reader(listing);
  const auto verdict = [&](bool same) -> ListingComparison {
    if (reader.Error() != 0) return {ListingMatch::kListingUnreadable, {}, reader.Error()};
    return {same ? ListingMatch::kSame : ListingMatch::kDifferent, {}, 0};
  };
  for (std::size_t k = 0; k < count; ++k) {
    // The join copies each temporary file by the text-line rules.
    const auto at = static_cast<std::size_t>(expected->index[k] - 1);
    TextLines copied(expected->lines[at]);
    while (!copied.AtEnd()) {
      const TextLine part = copied.Next();
      if (!reader.Expect(part.bytes()) || !reader.Expect(kLineEnd)) return verdict(false);
    }
  }
  return verdict(reader.AtEnd());
}

std::string PagerCommand() {
  const char* pager = std::getenv("PAGER");
  if (pager == nullptr) return "less";
  const std::string command = pager;
  return command == "cat" ? "" : command;
}

bool WriteThroughPager(const std::string& pager, const TextSource& source, int& readError) {
  readError = 0;
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  std::vector<std::string> environment;
  bool haveLess = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
    haveLess = haveLess || std::strncmp(*entry, "LESS=", 5) == 0;
  }
  if (!haveLess) environment.emplace_back("LESS=FRX");
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string shell = "sh";
  std::string flag = "-c";
  std::string command = pager;
  std::array<char*, 4> argv = {shell.data(), flag.data(), command.data(), nullptr};
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int number : {SIGINT, SIGQUIT, SIGTTOU, SIGPIPE}) sigaddset(&defaults, number);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  // A pager left early must not end filmcall, and the keyboard signals are
  // the pager's while it runs (as a shell does for a command it waits for).
  const IgnoredSignals shield({SIGPIPE, SIGINT, SIGQUIT});
  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  if (error != 0) {
    ::close(ends[1]);
    return false;
  }
  readError = source([&](std::string_view piece) {
    std::size_t done = 0;
    while (done < piece.size()) {
      const ssize_t n =
          RetryOnInterrupt(::write, ends[1], piece.data() + done, piece.size() - done);
      if (n <= 0) return false;  // the pager has gone
      done += static_cast<std::size_t>(n);
    }
    return true;
  });
  ::close(ends[1]);
  int status = 0;
  if (RetryOnInterrupt(::waitpid, pid, &status, 0) < 0) return true;
  return !(WIFEXITED(status) &&
           (WEXITSTATUS(status) == kShellNotFound || WEXITSTATUS(status) == kShellCannotRun));
}

namespace {

// The line for standard error after `converter` (code page 437 to the
// locale's set `charset`) has replaced characters the set lacks, e.g.
//   filmcall: show: your locale's character set (ANSI_X3.4-1968) has no ü, ä
//   or ß; they were shown as ?, ? and ss. Set a UTF-8 locale, for example
//   LANG=C.UTF-8
// as one line ending in LF. The characters are named in UTF-8, in the order
// of their bytes, at most kNamedCharacters of them. Empty when nothing was
// replaced.
constexpr std::size_t kNamedCharacters = 10;
std::string ReplacedCharactersNote(const std::string& charset, const Cp437Converter& converter) {
  const std::bitset<256>& replaced = converter.Replaced();
  if (replaced.none()) return {};
  std::string names;
  std::string spellings;
  std::string firstSpelling;
  bool allAlike = true;
  std::size_t named = 0;
  const std::size_t count = std::min(replaced.count(), kNamedCharacters);
  for (std::size_t byte = 0; byte < replaced.size() && named < count; ++byte) {
    if (!replaced.test(byte)) continue;
    const std::string_view separator =
        named == 0 ? "" : (named + 1 == count && replaced.count() <= count ? " or " : ", ");
    const std::string_view spellingSeparator =
        named == 0 ? "" : (named + 1 == count && replaced.count() <= count ? " and " : ", ");
    const auto asByte = static_cast<std::uint8_t>(byte);
    names += separator;
    names += catalogue::kCp437Utf8[asByte].view();
    const std::string_view spelling = converter.Spelling(asByte);
    spellings += spellingSeparator;
    spellings += spelling;
    if (named == 0) firstSpelling = spelling;
    allAlike = allAlike && spelling == firstSpelling;
    ++named;
  }
  if (replaced.count() > count) {
    names += " and " + std::to_string(replaced.count() - count) + " other characters";
    spellings += " and so on";
  }
  const bool one = replaced.count() == 1;
  return "your locale's character set (" + charset + ") has no " + names + "; " +
         (one ? "it was" : "they were") + " shown as " + (allAlike ? firstSpelling : spellings) +
         ". Set a UTF-8 locale, for example LANG=C.UTF-8";
}

// Why filmcall list cannot make fil.001 in `folder` and what to do
// instead, as "; " and a clause; "" when it can. Past the entry limit
// filmlist makes no listing; a folder this user cannot write in takes none.
std::string WhyListCannot(const CatalogueFolder& folder) {
  const std::optional<std::uint64_t> lines = CountCatalogueLines(folder.Descriptor(), kTitlesName);
  if (lines && *lines > kEntryLimit) {
    return "; " + std::string(kTitlesName) + " has " + std::to_string(*lines) +
           " entries, and filmcall list makes no listing of more than " +
           std::to_string(kEntryLimit) + ": find, export and dupes read the catalogue whole";
  }
  const Unwritable unwritable = WhyUnwritable(folder.Descriptor(), folder.Path(), folder.Path());
  if (unwritable.why.empty()) return "";
  return "; filmcall list cannot make it there: " + unwritable.why + "; " + unwritable.remedy;
}

// The line on standard error when there is no fil.001.
int SayNoListing(const CatalogueFolder& folder, const Reporter& report) {
  struct stat info {};
  const bool titles = folder.Stat(kTitlesName, info);
  const bool notes = folder.Stat(kNotesName, info);
  const bool packed =
      folder.Stat(kFilmSet[0].packedFile, info) || folder.Stat(kFilmSet[1].packedFile, info);
  const std::string& where = folder.Path();
  std::string why;
  if (titles && notes) {
    why = "there is no listing fil.001 in " + where;
    const std::string cannot = WhyListCannot(folder);
    why += cannot.empty() ? "; make it with: filmcall list " + ShellQuoted(where) : cannot;
  } else if (titles || notes) {
    why = "there is no listing fil.001 in " + where + ", and " +
          std::string(titles ? kNotesName : kTitlesName) + " is missing beside " +
          std::string(titles ? kTitlesName : kNotesName) + " to make one from";
  } else if (packed) {
    why = "there is no listing fil.001 in " + where +
          ", and its catalogue is packed; unpack and list it with: filmcall unpack " +
          ShellQuoted(where) + " && filmcall list " + ShellQuoted(where);
  } else {
    why = "there is no catalogue in " + where + ": no " + std::string(kTitlesName) + ", " +
          std::string(kNotesName) + " or fil.001";
  }
  return report.Fail(Outcome::kCatalogue, why);
}

// The warning of a listing of `folder` that does not match its catalogue,
// without prefix; "" when it matches or there is nothing to compare with.
std::string MismatchWarning(const CatalogueFolder& folder, const ListingComparison& comparison) {
  switch (comparison.match) {
    case ListingMatch::kSame:
    case ListingMatch::kNoCatalogue:
    case ListingMatch::kListingUnreadable:
      return "";
    case ListingMatch::kDifferent: {
      const std::string cannot = WhyListCannot(folder);
      return "fil.001 does not match " + std::string(kTitlesName) + " and " +
             std::string(kNotesName) + " and may be out of date" +
             (cannot.empty() ? " (filmcall list makes it anew)" : cannot);
    }
    case ListingMatch::kTooManyEntries:
      return "fil.001 is out of date: " + std::string(kTitlesName) + " holds more than " +
             std::to_string(kEntryLimit) +
             " entries, and filmcall list makes no listing of so many";
    case ListingMatch::kCatalogueUnreadable:
      return "fil.001 could not be compared with " + std::string(kTitlesName) + " and " +
             std::string(kNotesName) + " and may be out of date: " +
             std::string(comparison.name) + " cannot be read (" +
             std::strerror(comparison.error) + ")";
  }
  return "";
}

}  // namespace

int ShowFolder(const CatalogueFolder& folder, LineKeys keys,
               bool pagerAllowed, const Reporter& report) {
  std::ostream& out = report.Out();
  FolderFile listing = folder.Open("fil.001");
  if (!listing.Found()) {
    if (listing.Error() == ENOENT) return SayNoListing(folder, report);
    return report.Fail(Outcome::kCatalogue, "fil.001 in " + folder.Path() +
                                                " cannot be read: " + ReadProblem(listing));
  }
  const std::string charset = catalogue::LocaleCharset();
  Cp437Converter converter(charset);
  Cp437Converter fallback("UTF-8");
  // A set the C library cannot convert to gets UTF-8, which never fails.
  Cp437Converter& use = converter.Ready() ? converter : fallback;
  const auto readFailed = [&](int error) {
    return report.Fail(Outcome::kCatalogue,
                       "fil.001 in " + folder.Path() + " cannot be read: " + std::strerror(error));
  };
  const ListingComparison comparison =
      CompareWithCatalogue(folder, listing, keys);
  if (comparison.match == ListingMatch::kListingUnreadable) return readFailed(comparison.error);
  // A pager takes the whole terminal while it runs: the warnings about the
  // listing are held and said when it has ended, where they stay in sight.
  const bool paging = pagerAllowed && ::isatty(STDOUT_FILENO) == 1;
  const std::string pager = paging ? PagerCommand() : std::string();
  std::ostringstream held;
  const Reporter holding(report.Command(), out, held);
  const Reporter& warn = pager.empty() ? report : holding;
  const auto sayHeld = [&] {
    report.Err() << held.str();
    held.str("");
  };
  const std::string mismatch = MismatchWarning(folder, comparison);
  if (!mismatch.empty()) warn.Warn(mismatch);
  SayIfCut(folder, warn);
  // Said once, after the listing, when the locale's set lacked characters.
  const auto noteReplaced = [&] {
    if (&use != &converter) return;
    const std::string note = ReplacedCharactersNote(charset, converter);
    if (!note.empty()) report.Warn(note);
  };
  const TextSource text = [&](const TextSink& sink) { return WriteListing(listing, use, sink); };
  if (!pager.empty()) {
    out.flush();
    int readError = 0;
    if (WriteThroughPager(pager, text, readError)) {
      sayHeld();
      noteReplaced();
      return readError == 0 ? StatusOf(Outcome::kDone) : readFailed(readError);
    }
  }
  // Without a pager the warnings come first, as a reader of the text
  // meets them.
  sayHeld();
  const int readError = text([&](std::string_view piece) {
    out << piece;
    return static_cast<bool>(out);
  });
  out.flush();
  if (!out) return report.OutputLost();
  noteReplaced();
  if (readError != 0) return readFailed(readError);
  return StatusOf(Outcome::kDone);
}

}  // namespace film::call
