// Fire and shadows in the flight: frames rendered by the demo's callbacks
// with a fixed seed and step, kept in the build folder for looking at.
#include <cstdio>
#include <cstdlib>

#include "effects/particles.h"
#include "effects/shadow.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#include "tests/flight/flight_fixture.h"

namespace {

using flight::Frame;

const int kWidth = 400, kHeight = 300;

std::string OutPath(const char* name, int frame) {
  char b[96];
  snprintf(b, sizeof(b), "/%s_%04d.bmp", name, frame);
  return std::string(FIRE_OUT_DIR) + b;
}

class FireFlight : public flight::FlightView {
 protected:
  void TearDown() override {
    FlightView::TearDown();
    unsetenv("SANDVALE_EMULATED_SHADOWS");
  }
  // Frames run up to `frame` so that the fire has grown.
  Frame RunTo(int frame, int lead = 45) {
    for (int f = frame - lead; f <= frame; f++) RenderFrame(f);
    return ReadBack();
  }
};

TEST_F(FireFlight, Look) {
  Open(kWidth, kHeight);
  const char* list = getenv("FIRE_FRAMES");
  int frames[16] = {520, 600, 680, 1100, 1200, 1300};
  int n = 6;
  if (list) {
    n = 0;
    for (const char* p = list; *p && n < 16;) {
      frames[n++] = atoi(p);
      while (*p && *p != ',') p++;
      if (*p) p++;
    }
  }
  for (int i = 0; i < n; i++) Save(RunTo(frames[i]), OutPath("look", frames[i]));
  IDirectDrawSurface7* s = Particles_GetImpostor(0);
  Frame f;
  f.width = f.height = 64;
  f.pixels.resize(64 * 64);
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  ASSERT_EQ(DD_OK, s->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr));
  for (int y = 0; y < 64; y++) memcpy(&f.pixels[y * 64], (BYTE*)d.lpSurface + y * d.lPitch, 256);
  s->Unlock(nullptr);
  printf("casters %d floor %f stencil %d\n", Shadows_CasterCount(), Shadows_FloorHeight(), Shadows_UsesStencil());
  for (int m = 0; m < Mesh_Count(); m++)
    if (!strncmp(Mesh_GetName(m), "DUMMY_SHADOW", 12)) printf("%s vis %f\n", Mesh_GetName(m), Mesh_GetVisibility(m));
  for (int l = 0; l < Lights_Count(); l++) {
    D3DVECTOR p;
    Lights_GetPosition(l, &p);
    if (!strncmp(Lights_GetName(l), "WILLOW", 6)) printf("%s on %d at %f %f %f anim %d\n", Lights_GetName(l), Lights_IsOn(l), p.x, p.y, p.z, Lights_IsAnimated(l));
  }
  printf("impostor bits %u\n", (unsigned)d.ddpfPixelFormat.dwRGBBitCount);
  Save(f, OutPath("impostor", 0));
}

}  // namespace
