// The shared ground of the hostile-input end-to-end tests (see
// hostile_support.h).
#include "tests/hostile/hostile_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include "film_settings.h"
#include "catalogue/lines.h"
#include "tests/support/catalogue_model.h"

namespace film::test {
namespace {

namespace fs = std::filesystem;

constexpr char kCarriageReturn = '\r';
constexpr std::size_t kEntryLimit = 750;

// It reads errno, so call it straight after the failed system call, before another call can change
// the value.
std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Tries the copies left at `at`; `budget` bounds the search.
bool Arrange(std::string_view listing, std::size_t at,
             const std::vector<const std::string*>& copies,
             std::vector<bool>& used, std::size_t left, long& budget,
             std::size_t& furthest) {
  furthest = std::max(furthest, at);
  // Placing every copy is not enough: bytes left over at the end of the listing also make the
  // order wrong.
  if (left == 0) return at == listing.size();
  // The budget is shared by reference across the whole recursion, so it limits the total number of
  // calls, not the depth.
  if (--budget < 0) return false;
  std::vector<const std::string*> tried;  // equal copies are tried once
  // Taking the first fit can be wrong when one copy begins another. With copies "A;" and "A;B;"
  // and the listing "A;B;A;", "A;" fits at 0 but "A;B;" then fails at 2; after undoing that,
  // "A;B;" fits at 0 and "A;" at 4, ending at 6.
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (used[i] || listing.substr(at, copies[i]->size()) != *copies[i]) continue;
    if (std::any_of(tried.begin(), tried.end(),
                    [&](const std::string* other) { return *other == *copies[i]; })) {
      continue;
    }
    tried.push_back(copies[i]);
    used[i] = true;
    if (Arrange(listing, at + copies[i]->size(), copies, used, left - 1, budget,
                furthest)) {
      return true;
    }
    used[i] = false;
  }
  return false;
}

}  // namespace

std::string PatternBytes(std::size_t size, std::uint32_t seed,
                         std::string_view avoid, std::size_t lineEvery) {
  // The standard fixes the output of mt19937 for a given seed, but not that of the library's
  // distributions, so the raw draws are used directly.
  std::mt19937 generator(seed);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const std::uint32_t draw = generator();
    if (lineEvery > 0 && draw % lineEvery == 0) {
      bytes += kCarriageReturn;
      continue;
    }
    // The byte comes from the top eight bits: a draw of 0x41000001 gives 'A'. An avoided byte is
    // dropped and drawn again, so `avoid` must leave some value possible.
    const auto byte = static_cast<char>(draw >> 24);
    if (avoid.find(byte) == std::string_view::npos) bytes += byte;
  }
  return bytes;
}

std::vector<std::string> TextLines(std::string_view file) {
  return catalogue::SplitCatalogueLines(file);
}

std::string Descrambled(std::string_view line, std::size_t n) {
  return catalogue::DescrambledLine(line, n,
                                    {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod});
}

ExpectedListing ExpectListing(std::string_view film1, std::string_view film2) {
  const std::vector<std::string> titles = TextLines(film1);
  const std::vector<std::string> notes = TextLines(film2);
  ExpectedListing expected;
  expected.overflow = titles.size() > kEntryLimit;
  // One entry past the limit is modelled at most: 751 titles and 2000 titles both give 751 entries
  // with `overflow` set, while 750 give 750 without it.
  const std::size_t entries = std::min(titles.size(), kEntryLimit + 1);
  for (std::size_t n = 1; n <= entries; ++n) {
    // A title without a matching note line gets an empty note; surplus notes are ignored.
    const std::string note = n <= notes.size() ? Descrambled(notes[n - 1], n) : "";
    const std::string file = ExpectedListingLine(Descrambled(titles[n - 1], n), note) + "\r\n";
    std::string copy;
    // The entry is split again because its descrambled text may itself hold line ends or an end
    // mark, so the copy can differ from the temporary file.
    for (const std::string& line : TextLines(file)) copy += line + "\r\n";
    expected.temporaryFiles.push_back(file);
    expected.copies.push_back(std::move(copy));
  }
  return expected;
}

