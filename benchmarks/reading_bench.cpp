// filmcall's reading commands over growing inputs: export of a catalogue of
// empty lines, show of a listing of 78-column lines and check of a packed
// file of catalogue-like text (with its text file beside it), each 1 to 64
// MiB. The time per byte stays
// the same (linear time) and the peak resident size (getrusage, counter
// peak_rss_MiB, the process's high-water mark so far) stays flat from the
// smallest input to the largest (constant memory). Inputs are written to a
// temporary folder in pieces, so that making them adds nothing to the peak.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>

#include "engine/engine.h"
#include "film_settings.h"
#include "platform/posix_platform.h"
#include "catalogue/folder.h"
#include "filmcall/check.h"
#include "filmcall/export.h"
#include "filmcall/show.h"

namespace film::call {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1 << 20;

// Standard output for the commands: takes everything, keeps nothing.
class NullBuffer final : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

double PeakRssMiB() {
  rusage usage{};
  (void)getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// A temporary folder, removed at the end.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "film-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  [[nodiscard]] const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// `unit` repeated up to `size` bytes.
void WriteRepeated(const fs::path& path, const std::string& unit, std::int64_t size) {
  std::string block;
  while (block.size() < static_cast<std::size_t>(kMiB)) block += unit;
  std::ofstream out(path, std::ios::binary);
  for (std::int64_t done = 0; done < size;) {
    const auto now = static_cast<std::streamsize>(
        std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), size - done));
    out.write(block.data(), now);
    done += now;
  }
}

// film1, the packed form of `size` bytes of catalogue-like text (also left
// as film1.inf), packed by the engine through the real platform in the
// folder, so that neither file is ever held in memory.
void WritePacked(const fs::path& folder, std::int64_t size) {
  std::string text;
  for (int n = 0; text.size() < 8192; ++n) text += "Film " + std::to_string(n) + " Western\r\n";
  WriteRepeated(folder / "film1.inf", text, size);
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  {
    std::array<char, 16> name = {"reading_bench"};
    std::array<char*, 2> argv = {name.data(), nullptr};
    PosixPlatform platform(1, argv.data(), (folder / "cell").string());
    FileHandle in = kNoHandle;
    FileHandle out = kNoHandle;
    alignas(16) static std::array<std::uint8_t, kCompressWorkAreaSize> work;
    CodecStats stats{};
    if (platform.Open("film1.inf", OpenMode::kReadOnly, in) == DosError::kNone &&
        platform.Create("film1", out) == DosError::kNone) {
      (void)EngineCompress(platform, in, out, 0, stats, work.data(), kMaxCodeBits);
    }
    if (in != kNoHandle) (void)platform.Close(in);
    if (out != kNoHandle) (void)platform.Close(out);
  }
  fs::current_path(before);
}

template <typename Command>
void RunCommand(benchmark::State& state, const Folder& folder, Command command) {
  NullBuffer sink;
  std::ostream out(&sink);
  std::ostream err(&sink);
  const CatalogueFolder catalogue(folder.Path().string());
  for (auto _ : state) {
    if (command(catalogue, out, err) != 0) state.SkipWithError("the command failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * kMiB);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void BM_Export(benchmark::State& state) {
  const Folder folder;
  WriteRepeated(folder.Path() / "film1.inf", "\r\n", state.range(0) * kMiB);
  WriteRepeated(folder.Path() / "film2.inf", "\r\n", state.range(0) * kMiB);
  RunCommand(
      state, folder, [](const CatalogueFolder& catalogue, std::ostream& out, std::ostream& err) {
        const Reporter report("export", out, err);
        return ExportFolder(catalogue, ExportFormat{},
                            {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod}, out,
                            report);
      });
}

void BM_Show(benchmark::State& state) {
  const Folder folder;
  std::string line = "Ein Film mit \x94 und \x81";
  line.resize(78, ' ');
  WriteRepeated(folder.Path() / "fil.001", line + "\r\n", state.range(0) * kMiB);
  RunCommand(state, folder, [](const CatalogueFolder& catalogue, std::ostream& out,
                               std::ostream& err) {
    const Reporter report("show", out, err);
    return ShowFolder(catalogue, {settings::kFilmlistKeyStart, settings::kFilmlistKeyPeriod},
                      false, report);
  });
}

void BM_Check(benchmark::State& state) {
  const Folder folder;
  WritePacked(folder.Path(), state.range(0) * kMiB);
  RunCommand(state, folder, [](const CatalogueFolder& catalogue, std::ostream& out,
                               std::ostream& err) {
    const Reporter report("check", out, err);
    return CheckFolder(catalogue, false, report);
  });
}

BENCHMARK(BM_Export)->RangeMultiplier(4)->Range(1, 64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Show)->RangeMultiplier(4)->Range(1, 64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check)->RangeMultiplier(4)->Range(1, 64)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace film::call

BENCHMARK_MAIN();
