// The CPU reference of the cascade, the blend and the vertex lighting,
// against hand-computed values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/d3d_reference.h"

namespace {

// Feeds small hand-made inputs to the CPU reference and compares the results with constants worked
// out by hand. Three areas are covered in turn: the texture stage cascade, the frame buffer blend
// with colour packing, and vertex lighting in view space. Builder helpers start from the
// reference's own defaults or from zeroed structs, so a test spells out just the values it depends
// on. The cascade and lighting inputs hold plain pointers to stages and lights, so those arrays
// must outlive the call, and edits to them between two checks take effect without rebuilding the
// input.
const float kEps = 1e-4f;

// The four checks are non-fatal, so one failure still reports the other channels, and the label
// tells which table row or step it came from.
void ExpectColor(RefColor got, RefColor want, const char* what) {
  EXPECT_NEAR(got.r, want.r, kEps) << what;
  EXPECT_NEAR(got.g, want.g, kEps) << what;
  EXPECT_NEAR(got.b, want.b, kEps) << what;
  EXPECT_NEAR(got.a, want.a, kEps) << what;
}

// The base is the default of stage 0, even when the result is stored at a higher index. Fields not
// overwritten here therefore keep stage 0's values.
RefStage Stage(DWORD cop, DWORD c1, DWORD c2, DWORD aop, DWORD a1, DWORD a2, RefColor texel) {
  RefStage s = RefStageDefaults(0);
  s.colorOp = cop;
  s.colorArg1 = c1;
  s.colorArg2 = c2;
  s.alphaOp = aop;
  s.alphaArg1 = a1;
  s.alphaArg2 = a2;
  s.texel = texel;
  return s;
}

// Rows are filled by position: the colour operation with its two arguments, the alpha operation
// with its two, then the colours. Reordering fields would silently change what the rows mean,
// since neighbouring members share a type.
struct OneStageCase {
  const char* name;
  DWORD cop, c1, c2, aop, a1, a2;
  RefColor texel, diffuse, factor, want;
};

// Fills inputs a case does not read. Some tests also rely on it being zero: a stage that selects a
// zero factor by mistake turns the result black and transparent.
const RefColor kNone = {0, 0, 0, 0};

// Runs the colour and alpha operations through a cascade of one stage, where the current colour is
// still the diffuse colour.
TEST(ReferenceCascade, SingleStageOperations) {
  // Results are clamped to 0..1. In "add signed", red is 0.75 + 0.5 - 0.5 = 0.75, green is -0.3
  // and becomes 0, blue is 1.2 and becomes 1, and the doubled alpha is (0.5 + 0.25 - 0.5) * 2 =
  // 0.5. The dot3 rows expand arguments to -1..1 and write the dot product to alpha too,
  // overriding the alpha operation: "dot3 diagonal" gives 4 * (0.25 * 0.5 + 0.25 * 0.25) = 0.75
  // although the texel alpha is 1.
  const OneStageCase cases[] = {
      {"modulate", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       {0.5f, 1, 0.25f, 1}, {0.5f, 0.5f, 1, 0.5f}, kNone, {0.25f, 0.5f, 0.25f, 1}},
      {"modulate2x saturates", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE2X, D3DTA_TEXTURE,
       D3DTA_DIFFUSE, {0.8f, 0.5f, 0.25f, 0.75f}, {1, 0.5f, 0.5f, 1}, kNone, {1, 0.5f, 0.25f, 1}},
      {"modulate4x", D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       {0.5f, 0.25f, 0.1f, 1}, {0.25f, 0.5f, 0.5f, 0.3f}, kNone, {0.5f, 0.5f, 0.2f, 0.3f}},
      {"select arg1/arg2", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TFACTOR,
       D3DTA_DIFFUSE, {1, 1, 1, 1}, {0.1f, 0.2f, 0.3f, 0.4f}, {0.9f, 0.8f, 0.7f, 0.6f}, {0.9f, 0.8f, 0.7f, 0.4f}},
      {"add saturates", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       {0.75f, 0.5f, 0.1f, 0.5f}, {0.5f, 0.25f, 0.1f, 0.25f}, kNone, {1, 0.75f, 0.2f, 0.75f}},
      {"add signed", D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADDSIGNED2X, D3DTA_TEXTURE,
       D3DTA_DIFFUSE, {0.75f, 0.1f, 0.9f, 0.5f}, {0.5f, 0.1f, 0.8f, 0.25f}, kNone, {0.75f, 0, 1, 0.5f}},
      {"subtract", D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       {0.75f, 0.1f, 0.5f, 1}, {0.5f, 0.2f, 0.5f, 0.25f}, kNone, {0.25f, 0, 0, 0.75f}},
      {"add smooth", D3DTOP_ADDSMOOTH, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADDSMOOTH, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       {0.5f, 1, 0, 0.5f}, {0.5f, 0.5f, 0.25f, 0.5f}, kNone, {0.75f, 1, 0.25f, 0.75f}},
      {"blend diffuse alpha", D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE, D3DTA_DIFFUSE, {1, 0, 0.5f, 1}, {0, 0, 0, 0.25f}, {0, 1, 0.5f, 1}, {0.25f, 0.75f, 0.5f, 1}},
      {"blend texture alpha", D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2,
       D3DTA_TEXTURE, D3DTA_DIFFUSE, {1, 0, 0, 0.75f}, {0, 1, 0, 0.5f}, kNone, {0.75f, 0.25f, 0, 0.5f}},
      {"blend factor alpha", D3DTOP_BLENDFACTORALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
       D3DTA_TFACTOR, D3DTA_DIFFUSE, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"blend texture alpha pm", D3DTOP_BLENDTEXTUREALPHAPM, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE, D3DTA_DIFFUSE, {0.25f, 0.5f, 0, 0.5f}, {1, 1, 0.5f, 1}, kNone, {0.75f, 1, 0.25f, 0.5f}},
      {"modulatealpha_addcolor", D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE, D3DTA_CURRENT, {0.2f, 0.4f, 0.6f, 0.5f}, {0.4f, 0.4f, 0.4f, 1}, kNone, {0.4f, 0.6f, 0.8f, 0.5f}},
      {"modulateinvalpha_addcolor", D3DTOP_MODULATEINVALPHA_ADDCOLOR, D3DTA_TEXTURE, D3DTA_CURRENT,
       D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT, {0.2f, 0.4f, 0.6f, 0.25f}, {0.4f, 0.4f, 0.4f, 1}, kNone,
       {0.5f, 0.7f, 0.9f, 1}},
      {"modulateinvcolor_addalpha", D3DTOP_MODULATEINVCOLOR_ADDALPHA, D3DTA_TEXTURE, D3DTA_CURRENT,
       D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, {0.2f, 0.4f, 0.6f, 0.1f}, {0.5f, 0.5f, 0.5f, 1}, kNone,
       {0.5f, 0.4f, 0.3f, 0.1f}},
      {"modulatecolor_addalpha", D3DTOP_MODULATECOLOR_ADDALPHA, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE, D3DTA_CURRENT, {0.2f, 0.4f, 1, 0.1f}, {0.5f, 0.5f, 1, 1}, kNone, {0.2f, 0.3f, 1, 0.1f}},
      {"dot3 aligned: every channel 1", D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE, D3DTA_DIFFUSE, {1, 0.5f, 0.5f, 0.2f}, {1, 0.5f, 0.5f, 0.3f}, kNone, {1, 1, 1, 1}},
      {"dot3 half", D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
       D3DTA_DIFFUSE, {0.75f, 0.5f, 0.5f, 1}, {1, 0.5f, 0.5f, 1}, kNone, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"dot3 diagonal", D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
       D3DTA_DIFFUSE, {0.75f, 0.75f, 0.5f, 1}, {1, 0.75f, 0.5f, 1}, kNone, {0.75f, 0.75f, 0.75f, 0.75f}},
      {"dot3 opposed clamps to 0", D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE, D3DTA_DIFFUSE, {0, 0.5f, 0.5f, 1}, {1, 0.5f, 0.5f, 1}, kNone, {0, 0, 0, 0}},
      {"complement", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, {0.25f, 0.5f, 1, 0.1f}, kNone, kNone, {0.75f, 0.5f, 0, 0.9f}},
      {"alpha replicate", D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, {1, 0, 0, 0.5f}, {1, 0.5f, 0.25f, 1}, kNone,
       {0.5f, 0.25f, 0.125f, 0.5f}},
      {"replicate then complement", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE | D3DTA_COMPLEMENT,
       D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, {1, 0, 0, 0.25f}, kNone, kNone,
       {0.75f, 0.75f, 0.75f, 0.25f}},
      {"current in stage 0 is diffuse", D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_SELECTARG1,
       D3DTA_CURRENT, D3DTA_TEXTURE, {1, 1, 1, 1}, {0.1f, 0.2f, 0.3f, 0.4f}, kNone, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"alpha disabled keeps current alpha", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE,
       D3DTA_TEXTURE, D3DTA_DIFFUSE, {0.5f, 0.5f, 0.5f, 0.1f}, {0, 0, 0, 0.7f}, kNone, {0.5f, 0.5f, 0.5f, 0.7f}},
  };
  for (const OneStageCase& c : cases) {
    RefStage s = Stage(c.cop, c.c1, c.c2, c.aop, c.a1, c.a2, c.texel);
    // Specular is zero and its final add is off, so the outcome depends on the stage, the diffuse
    // colour and the factor alone.
    RefCascadeInput in = {&s, 1, c.diffuse, kNone, c.factor, false};
    ExpectColor(RefCascade(in), c.want, c.name);
  }
}

TEST(ReferenceCascade, FirstDisabledStageEndsIt) {
  RefStage s[3] = {RefStageDefaults(0), RefStageDefaults(1), RefStageDefaults(2)};
  // Points at the array, so the stage edits below are seen by both cascade calls.
  RefCascadeInput in = {s, 3, {0.2f, 0.4f, 0.6f, 0.8f}, kNone, kNone, false};
  s[0].colorOp = D3DTOP_DISABLE;
  // Stage 1 would select the factor, which is zero here. Running past the disabled stage 0 would
  // show as black instead of the diffuse colour.
  s[1] = Stage(D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0, kNone);
  ExpectColor(RefCascade(in), in.diffuse, "stage 0 disabled gives diffuse");

  // Stage 1 disabled: stage 2 is never reached even though it is set.
  s[0] = Stage(D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0,
               {0.5f, 0.5f, 0.5f, 1});
  // Changes just the colour operation; the alpha operation left from above still selects the zero
  // factor. The expected alpha of 1 thus proves that a disabled colour operation stops the alpha
  // half as well.
  s[1].colorOp = D3DTOP_DISABLE;
  s[2] = Stage(D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0, kNone);
  // Stage 0 alone decides: 0.5 * (0.2, 0.4, 0.6) for colour, and the texel's alpha of 1.
  ExpectColor(RefCascade(in), {0.1f, 0.2f, 0.3f, 1}, "stage 2 after a disabled stage is ignored");
}

// Checks that results carry from stage to stage and are clamped in between. Blue reaches 1 * 0.8 *
// 2 = 1.6 in the second stage and is cut to 1, so the light map gives 0.5, not 0.8. The second
// stage also replaces the dot product in alpha with the diffuse alpha 0.6, which the third passes
// on.
TEST(ReferenceCascade, Dot3BumpThenBaseTextureThenLightMap) {
  // Bump texel (0.5, 0.5, 1) is the normal (0, 0, 1); the light vector in
  // the vertex colour is (0.6, 0, 0.8) encoded as (0.8, 0.5, 0.9).
  RefStage s[4] = {
      Stage(D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT,
            {0.5f, 0.5f, 1, 1}),
      Stage(D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT,
            {0.5f, 0.25f, 1, 1}),
      Stage(D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_DIFFUSE,
            {0.5f, 1, 0.5f, 1}),
      RefStageDefaults(3)};
  // All four stages are counted, so the default stage at index 3 is also required to leave the
  // result alone.
  RefCascadeInput in = {s, 4, {0.8f, 0.5f, 0.9f, 0.6f}, kNone, kNone, false};
  // dot = 0.8; x2 modulate: base * 1.6 -> (0.8, 0.4, 1); light map -> (0.4, 0.4, 0.5).
  ExpectColor(RefCascade(in), {0.4f, 0.4f, 0.5f, 0.6f}, "dot3 chain");
}

TEST(ReferenceCascade, SpecularAddedWhenEnabled) {
  RefStage s = Stage(D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0, kNone);
  RefCascadeInput in = {&s, 1, {0.5f, 0.5f, 0.5f, 0.5f}, {0.25f, 0.75f, 0, 1}, kNone, false};
  ExpectColor(RefCascade(in), {0.5f, 0.5f, 0.5f, 0.5f}, "specular off");
  in.specularEnable = true;
  // The add comes after the stages: green is 0.5 + 0.75, cut to 1. Alpha stays 0.5 although the
  // specular alpha is 1.
  ExpectColor(RefCascade(in), {0.75f, 1, 0.5f, 0.5f}, "specular on, saturated, alpha untouched");
  s.colorArg1 = D3DTA_SPECULAR;
  // With the final add off, the specular colour can reach the output just through the stage
  // argument. Alpha still comes from diffuse.
  in.specularEnable = false;
  ExpectColor(RefCascade(in), {0.25f, 0.75f, 0, 0.5f}, "specular as an argument");
}

// Each row expects source * source factor + destination * destination factor, clamped, with alpha
// blended by the same rule. For the inverse destination alpha and colour pair, red is 0.8 * 0.75 +
// 0.2 * 0.8 = 0.76.
TEST(ReferenceBlend, Factors) {
  const RefColor src = {0.8f, 0.6f, 0.4f, 0.5f}, dst = {0.2f, 0.4f, 0.6f, 0.25f};
  // The two BOTH modes set both factors and ignore the destination argument. The rows pass ZERO
  // and ONE there to prove it: honouring ONE would give red 0.8 * 0.5 + 0.2 = 0.6 instead of 0.5.
  struct Case {
    DWORD s, d;
    RefColor want;
  } cases[] = {
      {D3DBLEND_ONE, D3DBLEND_ZERO, src},
      {D3DBLEND_ZERO, D3DBLEND_ONE, dst},
      {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, {0.5f, 0.5f, 0.5f, 0.375f}},
      {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, {0.16f, 0.24f, 0.24f, 0.125f}},
      {D3DBLEND_ONE, D3DBLEND_ONE, {1, 1, 1, 0.75f}},
      {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, {0.9f, 0.8f, 0.7f, 0.625f}},
      {D3DBLEND_SRCALPHA, D3DBLEND_DESTALPHA, {0.45f, 0.4f, 0.35f, 0.3125f}},
      {D3DBLEND_SRCALPHA, D3DBLEND_ONE, {0.6f, 0.7f, 0.8f, 0.5f}},
      {D3DBLEND_SRCALPHA, D3DBLEND_DESTCOLOR, {0.44f, 0.46f, 0.56f, 0.3125f}},
      {D3DBLEND_ONE, D3DBLEND_SRCALPHA, {0.9f, 0.8f, 0.7f, 0.625f}},
      {D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR, {0.68f, 0.52f, 0.52f, 0.375f}},
      {D3DBLEND_INVDESTALPHA, D3DBLEND_INVDESTCOLOR, {0.76f, 0.69f, 0.54f, 0.5625f}},
      {D3DBLEND_SRCALPHASAT, D3DBLEND_ZERO, {0.4f, 0.3f, 0.2f, 0.5f}},
      {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, {0.5f, 0.5f, 0.5f, 0.375f}},
      {D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_ONE, {0.5f, 0.5f, 0.5f, 0.375f}},
  };
  for (const Case& c : cases) {
    std::string name = "blend " + std::to_string(c.s) + "," + std::to_string(c.d);
    ExpectColor(RefBlend(src, dst, c.s, c.d), c.want, name.c_str());
  }
}

TEST(ReferenceColor, D3DColorRoundTrip) {
  // The four bytes all differ, so swapped channels would not survive the comparison.
  D3DCOLOR c = 0x80FF4001;
  EXPECT_EQ(RefToD3DColor(RefFromD3DColor(c)), c);
  // Out-of-range channels are clamped before packing, 2 to FF and -1 to 00. The half value is
  // 127.5 and rounds up to 80 hex.
  EXPECT_EQ(RefToD3DColor({2, -1, 0.5f, 1}), 0xFFFF0080u);
}

// ---------------------------------------------------------------------------
// Lighting

D3DLIGHT7 Light(D3DLIGHTTYPE type, D3DVECTOR pos, D3DVECTOR dir) {
  // Zeroing matters: ambient, the linear and quadratic attenuation terms and the cone angles stay
  // 0 unless a test sets them.
  D3DLIGHT7 l = {};
  l.dltType = type;
  l.dcvDiffuse = {1, 1, 1, 1};
  l.dcvSpecular = {1, 1, 1, 1};
  l.dvPosition = pos;
  l.dvDirection = dir;
  l.dvRange = 100;
  l.dvFalloff = 1;
  // With the other two terms at 0, the attenuation 1 / (a0 + a1 * d + a2 * d * d) is 1 at any
  // distance within range.
  l.dvAttenuation0 = 1;
  return l;
}

// Vertex colours are switched off, so with a white light the diffuse output equals the light's
// geometric factor. The caller attaches the lights.
RefLightingState WhiteMaterial() {
  RefLightingState st = RefLightingDefaults();
  st.colorVertex = false;
  st.material.diffuse = {1, 1, 1, 1};
  return st;
}

// The zeroed flags mark both vertex colours as absent, and a test that wants them must set flag
// and colour.
RefVertex Vertex(D3DVECTOR p, D3DVECTOR n) {
  RefVertex v = {};
  v.position = p;
  v.normal = n;
  return v;
}

// Returns the diffuse output and hands out specular just when asked, so most tests can ignore it.
RefColor Lit(const RefLightingState& st, const RefVertex& v, RefColor* specularOut = nullptr) {
  RefColor d, s;
  RefLightVertex(st, v, &d, &s);
  if (specularOut) *specularOut = s;
  return d;
}

TEST(ReferenceLighting, AmbientAndEmissive) {
  RefLightingState st = RefLightingDefaults();
  st.colorVertex = false;
  st.material.ambient = {0.5f, 1, 0, 1};
  st.material.emissive = {0.1f, 0, 0, 0};
  // Black diffuse leaves ambient and emissive as the sole sources of colour, while its alpha of
  // 0.4 must become the output alpha.
  st.material.diffuse = {0, 0, 0, 0.4f};
  st.ambient = 0x00404040;
  float a = 64.0f / 255.0f;
  ExpectColor(Lit(st, Vertex({0, 0, 1}, {0, 0, -1})), {0.1f + 0.5f * a, a, 0, 0.4f}, "ambient + emissive");
  // A light's own ambient is added to the global one.
  D3DLIGHT7 l = Light(D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0, 0, -1});  // faces away: no diffuse
  l.dcvAmbient = {0.5f, 0.5f, 0.5f, 1};
  st.lights = &l;
  st.lightCount = 1;
  // Light ambient counts even though the surface faces away. Red is 0.1 + 0.5 * (0.251 + 0.5),
  // about 0.475.
  ExpectColor(Lit(st, Vertex({0, 0, 1}, {0, 0, -1})), {0.1f + 0.5f * (a + 0.5f), a + 0.5f, 0, 0.4f}, "light ambient");
}

