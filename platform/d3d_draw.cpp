// Drawing on the Direct3D device through GL: the program key of the
// current state, the GL state shadowed and applied before a draw, the
// uniforms, the draw calls and the streaming ring that feeds vertices and
// indices drawn from memory.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/d3d_internal.h"

namespace svgfx {

// ---------------------------------------------------------------- constants

static const size_t kRingVertexBytes = 8u << 20;
static const size_t kRingIndexBytes = 2u << 20;
// Index arrays remembered at once (a power of two); when all are taken the
// index buffer restarts.
static const size_t kIndexRangeSlots = 4096;
static_assert((kIndexRangeSlots & (kIndexRangeSlots - 1)) == 0, "slots are masked");

// ---------------------------------------------------------------- draw preparation

void Device::BuildKey(ProgramKey* k, const FvfLayout& l) {
  memset(k, 0, sizeof(*k));
  k->rhw = l.stride && (lastFvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
  k->hasNormal = l.normal >= 0;
  k->hasDiffuse = l.diffuse >= 0;
  k->hasSpecular = l.specular >= 0;
  k->texCount = (BYTE)l.texCount;
  for (int i = 0; i < l.texCount; i++) k->texSize[i] = (BYTE)l.texSize[i];
  k->lighting = rs[D3DRENDERSTATE_LIGHTING] && !k->rhw;
  if (k->lighting) {
    k->specular = rs[D3DRENDERSTATE_SPECULARENABLE] != 0;
    k->localViewer = rs[D3DRENDERSTATE_LOCALVIEWER] != 0;
    k->normalize = rs[D3DRENDERSTATE_NORMALIZENORMALS] != 0;
    bool cv = rs[D3DRENDERSTATE_COLORVERTEX] != 0;
    auto src = [&](DWORD s) -> BYTE {
      if (!cv) return D3DMCS_MATERIAL;
      if (s == D3DMCS_COLOR1 && k->hasDiffuse) return D3DMCS_COLOR1;
      if (s == D3DMCS_COLOR2 && k->hasSpecular) return D3DMCS_COLOR2;
      return D3DMCS_MATERIAL;
    };
    k->diffuseSrc = src(rs[D3DRENDERSTATE_DIFFUSEMATERIALSOURCE]);
    k->ambientSrc = src(rs[D3DRENDERSTATE_AMBIENTMATERIALSOURCE]);
    k->specularSrc = src(rs[D3DRENDERSTATE_SPECULARMATERIALSOURCE]);
    k->emissiveSrc = src(rs[D3DRENDERSTATE_EMISSIVEMATERIALSOURCE]);
    for (const DeviceLight& dl : lights)
      if (dl.set && dl.enabled && k->lightCount < kMaxActiveLights) k->lightCount++;
  }
  k->flat = rs[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT;
  k->alphaTest = rs[D3DRENDERSTATE_ALPHATESTENABLE] != 0;
  if (k->alphaTest) k->alphaFunc = (BYTE)rs[D3DRENDERSTATE_ALPHAFUNC];
  k->specularAdd = rs[D3DRENDERSTATE_SPECULARENABLE] != 0;
  for (int s = 0; s < 8; s++) {
    const DWORD* t = tss[s];
    if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    StageKey& st = k->stages[s];
    st.colorOp = (BYTE)t[D3DTSS_COLOROP];
    st.colorArg1 = (BYTE)t[D3DTSS_COLORARG1];
    st.colorArg2 = (BYTE)t[D3DTSS_COLORARG2];
    st.alphaOp = (BYTE)t[D3DTSS_ALPHAOP];
    st.alphaArg1 = (BYTE)t[D3DTSS_ALPHAARG1];
    st.alphaArg2 = (BYTE)t[D3DTSS_ALPHAARG2];
    st.texCoordSet = 0xFF;
    if (textures[s]) {
      st.flags = kStageTexture | (textures[s]->TextureRoot()->IsCube() ? kStageCube : 0);
      st.texCoordSet = (BYTE)(t[D3DTSS_TEXCOORDINDEX] & 7);
    }
    k->stageCount = (BYTE)(s + 1);
  }
}

static GLenum BlendFactor(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ONE;
  }
}

static GLenum CompareFunc(DWORD f) {
  switch (f) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
  }
}

static GLenum StencilOp(DWORD o) {
  switch (o) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
  }
}

