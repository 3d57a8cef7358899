// When a benchmark samples and makes its results, through the demo's own
// callbacks: the clock is moved to just before each pass's end and a few
// frames are played across it. The results are made once per process, so
// every case runs in a process of its own (as CTest runs them).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "../flight/flight_fixture.h"
#include "demo/benchmark.h"
#include "demo/timer.h"
#include "scene/anim.h"
#include "tests/common/scratch_dir.h"

namespace {

const int kPass = 1750;

class BenchmarkFlight : public flight::FlightView {
 protected:
  ScratchDir scratch;
  std::string dir;
  void SetUp() override {
    scratch.Enter("/tmp/sv_bench_flight_");
    if (HasFatalFailure()) return;
    dir = scratch.dir;
    Anim_SetStopAtEnd(0);
    Anim_SetPassCount(1);
    keepOpeningFade = true;  // no extra frame 0 before the cases count passes
  }
  void TearDown() override {
    flight::FlightView::TearDown();
    scratch.Leave();
  }
  // Plays frames first to last with the fixed step; the results of each
  // RenderScene in order ('1' or '0').
  std::string Play(int first, int last) {
    FrameTimer_SetElapsed((first + 0.25) / 30.0);
    std::string results;
    for (int f = first; f <= last; f++) results += RenderScene(device) ? '1' : '0';
    return results;
  }
  int FilesWritten() {
    std::string list = dir + "/list.txt";
    if (system(("ls '" + dir + "' | grep -v list.txt | wc -l > '" + list + "'").c_str()) != 0) return -1;
    int n = -1;
    std::ifstream(list) >> n;
    return n;
  }
};

TEST_F(BenchmarkFlight, ThreePassesWithAutoquitMeasureTwoAndEndInTheFrameThatWritesTheResults) {
  Open(64, 48, "-BENCHMARK -AUTOQUIT -PASSES 3");
  EXPECT_EQ("11", Play(0, 1));  // the clock counts a pass when it shows its frame 0
  EXPECT_EQ("11111", Play(kPass - 5, kPass - 1));
  EXPECT_EQ(0, Benchmark_SampleCount()) << "the first pass is not measured";
  EXPECT_EQ("11111", Play(kPass, kPass + 4));
  ASSERT_EQ(5, Benchmark_SampleCount());
  EXPECT_EQ(1, Benchmark_GetSample(0)->pass);
  EXPECT_EQ("11111", Play(2 * kPass - 2, 2 * kPass + 2));
  EXPECT_EQ(2, Benchmark_GetSample(Benchmark_SampleCount() - 1)->pass);
  EXPECT_FALSE(Benchmark_ResultsReady());
  // The clock ends at the third pass's end: that frame writes the results
  // and ends the run.
  EXPECT_EQ("1100", Play(3 * kPass - 2, 3 * kPass + 1));
  EXPECT_TRUE(Benchmark_ResultsReady());
  EXPECT_EQ(12, Benchmark_SampleCount());
  EXPECT_GT(Benchmark_AverageFPS(), 0.0);
  EXPECT_EQ(4, FilesWritten());
}

TEST_F(BenchmarkFlight, AutoquitBeforeTheSecondPassEndsWithoutResults) {
  Open(64, 48, "-BENCHMARK -AUTOQUIT -PASSES 2");
  EXPECT_EQ("11", Play(0, 1));
  EXPECT_EQ("111", Play(kPass - 1, kPass + 1));
  EXPECT_EQ(2, Benchmark_SampleCount());
  EXPECT_EQ("110", Play(2 * kPass - 2, 2 * kPass));
  EXPECT_FALSE(Benchmark_ResultsReady());
  EXPECT_EQ(0, FilesWritten());
}

TEST_F(BenchmarkFlight, OnePassWithoutAutoquitMakesResultsAtTheSecondWrapAndFliesOn) {
  Open(64, 48, "-BENCHMARK -PASSES 1");
  EXPECT_EQ("111", Play(0, 2));
  EXPECT_EQ(0, Benchmark_SampleCount());
  EXPECT_EQ("1111", Play(kPass - 1, kPass + 2));
  EXPECT_EQ(3, Benchmark_SampleCount()) << "sampling starts at the first wrap";
  EXPECT_FALSE(Benchmark_ResultsReady()) << "the clock has ended, but only one pass was measured";
  EXPECT_EQ("11111", Play(2 * kPass - 2, 2 * kPass + 2));
  EXPECT_TRUE(Benchmark_ResultsReady());
  EXPECT_EQ(5, Benchmark_SampleCount()) << "samples after the results are not kept";
  EXPECT_EQ(4, FilesWritten());
  EXPECT_EQ("111", Play(3 * kPass - 1, 3 * kPass + 1)) << "the flight goes on";
}

TEST_F(BenchmarkFlight, OutsideBenchmarkModeNothingIsMeasured) {
  Open(64, 48, "-PASSES 1 -SEED 1");
  EXPECT_EQ("1111", Play(2 * kPass - 2, 2 * kPass + 1));
  EXPECT_EQ(0, Benchmark_SampleCount());
  EXPECT_FALSE(Benchmark_ResultsReady());
  EXPECT_EQ(0, FilesWritten());
}

}  // namespace
