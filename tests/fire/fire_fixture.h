// A small scene for the fire and shadow tests on the headless device of
// the graphics tests: meshes and lights from the content model, the
// texture loader on the built-in resources, and the identity camera.
#pragma once

#include <string>
#include <vector>

#include "content/scene_model.h"
#include "demo/misc.h"
#include "scene/anim.h"
#include "scene/camera.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#include "scene/scene_data.h"
#include "scene/textures.h"
#include "tests/gfx/gfx_fixture.h"

namespace firetest {

using content::LightData;
using content::MeshData;
using content::Vec3;

// Turns literal meshes and lights into a loaded scene for the tests that derive from FireScene.
// The helpers make content-model records, which Build puts through the serialiser and loader, then
// hands to the geometry and light set-up. SetUp prepares the device, textures, lights and camera
// beforehand, and the built flag tells Release whether there is a scene to undo.
inline MeshData MakeMesh(const char* name, std::vector<Vec3> positions, std::vector<uint16_t> indices, int shadow = 0) {
  MeshData m;
  m.name = name;
  m.positions = std::move(positions);
  m.normals.assign(m.positions.size(), Vec3(0, 1, 0));
  m.indices = std::move(indices);
  m.shadow = shadow;
  return m;
}

// An axis-aligned box as a mesh of its eight corners (the box is what counts).
inline MeshData BoxMesh(const char* name, Vec3 lo, Vec3 hi) {
  std::vector<Vec3> p;
  // The bits of i choose the corner: 4 for x, 2 for y, 1 for z, so i = 5 gives (hi.x, lo.y, hi.z).
  for (int i = 0; i < 8; i++) p.push_back(Vec3(i & 4 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 1 ? hi.z : lo.z));
  // These four triangles cover just the two faces of constant x (corners 0 to 3 and 4 to 7).
  return MakeMesh(name, p, {0, 1, 2, 1, 3, 2, 4, 6, 5, 5, 6, 7});
}

inline LightData Light(const char* name, int kind, Vec3 position, Vec3 direction = Vec3(0, -1, 0)) {
  LightData l;
  l.name = name;
  l.kind = kind;
  l.position = position;
  l.direction = direction;
  l.enabled = 1.0f;
  return l;
}

class FireScene : public gfxtest::GfxTest {
 protected:
  RunOptions options = {};
  SceneData scene = {};
  bool built = false;

  void SetUp() override {
    gfxtest::GfxTest::SetUp();
    Misc_SetRandomSeed(7);
    options.HalDevice = 1;
    options.MaxTextureSize = 256;
    options.MaxSimultaneousTextures = 8;
    ASSERT_EQ(1, Textures_Init(device, &options));
    Lights_Init(device);
    Camera_Init();
  }

  // The scene goes first, then the textures, and the base fixture last.
  void TearDown() override {
    Release();
    Textures_ReleaseAll();
    gfxtest::GfxTest::TearDown();
  }

  void Release() {
    if (!built) return;
    Lights_Release();
    Geometry_ReleaseMeshData();
    Geometry_Release();
    Anim_Release();
    SceneData_Release(&scene);
    built = false;
  }

  void Build(const std::vector<MeshData>& meshes, const std::vector<LightData>& lights) {
    // A test may build several times; the previous scene is undone before its record is loaded
    // over.
    Release();
    content::SceneModel s;
    for (const MeshData& m : meshes) {
      s.meshes.push_back(m);
      s.meshTrack.push_back(-1);
    }
    s.lights = lights;
    s.camera.name = "Camera01";
    // Every key holds the same three floats per vector, so the camera stays at z = -5 looking
    // along +z.
    for (int f = 0; f < content::kCameraKeys; ++f) {
      s.camera.position.insert(s.camera.position.end(), {0.0f, 0.0f, -5.0f});
      s.camera.direction.insert(s.camera.direction.end(), {0.0f, 0.0f, 1.0f});
      s.camera.up.insert(s.camera.up.end(), {0.0f, 1.0f, 0.0f});
    }
    std::vector<uint8_t> bytes = content::Scene_Serialize(s);
    char error[256] = "";
    ASSERT_EQ(1, SceneData_Load(bytes.data(), bytes.size(), &scene, error, sizeof(error))) << error;
    // Set before the remaining asserts, so that Release still cleans up when one of them leaves
    // this method early.
    built = true;
    ASSERT_EQ(1, Geometry_Create((int)meshes.size()));
    ASSERT_EQ(1, Geometry_Setup(d3d, &scene, SceneData_Meshes(&scene), SceneData_MeshTracks(&scene)));
    ASSERT_EQ(1, Lights_Setup(&scene, 0, (int)lights.size(), SceneData_Lights(&scene), nullptr, content::kSceneFrames));
  }

  // With world and projection as identity, view space is clip space: x and y from -1 to 1 and z
  // from 0 to 1 are visible.
  void SetTransforms(const D3DMATRIX& view) {
    D3DMATRIX id = {};
    id._11 = id._22 = id._33 = id._44 = 1.0f;
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &id);
    device->SetTransform(D3DTRANSFORMSTATE_VIEW, (D3DMATRIX*)&view);
    device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &id);
  }
};

}  // namespace firetest
