// filmcall's reading commands in memory proportional to the work: the built
// filmcall_testcell runs with its address space capped (RLIMIT_AS, set in
// the child before exec) far below the size of its input, and what it
// prints is compared byte by byte as it arrives against what it must print,
// so that the test keeps none of it either. The inputs are a few hundred
// MiB, written quickly (repeated blocks, or holes in a sparse file); the
// packed file that decodes to more than 4 GiB is a hand-made code stream of
// zeros, a few MiB.
//
// The sanitizer build reserves terabytes of address space for its shadow
// memory, so a cap cannot hold there: the capped cases are skipped in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "film_settings.h"
#include "tests/support/deadline.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/catalogue_directory.h"
#include "tests/support/pty_runner.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FILM_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FILM_TEST_ASAN 1
#endif

extern char** environ;

namespace film {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

constexpr std::uint64_t kMiB = 1024ULL * 1024;
// filmcall needs less than 4 MiB of address space for a tiny input
// (measured with ulimit -v); the cap leaves it a wide margin.
constexpr std::uint64_t kCap = 96 * kMiB;
// The inputs are well above the cap.
constexpr std::uint64_t kLarge = 320 * kMiB;

// What a run must print: `head`, `unit` `count` times, then `tail`.
class Expected {
 public:
  Expected(std::string head, std::string unit, std::uint64_t count, std::string tail)
      : head_(std::move(head)), unit_(std::move(unit)), count_(count), tail_(std::move(tail)) {}

  // Compares the next bytes printed.
  void Take(std::string_view bytes) {
    for (const char c : bytes) {
      if (!mismatch_ && (seen_ >= Size() || At(seen_) != c)) {
        mismatch_ = true;
        mismatchAt_ = seen_;
        got_ = c;
      }
      ++seen_;
    }
  }
  [[nodiscard]] bool Whole() const { return !mismatch_ && seen_ == Size(); }
  [[nodiscard]] std::string Describe() const {
    std::string text = "printed " + std::to_string(seen_) + " bytes of " +
                       std::to_string(Size());
    if (mismatch_) {
      text += "; byte " + std::to_string(mismatchAt_) + " is " +
              test::Printable(std::string(1, got_)) + ", not " +
              (mismatchAt_ < Size() ? test::Printable(std::string(1, At(mismatchAt_)))
                                    : std::string("there"));
    }
    return text;
  }

 private:
  [[nodiscard]] std::uint64_t Size() const {
    return head_.size() + unit_.size() * count_ + tail_.size();
  }
  [[nodiscard]] char At(std::uint64_t at) const {
    if (at < head_.size()) return head_[at];
    at -= head_.size();
    if (at < unit_.size() * count_) return unit_[at % unit_.size()];
    return tail_[at - unit_.size() * count_];
  }

