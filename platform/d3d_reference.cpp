// CPU reference of the fixed-function colour pipeline (see the header).
#include "platform/d3d_reference.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// Helpers

static float Sat(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

RefColor RefSaturate(RefColor c) { return {Sat(c.r), Sat(c.g), Sat(c.b), Sat(c.a)}; }

// Maps each byte to n / 255, so 255 gives 1.0 and 128 gives about 0.502.
RefColor RefFromD3DColor(D3DCOLOR c) {
  const float k = 1.0f / 255.0f;
  return {RGBA_GETRED(c) * k, RGBA_GETGREEN(c) * k, RGBA_GETBLUE(c) * k, RGBA_GETALPHA(c) * k};
}

D3DCOLOR RefToD3DColor(RefColor c) {
  // Clamping first keeps each result within a byte, so no channel can spill into its neighbour
  // when packed. Rounding to nearest returns every byte from RefFromD3DColor unchanged; 0.5 gives
  // 127.5 and rounds up to 128.
  auto q = [](float x) { return (DWORD)std::lround(Sat(x) * 255.0f); };
  return RGBA_MAKE(q(c.r), q(c.g), q(c.b), q(c.a));
}

// Clamps all four channels, unlike a plain braced RefColor, so formulas that can overshoot return
// through it.
static RefColor Rgb(float r, float g, float b, float a) { return {Sat(r), Sat(g), Sat(b), Sat(a)}; }

// ---------------------------------------------------------------------------
// Texture-stage cascade

RefStage RefStageDefaults(int stage) {
  // Stage 0 multiplies the texture by the current colour, which at that point is the diffuse
  // colour, and takes alpha from the texture. Later stages start disabled, so the cascade ends
  // after the first until a caller enables more. The white texel stands for no texture.
  RefStage s = {};
  s.colorOp = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
  s.alphaOp = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
  s.colorArg1 = s.alphaArg1 = D3DTA_TEXTURE;
  s.colorArg2 = s.alphaArg2 = D3DTA_CURRENT;
  s.texel = {1, 1, 1, 1};
  return s;
}

RefColor RefStageArgument(DWORD arg, const RefColor& current, const RefColor& diffuse,
                          const RefColor& specular, const RefColor& texel, const RefColor& factor) {
  RefColor c;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: c = diffuse; break;
    case D3DTA_CURRENT: c = current; break;
    case D3DTA_TEXTURE: c = texel; break;
    case D3DTA_TFACTOR: c = factor; break;
    case D3DTA_SPECULAR: c = specular; break;
    default: c = current; break;
  }
  // The order of the two modifiers matters: alpha is spread first and the result is then inverted.
  // With both flags an alpha of 0.25 gives 0.75 in all four channels.
  if (arg & D3DTA_ALPHAREPLICATE) c.r = c.g = c.b = c.a;
  if (arg & D3DTA_COMPLEMENT) c = {1 - c.r, 1 - c.g, 1 - c.b, 1 - c.a};
  return c;
}

// The per-channel part shared by colour and alpha.
static float Channel(DWORD op, float a1, float a2, float diffuseA, float texelA, float factorA,
                     float currentA) {
  // Operations that can leave the 0 to 1 range clamp here. Products and weighted means of inputs
  // within the range stay inside it, so they are returned directly.
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 * a2;
    case D3DTOP_MODULATE2X: return Sat(2 * a1 * a2);
    case D3DTOP_MODULATE4X: return Sat(4 * a1 * a2);
    case D3DTOP_ADD: return Sat(a1 + a2);
    case D3DTOP_ADDSIGNED: return Sat(a1 + a2 - 0.5f);
    case D3DTOP_ADDSIGNED2X: return Sat(2 * (a1 + a2 - 0.5f));
    case D3DTOP_SUBTRACT: return Sat(a1 - a2);
    case D3DTOP_ADDSMOOTH: return Sat(a1 + a2 - a1 * a2);
    case D3DTOP_BLENDDIFFUSEALPHA: return a1 * diffuseA + a2 * (1 - diffuseA);
    case D3DTOP_BLENDTEXTUREALPHA: return a1 * texelA + a2 * (1 - texelA);
    case D3DTOP_BLENDFACTORALPHA: return a1 * factorA + a2 * (1 - factorA);
    case D3DTOP_BLENDCURRENTALPHA: return a1 * currentA + a2 * (1 - currentA);
    // Here a1 counts as already multiplied by its alpha, so only a2 is weighted: a1 = 0.4, a2 =
    // 0.5 and texelA = 0.6 give 0.4 + 0.5 * 0.4 = 0.6.
    case D3DTOP_BLENDTEXTUREALPHAPM: return Sat(a1 + a2 * (1 - texelA));
    default: return a1;
  }
}