void Device::BindTarget() {
  target->SyncToGpu();  // pixels the CPU wrote through Lock come first
  GlBindDrawFbo(target->RenderFbo());
  GlViewport((GLint)viewport.dwX, (GLint)viewport.dwY, (GLint)viewport.dwWidth, (GLint)viewport.dwHeight);
  GlScissor((GLint)viewport.dwX, (GLint)viewport.dwY, (GLint)viewport.dwWidth, (GLint)viewport.dwHeight);
}

void Device::ApplyRasterState() {
  DWORD src = rs[D3DRENDERSTATE_SRCBLEND], dst = rs[D3DRENDERSTATE_DESTBLEND];
  if (src == D3DBLEND_BOTHSRCALPHA) src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA;
  if (src == D3DBLEND_BOTHINVSRCALPHA) src = D3DBLEND_INVSRCALPHA, dst = D3DBLEND_SRCALPHA;
  GlBlend(rs[D3DRENDERSTATE_ALPHABLENDENABLE] != 0, BlendFactor(src), BlendFactor(dst));
  Surface* z = target->AttachedZ();
  bool depth = z && rs[D3DRENDERSTATE_ZENABLE] != D3DZB_FALSE;
  GlDepth(depth, (z && rs[D3DRENDERSTATE_ZWRITEENABLE]) ? GL_TRUE : GL_FALSE, CompareFunc(rs[D3DRENDERSTATE_ZFUNC]));
  bool stencil = z && rs[D3DRENDERSTATE_STENCILENABLE] && (z->desc.ddpfPixelFormat.dwFlags & DDPF_STENCILBUFFER);
  GlStencil(stencil, CompareFunc(rs[D3DRENDERSTATE_STENCILFUNC]), (GLint)(rs[D3DRENDERSTATE_STENCILREF] & 0xFF),
            rs[D3DRENDERSTATE_STENCILMASK] & 0xFF, stencil ? rs[D3DRENDERSTATE_STENCILWRITEMASK] & 0xFF : Shadow().stencilWriteMask,
            StencilOp(rs[D3DRENDERSTATE_STENCILFAIL]), StencilOp(rs[D3DRENDERSTATE_STENCILZFAIL]),
            StencilOp(rs[D3DRENDERSTATE_STENCILPASS]));
  DWORD cull = rs[D3DRENDERSTATE_CULLMODE];
  GlCull(cull == D3DCULL_CW || cull == D3DCULL_CCW, cull == D3DCULL_CW ? GL_FRONT : GL_BACK);
  DWORD fill = rs[D3DRENDERSTATE_FILLMODE];
  GlPolygonMode(fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
}

static GLenum Wrap(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
  }
}

