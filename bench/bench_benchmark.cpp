// Benchmarks of what the benchmark adds to every measured frame: a sample
// and the progress check. Both must stay far below a frame's cost.
#include <benchmark/benchmark.h>

#include "demo/benchmark.h"

namespace {

// Samples of a two-pass run, reserved as the demo reserves them; the
// results are never made, so every call stores a sample.
void BM_AddSample(benchmark::State& state) {
  Benchmark_SetMode(1);
  Benchmark_Reserve(3, 1750);
  int stored = 0;
  for (auto _ : state) {
    if (stored == 3500) {
      state.PauseTiming();
      Benchmark_Release();
      Benchmark_Reserve(3, 1750);
      stored = 0;
      state.ResumeTiming();
    }
    Benchmark_AddSample(0.016);
    stored++;
  }
  Benchmark_Release();
}
BENCHMARK(BM_AddSample);

// The counter read and comparison; a line is printed about once a second.
void BM_ReportProgress(benchmark::State& state) {
  for (auto _ : state) Benchmark_ReportProgress();
}
BENCHMARK(BM_ReportProgress);

}  // namespace
