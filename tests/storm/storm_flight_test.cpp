// The storm effects and the fades in the flight, on the demo's callbacks:
// the fade-in of the first frames, the bolts at frame 1135, the drops
// splashing the pool, the fade-out after frame 1720 and the credits on C.
// The frames are kept in build/storm/ for looking at; the logo frame is
// checked on a whole run of the program.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "effects/lightning.h"
#include "effects/pool.h"
#include "effects/screenfade.h"
#include "tests/flight/flight_fixture.h"

namespace {

using flight::Frame;

const int kWidth = 240, kHeight = 180;

std::string OutPath(const char* name) { return std::string(STORM_OUT_DIR) + "/" + name + ".bmp"; }

// Mean of the rows between the text windows at the top and the bottom.
double Mean(const Frame& f) {
  double sum = 0;
  const int top = f.height / 10, bottom = f.height - f.height / 10;
  for (int y = top; y < bottom; y++)
    for (int x = 0; x < f.width; x++) {
      const DWORD p = f.pixels[(size_t)y * f.width + x];
      sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    }
  return sum / (3.0 * (double)(bottom - top) * f.width);
}

class StormFlight : public flight::FlightView {
 protected:
  Frame Keep(const char* name) {
    Frame f = ReadBack();
    Save(f, OutPath(name));
    return f;
  }

