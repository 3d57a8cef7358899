// The texture-stage cascade on GL against the CPU reference: every
// operation and argument the render paths use, alone and chained.
#include <vector>

#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

namespace {

// One cascade stage: colour operation with its two arguments, then the same for alpha. The tables
// below fill it by position, so the order matters.
struct Stage {
  DWORD cop, ca1, ca2, aop, aa1, aa2;
};

// The name is only pointed to, so its text must outlive the case. Entry i of the stages is drawn
// with texture i, which allows eight at most.
struct CascadeCase {
  const char* name;
  std::vector<Stage> stages;
};

const DWORD T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, C = D3DTA_CURRENT, F = D3DTA_TFACTOR, S = D3DTA_SPECULAR;
// One solid colour per stage. The alphas differ as well, so an operation that blends by the wrong
// stage's alpha gives a visibly different result.
const DWORD kTexels[8] = {0xA0C08040, 0x60306090, 0xF0E0D0C0, 0x40FF8000, 0x80808080, 0xC0204060, 0x20A0A0A0, 0xFF0080FF};
const DWORD kDiffuse = 0xB0609030, kSpecular = 0x00302010, kFactor = 0x70A05088;

std::vector<CascadeCase> Cases() {
  std::vector<CascadeCase> v;
  const DWORD ops[] = {D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE, D3DTOP_MODULATE2X, D3DTOP_ADD,
                       D3DTOP_ADDSMOOTH, D3DTOP_DOTPRODUCT3, D3DTOP_MODULATEALPHA_ADDCOLOR,
                       D3DTOP_MODULATEINVALPHA_ADDCOLOR, D3DTOP_MODULATEINVCOLOR_ADDALPHA};
  const char* names[] = {"SELECTARG1", "SELECTARG2", "MODULATE", "MODULATE2X", "ADD", "ADDSMOOTH", "DOTPRODUCT3",
                         "MODULATEALPHA_ADDCOLOR", "MODULATEINVALPHA_ADDCOLOR", "MODULATEINVCOLOR_ADDALPHA"};
  const DWORD argPairs[][2] = {{T, D}, {T, C}, {C, T}, {F, T}, {T, F}, {D, F}};
  // Static because the cases keep pointers into these strings after the function returns. The
  // reserve keeps them from moving as the list grows, which could leave earlier pointers dangling;
  // a call adds 10 * 6 = 60 labels, so 200 is ample for one.
  static std::vector<std::string> labels;
  labels.reserve(200);
  for (int o = 0; o < 10; o++)
    for (auto& p : argPairs) {
      // The operations that mix alpha into colour have no meaning for the alpha channel, so
      // MODULATE stands in. The comparison is by enum value and DOTPRODUCT3 lies above the limit
      // too, so it also gets MODULATE.
      DWORD aop = ops[o] >= (DWORD)D3DTOP_MODULATEALPHA_ADDCOLOR ? (DWORD)D3DTOP_MODULATE : ops[o];
      // The arguments appear as their numeric values: MODULATE with texture and diffuse is
      // labelled MODULATE_20.
      labels.push_back(std::string(names[o]) + "_" + std::to_string(p[0]) + std::to_string(p[1]));
      v.push_back({labels.back().c_str(), {{ops[o], p[0], p[1], aop, p[0], p[1]}}});
    }
  // Modifiers and the specular argument.
  v.push_back({"complement", {{D3DTOP_MODULATE, T | D3DTA_COMPLEMENT, D, D3DTOP_ADD, T | D3DTA_COMPLEMENT, D}}});
  // The texture's alpha is copied to its colour channels first, so texel 0 (0xA0C08040) enters the
  // product as 0xA0 in red, green and blue.
  v.push_back({"alphareplicate", {{D3DTOP_MODULATE, T | D3DTA_ALPHAREPLICATE, D, D3DTOP_SELECTARG1, T, D}}});
  v.push_back({"specular", {{D3DTOP_ADD, S, D, D3DTOP_SELECTARG2, S, D}}});
  v.push_back({"alphadisabled", {{D3DTOP_MODULATE, T, D, D3DTOP_DISABLE, T, D}}});
  // Chains from the render paths.
  v.push_back({"dot3base",
               {{D3DTOP_DOTPRODUCT3, T, D, D3DTOP_SELECTARG1, T, C}, {D3DTOP_MODULATE2X, T, C, D3DTOP_SELECTARG1, D, C}}});
  v.push_back({"dot3lightmap",
               {{D3DTOP_DOTPRODUCT3, T, D, D3DTOP_SELECTARG1, T, C},
                {D3DTOP_MODULATE, T, C, D3DTOP_SELECTARG1, D, C},
                {D3DTOP_MODULATE, T, C, D3DTOP_SELECTARG1, C, D}}});
  // Stage 1 keeps the colour of texture 0 but takes the alpha of texture 1, and stage 2 then uses
  // that alpha to weight the colour of texture 2. An error in passing on colour and alpha
  // separately shows up here.
  v.push_back({"cloudmap",
               {{D3DTOP_SELECTARG2, C, T, D3DTOP_SELECTARG2, C, T},
                {D3DTOP_SELECTARG1, C, T, D3DTOP_SELECTARG2, C, T},
                {D3DTOP_MODULATEALPHA_ADDCOLOR, C, T, D3DTOP_SELECTARG1, C, T},
                {D3DTOP_MODULATEINVALPHA_ADDCOLOR, T, C, D3DTOP_SELECTARG1, T, C},
                {D3DTOP_MODULATEALPHA_ADDCOLOR, C, T, D3DTOP_SELECTARG1, T, C}}});
  v.push_back({"pool",
               {{D3DTOP_SELECTARG1, T, D, D3DTOP_SELECTARG1, T, D},
                {D3DTOP_ADD, T, C, D3DTOP_SELECTARG2, T, D},
                {D3DTOP_MODULATEALPHA_ADDCOLOR, T, C, D3DTOP_MODULATE2X, T, C},
                {D3DTOP_MODULATEINVALPHA_ADDCOLOR, C, T, D3DTOP_SELECTARG2, C, D},
                {D3DTOP_MODULATEINVALPHA_ADDCOLOR, T, C, D3DTOP_SELECTARG2, C, D}}});
  v.push_back({"raincylinder",
               {{D3DTOP_SELECTARG1, T, C, D3DTOP_SELECTARG1, T, C},
                {D3DTOP_MODULATEINVCOLOR_ADDALPHA, T, C, D3DTOP_ADDSMOOTH, T, C},
                {D3DTOP_SELECTARG1, T, C, D3DTOP_ADDSMOOTH, T, C}}});
  v.push_back({"detailfactor", {{D3DTOP_MODULATE2X, F, T, D3DTOP_SELECTARG1, T, D}}});
  // Fills all eight stages, so no disabled stage ends the cascade; the last one multiplies by the
  // texture factor instead of reading its texture.
  v.push_back({"eightstages",
               {{D3DTOP_MODULATE, T, D, D3DTOP_MODULATE, T, D}, {D3DTOP_ADD, T, C, D3DTOP_SELECTARG1, C, T},
                {D3DTOP_MODULATE2X, T, C, D3DTOP_MODULATE, T, C}, {D3DTOP_ADDSMOOTH, T, C, D3DTOP_ADD, T, C},
                {D3DTOP_MODULATE, T, C, D3DTOP_SELECTARG2, T, C}, {D3DTOP_SELECTARG2, T, C, D3DTOP_MODULATE2X, T, C},
                {D3DTOP_MODULATEALPHA_ADDCOLOR, C, T, D3DTOP_SELECTARG1, C, T}, {D3DTOP_MODULATE, F, C, D3DTOP_MODULATE, F, C}}});
  return v;
}

class Cascade : public GfxTest {};

// Each case is drawn once and compared with the reference, which is fed the same stages, texels
// and colours.
TEST_F(Cascade, EveryOperationAndArgumentMatchesTheReference) {
  IDirectDrawSurface7* tex[8];
  for (int i = 0; i < 8; i++) tex[i] = SolidTexture(kTexels[i]);
  device->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, kFactor);
  // The clear in the loop resets only the colour, so the depth test is off to keep one case from
  // affecting the next.
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  for (const CascadeCase& c : Cases()) {
    for (int i = 0; i < 8; i++) {
      // All eight stages are written for every case. Otherwise a short case would inherit the
      // remaining stages of a longer one before it.
      const bool on = i < (int)c.stages.size();
      Stage s = on ? c.stages[i] : Stage{D3DTOP_DISABLE, T, C, D3DTOP_DISABLE, T, C};
      device->SetTexture(i, on ? tex[i] : nullptr);
      device->SetTextureStageState(i, D3DTSS_COLOROP, s.cop);
      device->SetTextureStageState(i, D3DTSS_COLORARG1, s.ca1);
      device->SetTextureStageState(i, D3DTSS_COLORARG2, s.ca2);
      device->SetTextureStageState(i, D3DTSS_ALPHAOP, s.aop);
      device->SetTextureStageState(i, D3DTSS_ALPHAARG1, s.aa1);
      device->SetTextureStageState(i, D3DTSS_ALPHAARG2, s.aa2);
      // Alternates between the two coordinate sets of the vertex. The textures are solid, so the
      // expected colour does not depend on the choice.
      device->SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, i % 2);
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    Quad(0, 0, kSize, kSize, kDiffuse, kSpecular);
    device->EndScene();

    // Only the first stages.size() entries are filled in, and stageCount below tells the reference
    // to stop there.
    RefStage ref[8];
    for (int i = 0; i < (int)c.stages.size(); i++) {
      ref[i] = RefStageDefaults(i);
      const Stage& s = c.stages[i];
      ref[i].colorOp = s.cop, ref[i].colorArg1 = s.ca1, ref[i].colorArg2 = s.ca2;
      ref[i].alphaOp = s.aop, ref[i].alphaArg1 = s.aa1, ref[i].alphaArg2 = s.aa2;
      ref[i].texel = RefFromD3DColor(kTexels[i]);
    }
    RefCascadeInput in = {};
    in.stages = ref;
    in.stageCount = (int)c.stages.size();
    in.diffuse = RefFromD3DColor(kDiffuse);
    in.specular = RefFromD3DColor(kSpecular);
    in.textureFactor = RefFromD3DColor(kFactor);
    D3DCOLOR want = RefToD3DColor(RefCascade(in));
    // One pixel is enough, since every input is constant across the quad.
    EXPECT_TRUE(ColourNear(want, Pixel(kSize / 2, kSize / 2))) << c.name;
  }
  // Each texture is unbound before its reference is dropped.
  for (int i = 0; i < 8; i++) {
    device->SetTexture(i, nullptr);
    tex[i]->Release();
  }
}

