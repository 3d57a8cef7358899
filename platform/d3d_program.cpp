// Fixed-function pipeline in generated GLSL: per-vertex lighting, colour
// sources, pre-transformed vertices and the texture-stage cascade, one
// program per key of the pipeline-shaping state.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/d3d_internal.h"
#include "platform/gpu/gles/gles_shaders.h"

namespace svgfx {

// ---------------------------------------------------------------- key

bool ProgramKey::operator==(const ProgramKey& o) const { return memcmp(this, &o, sizeof(*this)) == 0; }

// Mixes the key one byte at a time, xor first and then multiply, so that two keys differing in one
// byte take different paths. Like operator==, it reads the whole object including any padding, so
// a key must have its unused bytes set to a fixed value before its fields are filled. Otherwise
// equal states would miss each other and build a program twice.
size_t ProgramKeyHash::operator()(const ProgramKey& k) const {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&k);
  unsigned long long h = 1469598103934665603ull;
  for (size_t i = 0; i < sizeof(k); i++) h = (h ^ p[i]) * 1099511628211ull;
  return (size_t)h;
}

// Open addressing with linear probing. A slot whose program is 0 is free, and reaching one ends
// the search, so the same return gives the program on a hit and 0 on a miss. The loop has no other
// exit; it relies on Add keeping at least half of the slots free.
GpuProgram ProgramTable::Find(const ProgramKey& k) const {
  if (slots_.empty()) return 0;
  // Works as a modulo only because the table size is a power of two: it starts at 64 and doubles.
  size_t mask = slots_.size() - 1;
  for (size_t i = ProgramKeyHash()(k) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.program || s.key == k) return s.program;
  }
}

// Neither argument is checked. The program must not be 0, since that value marks a free slot, and
// the key should be absent already, since a duplicate would take a second slot instead of
// replacing the first.
void ProgramTable::Add(const ProgramKey& k, GpuProgram p) {
  // Keeps the table at most half full. With 64 slots the 32nd entry still fits (2 * 32 = 64),
  // while the 33rd gives 66 and doubles the table to 128. An empty table fails the test at once
  // and gets its first 64 slots here.
  if (2 * (count_ + 1) > slots_.size()) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot());
    // The recursive calls below count the entries again, so the count has to restart at zero. They
    // cannot trigger another growth, because the old entries fill at most a quarter of the new
    // table.
    count_ = 0;
    for (const Slot& s : old)
      if (s.program) Add(s.key, s.program);
  }
  size_t mask = slots_.size() - 1;
  size_t i = ProgramKeyHash()(k) & mask;
  while (slots_[i].program) i = (i + 1) & mask;
  slots_[i].key = k;
  slots_[i].program = p;
  count_++;
}

// ---------------------------------------------------------------- helpers

static std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
static std::string Fmt(const char* f, ...) {
  // Text beyond 511 characters is cut off without an error, so this suits single short lines.
  // Longer pieces of shader are joined with string addition instead.
  char buf[512];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof(buf), f, ap);
  va_end(ap);
  return buf;
}

// A stage argument as a vec4 expression.
static std::string Arg(BYTE a) {
  // The names used here are GLSL variables: FragmentShader declares diffuse, specular, cur and
  // u_tfactor, and StageCode declares tex. D3DTA_CURRENT has no case of its own and is served by
  // the default.
  std::string s;
  switch (a & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: s = "diffuse"; break;
    case D3DTA_TEXTURE: s = "tex"; break;
    case D3DTA_TFACTOR: s = "u_tfactor"; break;
    case D3DTA_SPECULAR: s = "specular"; break;
    default: s = "cur"; break;
  }
  // Replication comes before the complement, so a texture argument with both flags becomes
  // (vec4(1.0) - tex.aaaa). The parentheses matter because StageCode appends .a to the result when
  // it builds alpha arguments.
  if (a & D3DTA_ALPHAREPLICATE) s = s + ".aaaa";
  if (a & D3DTA_COMPLEMENT) s = "(vec4(1.0) - " + s + ")";
  return s;
}

