// The Direct3D object and device: enumeration, capabilities, the full
// fixed-function state, and drawing through GL with cached programs and a
// shadow of the GL state.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/d3d_internal.h"

namespace svgfx {

// ---------------------------------------------------------------- constants

static const size_t kRingVertexBytes = 8u << 20;
static const size_t kRingIndexBytes = 2u << 20;
static const DWORD kMaxActiveLights = 8;

// ---------------------------------------------------------------- Direct3D object

class Direct3D : public IDirect3D7 {
 public:
  explicit Direct3D(DirectDraw* d) : dd(d) {
    dd->AddRef();
    Counters().liveObjects++;
  }
  ~Direct3D() override {
    dd->Release();
    Counters().liveObjects--;
  }
  HRESULT QueryInterface(REFIID riid, LPVOID* object) override {
    if (!object) return DDERR_INVALIDPARAMS;
    if (riid == IID_IDirect3D7 || riid == IID_IUnknown) {
      AddRef();
      *object = static_cast<IDirect3D7*>(this);
      return D3D_OK;
    }
    if (riid == IID_IDirectDraw7) return dd->QueryInterface(riid, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK7 callback, LPVOID context) override;
  HRESULT CreateDevice(REFCLSID guid, LPDIRECTDRAWSURFACE7 target, LPDIRECT3DDEVICE7* device) override;
  HRESULT CreateVertexBuffer(LPD3DVERTEXBUFFERDESC desc, LPDIRECT3DVERTEXBUFFER7* buffer, DWORD flags) override;
  HRESULT EnumZBufferFormats(REFCLSID guid, LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) override;
  HRESULT EvictManagedTextures() override { return D3D_OK; }

  DirectDraw* dd;

 private:
  ULONG refs_ = 1;
};

IDirect3D7* CreateDirect3D(DirectDraw* dd) { return new Direct3D(dd); }

static bool KnownDevice(const GUID& g) {
  return g == IID_IDirect3DRGBDevice || g == IID_IDirect3DHALDevice || g == IID_IDirect3DTnLHalDevice;
}

// SANDVALE_MAX_TEXTURES=1..8 plays a card that applies fewer textures per
// pass, so that the materials' multi-pass forms can run here. The blend
// stages stay at 8: such cards still blend in several stages, and bump
// mapping needs two of them.
static WORD MaxSimultaneousTextures() {
  const char* e = getenv("SANDVALE_MAX_TEXTURES");
  if (e && *e) {
    char* end = nullptr;
    long n = strtol(e, &end, 10);
    if (end && *end == 0 && n >= 1 && n <= 8) return (WORD)n;
    fprintf(stderr, "SANDVALE_MAX_TEXTURES=%s ignored: expected a number from 1 to 8\n", e);
  }
  return 8;
}

void FillDeviceDesc(const GUID& guid, D3DDEVICEDESC7* d) {
  memset(d, 0, sizeof(*d));
  bool hal = guid == IID_IDirect3DHALDevice || guid == IID_IDirect3DTnLHalDevice;
  d->dwDevCaps = D3DDEVCAPS_FLOATTLVERTEX | D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
                 D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_DRAWPRIMITIVES2 |
                 D3DDEVCAPS_DRAWPRIMITIVES2EX;
  if (hal)
    d->dwDevCaps |= D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY |
                    D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_HWRASTERIZATION;
  if (guid == IID_IDirect3DTnLHalDevice) d->dwDevCaps |= D3DDEVCAPS_HWTRANSFORMANDLIGHT;
  D3DPRIMCAPS& t = d->dpcTriCaps;
  t.dwSize = sizeof(D3DPRIMCAPS);
  t.dwMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
  t.dwRasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_SUBPIXEL | D3DPRASTERCAPS_MIPMAPLODBIAS;
  t.dwZCmpCaps = t.dwAlphaCmpCaps = 0xFF;
  t.dwSrcBlendCaps = t.dwDestBlendCaps = 0x1FFF;
  t.dwShadeCaps = D3DPSHADECAPS_COLORFLATRGB | D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                  D3DPSHADECAPS_ALPHAFLATBLEND | D3DPSHADECAPS_ALPHAGOURAUDBLEND;
  t.dwTextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_ALPHAPALETTE |
                    D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_TEXREPEATNOTSCALEDBYSIZE;
  t.dwTextureFilterCaps = D3DPTFILTERCAPS_NEAREST | D3DPTFILTERCAPS_LINEAR | D3DPTFILTERCAPS_MIPNEAREST |
                          D3DPTFILTERCAPS_MIPLINEAR | D3DPTFILTERCAPS_LINEARMIPNEAREST |
                          D3DPTFILTERCAPS_LINEARMIPLINEAR | D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                          D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                          D3DPTFILTERCAPS_MAGFLINEAR;
  t.dwTextureBlendCaps = 0;
  t.dwTextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                           D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV;
  d->dpcLineCaps = t;
  d->dwDeviceRenderBitDepth = DDBD_16 | DDBD_32;
  d->dwDeviceZBufferBitDepth = DDBD_16 | DDBD_24 | DDBD_32;
  d->dwMinTextureWidth = d->dwMinTextureHeight = 1;
  DWORD maxSize = (DWORD)GlMaxTextureSize();
  d->dwMaxTextureWidth = d->dwMaxTextureHeight = hal ? maxSize : std::min<DWORD>(maxSize, 2048);
  d->dwMaxTextureRepeat = 8192;
  d->dwMaxTextureAspectRatio = 0;
  d->dwMaxAnisotropy = 1;
  d->dvGuardBandLeft = d->dvGuardBandTop = -4096.0f;
  d->dvGuardBandRight = d->dvGuardBandBottom = 4096.0f;
  d->dwStencilCaps = 0xFF;
  d->dwFVFCaps = 8 | D3DFVFCAPS_DONOTSTRIPELEMENTS;
  // Every operation the cascade implements; the software device leaves out
  // the dot product, as software rasterisers did.
  DWORD ops = 0;
  for (DWORD op = D3DTOP_DISABLE; op <= D3DTOP_MODULATEINVCOLOR_ADDALPHA; op++)
    if (op != D3DTOP_PREMODULATE) ops |= 1u << (op - 1);
  if (hal) ops |= D3DTEXOPCAPS_DOTPRODUCT3;
  d->dwTextureOpCaps = ops;
  d->wMaxTextureBlendStages = 8;
  d->wMaxSimultaneousTextures = MaxSimultaneousTextures();
  d->dwMaxActiveLights = kMaxActiveLights;
  d->dvMaxVertexW = 1e10f;
  d->deviceGUID = guid;
  d->wMaxUserClipPlanes = 0;
  d->wMaxVertexBlendMatrices = 0;
  d->dwVertexProcessingCaps = D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                              D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
}

HRESULT Direct3D::EnumDevices(LPD3DENUMDEVICESCALLBACK7 callback, LPVOID context) {
  if (!callback) return DDERR_INVALIDPARAMS;
  if (!EnsureContext()) return DDERR_GENERIC;
  struct Entry {
    const GUID* guid;
    const char* name;
    const char* description;
  } entries[] = {
      {&IID_IDirect3DRGBDevice, "RGB Emulation", "Software rasteriser (no dot-product blending)"},
      {&IID_IDirect3DHALDevice, "Direct3D HAL", GlRenderer()},
      {&IID_IDirect3DTnLHalDevice, "Direct3D T&L HAL", GlRenderer()},
  };
  for (const Entry& e : entries) {
    D3DDEVICEDESC7 d;
    FillDeviceDesc(*e.guid, &d);
    char name[64], description[256];
    snprintf(name, sizeof(name), "%s", e.name);
    snprintf(description, sizeof(description), "%s", e.description);
    if (callback(description, name, &d, context) == D3DENUMRET_CANCEL) break;
  }
  return D3D_OK;
}

HRESULT Direct3D::EnumZBufferFormats(REFCLSID guid, LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) {
  if (!callback) return DDERR_INVALIDPARAMS;
  if (!KnownDevice(guid)) return DDERR_INVALIDPARAMS;
  DDPIXELFORMAT formats[3] = {};
  formats[0].dwFlags = DDPF_ZBUFFER;
  formats[0].dwZBufferBitDepth = 16;
  formats[0].dwZBitMask = 0xFFFF;
  formats[1].dwFlags = DDPF_ZBUFFER | DDPF_STENCILBUFFER;
  formats[1].dwZBufferBitDepth = 24;
  formats[1].dwStencilBitDepth = 8;
  formats[1].dwZBitMask = 0xFFFFFF00;
  formats[1].dwStencilBitMask = 0x000000FF;
  formats[2].dwFlags = DDPF_ZBUFFER;
  formats[2].dwZBufferBitDepth = 32;
  formats[2].dwZBitMask = 0xFFFFFFFF;
  for (DDPIXELFORMAT& f : formats) {
    f.dwSize = sizeof(f);
    DDPIXELFORMAT copy = f;
    if (callback(&copy, context) == D3DENUMRET_CANCEL) break;
  }
  return D3D_OK;
}

HRESULT Direct3D::CreateDevice(REFCLSID guid, LPDIRECTDRAWSURFACE7 target, LPDIRECT3DDEVICE7* out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  Surface* s = AsSurface(target);
  if (!s || !KnownDevice(guid)) return DDERR_INVALIDPARAMS;
  if (!s->IsRenderTarget() || !(s->desc.ddsCaps.dwCaps & (DDSCAPS_3DDEVICE | DDSCAPS_PRIMARYSURFACE | DDSCAPS_BACKBUFFER)))
    return DDERR_INVALIDCAPS;
  if (s->lost) return DDERR_SURFACELOST;
  if (!EnsureContext()) return D3DERR_INITFAILED;
  *out = new Device(this, guid, s);
  return D3D_OK;
}

HRESULT Direct3D::CreateVertexBuffer(LPD3DVERTEXBUFFERDESC desc, LPDIRECT3DVERTEXBUFFER7* out, DWORD) {
  if (!desc || !out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  FvfLayout l;
  if (!FvfDecode(desc->dwFVF, &l) || !l.stride || l.position < 0) return D3DERR_INVALIDVERTEXFORMAT;
  if (desc->dwNumVertices == 0 || desc->dwNumVertices > (1u << 24)) return DDERR_INVALIDPARAMS;
  if (!EnsureContext()) return D3DERR_VBUF_CREATE_FAILED;
  *out = new VertexBuffer(*desc);
  return D3D_OK;
}

// ---------------------------------------------------------------- matrices

static void Mul(const D3DMATRIX& a, const D3DMATRIX& b, D3DMATRIX* r) {
  const float* x = &a._11;
  const float* y = &b._11;
  float o[16];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      o[i * 4 + j] = x[i * 4] * y[j] + x[i * 4 + 1] * y[4 + j] + x[i * 4 + 2] * y[8 + j] + x[i * 4 + 3] * y[12 + j];
  memcpy(&r->_11, o, sizeof(o));
}

static D3DMATRIX Identity() {
  D3DMATRIX m = {};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

// Inverse of the upper 3x3 (row-major); identity when singular.
static void Inverse3(const D3DMATRIX& m, float* out) {
  float a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
  float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  float det = a * A + b * B + c * C;
  if (std::fabs(det) < 1e-20f) {
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(out, id, sizeof(id));
    return;
  }
  float k = 1.0f / det;
  out[0] = A * k, out[1] = -(b * i - c * h) * k, out[2] = (b * f - c * e) * k;
  out[3] = B * k, out[4] = (a * i - c * g) * k, out[5] = -(a * f - c * d) * k;
  out[6] = C * k, out[7] = -(a * h - b * g) * k, out[8] = (a * e - b * d) * k;
}

// ---------------------------------------------------------------- device lifetime

Device::Device(Direct3D* d, const GUID& g, Surface* t) : d3d(d), guid(g), target(t) {
  d3d->AddRef();
  target->AddRef();
  Counters().liveObjects++;
  memset(rs, 0, sizeof(rs));
  memset(tss, 0, sizeof(tss));
  rs[D3DRENDERSTATE_ZENABLE] = target->AttachedZ() ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRENDERSTATE_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRENDERSTATE_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRENDERSTATE_ZWRITEENABLE] = TRUE;
  rs[D3DRENDERSTATE_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRENDERSTATE_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRENDERSTATE_CULLMODE] = D3DCULL_CCW;
  rs[D3DRENDERSTATE_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRENDERSTATE_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRENDERSTATE_STENCILFAIL] = rs[D3DRENDERSTATE_STENCILZFAIL] = rs[D3DRENDERSTATE_STENCILPASS] =
      D3DSTENCILOP_KEEP;
  rs[D3DRENDERSTATE_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRENDERSTATE_STENCILMASK] = rs[D3DRENDERSTATE_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRENDERSTATE_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRENDERSTATE_CLIPPING] = TRUE;
  rs[D3DRENDERSTATE_LIGHTING] = TRUE;
  rs[D3DRENDERSTATE_COLORVERTEX] = TRUE;
  rs[D3DRENDERSTATE_LOCALVIEWER] = TRUE;
  rs[D3DRENDERSTATE_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRENDERSTATE_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRENDERSTATE_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRENDERSTATE_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  for (int s = 0; s < 8; s++) {
    DWORD* t = tss[s];
    t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_TEXCOORDINDEX] = (DWORD)s;
    t[D3DTSS_ADDRESS] = t[D3DTSS_ADDRESSU] = t[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
    t[D3DTSS_MAGFILTER] = D3DTFG_POINT;
    t[D3DTSS_MINFILTER] = D3DTFN_POINT;
    t[D3DTSS_MIPFILTER] = D3DTFP_NONE;
    t[D3DTSS_MAXANISOTROPY] = 1;
    samplerDirty[s] = true;
  }
  world = view = proj = Identity();
  viewport = {0, 0, target->desc.dwWidth, target->desc.dwHeight, 0.0f, 1.0f};
  memset(&material, 0, sizeof(material));
  glGenSamplers(8, samplers);
}

Device::~Device() {
  Counters().liveObjects--;
  for (Surface*& t : textures)
    if (t) t->Release(), t = nullptr;
  for (auto& p : programs) {
    if (Shadow().program == p.second.id) GlUseProgram(0);
    glDeleteProgram(p.second.id);
  }
  for (int s = 0; s < 8; s++)
    if (Shadow().sampler[s] == samplers[s]) GlBindSampler((GLuint)s, 0);
  glDeleteSamplers(8, samplers);
  target->Release();
  d3d->Release();
}

HRESULT Device::QueryInterface(REFIID riid, LPVOID* object) {
  if (!object) return DDERR_INVALIDPARAMS;
  if (riid == IID_IDirect3DDevice7 || riid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IDirect3DDevice7*>(this);
    return D3D_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG Device::AddRef() { return ++refs_; }
ULONG Device::Release() {
  ULONG n = --refs_;
  if (!n) delete this;
  return n;
}

// ---------------------------------------------------------------- queries

HRESULT Device::GetCaps(LPD3DDEVICEDESC7 desc) {
  if (!desc) return DDERR_INVALIDPARAMS;
  FillDeviceDesc(guid, desc);
  return D3D_OK;
}

HRESULT Device::EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) {
  if (!callback) return DDERR_INVALIDPARAMS;
  std::vector<DDPIXELFORMAT> list;
  list.push_back(MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F, 0));
  list.push_back(MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F, 0));
  list.push_back(MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000));
  list.push_back(MakeRgbFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000));
  list.push_back(MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000));
  list.push_back(MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0));
  DDPIXELFORMAT p = {};
  p.dwSize = sizeof(p);
  p.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
  p.dwRGBBitCount = 8;
  list.push_back(p);
  DDPIXELFORMAT l = {};
  l.dwSize = sizeof(l);
  l.dwFlags = DDPF_LUMINANCE;
  l.dwLuminanceBitCount = 8;
  l.dwLuminanceBitMask = 0xFF;
  list.push_back(l);
  l.dwFlags = DDPF_LUMINANCE | DDPF_ALPHAPIXELS;
  l.dwLuminanceBitCount = 16;
  l.dwLuminanceAlphaBitMask = 0xFF00;
  list.push_back(l);
  // SANDVALE_NO_DXT=1 plays a device without texture compression.
  const char* noDxt = getenv("SANDVALE_NO_DXT");
  bool dxt = !(noDxt && strcmp(noDxt, "1") == 0);
  for (DWORD cc : {FOURCC_DXT1, FOURCC_DXT2, FOURCC_DXT3, FOURCC_DXT4, FOURCC_DXT5}) {
    if (!dxt) break;
    DDPIXELFORMAT d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDPF_FOURCC;
    d.dwFourCC = cc;
    list.push_back(d);
  }
  for (DDPIXELFORMAT& f : list)
    if (callback(&f, context) == D3DENUMRET_CANCEL) break;
  return D3D_OK;
}

