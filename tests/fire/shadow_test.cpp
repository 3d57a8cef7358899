// Shadows: casters made for the right meshes and lights, and read-backs of
// two overlapping shadow triangles of one light seen from above, with the
// stencil technique and blended directly.
#include <cstdlib>

#include "effects/shadow.h"
#include "tests/fire/fire_fixture.h"

namespace {

using namespace firetest;

const D3DCOLOR kFloor = 0xFF808080u;

// Two triangles at height 1 whose drops overlap near the top middle of the
// view, wound clockwise on screen as the device's culling wants.
MeshData TwoTriangles(const char* name, int shadow = 1) {
  return MakeMesh(name, {Vec3(-0.9f, 1, 0.9f), Vec3(0.3f, 1, 0.9f), Vec3(-0.9f, 1, -0.9f), Vec3(-0.3f, 1, 0.9f),
                     Vec3(0.9f, 1, 0.9f), Vec3(0.9f, 1, -0.9f)},
              {0, 1, 2, 3, 4, 5}, shadow);
}

class ShadowTest : public FireScene {
 protected:
  void TearDown() override {
    Shadows_Release();
    unsetenv("SANDVALE_EMULATED_SHADOWS");
    FireScene::TearDown();
  }

  // The floor at height 0, the two triangles, and a light straight down.
  void BuildOverlap() {
    Build({BoxMesh("DUMMY_FLOOR01", Vec3(-1, 0, -1), Vec3(1, 0, 1)), TwoTriangles("DUMMY_SHADOW_FLAT01")},
          {Light("WILLOW_Omni01", 2, Vec3(0, 10, 0))});
  }

  // Looking straight down: view x = x, view y = z, depth = 1 - y.
  void TopView() {
    D3DMATRIX v = {};
    v._11 = 1, v._23 = -1, v._32 = 1, v._43 = 1, v._44 = 1;
    SetTransforms(v);
  }

  // The pixel over world (x, z).
  D3DCOLOR At(float x, float z) { return Pixel(int((x + 1) * 32), int((1 - z) * 32)); }

  void Frame() {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, kFloor, 1.0f, 0);
    TopView();
    Shadows_Update();
    device->BeginScene();
    Shadows_Render();
    device->EndScene();
  }
};

}  // namespace

TEST_F(ShadowTest, CastersOnlyForShadowMeshesAndPointOrDirectionalWispLights) {
  Build({BoxMesh("DUMMY_FLOOR01", Vec3(-1, -3, -1), Vec3(1, 0, 1)), TwoTriangles("DUMMY_SHADOW_FLAT01"),
         TwoTriangles("DUMMY_SHADOW_FLAT02", 0), TwoTriangles("Urn01")},
        {Light("WILLOW_Omni01", 0, Vec3(0, 10, 0)), Light("WILLOW_Omni02", 2, Vec3()),
         Light("WILLOW_Omni03", 1, Vec3(0, 10, 0)), Light("Omni04", 0, Vec3(0, 10, 0))});
  Misc_Options()->StencilShadows = 1;
  ASSERT_EQ(1, Shadows_Init(device, d3d, dd));
  EXPECT_EQ(2, Shadows_CasterCount());  // one mesh with its flag, two lights of the right kind
  EXPECT_FLOAT_EQ(-3.0f, Shadows_FloorHeight());
  EXPECT_EQ(0, Mesh_IsEnabled(1));
  EXPECT_EQ(0, Mesh_IsEnabled(2));
  EXPECT_EQ(1, Mesh_IsEnabled(3));
  EXPECT_EQ(1, Shadows_UsesStencil());
  // A second initialisation is refused until a release, and a scene
  // without a floor keeps the height found before.
  EXPECT_EQ(1, Shadows_Init(device, d3d, dd));
  EXPECT_EQ(2, Shadows_CasterCount());
  Shadows_Release();
  Build({TwoTriangles("DUMMY_SHADOW_FLAT01")}, {Light("WILLOW_Omni01", 0, Vec3(0, 10, 0))});
  ASSERT_EQ(1, Shadows_Init(device, d3d, dd));
  EXPECT_FLOAT_EQ(-3.0f, Shadows_FloorHeight());
  EXPECT_EQ(1, Shadows_CasterCount());
}