// Channel operation on two expressions of one type (vec3 or float).
static std::string Channel(BYTE op, const std::string& a1, const std::string& a2, const char* suffix) {
  // The blend weights are always alphas, even when a1 and a2 are vec3. The operands are pasted in
  // without parentheses, so callers must pass plain names such as c1.rgb or x1; a sum would bind
  // wrongly in the products.
  std::string da = "diffuse.a", ta = "tex.a", fa = "u_tfactor.a", ca = "cur.a";
  (void)suffix;
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 + " * " + a2;
    case D3DTOP_MODULATE2X: return "2.0 * " + a1 + " * " + a2;
    case D3DTOP_MODULATE4X: return "4.0 * " + a1 + " * " + a2;
    case D3DTOP_ADD: return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X: return "2.0 * (" + a1 + " + " + a2 + " - 0.5)";
    case D3DTOP_SUBTRACT: return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    // mix(a2, a1, w) is a1 * w + a2 * (1 - w), hence the swapped order: weight 1 gives the first
    // argument in full.
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", " + da + ")";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", " + ta + ")";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", " + fa + ")";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + a2 + ", " + a1 + ", " + ca + ")";
    // The first argument is added at full strength because its colour already includes the alpha;
    // only the second is scaled down.
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + " + " + a2 + " * (1.0 - " + ta + ")";
    default: return a1;
  }
}

// Emits one cascade stage as its own GLSL block, so tex, c1, c2 and r can be declared again by the
// next stage. Only cur survives the block. A colour operation of D3DTOP_DISABLE is not recognised
// here and would select argument 1, so the key's stageCount must end before such a stage.
static std::string StageCode(const StageKey& s, int i) {
  std::string c = Fmt("  {  // stage %d\n", i);
  if (s.flags & kStageTexture) {
    if (s.flags & kStageCube)
      c += Fmt("    vec4 tex = texture(u_tex%d, v_tc%d.xyz);\n", i, s.texCoordSet);
    else
      c += Fmt("    vec4 tex = texture(u_tex%d, v_tc%d.xy);\n", i, s.texCoordSet);
  } else {
    // White is neutral for modulation: a stage without a texture that multiplies tex by cur leaves
    // cur as it was.
    c += "    vec4 tex = vec4(1.0);\n";
  }
  c += "    vec4 c1 = " + Arg(s.colorArg1) + ";\n";
  c += "    vec4 c2 = " + Arg(s.colorArg2) + ";\n";
  c += "    vec4 r;\n";
  switch (s.colorOp) {
    case D3DTOP_MODULATEALPHA_ADDCOLOR: c += "    r.rgb = c1.rgb + c1.a * c2.rgb;\n"; break;
    case D3DTOP_MODULATECOLOR_ADDALPHA: c += "    r.rgb = c1.rgb * c2.rgb + c1.a;\n"; break;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: c += "    r.rgb = (1.0 - c1.a) * c2.rgb + c1.rgb;\n"; break;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: c += "    r.rgb = (vec3(1.0) - c1.rgb) * c2.rgb + c1.a;\n"; break;
    // Writes all four channels of r, which is why the alpha operation is skipped for this case
    // below.
    case D3DTOP_DOTPRODUCT3: c += "    r = vec4(dot(c1.rgb * 2.0 - 1.0, c2.rgb * 2.0 - 1.0));\n"; break;
    // These operations pass the incoming colour through unchanged.
    case D3DTOP_PREMODULATE:
    case D3DTOP_BUMPENVMAP:
    case D3DTOP_BUMPENVMAPLUMINANCE: c += "    r.rgb = cur.rgb;\n"; break;
    default: c += "    r.rgb = " + Channel(s.colorOp, "c1.rgb", "c2.rgb", "rgb") + ";\n"; break;
  }
  if (s.colorOp != D3DTOP_DOTPRODUCT3) {
    if (s.alphaOp == D3DTOP_DISABLE) {
      c += "    r.a = cur.a;\n";
    } else {
      // Both alpha arguments are taken as whole vec4 expressions and then reduced to .a, so
      // replication has no effect on them, while a complement does.
      c += "    float x1 = " + Arg(s.alphaArg1) + ".a;\n";
      c += "    float x2 = " + Arg(s.alphaArg2) + ".a;\n";
      switch (s.alphaOp) {
        case D3DTOP_MODULATEALPHA_ADDCOLOR:
        case D3DTOP_MODULATECOLOR_ADDALPHA:
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA: c += "    r.a = x1;\n"; break;
        case D3DTOP_DOTPRODUCT3: c += "    r.a = (2.0 * x1 - 1.0) * (2.0 * x2 - 1.0);\n"; break;
        case D3DTOP_PREMODULATE:
        case D3DTOP_BUMPENVMAP:
        case D3DTOP_BUMPENVMAPLUMINANCE: c += "    r.a = cur.a;\n"; break;
        default: c += "    r.a = " + Channel(s.alphaOp, "x1", "x2", "a") + ";\n"; break;
      }
    }
  }
  // The results above may leave the 0 to 1 range, so each stage clamps before handing on: an ADD
  // of 0.75 and 0.5 gives 1.25, and the next stage reads 1.0. Assigning cur last also lets colour
  // and alpha both read the previous stage's value.
  c += "    cur = clamp(r, 0.0, 1.0);\n  }\n";
  return c;
}

