// EngineCompress and EngineExpand on inputs the benchmark makes itself,
// deterministically: text-like (words, spaces, line ends), binary-like (a
// machine-code-like byte mix) and a 750-line catalogue. Throughput is in
// bytes of uncompressed data per second. The files live in the in-memory
// platform, so the figures include its copying.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/memory_platform.h"

namespace film {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Random {
  std::uint32_t state;
  std::uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

Bytes TextLike(std::size_t size) {
  static constexpr std::array<const char*, 16> kWords = {
      "der", "Film", "und", "die", "Nacht", "ein", "Abenteuer", "Regie",
      "mit", "Drama", "Berlin", "von", "Zeit", "Haus", "Weg", "nach"};
  Random random{7};
  Bytes text;
  while (text.size() < size) {
    const std::string word = kWords[random.Next() % kWords.size()];
    text.insert(text.end(), word.begin(), word.end());
    if (random.Next() % 9 == 0) {
      text.push_back('\r');
      text.push_back('\n');
    } else {
      text.push_back(' ');
    }
  }
  text.resize(size);
  return text;
}

Bytes BinaryLike(std::size_t size) {
  // Opcode-like bytes, small immediates, zero runs and addresses.
  Random random{11};
  Bytes bytes;
  while (bytes.size() < size) {
    switch (random.Next() % 4) {
      case 0: bytes.push_back(static_cast<std::uint8_t>(0x80 + random.Next() % 16)); break;
      case 1: bytes.push_back(static_cast<std::uint8_t>(random.Next() % 8)); break;
      case 2: bytes.insert(bytes.end(), random.Next() % 6, 0); break;
      default: {
        const std::uint32_t address = 0x4000 + random.Next() % 256 * 4;
        bytes.push_back(static_cast<std::uint8_t>(address));
        bytes.push_back(static_cast<std::uint8_t>(address >> 8));
      }
    }
  }
  bytes.resize(size);
  return bytes;
}

Bytes Catalogue() {
  Random random{3};
  std::string text;
  for (int n = 1; n <= 750; ++n) {
    text += "Film Nr. " + std::to_string(n) + " Regie " +
            std::to_string(random.Next() % 1000) + ", " +
            std::to_string(1920 + random.Next() % 90) + "\r\n";
  }
  return {text.begin(), text.end()};
}

Bytes Input(int kind) {
  switch (kind) {
    case 0: return TextLike(4 << 20);
    case 1: return BinaryLike(4 << 20);
    default: return Catalogue();
  }
}

const char* Name(int kind) {
  static constexpr std::array<const char*, 3> kNames = {"text", "binary", "catalogue"};
  return kNames[static_cast<std::size_t>(kind)];
}

// Runs one engine call from file "in" to file "out".
std::uint16_t Call(MemoryPlatform& platform, bool compress, std::uint8_t* work) {
  FileHandle in = kNoHandle;
  FileHandle out = kNoHandle;
  (void)platform.Open("in", OpenMode::kReadOnly, in);
  (void)platform.Create("out", out);
  CodecStats stats{};
  const std::uint16_t result =
      compress ? EngineCompress(platform, in, out, 0, stats, work, kMaxCodeBits)
               : EngineExpand(platform, in, out, 0, stats, work, kMaxCodeBits);
  (void)platform.Close(in);
  (void)platform.Close(out);
  return result;
}

alignas(16) std::array<std::uint8_t, kCompressWorkAreaSize> workArea;

void BM_EngineCompress(benchmark::State& state) {
  const Bytes input = Input(static_cast<int>(state.range(0)));
  MemoryPlatform platform;
  platform.AddFile("in", input);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Call(platform, true, workArea.data()));
  }
  state.SetLabel(Name(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_EngineExpand(benchmark::State& state) {
  const Bytes input = Input(static_cast<int>(state.range(0)));
  MemoryPlatform platform;
  platform.AddFile("in", input);
  if (Call(platform, true, workArea.data()) != kEngineSuccess) {
    state.SkipWithError("compression failed");
    return;
  }
  platform.AddFile("in", *platform.FileContents("out"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Call(platform, false, workArea.data()));
  }
  state.SetLabel(Name(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

BENCHMARK(BM_EngineCompress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineExpand)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace film

BENCHMARK_MAIN();
