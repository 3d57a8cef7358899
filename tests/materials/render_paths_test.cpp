// Every render type, at every stage count that chooses it, drawn on the
// headless device through the draw loop and compared with what the CPU
// reference of the cascade and the frame-buffer blend predicts for the
// stages and passes the type stands for and the textures it binds.
#include <map>
#include <set>

#include "platform/d3d_reference.h"
#include "tests/materials/material_fixture.h"
#include "tests/textures/tex_fixture.h"

using namespace mattest;

namespace {

// Short names keep each table row on one line. The same letters with a small s in front are
// texture slots, so D is the interpolated diffuse colour while sD is the diffuse texture.
const DWORD T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, C = D3DTA_CURRENT, F = D3DTA_TFACTOR;
// Argument order matters for most of these. MAAC gives arg1 + arg1.alpha * arg2, MIAAC gives arg1
// + (1 - arg1.alpha) * arg2, MICAA gives (1 - arg1) * arg2 + arg1.alpha, and ADDS gives a + b - a
// * b. S1 and S2 pass one argument through and ignore the other.
const DWORD S1 = D3DTOP_SELECTARG1, S2 = D3DTOP_SELECTARG2, MOD = D3DTOP_MODULATE, MOD2 = D3DTOP_MODULATE2X,
            DOT3 = D3DTOP_DOTPRODUCT3, MAAC = D3DTOP_MODULATEALPHA_ADDCOLOR,
            MIAAC = D3DTOP_MODULATEINVALPHA_ADDCOLOR, MICAA = D3DTOP_MODULATEINVCOLOR_ADDALPHA,
            ADDS = D3DTOP_ADDSMOOTH;
// A marker outside the D3DTOP values, not an operation; Predict must replace it before the stage
// reaches the cascade.
const DWORD X2 = 0x100;  // MODULATE2X for "2X" materials, else MODULATE
const DWORD ONE = D3DBLEND_ONE, ZERO = D3DBLEND_ZERO, DESTCOLOR = D3DBLEND_DESTCOLOR, SRCA = D3DBLEND_SRCALPHA,
            INVSRCA = D3DBLEND_INVSRCALPHA;
const int sA = _TT_AMBIENT, sD = _TT_DIFFUSE, sP = _TT_SPECULAR, sN = _TT_SHININESS, sL = _TT_LIGHTMAP,
          sT = _TT_DETAIL, sB = _TT_BUMP, sE = _TT_ENVIRONMENT, sR = _TT_REFRACTION;

// The tables fill this by position: slot, then operation and two arguments for colour, then the
// same for alpha. Swapping fields here would silently change the meaning of each row.
struct XStage {
  int slot;
  DWORD cop, ca1, ca2, aop, aa1, aa2;
};
// The blend is source * src + frame * dest. ONE, ZERO therefore yields the source alone, which is
// why it can stand for blending switched off, and DESTCOLOR, ZERO multiplies the frame by the
// pass.
struct XPass {
  DWORD src, dest;  // ONE, ZERO with blending off for single-pass types
  std::vector<XStage> stages;
};
// Where D comes from: kLit takes the lit material colour from LitDiffuse, kVertex takes
// kVertexColour unlit.
enum Diffuse { kLit, kVertex };
// Passes are listed in drawing order, since each one blends onto the result of those before it.
struct XPath {
  Diffuse diffuse;
  std::vector<XPass> passes;
};

const XStage kBump = {sB, DOT3, T, D, S1, T, C};
const XStage kDot3Diffuse = {sD, X2, T, C, S1, D, C};
// Same colour as kDot3Diffuse, but S2 picks C for alpha, so the bump texture's alpha is kept where
// the one-pass form takes the vertex alpha.
const XStage kDot3DiffusePass = {sD, X2, T, C, S2, D, C};
const XStage kDetail = {sT, MOD2, C, T, S1, C, D};
const XStage kLightMod = {sL, MOD, T, C, S1, C, D};
const XStage kEnvMod = {sE, MOD, C, T, S1, C, D};
// Besides adding its colour, this stage leaves the specular texture's alpha in C. A kEnvAdd that
// follows uses that alpha to scale the environment, so the two must stay in this order.
const XStage kSpecAdd = {sP, MIAAC, T, C, S1, T, C};
const XStage kEnvAdd = {sE, MAAC, C, T, S1, C, D};
const XStage kLightOnly = {sL, S1, T, C, S1, T, D};
// Equals kSpecAdd then kEnvAdd on the frame: the source is spec + a * env with alpha a, and
// INVSRCA adds (1 - a) * frame. One pass computes spec + (1 - a) * base + a * env, the same sum.
const XPass kSpecEnvPass = {ONE, INVSRCA, {{sP, S1, T, C, S1, T, C}, kEnvAdd}};
const XPass kLightDetailPass = {DESTCOLOR, ZERO, {kLightOnly, kDetail}};
// The specular stage matters for its alpha alone: the next stage replaces the colour with the
// diffuse texture and keeps C's alpha. The diffuse colour is then mixed over the frame by the
// specular alpha.
const XPass kCloudAlphaPass = {SRCA, INVSRCA, {{sP, S2, C, T, S2, C, T}, {sD, S2, C, T, S1, C, T}}};

XPass Single(std::vector<XStage> stages) { return {ONE, ZERO, std::move(stages)}; }
// The opening pass of the bumped multi-pass forms. It overwrites the frame, so later passes can
// multiply or add to it; stages in `more` run after the base within the same pass.
XPass Dot3Pass(std::vector<XStage> more = {}) {
  XPass p = {ONE, ZERO, {kBump, kDot3DiffusePass}};
  p.stages.insert(p.stages.end(), more.begin(), more.end());
  return p;
}

// Keyed by render type and built on the first call. The suffix of a type does not count its
// passes: _MT_DIFFLIGHTDETAILBUMPENVSPEC_MT6_2LAYER has three passes of two stages. A pass may
// hold at most eight stages, the size of the array in Predict. A type that a material of
// kMaterials can get needs an entry, or the first test stops.
const std::map<int, XPath>& Expected() {
  static const std::map<int, XPath> paths = {
      {_MT_DEFAULT, {kLit, {Single({{sD, X2, T, D, S1, T, D}})}}},
      {_MT_ENV_MT1, {kLit, {Single({{sE, S1, T, D, S1, T, D}})}}},
      {_MT_DIFFLIGHT_MT2, {kLit, {Single({{sD, X2, T, D, S1, T, D}, {sL, MOD, T, C, S2, T, D}})}}},
      {_MT_DIFFBUMP_MT2, {kVertex, {Single({kBump, kDot3Diffuse})}}},
      {_MT_DIFFLIGHTDETAILBUMP_MT4, {kVertex, {Single({kBump, kDot3Diffuse, kDetail, kLightMod})}}},
      {_MT_DIFFLIGHTDETAILBUMP_MT4_2LAYER, {kVertex, {Dot3Pass(), kLightDetailPass}}},
      {_MT_DIFFLIGHTDETAILBUMPENVSPEC_MT6,
       {kVertex, {Single({kBump, kDot3Diffuse, kSpecAdd, kEnvAdd, kDetail, kLightMod})}}},
      {_MT_DIFFLIGHTDETAILBUMPENVSPEC_MT6_2LAYER, {kVertex, {Dot3Pass(), kSpecEnvPass, kLightDetailPass}}},
      {_MT_DIFFLIGHTDETAILBUMPENVSPEC_MT6_3LAYER, {kVertex, {Dot3Pass(), kSpecEnvPass, kLightDetailPass}}},
      {_MT_DIFFLIGHTDETAILBUMPENV_MT5,
       {kVertex, {Single({{sB, DOT3, T, D, S1, T, D}, kDot3Diffuse, kEnvMod, kDetail, kLightMod})}}},
      {_MT_DIFFLIGHTDETAILBUMPENV_MT5_2LAYER,
       {kVertex,
        {Dot3Pass(), {DESTCOLOR, ZERO, {{sE, S2, C, T, S1, C, D}, kDetail}}, {DESTCOLOR, ZERO, {kLightOnly}}}}},
      {_MT_DIFFLIGHTDETAILBUMPENV_MT5_3LAYER,
       {kVertex, {Dot3Pass({kDetail}), {DESTCOLOR, ZERO, {kLightOnly, kEnvMod}}}}},
      {_MT_DIFFBUMPENVSPEC_MT4, {kVertex, {Single({kBump, kDot3Diffuse, kSpecAdd, kEnvAdd})}}},
      {_MT_DIFFBUMPENVSPEC_MT4_2LAYER, {kVertex, {Dot3Pass(), kSpecEnvPass}}},
      {_MT_DIFFDETAILBUMPENVSPEC_MT5, {kVertex, {Single({kBump, kDot3Diffuse, kSpecAdd, kEnvAdd, kDetail})}}},
      {_MT_DIFFDETAILBUMPENVSPEC_MT5_2LAYER,
       {kVertex, {Dot3Pass(), kSpecEnvPass, {DESTCOLOR, ZERO, {{sT, MOD2, F, T, S1, T, D}}}}}},
      {_MT_DIFFDETAILBUMPENVSPEC_MT5_3LAYER,
       {kVertex, {Dot3Pass({kDetail}), {ONE, INVSRCA, {{sP, S1, T, C, S1, T, C}, kEnvAdd, kDetail}}}}},
      {_MT_DIFFDETAILBUMPENV_MT4, {kVertex, {Single({kBump, kDot3Diffuse, kEnvMod, kDetail})}}},
      {_MT_DIFFDETAILBUMPENV_MT4_2LAYER,
       {kVertex, {Dot3Pass(), {DESTCOLOR, ZERO, {{sE, S2, C, T, S1, T, D}, kDetail}}}}},
      {_MT_DIFFBUMPENV_MT3, {kVertex, {Single({kBump, kDot3Diffuse, kEnvMod})}}},
      {_MT_DIFFBUMPENV_MT3_2LAYER, {kVertex, {Dot3Pass(), {DESTCOLOR, ZERO, {{sE, S2, C, T, S1, T, D}}}}}},
      {_MT_DIFFENVSPEC_MT3, {kLit, {Single({{sD, MOD, T, D, S1, C, D}, kSpecAdd, {sE, MAAC, C, T, S1, T, D}})}}},
      {_MT_DIFFENVSPEC_MT3_2LAYER, {kVertex, {Single({{sD, X2, T, D, S2, D, C}}), kSpecEnvPass}}},
      {_MT_DIFFENV_MT2, {kLit, {Single({{sD, MOD, T, D, S1, C, D}, {sE, MOD, C, T, S1, T, D}})}}},
      {_MT_DIFFLIGHTBUMP_MT3, {kVertex, {Single({kBump, kDot3Diffuse, kLightMod})}}},
      {_MT_DIFFLIGHTBUMP_MT3_2LAYER, {kVertex, {Dot3Pass(), {DESTCOLOR, ZERO, {kLightOnly}}}}},
      {_MT_CLOUDMAP_MT5,
       {kVertex,
        {Single({{sA, S2, C, T, S2, C, T},
                 {sN, S1, C, T, S2, C, T},
                 {sL, MAAC, C, T, S1, C, T},
                 kSpecAdd,
                 {sD, MAAC, C, T, S1, T, C}})}}},
      {_MT_CLOUDMAP_MT5_2LAYER,
       {kVertex,
        {Single({{sA, S1, T, C, S1, T, C}}),
         {ONE, ONE, {{sN, S2, C, T, S2, C, T}, {sL, MAAC, C, T, S1, C, T}}},
         kCloudAlphaPass}}},
      {_MT_CLOUDMAP_MT5_3LAYER,
       {kVertex,
        {Single({{sA, S1, T, C, S1, T, C}, {sN, S1, C, T, S2, C, T}, {sL, MAAC, C, T, S1, C, T}}),
         kCloudAlphaPass}}},
      {_MT_RAINCYLINDER_MT3,
       {kVertex, {{ONE, INVSRCA, {{sD, S1, T, C, S1, T, C}, {sL, MICAA, T, C, ADDS, T, C}, {sA, S1, T, C, ADDS, T, C}}}}}},
      {_MT_RAINCYLINDER_MT3_2LAYER,
       {kVertex,
        {{ONE, INVSRCA, {{sD, S1, T, C, S1, T, C}, {sL, MICAA, T, C, ADDS, T, C}}},
         {ONE, SRCA, {{sA, S1, T, F, ADDS, C, T}}}}}},
  };
  return paths;
}

// Part of the prediction as well as the background: the rain paths blend their first pass with it.
const D3DCOLOR kClear = 0xFF183050;
const D3DCOLOR kVertexColour = 0x40C0A0E0;  // the bump light vector of Dot3 meshes
// LitDiffuse assumes this one ambient colour, so a material given another would no longer match
// its prediction.
const D3DCOLOR kAmbient = 0xFF806040;

// Names count as well as slots: "2X" at the front doubles the base. Together, over the stage
// counts of the first test, these must reach each key of Expected. The first slot listed is the
// one whose file the missing-texture test replaces.
const std::vector<MaterialSpec> kMaterials = {
    {"plain", {sD}, kAmbient},
    {"2Xplain", {sD}, kAmbient},
    {"chrome", {sE}, kAmbient},
    {"lightmapped", {sD, sL}, kAmbient},
    {"bumped", {sD, sB}, kAmbient},
    {"2Xbumped", {sD, sB}, kAmbient},
    {"envd", {sD, sE}, kAmbient},
    {"envspec", {sD, sP, sE}, kAmbient},
    {"2Xenvspec", {sD, sP, sE}, kAmbient},
    {"bumpenv", {sD, sB, sE}, kAmbient},
    {"lightbump", {sD, sL, sB}, kAmbient},
    {"lightdetailbump", {sD, sT, sB, sL}, kAmbient},
    {"2Xlightdetailbump", {sD, sT, sB, sL}, kAmbient},
    {"bumpenvspec", {sD, sB, sE, sP}, kAmbient},
    {"detailbumpenv", {sD, sB, sE, sT}, kAmbient},
    {"lightdetailbumpenv", {sD, sL, sB, sE, sT}, kAmbient},
    {"detailbumpenvspec", {sD, sP, sB, sE, sT}, kAmbient},
    {"Floor01", {sD, sL, sP, sB, sE, sT}, kAmbient},
    {"Cloudmap", {sA, sD, sL, sN, sP}, kAmbient},
    {"raincylinder", {sD, sL, sA}, kAmbient},
};

// Pairs a device draw with its CPU prediction. After a Build come SetVertexColours, then for each
// mesh ShowOnly, PrepareFrame and the draw. Predict asks the materials currently loaded for flags
// and textures, so it has to run before the next Build.
class RenderPaths : public MaterialTest {
 protected:
  // Goes to the device in PrepareFrame and to the reference in LitDiffuse; both must see the same
  // values.
  D3DMATERIAL7 material = {};