// Checks the scalar each light type contributes: N.L times attenuation times the spot factor.
// "point oblique" is 0.8 * 1/4 = 0.2.
TEST(ReferenceLighting, DirectionalPointAndSpot) {
  const float kDeg = 3.14159265f / 180.0f;
  struct Case {
    const char* name;
    D3DLIGHT7 light;
    D3DVECTOR pos, normal;
    float want;
  };
  D3DLIGHT7 dir = Light(D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0, 0, 1});
  // The direction is the way the light travels, so N.L uses its negative: (0, 1, 0) against (0,
  // 0.5, 0.866) gives 0.5.
  D3DLIGHT7 dir60 = Light(D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0, -0.5f, -0.8660254f});
  D3DLIGHT7 point = Light(D3DLIGHT_POINT, {0, 0, 0}, {0, 0, 0});
  point.dvAttenuation1 = 1;
  D3DLIGHT7 pointShort = point;
  // The test vertex is 2 units away, beyond this range, so the light must drop out entirely.
  pointShort.dvRange = 1.5f;
  D3DLIGHT7 pointQuad = Light(D3DLIGHT_POINT, {0, 0, 0}, {0, 0, 0});
  pointQuad.dvAttenuation0 = 0;
  pointQuad.dvAttenuation2 = 1;
  D3DLIGHT7 spot = Light(D3DLIGHT_SPOT, {0, 0, 0}, {0, 0, 1});
  // Theta and phi are full cone angles, so the edges lie 20 and 40 degrees off the axis. At 30
  // degrees the factor is (cos 30 - cos 40) / (cos 20 - cos 40), about 0.576.
  spot.dvTheta = 40 * kDeg;
  spot.dvPhi = 80 * kDeg;
  D3DLIGHT7 spot2 = spot;
  // Falloff is the exponent on that factor, hence the squared expectation in the table.
  spot2.dvFalloff = 2;
  // Two units from the light with a unit normal pointing straight back at it, so N.L is 1 and the
  // cone factor is isolated.
  const D3DVECTOR at30 = {1, 0, 1.7320508f}, n30 = {-0.5f, 0, -0.8660254f};
  const D3DVECTOR at50 = {2 * std::sin(50 * kDeg), 0, 2 * std::cos(50 * kDeg)};
  const Case cases[] = {
      {"directional facing", dir, {0, 0, 5}, {0, 0, -1}, 1},
      {"directional behind", dir, {0, 0, 5}, {0, 0, 1}, 0},
      {"directional at 60 degrees", dir60, {0, 0, 5}, {0, 1, 0}, 0.5f},
      {"point 1/(1+d)", point, {0, 0, 2}, {0, 0, -1}, 1.0f / 3},
      {"point out of range", pointShort, {0, 0, 2}, {0, 0, -1}, 0},
      {"point 1/d^2", pointQuad, {0, 0, 2}, {0, 0, -1}, 0.25f},
      {"point oblique", pointQuad, {0, 0, 2}, {0, 0.6f, -0.8f}, 0.2f},
      {"spot on axis", spot, {0, 0, 2}, {0, 0, -1}, 1},
      {"spot between cones", spot, at30, n30, 0.57565f},
      {"spot falloff 2", spot2, at30, n30, 0.57565f * 0.57565f},
      {"spot outside", spot, at50, {-at50.x / 2, 0, -at50.z / 2}, 0},
  };
  for (const Case& c : cases) {
    RefLightingState st = WhiteMaterial();
    st.lights = &c.light;
    st.lightCount = 1;
    RefColor d = Lit(st, Vertex(c.pos, c.normal));
    EXPECT_NEAR(d.r, c.want, 2e-4f) << c.name;
    EXPECT_NEAR(d.b, c.want, 2e-4f) << c.name;
    // Alpha is the material's diffuse alpha and must not be scaled by the light, even where the
    // colour is 0.
    EXPECT_EQ(d.a, 1.0f) << c.name;
  }
}

