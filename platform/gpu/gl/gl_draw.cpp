// GL buffers, vertex arrays, programs, samplers and draws: a draw's state
// goes through the shadow, so that an unchanged draw makes no GL state call,
// and a program is sent only the uniform groups that changed since it last
// drew.
#include <cstdio>
#include <cstring>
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
static const GLenum kGlWrap[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER};  // ES: _EXT, same value
static_assert(sizeof(kGlWrap) / sizeof(kGlWrap[0]) == kGpuBorder + 1, "one GL mode per addressing mode");

// ---------------------------------------------------------------- state

// What a program needs at draw time: where its uniforms are and which
// generation of each group it holds.
struct GlProgramInfo {
  GLint loc[kGpuUniformCount];
  unsigned gen[kGpuUniGroups];
  bool anyLight;  // reads one of the light arrays
  bool flat;      // passes a value without interpolation (a flat colour)
};

// What a vertex array reads, to point it again (ES without base vertices)
// and to draw it through other indices (flat triangles on ES).
struct GlInputInfo {
  GLuint vertices = 0, indices = 0;
  DWORD fvf = 0;
  FvfLayout layout = {};
  int firstVertex = 0;  // vertex the attributes point at
};

static struct {
  std::vector<GlProgramInfo> programs;  // by program name
  std::vector<uint8_t> bufferKinds;     // by buffer name
  std::vector<std::pair<GpuSamplerState, GLuint>> samplers;
  std::vector<GlInputInfo> inputs;                 // by vertex array name
  std::vector<std::vector<uint8_t>> indexCopies;   // ES: index buffers' bytes, by buffer name
  std::vector<uint32_t> flatIndices;               // ES: a flat draw's triangles, turned
  GLuint flatIndexBuffer = 0;
} D;

static void Count() { Counters().glStateCalls++; }

// ---------------------------------------------------------------- buffers

static GLenum Usage(GpuBuffer b) {
  uint8_t kind = b < D.bufferKinds.size() ? D.bufferKinds[b] : (uint8_t)kGpuVertexBuffer;
  return kind == kGpuStreamVertices || kind == kGpuStreamIndices ? GL_STREAM_DRAW : GL_DYNAMIC_DRAW;
}

// ES keeps a copy of the indices it may have to turn for a flat draw (the
// copy grows with the buffer and is never shrunk).
static std::vector<uint8_t>* IndexCopy(bool es, GpuBuffer b) {
  if (!es || b >= D.bufferKinds.size()) return nullptr;
  if (D.bufferKinds[b] != kGpuIndexBuffer && D.bufferKinds[b] != kGpuStreamIndices) return nullptr;
  if (b >= D.indexCopies.size()) D.indexCopies.resize(b + 64);
  return &D.indexCopies[b];
}

GpuBuffer GlBackend::CreateBuffer(GpuBufferKind kind, size_t bytes) {
  GLuint b = 0;
  glGenBuffers(1, &b);
  if (b >= D.bufferKinds.size()) D.bufferKinds.resize(b + 64, kGpuVertexBuffer);
  D.bufferKinds[b] = kind;
  OrphanBuffer(b, bytes);
  return b;
}

void GlBackend::OrphanBuffer(GpuBuffer b, size_t bytes) {
  GlOrphanBuffer(b, bytes, Usage(b));
  if (std::vector<uint8_t>* copy = IndexCopy(es, b))
    if (copy->size() < bytes) copy->resize(bytes);
}

void GlBackend::WriteBuffer(GpuBuffer b, size_t offset, size_t bytes, const void* data, bool unused) {
  GlWriteBuffer(b, offset, bytes, data, unused);
  if (std::vector<uint8_t>* copy = IndexCopy(es, b)) {
    if (copy->size() < offset + bytes) copy->resize(offset + bytes);
    if (bytes) memcpy(copy->data() + offset, data, bytes);
  }
}

void GlBackend::DestroyBuffer(GpuBuffer b) {
  GlDeleteBuffer(b);
  if (b < D.indexCopies.size()) std::vector<uint8_t>().swap(D.indexCopies[b]);
}

// ---------------------------------------------------------------- vertex input

// Attribute locations: 0 position, 1 normal, 2 diffuse, 3 specular, 4..
// texture coordinates, from vertex `first` of the buffer on. ES has no BGRA
// size for colours: it reads the four bytes as they are, and the ES
// shaders swap them.
static void SetupVertexAttributes(const FvfLayout& l, DWORD fvf, int first) {
  size_t base = (size_t)first * (size_t)l.stride;
  auto ptr = [&](int off) { return (const void*)(uintptr_t)(base + (size_t)off); };
  const GLint colourSize = GlIsEs() ? 4 : GL_BGRA;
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
    glVertexAttribPointer(2, colourSize, GL_UNSIGNED_BYTE, GL_TRUE, l.stride, ptr(l.diffuse));
  }
  if (l.specular >= 0) {
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, colourSize, GL_UNSIGNED_BYTE, GL_TRUE, l.stride, ptr(l.specular));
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
  SetupVertexAttributes(layout, fvf, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  if (vao >= D.inputs.size()) D.inputs.resize(vao + 64);
  GlInputInfo& info = D.inputs[vao];
  info.vertices = vertices, info.indices = indices, info.fvf = fvf, info.layout = layout, info.firstVertex = 0;
  return vao;
}