// Dot product of two colours taken as signed vectors in [-1, 1].
static float Dot3(const RefColor& a, const RefColor& b) {
  // Each channel is expanded by 2x - 1, so 0.5 stands for zero. Equal colours (1, 0.5, 0.5) give
  // 1; against (0, 0.5, 0.5) the sum is -1, which clamps to 0.
  float d = (2 * a.r - 1) * (2 * b.r - 1) + (2 * a.g - 1) * (2 * b.g - 1) +
            (2 * a.b - 1) * (2 * b.b - 1);
  return Sat(d);
}

// Computes the colour half of a stage. The alpha in the result is final only for
// D3DTOP_DOTPRODUCT3; in the other cases RefCascade overwrites it from the alpha operation.
RefColor RefColorOperation(DWORD op, const RefColor& a1, const RefColor& a2, const RefColor& diffuse,
                           const RefColor& texel, const RefColor& factor, const RefColor& current) {
  // The first four cases combine the colour with argument 1's own alpha, which Channel never
  // receives, so they are written out here with whole colours.
  switch (op) {
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
      return Rgb(a1.r + a1.a * a2.r, a1.g + a1.a * a2.g, a1.b + a1.a * a2.b, a1.a);
    case D3DTOP_MODULATECOLOR_ADDALPHA:
      return Rgb(a1.r * a2.r + a1.a, a1.g * a2.g + a1.a, a1.b * a2.b + a1.a, a1.a);
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
      return Rgb((1 - a1.a) * a2.r + a1.r, (1 - a1.a) * a2.g + a1.g, (1 - a1.a) * a2.b + a1.b, a1.a);
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
      return Rgb((1 - a1.r) * a2.r + a1.a, (1 - a1.g) * a2.g + a1.a, (1 - a1.b) * a2.b + a1.a, a1.a);
    case D3DTOP_DOTPRODUCT3: {
      float d = Dot3(a1, a2);
      return {d, d, d, d};
    }
    case D3DTOP_PREMODULATE:
    case D3DTOP_BUMPENVMAP:
    case D3DTOP_BUMPENVMAPLUMINANCE:
      return current;
    default: {
      RefColor r;
      r.r = Channel(op, a1.r, a2.r, diffuse.a, texel.a, factor.a, current.a);
      r.g = Channel(op, a1.g, a2.g, diffuse.a, texel.a, factor.a, current.a);
      r.b = Channel(op, a1.b, a2.b, diffuse.a, texel.a, factor.a, current.a);
      // A placeholder: RefCascade sets the alpha afterwards for every operation that reaches this
      // branch.
      r.a = 0;
      return RefSaturate(r);
    }
  }
}

