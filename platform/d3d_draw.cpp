// Drawing on the Direct3D device: the program key of the current state,
// the pipeline state, samplers and uniform values a draw takes to the GPU
// backend, the draw calls and the streaming ring that feeds vertices and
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
// Room for 1,048,576 16-bit indices. RingIndices refuses a single array larger than this instead
// of splitting it.
static const size_t kRingIndexBytes = 2u << 20;
// Index arrays remembered at once (a power of two); when all are taken the
// index buffer restarts.
static const size_t kIndexRangeSlots = 4096;
static_assert((kIndexRangeSlots & (kIndexRangeSlots - 1)) == 0, "slots are masked");

// ---------------------------------------------------------------- draw preparation

void Device::BuildKey(ProgramKey* k, const FvfLayout& l) {
  // Fields skipped below stay zero, so two states that differ just in something switched off give
  // equal keys and share one program.
  memset(k, 0, sizeof(*k));
  k->rhw = l.stride && (lastFvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
  k->hasNormal = l.normal >= 0;
  k->hasDiffuse = l.diffuse >= 0;
  k->hasSpecular = l.specular >= 0;
  k->texCount = (BYTE)l.texCount;
  for (int i = 0; i < l.texCount; i++) k->texSize[i] = (BYTE)l.texSize[i];
  // Pre-transformed vertices are already in screen space, so lighting is dropped for them even
  // when the render state asks for it.
  k->lighting = rs[D3DRENDERSTATE_LIGHTING] && !k->rhw;
  if (k->lighting) {
    k->specular = rs[D3DRENDERSTATE_SPECULARENABLE] != 0;
    k->localViewer = rs[D3DRENDERSTATE_LOCALVIEWER] != 0;
    k->normalize = rs[D3DRENDERSTATE_NORMALIZENORMALS] != 0;
    bool cv = rs[D3DRENDERSTATE_COLORVERTEX] != 0;
    // Resolves a material source to what the vertices can supply. With D3DMCS_COLOR1 requested but
    // no diffuse colour in the format, the material is used, and the key equals that of a state
    // which asked for the material directly.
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
    // Uses the same test and the same cap as FillLights, so the count in the key agrees with the
    // number of light slots filled there. Ten enabled lights give 8 in both places.
    for (const DeviceLight& dl : lights)
      if (dl.set && dl.enabled && k->lightCount < kMaxActiveLights) k->lightCount++;
  }
  k->flat = rs[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT;
  k->alphaTest = rs[D3DRENDERSTATE_ALPHATESTENABLE] != 0;
  // The function enters the key just when the test is on; otherwise changing it would ask for
  // programs that behave alike.
  if (k->alphaTest) k->alphaFunc = (BYTE)rs[D3DRENDERSTATE_ALPHAFUNC];
  // Set outside the lighting block because the specular enable also matters for vertices that
  // bring their own specular colour unlit.
  k->specularAdd = rs[D3DRENDERSTATE_SPECULARENABLE] != 0;
  for (int s = 0; s < 8; s++) {
    const DWORD* t = tss[s];
    // The first disabled stage ends the cascade, whatever the later ones hold. With stage 0
    // modulating and stage 1 disabled, stageCount is 1 and stages 1 to 7 stay zero.
    if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    StageKey& st = k->stages[s];
    st.colorOp = (BYTE)t[D3DTSS_COLOROP];
    st.colorArg1 = (BYTE)t[D3DTSS_COLORARG1];
    st.colorArg2 = (BYTE)t[D3DTSS_COLORARG2];
    st.alphaOp = (BYTE)t[D3DTSS_ALPHAOP];
    st.alphaArg1 = (BYTE)t[D3DTSS_ALPHAARG1];
    st.alphaArg2 = (BYTE)t[D3DTSS_ALPHAARG2];
    st.texCoordSet = 0xFF;
    // A stage can be active without a texture, working on colours alone; it then keeps no texture
    // flag, and Prepare binds nothing for it.
    if (textures[s]) {
      st.flags = kStageTexture | (textures[s]->TextureRoot()->IsCube() ? kStageCube : 0);
      st.texCoordSet = (BYTE)(t[D3DTSS_TEXCOORDINDEX] & 7);
    }
    k->stageCount = (BYTE)(s + 1);
  }
}

// ---------------------------------------------------------------- pipeline state

// Render-state values to the seam's terms, by D3D value (0 is not one).
static const GpuBlend kBlendFromD3d[] = {
    kGpuBlendOne,          kGpuBlendZero,        kGpuBlendOne,         kGpuBlendSrcColour,
    kGpuBlendInvSrcColour, kGpuBlendSrcAlpha,    kGpuBlendInvSrcAlpha, kGpuBlendDstAlpha,
    kGpuBlendInvDstAlpha,  kGpuBlendDstColour,   kGpuBlendInvDstColour, kGpuBlendSrcAlphaSat,
};
static_assert(sizeof(kBlendFromD3d) / sizeof(kBlendFromD3d[0]) == D3DBLEND_SRCALPHASAT + 1, "one row per factor");

static const GpuCompare kCompareFromD3d[] = {kGpuAlways, kGpuNever,    kGpuLess,         kGpuEqual, kGpuLessEqual,
                                             kGpuGreater, kGpuNotEqual, kGpuGreaterEqual, kGpuAlways};
static_assert(sizeof(kCompareFromD3d) / sizeof(kCompareFromD3d[0]) == D3DCMP_ALWAYS + 1, "one row per function");

static const GpuStencilOp kStencilOpFromD3d[] = {kGpuKeep,    kGpuKeep,    kGpuZero,   kGpuReplace, kGpuIncrSat,
                                                 kGpuDecrSat, kGpuInvert,  kGpuIncrWrap, kGpuDecrWrap};
static_assert(sizeof(kStencilOpFromD3d) / sizeof(kStencilOpFromD3d[0]) == D3DSTENCILOP_DECR + 1, "one row per op");

static const GpuPrimitive kPrimitiveFromD3d[] = {kGpuPoints,    kGpuPoints,        kGpuLines,       kGpuLineStrip,
                                                 kGpuTriangles, kGpuTriangleStrip, kGpuTriangleFan};
static_assert(sizeof(kPrimitiveFromD3d) / sizeof(kPrimitiveFromD3d[0]) == D3DPT_TRIANGLEFAN + 1, "one row per type");

template <typename T, size_t N>
static T FromD3d(const T (&table)[N], DWORD v) {
  return v < N ? table[v] : table[0];
}

// Translates the render states for the backend. z is the depth surface attached to the target, or
// null, in which case depth test, depth write and stencil are all off whatever the render states
// say.
GpuPipelineState Device::PipelineState(const Surface* z) const {
  GpuPipelineState p = {};
  DWORD src = rs[D3DRENDERSTATE_SRCBLEND], dst = rs[D3DRENDERSTATE_DESTBLEND];
  // The two BOTH factors set source and destination together, overriding DESTBLEND. They lie
  // beyond the blend table, so they must be replaced before the lookup or they would fall back to
  // its row 0.
  if (src == D3DBLEND_BOTHSRCALPHA) src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA;
  if (src == D3DBLEND_BOTHINVSRCALPHA) src = D3DBLEND_INVSRCALPHA, dst = D3DBLEND_SRCALPHA;
  p.blend = rs[D3DRENDERSTATE_ALPHABLENDENABLE] != 0;
  p.blendSrc = FromD3d(kBlendFromD3d, src);
  p.blendDst = FromD3d(kBlendFromD3d, dst);
  p.depthTest = z && rs[D3DRENDERSTATE_ZENABLE] != D3DZB_FALSE;
  p.depthWrite = z && rs[D3DRENDERSTATE_ZWRITEENABLE];
  p.depthFunc = FromD3d(kCompareFromD3d, rs[D3DRENDERSTATE_ZFUNC]);
  // Stencil needs a depth surface whose format has stencil bits. This is the one property of z
  // read here besides its presence, and Prepare watches it for that reason.
  p.stencil = z && rs[D3DRENDERSTATE_STENCILENABLE] && (z->desc.ddpfPixelFormat.dwFlags & DDPF_STENCILBUFFER);
  p.stencilFunc = FromD3d(kCompareFromD3d, rs[D3DRENDERSTATE_STENCILFUNC]);
  p.stencilFail = FromD3d(kStencilOpFromD3d, rs[D3DRENDERSTATE_STENCILFAIL]);
  p.stencilZFail = FromD3d(kStencilOpFromD3d, rs[D3DRENDERSTATE_STENCILZFAIL]);
  p.stencilPass = FromD3d(kStencilOpFromD3d, rs[D3DRENDERSTATE_STENCILPASS]);
  // Reference and masks are cut to eight bits, so a mask of 0xFFFFFFFF becomes 0xFF.
  p.stencilRef = rs[D3DRENDERSTATE_STENCILREF] & 0xFF;
  p.stencilMask = rs[D3DRENDERSTATE_STENCILMASK] & 0xFF;
  p.stencilWriteMask = rs[D3DRENDERSTATE_STENCILWRITEMASK] & 0xFF;
  DWORD cull = rs[D3DRENDERSTATE_CULLMODE];
  // D3D names the winding to remove, while the backend names the face. Clockwise triangles count
  // as the front here, so culling CW removes the front.
  p.cull = cull == D3DCULL_CW ? kGpuCullFront : cull == D3DCULL_CCW ? kGpuCullBack : kGpuCullNone;
  DWORD fill = rs[D3DRENDERSTATE_FILLMODE];
  p.fill = fill == D3DFILL_POINT ? kGpuFillPoint : fill == D3DFILL_WIREFRAME ? kGpuFillLine : kGpuFillSolid;
  return p;
}

static GpuWrap Wrap(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return kGpuMirror;
    case D3DTADDRESS_CLAMP: return kGpuClamp;
    case D3DTADDRESS_BORDER: return kGpuBorder;
    default: return kGpuRepeat;
  }
}

GpuSamplerState Device::SamplerState(int s) const {
  const DWORD* t = tss[s];
  GpuSamplerState st;
  // Anything but point sampling becomes linear, so anisotropic filtering is treated as linear for
  // both minification and magnification.
  st.minFilter = t[D3DTSS_MINFILTER] != D3DTFN_POINT ? kGpuLinear : kGpuNearest;
  st.magFilter = t[D3DTSS_MAGFILTER] == D3DTFG_POINT ? kGpuNearest : kGpuLinear;
  st.mip = t[D3DTSS_MIPFILTER] == D3DTFP_POINT ? kGpuMipNearest : t[D3DTSS_MIPFILTER] == D3DTFP_LINEAR ? kGpuMipLinear : kGpuMipNone;
  st.wrapU = Wrap(t[D3DTSS_ADDRESSU]);
  st.wrapV = Wrap(t[D3DTSS_ADDRESSV]);
  // The state holds the bits of a float in a DWORD, so they are copied and not converted:
  // 0xBF000000 means -0.5.
  memcpy(&st.lodBias, &t[D3DTSS_MIPMAPLODBIAS], sizeof(st.lodBias));
  // D3D's maximum mip level is the most detailed one allowed, which is a lower limit on the level
  // of detail. A value of 2 keeps levels 0 and 1 from being sampled.
  st.minLod = (float)t[D3DTSS_MAXMIPLEVEL];
  st.border = t[D3DTSS_BORDERCOLOR];
  return st;
}

// ---------------------------------------------------------------- uniforms

static float* Slot(GpuUniforms& u, GpuUniformSlot s) { return &u.values[kGpuUniforms[s].offset]; }

// Spreads a packed ARGB colour into red, green, blue, alpha floats from 0 to 1: 0x80FF0000 gives
// 1, 0, 0 and about 0.502.
static void PutColour(float* q, DWORD c) {
  q[0] = RGBA_GETRED(c) / 255.0f, q[1] = RGBA_GETGREEN(c) / 255.0f, q[2] = RGBA_GETBLUE(c) / 255.0f;
  q[3] = RGBA_GETALPHA(c) / 255.0f;
}

// The enabled lights in view space, as the light arrays hold them.
void Device::FillLights() {
  GpuUniforms& u = uniforms;
  PutColour(Slot(u, kGpuAmbient), rs[D3DRENDERSTATE_AMBIENT]);
  float *pos = Slot(u, kGpuLightPos), *dir = Slot(u, kGpuLightDir), *dif = Slot(u, kGpuLightDiffuse);
  float *spe = Slot(u, kGpuLightSpecular), *amb = Slot(u, kGpuLightAmbient), *att = Slot(u, kGpuLightAtten);
  float* spot = Slot(u, kGpuLightSpot);
  int n = 0;
  // Enabled lights are packed into consecutive slots, so light index and slot differ once a light
  // is off: with lights 0 and 3 enabled, light 3 lands in slot 1. The results depend on the view
  // matrix too, so a new view makes them stale just as a changed light does.
  for (const DeviceLight& dl : lights) {
    if (!dl.set || !dl.enabled || n >= (int)kMaxActiveLights) continue;
    const D3DLIGHT7& L = dl.light;
    const D3DVECTOR& P = L.dvPosition;
    const D3DVECTOR& D = L.dvDirection;
    const D3DMATRIX& v = view;
    // Row vector times matrix, as D3D stores it: the fourth row adds the translation. The
    // direction below leaves that row out, because moving the camera does not turn a light.
    float px = P.x * v._11 + P.y * v._21 + P.z * v._31 + v._41;
    float py = P.x * v._12 + P.y * v._22 + P.z * v._32 + v._42;
    float pz = P.x * v._13 + P.y * v._23 + P.z * v._33 + v._43;
    float dx = D.x * v._11 + D.y * v._21 + D.z * v._31;
    float dy = D.x * v._12 + D.y * v._22 + D.z * v._32;
    float dz = D.x * v._13 + D.y * v._23 + D.z * v._33;
    float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A light without a direction, such as a point light, may have a zero vector here; it stays
    // zero instead of becoming NaN.
    if (len > 0) dx /= len, dy /= len, dz /= len;
    if (L.dltType == D3DLIGHT_DIRECTIONAL) dx = -dx, dy = -dy, dz = -dz;  // towards the light
    float* q;
    q = &pos[n * 4], q[0] = px, q[1] = py, q[2] = pz, q[3] = 1;
    q = &dir[n * 4], q[0] = dx, q[1] = dy, q[2] = dz, q[3] = 0;
    // A D3DCOLORVALUE is four floats in red, green, blue, alpha order, which is the layout of a
    // slot's 16 bytes.
    memcpy(&dif[n * 4], &L.dcvDiffuse, 16);
    memcpy(&spe[n * 4], &L.dcvSpecular, 16);
    memcpy(&amb[n * 4], &L.dcvAmbient, 16);
    q = &att[n * 4], q[0] = L.dvAttenuation0, q[1] = L.dvAttenuation1, q[2] = L.dvAttenuation2, q[3] = L.dvRange;
    // Theta and phi are full cone angles, so half of each is the angle from the axis. A phi of 90
    // degrees gives cos 45, about 0.707. Storing cosines lets a cone test compare them with a dot
    // product directly.
    q = &spot[n * 4], q[0] = std::cos(L.dvTheta * 0.5f), q[1] = std::cos(L.dvPhi * 0.5f), q[2] = L.dvFalloff;
    q[3] = (float)L.dltType;
    n++;
  }
  u.lightCount = n;
}

// Works out the values of the groups that changed since the last draw; the
// backend sends a program the groups it has not seen at their generation.
void Device::FillUniforms() {
  GpuUniforms& u = uniforms;
  // A group is stale when its generation has moved on since it was last filled. State changes need
  // only raise the generation, and several changes between two draws cost one refill.
  if (filled[kGpuUniTransform] != u.gen[kGpuUniTransform]) {
    UpdateMatrices();
    memcpy(Slot(u, kGpuWvp), wvp, sizeof(wvp));
    memcpy(Slot(u, kGpuWv), wv, sizeof(wv));
    memcpy(Slot(u, kGpuNrm), nrm, sizeof(nrm));
  }
  if (filled[kGpuUniViewport] != u.gen[kGpuUniViewport]) {
    float* q = Slot(u, kGpuVp);
    q[0] = (float)viewport.dwX, q[1] = (float)viewport.dwY, q[2] = (float)viewport.dwWidth;
    q[3] = (float)viewport.dwHeight;
    q = Slot(u, kGpuHalf);
    // Clip space is 2 wide, so 1 / width is half a pixel in it: for 800 pixels a pixel is 0.0025
    // and half of one 0.00125.
    q[0] = 1.0f / (float)viewport.dwWidth, q[1] = 1.0f / (float)viewport.dwHeight;
  }
  if (filled[kGpuUniMaterial] != u.gen[kGpuUniMaterial]) {
    memcpy(Slot(u, kGpuMatDiffuse), &material.diffuse, 16);
    memcpy(Slot(u, kGpuMatAmbient), &material.ambient, 16);
    memcpy(Slot(u, kGpuMatSpecular), &material.specular, 16);
    memcpy(Slot(u, kGpuMatEmissive), &material.emissive, 16);
    *Slot(u, kGpuMatPower) = material.power;
  }
  if (filled[kGpuUniLights] != u.gen[kGpuUniLights]) FillLights();
  if (filled[kGpuUniColours] != u.gen[kGpuUniColours]) {
    PutColour(Slot(u, kGpuTFactor), rs[D3DRENDERSTATE_TEXTUREFACTOR]);
    *Slot(u, kGpuAlphaRef) = (float)(rs[D3DRENDERSTATE_ALPHAREF] & 0xFF);
  }
  // Recorded after the groups are filled, since the tests above compare against the old values.
  memcpy(filled, u.gen, sizeof(filled));
}

// ---------------------------------------------------------------- draw preparation

// Everything of a draw but its vertices: target, program, state, uniforms
// and textures.
bool Device::Prepare(DWORD fvf, const FvfLayout& l, GpuDraw* d) {
  // The format is part of the program key, so a new one makes the key stale. lastFvf has to change
  // before BuildKey runs, which reads it.
  if (fvf != lastFvf) {
    lastFvf = fvf;
    keyDirty = true;
  }
  // Leaves before keyDirty is cleared, so a state change made while the target is lost still
  // reaches the program once it is usable again.
  if (target->lost) return false;
  if (keyDirty) {
    keyDirty = false;
    ProgramKey k;
    BuildKey(&k, l);
    // State that was changed and then set back yields the same key, and the current program stays
    // without a table lookup. The table is searched next, and a program is generated just when
    // that finds none.
    if (!program || !(k == key)) {
      key = k;
      program = programs.Find(k);
      if (!program) {
        program = BuildProgram(k);
        if (!program) return false;
        programs.Add(k, program);
      }
    }
  }
  // After a failed build keyDirty is already clear and program is 0, so later draws in the same
  // state stop here instead of building again on each draw.
  if (!program) return false;
  target->SyncToGpu();  // pixels the CPU wrote through Lock come first
  d->target = target->RenderTarget();
  d->viewport = {(int)viewport.dwX, (int)viewport.dwY, (int)viewport.dwWidth, (int)viewport.dwHeight};
  d->minZ = viewport.dvMinZ, d->maxZ = viewport.dvMaxZ;
  // A warm-up draw goes through whole, so that the driver also builds the
  // code it makes for the state at draw time, but reaches no pixel.
  d->noPixels = warmUp;
  d->program = program;
  FillUniforms();
  d->uniforms = &uniforms;
  Surface* z = target->AttachedZ();
  bool zStencil = z && (z->desc.ddpfPixelFormat.dwFlags & DDPF_STENCILBUFFER);
  // The pointer alone does not identify the depth buffer: a new surface can lie at the address of
  // a released one with another format. Comparing the stencil flag as well catches the difference
  // that PipelineState depends on.
  if (pipelineDirty || z != pipelineZ || zStencil != pipelineZStencil) {
    pipeline = PipelineState(z);
    pipelineDirty = false, pipelineZ = z, pipelineZStencil = zStencil;
  }
  d->state = pipeline;
  d->textureCount = key.stageCount;
  for (int s = 0; s < key.stageCount; s++) {
    // Slots up to textureCount are all written, with 0 for stages without a texture, because d
    // comes from the caller uninitialised.
    d->textures[s] = 0, d->samplers[s] = 0;
    if (!(key.stages[s].flags & kStageTexture)) continue;
    d->textures[s] = textures[s]->BindableTexture();
    // Samplers are looked up when a textured stage is first drawn after a change. A stage without
    // a texture keeps its dirty flag, so the work is put off and not lost.
    if (samplerDirty[s]) {
      samplerDirty[s] = false;
      samplers[s] = Gpu().Sampler(SamplerState(s));
    }
    d->samplers[s] = samplers[s];
  }
  // Comes last, so a draw refused above does not mark the target as rendered to.
  target->MarkRendered();
  return true;
}

// ---------------------------------------------------------------- drawing

static bool Primitive(D3DPRIMITIVETYPE t, GpuPrimitive* p) {
  // Checked before the lookup, since FromD3d would turn an unknown type into points instead of
  // letting the caller refuse it.
  if (t < D3DPT_POINTLIST || t > D3DPT_TRIANGLEFAN) return false;
  *p = FromD3d(kPrimitiveFromD3d, t);
  return true;
}

// Common end of the four draw calls. Vertices come either from vb, starting at start, or from
// verts in memory through the ring; indices is null for a plain draw and must already have passed
// the caller's range check.
HRESULT Device::Draw(GpuPrimitive primitive, DWORD fvf, const FvfLayout& l, VertexBuffer* vb, const BYTE* verts,
                     DWORD start, DWORD vertexCount, const IndexRange* indices) {
  if (!vertexCount) return D3D_OK;
  GpuDraw d;
  // Prepare fails for a lost target or for want of a program; the target's flag tells the two
  // apart for the return code.
  if (!Prepare(fvf, l, &d)) return target->lost ? DDERR_SURFACELOST : D3DERR_INVALIDVERTEXFORMAT;
  d.primitive = primitive;
  if (vb) {
    vb->EnsureUploaded(start, vertexCount);
    d.input = vb->Input(Ring().ibo);
    // The start goes in as the base vertex, so indices count from start and not from the beginning
    // of the buffer.
    d.baseVertex = (int)start;
  } else {
    d.input = RingInput(fvf, l);
    d.baseVertex = RingVertices(verts, (size_t)vertexCount * l.stride, l.stride);
  }
  d.indexed = indices != nullptr;
  d.count = (int)(indices ? indices->count : vertexCount);
  d.indexOffset = indices ? indices->offset : 0;
  Gpu().Draw(d);
  Counters().draws++;
  return D3D_OK;
}
HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD count, DWORD) {
  GpuPrimitive mode;
  if (!vertices || !Primitive(type, &mode)) return DDERR_INVALIDPARAMS;
  FvfLayout l = lastLayout;
  if (fvf != lastFvf) {
    if (!FvfDecode(fvf, &l) || l.position < 0) return D3DERR_INVALIDVERTEXFORMAT;
    lastLayout = l;
  }
  return Draw(mode, fvf, l, nullptr, (const BYTE*)vertices, 0, count, nullptr);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD vertexCount,
                                     LPWORD indices, DWORD indexCount, DWORD) {
  GpuPrimitive mode;
  if (!vertices || !indices || !Primitive(type, &mode)) return DDERR_INVALIDPARAMS;
  FvfLayout l = lastLayout;
  if (fvf != lastFvf) {
    if (!FvfDecode(fvf, &l) || l.position < 0) return D3DERR_INVALIDVERTEXFORMAT;
    lastLayout = l;
  }
  const IndexRange* range = RingIndices(indices, indexCount);
  // An empty array has a highest index of -1 and passes, while one too large for the ring reports
  // LONG_MAX and is refused here.
  if (range->highest >= (long)vertexCount) return DDERR_INVALIDPARAMS;
  return Draw(mode, fvf, l, nullptr, (const BYTE*)vertices, 0, vertexCount, range);
}

