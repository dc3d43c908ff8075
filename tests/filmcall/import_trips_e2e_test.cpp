// The built filmcall's import with the built export and filmcat around it,
// in a temporary folder: every form export writes comes back through import
// as the same film1.inf and film2.inf, byte for byte (--excel with its
// formula guard, -o, --delimiter); a catalogue cut by a stored 0x1A is
// rescued as the README shows it and listed whole afterwards; a full disk
// and a read-only folder (as another user, so that root runs it too) leave
// the old pair as it was; --transliterate spells what code page 437 lacks
// as the C library does and says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/cp437.h"
#include "catalogue/lines.h"
#include "catalogue/writer.h"
#include "film_settings.h"
#include "filmcall/catalogue_words.h"
#include "tests/filmcall/filmcall_folder.h"
#include "tests/support/catalogue_writing.h"

namespace film::test {
namespace {

constexpr std::uint8_t kStart = settings::kFilmlistKeyStart;
constexpr std::uint16_t kPeriod = settings::kFilmlistKeyPeriod;

using Entries = test::EntryList;

// The inode of `path`, 0 when there is none.
ino_t InodeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// `text` (UTF-8) through the C library's iconv into `to`; "" when iconv
// refuses it.
std::string Iconv(const std::string& text, const char* to) {
  const iconv_t cd = ::iconv_open(to, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";  // NOLINT(performance-no-int-to-ptr)
  std::array<char, 256> out{};
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* at = out.data();
  std::size_t outLeft = out.size();
  const std::size_t done = ::iconv(cd, &in, &inLeft, &at, &outLeft);
  ::iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return "";
  return {out.data(), static_cast<std::size_t>(at - out.data())};
}

std::string Utf8(std::string_view cp437) {
  std::string utf8;
  catalogue::AppendCp437AsUtf8(cp437, utf8);
  return utf8;
}

class ImportTrips : public FilmcallFolder {
 protected:
  // `line` run by /bin/sh in the catalogue directory, with the copied
  // filmcall as $0 and filmcat as $1.
  RunResult Shell(const std::string& line, std::vector<std::string> environment = {}) {
    RunOptions options = RunOptionsFor(
        "/bin/sh", {"-c", line, (bin_ / "filmcall_testcell").string(), FILMCAT_BINARY}, false);
    options.environment = std::move(environment);
    return test::Run(options);
  }

  // Writes `entries` as the catalogue of `folder` by the catalogue writer
  // with the build's key, which places them so that no line is cut.
  static void Place(const fs::path& folder, const Entries& entries) {
    const catalogue::WriteResult written =
        WriteEntries(folder.string(), entries, LineKeys{kStart, kPeriod});
    ASSERT_EQ(written.outcome, catalogue::WriteResult::Outcome::kWritten)
        << call::DescribeRefusal(written.refusal);
  }

  // Writes the catalogue file `name` of `lines` (code page 437) with
  // filmcat scramble --allow-cut; its standard error.
  std::string Scramble(const std::string& name, const std::vector<std::string>& lines) {
    std::string plain;
    for (const std::string& line : lines) plain += line + "\n";
    WriteFile(bin_ / "plain.txt", plain);
    const RunResult made = test::Run(RunOptionsIn(
        FILMCAT_BINARY,
        {"scramble", "--allow-cut", (bin_ / "plain.txt").string(), (dir_ / name).string()}, {},
        false));
    EXPECT_TRUE(made.exited && made.exitStatus == 0) << made.Describe();
    return made.standardError;
  }
};

// Umlauts, commas, quotes, semicolons, a bar, empty notes, texts a
// spreadsheet takes for formulas (and ones that only look guarded), and
// every byte a plain line may hold (all but NUL, CR and LF) in short pieces.
Entries TripEntries() {
  Entries entries = {{"M\x81nchen, Stra\xE1" "e", ""},
                     {"\"Zitat\"; mit", "a,b;\"c\""},
                     {"", "nur Notiz"},
                     {"a|b", "|"},
                     {"=HYPERLINK(\"x\")", "-3"},
                     {"+49 30", "@home"},
                     {"-", "="},
                     {"@", "+"},
                     {"'quoted", "'"},
                     {"''", "'=1"},
                     {"'-", " =nicht"}};
  std::string piece;
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == '\r' || byte == '\n') continue;
    piece += static_cast<char>(byte);
    if (piece.size() == 5) {
      entries.push_back({piece, "n"});
      piece.clear();
    }
  }
  entries.push_back({piece, ""});
  return entries;
}

// Each form of export, read back by import with the matching options,
// gives both files back byte for byte, as new files (a new inode each);
// the intermediate file shows that the form was the one asked for.
TEST_F(ImportTrips, EveryExportFormComesBackByteForByte) {
  struct Case {
    const char* name;
    std::string line;     // export, then import
    std::string written;  // the export file's start, and a piece it holds
    std::string holds;
  };
  const std::vector<Case> cases = {
      {"plain", "\"$0\" export . > out.csv && \"$0\" import out.csv .", "title,note\r\n",
       "\r\n\"=HYPERLINK(\"\"x\"\")\",-3\r\n"},
      {"--excel through a pipe",
       "\"$0\" export --excel . | tee out.csv | \"$0\" import --excel - .",
       "\xEF\xBB\xBFtitle;note\r\n", "\r\n\"'=HYPERLINK(\"\"x\"\")\";'-3\r\n"},
      {"--excel, a formula guard kept on a text that has one",
       "\"$0\" export --excel . > out.csv && \"$0\" import --excel out.csv .",
       "\xEF\xBB\xBFtitle;note\r\n", "\r\n''';''=1\r\n"},
      {"-o", "\"$0\" export -o out.csv . && \"$0\" import out.csv .", "title,note\r\n",
       "\r\n\"\"\"Zitat\"\"; mit\",\"a,b;\"\"c\"\"\"\r\n"},
      {"--delimiter '|'",
       "\"$0\" export --delimiter '|' . > out.csv && \"$0\" import --delimiter '|' out.csv .",
       "title|note\r\n", "\r\n\"a|b\"|\"|\"\r\n"},
      {"--excel --delimiter ,",
       "\"$0\" export --excel --delimiter , . > out.csv && "
       "\"$0\" import --excel --delimiter , out.csv .",
       "\xEF\xBB\xBFtitle,note\r\n", "\r\n'@,'+\r\n"},
  };
  const Entries entries = TripEntries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "out.csv");
    Place(dir_, entries);
    const std::string titles = ReadFile(dir_ / "film1.inf");
    const std::string notes = ReadFile(dir_ / "film2.inf");
    const ino_t titlesInode = InodeOf(dir_ / "film1.inf");
    const ino_t notesInode = InodeOf(dir_ / "film2.inf");
    const RunResult r = Shell(c.line);
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
    EXPECT_NE(r.standardOutput.find("import: " + std::to_string(entries.size()) +
                                    " entries written to film1.inf and film2.inf (0 moved)"),
              std::string::npos)
        << r.Describe();
    const std::string csv = ReadFile(dir_ / "out.csv");
    EXPECT_TRUE(csv.starts_with(c.written)) << csv.substr(0, 40);
    EXPECT_NE(csv.find(c.holds), std::string::npos) << csv;
    EXPECT_NE(InodeOf(dir_ / "film1.inf"), titlesInode);
    EXPECT_NE(InodeOf(dir_ / "film2.inf"), notesInode);
    EXPECT_TRUE(ReadFile(dir_ / "film1.inf") == titles);
    EXPECT_TRUE(ReadFile(dir_ / "film2.inf") == notes);
  }
}

