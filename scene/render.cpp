// Render paths of the materials: every render type described as data (its
// stages, passes and special states) and drawn by a few generic functions,
// instantiated once per type for the four tables.
#include "scene/render.h"

#include <cstring>

#include "scene/geometry.h"
#include "tools/texture_formats.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 64 $";
static const char kDate[] = "$Date: 19/03/01 11:59 $";
// Direct3D 7 numbers its texture stages 0 to 7, so a pass can fill them all. SetStages relies on
// this bound when it decides whether there is a stage left to disable.
static const int kMaxStages = 8;
// Passes and stages sit in fixed arrays, so a PathDesc is one flat value without pointers.
// Render_SetBrokenPath depends on that when it copies a whole path and edits the copy.
static const int kMaxPasses = 3;

// Colour operation MODULATE2X for "2X" materials, MODULATE otherwise.
static const DWORD kModulateX2Q = 0x100;

// The kind decides which table entries act. A single-pass path spreads its work over begin,
// material, draw and end; a multi-pass path does it all in draw. kNone is 0, so a zero-initialised
// PathDesc draws nothing.
enum PathKind { kNone = 0, kSinglePass, kMultiPass };

// Special states of a path, besides its stages.
enum PathFlags {
  kDot3 = 1 << 0,          // colour vertex on, lighting off; restored at the end
  kUnlit = 1 << 1,         // lighting off; restored at the end
  kAlphaBlend = 1 << 2,    // single pass: alpha blending with the path's blend
  kFactorWhite = 1 << 3,   // texture factor 0xFFFFFFFF first
  kTwoSided = 1 << 4,      // no culling and no Z writes; restored at the end
};

// ================================================================ types

struct StageDesc {
  // Selects both the material's texture for the stage and the mesh's coordinate set that goes with
  // it.
  int slot;
  // May hold kModulateX2Q, which is not a device value and has to go through ColourOp first. The
  // alpha operation below is handed to the device as it stands.
  DWORD colorOp, colorArg1, colorArg2;
  DWORD alphaOp, alphaArg1, alphaArg2;
};

// The blend factors take effect only while alpha blending is on, which means every pass of a
// multi-pass path but a single pass only with kAlphaBlend. The ONE, ZERO in the other single-pass
// paths is therefore inert.
struct PassDesc {
  DWORD srcBlend, destBlend;
  int clampStages;  // bit k: stage k addresses CLAMP for this pass, WRAP afterwards
  int stageCount;
  StageDesc stages[kMaxStages];
};

struct PathDesc {
  int kind;
  int flags;
  int passCount;  // single pass: 1
  PassDesc passes[kMaxPasses];
};

// ================================================================ path tables

// Shorthands for the stage tables below.
#define T D3DTA_TEXTURE
#define D D3DTA_DIFFUSE
#define C D3DTA_CURRENT
#define F D3DTA_TFACTOR
#define SEL1 D3DTOP_SELECTARG1
#define SEL2 D3DTOP_SELECTARG2
#define MOD D3DTOP_MODULATE
#define MOD2 D3DTOP_MODULATE2X
#define X2Q kModulateX2Q
#define DOT3 D3DTOP_DOTPRODUCT3
#define MAAC D3DTOP_MODULATEALPHA_ADDCOLOR
#define MIAAC D3DTOP_MODULATEINVALPHA_ADDCOLOR
#define MICAA D3DTOP_MODULATEINVCOLOR_ADDALPHA
#define ADDS D3DTOP_ADDSMOOTH
#define ONE D3DBLEND_ONE
#define ZERO D3DBLEND_ZERO
#define DESTCOLOR D3DBLEND_DESTCOLOR
#define SRCALPHA D3DBLEND_SRCALPHA
#define INVSRCALPHA D3DBLEND_INVSRCALPHA