HRESULT Device::GetDirect3D(LPDIRECT3D7* out) {
  if (!out) return DDERR_INVALIDPARAMS;
  d3d->AddRef();
  *out = d3d;
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  if (inScene) return D3DERR_SCENE_IN_SCENE;
  inScene = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!inScene) return D3DERR_SCENE_NOT_IN_SCENE;
  inScene = false;
  // Drawing straight into a primary (single buffering) shows at once.
  if (target->IsPrimary() && target->dd->PresentWindow()) target->PresentTo(target->dd->PresentWindow(), nullptr, nullptr, 0);
  return D3D_OK;
}

HRESULT Device::SetRenderTarget(LPDIRECTDRAWSURFACE7 surface, DWORD) {
  Surface* s = AsSurface(surface);
  if (!s) return DDERR_INVALIDPARAMS;
  if (!s->IsRenderTarget()) return DDERR_INVALIDCAPS;
  s->AddRef();
  target->Release();
  target = s;
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(LPDIRECTDRAWSURFACE7* out) {
  if (!out) return DDERR_INVALIDPARAMS;
  target->AddRef();
  *out = target;
  return D3D_OK;
}

// ---------------------------------------------------------------- state

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX m) {
  if (!m) return DDERR_INVALIDPARAMS;
  switch (type) {
    case D3DTRANSFORMSTATE_WORLD: world = *m; break;
    case D3DTRANSFORMSTATE_VIEW:
      view = *m;
      gen[kUniLights]++;
      break;
    case D3DTRANSFORMSTATE_PROJECTION: proj = *m; break;
    default: return D3D_OK;  // texture transforms are not used
  }
  matricesDirty = true;
  gen[kUniTransform]++;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX m) {
  if (!m) return DDERR_INVALIDPARAMS;
  switch (type) {
    case D3DTRANSFORMSTATE_WORLD: *m = world; break;
    case D3DTRANSFORMSTATE_VIEW: *m = view; break;
    case D3DTRANSFORMSTATE_PROJECTION: *m = proj; break;
    default: *m = Identity(); break;
  }
  return D3D_OK;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX m) {
  if (!m) return DDERR_INVALIDPARAMS;
  D3DMATRIX cur, r;
  GetTransform(type, &cur);
  Mul(*m, cur, &r);
  return SetTransform(type, &r);
}