  std::string head_;
  std::string unit_;
  std::uint64_t count_;
  std::string tail_;
  std::uint64_t seen_ = 0;
  bool mismatch_ = false;
  std::uint64_t mismatchAt_ = 0;
  char got_ = 0;
};

struct CappedResult {
  bool exited = false;
  int status = -1;
  int signal = 0;
  std::string standardError;
};

// Runs filmcall_testcell with `args` in `directory`, its address space
// capped at `cap`, standard input /dev/null, standard output handed to
// `take` as it comes, in a UTF-8 locale (LC_ALL=C.UTF-8) whatever the
// test's own.
CappedResult RunCapped(const fs::path& directory, const std::vector<std::string>& args,
                       std::uint64_t cap, const std::function<void(std::string_view)>& take) {
  std::vector<std::string> words = {FILMCALL_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = {"LC_ALL=C.UTF-8"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("LC_ALL=")) settings.emplace_back(*entry);
  }
  std::vector<char*> envp;
  envp.reserve(settings.size() + 1);
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  const std::string where = directory.string();
  int out[2];
  int err[2];
  CappedResult result;
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit limit{static_cast<rlim_t>(cap), static_cast<rlim_t>(cap)};
    const int null = ::open("/dev/null", O_RDONLY);
    if (::setrlimit(RLIMIT_AS, &limit) != 0 || ::chdir(where.c_str()) != 0 || null < 0 ||
        ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  std::array<pollfd, 2> watched = {{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
  std::vector<char> buffer(1 << 16);
  int open = 2;
  while (open > 0) {
    constexpr int kWaitMs = 120'000;
    const int ready = ::poll(watched.data(), watched.size(), kWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ADD_FAILURE() << "filmcall printed nothing for two minutes";
      ::kill(pid, SIGKILL);
      break;
    }
    for (pollfd& entry : watched) {
      if (entry.fd < 0 || entry.revents == 0) continue;
      const ssize_t n = ::read(entry.fd, buffer.data(), buffer.size());
      if (n > 0) {
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
        if (entry.fd == out[0]) {
          take(piece);
        } else if (result.standardError.size() < 65536) {
          result.standardError += piece;
        }
      } else if (n == 0 || errno != EINTR) {
        ::close(entry.fd);
        entry.fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& entry : watched) {
    if (entry.fd >= 0) ::close(entry.fd);
  }
  int status = 0;
  if (!test::ReapWithin(pid, &status)) {
    ADD_FAILURE() << test::Overdue("filmcall did not end after closing its output");
  }
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

std::string Describe(const CappedResult& result) {
  return (result.exited ? "exit status " + std::to_string(result.status)
                        : "ended by signal " + std::to_string(result.signal)) +
         "; standard error: " + test::Printable(result.standardError);
}

// Writes `unit` `count` times, then `middle`, a hole of `hole` bytes and
// `tail` to `path`.
void WriteLarge(const fs::path& path, const std::string& unit, std::uint64_t count,
                const std::string& middle, std::uint64_t hole, const std::string& tail) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const auto put = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      ASSERT_GT(n, 0) << std::strerror(errno);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  };
  const std::uint64_t perBlock = std::max<std::uint64_t>(1, kMiB / unit.size());
  std::string block;
  for (std::uint64_t i = 0; i < std::min(perBlock, count); ++i) block += unit;
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t now = std::min(perBlock, count - done);
    put(std::string_view(block).substr(0, now * unit.size()));
    done += now;
  }
  put(middle);
  ASSERT_GE(::lseek(fd, static_cast<off_t>(hole), SEEK_CUR), 0);
  put(tail);
  ASSERT_EQ(::close(fd), 0);
}

class ReadingMemory : public test::CatalogueDirectory {
 protected:
  void SetUp() override {
#ifdef FILM_TEST_ASAN
    GTEST_SKIP() << "the sanitizer build reserves more address space than any cap leaves";
#endif
    CatalogueDirectory::SetUp();
  }

  // The catalogue bytes filmcat makes of `lines` (each scrambled as line 1,
  // 2, ... of a catalogue file), also where a line's scrambled form holds a
  // CR or 0x1A (which the caller looks for).
  std::string Scrambled(const std::vector<std::string>& lines) {
    std::string plain;
    for (const std::string& line : lines) plain += line + "\r\n";
    WriteFile(dir_ / "plain.txt", plain);
    const test::RunResult made = test::Run(test::RunOptionsIn(
        FILMCAT_BINARY, {"scramble", "--allow-cut", "plain.txt", "scrambled.txt"}, dir_,
        false));
    EXPECT_TRUE(made.exited && made.exitStatus == 0) << made.Describe();
    std::string bytes = ReadFile(dir_ / "scrambled.txt");
    fs::remove(dir_ / "plain.txt");
    fs::remove(dir_ / "scrambled.txt");
    return bytes;
  }
};

// film1.inf: millions of empty lines (each kept as 256 bytes, two files,
// used to take gigabytes), then a title of 255 bytes followed, inside its
// line, by a hole of 320 MiB that the line rules skip, then one more line.
// film2.inf: two notes. The empty lines come in a multiple of the key's
// period, so the last two lines take the keys of lines 1 and 2.
TEST_F(ReadingMemory, ExportOfManyEmptyLinesAndAHugeLine) {
  const std::uint64_t period = std::max<std::uint16_t>(1, settings::kFilmlistKeyPeriod);
  const std::uint64_t empty = (4'000'000 / period + 1) * period;
  // A title of 255 letters whose scrambled form holds no line end and no
  // file end: a letter that scrambles to one is replaced by the next.
  std::string title;
  while (title.size() < 255) title += "EinsehrlangerTitel";
  title.resize(255);
  std::string tail;
  for (int round = 0;; ++round) {
    ASSERT_LT(round, 4) << "no title without a line end found";
    tail = Scrambled({title, "Last"});
    ASSERT_EQ(tail.size(), 255u + 2 + 4 + 2);
    const std::size_t special = tail.substr(0, 255).find_first_of("\r\x1A");
    if (special == std::string::npos) break;
    title[special] = static_cast<char>(title[special] == 'z' ? 'a' : title[special] + 1);
  }
  // The title goes behind the empty lines, its line end behind the hole.
  WriteLarge(dir_ / "film1.inf", "\r\n", empty, tail.substr(0, 255), kLarge, tail.substr(255));
  ASSERT_GT(fs::file_size(dir_ / "film1.inf"), kLarge);
  WriteFile(dir_ / "film2.inf", Scrambled({"eins", "zwei"}));

  Expected expected("title,note\r\n,eins\r\n,zwei\r\n", ",\r\n", empty - 2,
                    title + ",\r\nLast,\r\n");
  const CappedResult result =
      RunCapped(dir_, {"export"}, kCap, [&](std::string_view piece) { expected.Take(piece); });
  EXPECT_TRUE(result.exited && result.status == 0) << Describe(result);
  EXPECT_EQ(result.standardError, "filmcall: export: film1.inf holds " +
                                      std::to_string(empty + 2) +
                                      " lines and film2.inf 2: entries 3-" +
                                      std::to_string(empty + 2) + " have no note\n");
  EXPECT_TRUE(expected.Whole()) << expected.Describe();

  // The sorted export counts the entries past the listing's 750 without
  // keeping them, and refuses before writing anything.
  std::string printed;
  const CappedResult sorted = RunCapped(dir_, {"export", "--sorted"}, kCap,
                                        [&](std::string_view piece) { printed += piece; });
  EXPECT_TRUE(sorted.exited && sorted.status == 1) << Describe(sorted);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(sorted.standardError,
            "filmcall: export: --sorted takes the listing's order, which exists for at most "
            "750 entries; this catalogue has " + std::to_string(empty + 2) +
                " (export without --sorted takes them all)\n");
}

// A listing of 78-column lines, 320 MiB: more than the cap in and out.
TEST_F(ReadingMemory, ShowOfALargeListing) {
  std::string line = "Ein Film mit \x94 und \x81";
  line.resize(78, ' ');
  const std::uint64_t count = kLarge / (line.size() + 2) + 1;
  WriteLarge(dir_ / "fil.001", line + "\r\n", count, "Ende\r\n", 0, "");
  std::string shown = "Ein Film mit \xC3\xB6 und \xC3\xBC";
  shown.resize(78 + 2, ' ');  // two letters take two bytes each in UTF-8
  Expected expected("", shown + "\n", count, "Ende\n");
  const CappedResult result =
      RunCapped(dir_, {"show"}, kCap, [&](std::string_view piece) { expected.Take(piece); });
  EXPECT_TRUE(result.exited && result.status == 0) << Describe(result);
  EXPECT_TRUE(expected.Whole()) << expected.Describe();
}

// 320 MiB of random bytes whose first code is a literal: the damage is
// found at once and reported.
TEST_F(ReadingMemory, CheckOfLargeRandomBytesReportsTheDamage) {
  std::string block(kMiB, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (char& c : block) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state >> 32);
  }
  block[0] = 'A';                                        // the low 8 bits of the first code
  block[1] = static_cast<char>(block[1] & ~1);           // its ninth bit: 0x41, a literal
  WriteLarge(dir_ / "film1", block, kLarge / kMiB, "", 0, "");
  std::string printed;
  const CappedResult result =
      RunCapped(dir_, {"check"}, kCap, [&](std::string_view piece) { printed += piece; });
  EXPECT_TRUE(result.exited && result.status == 1) << Describe(result);
  EXPECT_EQ(printed, "film1: damaged (the stream does not start with a clear code)\n");
  EXPECT_EQ(result.standardError, "");
}

// A code stream of zeros made by hand: each generation a literal 0 and every
// string code of a 13-bit dictionary in turn (each the next free code, the
// string before it and one more 0), a clear code between two of them; so
// many generations that the decoded size passes 4 GiB, whose CRC from 0
// stays 0. The end code follows the last full dictionary in 13 bits.
TEST_F(ReadingMemory, CheckOfAPackedFileOfMoreThan4GiB) {
#ifndef __OPTIMIZE__
  GTEST_SKIP() << "an unoptimised build takes minutes to decode 4 GiB";
#endif
  fuzz::BitWriter writer;
  writer.Put(kClearCode, 9);
  std::uint64_t decoded = 0;
  for (bool first = true; decoded <= (std::uint64_t{4} << 30); first = false) {
    if (!first) writer.Put(kClearCode, 13);
    unsigned width = 9;
    std::uint32_t next = 258;
    writer.Put(0, width);
    decoded += 1;
    while (next < (1u << 13)) {
      writer.Put(next, width);
      decoded += next - 258 + 2;
      ++next;
      if (next == (1u << width) && width < 13) ++width;
    }
  }
  writer.Put(kEndCode, 13);
  const fuzz::Bytes& stream = writer.Data();
  WriteFile(dir_ / "film1", std::string(stream.begin(), stream.end()));
  std::string printed;
  const CappedResult result =
      RunCapped(dir_, {"check"}, kCap, [&](std::string_view piece) { printed += piece; });
  EXPECT_TRUE(result.exited && result.status == 0) << Describe(result);
  EXPECT_EQ(printed, "film1: whole, " + std::to_string(decoded) + " bytes, CRC 0x0000\n");
  EXPECT_EQ(result.standardError, "");
}

}  // namespace
}  // namespace film