// Recurring stages.
#define LIT_BASE {_TT_DIFFUSE, X2Q, T, D, SEL1, T, D}
// DOTPRODUCT3 reads the bump texel and the vertex colour as signed vectors and writes their dot
// product to the colour channels. The texel's alpha travels on as the current alpha.
#define DOT3_BUMP {_TT_BUMP, DOT3, T, D, SEL1, T, C}
#define DOT3_DIFFUSE {_TT_DIFFUSE, X2Q, T, C, SEL1, D, C}
// Differs from DOT3_DIFFUSE only in alpha: SELECTARG2 keeps the current alpha, here the bump
// texture's, where the other form takes the vertex alpha.
#define DOT3_DIFFUSE_PASS {_TT_DIFFUSE, X2Q, T, C, SEL2, D, C}
// The factor 2 makes a mid-grey detail texel neutral: 0.5 * 2 = 1 leaves the current colour alone,
// 0.25 halves it. Alpha passes through unchanged.
#define DETAIL_2X {_TT_DETAIL, MOD2, C, T, SEL1, C, D}
#define LIGHTMAP_MOD {_TT_LIGHTMAP, MOD, T, C, SEL1, C, D}
#define ENV_MOD {_TT_ENVIRONMENT, MOD, C, T, SEL1, C, D}
// Colour becomes texture + (1 - texture alpha) * current. With a texel of 0.1, alpha 0.25 and a
// current colour of 0.8 that is 0.1 + 0.75 * 0.8 = 0.7. The texel's alpha becomes the current
// alpha, which ENV_ADD reads next.
#define SPEC_ADD {_TT_SPECULAR, MIAAC, T, C, SEL1, T, C}
// Colour becomes current + current alpha * texture, so the stage before it decides how strongly
// the environment shows. After SPEC_ADD or SPEC_ONLY that weight is the specular alpha, so the
// order of the two stages matters.
#define ENV_ADD {_TT_ENVIRONMENT, MAAC, C, T, SEL1, C, D}
#define LIGHTMAP_ONLY {_TT_LIGHTMAP, SEL1, T, C, SEL1, T, D}
#define SPEC_ONLY {_TT_SPECULAR, SEL1, T, C, SEL1, T, C}

// Pass 1 of the Dot3 multi-pass forms, and passes shared between forms.
#define DOT3_PASS {ONE, ZERO, 0, 2, {DOT3_BUMP, DOT3_DIFFUSE_PASS}}
// SPEC_ADD followed by ENV_ADD, moved to the frame buffer. The stages give specular + alpha *
// environment, and INVSRCALPHA scales what is already drawn by 1 - alpha. ENV_ADD must leave the
// specular alpha in place, because the blend reads it after the last stage.
#define SPEC_ENV_PASS {ONE, INVSRCALPHA, 0, 2, {SPEC_ONLY, ENV_ADD}}
// DESTCOLOR, ZERO multiplies the frame buffer by the stage result, here lightmap * detail * 2.
// With a lightmap of 0.5 and a detail of 0.6 the drawn colour is scaled by 0.6.
#define LIGHT_DETAIL_PASS {DESTCOLOR, ZERO, 0, 2, {LIGHTMAP_ONLY, DETAIL_2X}}
// Stage 0 supplies the mask alpha from the specular slot, and stage 1 replaces the colour with the
// diffuse texture but keeps that alpha. The blend then mixes the diffuse texture over the frame
// buffer by the mask: alpha 0.3 gives 30% texture and 70% of what was there. The clamp value 1 is
// bit 0, the mask's stage.
#define CLOUD_ALPHA_PASS \
  {SRCALPHA, INVSRCALPHA, 1, 2, {{_TT_SPECULAR, SEL2, C, T, SEL2, C, T}, {_TT_DIFFUSE, SEL2, C, T, SEL1, C, T}}}

// Shared by every type without a path. Its kind makes the four generic functions return without
// touching the device, so table entries for such types can still be called.
static const PathDesc kNoPath = {kNone, 0, 0, {}};

static const PathDesc kDefault = {kSinglePass, 0, 1, {{ONE, ZERO, 0, 1, {LIT_BASE}}}};
static const PathDesc kEnvMt1 = {
    kSinglePass, 0, 1, {{ONE, ZERO, 0, 1, {{_TT_ENVIRONMENT, SEL1, T, D, SEL1, T, D}}}}};
static const PathDesc kDiffLight = {
    kSinglePass, 0, 1, {{ONE, ZERO, 0, 2, {LIT_BASE, {_TT_LIGHTMAP, MOD, T, C, SEL2, T, D}}}}};
static const PathDesc kDiffBump = {kSinglePass, kDot3, 1, {{ONE, ZERO, 0, 2, {DOT3_BUMP, DOT3_DIFFUSE}}}};
static const PathDesc kDiffLightDetailBump = {
    kSinglePass, kDot3, 1, {{ONE, ZERO, 0, 4, {DOT3_BUMP, DOT3_DIFFUSE, DETAIL_2X, LIGHTMAP_MOD}}}};
// Detail and lightmap come last so that they also scale the specular and environment terms. Moving
// them ahead of SPEC_ADD would leave the highlights unshaded.
static const PathDesc kDiffLightDetailBumpEnvSpec = {
    kSinglePass, kDot3, 1,
    {{ONE, ZERO, 0, 6, {DOT3_BUMP, DOT3_DIFFUSE, SPEC_ADD, ENV_ADD, DETAIL_2X, LIGHTMAP_MOD}}}};
