// GL buffers, vertex arrays, programs, samplers and draws: a draw's state
// goes through the shadow, so that an unchanged draw makes no GL state call,
// and a program is sent only the uniform groups that changed since it last
// drew.
#include <cstdio>
#include <vector>

#include "platform/gfx_internal.h"
#include "platform/gpu/gl/gl_internal.h"

namespace svgfx {

// ---------------------------------------------------------------- tables

static const GLenum kGlBlend[] = {
    GL_ZERO,      GL_ONE,                 GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
    GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE,
};
static_assert(sizeof(kGlBlend) / sizeof(kGlBlend[0]) == kGpuBlendCount, "one GL factor per blend factor");

static const GLenum kGlCompare[] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                    GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
static_assert(sizeof(kGlCompare) / sizeof(kGlCompare[0]) == kGpuCompareCount, "one GL function per comparison");

static const GLenum kGlStencilOp[] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                      GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
static_assert(sizeof(kGlStencilOp) / sizeof(kGlStencilOp[0]) == kGpuStencilOpCount, "one GL op per stencil op");

static const GLenum kGlCullFace[] = {GL_BACK, GL_FRONT, GL_BACK};  // none leaves the face alone
static const GLenum kGlFill[] = {GL_FILL, GL_LINE, GL_POINT};
static const GLenum kGlPrimitive[] = {GL_POINTS,    GL_LINES,          GL_LINE_STRIP,
                                      GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
static_assert(sizeof(kGlPrimitive) / sizeof(kGlPrimitive[0]) == kGpuTriangleFan + 1, "one GL mode per primitive");
static const GLenum kGlWrap[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER};
static_assert(sizeof(kGlWrap) / sizeof(kGlWrap[0]) == kGpuBorder + 1, "one GL mode per addressing mode");

// ---------------------------------------------------------------- state

// What a program needs at draw time: where its uniforms are and which
// generation of each group it holds.
struct GlProgramInfo {
  GLint loc[kGpuUniformCount];
  unsigned gen[kGpuUniGroups];
  bool anyLight;  // reads one of the light arrays
};

static struct {
  std::vector<GlProgramInfo> programs;  // by program name
  std::vector<uint8_t> bufferKinds;     // by buffer name
  std::vector<std::pair<GpuSamplerState, GLuint>> samplers;
} D;

static void Count() { Counters().glStateCalls++; }

// ---------------------------------------------------------------- buffers

static GLenum Usage(GpuBuffer b) {
  uint8_t kind = b < D.bufferKinds.size() ? D.bufferKinds[b] : (uint8_t)kGpuVertexBuffer;
  return kind == kGpuStreamVertices || kind == kGpuStreamIndices ? GL_STREAM_DRAW : GL_DYNAMIC_DRAW;
}

GpuBuffer GlBackend::CreateBuffer(GpuBufferKind kind, size_t bytes) {
  GLuint b = 0;
  glGenBuffers(1, &b);
  if (b >= D.bufferKinds.size()) D.bufferKinds.resize(b + 64, kGpuVertexBuffer);
  D.bufferKinds[b] = kind;
  GlOrphanBuffer(b, bytes, Usage(b));
  return b;
}

void GlBackend::OrphanBuffer(GpuBuffer b, size_t bytes) { GlOrphanBuffer(b, bytes, Usage(b)); }

void GlBackend::WriteBuffer(GpuBuffer b, size_t offset, size_t bytes, const void* data, bool unused) {
  GlWriteBuffer(b, offset, bytes, data, unused);
}

void GlBackend::DestroyBuffer(GpuBuffer b) { GlDeleteBuffer(b); }

// ---------------------------------------------------------------- vertex input

// Attribute locations: 0 position, 1 normal, 2 diffuse, 3 specular, 4.. texture coordinates.
static void SetupVertexAttributes(const FvfLayout& l, DWORD fvf) {
  auto ptr = [&](int off) { return (const void*)(uintptr_t)off; };
  for (GLuint i = 0; i < 12; i++) glDisableVertexAttribArray(i);
  int posSize = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW ? 4 : 3;
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, posSize, GL_FLOAT, GL_FALSE, l.stride, ptr(0));
  if (l.normal >= 0) {
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, l.stride, ptr(l.normal));
  }
  if (l.diffuse >= 0) {
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, l.stride, ptr(l.diffuse));
  }
  if (l.specular >= 0) {
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, l.stride, ptr(l.specular));
  }
  for (int t = 0; t < l.texCount; t++) {
    glEnableVertexAttribArray((GLuint)(4 + t));
    glVertexAttribPointer((GLuint)(4 + t), l.texSize[t], GL_FLOAT, GL_FALSE, l.stride, ptr(l.tex[t]));
  }
}