HRESULT Device::SetViewport(LPD3DVIEWPORT7 vp) {
  if (!vp || !vp->dwWidth || !vp->dwHeight) return DDERR_INVALIDPARAMS;
  if (vp->dwX + vp->dwWidth > target->desc.dwWidth || vp->dwY + vp->dwHeight > target->desc.dwHeight)
    return DDERR_INVALIDPARAMS;
  viewport = *vp;
  gen[kUniViewport]++;
  return D3D_OK;
}

HRESULT Device::GetViewport(LPD3DVIEWPORT7 vp) {
  if (!vp) return DDERR_INVALIDPARAMS;
  *vp = viewport;
  return D3D_OK;
}

HRESULT Device::SetMaterial(LPD3DMATERIAL7 m) {
  if (!m) return DDERR_INVALIDPARAMS;
  material = *m;
  gen[kUniMaterial]++;
  return D3D_OK;
}

HRESULT Device::GetMaterial(LPD3DMATERIAL7 m) {
  if (!m) return DDERR_INVALIDPARAMS;
  *m = material;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, LPD3DLIGHT7 light) {
  if (!light || index >= 4096) return DDERR_INVALIDPARAMS;
  if (light->dltType < D3DLIGHT_POINT || light->dltType > D3DLIGHT_DIRECTIONAL) return DDERR_INVALIDPARAMS;
  if (lights.size() <= index) lights.resize(index + 1);
  DeviceLight& l = lights[index];
  l.light = *light;
  l.set = true;
  gen[kUniLights]++;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, LPD3DLIGHT7 light) {
  if (!light || index >= lights.size() || !lights[index].set) return DDERR_INVALIDPARAMS;
  *light = lights[index].light;
  return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  if (index >= 4096) return DDERR_INVALIDPARAMS;
  if (lights.size() <= index) lights.resize(index + 1);
  DeviceLight& l = lights[index];
  if (!l.set) {
    // Enabling a light never set gives a white directional light.
    memset(&l.light, 0, sizeof(l.light));
    l.light.dltType = D3DLIGHT_DIRECTIONAL;
    l.light.dcvDiffuse = {1, 1, 1, 0};
    l.light.dvDirection = {0, 0, 1};
    l.set = true;
  }
  bool e = enable != FALSE;
  if (l.enabled != e) {
    l.enabled = e;
    keyDirty = true;
    gen[kUniLights]++;
  }
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  if (!enable || index >= lights.size() || !lights[index].set) return DDERR_INVALIDPARAMS;
  *enable = lights[index].enabled ? TRUE : FALSE;
  return D3D_OK;
}

