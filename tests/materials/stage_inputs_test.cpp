// What each stage of a render path reads: textures of two halves and
// coordinate sets of their own show that every stage samples through its
// slot's set, and that a clamped stage does not blend the texture's far
// edge into its near one as wrapping would.
#include "tests/materials/material_fixture.h"

using namespace mattest;

namespace {

const int sA = _TT_AMBIENT, sD = _TT_DIFFUSE, sP = _TT_SPECULAR, sN = _TT_SHININESS, sL = _TT_LIGHTMAP;

class StageInputs : public MaterialTest {
 protected:
  // Replaces a slot's texture (the DDS files come first) with an 8x8
  // picture that ImageMagick draws from `image`.
  void Paint(int slot, const std::string& image) {
    const std::string stem(kSlotTextures[slot].file, strlen(kSlotTextures[slot].file) - 4);
    const std::string command = "convert " + image +
                                " -define dds:compression=dxt1 -define dds:mipmaps=0 dxt/" + stem +
                                ".dds >/dev/null 2>&1";
    ASSERT_EQ(0, system(command.c_str())) << command;
  }
  // Lit by its own glow alone: white wherever the device lights it.
  void Draw() {
    IdentityTransforms();
    D3DMATERIAL7 glow = {};
    glow.emissive = {1.0f, 1.0f, 1.0f, 1.0f};
    glow.diffuse = {0.0f, 0.0f, 0.0f, 1.0f};
    device->SetMaterial(&glow);
    device->SetRenderState(D3DRENDERSTATE_COLORVERTEX, FALSE);
    // Filtered as the frame filters, so that an edge texel blends with the
    // one beyond it when the stage wraps.
    for (DWORD k = 0; k < 8; k++) {
      device->SetTextureStageState(k, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
      device->SetTextureStageState(k, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    }
    device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    Materials_DrawAll(device);
    device->EndScene();
  }
  static int Green(D3DCOLOR c) { return (int)((c >> 8) & 0xFF); }
};

// The light map, white on its left half and dark on its right, laid with
// its own coordinates mirrored left to right over a plain diffuse quad:
// the quad is then dark on the left, whatever the diffuse set says.
TEST_F(StageInputs, EachStageReadsItsOwnCoordinateSet) {
  Paint(sL, "-size 4x8 xc:'#FFFFFF' -size 4x8 xc:'#303030' +append");
  for (int stages : {2, 8}) {
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE(testing::Message() << stages << " stages" << (mirrored ? ", mirrored" : ""));
      Build({{"lightmapped", {sD, sL}, 0xFFFFFFFF}}, {{0, 0.5f}}, stages);
      Mesh* m = Mesh_GetRecord(0);
      const int stride = Geometry_VertexStride(m->setCount), set = Mesh_GetSlotSet(0, sL);
      ASSERT_GT(set, 0);
      if (mirrored)
        for (int v = 0; v < m->vertexCount; v++) {
          float* uv = reinterpret_cast<float*>(m->vertexData + v * stride + MESH_VERTEX_SETS + 2 * set);
          uv[0] = 1.0f - uv[0];
        }
      Draw();
      const int left = Green(Pixel(8, kSize / 2)), right = Green(Pixel(kSize - 8, kSize / 2));
      if (mirrored) {
        EXPECT_LT(left * 2, right);
      } else {
        EXPECT_GT(left, right * 2);
      }
    }
  }
}

// The cloud map's horizon mask (the specular slot) clamps: black on its
// upper half and white on its lower, with every other layer black, the
// quad shows black at its top edge and white at its bottom edge. Wrapping
// would mix the two there.
TEST_F(StageInputs, AClampedStageKeepsItsEdgesApart) {
  for (int slot : {sA, sD, sL, sN}) Paint(slot, "-size 8x8 xc:black");
  Paint(sP, "-size 8x4 xc:black -size 8x4 xc:white -append");
  Build({{"Cloudmap", {sA, sD, sL, sN, sP}, 0xFFFFFFFF}}, {{0, 0.5f}}, 8);
  ASSERT_EQ(_MT_CLOUDMAP_MT5, Materials_GetRenderType(0));
  Draw();
  EXPECT_LE(Green(Pixel(kSize / 2, 0)), 8) << "top edge";
  EXPECT_GE(Green(Pixel(kSize / 2, kSize - 1)), 0xF0) << "bottom edge";
  EXPECT_LE(Green(Pixel(kSize / 2, kSize / 4)), 8);
}

}  // namespace