GpuInput GlBackend::CreateInput(GpuBuffer vertices, DWORD fvf, const FvfLayout& layout, GpuBuffer indices) {
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  GlBindVao(vao);
  GlBindArrayBuffer(vertices);
  SetupVertexAttributes(layout, fvf);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  return vao;
}

void GlBackend::DestroyInput(GpuInput input) {
  if (!input) return;
  if (Shadow().vao == input) GlBindVao(0);
  glDeleteVertexArrays(1, &input);
}

// ---------------------------------------------------------------- programs

static GLuint Compile(GLenum type, const char* src) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(s, sizeof(log), nullptr, log);
    fprintf(stderr, "Direct3D device: shader compile failed:\n%s\n%s\n", log, src);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

GpuProgram GlBackend::CreateProgram(const char* vertex, const char* fragment) {
  GLuint vs = Compile(GL_VERTEX_SHADER, vertex);
  GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment);
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  glBindFragDataLocation(p, 0, "o_color");
  glLinkProgram(p);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetProgramInfoLog(p, sizeof(log), nullptr, log);
    fprintf(stderr, "Direct3D device: program link failed: %s\n", log);
    glDeleteProgram(p);
    return 0;
  }
  if (p >= D.programs.size()) D.programs.resize(p + 16);
  GlProgramInfo& info = D.programs[p];
  info = GlProgramInfo();
  for (int u = 0; u < kGpuUniformCount; u++) info.loc[u] = glGetUniformLocation(p, kGpuUniforms[u].name);
  for (int u = kGpuLightPos; u <= kGpuLightSpot; u++) info.anyLight |= info.loc[u] >= 0;
  GlUseProgram(p);
  for (int i = 0; i < kGpuMaxTextures; i++) {
    char n[16];
    snprintf(n, sizeof(n), "u_tex%d", i);
    GLint l = glGetUniformLocation(p, n);
    if (l >= 0) glUniform1i(l, i);
  }
  return p;
}

void GlBackend::DestroyProgram(GpuProgram p) {
  if (!p) return;
  if (Shadow().program == p) GlUseProgram(0);
  glDeleteProgram(p);
}

static void SendUniform(GLint loc, const GpuUniformInfo& u, const GpuUniforms& v) {
  const float* f = &v.values[u.offset];
  GLsizei n = u.elements > 1 ? (GLsizei)v.lightCount : 1;
  switch (u.floats) {
    case 16: glUniformMatrix4fv(loc, 1, GL_FALSE, f); break;
    case 9: glUniformMatrix3fv(loc, 1, GL_TRUE, f); break;  // given row by row
    case 4: glUniform4fv(loc, n, f); break;
    case 2: glUniform2fv(loc, n, f); break;
    default: glUniform1fv(loc, n, f); break;
  }
}

// One counted call per changed group, as the shadow counts its calls; the
// light group counts its ambient colour and its arrays apart, since a
// program may read either without the other.
static void SendUniforms(GLuint program, const GpuUniforms& v) {
  GlProgramInfo& p = D.programs[program];
  unsigned changed = 0;
  for (int g = 0; g < kGpuUniGroups; g++)
    if (p.gen[g] != v.gen[g]) p.gen[g] = v.gen[g], changed |= 1u << g;
  if (!changed) return;
  for (int s = 0; s < kGpuUniformCount; s++) {
    const GpuUniformInfo& u = kGpuUniforms[s];
    if (!(changed & (1u << u.group)) || p.loc[s] < 0) continue;
    if (u.elements > 1 && v.lightCount <= 0) continue;
    SendUniform(p.loc[s], u, v);
  }
  for (int g = 0; g < kGpuUniGroups; g++) {
    if (!(changed & (1u << g))) continue;
    if (g != kGpuUniLights) {
      Count();
      continue;
    }
    if (p.loc[kGpuAmbient] >= 0) Count();
    if (p.anyLight) Count();
  }
}