  void SetUp() override {
    MaterialTest::SetUp();
    material.diffuse = {0.8f, 0.6f, 0.4f, 0.7f};
    // With kAmbient, red starts at 0.1 emissive + 0.5 * 128/255, about 0.35, before any light is
    // added.
    material.ambient = {0.5f, 0.75f, 1.0f, 1.0f};
    material.emissive = {0.1f, 0.2f, 0.05f, 0.0f};
  }

  // What the texture of a slot gives (a stage with no texture reads white).
  RefColor Texel(int materialIndex, int slot) {
    IDirectDrawSurface7* s = Materials_GetSlotSurface(materialIndex, slot);
    if (!s) return {1, 1, 1, 1};
    std::vector<DWORD> texels = textest::ReadArgb(s);
    // The test textures are one flat colour, so the middle texel stands for a sample at any
    // coordinate.
    return texels.empty() ? RefColor{1, 1, 1, 1} : RefFromD3DColor(texels[texels.size() / 2]);
  }

  RefColor LitDiffuse() {
    RefLightingState state = RefLightingDefaults();
    state.material = material;
    state.ambient = kAmbient;
    // Matches COLORVERTEX FALSE in PrepareFrame: lighting takes the material's colours, and the
    // vertex colour set below does not enter the result.
    state.colorVertex = false;
    RefVertex v = {};
    v.normal = {0, 0, -1};
    v.hasDiffuse = true;
    v.diffuse = RefFromD3DColor(kVertexColour);
    RefColor diffuse, specular;
    RefLightVertex(state, v, &diffuse, &specular);
    return diffuse;
  }