// Render states whose value changes the generated program.
static bool ShapesProgram(D3DRENDERSTATETYPE s) {
  switch (s) {
    case D3DRENDERSTATE_LIGHTING:
    case D3DRENDERSTATE_COLORVERTEX:
    case D3DRENDERSTATE_SPECULARENABLE:
    case D3DRENDERSTATE_LOCALVIEWER:
    case D3DRENDERSTATE_NORMALIZENORMALS:
    case D3DRENDERSTATE_DIFFUSEMATERIALSOURCE:
    case D3DRENDERSTATE_SPECULARMATERIALSOURCE:
    case D3DRENDERSTATE_AMBIENTMATERIALSOURCE:
    case D3DRENDERSTATE_EMISSIVEMATERIALSOURCE:
    case D3DRENDERSTATE_SHADEMODE:
    case D3DRENDERSTATE_ALPHATESTENABLE:
    case D3DRENDERSTATE_ALPHAFUNC: return true;
    default: return false;
  }
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if ((unsigned)state >= D3DRENDERSTATE_COUNT) return DDERR_INVALIDPARAMS;
  if (rs[state] == value) return D3D_OK;
  rs[state] = value;
  if (ShapesProgram(state)) keyDirty = true;
  if (state == D3DRENDERSTATE_AMBIENT) gen[kUniLights]++;
  if (state == D3DRENDERSTATE_TEXTUREFACTOR || state == D3DRENDERSTATE_ALPHAREF) gen[kUniColours]++;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, LPDWORD value) {
  if (!value || (unsigned)state >= D3DRENDERSTATE_COUNT) return DDERR_INVALIDPARAMS;
  *value = rs[state];
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, LPDIRECTDRAWSURFACE7* out) {
  if (!out || stage >= 8) return DDERR_INVALIDPARAMS;
  *out = textures[stage];
  if (textures[stage]) textures[stage]->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) {
  if (stage >= 8) return DDERR_INVALIDPARAMS;
  Surface* s = AsSurface(texture);
  if (s == textures[stage]) return D3D_OK;
  if (s && !s->IsTexture() && !s->IsRenderTarget()) return DDERR_INVALIDPARAMS;
  bool wasCube = textures[stage] && textures[stage]->TextureRoot()->IsCube();
  bool isCube = s && s->TextureRoot()->IsCube();
  if (!textures[stage] || !s || wasCube != isCube) keyDirty = true;
  if (s) s->AddRef();
  if (textures[stage]) textures[stage]->Release();
  textures[stage] = s;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, LPDWORD value) {
  if (!value || stage >= 8 || (unsigned)state >= D3DTSS_COUNT) return DDERR_INVALIDPARAMS;
  *value = tss[stage][state];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value) {
  if (stage >= 8 || (unsigned)state >= D3DTSS_COUNT) return DDERR_INVALIDPARAMS;
  DWORD* t = tss[stage];
  if (state == D3DTSS_ADDRESS) {
    t[D3DTSS_ADDRESSU] = t[D3DTSS_ADDRESSV] = value;
    samplerDirty[stage] = true;
  }
  if (t[state] == value) return D3D_OK;
  t[state] = value;
  switch (state) {
    case D3DTSS_COLOROP:
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAOP:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_TEXCOORDINDEX: keyDirty = true; break;
    case D3DTSS_ADDRESSU:
    case D3DTSS_ADDRESSV:
    case D3DTSS_MAGFILTER:
    case D3DTSS_MINFILTER:
    case D3DTSS_MIPFILTER:
    case D3DTSS_MIPMAPLODBIAS:
    case D3DTSS_MAXMIPLEVEL:
    case D3DTSS_BORDERCOLOR: samplerDirty[stage] = true; break;
    default: break;
  }
  return D3D_OK;
}

