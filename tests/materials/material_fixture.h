// Shared set-up of the material tests: the headless device of the graphics
// tests, a scratch folder with solid-colour textures in "bmp/", and a small
// scene (materials with chosen slots, one screen-filling quad per mesh)
// built through the scene data file, the materials and the meshes.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "content/scene_model.h"
#include "demo/misc.h"
#include "scene/geometry.h"
#include "scene/materials.h"
#include "scene/render.h"
#include "scene/scene_data.h"
#include "scene/vertexbuffer.h"
#include "tests/gfx/gfx_fixture.h"

namespace mattest {

// Colour and alpha of each slot's test texture; alpha 0xFF: no "_A" image.
struct SlotTexture {
  const char* file;
  DWORD rgb;
  BYTE alpha;
};

const SlotTexture kSlotTextures[_TT_COUNT] = {
    {"mt_ambient.bmp", 0x30A050, 0xC0},  {"mt_diffuse.bmp", 0xC08040, 0x90},
    {"mt_specular.bmp", 0x402060, 0x60}, {"mt_shininess.bmp", 0x80C0A0, 0x40},
    {"mt_bumpenv.bmp", 0x808080, 0xFF},  {"mt_lightmap.bmp", 0xA0B0C0, 0xFF},
    {"mt_opacity.bmp", 0xFFFFFF, 0xFF},  {"mt_detail.bmp", 0x708090, 0xFF},
    {"mt_bump.bmp", 0x808080, 0xFF},     {"mt_environment.bmp", 0x5090D0, 0xFF},
    {"mt_refraction.bmp", 0x204080, 0xFF},
};

// An 8x8 24-bit BMP of one colour.
inline void WriteSolidBmp(const std::string& path, DWORD rgb) {
  const int size = 8, row = size * 3;
  std::vector<BYTE> b(54 + (size_t)row * size, 0);
  auto put32 = [&](int at, DWORD v) {
    for (int i = 0; i < 4; i++) b[(size_t)at + i] = (BYTE)(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, (DWORD)b.size());
  put32(10, 54);
  put32(14, 40);
  put32(18, size);
  put32(22, size);
  b[26] = 1, b[28] = 24;
  put32(34, (DWORD)(row * size));
  for (int p = 0; p < size * size; p++) {
    b[54 + (size_t)p * 3] = (BYTE)rgb, b[55 + (size_t)p * 3] = (BYTE)(rgb >> 8), b[56 + (size_t)p * 3] = (BYTE)(rgb >> 16);
  }
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f) << path;
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

struct MaterialSpec {
  std::string name;
  std::vector<int> slots;
  D3DCOLOR ambient;
};

struct MeshSpec {
  int material;
  float z;  // depth of the quad in clip space
};

class MaterialTest : public gfxtest::GfxTest {
 protected:
  RunOptions options = {};
  SceneData scene;
  std::string scratch, oldDir;
  bool built = false;

  void SetUp() override {
    gfxtest::GfxTest::SetUp();
    char pattern[] = "/tmp/sv_materials_XXXXXX";
    scratch = mkdtemp(pattern);
    char old[4096];
    oldDir = getcwd(old, sizeof(old)) ? old : "/tmp";
    ASSERT_EQ(0, chdir(scratch.c_str()));
    ASSERT_EQ(0, system("mkdir -p bmp dxt"));
    for (const SlotTexture& t : kSlotTextures) {
      const std::string stem(t.file, strlen(t.file) - 4);
      WriteSolidBmp("bmp/" + stem + ".bmp", t.rgb);
      if (t.alpha != 0xFF) WriteSolidBmp("bmp/" + stem + "_A.bmp", (DWORD)t.alpha * 0x010101u);
      // Colour textures come from DDS files first (DXT5 where there is alpha).
      char command[512];
      snprintf(command, sizeof(command),
               "convert -size 8x8 xc:'#%06X' -alpha set -channel A -evaluate set %.4f%% +channel "
               "-define dds:compression=%s -define dds:mipmaps=0 dxt/%s.dds >/dev/null 2>&1",
               (unsigned)t.rgb, t.alpha * 100.0 / 255.0, t.alpha == 0xFF ? "dxt1" : "dxt5", stem.c_str());
      ASSERT_EQ(0, system(command)) << command;
    }
    options.HalDevice = 1;
    options.MaxTextureSize = 256;
    options.BumpMapping = 1;
    options.MaxSimultaneousTextures = 8;
  }

  void TearDown() override {
    Release();
    if (chdir(oldDir.c_str()) == 0) system(("rm -rf '" + scratch + "'").c_str());
    gfxtest::GfxTest::TearDown();
  }

  void Release() {
    if (!built) return;
    VertexBuffer_Release();
    Geometry_ReleaseMeshData();
    Geometry_Release();
    Materials_Release();
    SceneData_Release(&scene);
    built = false;
  }

  // Builds materials and meshes for a device that applies `stages`
  // textures per pass. Each mesh is a quad over the whole target with a
  // coordinate set for every slot its material fills.
  void Build(const std::vector<MaterialSpec>& materials, const std::vector<MeshSpec>& meshes, int stages,
             const char* missingFile = nullptr) {
    Release();
    using namespace content;
    SceneModel s;
    for (const MaterialSpec& m : materials) {
      MaterialData d;
      d.name = m.name;
      for (int slot : m.slots) d.textures[slot] = kSlotTextures[slot].file;
      if (missingFile && !m.slots.empty()) d.textures[m.slots[0]] = missingFile;
      d.ambient = m.ambient;
      s.materials.push_back(d);
    }
    for (size_t i = 0; i < meshes.size(); i++) {
      MeshData q;
      q.name = "Quad" + std::to_string(i);
      q.material = meshes[i].material;
      const float z = meshes[i].z;
      q.positions = {Vec3(-1, 1, z), Vec3(1, 1, z), Vec3(-1, -1, z), Vec3(1, -1, z)};
      q.normals.assign(4, Vec3(0, 0, -1));
      q.indices = {0, 1, 2, 2, 1, 3};
      const std::vector<float> uv = {0, 0, 1, 0, 0, 1, 1, 1};
      for (int slot : materials[(size_t)meshes[i].material].slots) q.sets[slot] = uv;
      q.object = -1;
      s.meshes.push_back(q);
      s.meshTrack.push_back(-1);
    }
    LoadScene(s, {0.0f, 0.0f, -5.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, stages);
  }

  // Gives the model a still camera, loads it as the scene and sets up
  // materials, vertex buffers and meshes for `stages` textures per pass.
  void LoadScene(content::SceneModel& s, content::Vec3 eye, content::Vec3 direction, content::Vec3 up, int stages) {
    s.camera.name = "Camera01";
    for (int f = 0; f < content::kCameraKeys; ++f) {
      s.camera.position.insert(s.camera.position.end(), {eye.x, eye.y, eye.z});
      s.camera.direction.insert(s.camera.direction.end(), {direction.x, direction.y, direction.z});
      s.camera.up.insert(s.camera.up.end(), {up.x, up.y, up.z});
    }
    std::vector<uint8_t> bytes = content::Scene_Serialize(s);
    char error[256] = "";
    ASSERT_EQ(1, SceneData_Load(bytes.data(), bytes.size(), &scene, error, sizeof(error))) << error;
    built = true;
    options.MaxSimultaneousTextures = stages;
    ASSERT_EQ(1, Materials_Init(device, dd, &options));
    ASSERT_EQ(1, Materials_Setup(&scene));
    ASSERT_EQ(1, VertexBuffer_Init(device, d3d, &options));
    ASSERT_EQ(1, Geometry_Create((int)s.meshes.size()));
    ASSERT_EQ(1, Geometry_Setup(d3d, &scene, SceneData_Meshes(&scene), SceneData_MeshTracks(&scene)));
    Geometry_PrepareBuffers();
  }

  // Identity transforms: the quads' positions are clip coordinates.
  void IdentityTransforms() {
    D3DMATRIX id = {};
    id._11 = id._22 = id._33 = id._44 = 1.0f;
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &id);
    device->SetTransform(D3DTRANSFORMSTATE_VIEW, &id);
    device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &id);
  }

  void ShowOnly(int mesh) {
    for (int i = 0; i < Mesh_Count(); i++) Mesh_SetVisibility(i, i == mesh ? 1.0f : 0.0f);
  }
};

}  // namespace mattest