// A catalogue with "Die Straße" on a line where its stored form holds a
// 0x1A, made by filmcat --allow-cut: list warns and says done; the rescue of
// the README (descramble --past-end, iconv, paste) and an import move the
// entry to a line where it is whole; then list and export have every entry
// and say nothing more.
TEST_F(ImportTrips, CutCatalogueIsRescuedAndListedWhole) {
  std::vector<std::string> titles = {std::string("Der Himmel \x81") + "ber Berlin", "Das Boot", "Lola rennt",
                                     "Die Blechtrommel", "Metropolis", "Nosferatu",
                                     "Fitzcarraldo", "Stroszek", "M\x84nner", "Schtonk",
                                     "Das Wunder von Bern", "Sonnenallee"};
  const std::string cut = "Die Stra\xE1" "e";
  std::size_t at = 0;  // a line (from 1) storing its 9th byte as 0x1A, lines after it
  for (std::size_t n = 2; n < titles.size() && at == 0; ++n) {
    const std::string stored = catalogue::ScrambledLine(cut, n, {kStart, kPeriod});
    if (stored[8] == '\x1A' && stored.find('\r') == std::string::npos) at = n;
  }
  ASSERT_NE(at, 0u) << "no line of this key cuts the title";
  titles[at - 1] = cut;
  std::vector<std::string> notes;
  for (std::size_t n = 1; n <= titles.size(); ++n) notes.push_back("Band " + std::to_string(n));
  // Only the one line is cut, in film1.inf; film2.inf is whole.
  EXPECT_EQ(Scramble("film1.inf", titles),
            "filmcat: warning: " + (bin_ / "plain.txt").string() + ", line " +
                std::to_string(at) + ": its 9th byte is stored as 0x1A, which ends the file "
                "for filmlist\n");
  EXPECT_EQ(Scramble("film2.inf", notes), "");

  const std::string cutSaid =
      "filmcall: list: film1.inf: line " + std::to_string(at) +
      " holds the byte 0x1A, which ends the file for filmlist; " +
      std::to_string(titles.size() - at) + " more lines follow it and are in no listing or export\n";
  RunResult r = test::Run(Call({"list"}));
  ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
  EXPECT_TRUE(r.standardError.starts_with(cutSaid)) << r.Describe();
  EXPECT_EQ(r.standardOutput, "list: done\n");
  EXPECT_EQ(ReadFile(dir_ / "fil.001").size(), 80 * at) << "the listing ends at the cut";

  r = Shell(
      "\"$1\" descramble --past-end film1.inf - | iconv -f cp437 -t utf-8 > titles.txt && "
      "\"$1\" descramble --past-end film2.inf - | iconv -f cp437 -t utf-8 > notes.txt && "
      "(echo title,note; paste -d , titles.txt notes.txt) > filme.csv && "
      "\"$0\" import filme.csv");
  ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
  // Moved by one swap with the entry after it, both said; the cut old
  // pair is no mixed one.
  const std::string swapped = Utf8(titles[at]);
  EXPECT_EQ(r.standardOutput,
            "import: \"" + Utf8(cut) + "\" is entry " + std::to_string(at + 1) + " now, not " +
                std::to_string(at) + ": at line " + std::to_string(at) +
                " its 9th byte would be stored as 0x1A, which ends the file for filmlist\n"
                "import: \"" + swapped + "\" is entry " + std::to_string(at) + " now, not " +
                std::to_string(at + 1) + ": it changed places with \"" + Utf8(cut) + "\"\n"
                "import: " + std::to_string(titles.size()) +
                " entries written to film1.inf and film2.inf (2 moved); the packed files and "
                "fil.001 are older now: filmcall pack, filmcall list\n");
  EXPECT_EQ(r.standardError, "");

  r = test::Run(Call({"list"}));
  ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
  EXPECT_EQ(r.standardError, "");
  EXPECT_EQ(r.standardOutput, "list: done\n");
  const std::string listing = ReadFile(dir_ / "fil.001");
  EXPECT_EQ(listing.size(), 80 * titles.size());
  for (std::size_t n = 0; n < titles.size(); ++n) {
    EXPECT_NE(listing.find(titles[n] + " ."), std::string::npos) << titles[n];
    EXPECT_NE(listing.find(" " + notes[n] + " "), std::string::npos) << notes[n];
  }

  r = test::Run(Call({"export"}));
  ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
  EXPECT_EQ(r.standardError, "");
  std::size_t rows = 0;
  for (std::size_t end = 0; (end = r.standardOutput.find("\r\n", end)) != std::string::npos;
       end += 2) {
    ++rows;
  }
  EXPECT_EQ(rows, titles.size() + 1);
  for (std::size_t n = 0; n < titles.size(); ++n) {
    EXPECT_NE(r.standardOutput.find("\r\n" + Utf8(titles[n]) + "," + notes[n] + "\r\n"),
              std::string::npos)
        << titles[n];
  }
}