void GlBackend::DestroyInput(GpuInput input) {
  if (!input) return;
  if (input < D.inputs.size()) D.inputs[input] = GlInputInfo();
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

GpuProgram GlBackend::CreateProgram(const char* vertex, const char* fragment, bool flatColours) {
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
  if (!es) glBindFragDataLocation(p, 0, "o_color");  // ES shaders give its location themselves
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
  info.flat = flatColours;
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
  // Without border colours (ES lacking the extension) the edge texels stand in.
  bool border = GlFeature().borderClamp;
  auto wrap = [&](GpuWrap w) { return (GLint)(w == kGpuBorder && !border ? GL_CLAMP_TO_EDGE : kGlWrap[w]); };
  glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, wrap(st.wrapU));
  glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, wrap(st.wrapV));
  glSamplerParameteri(sm, GL_TEXTURE_WRAP_R, wrap(st.wrapV));
  if (!es) glSamplerParameterf(sm, GL_TEXTURE_LOD_BIAS, st.lodBias);  // ES has no LOD bias
  glSamplerParameterf(sm, GL_TEXTURE_MIN_LOD, st.minLod);
  uint32_t b = st.border;
  float colour[4] = {((b >> 16) & 0xFF) / 255.0f, ((b >> 8) & 0xFF) / 255.0f, (b & 0xFF) / 255.0f,
                     ((b >> 24) & 0xFF) / 255.0f};
  if (border) glSamplerParameterfv(sm, GL_TEXTURE_BORDER_COLOR, colour);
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

// Without base vertices (ES before 3.2 lacking the extension) a vertex array
// is pointed at the draw's first vertex instead; it stays so until a draw
// wants another.
static void PointInputAt(GpuInput input, int first) {
  GlInputInfo& in = D.inputs[input];
  if (in.firstVertex == first) return;
  GlBindArrayBuffer(in.vertices);
  SetupVertexAttributes(in.layout, in.fvf, first);
  in.firstVertex = first;
}

// ES takes a flat colour from a triangle's last vertex, the device means the
// first: each triangle goes as a list with its vertices turned (winding
// kept) so that the first comes last. Strips and fans become lists. The
// turned indices are absolute (base vertex added), 32-bit, in a buffer of
// the backend's; the vertex array gets its own index buffer back afterwards.
static void DrawFlatTriangles(const GpuDraw& d) {
  GlInputInfo& in = D.inputs[d.input];
  const uint16_t* src = nullptr;
  if (d.indexed) {
    if (in.indices >= D.indexCopies.size()) return;
    const std::vector<uint8_t>& copy = D.indexCopies[in.indices];
    if (d.indexOffset + (size_t)d.count * 2 > copy.size()) return;
    src = (const uint16_t*)(copy.data() + d.indexOffset);
  }
  const uint32_t base = (uint32_t)d.baseVertex;
  auto at = [&](int i) { return (src ? src[i] : (uint32_t)i) + base; };
  std::vector<uint32_t>& out = D.flatIndices;
  out.clear();  // keeps its capacity
  auto put = [&](uint32_t a, uint32_t b, uint32_t c) { out.push_back(a), out.push_back(b), out.push_back(c); };
  if (d.primitive == kGpuTriangles) {
    for (int t = 0; t + 2 < d.count; t += 3) put(at(t + 1), at(t + 2), at(t));
  } else if (d.primitive == kGpuTriangleStrip) {  // odd triangles wind (i+1, i, i+2)
    for (int i = 0; i + 2 < d.count; i++)
      if (i & 1)
        put(at(i + 2), at(i + 1), at(i));
      else
        put(at(i + 1), at(i + 2), at(i));
  } else {  // fan: the flat colour is the second vertex's (GL's first-vertex rule)
    for (int i = 0; i + 2 < d.count; i++) put(at(i + 2), at(0), at(i + 1));
  }
  if (out.empty()) return;
  PointInputAt(d.input, 0);
  if (!D.flatIndexBuffer) glGenBuffers(1, &D.flatIndexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, D.flatIndexBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(out.size() * 4), out.data(), GL_STREAM_DRAW);
  glDrawElements(GL_TRIANGLES, (GLsizei)out.size(), GL_UNSIGNED_INT, nullptr);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, in.indices);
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
  const GLShadow& shadow = Shadow();
  for (int s = 0; s < d.textureCount; s++) {
    GLuint t = d.textures[s];
    if (!t && !d.samplers[s]) continue;  // the stage samples nothing
    // A texture the unit holds already needs no look-up of its kind.
    if (!t || (shadow.tex2D[s] != t && shadow.texCube[s] != t)) GlBindTexture((GLuint)s, GlTextureKind(t), t);
    GlBindSampler((GLuint)s, d.samplers[s]);
  }
  GlBindVao(d.input);
  GLenum mode = kGlPrimitive[d.primitive];
  if (es && d.primitive >= kGpuTriangles && D.programs[d.program].flat) {
    DrawFlatTriangles(d);
  } else if (es && !GlFeature().baseVertex) {
    PointInputAt(d.input, d.indexed ? d.baseVertex : 0);
    if (d.indexed)
      glDrawElements(mode, d.count, GL_UNSIGNED_SHORT, (const void*)d.indexOffset);
    else
      glDrawArrays(mode, d.baseVertex, d.count);
  } else if (d.indexed) {
    glDrawElementsBaseVertex(mode, d.count, GL_UNSIGNED_SHORT, (const void*)d.indexOffset, d.baseVertex);
  } else {
    glDrawArrays(mode, d.baseVertex, d.count);
  }
}

}  // namespace svgfx