// The bump stage names the vertex colour as its second alpha argument where DOT3_BUMP names the
// current one. SELECTARG1 does not read that argument, so the result is the same.
static const PathDesc kDiffLightDetailBumpEnv = {
    kSinglePass, kDot3, 1,
    {{ONE, ZERO, 0, 5,
      {{_TT_BUMP, DOT3, T, D, SEL1, T, D}, DOT3_DIFFUSE, ENV_MOD, DETAIL_2X, LIGHTMAP_MOD}}}};
static const PathDesc kDiffBumpEnvSpec = {
    kSinglePass, kDot3, 1, {{ONE, ZERO, 0, 4, {DOT3_BUMP, DOT3_DIFFUSE, SPEC_ADD, ENV_ADD}}}};
static const PathDesc kDiffDetailBumpEnvSpec = {
    kSinglePass, kDot3, 1, {{ONE, ZERO, 0, 5, {DOT3_BUMP, DOT3_DIFFUSE, SPEC_ADD, ENV_ADD, DETAIL_2X}}}};
static const PathDesc kDiffDetailBumpEnv = {
    kSinglePass, kDot3, 1, {{ONE, ZERO, 0, 4, {DOT3_BUMP, DOT3_DIFFUSE, ENV_MOD, DETAIL_2X}}}};
static const PathDesc kDiffBumpEnv = {kSinglePass, kDot3, 1, {{ONE, ZERO, 0, 3, {DOT3_BUMP, DOT3_DIFFUSE, ENV_MOD}}}};
// The base uses plain MODULATE instead of X2Q, so MATERIAL_DOUBLE does not change this path. At
// stage 0 the current colour is the interpolated vertex colour, so SEL1 with C takes the vertex
// alpha.
static const PathDesc kDiffEnvSpec = {
    kSinglePass, 0, 1,
    {{ONE, ZERO, 0, 3,
      {{_TT_DIFFUSE, MOD, T, D, SEL1, C, D}, SPEC_ADD, {_TT_ENVIRONMENT, MAAC, C, T, SEL1, T, D}}}}};
static const PathDesc kDiffEnv = {
    kSinglePass, 0, 1,
    {{ONE, ZERO, 0, 2, {{_TT_DIFFUSE, MOD, T, D, SEL1, C, D}, {_TT_ENVIRONMENT, MOD, C, T, SEL1, T, D}}}}};
static const PathDesc kDiffLightBump = {
    kSinglePass, kDot3, 1, {{ONE, ZERO, 0, 3, {DOT3_BUMP, DOT3_DIFFUSE, LIGHTMAP_MOD}}}};
// The horizon mask (stage 3) clamps as in the multi-pass forms: its top
// row is the sky's, and wrapping would blend the bottom row into it.
static const PathDesc kCloudmap = {
    kSinglePass, kUnlit, 1,
    {{ONE, ZERO, 1 << 3, 5,
      {{_TT_AMBIENT, SEL2, C, T, SEL2, C, T},
       {_TT_SHININESS, SEL1, C, T, SEL2, C, T},
       {_TT_LIGHTMAP, MAAC, C, T, SEL1, C, T},
       SPEC_ADD,
       {_TT_DIFFUSE, MAAC, C, T, SEL1, T, C}}}}};
// ADDSMOOTH accumulates alpha as a + b - a * b, which stays within 1: two layers of 0.5 give 0.75.
// The blend is ONE, INVSRCALPHA, so the colour is added unscaled and the accumulated alpha only
// dims the background.
static const PathDesc kRainCylinder = {
    kSinglePass, kUnlit | kAlphaBlend, 1,
    {{ONE, INVSRCALPHA, 0, 3,
      {{_TT_DIFFUSE, SEL1, T, C, SEL1, T, C},
       {_TT_LIGHTMAP, MICAA, T, C, ADDS, T, C},
       {_TT_AMBIENT, SEL1, T, C, ADDS, T, C}}}}};

static const PathDesc kDiffLightDetailBump2 = {kMultiPass, kDot3, 2, {DOT3_PASS, LIGHT_DETAIL_PASS}};
// The multiplying pass has to come last. Drawn before SPEC_ENV_PASS, it would darken the base but
// leave specular and environment at full strength.
static const PathDesc kDiffLightDetailBumpEnvSpec2 = {
    kMultiPass, kDot3, 3, {DOT3_PASS, SPEC_ENV_PASS, LIGHT_DETAIL_PASS}};
static const PathDesc kDiffLightDetailBumpEnv2 = {
    kMultiPass, kDot3, 3,
    {DOT3_PASS,
     {DESTCOLOR, ZERO, 0, 2, {{_TT_ENVIRONMENT, SEL2, C, T, SEL1, C, D}, DETAIL_2X}},
     {DESTCOLOR, ZERO, 0, 1, {LIGHTMAP_ONLY}}}};