// ---------------------------------------------------------------- vertex shader

// One light; its kind comes from u_lSpot[i].w (D3DLIGHTTYPE), so that
// switching lights on and off changes programs only with their number.
// The kind picks its terms by selects, not branches: drivers that fold
// uniform values into a branch's condition (lavapipe, radeonsi) would
// otherwise rebuild the shader at every draw whose lights differ.
static std::string LightCode(const ProgramKey& k, int i) {
  // The emitted block reads P, N and E and adds to amb, dif and spe, all of which VertexShader
  // must declare before the first light.
  std::string c = Fmt("  {  // light %d\n", i);
  c += Fmt("    vec4 sp = u_lSpot[%d];\n", i);
  c += Fmt("    vec3 d = u_lPos[%d].xyz - P; float dist = length(d);\n", i);
  // A vertex exactly at the light has no direction; the zero vector is kept instead of dividing by
  // zero.
  c += "    vec3 Lp = dist > 0.0 ? d / dist : d;\n";
  c += Fmt("    vec4 at = u_lAtten[%d];\n", i);
  c += "    float den = at.x + at.y * dist + at.z * dist * dist;\n";
  // Computed ahead of the select, even when den is 0. The next line then picks 1.0 in place of the
  // infinite value, so all-zero attenuation means none.
  c += "    float inv = 1.0 / den;\n";
  c += "    float fp = dist > at.w ? 0.0 : (den > 0.0 ? inv : 1.0);\n";
  c += Fmt("    vec3 Ld = u_lDir[%d].xyz;\n", i);
  c += "    float rho = -dot(Lp, Ld);\n";
  // sp.x and sp.y are the cosines bounding the inner and outer cone, so t runs from 0 at the outer
  // edge to 1 at the inner. The lower bound on the divisor covers cones of equal size.
  c += "    float t = clamp((rho - sp.y) / max(sp.x - sp.y, 1e-6), 0.0, 1.0);\n";
  c += "    float pw = pow(t, sp.z);\n";
  c += "    float cone = rho > sp.x ? 1.0 : (rho <= sp.y ? 0.0 : (sp.z == 1.0 ? t : pw));\n";
  // Relies on D3DLIGHTTYPE being 1 for point, 2 for spot and 3 for directional. A point light
  // takes factor 1.0 here; a directional one gets a meaningless cone value, which f discards
  // below.
  c += "    fp *= sp.w > 1.5 ? cone : 1.0;\n";
  c += "    bool dir = sp.w > 2.5;\n";
  // For a directional light u_lDir is used as the vector towards the light, whereas the cone test
  // above takes it as the way a spot shines. Whoever fills the uniform must negate the direction
  // for the first kind only.
  c += "    vec3 L = dir ? Ld : Lp;\n";
  c += "    float f = dir ? 1.0 : fp;\n";
  c += "    if (f > 0.0) {\n";
  // Ambient is added before the facing test, so surfaces turned away from the light still receive
  // it.
  c += Fmt("      amb += f * u_lAmbient[%d].rgb;\n", i);
  c += "      float nl = dot(N, L);\n";
  c += "      if (nl > 0.0) {\n";
  c += Fmt("        dif += f * nl * u_lDiffuse[%d].rgb;\n", i);
  if (k.specular) {
    c += "        vec3 H = normalize(E + L); float nh = dot(N, H);\n";
    c += Fmt("        if (nh > 0.0) spe += f * pow(nh, u_matPower) * u_lSpecular[%d].rgb;\n", i);
  }
  c += "      }\n    }\n  }\n";
  return c;
}

