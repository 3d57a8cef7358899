// CPU reference of the device's fixed-function colour pipeline: the
// texture-stage cascade, the frame-buffer blend and per-vertex lighting.
// The GL backend must produce the same colours (within 8-bit rounding);
// the tests compare its read-back pixels with these functions. Everything
// works on float RGBA in 0..1; nothing here touches a device.
//
// Use: fill RefStage records (or RefStageDefaults) for the stages in use,
// call RefCascade; blend the result into a target with RefBlend; light a
// vertex with RefLightVertex.
#pragma once

#include "platform/d3dstate.h"

struct RefColor {
  float r, g, b, a;
};

// D3DCOLOR (A8R8G8B8) <-> float colour. ToD3DColor rounds and saturates.
RefColor RefFromD3DColor(D3DCOLOR c);
D3DCOLOR RefToD3DColor(RefColor c);
RefColor RefSaturate(RefColor c);

// One texture stage: its operations, arguments (D3DTA_ with modifiers) and
// the texel its texture gives at this pixel (already sampled and filtered).
struct RefStage {
  DWORD colorOp, colorArg1, colorArg2;
  DWORD alphaOp, alphaArg1, alphaArg2;
  RefColor texel;
  // Bump-map matrix and luminance scale/offset (only BUMPENVMAPLUMINANCE
  // uses the luminance terms here: the coordinate offset is the sampler's
  // business and already in the next stage's texel).
  float bumpLScale, bumpLOffset;
};

// The device's initial stage state: stage 0 MODULATE(TEXTURE, CURRENT) /
// SELECTARG1(TEXTURE), other stages DISABLE; texel opaque white.
RefStage RefStageDefaults(int stage);

struct RefCascadeInput {
  const RefStage* stages;
  int stageCount;  // at most 8; stages past the count count as disabled
  RefColor diffuse;
  RefColor specular;
  RefColor textureFactor;
  bool specularEnable;  // D3DRENDERSTATE_SPECULARENABLE: add specular rgb at the end
};

// The colour the cascade hands to the frame-buffer blend. The first stage
// with colour op DISABLE ends the cascade (all disabled: the diffuse colour).
RefColor RefCascade(const RefCascadeInput& in);

// One argument of a stage as the cascade sees it (source plus modifiers).
RefColor RefStageArgument(DWORD arg, const RefColor& current, const RefColor& diffuse,
                          const RefColor& specular, const RefColor& texel, const RefColor& factor);

// Result of one operation on two arguments, colour (rgb) and alpha parts;
// `texel`, `diffuse`, `factor`, `current` feed the blend-by-alpha ops.
RefColor RefColorOperation(DWORD op, const RefColor& a1, const RefColor& a2, const RefColor& diffuse,
                           const RefColor& texel, const RefColor& factor, const RefColor& current);
float RefAlphaOperation(DWORD op, float a1, float a2, float diffuseA, float texelA, float factorA,
                        float currentA);

// Frame-buffer blend: src * srcFactor + dst * dstFactor, saturated.
// BOTHSRCALPHA / BOTHINVSRCALPHA as source factor override the destination.
RefColor RefBlendFactor(DWORD blend, const RefColor& src, const RefColor& dst);
RefColor RefBlend(const RefColor& src, const RefColor& dst, DWORD srcBlend, DWORD destBlend);

// Per-vertex lighting. Everything in one space (camera space: eye at the
// origin looking down +z); RefLightToView moves a light given in world
// space there.
struct RefLightingState {
  D3DMATERIAL7 material;
  D3DCOLOR ambient;  // D3DRENDERSTATE_AMBIENT
  bool colorVertex;  // D3DRENDERSTATE_COLORVERTEX
  DWORD diffuseSource, ambientSource, specularSource, emissiveSource;  // D3DMCS_
  bool specularEnable;
  bool localViewer;
  bool normalizeNormals;
  const D3DLIGHT7* lights;  // the enabled lights
  int lightCount;
};

// Render-state defaults: colour vertex on, diffuse from COLOR1, specular
// from COLOR2, ambient and emissive from the material, local viewer on,
// specular off, no lights, material all zero.
RefLightingState RefLightingDefaults();

struct RefVertex {
  D3DVECTOR position;
  D3DVECTOR normal;
  bool hasDiffuse, hasSpecular;  // vertex format carries these colours
  RefColor diffuse, specular;
};

// Colours of an unlit vertex: its own, or opaque white for a colour its
// format does not carry (the documented default of both D3DTA_DIFFUSE and
// D3DTA_SPECULAR).
void RefUnlitVertex(const RefVertex& v, RefColor* diffuse, RefColor* specular);

// Lit diffuse and specular colours of a vertex (both saturated). Specular
// is black unless specularEnable; its alpha is 1 (no fog).
void RefLightVertex(const RefLightingState& state, const RefVertex& v, RefColor* diffuse,
                    RefColor* specular);

D3DLIGHT7 RefLightToView(const D3DLIGHT7& light, const D3DMATRIX& view);
D3DVECTOR RefTransformPoint(const D3DVECTOR& p, const D3DMATRIX& m);
D3DVECTOR RefTransformNormal(const D3DVECTOR& n, const D3DMATRIX& m);
