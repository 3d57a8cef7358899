// Fire and shadows in the flight, rendered by the demo's callbacks with a
// fixed seed and step: the braziers burn, and from frame 1040 the urns
// throw shadows on the terrace, with the stencil technique and blended.
// Each frame is compared with the same frame once the effect is released.
// The frames are kept in the build folder (fire/fire_0600.bmp,
// fire/shadow_1350_stencil.bmp, fire/shadow_1350_blended.bmp).
#include <cstdio>
#include <cstdlib>

#include "effects/particles.h"
#include "effects/shadow.h"
#include "tests/flight/flight_fixture.h"

namespace {

using flight::Frame;

const int kWidth = 400, kHeight = 300;
const int kHallFrame = 600;      // braziers along the side aisle
const int kTerraceFrame = 1350;  // urns and their shadows on the terrace

std::string OutPath(const char* name) { return std::string(FIRE_OUT_DIR) + "/" + name + ".bmp"; }

int Channel(DWORD p, int c) { return (int)((p >> (8 * c)) & 0xFF); }

// Pixels where a is brighter (sign 1) or darker (sign -1) than b by more
// than `by` in every channel.
int Changed(const Frame& a, const Frame& b, int sign, int by) {
  int n = 0;
  for (size_t i = 0; i < a.pixels.size(); i++) {
    bool all = true;
    for (int c = 0; c < 3; c++) all = all && sign * (Channel(a.pixels[i], c) - Channel(b.pixels[i], c)) > by;
    n += all;
  }
  return n;
}

class FireFlight : public flight::FlightView {
 protected:
  void TearDown() override {
    FlightView::TearDown();
    unsetenv("SANDVALE_EMULATED_SHADOWS");
  }
  // The frames before `frame` too, so that the fire has grown.
  Frame RunTo(int frame, int lead) {
    for (int f = frame - lead; f <= frame; f++) RenderFrame(f);
    return ReadBack();
  }
};

}  // namespace

TEST_F(FireFlight, TheBraziersBurn) {
  Open(kWidth, kHeight);
  const Frame fire = RunTo(kHallFrame, 45);
  Save(fire, OutPath("fire_0600"));
  EXPECT_GT(Particles_FireCount(), 0);
  Particles_Release();
  RenderFrame(kHallFrame);
  const Frame plain = ReadBack();
  // Flames only add light: brighter pixels, and hardly any darker ones
  // (the flickering fire lights differ a little between the two frames).
  const int brighter = Changed(fire, plain, 1, 8), darker = Changed(fire, plain, -1, 8);
  printf("fire: %d brighter, %d darker\n", brighter, darker);
  EXPECT_GT(brighter, 30);
  EXPECT_LT(darker * 4, brighter);
}

TEST_F(FireFlight, TheUrnsThrowShadowsWithStencilAndBlended) {
  struct Case {
    const char* name;
    bool emulate;
  };
  const Case cases[] = {{"shadow_1350_stencil", false}, {"shadow_1350_blended", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.emulate) setenv("SANDVALE_EMULATED_SHADOWS", "1", 1);
    Open(kWidth, kHeight);
    EXPECT_EQ(c.emulate ? 0 : 1, Shadows_UsesStencil());
    EXPECT_GT(Shadows_CasterCount(), 0);
    const Frame shadowed = RunTo(kTerraceFrame, 2);
    Save(shadowed, OutPath(c.name));
    Shadows_Release();
    RenderFrame(kTerraceFrame);
    const Frame bare = ReadBack();
    printf("%s: %d darker, %d brighter\n", c.name, Changed(shadowed, bare, -1, 10), Changed(shadowed, bare, 1, 10));
    // A good share of the terrace darkens; the shadows brighten nothing
    // (the wisps move a little between the two frames).
    EXPECT_GT(Changed(shadowed, bare, -1, 10), kWidth * kHeight / 100);
    EXPECT_LT(Changed(shadowed, bare, 1, 10), kWidth * kHeight / 200);
    Close();
    unsetenv("SANDVALE_EMULATED_SHADOWS");
  }
}