// A tmpfs of 64 KiB mounted over a folder for the time of a test.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directory(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    error_ = mounted_ ? 0 : errno;
  }
  ~SmallDisk() {
    if (mounted_) (void)::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  [[nodiscard]] bool Mounted() const { return mounted_; }
  [[nodiscard]] int Error() const { return error_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  int error_ = 0;
};

// An import that does not fit on the disk: exit 1, the reason, the old
// pair as it was and no new file left, whether the titles or only the
// notes run out of room.
TEST_F(ImportTrips, FullDiskKeepsTheOldPair) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can mount a small tmpfs";
  const fs::path disk = dir_ / "disk";
  const SmallDisk small(disk);
  if (!small.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << std::strerror(small.Error());
  Entries old;
  for (int n = 1; n <= 20; ++n) old.push_back({"Alt " + std::to_string(n), "alt"});
  Place(disk, old);
  const std::string titles = ReadFile(disk / "film1.inf");
  const std::string notes = ReadFile(disk / "film2.inf");
  ASSERT_FALSE(titles.empty());
  // 120 bytes that no key stores as CR or 0x1A, with a row number after
  // them: 700 lines of either are larger than the disk.
  const std::string longText(120, 'A');
  struct Case {
    const char* name;
    std::string title;
    std::string note;
  };
  for (const Case& c : {Case{"long titles", longText, "n"}, Case{"long notes", "T", longText}}) {
    SCOPED_TRACE(c.name);
    std::string csv = "title,note\n";
    for (int n = 1; n <= 700; ++n) csv += c.title + std::to_string(n) + "," + c.note + "\n";
    WriteFile(dir_ / "big.csv", csv);
    const RunResult r = Shell("\"$0\" import big.csv disk");
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(r.exitStatus, 2) << r.Describe();
    EXPECT_NE(r.standardError.find(std::string(": ") + std::strerror(ENOSPC) +
                                   "; nothing written, film1.inf and film2.inf are as they were\n"),
              std::string::npos)
        << r.Describe();
    EXPECT_EQ(r.standardOutput.find("entries written"), std::string::npos) << r.Describe();
    EXPECT_TRUE(ReadFile(disk / "film1.inf") == titles);
    EXPECT_TRUE(ReadFile(disk / "film2.inf") == notes);
    EXPECT_EQ(NamesIn(disk), (std::vector<std::string>{kFolderLockFile, "film1.inf", "film2.inf"}));
  }
}

// A folder of mode 0555 that the importing user owns, run as that user so
// that the folder's mode holds for root's test too: exit 2, the reason,
// nothing changed.
TEST_F(ImportTrips, ReadOnlyFolderOfTheUserRefuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can act as another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  constexpr unsigned kUser = 4243;
  fs::permissions(dir_, fs::perms(0755));
  if (const std::string closed = ShareWith(kUser); !closed.empty()) GTEST_SKIP() << closed;
  const fs::path folder = dir_ / "ro";
  fs::create_directory(folder);
  Place(folder, {{"Alt", "a"}, {"Older", "b"}});
  const std::string titles = ReadFile(folder / "film1.inf");
  const std::string notes = ReadFile(folder / "film2.inf");
  for (const fs::path& path : {folder, folder / "film1.inf", folder / "film2.inf"}) {
    ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0) << path;
  }
  fs::permissions(folder / "film1.inf", fs::perms(0644));
  fs::permissions(folder / "film2.inf", fs::perms(0644));
  fs::permissions(folder, fs::perms(0555));
  WriteFile(dir_ / "in.csv", "title,note\nNeu,n\n");
  fs::permissions(dir_ / "in.csv", fs::perms(0644));

  RunOptions options = RunOptionsFor(
      "/usr/bin/setpriv",
      {"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser), "--clear-groups",
       "--", (bin_ / "filmcall_testcell").string(), "import", "in.csv", "ro"},
      false);
  options.environment = {"PATH=/usr/bin:/bin"};
  const RunResult r = test::Run(options);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(r.exitStatus, 2) << r.Describe();
  EXPECT_NE(r.standardError.find(std::string(": ") + std::strerror(EACCES) +
                                 "; nothing written, film1.inf and film2.inf are as they were\n"),
            std::string::npos)
      << r.Describe();
  EXPECT_EQ(r.standardOutput.find("entries written"), std::string::npos) << r.Describe();
  EXPECT_TRUE(ReadFile(folder / "film1.inf") == titles);
  EXPECT_TRUE(ReadFile(folder / "film2.inf") == notes);
  EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"film1.inf", "film2.inf"}));
  fs::permissions(folder, fs::perms(0755));
}