HRESULT Device::ValidateDevice(LPDWORD passes) {
  if (passes) *passes = 1;
  return D3D_OK;
}

// ---------------------------------------------------------------- Clear

HRESULT Device::Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR colour, D3DVALUE z, DWORD stencil) {
  if (target->lost) return DDERR_SURFACELOST;
  Surface* zb = target->AttachedZ();
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !zb) return D3DERR_ZBUFFER_NOTPRESENT;
  if ((flags & D3DCLEAR_STENCIL) && !(zb->desc.ddpfPixelFormat.dwFlags & DDPF_STENCILBUFFER))
    return D3DERR_STENCILBUFFER_NOTPRESENT;
  BindTarget();
  GLbitfield bits = 0;
  if (flags & D3DCLEAR_TARGET) {
    bits |= GL_COLOR_BUFFER_BIT;
    glClearColor(RGBA_GETRED(colour) / 255.0f, RGBA_GETGREEN(colour) / 255.0f, RGBA_GETBLUE(colour) / 255.0f,
                 RGBA_GETALPHA(colour) / 255.0f);
  }
  if (flags & D3DCLEAR_ZBUFFER) {
    bits |= GL_DEPTH_BUFFER_BIT;
    glClearDepth(z);
    GlDepth(Shadow().depthTest, GL_TRUE, Shadow().depthFunc);
  }
  if (flags & D3DCLEAR_STENCIL) {
    bits |= GL_STENCIL_BUFFER_BIT;
    glClearStencil((GLint)stencil);
    GLShadow& s = Shadow();
    GlStencil(s.stencilTest, s.stencilFunc, s.stencilRef, s.stencilMask, 0xFF, s.stencilFail, s.stencilZFail,
              s.stencilPass);
  }
  if (!bits) return D3D_OK;
  LONG vx0 = (LONG)viewport.dwX, vy0 = (LONG)viewport.dwY;
  LONG vx1 = vx0 + (LONG)viewport.dwWidth, vy1 = vy0 + (LONG)viewport.dwHeight;
  D3DRECT whole = {vx0, vy0, vx1, vy1};
  if (!count || !rects) count = 1, rects = &whole;
  for (DWORD i = 0; i < count; i++) {
    LONG x0 = std::max(rects[i].x1, vx0), y0 = std::max(rects[i].y1, vy0);
    LONG x1 = std::min(rects[i].x2, vx1), y1 = std::min(rects[i].y2, vy1);
    if (x1 <= x0 || y1 <= y0) continue;
    GlScissor(x0, y0, x1 - x0, y1 - y0);
    glClear(bits);
  }
  target->MarkRendered();
  return D3D_OK;
}