float RefAlphaOperation(DWORD op, float a1, float a2, float diffuseA, float texelA, float factorA,
                        float currentA) {
  switch (op) {
    // Colour-only operations give their first argument as alpha.
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
    case D3DTOP_MODULATECOLOR_ADDALPHA:
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
      return a1;
    // The one-channel form of the dot product. Two zeros stand for -1 each, so their product is 1,
    // not 0.
    case D3DTOP_DOTPRODUCT3: return Sat((2 * a1 - 1) * (2 * a2 - 1));
    case D3DTOP_PREMODULATE:
    case D3DTOP_BUMPENVMAP:
    case D3DTOP_BUMPENVMAPLUMINANCE:
      return currentA;
    default: return Sat(Channel(op, a1, a2, diffuseA, texelA, factorA, currentA));
  }
}

// Runs the stages in order with current as the only colour passed between them. Apart from the
// last channel of texel-driven effects, each stage sees the original diffuse, specular and factor
// unchanged.
RefColor RefCascade(const RefCascadeInput& in) {
  RefColor current = in.diffuse;
  int count = std::min(in.stageCount, 8);
  float luminance = 1.0f;  // from a BUMPENVMAPLUMINANCE stage, scales the next texel
  for (int i = 0; i < count; ++i) {
    const RefStage& s = in.stages[i];
    // The first disabled stage ends the cascade, even if later ones are enabled. Only the colour
    // operation counts; a disabled alpha operation just keeps the alpha.
    if (s.colorOp == D3DTOP_DISABLE) break;
    RefColor texel = s.texel;
    // The scale set by a luminance stage affects the colour of the very next texel and is then
    // reset; the texel's alpha is left alone.
    if (luminance != 1.0f) {
      texel.r = Sat(texel.r * luminance);
      texel.g = Sat(texel.g * luminance);
      texel.b = Sat(texel.b * luminance);
      luminance = 1.0f;
    }
    // Captures by reference, so it sees the scaled texel and the current colour from before this
    // stage. That is why current may only be assigned after both colour and alpha are done.
    auto arg = [&](DWORD a) { return RefStageArgument(a, current, in.diffuse, in.specular, texel, in.textureFactor); };
    RefColor c1 = arg(s.colorArg1), c2 = arg(s.colorArg2);
    RefColor out = RefColorOperation(s.colorOp, c1, c2, in.diffuse, texel, in.textureFactor, current);
    if (s.colorOp == D3DTOP_DOTPRODUCT3) {
      // The dot product goes to every channel, alpha included.
    } else if (s.alphaOp == D3DTOP_DISABLE) {
      out.a = current.a;
    } else {
      float x1 = arg(s.alphaArg1).a, x2 = arg(s.alphaArg2).a;
      out.a = RefAlphaOperation(s.alphaOp, x1, x2, in.diffuse.a, texel.a, in.textureFactor.a, current.a);
    }
    // Set after this stage's own texel was used, so it reaches the following stage only. A blue of
    // 0.5 with scale 1 and offset 0.25 gives a luminance of 0.75.
    if (s.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) luminance = Sat(s.texel.b * s.bumpLScale + s.bumpLOffset);
    current = out;
  }
  // The specular colour is added once, after the last stage that ran, and leaves alpha as the
  // cascade made it.
  if (in.specularEnable) {
    current.r = Sat(current.r + in.specular.r);
    current.g = Sat(current.g + in.specular.g);
    current.b = Sat(current.b + in.specular.b);
  }
  return current;
}

// ---------------------------------------------------------------------------
// Frame-buffer blend