  void Play(int from, int to) {
    for (int frame = from; frame <= to; frame++) RenderFrame(frame);
  }
};

TEST_F(StormFlight, TheFlightFadesInFromBlackAndOutToBlack) {
  keepOpeningFade = true;
  Open(kWidth, kHeight);
  RenderFrame(0);
  const double black = Mean(Keep("storm_fadein_0000"));
  Play(1, 10);
  const double half = Mean(Keep("storm_fadein_0010"));
  Play(11, 25);
  const double scene = Mean(Keep("storm_fadein_0025"));
  printf("fade-in means: %.1f %.1f %.1f\n", black, half, scene);
  EXPECT_LT(black, 1.0);
  EXPECT_GT(scene, 30.0);
  EXPECT_NEAR(scene / 2, half, scene / 6) << "half way through, half the picture";
  EXPECT_EQ(0, ScreenFade_IsActive());

  Play(1715, 1730);
  const double out = Mean(Keep("storm_fadeout_1730"));
  Play(1731, 1745);
  EXPECT_LT(Mean(Keep("storm_fadeout_1745")), 1.0) << "the end stays black";
  EXPECT_GT(out, 1.0);
}

TEST_F(StormFlight, BoltsShowAtTheirEventForTenFrames) {
  Open(kWidth, kHeight);
  Play(1125, 1134);
  ASSERT_EQ(4, Lightning_Count());
  Play(1135, 1135);
  const Frame strike = Keep("storm_lightning_1135");
  int shown = 0;
  for (int i = 0; i < 4; i++) shown += Lightning_GetBolt(i)->active;
  EXPECT_EQ(4, shown);
  Play(1136, 1140);
  Keep("storm_lightning_1140");
  Play(1141, 1150);
  for (int i = 0; i < 4; i++) EXPECT_EQ(0, Lightning_GetBolt(i)->active) << "bolt " << i;
  // The same frame of the same seeded flight without the bolts: they are
  // what brightened it.
  Close();
  Open(kWidth, kHeight);
  Lightning_Release();
  Play(1125, 1135);
  const Frame plain = ReadBack();
  int brighter = 0;
  for (size_t i = 0; i < plain.pixels.size(); i++)
    brighter += (strike.pixels[i] & 0xFF) > (plain.pixels[i] & 0xFF) + 40;
  printf("pixels brightened by the bolts: %d\n", brighter);
  EXPECT_GT(brighter, 50);
}

TEST_F(StormFlight, DropsFallIntoThePoolDuringItsSectionAndSplashIt) {
  Open(kWidth, kHeight);
  Play(750, 761);
  ASSERT_EQ(1, Pool_Count());
  PoolInfo info;
  ASSERT_EQ(1, Pool_GetInfo(0, &info));
  int firstSplash = -1;
  for (int frame = 762; frame < 880; frame++) {
    RenderFrame(frame);
    if (frame == 834) Keep("storm_rain_0834");  // a drop near the top right
    // A splash pushes the point under the drop down by the pool's depth.
    float lowest = info.restHeight;
    for (int i = 1; i < POOL_ROWS - 1; i++)
      for (int j = 1; j < POOL_ROW_LENGTH - 1; j++) lowest = fminf(lowest, Pool_GetHeight(0, i, j));
    if (lowest < info.restHeight - info.depth / 2 && firstSplash < 0) firstSplash = frame;
  }
  printf("first splash at frame %d\n", firstSplash);
  const bool moved = firstSplash >= 0;
  EXPECT_TRUE(moved) << "no drop reached the water";
  Keep("storm_rain_splash");
}

TEST_F(StormFlight, CreditsKeyShowsThePictureOutsideBenchmarkModeOnly) {
  Open(kWidth, kHeight);
  Play(400, 401);
  const Frame before = Keep("storm_credits_before");
  ApplicationWindowProc(nullptr, WM_KEYDOWN, 'C', 0);
  EXPECT_EQ(1, ScreenFade_IsActive());
  EXPECT_FLOAT_EQ(0.8f, ScreenFade_GetOpacity());
  Play(402, 402);
  const Frame credits = Keep("storm_credits");
  double diff[3];
  flight::MeanDifference(before, credits, diff);
  EXPECT_GT(diff[0] + diff[1] + diff[2], 30.0) << "the picture covers the scene";
  Play(403, 500);
  EXPECT_EQ(0, ScreenFade_IsActive()) << "faded out after 90 frames";
  Close();

  Open(64, 48, "-SEED 42 -BENCHMARK");
  const int starts = ScreenFade_StartCount();
  ApplicationWindowProc(nullptr, WM_KEYDOWN, 'C', 0);
  EXPECT_EQ(starts, ScreenFade_StartCount());
}

// The shell's frame 0 is the logo frame presented from inside the view's
// creation; its frame 1, the flight's first, is black under the fade-in.
TEST(StormRun, TheLogoIsTheFirstFramePresented) {
  char pattern[] = "/tmp/sv_storm_run_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  for (int frame : {0, 1}) {
    const std::string command = "cd '" + dir + "' && env SANDVALE_HEADLESS=1 timeout " +
                                std::to_string(240 * SANDVALE_TIME_SCALE) + " '" SANDVALE_PATH
                                "' -WIDTH=128 -HEIGHT=96 -SEED 4 -AUTOKILL -AUTOKILL_TIME=3 -CAPTURE=" +
                                std::to_string(frame) + " -CAPTURE_DIR=f" + std::to_string(frame) +
                                "/ >/dev/null 2>&1 && mkdir -p f" + std::to_string(frame);
    ASSERT_EQ(0, system(("mkdir -p '" + dir + "/f" + std::to_string(frame) + "'").c_str()));
    EXPECT_EQ(0, WEXITSTATUS(system(command.c_str())));
  }
  // Mean of the rows between the text windows (the 128 x 96 capture's rows
  // are 384 bytes, bottom first).
  auto meanOf = [&](int frame) {
    std::ifstream in(dir + "/f" + std::to_string(frame) + "/Screen0000.bmp", std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), {});
    const size_t row = 128 * 3;
    if (b.size() < 54 + 96 * row) return -1.0;
    double sum = 0;
    for (size_t i = 54 + 10 * row; i < 54 + 86 * row; i++) sum += (unsigned char)b[i];
    return sum / (double)(76 * row);
  };
  const double logo = meanOf(0), first = meanOf(1);
  printf("logo frame mean %.1f, first flight frame mean %.1f\n", logo, first);
  EXPECT_GT(logo, 20.0) << "the logo frame shows the picture";
  EXPECT_LT(first, 2.0) << "the flight starts black";
  system(("cp '" + dir + "/f0/Screen0000.bmp' '" STORM_OUT_DIR "/storm_logo.bmp' && rm -rf '" + dir + "'").c_str());
}

}  // namespace
