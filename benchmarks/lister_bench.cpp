// OrderEntries on 750 entries of catalogue-like titles, and ScrambleLine on
// 255-byte lines.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "lister/scramble.h"
#include "lister/text_file.h"
#include "lister/title_sort.h"
#include "tests/support/memory_platform.h"

namespace film {
namespace {

// Fills the first kEntryLimit slots and leaves any others empty. The generator starts from a fixed
// state, so every run sorts the same titles. The eight beginnings rotate, so many titles share a
// prefix and a comparison has to look past it.
std::array<EntryText, kEntrySlots> MakeTitles() {
  static constexpr std::array<const char*, 8> kStarts = {
      "Der ", "Die ", "Das ", "Ein ", "Am ", "Im ", "\x94l", "Zu "};
  std::array<EntryText, kEntrySlots> titles{};
  std::uint32_t state = 5;
  for (std::size_t n = 0; n < kEntryLimit; ++n) {
    std::string title = kStarts[n % kStarts.size()];
    // Gives 4 to 33 letters: entry 0 gets 4, entry 29 gets 33 and entry 30 starts again at 4.
    const int letters = 4 + static_cast<int>(n % 30);
    for (int i = 0; i < letters; ++i) {
      state = state * 1664525u + 1013904223u;
      // Takes the letter from the higher bits, because the low bits of a generator modulo a power
      // of two repeat after short periods.
      title += static_cast<char>((i == 0 ? 'A' : 'a') + (state >> 16) % 26);
    }
    titles[n].Assign(title);
  }
  return titles;
}

void BM_OrderEntries(benchmark::State& state) {
  const auto titles = MakeTitles();
  MemoryPlatform platform;
  platform.AddFile("film1.inf", std::string_view(""));
  platform.AddFile("film2.inf", std::string_view(""));
  std::array<EntryText, kEntrySlots> table{};
  std::array<std::int16_t, kEntrySlots> index{};
  for (auto _ : state) {
    // The setup is repeated untimed, since each pass needs the unsorted table and index again, and
    // two open files for the callbacks to close.
    state.PauseTiming();
    table = titles;
    for (std::size_t n = 0; n < kEntryLimit; ++n) {
      // Index values count from 1, so slot 0 holds 1.
      index[n] = static_cast<std::int16_t>(n + 1);
    }
    TextFile film1(platform);
    TextFile film2(platform);
    (void)film1.OpenForReading("film1.inf");
    (void)film2.OpenForReading("film2.inf");
    state.ResumeTiming();
    OrderEntries(std::span(table).first(kEntryLimit), std::span(index).first(kEntryLimit),
                 [&] { (void)film1.Close(); }, [&] { (void)film2.Close(); });
    benchmark::DoNotOptimize(index.data());
  }
}
BENCHMARK(BM_OrderEntries)->Unit(benchmark::kMicrosecond);

void BM_ScrambleLine(benchmark::State& state) {
  ShortString<255> text;
  for (int i = 0; i < 255; ++i) {
    // The cast keeps i * 7 modulo 256, so i = 37 gives 259 - 256 = 3. As 7 is odd, the 255 bytes
    // all differ.
    const auto byte = static_cast<std::uint8_t>(i * 7);
    text.Append(std::span(&byte, 1));
  }
  std::uint8_t key = 0;
  for (auto _ : state) {
    // Each result is the next input, and the key wraps from 255 to 0, so the work varies from pass
    // to pass.
    text = ScrambleLine(kDescrambleMode, ++key, text);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 255));
}
BENCHMARK(BM_ScrambleLine);

}  // namespace
}  // namespace film

BENCHMARK_MAIN();