  // Runs each pass through the reference cascade and blends it onto a running frame colour that
  // starts as kClear. For "plain" the red result is 192/255 times the lit red; for "2Xplain" it is
  // twice that, limited to 1.
  D3DCOLOR Predict(const XPath& path, int materialIndex) {
    const bool doubled = (Materials_GetFlags(materialIndex) & MATERIAL_DOUBLE) != 0;
    RefColor dst = RefFromD3DColor(kClear);
    for (const XPass& pass : path.passes) {
      RefStage stages[8];
      for (size_t k = 0; k < pass.stages.size(); k++) {
        const XStage& x = pass.stages[k];
        stages[k] = RefStageDefaults((int)k);
        stages[k].colorOp = x.cop == X2 ? (doubled ? MOD2 : MOD) : x.cop;
        stages[k].colorArg1 = x.ca1, stages[k].colorArg2 = x.ca2;
        stages[k].alphaOp = x.aop, stages[k].alphaArg1 = x.aa1, stages[k].alphaArg2 = x.aa2;
        stages[k].texel = Texel(materialIndex, x.slot);
      }
      RefCascadeInput in = {};
      in.stages = stages;
      in.stageCount = (int)pass.stages.size();
      in.diffuse = path.diffuse == kLit ? LitDiffuse() : RefFromD3DColor(kVertexColour);
      // Must equal the texture factor set in PrepareFrame. White makes F neutral, so a stage of
      // MOD2 with F and T gives twice the texture.
      in.textureFactor = RefFromD3DColor(0xFFFFFFFF);
      RefColor src = RefCascade(in);
      // The frame buffer keeps 8 bits between passes.
      dst = RefFromD3DColor(RefToD3DColor(RefBlend(src, dst, pass.src, pass.dest)));
    }
    return RefToD3DColor(dst);
  }