HRESULT Device::DrawPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start, DWORD count, DWORD) {
  GpuPrimitive mode;
  VertexBuffer* vb = static_cast<VertexBuffer*>(buffer);
  if (!vb || !Primitive(type, &mode)) return DDERR_INVALIDPARAMS;
  // While the buffer is locked the caller may still be writing its vertices, so drawing from it is
  // refused.
  if (vb->locked) return D3DERR_VERTEXBUFFERLOCKED;
  if (start + count > vb->desc.dwNumVertices) return DDERR_INVALIDPARAMS;
  if (vb->desc.dwFVF != lastFvf) lastLayout = vb->layout;
  return Draw(mode, vb->desc.dwFVF, vb->layout, vb, nullptr, start, count, nullptr);
}

HRESULT Device::DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start,
                                       DWORD vertexCount, LPWORD indices, DWORD indexCount, DWORD) {
  GpuPrimitive mode;
  VertexBuffer* vb = static_cast<VertexBuffer*>(buffer);
  if (!vb || !indices || !Primitive(type, &mode)) return DDERR_INVALIDPARAMS;
  if (vb->locked) return D3DERR_VERTEXBUFFERLOCKED;
  if (start + vertexCount > vb->desc.dwNumVertices) return DDERR_INVALIDPARAMS;
  // Indices past the range would make the GPU read outside the buffer.
  const IndexRange* range = RingIndices(indices, indexCount);
  // Indices are relative to start, so the limit is vertexCount and not the size of the buffer.
  // With start 100 and 4 vertices, index 3 reads vertex 103, the last one allowed.
  if (range->highest >= (long)vertexCount) return DDERR_INVALIDPARAMS;
  if (vb->desc.dwFVF != lastFvf) lastLayout = vb->layout;
  return Draw(mode, vb->desc.dwFVF, vb->layout, vb, nullptr, start, vertexCount, range);
}