// ---------------------------------------------------------------- Load

static HRESULT CopyLevel(Surface* dst, Surface* src) {
  if (dst->desc.dwWidth != src->desc.dwWidth || dst->desc.dwHeight != src->desc.dwHeight) return DDERR_INVALIDPARAMS;
  src->SyncToCpu();
  dst->SyncToCpu();
  const DDPIXELFORMAT& a = dst->desc.ddpfPixelFormat;
  const DDPIXELFORMAT& b = src->desc.ddpfPixelFormat;
  if (memcmp(&a, &b, sizeof(a)) == 0 || (FormatIsDxt(a) && FormatIsDxt(b) && a.dwFourCC == b.dwFourCC)) {
    if (FormatIsDxt(a)) {
      memcpy(dst->bytes.data(), src->bytes.data(), std::min(dst->bytes.size(), src->bytes.size()));
    } else {
      size_t row = std::min<size_t>((size_t)dst->pitch, (size_t)src->pitch);
      for (DWORD y = 0; y < dst->desc.dwHeight; y++)
        memcpy(&dst->bytes[(size_t)y * dst->pitch], &src->bytes[(size_t)y * src->pitch], row);
    }
    dst->cpuDirty = true;
    dst->TextureRoot()->cpuDirty = true;
    return D3D_OK;
  }
  return dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr);
}

