// Shared set-up of the pool tests: the material tests' headless device and
// textures, and a scene of one "water" material and one "DUMMY_POOL1"
// placeholder over a chosen box, with the camera looking at it.
#pragma once

#include "demo/timer.h"
#include "effects/pool.h"
#include "effects/proctext.h"
#include "scene/camera.h"
#include "tests/materials/material_fixture.h"

namespace pooltest {

struct Box {
  float x0, y0, z0, x1, y1, z1;
};

class PoolTest : public mattest::MaterialTest {
 protected:
  bool poolBuilt = false;

  void TearDown() override {
    ReleasePool();
    mattest::MaterialTest::TearDown();
  }

  void ReleasePool() {
    if (!poolBuilt) return;
    Pool_Release();
    ProcText_ReleaseAll();
    poolBuilt = false;
  }

  // The placeholder spans the box (its top face, and its bottom face when
  // the box has height); the material fills diffuse, environment and
  // refraction, so the stage count picks the pool render type.
  // takenTextures: procedural textures created before the pool's, so that
  // a full table leaves the pool without its own.
  void BuildPool(const Box& b, int stages = 8, int takenTextures = 0) {
    ReleasePool();
    Release();
    using namespace content;
    SceneModel s;
    MaterialData water;
    water.name = "water";
    const int slots[] = {_TT_DIFFUSE, _TT_ENVIRONMENT, _TT_REFRACTION};
    for (int slot : slots) water.textures[slot] = mattest::kSlotTextures[slot].file;
    water.ambient = 0xFF808080;
    s.materials.push_back(water);
    MeshData q;
    q.name = "DUMMY_POOL1";
    q.material = 0;
    q.positions = {Vec3(b.x0, b.y1, b.z0), Vec3(b.x1, b.y1, b.z0), Vec3(b.x0, b.y1, b.z1), Vec3(b.x1, b.y1, b.z1)};
    q.indices = {0, 1, 2, 2, 1, 3};
    std::vector<float> uv = {0, 0, 1, 0, 0, 1, 1, 1};
    if (b.y1 != b.y0) {
      q.positions.insert(q.positions.end(), {Vec3(b.x0, b.y0, b.z0), Vec3(b.x1, b.y0, b.z1)});
      uv.insert(uv.end(), {0, 0, 1, 1});
    }
    q.normals.assign(q.positions.size(), Vec3(0, 1, 0));
    for (int slot : slots) q.sets[slot] = uv;
    q.object = -1;
    s.meshes.push_back(q);
    s.meshTrack.push_back(-1);
    LoadScene(s, Vec3(0, 10, 0), Vec3(0, -1, 0), Vec3(0, 0, 1), stages);
    if (HasFatalFailure()) return;
    ProcText_Init(device, dd);
    for (int n = 0; n < takenTextures; n++) {
      int id = -1, w = 4, h = 4;
      ASSERT_EQ(1, ProcText_Create(&id, &w, &h, PROCTEXT_ARGB));
    }
    ASSERT_EQ(1, Pool_Init(device, d3d));
    poolBuilt = true;
    FrameTimer_SetFixedStep(1);
    FrameTimer_SetFramesPerSecond(30);
    Look(0.5f * (b.x0 + b.x1), b.y1 + 10.0f, 0.5f * (b.z0 + b.z1), 0.0f, -1.0f, 0.0f);
  }

  // Places the eye and looks along (dx, dy, dz).
  void Look(float x, float y, float z, float dx, float dy, float dz) {
    Camera_Init();
    Camera_SetPosition(0, x, y, z);
    Camera_SetDirection(0, dx, dy, dz);
    if (dy < -0.99f)
      Camera_SetUp(0, 0.0f, 0.0f, 1.0f);
    else
      Camera_SetUp(0, 0.0f, 1.0f, 0.0f);
    Camera_Update(device);
  }

  PoolInfo Info() {
    PoolInfo info = {};
    EXPECT_EQ(1, Pool_GetInfo(0, &info));
    return info;
  }

  // Texel (i, j) of a procedural texture's system-memory copy.
  DWORD Texel(int id, int i, int j) {
    IDirectDrawSurface7* s = ProcText_GetSurface(id);
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    EXPECT_EQ(DD_OK, s->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr));
    DWORD t = d.lpSurface ? ((const DWORD*)d.lpSurface)[j * (d.lPitch / 4) + i] : 0;
    s->Unlock(nullptr);
    return t;
  }
};

}  // namespace pooltest