RefColor RefBlendFactor(DWORD blend, const RefColor& s, const RefColor& d) {
  // Returns one factor per channel, so colour and alpha factors can differ. RefBlend calls it for
  // either side with the same source and destination, and an unknown mode acts as D3DBLEND_ONE.
  switch (blend) {
    case D3DBLEND_ZERO: return {0, 0, 0, 0};
    case D3DBLEND_ONE: return {1, 1, 1, 1};
    case D3DBLEND_SRCCOLOR: return s;
    case D3DBLEND_INVSRCCOLOR: return {1 - s.r, 1 - s.g, 1 - s.b, 1 - s.a};
    case D3DBLEND_SRCALPHA:
    case D3DBLEND_BOTHSRCALPHA: return {s.a, s.a, s.a, s.a};
    case D3DBLEND_INVSRCALPHA:
    case D3DBLEND_BOTHINVSRCALPHA: return {1 - s.a, 1 - s.a, 1 - s.a, 1 - s.a};
    case D3DBLEND_DESTALPHA: return {d.a, d.a, d.a, d.a};
    case D3DBLEND_INVDESTALPHA: return {1 - d.a, 1 - d.a, 1 - d.a, 1 - d.a};
    case D3DBLEND_DESTCOLOR: return d;
    case D3DBLEND_INVDESTCOLOR: return {1 - d.r, 1 - d.g, 1 - d.b, 1 - d.a};
    case D3DBLEND_SRCALPHASAT: {
      // The source alpha is limited to the room left in the destination: alphas of 0.75 and 0.5
      // give a colour factor of 0.5. The alpha factor stays 1.
      float f = std::min(s.a, 1 - d.a);
      return {f, f, f, 1};
    }
    default: return {1, 1, 1, 1};
  }
}

RefColor RefBlend(const RefColor& src, const RefColor& dst, DWORD srcBlend, DWORD destBlend) {
  // The two BOTH modes set both sides at once and override the caller's destBlend. With
  // D3DBLEND_BOTHINVSRCALPHA and a source alpha of 0.25, the source is weighted 0.75 and the
  // destination 0.25.
  if (srcBlend == D3DBLEND_BOTHSRCALPHA) destBlend = D3DBLEND_INVSRCALPHA;
  if (srcBlend == D3DBLEND_BOTHINVSRCALPHA) destBlend = D3DBLEND_SRCALPHA;
  RefColor fs = RefBlendFactor(srcBlend, src, dst);
  RefColor fd = RefBlendFactor(destBlend, src, dst);
  // The sum can exceed 1, as when both factors are D3DBLEND_ONE, so Rgb clamps it the way a
  // normalised frame buffer would.
  return Rgb(src.r * fs.r + dst.r * fd.r, src.g * fs.g + dst.g * fd.g, src.b * fs.b + dst.b * fd.b,
             src.a * fs.a + dst.a * fd.a);
}

// ---------------------------------------------------------------------------
// Vertex lighting