static HRESULT CopyChain(Surface* dst, Surface* src) {
  Surface* root = dst->TextureRoot();
  int copied = 0;
  Surface* d = dst;
  for (; d && src; d = d->nextMip, src = src->nextMip, copied++) {
    HRESULT hr = CopyLevel(d, src);
    if (FAILED(hr)) return hr;
  }
  root->loadedLevels = d ? copied : 0;
  return D3D_OK;
}

HRESULT Device::Load(LPDIRECTDRAWSURFACE7 destSurface, LPPOINT, LPDIRECTDRAWSURFACE7 sourceSurface, LPRECT,
                     DWORD flags) {
  Surface* dst = AsSurface(destSurface);
  Surface* src = AsSurface(sourceSurface);
  if (!dst || !src) return DDERR_INVALIDPARAMS;
  if (dst->lost || src->lost) return DDERR_SURFACELOST;
  if (src->palette && !dst->palette) dst->SetPalette(src->palette);
  if (src->IsCube() && dst->IsCube()) {
    DWORD wanted = flags & DDSCAPS2_CUBEMAP_ALLFACES;
    if (!wanted) wanted = DDSCAPS2_CUBEMAP_ALLFACES;
    Surface* sr = src->TextureRoot();
    Surface* dr = dst->TextureRoot();
    for (int f = 0; f < 6; f++) {
      if (!(wanted & (DDSCAPS2_CUBEMAP_POSITIVEX << f)) || !sr->faces[f] || !dr->faces[f]) continue;
      HRESULT hr = CopyChain(dr->faces[f], sr->faces[f]);
      if (FAILED(hr)) return hr;
    }
    dr->cpuDirty = true;
    return D3D_OK;
  }
  return CopyChain(dst, src);
}

// ---------------------------------------------------------------- draw preparation

void Device::UpdateMatrices() {
  if (!matricesDirty) return;
  matricesDirty = false;
  D3DMATRIX wvm, all;
  Mul(world, view, &wvm);
  Mul(wvm, proj, &all);
  memcpy(wv, &wvm._11, sizeof(wv));
  memcpy(wvp, &all._11, sizeof(wvp));
  Inverse3(wvm, nrm);
}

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
                     DWORD vertexCount, const WORD* indices, DWORD indexCount) {
  if (!vertexCount) return D3D_OK;
  if (!Prepare(fvf, l)) return target->lost ? DDERR_SURFACELOST : D3DERR_INVALIDVERTEXFORMAT;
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
    size_t off = RingIndices(indices, indexCount);
    glDrawElementsBaseVertex(mode, (GLsizei)indexCount, GL_UNSIGNED_SHORT, (const void*)off, base);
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
  return Draw(mode, fvf, l, nullptr, (const BYTE*)vertices, 0, count, nullptr, 0);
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
  for (DWORD i = 0; i < indexCount; i++)
    if (indices[i] >= vertexCount) return DDERR_INVALIDPARAMS;
  return Draw(mode, fvf, l, nullptr, (const BYTE*)vertices, 0, vertexCount, indices, indexCount);
}

HRESULT Device::DrawPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start, DWORD count, DWORD) {
  GLenum mode;
  VertexBuffer* vb = static_cast<VertexBuffer*>(buffer);
  if (!vb || !PrimitiveMode(type, &mode)) return DDERR_INVALIDPARAMS;
  if (vb->locked) return D3DERR_VERTEXBUFFERLOCKED;
  if (start + count > vb->desc.dwNumVertices) return DDERR_INVALIDPARAMS;
  if (vb->desc.dwFVF != lastFvf) lastLayout = vb->layout;
  return Draw(mode, vb->desc.dwFVF, vb->layout, vb, nullptr, start, count, nullptr, 0);
}

