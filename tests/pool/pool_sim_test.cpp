// The spring grid: its geometry from the placeholder, splashes, how a
// disturbance spreads and dies back, the fixed border, the clamp of long
// frames, and no simulation while the placeholder is hidden or culled.
#include <cmath>

#include "tests/pool/pool_fixture.h"

using namespace pooltest;

namespace {

const Box kFlatBox = {-50.0f, 2.0f, 100.0f, 50.0f, 2.0f, 158.0f};  // 100 x 0 x 58, water at y = 2

// A controllable counter for the frame timer's free mode.
LONGLONG gTicks = 0;
BOOL FakeFrequency(LARGE_INTEGER* v) {
  v->QuadPart = 1000000000;
  return TRUE;
}
BOOL FakeCounter(LARGE_INTEGER* v) {
  v->QuadPart = gTicks;
  return TRUE;
}

// Free-mode frame of the given length (frames longer than one second are
// not cut by the timer at 1 frame per second).
void FrameOf(double seconds) {
  FrameTimer_SetFixedStep(0);
  FrameTimer_SetFramesPerSecond(1);
  FrameTimer_SetCounter(FakeFrequency, FakeCounter);
  FrameTimer_Init();
  gTicks += (LONGLONG)llround(seconds * 1e9);
  FrameTimer_Update();
}

class PoolSim : public PoolTest {
 protected:
  void TearDown() override {
    FrameTimer_SetCounter(nullptr, nullptr);
    FrameTimer_SetFixedStep(1);
    FrameTimer_SetFramesPerSecond(30);
    PoolTest::TearDown();
  }
  // Centre of grid point (i, j) in world x and z.
  float X(int i) { return Info().xmin + (i + 0.5f) * Info().dx; }
  float Z(int j) { return Info().zmin + (j + 0.5f) * Info().dz; }
};

TEST_F(PoolSim, GridCoversThePlaceholderBoxWithABorderRingAndTakesItsPlace) {
  struct Case {
    Box box;
    float rest, depth;
  } cases[] = {
      {kFlatBox, 2.0f, 1.0f},                                   // flat: 1% of the x size
      {{-50.0f, 0.0f, 100.0f, 50.0f, 4.0f, 158.0f}, 2.0f, 4.0f},  // the box's height
  };
  for (const Case& c : cases) {
    BuildPool(c.box);
    ASSERT_EQ(1, Pool_Count());
    PoolInfo p = Info();
    EXPECT_FLOAT_EQ(c.rest, p.restHeight);
    EXPECT_FLOAT_EQ(c.depth, p.depth);
    EXPECT_FLOAT_EQ(100.0f / 29, p.dx);
    EXPECT_FLOAT_EQ(58.0f / 29, p.dz);
    EXPECT_NEAR(-50.0f - p.dx, p.xmin, 1e-4f);
    EXPECT_NEAR(50.0f + p.dx, p.xmax, 1e-4f);
    EXPECT_NEAR(100.0f - p.dz, p.zmin, 1e-4f);
    EXPECT_NEAR(158.0f + p.dz, p.zmax, 1e-4f);
    EXPECT_EQ(32, p.rows);
    EXPECT_EQ(32, p.rowLength);
    EXPECT_EQ(32, p.textureWidth);
    EXPECT_GE(p.fresnelTexture, 0);
    EXPECT_GE(p.crestTexture, 0);
    EXPECT_EQ(0, Mesh_IsEnabled(p.mesh)) << "the scene pass no longer draws the placeholder";
    for (int i = 0; i < 32; i += 31)
      for (int j = 0; j < 32; j += 5) EXPECT_EQ(c.rest, Pool_GetHeight(0, i, j));
  }
}

TEST_F(PoolSim, SplashPushesTheInteriorPointUnderTheDropOnlyStrictlyInsideTheBox) {
  BuildPool(kFlatBox);
  const PoolInfo p = Info();
  struct Case {
    const char* what;
    float x, z;
    int inside;
    int i, j;  // point that goes down, -1: none
  } cases[] = {
      {"centre", X(15), Z(15), 1, 15, 15},
      {"next to the border", X(1), Z(30), 1, 1, 30},
      {"low corner of a cell", p.xmin + 7 * p.dx + 1e-3f, p.zmin + 20 * p.dz + 1e-3f, 1, 7, 20},
      {"on the border ring", X(0), Z(12), 1, -1, -1},
      {"on the x edge", p.xmin, Z(10), 0, -1, -1},
      {"on the far x edge", p.xmax, Z(10), 0, -1, -1},
      {"on the z edge", X(10), p.zmin, 0, -1, -1},
      {"on the far z edge", X(10), p.zmax, 0, -1, -1},
      {"outside", 0.0f, 500.0f, 0, -1, -1},
  };
  for (const Case& c : cases) {
    BuildPool(kFlatBox);
    EXPECT_EQ(c.inside, Pool_Splash(0, c.x, c.z)) << c.what;
    for (int i = 0; i < 32; i++)
      for (int j = 0; j < 32; j++) {
        const float expected = (i == c.i && j == c.j) ? 2.0f - 1.0f : 2.0f;
        ASSERT_EQ(expected, Pool_GetHeight(0, i, j)) << c.what << " at " << i << ", " << j;
      }
  }
  EXPECT_EQ(0, Pool_Splash(1, X(15), Z(15))) << "no second pool";
}

// A step moves a disturbance at most one grid point further: after n
// frames the points n + 1 away from the drop still match an undisturbed
// point as far from the border, while the nearer ones have been pulled
// down and, given time, the ripple reaches further out.
TEST_F(PoolSim, SplashSpreadsThroughTheNeighbourSprings) {
  BuildPool(kFlatBox);
  ASSERT_EQ(1, Pool_Splash(0, X(15), Z(15)));
  ASSERT_EQ(1.0f, Pool_GetHeight(0, 15, 15));
  auto undisturbed = [] { return Pool_GetHeight(0, 15 - 8, 15); };  // 8 from the drop, 7 from the border
  for (int frame = 1; frame <= 6; frame++) {
    Pool_Update();
    EXPECT_LT(Pool_GetHeight(0, 16, 15), undisturbed()) << "frame " << frame;
    EXPECT_LT(Pool_GetHeight(0, 15, 14), undisturbed()) << "frame " << frame;
    EXPECT_EQ(undisturbed(), Pool_GetHeight(0, 15 + frame + 1, 15)) << "frame " << frame;
    EXPECT_EQ(undisturbed(), Pool_GetHeight(0, 15, 15 - frame - 1)) << "frame " << frame;
  }
  EXPECT_LT(Pool_GetHeight(0, 17, 15), undisturbed()) << "two points away after six frames";
  for (int frame = 7; frame <= 45; frame++) Pool_Update();
  EXPECT_GT(fabsf(Pool_GetHeight(0, 19, 15) - undisturbed()), 4e-6f) << "four points away after 1.5 s";
  EXPECT_GT(fabsf(Pool_GetHeight(0, 15, 11) - undisturbed()), 4e-6f) << "four points away after 1.5 s";
}

TEST_F(PoolSim, BorderStaysAtRestAndPullsASplashNextToItBack) {
  BuildPool(kFlatBox);
  ASSERT_EQ(1, Pool_Splash(0, X(1), Z(16)));
  const float low = Pool_GetHeight(0, 1, 16);
  ASSERT_EQ(1.0f, low);
  float deepest = 0.0f;
  for (int frame = 0; frame < 300; frame++) {
    Pool_Update();
    for (int k = 0; k < 32; k++) {
      ASSERT_EQ(2.0f, Pool_GetHeight(0, 0, k));
      ASSERT_EQ(2.0f, Pool_GetHeight(0, 31, k));
      ASSERT_EQ(2.0f, Pool_GetHeight(0, k, 0));
      ASSERT_EQ(2.0f, Pool_GetHeight(0, k, 31));
    }
    for (int i = 1; i < 31; i++)
      for (int j = 1; j < 31; j++) deepest = fmaxf(deepest, fabsf(Pool_GetHeight(0, i, j) - 2.0f));
  }
  EXPECT_LE(deepest, 1.0f) << "the grid stays bounded";
  EXPECT_NEAR(2.0f, Pool_GetHeight(0, 1, 16), 0.01f) << "back near rest after ten seconds";
}

TEST_F(PoolSim, FramesLongerThanTheLargestStepAreClamped) {
  auto heightsAfter = [&](double seconds) {
    BuildPool(kFlatBox);
    Pool_Splash(0, X(15), Z(15));
    FrameOf(seconds);
    Pool_Update();
    std::vector<float> h;
    for (int d = 0; d < 4; d++) h.push_back(Pool_GetHeight(0, 15 + d, 15));
    return h;
  };
  const std::vector<float> atLimit = heightsAfter(0.053333335);
  EXPECT_EQ(atLimit, heightsAfter(0.2));
  EXPECT_EQ(atLimit, heightsAfter(0.9));
  EXPECT_NE(atLimit, heightsAfter(0.04)) << "shorter frames are used as they are";
}

TEST_F(PoolSim, HiddenOrCulledPlaceholderStopsTheSimulationAndTheDrawing) {
  struct Case {
    const char* what;
    float visibility;
    int culled;
  } cases[] = {{"hidden", 0.0f, 0}, {"half visible", 0.5f, 0}, {"culled", 1.0f, 1}};
  for (const Case& c : cases) {
    BuildPool(kFlatBox);
    const int mesh = Info().mesh;
    Pool_Splash(0, X(15), Z(15));
    Mesh_SetVisibility(mesh, c.visibility);
    Mesh_SetCulled(mesh, c.culled);
    const unsigned long long draws = SvGfxGetCounters()->draws;
    for (int frame = 0; frame < 3; frame++) Pool_Update();
    device->BeginScene();
    Pool_Render(device);
    device->EndScene();
    EXPECT_EQ(draws, SvGfxGetCounters()->draws) << c.what;
    EXPECT_EQ(2.0f, Pool_GetHeight(0, 16, 15)) << c.what;
    EXPECT_EQ(1.0f, Pool_GetHeight(0, 15, 15)) << c.what;
    // Shown again, it moves and draws.
    Mesh_SetVisibility(mesh, 1.0f);
    Mesh_SetCulled(mesh, 0);
    Pool_Update();
    device->BeginScene();
    Pool_Render(device);
    device->EndScene();
    EXPECT_LT(draws, SvGfxGetCounters()->draws) << c.what;
    EXPECT_GT(2.0f, Pool_GetHeight(0, 16, 15)) << c.what;
  }
}

TEST_F(PoolSim, ReleaseAndRebuildStartFlat) {
  BuildPool(kFlatBox);
  const float x = X(15), z = Z(15);
  Pool_Splash(0, x, z);
  for (int frame = 0; frame < 5; frame++) Pool_Update();
  Pool_Release();
  EXPECT_EQ(0, Pool_Count());
  EXPECT_EQ(0, Pool_Splash(0, x, z));
  ProcText_ReleaseAll();
  poolBuilt = false;
  BuildPool(kFlatBox);
  for (int i = 0; i < 32; i++)
    for (int j = 0; j < 32; j++) ASSERT_EQ(2.0f, Pool_GetHeight(0, i, j));
}

}  // namespace