// Shows where clamping happens. Blue sums to 1.433 before the material's 0.5 and is expected as
// 0.717, so the sum must not be cut to 1 first. Red, 0.5 + 0.866, does saturate.
TEST(ReferenceLighting, LightsAddAndSaturate) {
  D3DLIGHT7 l[2] = {Light(D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0, 0, 1}),
                    Light(D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0, -0.5f, 0.8660254f})};
  l[0].dcvDiffuse = {0.5f, 0.25f, 1, 1};
  l[1].dcvDiffuse = {1, 0.5f, 0.5f, 1};
  RefLightingState st = WhiteMaterial();
  st.material.diffuse = {1, 1, 0.5f, 0.5f};
  st.lights = l;
  st.lightCount = 2;
  // N.L = 1 and 0.866.
  RefColor d = Lit(st, Vertex({0, 0, 5}, {0, 0, -1}));
  ExpectColor(d, {1, 0.25f + 0.4330127f, (1 + 0.4330127f) * 0.5f, 0.5f}, "two lights");
}

TEST(ReferenceLighting, Specular) {
  D3DLIGHT7 l = Light(D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0, 0, 1});
  l.dcvSpecular = {1, 0.5f, 0.25f, 1};
  RefLightingState st = WhiteMaterial();
  st.material.specular = {1, 1, 1, 1};
  st.material.power = 4;
  st.lights = &l;
  st.lightCount = 1;
  RefColor s;
  Lit(st, Vertex({0, 0, 5}, {0, 0, -1}), &s);
  // Turning specular off gives black with alpha 1, not all zeros.
  ExpectColor(s, {0, 0, 0, 1}, "specular disabled");
  st.specularEnable = true;
  Lit(st, Vertex({0, 0, 5}, {0, 0, -1}), &s);
  ExpectColor(s, {1, 0.5f, 0.25f, 1}, "head-on highlight");
  // Off-axis vertex: the local viewer tilts the half vector (N.H = 0.92388).
  float k = std::pow(0.9238795f, 4.0f);
  Lit(st, Vertex({5, 0, 5}, {0, 0, -1}), &s);
  ExpectColor(s, {k, 0.5f * k, 0.25f * k, 1}, "local viewer");
  // A distant viewer looks along a fixed direction, so the vertex position no longer matters and
  // the same off-axis vertex gets the full highlight.
  st.localViewer = false;
  Lit(st, Vertex({5, 0, 5}, {0, 0, -1}), &s);
  ExpectColor(s, {1, 0.5f, 0.25f, 1}, "distant viewer");
  // Light at 60 degrees: N.H = cos 30, power 10.
  D3DLIGHT7 l60 = Light(D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {-0.8660254f, 0, 0.5f});
  st.lights = &l60;
  // The half vector lies midway between normal and light, 30 degrees off, so specular is 0.866 to
  // the 10th, about 0.237, while diffuse follows N.L = 0.5.
  st.material.power = 10;
  RefColor d = Lit(st, Vertex({0, 0, 5}, {0, 0, -1}), &s);
  EXPECT_NEAR(s.r, std::pow(0.8660254f, 10.0f), 1e-4f);
  EXPECT_NEAR(d.r, 0.5f, 1e-4f);
}