  // Called before each draw, because the previous mesh's pixels, depth and states would otherwise
  // carry over. Depth is cleared to 1.0, behind the quads at 0.5.
  void PrepareFrame() {
    IdentityTransforms();
    device->SetMaterial(&material);
    device->SetRenderState(D3DRENDERSTATE_COLORVERTEX, FALSE);
    device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, 0xFFFFFFFF);
    // Single-pass paths are predicted as ONE, ZERO, which holds only with blending off at the
    // start.
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
  }

  // Needed again after each Build, which makes the meshes anew. The stride varies with the mesh's
  // number of coordinate sets and counts elements of vertexData, not bytes.
  void SetVertexColours() {
    for (int i = 0; i < Mesh_Count(); i++) {
      Mesh* m = Mesh_GetRecord(i);
      const int stride = Geometry_VertexStride(m->setCount);
      for (int v = 0; v < m->vertexCount; v++) m->vertexData[v * stride + MESH_VERTEX_COLOUR] = kVertexColour;
    }
  }
};

TEST_F(RenderPaths, EveryTypeAtEveryStageCountMatchesTheReference) {
  std::vector<MeshSpec> meshes;
  // Mesh i uses material i, so one index serves for both in the loops below.
  for (size_t i = 0; i < kMaterials.size(); i++) meshes.push_back({(int)i, 0.5f});
  std::set<int> covered;
  for (int stages : {1, 2, 3, 4, 8}) {
    Build(kMaterials, meshes, stages);
    SetVertexColours();
    for (size_t i = 0; i < kMaterials.size(); i++) {
      const int type = Materials_GetRenderType((int)i);
      auto it = Expected().find(type);
      // Must stop the test here, as the iterator is dereferenced for the prediction below.
      ASSERT_NE(Expected().end(), it) << Materials_RenderTypeName(type);
      covered.insert(type);
      ShowOnly((int)i);
      PrepareFrame();
      device->BeginScene();
      Materials_DrawAll(device);
      device->EndScene();
      const D3DCOLOR want = Predict(it->second, (int)i);
      // The quad covers the whole target in a flat colour, so both points must agree with the one
      // prediction.
      for (auto xy : {std::make_pair(kSize / 2, kSize / 2), std::make_pair(5, 58)})
        EXPECT_TRUE(gfxtest::ColourNear(want, Pixel(xy.first, xy.second), 4))
            << kMaterials[i].name << " S=" << stages << " " << Materials_RenderTypeName(type);
    }
  }
  // Every path of the table was drawn by some material at some stage count.
  for (const auto& e : Expected()) EXPECT_TRUE(covered.count(e.first)) << Materials_RenderTypeName(e.first);
}

