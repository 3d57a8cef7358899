// The pool's render paths: seen from above, flat water with solid test
// textures gives one colour, which the CPU reference of the cascade and the
// frame-buffer blend predicts from the stages and passes of each pool type
// (chosen by the device's stage count). A pool whose procedural textures
// could not be made draws the floor alone. States the rest of the frame
// relies on are left as they were.
#include "tests/pool/pool_fixture.h"
#include "tests/textures/tex_fixture.h"

using namespace pooltest;

namespace {

const DWORD T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, C = D3DTA_CURRENT;
const DWORD S1 = D3DTOP_SELECTARG1, S2 = D3DTOP_SELECTARG2, MOD = D3DTOP_MODULATE, MOD2 = D3DTOP_MODULATE2X,
            ADD = D3DTOP_ADD, MAAC = D3DTOP_MODULATEALPHA_ADDCOLOR, MIAAC = D3DTOP_MODULATEINVALPHA_ADDCOLOR;
const DWORD ONE = D3DBLEND_ONE, ZERO = D3DBLEND_ZERO, SRCA = D3DBLEND_SRCALPHA, INVSRCA = D3DBLEND_INVSRCALPHA;
const D3DCOLOR kClear = 0xFF302418;
const Box kBox = {-50.0f, 2.0f, 100.0f, 50.0f, 2.0f, 158.0f};

enum Source { kFloor, kReflection, kSurface, kFresnel, kCrest };
struct XStage {
  Source source;
  DWORD cop, ca1, ca2, aop, aa1, aa2;
};
struct XPass {
  DWORD src, dest;
  std::vector<XStage> stages;
};

const XStage kFresnelAdd = {kFresnel, MAAC, T, C, MOD2, T, C};
const XStage kFresnelInv = {kFresnel, MIAAC, T, C, MOD2, T, C};
const XStage kFresnelShare = {kFresnel, S2, T, C, S1, T, C};
const XStage kFresnelReflectedShare = {kFresnel, S2, T, C, MOD2, T, C};
const XStage kReflect = {kReflection, S2, C, T, S2, C, D};

struct Case {
  int stages;
  int type;
  std::vector<XPass> passes;  // the first pass's blend is ONE, ZERO
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {1, _MT_POOL_MT1, {{ONE, ZERO, {{kFloor, MOD, T, D, S1, T, D}}}}},
      {8, _MT_POOL_MT5,
       {{ONE, ZERO,
         {{kCrest, S1, T, D, S1, T, D},
          {kFloor, ADD, T, C, S2, T, D},
          kFresnelAdd,
          {kReflection, MIAAC, C, T, S2, C, D},
          {kSurface, MIAAC, T, C, S2, C, D}}}}},
      {2, _MT_POOL_MT5_2LAYER,
       {{ONE, ZERO, {{kCrest, S1, T, D, S1, T, D}, kFresnelAdd}},
        {SRCA, ONE, {{kFloor, S1, T, C, S2, T, D}, kFresnelShare}},
        {INVSRCA, ONE, {kReflect, kFresnelReflectedShare}},
        {ONE, INVSRCA, {{kSurface, S1, T, D, S1, T, D}}}}},
      {3, _MT_POOL_MT5_3LAYER,
       {{ONE, ZERO, {{kFloor, S1, T, C, S1, T, D}, {kCrest, ADD, T, C, S1, T, D}, kFresnelAdd}},
        {INVSRCA, ONE, {kReflect, kFresnelReflectedShare}},
        {ONE, INVSRCA, {kReflect, kFresnelInv, {kSurface, S1, T, C, S1, T, D}}}}},
  };
  return cases;
}

class PoolPaths : public PoolTest {
 protected:
  RefColor SlotTexel(int slot) {
    std::vector<DWORD> texels = textest::ReadArgb(Materials_GetSlotSurface(Info().material, slot));
    return texels.empty() ? RefColor{1, 1, 1, 1} : RefFromD3DColor(texels[texels.size() / 2]);
  }

  RefColor SourceTexel(Source s) {
    const PoolInfo p = Info();
    switch (s) {
      case kFloor: return SlotTexel(_TT_REFRACTION);
      case kReflection: return SlotTexel(_TT_ENVIRONMENT);
      case kSurface: return SlotTexel(_TT_DIFFUSE);
      case kFresnel: return RefFromD3DColor(Texel(p.fresnelTexture, 15, 15));
      case kCrest: return RefFromD3DColor(Texel(p.crestTexture, 15, 15));
    }
    return {1, 1, 1, 1};
  }