// Returns the attribute name without checking that the vertex has that colour. The key may name
// D3DMCS_COLOR1 only together with hasDiffuse, and D3DMCS_COLOR2 only with hasSpecular, or the
// shader would use an undeclared input.
static const char* Source(BYTE src, const char* material) {
  if (src == D3DMCS_COLOR1) return "a_diffuse";
  if (src == D3DMCS_COLOR2) return "a_specular";
  return material;
}

// The first lines of a shader: the version (and for ES the precisions).
static std::string Prelude(bool fragment, bool es) {
  return es ? GlesShaderPrelude(fragment) : "#version 330 core\n";
}

// Desktop GL reads the D3DCOLOR bytes (B, G, R, A in memory) as BGRA
// vertex attributes; ES has no such attribute format, so there the bytes
// arrive in memory order (size 4) and EsVertexSetup puts the channels right.
static std::string ColourInputs(const ProgramKey& k, bool es) {
  std::string c;
  // The suffix leaves the plain names free for the locals that EsVertexSetup declares, so the rest
  // of the shader is the same for both APIs.
  const char* name = es ? "Bytes" : "";
  if (k.hasDiffuse) c += Fmt("layout(location = 2) in vec4 a_diffuse%s;\n", name);
  if (k.hasSpecular) c += Fmt("layout(location = 3) in vec4 a_specular%s;\n", name);
  return c;
}

// The first lines of an ES vertex shader's main: the vertex colours from
// their bytes, and the point size, which ES leaves undefined unless the
// shader writes it (desktop GL draws points at glPointSize, 1).
static std::string EsVertexSetup(const ProgramKey& k, bool es) {
  std::string c = es ? "  gl_PointSize = 1.0;\n" : "";
  // Blue arrives in x and red in z, so .bgra reads z, y, x, w. The colour 0xFF804020 lies in
  // memory as 20 40 80 FF and comes out as red 80, green 40, blue 20, alpha FF.
  if (es && k.hasDiffuse) c += "  vec4 a_diffuse = a_diffuseBytes.bgra;\n";
  if (es && k.hasSpecular) c += "  vec4 a_specular = a_specularBytes.bgra;\n";
  return c;
}

