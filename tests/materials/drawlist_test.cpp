// The draw loop: lists in key order, groups by flags, textures bound once
// per material, hidden meshes skipped. A pool type's entries are the only
// ones that can be installed, so recording entries stand there.
#include <string>

#include "tests/materials/material_fixture.h"

using namespace mattest;

namespace {

std::string g_calls;
IDirect3DDevice7* g_device = nullptr;

void Begin(IDirect3DDevice7*, int flags) { g_calls += "B" + std::to_string(flags) + " "; }
void End(IDirect3DDevice7*, int flags) { g_calls += "E" + std::to_string(flags) + " "; }
void SetMaterial(IDirect3DDevice7*, int mesh, int) {
  DWORD ambient = 0;
  g_device->GetRenderState(D3DRENDERSTATE_AMBIENT, &ambient);
  g_calls += "S" + std::to_string(mesh) + ":" + gfxtest::Hex(ambient) + " ";
}
void Draw(IDirect3DDevice7*, int mesh, int) { g_calls += "D" + std::to_string(mesh) + " "; }
void DrawOnly(IDirect3DDevice7*, int mesh, int) { g_calls += std::to_string(mesh) + " "; }

const std::vector<int> kPoolSlots = {_TT_DIFFUSE, _TT_ENVIRONMENT, _TT_REFRACTION};

class DrawList : public MaterialTest {
 protected:
  void SetUp() override {
    MaterialTest::SetUp();
    g_device = device;
    g_calls.clear();
    RenderPathFunctions f = {Begin, End, SetMaterial, Draw};
    ASSERT_EQ(1, Render_SetPathFunctions(_MT_POOL_MT5, &f));
  }
  void TearDown() override {
    Render_SetPathFunctions(_MT_POOL_MT5, nullptr);
    MaterialTest::TearDown();
  }
};

TEST_F(DrawList, GroupsByFlagsBindsPerMaterialAndSkipsHiddenMeshes) {
  Build({{"poolA", kPoolSlots, 0xFF010101}, {"2XpoolB", kPoolSlots, 0xFF020202}, {"poolC", kPoolSlots, 0xFF030303}},
        {{0, 0.5f}, {1, 0.5f}, {0, 0.5f}, {2, 0.5f}, {0, 0.5f}, {0, 0.5f}}, 8);
  ASSERT_EQ(_MT_POOL_MT5, Materials_GetRenderType(0));
  EXPECT_EQ(MATERIAL_DOUBLE, Materials_GetFlags(1));
  EXPECT_EQ(0, Materials_GetFlags(0));
  Mesh_SetVisibility(4, 0.0f);        // hidden in the middle of material 0's run
  Mesh_SetCulled(5, 1);               // culled at its end
  Materials_DrawAll(device);
  EXPECT_EQ("B0 S0:0xFF010101 D0 D2 E0 B32768 S1:0xFF020202 D1 E32768 B0 S3:0xFF030303 D3 E0 ", g_calls);

  // A list of hidden meshes calls none of the four entries.
  g_calls.clear();
  for (int i = 0; i < Mesh_Count(); i++) Mesh_SetVisibility(i, 0.0f);
  Materials_DrawAll(device);
  EXPECT_EQ("", g_calls);
}

TEST_F(DrawList, LongListsStayInKeyThenMeshOrderAcrossBlocks) {
  // 250 meshes over three materials, filed in an order that makes every
  // block fill and hand entries on.
  const int kMeshes = 250;
  std::vector<MeshSpec> meshes;
  for (int i = 0; i < kMeshes; i++) meshes.push_back({(kMeshes - i) % 3, 0.5f});
  Build({{"poolA", kPoolSlots, 0xFF000000}, {"poolB", kPoolSlots, 0xFF000000}, {"poolC", kPoolSlots, 0xFF000000}},
        meshes, 8);
  RenderPathFunctions f = {nullptr, nullptr, nullptr, DrawOnly};
  ASSERT_EQ(1, Render_SetPathFunctions(_MT_POOL_MT5, &f));
  Materials_DrawAll(device);
  std::string want;
  for (int m = 0; m < 3; m++)
    for (int i = 0; i < kMeshes; i++)
      if (meshes[(size_t)i].material == m) want += std::to_string(i) + " ";
  EXPECT_EQ(want, g_calls);
}

TEST_F(DrawList, FindByNameTakesTheLastAndScrollRatesAreKeptPerSlot) {
  Build({{"New-floor", {_TT_DIFFUSE}, 0}, {"Other", {_TT_DIFFUSE}, 0}, {"New-floor", {_TT_DIFFUSE}, 0}}, {}, 8);
  EXPECT_EQ(2, Materials_FindByName("New-floor"));
  EXPECT_EQ(2, Materials_Get(2)->references);
  EXPECT_EQ(-1, Materials_FindByName("new-floor"));
  const float rates[2] = {0.25f, -0.5f};
  Materials_SetLayerScroll(1, _TT_LIGHTMAP, rates);
  EXPECT_EQ(1, Materials_HasScrolling(1));
  EXPECT_EQ(0, Materials_HasScrolling(0));
  EXPECT_EQ(1, Materials_IsLayerScrolling(1, _TT_LIGHTMAP));
  EXPECT_EQ(0, Materials_IsLayerScrolling(1, _TT_DIFFUSE));
  float u = 0, v = 0;
  Materials_GetLayerScroll(1, _TT_LIGHTMAP, &u, &v);
  EXPECT_EQ(0.25f, u);
  EXPECT_EQ(-0.5f, v);
  // Out-of-range material or slot: nothing changes, nothing is read.
  Materials_SetLayerScroll(7, 0, rates);
  Materials_SetLayerScroll(1, 11, rates);
  EXPECT_EQ(0, Materials_IsLayerScrolling(1, 11));
  EXPECT_EQ(nullptr, Materials_GetSlotSurface(1, _TT_LIGHTMAP));
  EXPECT_NE(nullptr, Materials_GetSlotSurface(1, _TT_DIFFUSE));
  // Freeing the extra reference keeps the material; the last one frees it.
  Materials_Free(2);
  EXPECT_NE(nullptr, Materials_Get(2));
  Materials_Free(2);
  EXPECT_EQ(nullptr, Materials_Get(2));
  EXPECT_EQ(3, Materials_Count());
}

}  // namespace
