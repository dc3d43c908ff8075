// EngineCompress and EngineExpand on inputs the benchmark makes itself,
// deterministically (inputs.h): 4 MiB text-like (words, spaces, line ends),
// 4 MiB binary-like (a machine-code-like byte mix) and a 750-line catalogue. Throughput is in
// bytes of uncompressed data per second. The files live in the in-memory
// platform, so the figures include its copying.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "benchmarks/inputs.h"
#include "engine/engine.h"
#include "tests/support/memory_platform.h"

namespace film {
namespace {

using bench::Bytes;

Bytes Input(int kind) {
  switch (kind) {
    case 0: return bench::TextLike(4 << 20);
    case 1: return bench::BinaryLike(4 << 20);
    default: return bench::Catalogue();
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