TEST_F(ShadowTest, OverlapDarkensOnceWithStencilAndTwiceBlended) {
  struct Case {
    const char* name;
    bool emulate;
    int single, overlap;  // channel value of the grey floor under the shadow
  };
  // Stencil: one pass of alpha 128 over 0x80; blended: alpha 95 per triangle.
  const Case cases[] = {{"stencil", false, 128 * 127 / 255, 128 * 127 / 255},
                        {"blended", true, 128 * 160 / 255, 128 * 160 / 255 * 160 / 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.emulate) setenv("SANDVALE_EMULATED_SHADOWS", "1", 1);
    Misc_Options()->StencilShadows = 1;
    BuildOverlap();
    ASSERT_EQ(1, Shadows_Init(device, d3d, dd));
    EXPECT_EQ(c.emulate ? 0 : 1, Shadows_UsesStencil());
    Frame();
    const D3DCOLOR single = 0xFF000000u | (DWORD)c.single * 0x010101u;
    const D3DCOLOR overlap = 0xFF000000u | (DWORD)c.overlap * 0x010101u;
    EXPECT_TRUE(gfxtest::ColourNear(single, At(-0.7f, 0.5f), 2, false));
    EXPECT_TRUE(gfxtest::ColourNear(single, At(0.7f, 0.5f), 2, false));
    EXPECT_TRUE(gfxtest::ColourNear(overlap, At(0.0f, 0.8f), 2, false));
    EXPECT_TRUE(gfxtest::ColourNear(kFloor, At(0.0f, -0.8f), 0, false));
    // A second frame looks the same: the stencil marks were cleared.
    Frame();
    EXPECT_TRUE(gfxtest::ColourNear(overlap, At(0.0f, 0.8f), 2, false));
    Shadows_Release();
    unsetenv("SANDVALE_EMULATED_SHADOWS");
  }
}

TEST_F(ShadowTest, HiddenMeshCastsNothingAndAStaticLightProjectsWhenItFirstShows) {
  Misc_Options()->StencilShadows = 1;
  BuildOverlap();
  ASSERT_EQ(1, Shadows_Init(device, d3d, dd));
  ASSERT_EQ(0, Lights_IsAnimated(0));
  Mesh_SetVisibility(1, 0.5f);
  Frame();
  Frame();
  EXPECT_TRUE(gfxtest::ColourNear(kFloor, At(-0.7f, 0.5f), 0, false));
  Mesh_SetVisibility(1, 1.0f);
  Frame();
  EXPECT_TRUE(gfxtest::ColourNear(0xFF3F3F3Fu, At(-0.7f, 0.5f), 2, false));
}

TEST_F(ShadowTest, WithoutAStencilBufferTheShadowsAreBlended) {
  Destroy();
  Create(false, IID_IDirect3DHALDevice);
  ASSERT_EQ(1, Textures_Init(device, &options));
  Lights_Init(device);
  Misc_Options()->StencilShadows = 1;
  BuildOverlap();
  ASSERT_EQ(1, Shadows_Init(device, d3d, dd));
  EXPECT_EQ(0, Shadows_UsesStencil());
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kFloor, 1.0f, 0);
  TopView();
  Shadows_Update();
  device->BeginScene();
  Shadows_Render();
  device->EndScene();
  EXPECT_TRUE(gfxtest::ColourNear(0xFF323232u, At(0.0f, 0.8f), 2, false));
}

// Slanted lights: a point light's shadow is the triangle's central
// projection from the light's position, enlarged by 1.5 from it at half
// the light's height above the triangle; a directional light's is its
// parallel projection, shifted the way the light travels. Nothing is
// dark straight under the triangle.
TEST_F(ShadowTest, SlantedLightsDropTheShadowAwayFromTheLight) {
  struct Case {
    const char* what;
    int kind;
    Vec3 position, direction;
    float darkX, darkZ;  // inside the projected triangle
  } cases[] = {
      // Corners (0.2, 0.5), (0.4, 0.2), (0.2, 0.2) go to (-0.2, 0.5), (0.1, 0.05), (-0.2, 0.05).
      {"point light at (1, 3, 0.5)", 0, Vec3(1, 3, 0.5f), Vec3(0, -1, 0), -0.15f, 0.35f},
      // Along (1, -2, 0.5): each corner moves by (0.5, 0.25).
      {"directional light along (1, -2, 0.5)", 2, Vec3(0, 10, 0), Vec3(1, -2, 0.5f), 0.75f, 0.5f},
  };
  Misc_Options()->StencilShadows = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shadows_Release();
    Build({BoxMesh("DUMMY_FLOOR01", Vec3(-1, 0, -1), Vec3(1, 0, 1)),
           MakeMesh("DUMMY_SHADOW_FLAT01", {Vec3(0.2f, 1, 0.5f), Vec3(0.4f, 1, 0.2f), Vec3(0.2f, 1, 0.2f)}, {0, 1, 2}, 1)},
          {Light("WILLOW_Omni01", c.kind, c.position, c.direction)});
    ASSERT_EQ(1, Shadows_Init(device, d3d, dd));
    ASSERT_EQ(1, Shadows_CasterCount());
    Frame();
    EXPECT_TRUE(gfxtest::ColourNear(0xFF3F3F3Fu, At(c.darkX, c.darkZ), 2, false));
    EXPECT_TRUE(gfxtest::ColourNear(kFloor, At(0.26f, 0.28f), 0, false)) << "under the triangle";
  }
}