  // Unlit, so the diffuse colour is the white of a vertex without one.
  D3DCOLOR Predict(const std::vector<XPass>& passes) {
    RefColor dst = RefFromD3DColor(kClear);
    for (size_t i = 0; i < passes.size(); i++) {
      RefStage stages[8];
      for (size_t k = 0; k < passes[i].stages.size(); k++) {
        const XStage& x = passes[i].stages[k];
        stages[k] = RefStageDefaults((int)k);
        stages[k].colorOp = x.cop, stages[k].colorArg1 = x.ca1, stages[k].colorArg2 = x.ca2;
        stages[k].alphaOp = x.aop, stages[k].alphaArg1 = x.aa1, stages[k].alphaArg2 = x.aa2;
        stages[k].texel = SourceTexel(x.source);
      }
      RefCascadeInput in = {};
      in.stages = stages;
      in.stageCount = (int)passes[i].stages.size();
      in.diffuse = {1, 1, 1, 1};
      in.textureFactor = {1, 1, 1, 1};
      const RefColor src = RefCascade(in);
      dst = i == 0 ? RefSaturate(src) : RefFromD3DColor(RefToD3DColor(RefBlend(src, dst, passes[i].src, passes[i].dest)));
    }
    return RefToD3DColor(dst) | 0xFF000000u;
  }

  // The eye over the middle of the water looking straight down, so the
  // view sees only water, at a Fresnel factor of 0.9 throughout, where the
  // reflection has no weight; or looking down at it at 24 degrees, where
  // the factor is about 0.4 and the reflection counts.
  void DrawFromAbove(bool angled = false) {
    if (angled) {
      Look(0.0f, 14.0f, 129.0f - 27.5f, 0.0f, -12.0f, 27.5f);
      Camera_SetUp(0, 0.0f, 27.5f, 12.0f);
      Camera_Update(device);
    } else
      Look(0.0f, 12.0f, 129.0f, 0.0f, -1.0f, 0.0f);
    Pool_Update();
    device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
    device->BeginScene();
    Pool_Render(device);
    device->EndScene();
  }
};

TEST_F(PoolPaths, EveryPoolTypeMatchesTheReference) {
  for (const Case& c : Cases()) {
    BuildPool(kBox, c.stages);
    ASSERT_EQ(c.type, Materials_GetRenderType(Info().material)) << c.stages;
    DrawFromAbove(true);
    const D3DCOLOR angled = Predict(c.passes);
    EXPECT_TRUE(gfxtest::ColourNear(angled, Pixel(kSize / 2, kSize / 2) | 0xFF000000u, 4, false))
        << Materials_RenderTypeName(c.type) << " at an angle";
    const unsigned long long draws = SvGfxGetCounters()->draws;
    DrawFromAbove();
    EXPECT_EQ(draws + c.passes.size(), SvGfxGetCounters()->draws) << Materials_RenderTypeName(c.type);
    const D3DCOLOR want = Predict(c.passes);
    if (c.stages > 1) {
      EXPECT_FALSE(gfxtest::ColourNear(want, angled, 8, false)) << "the reflection shows at an angle";
    }
    for (auto xy : {std::make_pair(kSize / 2, kSize / 2), std::make_pair(6, 57)})
      EXPECT_TRUE(gfxtest::ColourNear(want, Pixel(xy.first, xy.second) | 0xFF000000u, 4, false))
          << Materials_RenderTypeName(c.type) << " at " << xy.first << ", " << xy.second;
    DWORD value = 0;
    device->GetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, &value);
    EXPECT_EQ((DWORD)FALSE, value) << Materials_RenderTypeName(c.type);
    for (int stage : {0, 2}) {
      device->GetTextureStageState(stage, D3DTSS_MIPFILTER, &value);
      if (c.type == _MT_POOL_MT5) {
        EXPECT_EQ((DWORD)D3DTFP_LINEAR, value) << "mip filter restored";
      }
    }
  }
}

// Devices with two or three textures a pass draw the water as the
// five-stage pass does; the frame was once multiplied by itself, which drew
// the pool far darker.
TEST_F(PoolPaths, MultiPassFormsDrawWhatTheSinglePassDraws) {
  for (bool angled : {false, true}) {
    BuildPool(kBox, 8);
    DrawFromAbove(angled);
    const D3DCOLOR single = Pixel(kSize / 2, kSize / 2) | 0xFF000000u;
    for (int stages : {2, 3}) {
      BuildPool(kBox, stages);
      DrawFromAbove(angled);
      EXPECT_TRUE(gfxtest::ColourNear(single, Pixel(kSize / 2, kSize / 2) | 0xFF000000u, 6, false))
          << stages << (angled ? " at an angle" : " from above");
    }
  }
}

TEST_F(PoolPaths, WithoutItsProceduralTexturesThePoolDrawsTheFloorAlone) {
  BuildPool(kBox, 8, PROCTEXT_MAX - 1);  // room for one texture of the pair only
  ASSERT_EQ(1, Pool_Count());
  EXPECT_EQ(-1, Info().fresnelTexture);
  EXPECT_EQ(-1, Info().crestTexture);
  EXPECT_EQ(nullptr, ProcText_GetSurface(PROCTEXT_MAX - 1)) << "the half-made pair is given back";
  EXPECT_EQ(nullptr, ProcText_GetTexture(PROCTEXT_MAX - 1));
  Pool_Splash(0, 0.0f, 129.0f);
  for (int frame = 0; frame < 3; frame++) Pool_Update();
  EXPECT_NE(2.0f, Pool_GetHeight(0, 15, 16)) << "it still ripples";
  DrawFromAbove();
  EXPECT_TRUE(gfxtest::ColourNear(Predict(Cases()[0].passes), Pixel(6, 57) | 0xFF000000u, 4, false));
}

}  // namespace