static std::string VertexShader(const ProgramKey& k, bool es = Gpu_Api() == kGpuGles) {
  std::string c = Prelude(false, es);
  c += "layout(location = 0) in vec4 a_pos;\n";
  if (k.hasNormal) c += "layout(location = 1) in vec3 a_normal;\n";
  c += ColourInputs(k, es);
  // Collects coordinate sets, not stages, so two stages sharing a set share one varying.
  // FragmentShader applies the same rule to the same key, which keeps the outputs here matched to
  // its inputs.
  bool used[8] = {};
  for (int i = 0; i < k.stageCount; i++)
    if (k.stages[i].flags & kStageTexture) used[k.stages[i].texCoordSet] = true;
  for (int t = 0; t < 8; t++) {
    if (!used[t]) continue;
    // A set that a stage asks for but the vertex lacks gets no attribute, only the varying, which
    // main fills with a constant.
    if (t < k.texCount) c += Fmt("layout(location = %d) in vec4 a_tex%d;\n", 4 + t, t);
    c += Fmt("out vec4 v_tc%d;\n", t);
  }
  const char* q = k.flat ? "flat " : "";
  c += Fmt("%sout vec4 v_diffuse;\n%sout vec4 v_specular;\n", q, q);
  c += "uniform mat4 u_wvp;\nuniform mat4 u_wv;\nuniform mat3 u_nrm;\nuniform vec4 u_vp;\nuniform vec2 u_half;\n";
  // Pre-transformed vertices are never lit, even when the key has lighting set.
  bool lit = k.lighting && !k.rhw;
  if (lit) {
    c += "uniform vec4 u_ambient;\nuniform vec4 u_matDiffuse;\nuniform vec4 u_matAmbient;\n";
    c += "uniform vec4 u_matSpecular;\nuniform vec4 u_matEmissive;\nuniform float u_matPower;\n";
    // The arrays hold eight entries and LightCode indexes them by constant, so lightCount must not
    // exceed 8.
    c += "uniform vec4 u_lPos[8];\nuniform vec4 u_lDir[8];\nuniform vec4 u_lDiffuse[8];\nuniform vec4 u_lSpecular[8];\n";
    c += "uniform vec4 u_lAmbient[8];\nuniform vec4 u_lAtten[8];\nuniform vec4 u_lSpot[8];\n";
  }
  c += "void main() {\n";
  c += EsVertexSetup(k, es);
  if (k.rhw) {
    // Screen coordinates with D3D pixel centres on integers, depth in z and
    // 1/w for perspective-correct interpolation.
    c += "  float w = a_pos.w > 0.0 ? 1.0 / a_pos.w : 1.0;\n";
    // In a 640 wide viewport at 0, x = 0 becomes 0.5 / 640 * 2 - 1, about -0.998, the centre of
    // the first pixel.
    c += "  vec2 ndc = (a_pos.xy + 0.5 - u_vp.xy) / u_vp.zw * 2.0 - 1.0;\n";
    // Everything is multiplied by w because the GPU divides by it again; the position comes back
    // unchanged while the varyings interpolate in perspective.
    c += "  gl_Position = vec4(ndc * w, (a_pos.z * 2.0 - 1.0) * w, w);\n";
  } else {
    c += "  vec4 p = u_wvp * vec4(a_pos.xyz, 1.0);\n";
    // Depth goes from D3D's 0..w to GL's -w..w. Negating y puts the top of the picture at -1, as
    // the pre-transformed branch does, and scaling u_half by p.w makes the shift constant after
    // the divide.
    c += "  gl_Position = vec4(p.x + p.w * u_half.x, -p.y + p.w * u_half.y, 2.0 * p.z - p.w, p.w);\n";
  }
  if (lit) {
    c += "  vec3 P = (u_wv * vec4(a_pos.xyz, 1.0)).xyz;\n";
    // With a zero normal every N dot L is 0, so only emissive and ambient light remain.
    c += k.hasNormal ? "  vec3 N = u_nrm * a_normal;\n" : "  vec3 N = vec3(0.0);\n";
    if (k.normalize) c += "  N = length(N) > 0.0 ? normalize(N) : N;\n";
    c += k.localViewer ? "  vec3 E = length(P) > 0.0 ? normalize(-P) : vec3(0.0);\n" : "  vec3 E = vec3(0.0, 0.0, -1.0);\n";
    c += "  vec3 amb = u_ambient.rgb; vec3 dif = vec3(0.0); vec3 spe = vec3(0.0);\n";
    for (int i = 0; i < k.lightCount; i++) c += LightCode(k, i);
    // Besides its colour, md supplies the alpha of the lit vertex; the lights have no influence on
    // it.
    c += Fmt("  vec4 md = %s;\n", Source(k.diffuseSrc, "u_matDiffuse"));
    c += Fmt("  vec4 ma = %s;\n", Source(k.ambientSrc, "u_matAmbient"));
    c += Fmt("  vec4 ms = %s;\n", Source(k.specularSrc, "u_matSpecular"));
    c += Fmt("  vec4 me = %s;\n", Source(k.emissiveSrc, "u_matEmissive"));
    c += "  v_diffuse = clamp(vec4(me.rgb + ma.rgb * amb + md.rgb * dif, md.a), 0.0, 1.0);\n";
    c += k.specular ? "  v_specular = clamp(vec4(ms.rgb * spe, 1.0), 0.0, 1.0);\n" : "  v_specular = vec4(0.0, 0.0, 0.0, 1.0);\n";
  } else {
    c += k.hasDiffuse ? "  v_diffuse = a_diffuse;\n" : "  v_diffuse = vec4(1.0);\n";
    // A colour the vertex does not carry reads opaque white.
    c += k.hasSpecular ? "  v_specular = a_specular;\n" : "  v_specular = vec4(1.0);\n";
  }
  for (int t = 0; t < 8; t++) {
    if (!used[t]) continue;
    if (t < k.texCount) {
      // Missing components are filled with 0, 0, 1 as for a position, and a size other than 1, 2
      // or 3 passes all four through.
      int n = k.texSize[t];
      if (n == 1) c += Fmt("  v_tc%d = vec4(a_tex%d.x, 0.0, 0.0, 1.0);\n", t, t);
      else if (n == 2) c += Fmt("  v_tc%d = vec4(a_tex%d.xy, 0.0, 1.0);\n", t, t);
      else if (n == 3) c += Fmt("  v_tc%d = vec4(a_tex%d.xyz, 1.0);\n", t, t);
      else c += Fmt("  v_tc%d = a_tex%d;\n", t, t);
    } else {
      c += Fmt("  v_tc%d = vec4(0.0, 0.0, 0.0, 1.0);\n", t);
    }
  }
  c += "}\n";
  return c;
}