void Device::ApplySampler(int s) {
  if (!samplerDirty[s]) return;
  samplerDirty[s] = false;
  const DWORD* t = tss[s];
  GLuint sm = samplers[s];
  bool linMin = t[D3DTSS_MINFILTER] != D3DTFN_POINT;
  GLenum minf;
  switch (t[D3DTSS_MIPFILTER]) {
    case D3DTFP_POINT: minf = linMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST; break;
    case D3DTFP_LINEAR: minf = linMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR; break;
    default: minf = linMin ? GL_LINEAR : GL_NEAREST; break;
  }
  GLenum magf = t[D3DTSS_MAGFILTER] == D3DTFG_POINT ? GL_NEAREST : GL_LINEAR;
  glSamplerParameteri(sm, GL_TEXTURE_MIN_FILTER, (GLint)minf);
  glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER, (GLint)magf);
  glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, (GLint)Wrap(t[D3DTSS_ADDRESSU]));
  glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, (GLint)Wrap(t[D3DTSS_ADDRESSV]));
  glSamplerParameteri(sm, GL_TEXTURE_WRAP_R, (GLint)Wrap(t[D3DTSS_ADDRESSV]));
  float bias;
  memcpy(&bias, &t[D3DTSS_MIPMAPLODBIAS], sizeof(bias));
  glSamplerParameterf(sm, GL_TEXTURE_LOD_BIAS, bias);
  glSamplerParameterf(sm, GL_TEXTURE_MIN_LOD, (float)t[D3DTSS_MAXMIPLEVEL]);
  DWORD bc = t[D3DTSS_BORDERCOLOR];
  float border[4] = {RGBA_GETRED(bc) / 255.0f, RGBA_GETGREEN(bc) / 255.0f, RGBA_GETBLUE(bc) / 255.0f,
                     RGBA_GETALPHA(bc) / 255.0f};
  glSamplerParameterfv(sm, GL_TEXTURE_BORDER_COLOR, border);
  Counters().glStateCalls += 8;
}