// With three stages per pass the detail moves into the first pass, which saves the third pass that
// the two-stage form above needs.
static const PathDesc kDiffLightDetailBumpEnv3 = {
    kMultiPass, kDot3, 2,
    {{ONE, ZERO, 0, 3, {DOT3_BUMP, DOT3_DIFFUSE_PASS, DETAIL_2X}},
     {DESTCOLOR, ZERO, 0, 2, {LIGHTMAP_ONLY, ENV_MOD}}}};
static const PathDesc kDiffBumpEnvSpec2 = {kMultiPass, kDot3, 2, {DOT3_PASS, SPEC_ENV_PASS}};
// The last pass has one stage and needs a constant to double against, so it multiplies the texture
// factor by the detail. kFactorWhite makes that factor 1; any other value would tint the result. A
// detail of 0.3 scales the frame buffer by 0.6.
static const PathDesc kDiffDetailBumpEnvSpec2 = {
    kMultiPass, kDot3 | kFactorWhite, 3,
    {DOT3_PASS, SPEC_ENV_PASS, {DESTCOLOR, ZERO, 0, 1, {{_TT_DETAIL, MOD2, F, T, SEL1, T, D}}}}};
// The detail multiplies the specular and environment terms too.
static const PathDesc kDiffDetailBumpEnvSpec3 = {
    kMultiPass, kDot3, 2,
    {{ONE, ZERO, 0, 3, {DOT3_BUMP, DOT3_DIFFUSE_PASS, DETAIL_2X}},
     {ONE, INVSRCALPHA, 0, 3, {SPEC_ONLY, ENV_ADD, DETAIL_2X}}}};
static const PathDesc kDiffDetailBumpEnv2 = {
    kMultiPass, kDot3, 2,
    {DOT3_PASS, {DESTCOLOR, ZERO, 0, 2, {{_TT_ENVIRONMENT, SEL2, C, T, SEL1, T, D}, DETAIL_2X}}}};
// SEL2 takes the environment texel alone, and DESTCOLOR, ZERO multiplies it into the frame buffer.
// That is what ENV_MOD does between stages in the single-pass form.
static const PathDesc kDiffBumpEnv2 = {
    kMultiPass, kDot3, 2, {DOT3_PASS, {DESTCOLOR, ZERO, 0, 1, {{_TT_ENVIRONMENT, SEL2, C, T, SEL1, T, D}}}}};
// No bump map, but drawn with the Dot3 types' states: the vertex colour
// is the diffuse light, unlit.
static const PathDesc kDiffEnvSpec2 = {
    kMultiPass, kDot3, 2, {{ONE, ZERO, 0, 1, {{_TT_DIFFUSE, X2Q, T, D, SEL2, D, C}}}, SPEC_ENV_PASS}};
static const PathDesc kDiffLightBump2 = {
    kMultiPass, kDot3, 2, {DOT3_PASS, {DESTCOLOR, ZERO, 0, 1, {LIGHTMAP_ONLY}}}};
static const PathDesc kCloudmap2 = {
    kMultiPass, kUnlit, 3,
    {{ONE, ZERO, 0, 1, {{_TT_AMBIENT, SEL1, T, C, SEL1, T, C}}},
     {ONE, ONE, 0, 2, {{_TT_SHININESS, SEL2, C, T, SEL2, C, T}, {_TT_LIGHTMAP, MAAC, C, T, SEL1, C, T}}},
     CLOUD_ALPHA_PASS}};
// The shininess stage leaves the ambient colour alone and contributes just its alpha. The lightmap
// stage then adds lightmap * that alpha, so the first pass writes ambient + shininess alpha *
// lightmap.
static const PathDesc kCloudmap3 = {
    kMultiPass, kUnlit, 2,
    {{ONE, ZERO, 0, 3,
      {{_TT_AMBIENT, SEL1, T, C, SEL1, T, C},
       {_TT_SHININESS, SEL1, C, T, SEL2, C, T},
       {_TT_LIGHTMAP, MAAC, C, T, SEL1, C, T}}},
     CLOUD_ALPHA_PASS}};
// The second pass scales the frame buffer by its source alpha, not by the inverse. That alpha is
// the smooth sum of vertex and texture alpha: 0.2 and 0.5 give 0.2 + 0.5 - 0.1 = 0.6, so 60% of
// the drawn colour remains under the added ambient texture.
static const PathDesc kRainCylinder2 = {
    kMultiPass, kUnlit | kTwoSided | kFactorWhite, 2,
    {{ONE, INVSRCALPHA, 0, 2, {{_TT_DIFFUSE, SEL1, T, C, SEL1, T, C}, {_TT_LIGHTMAP, MICAA, T, C, ADDS, T, C}}},
     {ONE, SRCALPHA, 0, 1, {{_TT_AMBIENT, SEL1, T, F, ADDS, C, T}}}}};