HRESULT Device::DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start,
                                       DWORD vertexCount, LPWORD indices, DWORD indexCount, DWORD) {
  GLenum mode;
  VertexBuffer* vb = static_cast<VertexBuffer*>(buffer);
  if (!vb || !indices || !PrimitiveMode(type, &mode)) return DDERR_INVALIDPARAMS;
  if (vb->locked) return D3DERR_VERTEXBUFFERLOCKED;
  if (start + vertexCount > vb->desc.dwNumVertices) return DDERR_INVALIDPARAMS;
  // Indices past the range would make GL read outside the buffer.
  for (DWORD i = 0; i < indexCount; i++)
    if (indices[i] >= vertexCount) return DDERR_INVALIDPARAMS;
  if (vb->desc.dwFVF != lastFvf) lastLayout = vb->layout;
  return Draw(mode, vb->desc.dwFVF, vb->layout, vb, nullptr, start, vertexCount, indices, indexCount);
}

// ---------------------------------------------------------------- ProcessVertices support

void Device::TransformToScreen(const float* in, float* out, DWORD* clip) {
  UpdateMatrices();
  const float* m = wvp;
  float x = in[0] * m[0] + in[1] * m[4] + in[2] * m[8] + m[12];
  float y = in[0] * m[1] + in[1] * m[5] + in[2] * m[9] + m[13];
  float z = in[0] * m[2] + in[1] * m[6] + in[2] * m[10] + m[14];
  float w = in[0] * m[3] + in[1] * m[7] + in[2] * m[11] + m[15];
  DWORD c = 0;
  if (x < -w) c |= D3DCLIP_LEFT;
  if (x > w) c |= D3DCLIP_RIGHT;
  if (y > w) c |= D3DCLIP_TOP;
  if (y < -w) c |= D3DCLIP_BOTTOM;
  if (z < 0) c |= D3DCLIP_FRONT;
  if (z > w) c |= D3DCLIP_BACK;
  if (clip) *clip = c;
  float rhw = std::fabs(w) > 1e-20f ? 1.0f / w : 0.0f;
  out[0] = (float)viewport.dwX + (1.0f + x * rhw) * 0.5f * (float)viewport.dwWidth;
  out[1] = (float)viewport.dwY + (1.0f - y * rhw) * 0.5f * (float)viewport.dwHeight;
  out[2] = viewport.dvMinZ + z * rhw * (viewport.dvMaxZ - viewport.dvMinZ);
  out[3] = rhw;
}

// ---------------------------------------------------------------- stream ring

static StreamRing g_ring;

StreamRing& Ring() {
  if (!g_ring.vbo) {
    glGenBuffers(1, &g_ring.vbo);
    glGenBuffers(1, &g_ring.ibo);
    glBindBuffer(GL_COPY_WRITE_BUFFER, g_ring.vbo);
    glBufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)kRingVertexBytes, nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_COPY_WRITE_BUFFER, g_ring.ibo);
    glBufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)kRingIndexBytes, nullptr, GL_STREAM_DRAW);
    g_ring.vboSize = kRingVertexBytes;
    g_ring.iboSize = kRingIndexBytes;
  }
  return g_ring;
}

GLint RingVertices(const BYTE* data, size_t bytes, int stride) {
  StreamRing& r = Ring();
  size_t pos = (r.vboPos + stride - 1) / stride * stride;
  glBindBuffer(GL_COPY_WRITE_BUFFER, r.vbo);
  if (bytes > r.vboSize) bytes = r.vboSize / stride * stride;  // larger draws are cut (never seen)
  if (pos + bytes > r.vboSize) {
    glBufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)r.vboSize, nullptr, GL_STREAM_DRAW);
    pos = 0;
  }
  glBufferSubData(GL_COPY_WRITE_BUFFER, (GLintptr)pos, (GLsizeiptr)bytes, data);
  r.vboPos = pos + bytes;
  return (GLint)(pos / stride);
}

size_t RingIndices(const WORD* indices, size_t count) {
  StreamRing& r = Ring();
  size_t bytes = count * sizeof(WORD);
  size_t pos = (r.iboPos + 3) & ~(size_t)3;
  glBindBuffer(GL_COPY_WRITE_BUFFER, r.ibo);
  if (pos + bytes > r.iboSize) {
    glBufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)r.iboSize, nullptr, GL_STREAM_DRAW);
    pos = 0;
  }
  glBufferSubData(GL_COPY_WRITE_BUFFER, (GLintptr)pos, (GLsizeiptr)bytes, indices);
  r.iboPos = pos + bytes;
  return pos;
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