void Device::UploadUniforms(Program* p) {
  if (p->gen[kUniTransform] != gen[kUniTransform]) {
    p->gen[kUniTransform] = gen[kUniTransform];
    UpdateMatrices();
    if (p->wvp >= 0) glUniformMatrix4fv(p->wvp, 1, GL_FALSE, wvp);
    if (p->wv >= 0) glUniformMatrix4fv(p->wv, 1, GL_FALSE, wv);
    if (p->nrm >= 0) glUniformMatrix3fv(p->nrm, 1, GL_TRUE, nrm);
    Counters().glStateCalls++;
  }
  if (p->gen[kUniViewport] != gen[kUniViewport]) {
    p->gen[kUniViewport] = gen[kUniViewport];
    if (p->vp >= 0) glUniform4f(p->vp, (float)viewport.dwX, (float)viewport.dwY, (float)viewport.dwWidth, (float)viewport.dwHeight);
    if (p->half >= 0) glUniform2f(p->half, 1.0f / (float)viewport.dwWidth, 1.0f / (float)viewport.dwHeight);
    Counters().glStateCalls++;
  }
  if (p->gen[kUniMaterial] != gen[kUniMaterial]) {
    p->gen[kUniMaterial] = gen[kUniMaterial];
    // Unused uniforms are optimised away, so each is checked on its own.
    if (p->matDiffuse >= 0) glUniform4fv(p->matDiffuse, 1, &material.diffuse.r);
    if (p->matAmbient >= 0) glUniform4fv(p->matAmbient, 1, &material.ambient.r);
    if (p->matSpecular >= 0) glUniform4fv(p->matSpecular, 1, &material.specular.r);
    if (p->matEmissive >= 0) glUniform4fv(p->matEmissive, 1, &material.emissive.r);
    if (p->matPower >= 0) glUniform1f(p->matPower, material.power);
    Counters().glStateCalls++;
  }
  if (p->gen[kUniLights] != gen[kUniLights]) {
    p->gen[kUniLights] = gen[kUniLights];
    if (p->ambient >= 0) {
      DWORD a = rs[D3DRENDERSTATE_AMBIENT];
      glUniform4f(p->ambient, RGBA_GETRED(a) / 255.0f, RGBA_GETGREEN(a) / 255.0f, RGBA_GETBLUE(a) / 255.0f,
                  RGBA_GETALPHA(a) / 255.0f);
      Counters().glStateCalls++;
    }
    // Each light uniform is checked on its own: a program may read the
    // specular colour without the diffuse one, and the rest are optimised away.
    bool anyLight = p->lPos >= 0 || p->lDir >= 0 || p->lDiffuse >= 0 || p->lSpecular >= 0 || p->lAmbient >= 0 ||
                    p->lAtten >= 0 || p->lSpot >= 0;
    if (anyLight) {
      float pos[32] = {}, dir[32] = {}, dif[32] = {}, spe[32] = {}, amb[32] = {}, att[32] = {}, spot[32] = {};
      int n = 0;
      for (const DeviceLight& dl : lights) {
        if (!dl.set || !dl.enabled || n >= (int)kMaxActiveLights) continue;
        const D3DLIGHT7& L = dl.light;
        const D3DVECTOR& P = L.dvPosition;
        const D3DVECTOR& D = L.dvDirection;
        const D3DMATRIX& v = view;
        float px = P.x * v._11 + P.y * v._21 + P.z * v._31 + v._41;
        float py = P.x * v._12 + P.y * v._22 + P.z * v._32 + v._42;
        float pz = P.x * v._13 + P.y * v._23 + P.z * v._33 + v._43;
        float dx = D.x * v._11 + D.y * v._21 + D.z * v._31;
        float dy = D.x * v._12 + D.y * v._22 + D.z * v._32;
        float dz = D.x * v._13 + D.y * v._23 + D.z * v._33;
        float len = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (len > 0) dx /= len, dy /= len, dz /= len;
        if (L.dltType == D3DLIGHT_DIRECTIONAL) dx = -dx, dy = -dy, dz = -dz;  // towards the light
        float* q;
        q = &pos[n * 4], q[0] = px, q[1] = py, q[2] = pz, q[3] = 1;
        q = &dir[n * 4], q[0] = dx, q[1] = dy, q[2] = dz, q[3] = 0;
        memcpy(&dif[n * 4], &L.dcvDiffuse, 16);
        memcpy(&spe[n * 4], &L.dcvSpecular, 16);
        memcpy(&amb[n * 4], &L.dcvAmbient, 16);
        q = &att[n * 4], q[0] = L.dvAttenuation0, q[1] = L.dvAttenuation1, q[2] = L.dvAttenuation2, q[3] = L.dvRange;
        q = &spot[n * 4], q[0] = std::cos(L.dvTheta * 0.5f), q[1] = std::cos(L.dvPhi * 0.5f), q[2] = L.dvFalloff;
        q[3] = (float)L.dltType;
        n++;
      }
      if (n > 0) {
        if (p->lPos >= 0) glUniform4fv(p->lPos, n, pos);
        if (p->lDir >= 0) glUniform4fv(p->lDir, n, dir);
        if (p->lDiffuse >= 0) glUniform4fv(p->lDiffuse, n, dif);
        if (p->lSpecular >= 0) glUniform4fv(p->lSpecular, n, spe);
        if (p->lAmbient >= 0) glUniform4fv(p->lAmbient, n, amb);
        if (p->lAtten >= 0) glUniform4fv(p->lAtten, n, att);
        if (p->lSpot >= 0) glUniform4fv(p->lSpot, n, spot);
      }
      Counters().glStateCalls++;
    }
  }
  if (p->gen[kUniColours] != gen[kUniColours]) {
    p->gen[kUniColours] = gen[kUniColours];
    DWORD f = rs[D3DRENDERSTATE_TEXTUREFACTOR];
    if (p->tfactor >= 0)
      glUniform4f(p->tfactor, RGBA_GETRED(f) / 255.0f, RGBA_GETGREEN(f) / 255.0f, RGBA_GETBLUE(f) / 255.0f,
                  RGBA_GETALPHA(f) / 255.0f);
    if (p->alphaRef >= 0) glUniform1f(p->alphaRef, (float)(rs[D3DRENDERSTATE_ALPHAREF] & 0xFF));
    Counters().glStateCalls++;
  }
}