// The stage keeps its default operations. Red gives 64 * 128 / 255 = 32, and adding the specular
// 64 makes 96; the reference must come to the same within the tolerance.
TEST_F(Cascade, SpecularIsAddedAfterTheCascadeWhenEnabled) {
  IDirectDrawSurface7* t = SolidTexture(0xFF405060);
  device->SetTexture(0, t);
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, TRUE);
  // No clear is needed, because the quad covers the whole target.
  device->BeginScene();
  Quad(0, 0, kSize, kSize, 0xFF808080, 0x00402010);
  device->EndScene();
  // MODULATE(TEXTURE, CURRENT): 0x40*0x80/255 etc., then + specular.
  RefStage s = RefStageDefaults(0);
  s.texel = RefFromD3DColor(0xFF405060);
  RefCascadeInput in = {};
  in.stages = &s;
  in.stageCount = 1;
  in.diffuse = RefFromD3DColor(0xFF808080);
  in.specular = RefFromD3DColor(0x00402010);
  in.specularEnable = true;
  EXPECT_TRUE(ColourNear(RefToD3DColor(RefCascade(in)), Pixel(5, 5)));
  device->SetTexture(0, nullptr);
  t->Release();
}

// Each case selects a colour that its vertex format leaves out, so the drawn pixel shows directly
// what the device puts in its place.
TEST_F(Cascade, ColoursAVertexDoesNotCarryReadWhite) {
  struct Case {
    const char* name;
    DWORD fvf, arg;
  } cases[] = {
      {"no specular", D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DTA_SPECULAR},
      {"no diffuse", D3DFVF_XYZRHW | D3DFVF_SPECULAR, D3DTA_DIFFUSE},
      {"neither", D3DFVF_XYZRHW, D3DTA_SPECULAR},
  };
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  for (const Case& c : cases) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.arg);
    // The vertex's colour words follow its position, in format order.
    DWORD words[4][6];
    // This is 1, 1 and 0 for the three cases, so a vertex takes 5, 5 and 4 words.
    DWORD colours = ((c.fvf & D3DFVF_DIFFUSE) ? 1 : 0) + ((c.fvf & D3DFVF_SPECULAR) ? 1 : 0);
    // The corners are shifted by half a pixel, as in Quad, so that the quad covers exactly the
    // whole target.
    const float corners[4][2] = {{-0.5f, -0.5f}, {kSize - 0.5f, -0.5f}, {-0.5f, kSize - 0.5f}, {kSize - 0.5f, kSize - 0.5f}};
    for (int i = 0; i < 4; i++) {
      float xyzw[4] = {corners[i][0], corners[i][1], 0.5f, 1.0f};
      memcpy(words[i], xyzw, sizeof(xyzw));
      // A value far from white: if the one colour present were read in place of the missing one,
      // the pixel would show it.
      words[i][4] = words[i][5] = 0x40302010;
    }
    std::vector<DWORD> packed;
    // Copies only the words that the format declares, since the device takes its stride from the
    // format; a spare word would shift every vertex after the first.
    for (int i = 0; i < 4; i++) packed.insert(packed.end(), words[i], words[i] + 4 + colours);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    ASSERT_EQ(D3D_OK, device->DrawPrimitive(D3DPT_TRIANGLESTRIP, c.fvf, packed.data(), 4, 0));
    device->EndScene();

    RefVertex v = {};
    v.hasDiffuse = (c.fvf & D3DFVF_DIFFUSE) != 0;
    v.hasSpecular = (c.fvf & D3DFVF_SPECULAR) != 0;
    // Both colours are set although a flag may say they are missing, so RefUnlitVertex has to go
    // by the flags to arrive at white.
    v.diffuse = v.specular = RefFromD3DColor(0x40302010);
    RefStage s = RefStageDefaults(0);
    s.colorOp = s.alphaOp = D3DTOP_SELECTARG1;
    s.colorArg1 = s.alphaArg1 = c.arg;
    RefCascadeInput in = {};
    in.stages = &s;
    in.stageCount = 1;
    RefUnlitVertex(v, &in.diffuse, &in.specular);
    D3DCOLOR want = RefToD3DColor(RefCascade(in));
    // Pins the reference itself to white, so that it and the device cannot agree on a wrong
    // colour.
    EXPECT_EQ(want, 0xFFFFFFFFu) << c.name;
    EXPECT_TRUE(ColourNear(want, Pixel(kSize / 2, kSize / 2))) << c.name;
  }
}

}  // namespace