// --transliterate: each character code page 437 lacks becomes what the C
// library's CP437//TRANSLIT gives for it, each replacement is said on
// standard error, and the stored line descrambles to the whole.
TEST_F(ImportTrips, TransliterateSpellsAsTheCLibraryDoes) {
  const std::string title = "\xE2\x80\x9E" "Die Stra\xC3\x9F" "e\xE2\x80\x9C \xE2\x80\x93 5 \xE2\x82\xAC";
  const std::string expected = Iconv(title, "CP437//TRANSLIT");
  ASSERT_FALSE(expected.empty()) << "the C library has no CP437//TRANSLIT";
  ASSERT_EQ(Iconv(title, "CP437"), "") << "the title must hold characters code page 437 lacks";
  WriteFile(dir_ / "in.csv", "title,note\n\"" + title + "\",\xE2\x82\xAC\nZweiter,z\n");

  const RunResult refused = Shell("\"$0\" import in.csv .", {"LC_ALL=C"});
  ASSERT_TRUE(refused.exited) << refused.Describe();
  EXPECT_EQ(refused.exitStatus, 1) << refused.Describe();
  EXPECT_NE(refused.standardError.find("row 1, title: the character \xE2\x80\x9E (U+201E) is "
                                       "not in code page 437; give --transliterate"),
            std::string::npos)
      << refused.Describe();
  EXPECT_FALSE(fs::exists(dir_ / "film1.inf"));

  const RunResult r = Shell("\"$0\" import --transliterate in.csv .", {"LC_ALL=C"});
  ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.Describe();
  std::string said;
  for (const auto& [character, code, field] :
       {std::tuple{"\xE2\x80\x9E", "U+201E", "title"}, std::tuple{"\xE2\x80\x9C", "U+201C", "title"},
        std::tuple{"\xE2\x80\x93", "U+2013", "title"}, std::tuple{"\xE2\x82\xAC", "U+20AC", "title"},
        std::tuple{"\xE2\x82\xAC", "U+20AC", "note"}}) {
    said += std::string("filmcall: import: row 1, ") + field + ": replaced " + character + " (" +
            code + ") as \"" + Utf8(Iconv(character, "CP437//TRANSLIT")) + "\"\n";
  }
  EXPECT_EQ(r.standardError, said);

  const RunResult titles = Shell("\"$1\" descramble film1.inf -");
  const RunResult notes = Shell("\"$1\" descramble film2.inf -");
  ASSERT_TRUE(titles.exited && titles.exitStatus == 0) << titles.Describe();
  EXPECT_EQ(titles.standardOutput.find(expected + "\n"), 0u) << titles.Describe();
  EXPECT_EQ(titles.standardOutput.find("Zweiter\n"), expected.size() + 1) << titles.Describe();
  EXPECT_EQ(notes.standardOutput, Iconv("\xE2\x82\xAC", "CP437//TRANSLIT") + "\nz\n");
}

}  // namespace
}  // namespace film::test