bool Device::Prepare(DWORD fvf, const FvfLayout& l) {
  if (fvf != lastFvf) {
    lastFvf = fvf;
    keyDirty = true;
  }
  if (target->lost) return false;
  if (keyDirty) {
    keyDirty = false;
    ProgramKey k;
    BuildKey(&k, l);
    if (!program || !(k == key)) {
      key = k;
      auto it = programs.find(k);
      if (it == programs.end()) {
        Program p;
        if (!BuildProgram(k, &p)) {
          program = nullptr;
          return false;
        }
        it = programs.emplace(k, p).first;
      }
      program = &it->second;
    }
  }
  if (!program) return false;
  BindTarget();
  ApplyRasterState();
  GlDepthRange(viewport.dvMinZ, viewport.dvMaxZ);
  GlUseProgram(program->id);
  UploadUniforms(program);
  for (int s = 0; s < key.stageCount; s++) {
    if (!(key.stages[s].flags & kStageTexture)) continue;
    GLenum targetKind = GL_TEXTURE_2D;
    GLuint t = textures[s]->BindableTexture(&targetKind);
    GlBindTexture((GLuint)s, targetKind, t);
    ApplySampler(s);
    GlBindSampler((GLuint)s, samplers[s]);
  }
  target->MarkRendered();
  return true;
}

// ---------------------------------------------------------------- drawing

static bool PrimitiveMode(D3DPRIMITIVETYPE t, GLenum* mode) {
  switch (t) {
    case D3DPT_POINTLIST: *mode = GL_POINTS; return true;
    case D3DPT_LINELIST: *mode = GL_LINES; return true;
    case D3DPT_LINESTRIP: *mode = GL_LINE_STRIP; return true;
    case D3DPT_TRIANGLELIST: *mode = GL_TRIANGLES; return true;
    case D3DPT_TRIANGLESTRIP: *mode = GL_TRIANGLE_STRIP; return true;
    case D3DPT_TRIANGLEFAN: *mode = GL_TRIANGLE_FAN; return true;
    default: return false;
  }
}

HRESULT Device::Draw(GLenum mode, DWORD fvf, const FvfLayout& l, VertexBuffer* vb, const BYTE* verts, DWORD start,
                     DWORD vertexCount, const IndexRange* indices) {
  if (!vertexCount) return D3D_OK;
  if (!Prepare(fvf, l)) return target->lost ? DDERR_SURFACELOST : D3DERR_INVALIDVERTEXFORMAT;
  // A warm-up draw goes through whole, so that the driver also builds the
  // code it makes for the state at draw time, but reaches no pixel.
  if (warmUp) GlScissor(0, 0, 0, 0);
  GLint base;
  if (vb) {
    vb->EnsureUploaded(start, vertexCount);
    GlBindVao(vb->Vao(Ring().ibo));
    base = (GLint)start;
  } else {
    GlBindVao(RingVao(fvf, l));
    base = RingVertices(verts, (size_t)vertexCount * l.stride, l.stride);
  }
  if (indices) {
    glDrawElementsBaseVertex(mode, (GLsizei)indices->count, GL_UNSIGNED_SHORT, (const void*)indices->offset, base);
  } else {
    glDrawArrays(mode, base, (GLsizei)vertexCount);
  }
  Counters().draws++;
  return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD count, DWORD) {
  GLenum mode;
  if (!vertices || !PrimitiveMode(type, &mode)) return DDERR_INVALIDPARAMS;
  FvfLayout l = lastLayout;
  if (fvf != lastFvf) {
    if (!FvfDecode(fvf, &l) || l.position < 0) return D3DERR_INVALIDVERTEXFORMAT;
    lastLayout = l;
  }
  return Draw(mode, fvf, l, nullptr, (const BYTE*)vertices, 0, count, nullptr);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD vertexCount,
                                     LPWORD indices, DWORD indexCount, DWORD) {
  GLenum mode;
  if (!vertices || !indices || !PrimitiveMode(type, &mode)) return DDERR_INVALIDPARAMS;
  FvfLayout l = lastLayout;
  if (fvf != lastFvf) {
    if (!FvfDecode(fvf, &l) || l.position < 0) return D3DERR_INVALIDVERTEXFORMAT;
    lastLayout = l;
  }
  const IndexRange* range = RingIndices(indices, indexCount);
  if (range->highest >= (long)vertexCount) return DDERR_INVALIDPARAMS;
  return Draw(mode, fvf, l, nullptr, (const BYTE*)vertices, 0, vertexCount, range);
}