// ---------------------------------------------------------------- warm-up

void Device::BeginWarmUp() {
  // A second call must not save again, or the warm-up's own state would replace the state to be
  // given back.
  if (warmUp) return;
  warmUp = true;
  memcpy(saved.rs, rs, sizeof(rs));
  memcpy(saved.tss, tss, sizeof(tss));
  for (int s = 0; s < 8; s++) {
    saved.textures[s] = textures[s];
    // Holds the textures while the warm-up binds others, as replacing a binding may drop the last
    // reference to one.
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
    // Drops the reference of whatever the warm-up left bound. The saved pointer then brings its
    // own, so no further AddRef is needed.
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
  pipelineDirty = true;
  for (bool& d : samplerDirty) d = true;
  // Generations move forward and are not restored, so values computed during the warm-up cannot be
  // taken for those of the restored state.
  for (unsigned& g : uniforms.gen) g++;
}

// ---------------------------------------------------------------- stream ring

static StreamRing g_ring;

// Creates the buffers on first use, with vbo serving as the sign that this is done. The ring is
// shared by the whole process, not kept per device.
StreamRing& Ring() {
  if (!g_ring.vbo) {
    g_ring.vbo = Gpu().CreateBuffer(kGpuStreamVertices, kRingVertexBytes);
    g_ring.ibo = Gpu().CreateBuffer(kGpuStreamIndices, kRingIndexBytes);
    g_ring.vboSize = kRingVertexBytes;
    g_ring.iboSize = kRingIndexBytes;
    g_ring.ranges.assign(kIndexRangeSlots, IndexRange());
    g_ring.written.assign(kRingIndexBytes / sizeof(WORD), 0);
  }
  return g_ring;
}

// Every write goes behind the last one, and a write that does not fit
// gives the buffer fresh storage first: no pending draw reads the range.
int RingVertices(const BYTE* data, size_t bytes, int stride) {
  StreamRing& r = Ring();
  // The base vertex counts whole strides from the start of the buffer, so the position is rounded
  // up to a multiple of this stride. It need not be a power of two, hence the division: position
  // 100 with stride 32 becomes 128, base vertex 4.
  size_t pos = (r.vboPos + stride - 1) / stride * stride;
  if (bytes > r.vboSize) bytes = r.vboSize / stride * stride;  // larger draws are cut (never seen)
  if (pos + bytes > r.vboSize) {
    Gpu().OrphanBuffer(r.vbo, r.vboSize);
    pos = 0;
  }
  Gpu().WriteBuffer(r.vbo, pos, bytes, data, true);
  r.vboPos = pos + bytes;
  return (int)(pos / stride);
}

// Starts at -1 so that an empty array is told apart from one whose highest index is 0.
static long Highest(const WORD* indices, size_t count) {
  long highest = -1;
  for (size_t i = 0; i < count; i++) highest = std::max(highest, (long)indices[i]);
  return highest;
}

static void RestartIndices(StreamRing& r) {
  Gpu().OrphanBuffer(r.ibo, r.iboSize);
  r.iboPos = 0;
  // Raising the number frees the whole range table at once, because FindRange treats a slot of
  // another generation as free; nothing has to be cleared.
  r.generation++;  // every range went with the old storage
}

// The slot of an index array: the one it was written to in this storage,
// or a free one; null when every slot is taken.
static IndexRange* FindRange(StreamRing& r, const WORD* indices, size_t count) {
  size_t mask = r.ranges.size() - 1;
  // The count is mixed in because one array may be drawn with different lengths, each kept as a
  // range of its own.
  size_t h = (std::hash<const void*>()(indices) ^ (count * 0x9E3779B97F4A7C15ull)) & mask;
  for (size_t probe = 0; probe <= mask; probe++) {
    IndexRange& e = r.ranges[(h + probe) & mask];
    // The search may end at the first free slot: slots are not freed one by one within a
    // generation, so no match can lie beyond it.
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
  // A known array is compared with the CPU copy of the buffer, because the caller may have changed
  // its contents in place. If it differs, its slot is reused for a new copy further on, and the
  // old copy stays intact for draws still queued.
  if (e && e->generation == r.generation && memcmp(&r.written[e->offset / sizeof(WORD)], indices, bytes) == 0)
    return e;
  // Rounded up to four bytes: after three indices, position 6 becomes 8.
  size_t pos = (r.iboPos + 3) & ~(size_t)3;
  if (!e || pos + bytes > r.iboSize) {
    RestartIndices(r);
    pos = 0;
    // The earlier slot was found under the old generation, or not at all. After the restart every
    // slot is free, so this lookup cannot return null.
    e = FindRange(r, indices, count);
  }
  Gpu().WriteBuffer(r.ibo, pos, bytes, indices, true);
  // Keeps the CPU copy in step with the buffer at the same offset; the comparison above relies on
  // it.
  memcpy(&r.written[pos / sizeof(WORD)], indices, bytes);
  r.iboPos = pos + bytes;
  *e = {indices, (uint32_t)count, (uint32_t)pos, Highest(indices, count), r.generation};
  return e;
}

// Draws from memory come in runs of one vertex format.
GpuInput RingInput(DWORD fvf, const FvfLayout& l) {
  StreamRing& r = Ring();
  // Repeated draws of one format skip the map. lastInput is tested too, since lastFvf starts at 0
  // without an input behind it.
  if (r.lastInput && r.lastFvf == fvf) return r.lastInput;
  auto it = r.inputs.find(fvf);
  // One input per format is enough: the ring's buffer handles stay the same when their storage is
  // renewed.
  GpuInput input = it != r.inputs.end() ? it->second : (r.inputs[fvf] = Gpu().CreateInput(r.vbo, fvf, l, r.ibo));
  r.lastFvf = fvf, r.lastInput = input;
  return input;
}

}  // namespace svgfx

// Switches the warm-up on or off; null is ignored. The device must be one of this library's own,
// since the cast is not checked.
void SvGfxSetProgramWarmUp(IDirect3DDevice7* device, int on) {
  svgfx::Device* d = static_cast<svgfx::Device*>(device);
  if (!d) return;
  if (on)
    d->BeginWarmUp();
  else
    d->EndWarmUp();
}