#undef T
#undef D
#undef C
#undef F

// Indexed by render type; the pool's types and the unassigned values have
// no path of their own.
static const PathDesc* const kPaths[] = {
    &kDefault, &kEnvMt1, &kNoPath, &kNoPath, &kNoPath, &kNoPath, &kNoPath, &kNoPath,  // 0-7
    &kNoPath, &kNoPath, &kNoPath, &kNoPath, &kNoPath, &kNoPath, &kNoPath,             // 8-14
    &kDiffLight, &kDiffBump, &kDiffLightDetailBump, &kDiffLightDetailBump2,             // 15-18
    // Light and detail multiply the base and the specular and environment
    // terms alike, and the specular alpha weighs the base: no split of the
    // six layers into two passes of three gives that through one blend, so
    // the three-stage form (21) draws the two-stage passes.
    &kDiffLightDetailBumpEnvSpec, &kDiffLightDetailBumpEnvSpec2, &kDiffLightDetailBumpEnvSpec2,  // 19-21
    &kDiffLightDetailBumpEnv, &kDiffLightDetailBumpEnv2, &kDiffLightDetailBumpEnv3,     // 22-24
    &kNoPath, &kNoPath,                                                                 // 25-26
    &kDiffBumpEnvSpec, &kDiffBumpEnvSpec2, &kDiffDetailBumpEnvSpec, &kDiffDetailBumpEnvSpec2,  // 27-30
    &kDiffDetailBumpEnvSpec3, &kDiffDetailBumpEnv, &kDiffDetailBumpEnv2,               // 31-33
    &kDiffBumpEnv, &kDiffBumpEnv2, &kDiffEnvSpec, &kDiffEnvSpec2, &kDiffEnv,           // 34-38
    &kDiffLightBump, &kDiffLightBump2, &kNoPath, &kNoPath,                              // 39-42
    &kCloudmap, &kCloudmap2, &kCloudmap3, &kRainCylinder, &kRainCylinder2,              // 43-47
};
// Catches a missing or surplus entry but not two swapped ones, so a new type must go in at the
// position of its own value.
static_assert(sizeof(kPaths) / sizeof(kPaths[0]) == _MT_COUNT, "one path per render type");

// ================================================================ state

static struct {
  // Static storage starts these out null, so a pool type has no functions until the pool installs
  // them.
  RenderPathFunctions pool[_MT_COUNT];  // entries installed by the pool
  int brokenType = -1;                  // test hook: the type drawn by `broken`
  // A private copy, since the descriptions in kPaths are const and shared between types.
  PathDesc broken = {};
  char version[96] = "";
} Paths;

// ================================================================ helpers

static int IsPoolType(int type) {
  return type == _MT_POOL_MT1 || type == _MT_POOL_MT5 || type == _MT_POOL_MT5_2LAYER || type == _MT_POOL_MT5_3LAYER;
}

// Resolves the doubling placeholder when the stages are set, so one description serves both kinds
// of material. Other operations pass through unchanged.
static DWORD ColourOp(DWORD op, int groupFlags) {
  if (op != kModulateX2Q) return op;
  return (groupFlags & MATERIAL_DOUBLE) ? D3DTOP_MODULATE2X : D3DTOP_MODULATE;
}