// A device with fewer textures per pass draws the same layers in more
// passes; the picture must be the one-pass picture, up to the rounding of
// the frame buffer between passes. The forms listed here are not: a base
// drawn unlit in its vertex colour, the sky and the rain, whose blends
// reorder their layers, and a last pass that doubles the detail in its
// stage, which clamps where the detail is brighter than half.
TEST_F(RenderPaths, MultiPassFormsDrawTheOnePassPicture) {
  // For the detail case, a blue of 0x90 doubled is 288 and clamps to 255 before it multiplies the
  // frame; the one-pass form doubles the product with the base instead.
  const std::set<int> approximate = {_MT_DIFFENVSPEC_MT3_2LAYER, _MT_CLOUDMAP_MT5_2LAYER, _MT_CLOUDMAP_MT5_3LAYER,
                                     _MT_RAINCYLINDER_MT3_2LAYER, _MT_DIFFDETAILBUMPENVSPEC_MT5_2LAYER};
  std::vector<MeshSpec> meshes;
  for (size_t i = 0; i < kMaterials.size(); i++) meshes.push_back({(int)i, 0.5f});
  std::vector<int> onePass;
  Build(kMaterials, meshes, 8);
  // Type numbers are plain values, so they outlast the rebuilds below, which replace the
  // materials.
  for (size_t i = 0; i < kMaterials.size(); i++) onePass.push_back(Materials_GetRenderType((int)i));
  for (int stages : {2, 3, 4}) {
    Build(kMaterials, meshes, stages);
    SetVertexColours();
    for (size_t i = 0; i < kMaterials.size(); i++) {
      const int type = Materials_GetRenderType((int)i);
      if (!Render_IsMultiPass(type) || approximate.count(type)) continue;
      ShowOnly((int)i);
      PrepareFrame();
      device->BeginScene();
      Materials_DrawAll(device);
      device->EndScene();
      // The expected colour comes from the one-pass type's path, not from the type just drawn. The
      // device's own one-pass picture is checked against that same path in the test above.
      EXPECT_TRUE(gfxtest::ColourNear(Predict(Expected().at(onePass[i]), (int)i), Pixel(kSize / 2, kSize / 2), 3,
                                      false))
          << kMaterials[i].name << " S=" << stages << " " << Materials_RenderTypeName(type);
    }
  }
}

