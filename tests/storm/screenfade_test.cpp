// The screen fade: opacity over clock frames for given start, end and
// length, the overlay switching itself off, and the blend of the quad
// over the picture read back from the headless device.
#include <gtest/gtest.h>

#include <cmath>

#include "demo/timer.h"
#include "effects/screenfade.h"
#include "scene/anim.h"
#include "tests/gfx/gfx_fixture.h"

namespace {

class ScreenFade : public ::testing::Test {
 protected:
  void SetUp() override {
    Anim_SetFramesPerSecond(30);
    FrameTimer_SetFixedStep(1);
    FrameTimer_SetFramesPerSecond(30);
    FrameTimer_Init();
    ScreenFade_Stop();
  }
  void TearDown() override { ScreenFade_Stop(); }

  static void Play(int updates) {
    for (int i = 0; i < updates; i++) ScreenFade_Update();
  }
};

struct FadeCase {
  int frames;
  float from, to;
  int updates;
  float opacity;
  int active;
};

TEST_F(ScreenFade, OpacityMovesLinearlyOverClockFramesAndOnlyAFadeToNothingEnds) {
  const float nan = std::nanf("");
  const FadeCase cases[] = {
      {20, 1.0f, 0.0f, 0, 1.0f, 1},     // the flight's fade-in, as started
      {20, 1.0f, 0.0f, 10, 0.5f, 1},    // half way
      {20, 1.0f, 0.0f, 21, 0.0f, 0},    // over: switched off
      {20, 0.0f, 1.0f, 10, 0.5f, 1},    // the fade-out
      {20, 0.0f, 1.0f, 40, 1.0f, 1},    // stays drawn, covering the screen
      {90, 0.8f, 0.0f, 45, 0.4f, 1},    // the credits
      {90, 0.8f, 0.0f, 91, 0.0f, 0},
      {10, -3.0f, 7.0f, 5, 0.5f, 1},    // ends clamped into [0, 1] before use
      {10, nan, 1.0f, 0, 0.0f, 1},      // not a number counts as 0
      {0, 1.0f, 0.0f, 0, 0.0f, 0},      // no length: at the end value at once
      {0, 0.0f, 1.0f, 0, 1.0f, 1},
      {-5, 0.2f, 0.6f, 3, 0.6f, 1},
  };
  for (const FadeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames " << c.from << " to " << c.to << " after " << c.updates);
    ScreenFade_Start(c.frames, c.from, c.to, 0, -1);
    Play(c.updates);
    EXPECT_NEAR(c.opacity, ScreenFade_GetOpacity(), 1e-4f);
    EXPECT_EQ(c.active, ScreenFade_IsActive());
  }
}

TEST_F(ScreenFade, EachStartRestartsFromItsOwnValueAndReplacesTheTexture) {
  ScreenFade_Start(90, 0.8f, 0.0f, 0, 7);
  Play(30);
  EXPECT_EQ(7, ScreenFade_GetTexture());
  ScreenFade_Start(20, 1.0f, 0.0f, 0, -1);  // a scripted fade takes the picture away
  EXPECT_EQ(-1, ScreenFade_GetTexture());
  EXPECT_FLOAT_EQ(1.0f, ScreenFade_GetOpacity());
}

// The quad over a known picture: source alpha trunc(opacity x 255), the
// rest of the picture kept by its inverse.
class FadeBlend : public gfxtest::GfxTest {
 protected:
  void TearDown() override {
    ScreenFade_Stop();
    gfxtest::GfxTest::TearDown();
  }
};

TEST_F(FadeBlend, HalfOpacityBlendsTheColourHalfOverThePictureAndRestoresTheStates) {
  Anim_SetFramesPerSecond(30);
  ASSERT_EQ(1, ScreenFade_Init(device, dd));
  EXPECT_EQ(0, ScreenFade_IsActive());  // the logo frame is over
  const struct {
    D3DCOLOR picture, fade;
  } cases[] = {{0x00C08040, 0x000000}, {0x00204060, 0xFFFFFF}, {0x00FF0000, 0x0000FF}};
  for (const auto& c : cases) {
    ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c.picture, 1.0f, 0));
    ScreenFade_Start(0, 0.5f, 0.5f, c.fade, -1);
    ASSERT_EQ(D3D_OK, device->BeginScene());
    ScreenFade_Render();
    ASSERT_EQ(D3D_OK, device->EndScene());
    const D3DCOLOR got = Pixel(kSize / 3, kSize / 2);
    for (int shift = 0; shift <= 16; shift += 8) {
      const double a = 127.0 / 255.0;
      const double want = ((c.fade >> shift) & 0xFF) * a + ((c.picture >> shift) & 0xFF) * (1.0 - a);
      EXPECT_NEAR(want, (got >> shift) & 0xFF, 2.0) << std::hex << c.picture << " under " << c.fade;
    }
  }
  DWORD blend = 1, z = 0, lighting = 0;
  device->GetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, &blend);
  device->GetRenderState(D3DRENDERSTATE_ZENABLE, &z);
  device->GetRenderState(D3DRENDERSTATE_LIGHTING, &lighting);
  EXPECT_EQ(0u, blend);
  EXPECT_EQ(1u, z);
  EXPECT_EQ(1u, lighting);
}

}  // namespace
