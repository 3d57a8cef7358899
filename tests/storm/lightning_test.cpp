// Lightning on a few placeholder meshes and events made here: bolts paired
// by order, the ribbon and its point count from the event (script values
// of any size included), the lifetime in clock frames, the wander within
// its envelope, and bolts drawn on the headless device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "demo/timer.h"
#include "effects/lightning.h"
#include "scene/anim.h"
#include "tests/gfx/gfx_fixture.h"
#include "tests/storm/placeholders.h"

namespace {

using stormtest::Placeholder;

const D3DVECTOR kStart = {0.0f, 10.0f, 0.0f};
const D3DVECTOR kEnd = {0.0f, 0.0f, 0.0f};
const float kWidthFactor = LIGHTNING_WIDTH_FACTOR;

Placeholder Marker(const char* name, D3DVECTOR at) {
  return Placeholder{name, {at.x - 1, at.y - 1, at.z - 1}, {at.x + 1, at.y + 1, at.z + 1}};
}

class Lightning : public gfxtest::GfxTest {
 protected:
  stormtest::PlaceholderMeshes meshes;

  void SetUp() override {
    gfxtest::GfxTest::SetUp();
    Anim_SetFramesPerSecond(30);
    FrameTimer_SetFixedStep(1);
    FrameTimer_SetFramesPerSecond(30);
    FrameTimer_Init();
    srand(1);
  }
  void TearDown() override {
    Lightning_Release();
    Anim_Release();
    gfxtest::GfxTest::TearDown();
  }

  // One bolt from kStart down to kEnd with an event of these numbers.
  void OneBolt(int frames, float width, float wander, int points) {
    meshes.Make({Marker("LIGHTNING_START1", kStart), Marker("LIGHTNING_END1", kEnd)});
    Anim_AddNamedEvent(5, "LIGHTNING_START1", frames, width, wander, points);
    ASSERT_EQ(1, Lightning_Init(device, dd));
    ASSERT_EQ(1, Lightning_Count());
  }

  // Frames in which the bolt is drawn, one clock step per frame.
  int ShownFrames(int limit) {
    int shown = 0;
    for (int f = 0; f < limit; f++) {
      Lightning_Render(device);
      shown += Lightning_GetBolt(0)->active;
      FrameTimer_Update();
    }
    return shown;
  }
};

struct EventCase {
  float width, wander;
  int points;
  int builtPoints;  // after the limits
  float ribbon;     // width of the ribbon across the line
};

TEST_F(Lightning, RibbonAndPointsComeFromTheEventWithUnusableValuesTamed) {
  const EventCase cases[] = {
      {0.02f, 2.0f, 10, 10, 0.1f},  // the flight's bolts: 0.1 wide, 10 points
      {1.0f, 2.0f, 2, 2, 5.0f},
      {0.5f, 1.0f, 100, 100, 2.5f},
      {0.5f, 1.0f, 1000000, 100, 2.5f},  // no more points than the arrays hold
      {0.5f, 1.0f, 1, 0, 0.0f},          // a single point makes no segment
      {0.5f, 1.0f, 0, 0, 0.0f},
      {0.5f, 1.0f, -7, 0, 0.0f},
      {std::nanf(""), 1e30f, 10, 10, 0.0f},
      {1e37f, -1e37f, 10, 10, 0.0f},  // beyond a float across the ribbon
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.wander << " " << c.points);
    OneBolt(10, c.width, c.wander, c.points);
    const LightningBolt* b = Lightning_GetBolt(0);
    ASSERT_EQ(c.builtPoints, b->points);
    if (b->points < 2) continue;
    // Straight down: the side is -x. Pair k lies at k / (n - 1) of the
    // way, from -2w to +3w across, with v = k.
    for (int k = 0; k < b->points; k++) {
      const D3DVERTEX& a = b->rest[2 * k];
      const D3DVERTEX& o = b->rest[2 * k + 1];
      EXPECT_NEAR(10.0f - 10.0f * k / (b->points - 1), a.y, 1e-4f);
      EXPECT_NEAR(c.ribbon * kWidthFactor, a.x - o.x, 1e-3f);
      EXPECT_NEAR(0.4f * c.ribbon * kWidthFactor, a.x, 1e-3f);
      EXPECT_EQ((float)k, a.tv);
      EXPECT_EQ(0.0f, a.tu);
      EXPECT_EQ(1.0f, o.tu);
    }
    // Two triangles per segment, between pairs i - 2 and i - 1.
    const WORD last[6] = {(WORD)(2 * b->points - 4), (WORD)(2 * b->points - 3), (WORD)(2 * b->points - 1),
                          (WORD)(2 * b->points - 4), (WORD)(2 * b->points - 1), (WORD)(2 * b->points - 2)};
    for (int i = 0; i < 6; i++) EXPECT_EQ(last[i], b->indices[(b->points - 2) * 6 + i]);
    // Any of them, once struck, is drawn in each of its frames.
    Lightning_Trigger("LIGHTNING_START1", 10);
    const unsigned long long draws = SvGfxGetCounters()->draws;
    EXPECT_EQ(3, ShownFrames(3));
    EXPECT_EQ(draws + 3, SvGfxGetCounters()->draws);
  }
}