static void SetStages(IDirect3DDevice7* device, const PassDesc& pass, int groupFlags) {
  for (int k = 0; k < pass.stageCount; k++) {
    const StageDesc& s = pass.stages[k];
    device->SetTextureStageState(k, D3DTSS_COLOROP, ColourOp(s.colorOp, groupFlags));
    device->SetTextureStageState(k, D3DTSS_COLORARG1, s.colorArg1);
    device->SetTextureStageState(k, D3DTSS_COLORARG2, s.colorArg2);
    device->SetTextureStageState(k, D3DTSS_ALPHAOP, s.alphaOp);
    device->SetTextureStageState(k, D3DTSS_ALPHAARG1, s.alphaArg1);
    device->SetTextureStageState(k, D3DTSS_ALPHAARG2, s.alphaArg2);
  }
  // Ends the cascade right after the last stage in use. Without this, stages left over from a
  // longer path would go on changing the colour: a two-stage path drawn after a six-stage one
  // would still run stages 2 to 5. A pass that fills all eight stages has no stage left to
  // disable.
  if (pass.stageCount < kMaxStages) {
    device->SetTextureStageState(pass.stageCount, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(pass.stageCount, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
}

// Texture k belongs to stage k of the same pass, so this must be given the pass that SetStages was
// given.
static void BindTextures(IDirect3DDevice7* device, const PassDesc& pass, int material) {
  for (int k = 0; k < pass.stageCount; k++)
    device->SetTexture(k, Materials_GetSlotSurface(material, pass.stages[k].slot));
}

// A mesh without coordinates for a slot reads set 0 rather than an index
// the vertex does not have.
static void SetCoordinateSets(IDirect3DDevice7* device, const PassDesc& pass, int mesh) {
  for (int k = 0; k < pass.stageCount; k++) {
    // The set depends on the mesh as well as the slot, so this runs for every draw, not once per
    // group.
    const int set = Mesh_GetSlotSet(mesh, pass.stages[k].slot);
    device->SetTextureStageState(k, D3DTSS_TEXCOORDINDEX, set >= 0 ? (DWORD)set : 0u);
  }
}

static void SetAddressing(IDirect3DDevice7* device, int stages, DWORD address) {
  // Runs until no set bit remains at or above k. For 1 << 3 it visits stages 0 to 3, sets stage 3
  // and stops at k = 4; for 0 it makes no device call.
  for (int k = 0; stages >> k; k++)
    if (stages & (1 << k)) device->SetTextureStageState((DWORD)k, D3DTSS_ADDRESS, address);
}

static void SetBlend(IDirect3DDevice7* device, DWORD src, DWORD dest) {
  device->SetRenderState(D3DRENDERSTATE_SRCBLEND, src);
  device->SetRenderState(D3DRENDERSTATE_DESTBLEND, dest);
}

// With lighting off the vertex colours reach the stages as they are, which the Dot3 stages need
// because they use the colour as a vector. The white texture factor is the one state here that
// LeavePathStates does not put back.
static void EnterPathStates(IDirect3DDevice7* device, const PathDesc& p) {
  if (p.flags & kDot3) {
    device->SetRenderState(D3DRENDERSTATE_COLORVERTEX, TRUE);
    device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
  }
  if (p.flags & kUnlit) device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
  if (p.flags & kFactorWhite) device->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, 0xFFFFFFFFu);
  if (p.flags & kTwoSided) {
    device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
  }
}

// Back to what the rest of the frame expects.
static void LeavePathStates(IDirect3DDevice7* device, const PathDesc& p) {
  // Writes fixed values and does not bring back saved ones. It fits only a frame that keeps
  // lighting on, vertex colour off, counter-clockwise culling and Z writes on between groups; if
  // one of those conventions changes, this has to change with it.
  if (p.flags & (kDot3 | kUnlit)) device->SetRenderState(D3DRENDERSTATE_LIGHTING, TRUE);
  if (p.flags & kDot3) device->SetRenderState(D3DRENDERSTATE_COLORVERTEX, FALSE);
  if (p.flags & kTwoSided) {
    device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
  }
}

// Sets what is common to the whole group. Textures follow in SetPathMaterial and coordinate sets
// in DrawPath, because they vary with the mesh. Multi-pass paths return at once, as their stages
// change within each mesh.
static void BeginPath(const PathDesc& p, IDirect3DDevice7* device, int groupFlags) {
  if (p.kind != kSinglePass) return;
  EnterPathStates(device, p);
  if (p.flags & kAlphaBlend) {
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    SetBlend(device, p.passes[0].srcBlend, p.passes[0].destBlend);
  }
  SetStages(device, p.passes[0], groupFlags);
  SetAddressing(device, p.passes[0].clampStages, D3DTADDRESS_CLAMP);
}

static void EndPath(const PathDesc& p, IDirect3DDevice7* device, int) {
  if (p.kind != kSinglePass) return;
  // Undoes the clamping for the same stage bits that BeginPath used. The stage operations stay as
  // they are, because the next path sets its own.
  SetAddressing(device, p.passes[0].clampStages, D3DTADDRESS_WRAP);
  LeavePathStates(device, p);
  if (p.flags & kAlphaBlend) device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
}

static void SetPathMaterial(const PathDesc& p, IDirect3DDevice7* device, int mesh, int) {
  if (p.kind == kSinglePass) BindTextures(device, p.passes[0], Mesh_GetMaterial(mesh));
}

// Redraws the same mesh once per pass, so each pass sees the frame buffer left by the one before.
// Later passes land on the depths the first one wrote, so the depth comparison must accept equal
// values.
static void DrawPasses(const PathDesc& p, IDirect3DDevice7* device, int mesh, int groupFlags) {
  const int material = Mesh_GetMaterial(mesh);
  EnterPathStates(device, p);
  // Stays on for all passes. The usual first pass blends with ONE, ZERO, which overwrites the
  // frame buffer just as drawing without blending would.
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  for (int i = 0; i < p.passCount; i++) {
    const PassDesc& pass = p.passes[i];
    SetBlend(device, pass.srcBlend, pass.destBlend);
    SetAddressing(device, pass.clampStages, D3DTADDRESS_CLAMP);
    SetStages(device, pass, groupFlags);
    BindTextures(device, pass, material);
    SetCoordinateSets(device, pass, mesh);
    Geometry_DrawMesh(device, mesh);
    // Put back after each pass and not after the last one alone, because the next pass may use the
    // same stage for a texture that has to wrap.
    SetAddressing(device, pass.clampStages, D3DTADDRESS_WRAP);
  }
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  LeavePathStates(device, p);
}

// A single-pass mesh relies on BeginPath and SetPathMaterial having run for its group and
// material. A path of kind kNone falls through both tests and draws nothing.
static void DrawPath(const PathDesc& p, IDirect3DDevice7* device, int mesh, int groupFlags) {
  if (p.kind == kMultiPass) {
    DrawPasses(p, device, mesh, groupFlags);
  } else if (p.kind == kSinglePass) {
    SetCoordinateSets(device, p.passes[0], mesh);
    Geometry_DrawMesh(device, mesh);
  }
}

// The table's function pointers have no parameter for the path, so the type is built into each
// instance, which looks up its own row of kPaths.
template <int Type>
static void BeginEntry(IDirect3DDevice7* device, int groupFlags) {
  BeginPath(*kPaths[Type], device, groupFlags);
}
template <int Type>
static void EndEntry(IDirect3DDevice7* device, int groupFlags) {
  EndPath(*kPaths[Type], device, groupFlags);
}
template <int Type>
static void SetMaterialEntry(IDirect3DDevice7* device, int mesh, int groupFlags) {
  SetPathMaterial(*kPaths[Type], device, mesh, groupFlags);
}
template <int Type>
static void DrawEntry(IDirect3DDevice7* device, int mesh, int groupFlags) {
  DrawPath(*kPaths[Type], device, mesh, groupFlags);
}

// The test hook's entries: the broken copy of one type's path.
static void BeginBroken(IDirect3DDevice7* device, int groupFlags) { BeginPath(Paths.broken, device, groupFlags); }
// These entries read Paths.broken when they are called, so a set of functions fetched earlier
// follows a later change of the hook.
static void EndBroken(IDirect3DDevice7* device, int groupFlags) { EndPath(Paths.broken, device, groupFlags); }
static void SetMaterialBroken(IDirect3DDevice7* device, int mesh, int groupFlags) {
  SetPathMaterial(Paths.broken, device, mesh, groupFlags);
}
static void DrawBroken(IDirect3DDevice7* device, int mesh, int groupFlags) {
  DrawPath(Paths.broken, device, mesh, groupFlags);
}

// Position in the list is the render type, so the numbers must run without gaps up to _MT_COUNT -
// 1. One too many fails to compile, but one too few would silently leave a null entry at the end.
#define ENTRIES(name)                                                                              \
  &name<0>, &name<1>, &name<2>, &name<3>, &name<4>, &name<5>, &name<6>, &name<7>, &name<8>, &name<9>,       \
      &name<10>, &name<11>, &name<12>, &name<13>, &name<14>, &name<15>, &name<16>, &name<17>, &name<18>,    \
      &name<19>, &name<20>, &name<21>, &name<22>, &name<23>, &name<24>, &name<25>, &name<26>, &name<27>,    \
      &name<28>, &name<29>, &name<30>, &name<31>, &name<32>, &name<33>, &name<34>, &name<35>, &name<36>,    \
      &name<37>, &name<38>, &name<39>, &name<40>, &name<41>, &name<42>, &name<43>, &name<44>, &name<45>,    \
      &name<46>, &name<47>

// ================================================================ public functions

// Multi-pass types do everything in their draw entry; the other three do
// nothing for them. Each table ends with a null entry.
const RenderGroupFunction BeginGroupTable[_MT_COUNT + 1] = {ENTRIES(BeginEntry), nullptr};
const RenderGroupFunction EndGroupTable[_MT_COUNT + 1] = {ENTRIES(EndEntry), nullptr};
const RenderMeshFunction SetMaterialTable[_MT_COUNT + 1] = {ENTRIES(SetMaterialEntry), nullptr};
const RenderMeshFunction DrawMeshTable[_MT_COUNT + 1] = {ENTRIES(DrawEntry), nullptr};

#undef ENTRIES

// The way to reach pool entries and the broken path, neither of which appears in the four constant
// tables. An unknown type gives four null functions, and so does a pool type with nothing
// installed, so callers must test before calling.
RenderPathFunctions Render_GetPathFunctions(int type) {
  if (type < 0 || type >= _MT_COUNT) return RenderPathFunctions{};
  if (IsPoolType(type)) return Paths.pool[type];
  if (type == Paths.brokenType) return RenderPathFunctions{BeginBroken, EndBroken, SetMaterialBroken, DrawBroken};
  return RenderPathFunctions{BeginGroupTable[type], EndGroupTable[type], SetMaterialTable[type], DrawMeshTable[type]};
}

int Render_SetPathFunctions(int type, const RenderPathFunctions* functions) {
  if (!IsPoolType(type)) return 0;
  // Stores a copy, so the caller's structure need not outlive the call. Null removes the installed
  // entries.
  Paths.pool[type] = functions ? *functions : RenderPathFunctions{};
  return 1;
}

int Render_SetBrokenPath(int type) {
  // Cleared before the checks, so a refused call also ends any earlier breakage.
  Paths.brokenType = -1;
  if (type < 0 || type >= _MT_COUNT || IsPoolType(type) || kPaths[type]->kind == kNone) return 0;
  Paths.broken = *kPaths[type];
  StageDesc& first = Paths.broken.passes[0].stages[0];
  // Chosen so that the operation really changes whatever the path had. The X2Q placeholder also
  // becomes ADD, so the broken path ignores MATERIAL_DOUBLE in its first stage.
  first.colorOp = first.colorOp == D3DTOP_ADD ? D3DTOP_MODULATE : D3DTOP_ADD;
  Paths.brokenType = type;
  return 1;
}

int Render_IsMultiPass(int type) {
  return type >= 0 && type < _MT_COUNT && kPaths[type]->kind == kMultiPass ? 1 : 0;
}

void Render_Release(void) {}

// On success the caller owns the one reference to the surface and must release it. Missing
// interfaces, a size of zero or less, no usable format or a failed creation all give null.
IDirectDrawSurface7* Render_CreateTargetTexture(IDirectDraw7* directDraw, IDirect3DDevice7* device, int width,
                                                int height) {
  if (!directDraw || !device || width <= 0 || height <= 0) return nullptr;
  DDSURFACEDESC2 mode = {};
  mode.dwSize = sizeof(mode);
  // A failed mode query counts as not 16-bit, so the format choice is then not limited.
  const int limit16 = directDraw->GetDisplayMode(&mode) == DD_OK && mode.ddpfPixelFormat.dwRGBBitCount == 16;
  const DDPIXELFORMAT* format = D3DTTextureBestOpaqueFormat(limit16);
  if (!format) return nullptr;
  D3DDEVICEDESC7 caps = {};
  device->GetCaps(&caps);
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  d.dwWidth = (DWORD)width;
  d.dwHeight = (DWORD)height;
  d.ddpfPixelFormat = *format;
  // The target must live where the device renders: local video memory for a hardware rasteriser,
  // system memory for a software one. The capabilities start zeroed, so a query that fills in
  // nothing leads to system memory.
  d.ddsCaps.dwCaps = (caps.dwDevCaps & D3DDEVCAPS_HWRASTERIZATION)
                         ? DDSCAPS_TEXTURE | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM
                         : DDSCAPS_TEXTURE | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY;
  IDirectDrawSurface7* surface = nullptr;
  if (directDraw->CreateSurface(&d, &surface, nullptr) != DD_OK) return nullptr;
  DDBLTFX fx = {};
  fx.dwSize = sizeof(fx);
  fx.dwFillColor = 0;
  // A new surface has undefined contents, so it is filled with black before anyone samples it.
  surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
  return surface;
}

int Render_SetRenderTarget(IDirect3DDevice7* device, IDirectDrawSurface7* surface) {
  if (!device || !surface) return 0;
  IDirectDrawSurface7* current = nullptr;
  // GetRenderTarget and GetAttachedSurface each add a reference, which the two Release calls below
  // give back.
  if (device->GetRenderTarget(&current) == D3D_OK && current) {
    DDSCAPS2 caps = {};
    caps.dwCaps = DDSCAPS_ZBUFFER;
    IDirectDrawSurface7* depth = nullptr;
    if (current->GetAttachedSurface(&caps, &depth) == DD_OK && depth) {
      // The depth buffer must leave the old target before it can be attached to the new one. The
      // reference held in depth keeps it alive in between, so it may be released only after the
      // attach.
      current->DeleteAttachedSurface(0, depth);
      surface->AddAttachedSurface(depth);
      depth->Release();
    }
    current->Release();
  }
  // Comes after the attachment, so that the device finds the depth buffer on the surface when it
  // takes it as target.
  return device->SetRenderTarget(surface, 0) == D3D_OK ? 1 : 0;
}

const char* Render_ModuleVersion(void) {
  // The text goes into a static buffer, so the returned pointer stays valid and must not be freed.
  D3DTModuleVersion(Paths.version, sizeof(Paths.version), "Render Module Version, %s, %s", kRevision, kDate);
  return Paths.version;
}