TEST(ReferenceLighting, ColorVertexSources) {
  D3DLIGHT7 l = Light(D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0, 0, 1});
  RefLightingState st = RefLightingDefaults();
  st.material.diffuse = {1, 1, 1, 1};
  st.material.ambient = {1, 1, 1, 1};
  st.ambient = 0x00FFFFFF;
  st.lights = &l;
  st.lightCount = 1;
  RefVertex v = Vertex({0, 0, 5}, {0, 0, -1});
  v.hasDiffuse = true;
  v.diffuse = {0.2f, 0.1f, 0.3f, 0.8f};
  v.hasSpecular = true;
  v.specular = {0.1f, 0.1f, 0.1f, 0.5f};
  // Black material ambient hides the white global ambient, so the next two checks see the diffuse
  // source alone.
  st.material.ambient = {0, 0, 0, 0};
  ExpectColor(Lit(st, v), {0.2f, 0.1f, 0.3f, 0.8f}, "diffuse from vertex colour 1");
  st.diffuseSource = D3DMCS_COLOR2;
  ExpectColor(Lit(st, v), {0.1f, 0.1f, 0.1f, 0.5f}, "diffuse from vertex colour 2");
  st.ambientSource = D3DMCS_COLOR1;
  // White ambient times colour 1 is added to the diffuse term from colour 2: red is 0.2 + 0.1.
  // Alpha follows the diffuse source, hence 0.5.
  ExpectColor(Lit(st, v), {0.3f, 0.2f, 0.4f, 0.5f}, "ambient from vertex colour 1");
  st.colorVertex = false;
  ExpectColor(Lit(st, v), {1, 1, 1, 1}, "colour vertex off: material");
  st.colorVertex = true;
  v.hasSpecular = false;
  // Diffuse still names colour 2, now absent, so the white material is used. Alpha shows it: 1
  // rather than colour 2's 0.5.
  ExpectColor(Lit(st, v), {1.0f, 1.0f, 1.0f, 1}, "missing vertex colour falls back to material");
}

TEST(ReferenceLighting, ViewTransformOfLights) {
  // A view that moves the world 10 units along +z and turns 90 degrees about y.
  D3DMATRIX view = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 10, 1};
  D3DLIGHT7 l = Light(D3DLIGHT_SPOT, {1, 2, 3}, {1, 0, 0});
  // Vectors are rows multiplied from the left, with the translation in the last matrix row: (1, 2,
  // 3) turns to (3, 2, -1), then z gains 10 to give 9.
  D3DLIGHT7 v = RefLightToView(l, view);
  EXPECT_NEAR(v.dvPosition.x, 3, kEps);
  EXPECT_NEAR(v.dvPosition.y, 2, kEps);
  EXPECT_NEAR(v.dvPosition.z, 9, kEps);
  EXPECT_NEAR(v.dvDirection.x, 0, kEps);
  // The direction is turned but not moved; applying the translation would give 9 here instead of
  // -1.
  EXPECT_NEAR(v.dvDirection.z, -1, kEps);
}

}  // namespace