// Multi-pass forms leave the states the frame expects, as single ones do.
TEST_F(RenderPaths, GroupsEndWithTheFrameStatesRestored) {
  std::vector<MeshSpec> meshes;
  for (size_t i = 0; i < kMaterials.size(); i++) meshes.push_back({(int)i, 0.5f});
  for (int stages : {2, 3, 8}) {
    Build(kMaterials, meshes, stages);
    for (size_t i = 0; i < kMaterials.size(); i++) {
      ShowOnly((int)i);
      PrepareFrame();
      // Differs from the D3DCULL_NONE of PrepareFrame, so a group that ends by setting a fixed
      // cull mode of none is caught.
      device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
      device->BeginScene();
      Materials_DrawAll(device);
      device->EndScene();
      struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
      } expected[] = {{D3DRENDERSTATE_LIGHTING, TRUE}, {D3DRENDERSTATE_COLORVERTEX, FALSE},
                      {D3DRENDERSTATE_ALPHABLENDENABLE, FALSE}, {D3DRENDERSTATE_CULLMODE, D3DCULL_CCW},
                      {D3DRENDERSTATE_ZWRITEENABLE, TRUE}};
      for (const auto& e : expected) {
        // A value none of the expected states has, so a read that fills in nothing cannot pass.
        DWORD value = 0xDEAD;
        device->GetRenderState(e.state, &value);
        EXPECT_EQ(e.value, value) << kMaterials[i].name << " S=" << stages << " state " << e.state;
      }
      DWORD address = 0;
      device->GetTextureStageState(0, D3DTSS_ADDRESSU, &address);
      EXPECT_EQ((DWORD)D3DTADDRESS_WRAP, address) << kMaterials[i].name;
    }
  }
}

// A texture that is not found takes an entry without a surface; its stage
// reads white and the mesh is drawn.
TEST_F(RenderPaths, MissingTexturesDrawAsStagesWithoutTexture) {
  std::vector<MeshSpec> meshes;
  for (size_t i = 0; i < kMaterials.size(); i++) meshes.push_back({(int)i, 0.5f});
  // Just the first slot of each material loses its file. The slot still counts when the type is
  // chosen, and Texel returns white for it, so the usual path predicts the picture unchanged.
  Build(kMaterials, meshes, 8, "not_there.bmp");
  SetVertexColours();
  for (size_t i = 0; i < kMaterials.size(); i++) {
    const int type = Materials_GetRenderType((int)i);
    EXPECT_EQ(nullptr, Materials_GetSlotSurface((int)i, kMaterials[i].slots[0]));
    ShowOnly((int)i);
    PrepareFrame();
    device->BeginScene();
    Materials_DrawAll(device);
    device->EndScene();
    EXPECT_TRUE(gfxtest::ColourNear(Predict(Expected().at(type), (int)i), Pixel(kSize / 2, kSize / 2), 4))
        << kMaterials[i].name;
  }
}

}  // namespace