bool IsSomeOrderOf(std::string_view listing, const std::vector<std::string>& copies,
                   std::string& why) {
  std::vector<const std::string*> pieces;
  for (const std::string& copy : copies) {
    // An empty copy adds nothing to the listing and would fit at every position, so it is left out
    // of the search.
    if (!copy.empty()) pieces.push_back(&copy);
  }
  std::vector<bool> used(pieces.size(), false);
  long budget = 1'000'000;
  std::size_t furthest = 0;
  if (Arrange(listing, 0, pieces, used, pieces.size(), budget, furthest)) return true;
  why = "the listing (" + std::to_string(listing.size()) + " bytes for " +
        std::to_string(pieces.size()) + " entries) fits no order of the entries from byte " +
        std::to_string(furthest) + ": " +
        Printable(listing.substr(furthest, 100));
  return false;
}

// --- ScratchFileSystem ---------------------------------------------------------

ScratchFileSystem::ScratchFileSystem(const std::string& options) {
  if (::geteuid() != 0) {
    why_ = "not running as root (uid " + std::to_string(::geteuid()) +
           "), so no tmpfs can be mounted";
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "film-disk-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    why_ = SystemError("mkdtemp");
    return;
  }
  // mkdtemp has replaced the X's in place by now. Until this assignment base_ is empty, which
  // tells the destructor that there is nothing to remove.
  base_ = pattern;
  root_ = base_ / "disk";
  std::error_code error;
  fs::create_directory(root_, error);
  if (::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    why_ = SystemError("mounting a tmpfs was refused");
    return;
  }
  mounted_ = true;
}

ScratchFileSystem::~ScratchFileSystem() {
  const auto unmount = [](const fs::path& path) {
    // A busy mount refuses the plain unmount; MNT_DETACH then takes it out of the tree at once.
    if (::umount2(path.c_str(), 0) != 0) (void)::umount2(path.c_str(), MNT_DETACH);
  };
  // Binds go before the tmpfs, which stays busy while something is mounted inside it.
  for (auto bind = binds_.rbegin(); bind != binds_.rend(); ++bind) unmount(*bind);
  if (mounted_) unmount(root_);
  if (!base_.empty()) {
    std::error_code error;
    fs::remove_all(base_, error);
  }
}

bool ScratchFileSystem::Remount(const std::string& options, bool readOnly) {
  // A remount sets the flags anew, so nosuid and nodev are repeated; leaving out MS_RDONLY makes
  // the disk writable again.
  const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  if (::mount(nullptr, root_.c_str(), nullptr, flags, options.c_str()) == 0) return true;
  why_ = SystemError("remounting the tmpfs was refused");
  return false;
}

bool ScratchFileSystem::BindFile(const fs::path& source, const fs::path& target) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0) {
    binds_.push_back(target);
    return true;
  }
  why_ = SystemError("binding a file was refused");
  return false;
}

std::uint64_t ScratchFileSystem::InodesUsed() const {
  struct statvfs info {};
  if (::statvfs(root_.c_str(), &info) != 0) return 0;
  return info.f_files - info.f_ffree;
}

bool ScratchFileSystem::FillLeaving(std::size_t keepFree) {
  const fs::path ballast = root_ / "ballast";
  const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const std::array<char, 65536> chunk{};
  off_t size = 0;
  for (;;) {
    // A short write still counts towards `size`; the loop goes on until a write brings nothing.
    const ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    size += n;
  }
  // errno is kept here, before ftruncate and close can overwrite it.
  const bool full = errno == ENOSPC;
  constexpr off_t kPage = 4096;
  // Rounds up to whole pages: 5000 becomes 8192, and 0 stays 0.
  const off_t giveBack = (static_cast<off_t>(keepFree) + kPage - 1) / kPage * kPage;
  const bool truncated = ::ftruncate(fd, std::max<off_t>(0, size - giveBack)) == 0;
  ::close(fd);
  return full && truncated && size >= giveBack;
}

}  // namespace film::test