HRESULT Device::DrawPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start, DWORD count, DWORD) {
  GLenum mode;
  VertexBuffer* vb = static_cast<VertexBuffer*>(buffer);
  if (!vb || !PrimitiveMode(type, &mode)) return DDERR_INVALIDPARAMS;
  if (vb->locked) return D3DERR_VERTEXBUFFERLOCKED;
  if (start + count > vb->desc.dwNumVertices) return DDERR_INVALIDPARAMS;
  if (vb->desc.dwFVF != lastFvf) lastLayout = vb->layout;
  return Draw(mode, vb->desc.dwFVF, vb->layout, vb, nullptr, start, count, nullptr);
}

HRESULT Device::DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start,
                                       DWORD vertexCount, LPWORD indices, DWORD indexCount, DWORD) {
  GLenum mode;
  VertexBuffer* vb = static_cast<VertexBuffer*>(buffer);
  if (!vb || !indices || !PrimitiveMode(type, &mode)) return DDERR_INVALIDPARAMS;
  if (vb->locked) return D3DERR_VERTEXBUFFERLOCKED;
  if (start + vertexCount > vb->desc.dwNumVertices) return DDERR_INVALIDPARAMS;
  // Indices past the range would make GL read outside the buffer.
  const IndexRange* range = RingIndices(indices, indexCount);
  if (range->highest >= (long)vertexCount) return DDERR_INVALIDPARAMS;
  if (vb->desc.dwFVF != lastFvf) lastLayout = vb->layout;
  return Draw(mode, vb->desc.dwFVF, vb->layout, vb, nullptr, start, vertexCount, range);
}

// ---------------------------------------------------------------- warm-up

void Device::BeginWarmUp() {
  if (warmUp) return;
  warmUp = true;
  memcpy(saved.rs, rs, sizeof(rs));
  memcpy(saved.tss, tss, sizeof(tss));
  for (int s = 0; s < 8; s++) {
    saved.textures[s] = textures[s];
    if (textures[s]) textures[s]->AddRef();
  }
  saved.world = world, saved.view = view, saved.proj = proj;
  saved.viewport = viewport;
  saved.material = material;
  saved.lights = lights;
}

void Device::EndWarmUp() {
  if (!warmUp) return;
  warmUp = false;
  memcpy(rs, saved.rs, sizeof(rs));
  memcpy(tss, saved.tss, sizeof(tss));
  for (int s = 0; s < 8; s++) {
    if (textures[s]) textures[s]->Release();
    textures[s] = saved.textures[s];  // the reference taken at the start
  }
  world = saved.world, view = saved.view, proj = saved.proj;
  viewport = saved.viewport;
  material = saved.material;
  lights = saved.lights;
  // Everything derived from the state is worked out again.
  matricesDirty = true;
  keyDirty = true;
  for (bool& d : samplerDirty) d = true;
  for (unsigned& g : gen) g++;
}

// ---------------------------------------------------------------- stream ring

static StreamRing g_ring;

StreamRing& Ring() {
  if (!g_ring.vbo) {
    glGenBuffers(1, &g_ring.vbo);
    glGenBuffers(1, &g_ring.ibo);
    GlOrphanBuffer(g_ring.vbo, kRingVertexBytes, GL_STREAM_DRAW);
    GlOrphanBuffer(g_ring.ibo, kRingIndexBytes, GL_STREAM_DRAW);
    g_ring.vboSize = kRingVertexBytes;
    g_ring.iboSize = kRingIndexBytes;
    g_ring.ranges.assign(kIndexRangeSlots, IndexRange());
    g_ring.written.assign(kRingIndexBytes / sizeof(WORD), 0);
  }
  return g_ring;
}