TEST_F(Lightning, ShownForTheEventsFramesAndARepeatedEventDoesNotLengthenIt) {
  const struct {
    int frames, retriggerAt, shown;
  } cases[] = {{10, -1, 10}, {10, 5, 10}, {1, -1, 1}, {0, -1, 0}, {-4, -1, 0}, {-1, -1, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    OneBolt(c.frames, 0.02f, 2.0f, 10);
    EXPECT_EQ(0, ShownFrames(5)) << "idle until its event fires";
    Lightning_Trigger("LIGHTNING_START1", c.frames);
    int shown = 0;
    for (int f = 0; f < 60; f++) {
      if (f == c.retriggerAt) Lightning_Trigger("LIGHTNING_START1", c.frames);
      shown += ShownFrames(1);
    }
    EXPECT_EQ(c.shown, shown);
  }
}

TEST_F(Lightning, EventsOfTheClockShowTheBoltOfThatExactName) {
  meshes.Make({Marker("LIGHTNING_START1", kStart), Marker("LIGHTNING_START2", {5, 10, 0}),
               Marker("LIGHTNING_END1", kEnd), Marker("LIGHTNING_END2", {5, 0, 0}), Marker("Column", {9, 0, 0})});
  Anim_SetTotalFrames(100);
  Anim_AddNamedEvent(3, "LIGHTNING_START2", 10, 0.02f, 2.0f, 10);
  ASSERT_EQ(1, Lightning_Init(device, dd));
  ASSERT_EQ(2, Lightning_Count());
  EXPECT_EQ(0, Lightning_GetBolt(0)->points) << "a bolt without an event is never drawn";
  EXPECT_EQ(0, Mesh_IsEnabled(0));
  EXPECT_EQ(0, Mesh_IsEnabled(3));
  EXPECT_EQ(1, Mesh_IsEnabled(4)) << "only the placeholders leave the scene pass";
  EXPECT_FLOAT_EQ(5.0f, Lightning_GetBolt(1)->end.x) << "ends pair with starts by their order";
  for (int f = 0; f < 5; f++) {
    FrameTimer_SetElapsed((f + 0.25) / 30.0);
    Anim_Update();
  }
  EXPECT_EQ(0, Lightning_GetBolt(0)->active);
  EXPECT_EQ(1, Lightning_GetBolt(1)->active);
  EXPECT_EQ(10, Lightning_GetBolt(1)->duration);
}

TEST_F(Lightning, InnerPointsWanderWithinTheirEnvelopeAndTheEndsStay) {
  OneBolt(-1, 0.02f, 2.0f, 10);
  Lightning_Trigger("LIGHTNING_START1", -1);
  const LightningBolt* b = Lightning_GetBolt(0);
  const int n = b->points;
  const float c = b->wander / n;
  float largest = 0.0f, fastest = 0.0f;  // the largest move as a share of its limit
  for (int f = 0; f < 200; f++) {
    D3DVERTEX before[LIGHTNING_MAX_VERTICES];
    memcpy(before, b->shown, sizeof(before));
    Lightning_Update();
    for (int j = 0; j < 2 * n; j++) {
      const float e = j >= 2 * n - 2 ? 0.0f : j < n ? c * j : 2 * b->wander - c * (j + 2);
      const float step = e / 30.0f * 15.0f;
      const float off[3] = {b->shown[j].x - b->rest[j].x, b->shown[j].y - b->rest[j].y, b->shown[j].z - b->rest[j].z};
      const float moved[3] = {b->shown[j].x - before[j].x, b->shown[j].y - before[j].y, b->shown[j].z - before[j].z};
      for (int a = 0; a < 3; a++) {
        ASSERT_LE(fabsf(off[a]), e + 1e-3f) << "vertex " << j;
        ASSERT_LE(fabsf(moved[a]), step + 1e-3f) << "vertex " << j;
        largest = fmaxf(largest, fabsf(off[a]));
        if (step > 0.0f) fastest = fmaxf(fastest, fabsf(moved[a]) / step);
      }
    }
  }
  // The envelope peaks at 2.0 x 9 / 10 = 1.8 by the middle vertex.
  EXPECT_GT(largest, 1.5f);
  EXPECT_LE(largest, 1.8f + 1e-3f);
  // A point moves by at most 15 envelopes a second, and targets further
  // away than that are common: some moves take the whole limit.
  EXPECT_GT(fastest, 0.99f);
}

TEST_F(Lightning, AShownBoltLightsItsPixelsAndLeavesTheFrameStates) {
  // A bolt across the view from (-1, 0.5) to (1, -0.5) at z = 0.5, wide.
  meshes.Make({Marker("LIGHTNING_START1", {-1.0f, 0.5f, 0.5f}), Marker("LIGHTNING_END1", {1.0f, -0.5f, 0.5f})});
  Anim_AddNamedEvent(0, "LIGHTNING_START1", 10, 0.05f / kWidthFactor, 0.0f, 4);
  ASSERT_EQ(1, Lightning_Init(device, dd));
  D3DMATRIX identity = {};
  identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
  for (D3DTRANSFORMSTATETYPE t : {D3DTRANSFORMSTATE_WORLD, D3DTRANSFORMSTATE_VIEW, D3DTRANSFORMSTATE_PROJECTION})
    device->SetTransform(t, &identity);
  ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x000000, 1.0f, 0));
  Lightning_Trigger("LIGHTNING_START1", 10);
  device->BeginScene();
  Lightning_Render(device);
  device->EndScene();
  int lit = 0;
  for (int y = 0; y < kSize; y++)
    for (int x = 0; x < kSize; x++) lit += (Pixel(x, y) & 0xFFFFFF) != 0;
  EXPECT_GT(lit, (int)kSize + 0) << "the bolt's ribbon crosses the view";
  EXPECT_LT(lit, (int)kSize * kSize / 2);
  EXPECT_EQ(0u, Pixel(2, kSize - 3) & 0xFFFFFF) << "away from the line the picture is untouched";
  DWORD zwrite = 0, blend = 1, cull = 0;
  device->GetRenderState(D3DRENDERSTATE_ZWRITEENABLE, &zwrite);
  device->GetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, &blend);
  device->GetRenderState(D3DRENDERSTATE_CULLMODE, &cull);
  EXPECT_EQ(1u, zwrite);
  EXPECT_EQ(0u, blend);
  EXPECT_EQ((DWORD)D3DCULL_CCW, cull);
}

}  // namespace