// ---------------------------------------------------------------- fragment shader

static const char* CompareOp(BYTE f) {
  // The strings refer to the locals a and ref that FragmentShader declares around the test. An
  // unknown function passes every pixel.
  switch (f) {
    case D3DCMP_NEVER: return "false";
    case D3DCMP_LESS: return "a < ref";
    case D3DCMP_EQUAL: return "a == ref";
    case D3DCMP_LESSEQUAL: return "a <= ref";
    case D3DCMP_GREATER: return "a > ref";
    case D3DCMP_NOTEQUAL: return "a != ref";
    case D3DCMP_GREATEREQUAL: return "a >= ref";
    default: return "true";
  }
}

static std::string FragmentShader(const ProgramKey& k, bool es = Gpu_Api() == kGpuGles) {
  std::string c = Prelude(true, es);
  const char* q = k.flat ? "flat " : "";
  c += Fmt("%sin vec4 v_diffuse;\n%sin vec4 v_specular;\n", q, q);
  bool used[8] = {};
  for (int i = 0; i < k.stageCount; i++) {
    const StageKey& s = k.stages[i];
    if (!(s.flags & kStageTexture)) continue;
    used[s.texCoordSet] = true;
    // Samplers are numbered by stage, while the varyings below are numbered by coordinate set; the
    // two can differ.
    c += Fmt("uniform %s u_tex%d;\n", (s.flags & kStageCube) ? "samplerCube" : "sampler2D", i);
  }
  for (int t = 0; t < 8; t++)
    if (used[t]) c += Fmt("in vec4 v_tc%d;\n", t);
  c += "uniform vec4 u_tfactor;\nuniform float u_alphaRef;\n";
  // ES has no glBindFragDataLocation: the output says where it goes.
  c += es ? "layout(location = 0) out vec4 o_color;\n" : "out vec4 o_color;\n";
  // Starting cur at the diffuse colour makes it the first stage's D3DTA_CURRENT, and the final
  // output when there are no stages.
  c += "void main() {\n  vec4 diffuse = v_diffuse;\n  vec4 specular = v_specular;\n  vec4 cur = diffuse;\n";
  for (int i = 0; i < k.stageCount; i++) c += StageCode(k.stages[i], i);
  // Added after the last stage and to rgb only, so the alpha test sees the cascade's own alpha.
  if (k.specularAdd) c += "  cur.rgb = clamp(cur.rgb + specular.rgb, 0.0, 1.0);\n";
  // Compares on the 0 to 255 scale after rounding, so u_alphaRef must use that scale too: an alpha
  // of 0.5 becomes floor(128.0) = 128. Without rounding, EQUAL would hardly ever match.
  if (k.alphaTest)
    c += Fmt("  { float a = floor(cur.a * 255.0 + 0.5); float ref = u_alphaRef; if (!(%s)) discard; }\n",
             CompareOp(k.alphaFunc));
  c += "  o_color = cur;\n}\n";
  return c;
}

std::string ProgramSource(const ProgramKey& key, bool fragment) {
  return fragment ? FragmentShader(key) : VertexShader(key);
}

// Takes the dialect from the caller instead of the running API, so either text can be produced
// under any backend.
std::string ProgramSourceIn(const ProgramKey& key, bool fragment, bool es) {
  return fragment ? FragmentShader(key, es) : VertexShader(key, es);
}

// ---------------------------------------------------------------- build

GpuProgram BuildProgram(const ProgramKey& key) {
  // The two source strings are temporaries that live until this statement ends, so their pointers
  // are valid only during the call.
  GpuProgram p = Gpu().CreateProgram(VertexShader(key).c_str(), FragmentShader(key).c_str(), key.flat != 0);
  // A program of 0 means the build failed. It is returned uncounted, and the caller has to test
  // for it before ProgramTable::Add.
  if (p) Counters().programsBuilt++;
  return p;
}

}  // namespace svgfx