static D3DVECTOR Sub(const D3DVECTOR& a, const D3DVECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
static float Dot(const D3DVECTOR& a, const D3DVECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static float Length(const D3DVECTOR& a) { return std::sqrt(Dot(a, a)); }
static D3DVECTOR Normalize(const D3DVECTOR& a) {
  float l = Length(a);
  // A zero vector comes back as it is. This covers absent normals, a vertex at the eye and a
  // vertex at the light without producing NaN.
  if (l <= 0.0f) return a;
  return {a.x / l, a.y / l, a.z / l};
}

// The leading {} clears everything not named below: no lights, a zero material and ambient, and
// both specular and normal normalisation off.
RefLightingState RefLightingDefaults() {
  RefLightingState s = {};
  s.colorVertex = true;
  s.diffuseSource = D3DMCS_COLOR1;
  s.specularSource = D3DMCS_COLOR2;
  s.ambientSource = D3DMCS_MATERIAL;
  s.emissiveSource = D3DMCS_MATERIAL;
  s.localViewer = true;
  return s;
}

static RefColor FromValue(const D3DCOLORVALUE& c) { return {c.r, c.g, c.b, c.a}; }

// A material colour, or the vertex colour that COLORVERTEX substitutes.
static RefColor MaterialSource(const RefLightingState& st, const RefVertex& v, DWORD source,
                               const D3DCOLORVALUE& material) {
  // A vertex colour is used only when the vertex really has it; otherwise the material steps in,
  // as it does for D3DMCS_MATERIAL or with colorVertex off.
  if (st.colorVertex) {
    if (source == D3DMCS_COLOR1 && v.hasDiffuse) return v.diffuse;
    if (source == D3DMCS_COLOR2 && v.hasSpecular) return v.specular;
  }
  return FromValue(material);
}

// Attenuation times spot factor of a light at a point, 0 when out of range
// or outside the cone; `toLight` receives the unit vector to the light.
static float LightFactor(const D3DLIGHT7& l, const D3DVECTOR& p, D3DVECTOR* toLight) {
  // Directional lights have no position, so range, attenuation and cone do not apply. The
  // direction is the way the light travels and is negated to point back at the light.
  if (l.dltType == D3DLIGHT_DIRECTIONAL) {
    *toLight = Normalize({-l.dvDirection.x, -l.dvDirection.y, -l.dvDirection.z});
    return 1.0f;
  }
  D3DVECTOR d = Sub(l.dvPosition, p);
  float dist = Length(d);
  // Leaves toLight unwritten. RefLightVertex starts it at zero and skips a light whose factor is
  // 0, so the value is not used.
  if (dist > l.dvRange) return 0.0f;
  *toLight = Normalize(d);
  float denom = l.dvAttenuation0 + l.dvAttenuation1 * dist + l.dvAttenuation2 * dist * dist;
  // All-zero attenuation would divide by zero: treat it as no attenuation.
  float atten = denom > 0.0f ? 1.0f / denom : 1.0f;
  if (l.dltType != D3DLIGHT_SPOT) return atten;
  D3DVECTOR dir = Normalize(l.dvDirection);
  float rho = -Dot(*toLight, dir);
  // Theta and phi are full cone angles, while rho is the cosine of the angle from the axis, hence
  // the halves. A larger cosine means closer to the axis.
  float cosTheta = std::cos(l.dvTheta * 0.5f), cosPhi = std::cos(l.dvPhi * 0.5f);
  // These two tests also protect the division below. When both cones are equal, rho is either
  // above the shared cosine or not, so one of the returns is taken.
  if (rho > cosTheta) return atten;
  if (rho <= cosPhi) return 0.0f;
  // Falls from 1 at the inner cone to 0 at the outer. With cosines 0.9 and 0.5 and rho = 0.7, t is
  // 0.5, and a falloff of 2 makes the spot factor 0.25.
  float t = (rho - cosPhi) / (cosTheta - cosPhi);
  float spot = l.dvFalloff == 1.0f ? t : std::pow(t, l.dvFalloff);
  return atten * spot;
}

// Colours for a vertex that skips lighting. A missing specular is white, not black, so RefCascade
// with specularEnable would turn the whole colour white.
void RefUnlitVertex(const RefVertex& v, RefColor* diffuse, RefColor* specular) {
  const RefColor white = {1, 1, 1, 1};
  *diffuse = v.hasDiffuse ? v.diffuse : white;
  *specular = v.hasSpecular ? v.specular : white;
}

// Lights one vertex by summing the ambient, diffuse and specular light over all lights and
// applying the material once at the end. Position, normal and lights must share view space with
// the eye at the origin; RefLightToView brings a light there. The outputs are the two colours that
// RefCascade takes as diffuse and specular.
void RefLightVertex(const RefLightingState& st, const RefVertex& v, RefColor* diffuseOut,
                    RefColor* specularOut) {
  const D3DMATERIAL7& m = st.material;
  RefColor md = MaterialSource(st, v, st.diffuseSource, m.diffuse);
  RefColor ma = MaterialSource(st, v, st.ambientSource, m.ambient);
  RefColor ms = MaterialSource(st, v, st.specularSource, m.specular);
  RefColor me = MaterialSource(st, v, st.emissiveSource, m.emissive);
  RefColor ga = RefFromD3DColor(st.ambient);
  // Without normalisation the length of the normal scales the diffuse term directly, so a normal
  // of length 0.5 halves it.
  D3DVECTOR n = st.normalizeNormals ? Normalize(v.normal) : v.normal;
  D3DVECTOR toEye = st.localViewer ? Normalize({-v.position.x, -v.position.y, -v.position.z})
                                   : D3DVECTOR{0.0f, 0.0f, -1.0f};
  // The global ambient seeds the sum, so it is multiplied by the ambient material together with
  // the lights' own ambient. Nothing is clamped until all lights are in.
  float amb[3] = {ga.r, ga.g, ga.b}, dif[3] = {0, 0, 0}, spe[3] = {0, 0, 0};
  for (int i = 0; i < st.lightCount; ++i) {
    const D3DLIGHT7& l = st.lights[i];
    D3DVECTOR toLight = {0, 0, 0};
    float f = LightFactor(l, v.position, &toLight);
    // The order of the exits decides what a light gives: nothing when out of reach, ambient only
    // when the surface faces away, and a highlight only when the diffuse term is positive too.
    if (f <= 0.0f) continue;
    amb[0] += f * l.dcvAmbient.r;
    amb[1] += f * l.dcvAmbient.g;
    amb[2] += f * l.dcvAmbient.b;
    float nl = Dot(n, toLight);
    if (nl <= 0.0f) continue;
    dif[0] += f * nl * l.dcvDiffuse.r;
    dif[1] += f * nl * l.dcvDiffuse.g;
    dif[2] += f * nl * l.dcvDiffuse.b;
    if (!st.specularEnable) continue;
    // The half vector between the eye and light directions. Should they cancel out, Normalize
    // returns the zero vector and the test on nh drops the highlight.
    D3DVECTOR h = Normalize({toEye.x + toLight.x, toEye.y + toLight.y, toEye.z + toLight.z});
    float nh = Dot(n, h);
    if (nh <= 0.0f) continue;
    float s = f * std::pow(nh, m.power);
    spe[0] += s * l.dcvSpecular.r;
    spe[1] += s * l.dcvSpecular.g;
    spe[2] += s * l.dcvSpecular.b;
  }
  *diffuseOut = Rgb(me.r + ma.r * amb[0] + md.r * dif[0], me.g + ma.g * amb[1] + md.g * dif[1],
                    me.b + ma.b * amb[2] + md.b * dif[2], md.a);
  // With specular off the output is black, so a later addition changes nothing. The alpha is 1 in
  // either case.
  if (st.specularEnable)
    *specularOut = Rgb(ms.r * spe[0], ms.g * spe[1], ms.b * spe[2], 1.0f);
  else
    *specularOut = {0, 0, 0, 1};
}

// Treats the point as a row vector with w = 1, so translation sits in the fourth row. The fourth
// column is ignored and nothing is divided by w, which limits this to affine matrices.
D3DVECTOR RefTransformPoint(const D3DVECTOR& p, const D3DMATRIX& m) {
  return {p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41,
          p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
          p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43};
}

// Leaves out the fourth row, so translation does not touch directions: with _41 = 5 the point (1,
// 0, 0) moves to (6, 0, 0), while the same normal stays put. The length is not restored if the
// matrix scales.
D3DVECTOR RefTransformNormal(const D3DVECTOR& n, const D3DMATRIX& m) {
  return {n.x * m._11 + n.y * m._21 + n.z * m._31, n.x * m._12 + n.y * m._22 + n.z * m._32,
          n.x * m._13 + n.y * m._23 + n.z * m._33};
}

// Only position and direction change; range, attenuation and cone angles are copied, so they keep
// their meaning only under a view matrix without scale. LightFactor normalises the direction
// itself.
D3DLIGHT7 RefLightToView(const D3DLIGHT7& light, const D3DMATRIX& view) {
  D3DLIGHT7 l = light;
  l.dvPosition = RefTransformPoint(light.dvPosition, view);
  l.dvDirection = RefTransformNormal(light.dvDirection, view);
  return l;
}