// ---------------------------------------------------------------- samplers

GpuSampler GlBackend::Sampler(const GpuSamplerState& st) {
  for (const auto& e : D.samplers)
    if (e.first == st) return e.second;
  GLuint sm = 0;
  glGenSamplers(1, &sm);
  static const GLenum kMin[2][3] = {{GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR},
                                    {GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR}};
  glSamplerParameteri(sm, GL_TEXTURE_MIN_FILTER, (GLint)kMin[st.minFilter == kGpuLinear][st.mip]);
  glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER, st.magFilter == kGpuLinear ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, (GLint)kGlWrap[st.wrapU]);
  glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, (GLint)kGlWrap[st.wrapV]);
  glSamplerParameteri(sm, GL_TEXTURE_WRAP_R, (GLint)kGlWrap[st.wrapV]);
  glSamplerParameterf(sm, GL_TEXTURE_LOD_BIAS, st.lodBias);
  glSamplerParameterf(sm, GL_TEXTURE_MIN_LOD, st.minLod);
  uint32_t b = st.border;
  float border[4] = {((b >> 16) & 0xFF) / 255.0f, ((b >> 8) & 0xFF) / 255.0f, (b & 0xFF) / 255.0f,
                     ((b >> 24) & 0xFF) / 255.0f};
  glSamplerParameterfv(sm, GL_TEXTURE_BORDER_COLOR, border);
  Counters().glStateCalls += 8;
  D.samplers.push_back({st, sm});
  return sm;
}

// ---------------------------------------------------------------- draws

static void ApplyPipelineState(const GpuPipelineState& s) {
  GlBlend(s.blend, kGlBlend[s.blendSrc], kGlBlend[s.blendDst]);
  GlDepth(s.depthTest, s.depthWrite ? GL_TRUE : GL_FALSE, kGlCompare[s.depthFunc]);
  // With the test off the write mask stays as the last clear left it.
  GLuint writeMask = s.stencil ? (GLuint)s.stencilWriteMask : Shadow().stencilWriteMask;
  GlStencil(s.stencil, kGlCompare[s.stencilFunc], (GLint)s.stencilRef, s.stencilMask, writeMask,
            kGlStencilOp[s.stencilFail], kGlStencilOp[s.stencilZFail], kGlStencilOp[s.stencilPass]);
  GlCull(s.cull != kGpuCullNone, kGlCullFace[s.cull]);
  GlPolygonMode(kGlFill[s.fill]);
}

void GlBackend::Draw(const GpuDraw& d) {
  const GpuRect& v = d.viewport;
  GlBindDrawFbo(d.target);
  GlViewport(v.x, v.y, v.width, v.height);
  if (d.noPixels)
    GlScissor(0, 0, 0, 0);
  else
    GlScissor(v.x, v.y, v.width, v.height);
  ApplyPipelineState(d.state);
  GlDepthRange(d.minZ, d.maxZ);
  GlUseProgram(d.program);
  SendUniforms(d.program, *d.uniforms);
  for (int s = 0; s < d.textureCount; s++) {
    if (!d.textures[s] && !d.samplers[s]) continue;  // the stage samples nothing
    GlBindTexture((GLuint)s, GlTextureKind(d.textures[s]), d.textures[s]);
    GlBindSampler((GLuint)s, d.samplers[s]);
  }
  GlBindVao(d.input);
  GLenum mode = kGlPrimitive[d.primitive];
  if (d.indexed)
    glDrawElementsBaseVertex(mode, d.count, GL_UNSIGNED_SHORT, (const void*)d.indexOffset, d.baseVertex);
  else
    glDrawArrays(mode, d.baseVertex, d.count);
}

}  // namespace svgfx