// Every write goes behind the last one, and a write that does not fit
// gives the buffer fresh storage first: no pending draw reads the range.
GLint RingVertices(const BYTE* data, size_t bytes, int stride) {
  StreamRing& r = Ring();
  size_t pos = (r.vboPos + stride - 1) / stride * stride;
  if (bytes > r.vboSize) bytes = r.vboSize / stride * stride;  // larger draws are cut (never seen)
  if (pos + bytes > r.vboSize) {
    GlOrphanBuffer(r.vbo, r.vboSize, GL_STREAM_DRAW);
    pos = 0;
  }
  GlWriteBuffer(r.vbo, pos, bytes, data, true);
  r.vboPos = pos + bytes;
  return (GLint)(pos / stride);
}

static long Highest(const WORD* indices, size_t count) {
  long highest = -1;
  for (size_t i = 0; i < count; i++) highest = std::max(highest, (long)indices[i]);
  return highest;
}

static void RestartIndices(StreamRing& r) {
  GlOrphanBuffer(r.ibo, r.iboSize, GL_STREAM_DRAW);
  r.iboPos = 0;
  r.generation++;  // every range went with the old storage
}

// The slot of an index array: the one it was written to in this storage,
// or a free one; null when every slot is taken.
static IndexRange* FindRange(StreamRing& r, const WORD* indices, size_t count) {
  size_t mask = r.ranges.size() - 1;
  size_t h = (std::hash<const void*>()(indices) ^ (count * 0x9E3779B97F4A7C15ull)) & mask;
  for (size_t probe = 0; probe <= mask; probe++) {
    IndexRange& e = r.ranges[(h + probe) & mask];
    if (e.generation != r.generation) return &e;
    if (e.source == indices && e.count == count) return &e;
  }
  return nullptr;
}

// Index arrays are drawn again frame after frame from the same memory:
// one that still matches what was written is drawn from where it is, and
// its highest index is found once, when it is written.
const IndexRange* RingIndices(const WORD* indices, size_t count) {
  static const IndexRange kTooLarge = {nullptr, 0, 0, LONG_MAX, 0};  // refused by the range check
  StreamRing& r = Ring();
  size_t bytes = count * sizeof(WORD);
  if (bytes > r.iboSize) return &kTooLarge;
  IndexRange* e = FindRange(r, indices, count);
  if (e && e->generation == r.generation && memcmp(&r.written[e->offset / sizeof(WORD)], indices, bytes) == 0)
    return e;
  size_t pos = (r.iboPos + 3) & ~(size_t)3;
  if (!e || pos + bytes > r.iboSize) {
    RestartIndices(r);
    pos = 0;
    e = FindRange(r, indices, count);
  }
  GlWriteBuffer(r.ibo, pos, bytes, indices, true);
  memcpy(&r.written[pos / sizeof(WORD)], indices, bytes);
  r.iboPos = pos + bytes;
  *e = {indices, count, pos, Highest(indices, count), r.generation};
  return e;
}

void SetupVertexAttributes(const FvfLayout& l, DWORD fvf) {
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

GLuint RingVao(DWORD fvf, const FvfLayout& l) {
  StreamRing& r = Ring();
  auto it = r.vaos.find(fvf);
  if (it != r.vaos.end()) return it->second;
  GLuint vao;
  glGenVertexArrays(1, &vao);
  GlBindVao(vao);
  GlBindArrayBuffer(r.vbo);
  SetupVertexAttributes(l, fvf);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r.ibo);
  r.vaos[fvf] = vao;
  return vao;
}

}  // namespace svgfx

void SvGfxSetProgramWarmUp(IDirect3DDevice7* device, int on) {
  svgfx::Device* d = static_cast<svgfx::Device*>(device);
  if (!d) return;
  if (on)
    d->BeginWarmUp();
  else
    d->EndWarmUp();
}
