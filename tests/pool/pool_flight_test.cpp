// The pool in the flight: frames of the pool section rendered by the demo's
// callbacks on a headless device, with eight and with two textures per
// pass. Raindrops are pushed into the water as the rain would; two frames
// of the same camera a few steps apart differ where the water is and
// nowhere else, and the water shows the floor through it. The frames are
// kept in the build folder (pool/pool_NNNN_Ntex_*.bmp).
#include <cstdio>

#include "effects/pool.h"
#include "scene/geometry.h"
#include "tests/flight/flight_fixture.h"

namespace {

using flight::Frame;

const int kWidth = 320, kHeight = 240;
const int kPoolFrame = 800;

std::string OutPath(int textures, const char* what) {
  char name[96];
  snprintf(name, sizeof(name), "/pool_%04d_%dtex_%s.bmp", kPoolFrame, textures, what);
  return std::string(POOL_OUT_DIR) + name;
}

class PoolFlight : public flight::FlightView {
 protected:
  void TearDown() override {
    FlightView::TearDown();
    unsetenv("SANDVALE_MAX_TEXTURES");
  }

  // The rain's marker box stands round the camera in this section; the
  // rain effect takes it out of the scene pass, as done here.
  void OpenWithoutRainBox() {
    Open(kWidth, kHeight);
    Mesh_ForEachWithPrefix("Dummy-drops", [](int mesh) { Mesh_SetDrawnByScene(mesh, 0); });
  }

  // A shower of drops over the water, spread by a fixed pattern.
  void Rain(int drops, int seed) {
    PoolInfo p = {};
    ASSERT_EQ(1, Pool_GetInfo(0, &p));
    for (int k = 0; k < drops; k++) {
      const int h = (k * 7919 + seed * 104729) % 10007;
      const float u = 0.05f + 0.9f * (float)(h % 97) / 97.0f, v = 0.05f + 0.9f * (float)(h % 89) / 89.0f;
      Pool_Splash(0, p.xmin + u * (p.xmax - p.xmin), p.zmin + v * (p.zmax - p.zmin));
    }
  }

  // The frame's pixels, the pool drawn or not (the placeholder culled).
  Frame Render(bool pool) {
    Mesh_SetCulled(PoolMesh(), pool ? 0 : 1);
    RenderFrame(kPoolFrame);
    Mesh_SetCulled(PoolMesh(), 0);
    return ReadBack();
  }

  int PoolMesh() {
    PoolInfo p = {};
    Pool_GetInfo(0, &p);
    return p.mesh;
  }
};

TEST_F(PoolFlight, WaterMovesOverTheFloorWithEightAndWithTwoTextures) {
  for (int textures : {8, 2}) {
    SCOPED_TRACE(textures);
    setenv("SANDVALE_MAX_TEXTURES", textures == 8 ? "8" : "2", 1);
    OpenWithoutRainBox();
    ASSERT_EQ(1, Pool_Count());
    RenderFrame(kPoolFrame);
    const Frame dry = Render(false);
    Rain(40, 1);
    for (int step = 0; step < 4; step++) Render(true);
    const Frame a = Render(true);
    Rain(40, 2);
    for (int step = 0; step < 3; step++) Render(true);
    const Frame b = Render(true);
    Save(dry, OutPath(textures, "without"));
    Save(a, OutPath(textures, "a"));
    Save(b, OutPath(textures, "b"));
    size_t water = 0, changedInWater = 0, changedElsewhere = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) {
      const bool inWater = a.pixels[i] != dry.pixels[i] || b.pixels[i] != dry.pixels[i];
      const bool changed = a.pixels[i] != b.pixels[i];
      water += inWater;
      changedInWater += inWater && changed;
      changedElsewhere += !inWater && changed;
    }
    printf("%d textures: water %zu pixels, changed there %zu, changed elsewhere %zu\n", textures, water,
           changedInWater, changedElsewhere);
    EXPECT_GT(water, a.pixels.size() / 10) << "the water covers part of the view";
    EXPECT_GT(changedInWater, water / 10) << "the water moves";
    EXPECT_EQ(0u, changedElsewhere) << "nothing else changes";
    Close();
  }
}

}  // namespace
