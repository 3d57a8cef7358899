// The Direct3D object and device: enumeration, capabilities, the full
// fixed-function state, clears, texture loads and the matrices the draws
// and ProcessVertices use. Drawing itself is in d3d_draw.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/d3d_internal.h"

namespace svgfx {

// ---------------------------------------------------------------- Direct3D object

class Direct3D : public IDirect3D7 {
 public:
  // The object holds a reference on its DirectDraw, so dd stays valid for as long as a Direct3D or
  // a Device made from it is alive. The destructor gives the reference back and lowers the live
  // object count raised here.
  explicit Direct3D(DirectDraw* d) : dd(d) {
    dd->AddRef();
    Counters().liveObjects++;
  }
  ~Direct3D() override {
    dd->Release();
    Counters().liveObjects--;
  }
  // A successful query hands out a counted reference that the caller must release. Asking for
  // IID_IDirectDraw7 is passed on to the owning DirectDraw, which is how a caller gets back from
  // Direct3D to the object it came from. An unknown id leaves null in *object.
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
    // The count is copied before the delete, because refs_ is gone once the object is destroyed.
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
  // The count starts at 1, which is the reference the caller of CreateDirect3D receives and must
  // release.
  ULONG refs_ = 1;
};

IDirect3D7* CreateDirect3D(DirectDraw* dd) { return new Direct3D(dd); }

// The MMX, reference and null device ids declared in the header are not accepted, so CreateDevice
// and EnumZBufferFormats refuse them with DDERR_INVALIDPARAMS.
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
    // The whole string must be a number: "4" gives 4, while "4x" stops before the terminator and
    // "9" is out of range, so both of those print the message and leave the limit at 8.
    if (end && *end == 0 && n >= 1 && n <= 8) return (WORD)n;
    fprintf(stderr, "SANDVALE_MAX_TEXTURES=%s ignored: expected a number from 1 to 8\n", e);
  }
  return 8;
}

// EnumDevices and Device::GetCaps both fill their description here, so what a program sees while
// choosing a device matches what the created device reports. The structure is cleared first, so a
// field not set below reads as zero.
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
  // The line capabilities are a copy of the triangle ones, so this has to stay after the last
  // change to t.
  d->dpcLineCaps = t;
  d->dwDeviceRenderBitDepth = DDBD_16 | DDBD_32;
  d->dwDeviceZBufferBitDepth = DDBD_16 | DDBD_24 | DDBD_32;
  d->dwMinTextureWidth = d->dwMinTextureHeight = 1;
  DWORD maxSize = (DWORD)Gpu().Caps().maxTextureSize;
  // The software device caps its texture size at 2048. With a GPU limit of 16384 the HAL devices
  // report 16384 and the RGB device 2048; with a limit of 1024 they all report 1024.
  d->dwMaxTextureWidth = d->dwMaxTextureHeight = hal ? maxSize : std::min<DWORD>(maxSize, 2048);
  d->dwMaxTextureRepeat = 8192;
  d->dwMaxTextureAspectRatio = 0;
  d->dwMaxAnisotropy = 1;
  d->dvGuardBandLeft = d->dvGuardBandTop = -4096.0f;
  d->dvGuardBandRight = d->dvGuardBandBottom = 4096.0f;
  d->dwStencilCaps = 0xFF;
  // The low word of this field is the number of texture coordinate sets a vertex may carry, and
  // the flag is combined into the bits above it.
  d->dwFVFCaps = 8 | D3DFVFCAPS_DONOTSTRIPELEMENTS;
  // Every operation the cascade implements; the software device leaves out
  // the dot product, as software rasterisers did.
  DWORD ops = 0;
  // Operation n is reported as bit n - 1, the layout of the D3DTEXOPCAPS flags, so D3DTOP_DISABLE
  // with value 1 becomes bit 0. The dot product lies outside this range and is added separately
  // for the HAL devices.
  for (DWORD op = D3DTOP_DISABLE; op <= D3DTOP_MODULATEINVCOLOR_ADDALPHA; op++)
    if (op != D3DTOP_PREMODULATE) ops |= 1u << (op - 1);
  if (hal) ops |= D3DTEXOPCAPS_DOTPRODUCT3;
  d->dwTextureOpCaps = ops;
  d->wMaxTextureBlendStages = 8;
  // Only the number of textures follows the environment setting. A program must read both this
  // field and the stage count, since 2 textures with 8 stages is a possible answer.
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
  // The context has to exist before the table is built, because the renderer name and the texture
  // limit come from the GPU's capabilities.
  if (!EnsureContext()) return DDERR_GENERIC;
  struct Entry {
    const GUID* guid;
    const char* name;
    const char* description;
  } entries[] = {
      {&IID_IDirect3DRGBDevice, "RGB Emulation", "Software rasteriser (no dot-product blending)"},
      {&IID_IDirect3DHALDevice, "Direct3D HAL", Gpu().Caps().renderer},
      {&IID_IDirect3DTnLHalDevice, "Direct3D T&L HAL", Gpu().Caps().renderer},
  };
  for (const Entry& e : entries) {
    D3DDEVICEDESC7 d;
    FillDeviceDesc(*e.guid, &d);
    // The callback takes writable strings, so it gets local copies made afresh for each device. A
    // renderer name longer than 255 characters is cut off by snprintf, not written past the
    // buffer.
    char name[64], description[256];
    snprintf(name, sizeof(name), "%s", e.name);
    snprintf(description, sizeof(description), "%s", e.description);
    // Cancelling ends the enumeration early but is not an error; the method still returns D3D_OK.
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
  // This is the only format offered with a stencil: depth fills the upper 24 bits of the mask and
  // stencil the low 8. A caller that wants stencil shadows has to pick this entry.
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
    // The callback receives a copy, so anything it writes there cannot alter the table.
    DDPIXELFORMAT copy = f;
    if (callback(&copy, context) == D3DENUMRET_CANCEL) break;
  }
  return D3D_OK;
}

// Once out is known to be valid it is set to null, so the later failures leave the caller with a
// null device. The target must be a render target with a 3D device, primary or back buffer
// capability, and must not be lost. The new Device takes its own references to this object and the
// surface.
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
  // A vertex format is accepted only if it decodes, has a size and contains a position, because
  // drawing and ProcessVertices start from the position.
  if (!FvfDecode(desc->dwFVF, &l) || !l.stride || l.position < 0) return D3DERR_INVALIDVERTEXFORMAT;
  // The count must lie between 1 and 16777216 (1 << 24) vertices; zero is refused too.
  if (desc->dwNumVertices == 0 || desc->dwNumVertices > (1u << 24)) return DDERR_INVALIDPARAMS;
  if (!EnsureContext()) return D3DERR_VBUF_CREATE_FAILED;
  *out = new VertexBuffer(*desc);
  return D3D_OK;
}

// ---------------------------------------------------------------- matrices

static void Mul(const D3DMATRIX& a, const D3DMATRIX& b, D3DMATRIX* r) {
  const float* x = &a._11;
  const float* y = &b._11;
  // The product is built in a local array and copied out at the end, so r may be the same matrix
  // as a or b. Vectors are rows here, so in a times b the transform a is applied first.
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
  // The result is the matrix of cofactors divided by the determinant. For a diagonal of 2, 4, 5
  // the determinant is 40 and the output diagonal is 20/40, 10/40, 8/40, that is 0.5, 0.25, 0.2.
  float a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
  float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  float det = a * A + b * B + c * C;
  // A world matrix that flattens an axis to zero has no inverse. Returning the identity avoids a
  // division by zero and keeps infinities out of the normal matrix.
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

// ---------------------------------------------------------------- texture order

static const size_t kTextureOrderLength = 4096;  // changes of a scene remembered
// The distance is a trade-off: a fetch started too late does not finish before the surface is
// used, and one started too early may be evicted again.
static const size_t kTextureOrderAhead = 2;      // how many changes ahead a texture is fetched

void TextureOrder::Note(const void* surface) {
  // When the list is full, further changes are neither recorded nor fetched ahead. That loses only
  // the speed-up, as the list has no effect on what is drawn.
  if (count >= surfaces.size()) return;
  // The slot two ahead has not been overwritten yet, so it still holds what an earlier pass
  // through the list left there. At count 5 slot 7 is prefetched and slot 5 is then replaced. This
  // works when consecutive scenes change textures in much the same order; a wrong guess, or the
  // initial null, does no harm because a prefetch does not fault.
  if (count + kTextureOrderAhead < surfaces.size()) __builtin_prefetch(surfaces[count + kTextureOrderAhead]);
  surfaces[count++] = surface;
}

// ---------------------------------------------------------------- device lifetime

Device::Device(Direct3D* d, const GUID& g, Surface* t) : d3d(d), guid(g), target(t) {
  // The device keeps its Direct3D object and its target alive through these references, and the
  // destructor gives them back.
  d3d->AddRef();
  target->AddRef();
  Counters().liveObjects++;
  memset(rs, 0, sizeof(rs));
  memset(tss, 0, sizeof(tss));
  // Depth testing starts on only if the target has a depth buffer at this moment. Attaching one
  // later does not change the state, so the caller must then set ZENABLE itself.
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
    // Only stage 0 is active at first, multiplying the texture with the incoming colour and taking
    // alpha from the texture. The other stages are disabled until a caller sets their operations.
    t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Each stage reads the texture coordinate set of its own number until told otherwise.
    t[D3DTSS_TEXCOORDINDEX] = (DWORD)s;
    t[D3DTSS_ADDRESS] = t[D3DTSS_ADDRESSU] = t[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
    t[D3DTSS_MAGFILTER] = D3DTFG_POINT;
    t[D3DTSS_MINFILTER] = D3DTFN_POINT;
    t[D3DTSS_MIPFILTER] = D3DTFP_NONE;
    t[D3DTSS_MAXANISOTROPY] = 1;
    // Marking every sampler dirty makes the first use of a stage send these defaults, whatever the
    // GPU held before.
    samplerDirty[s] = true;
  }
  world = view = proj = Identity();
  // The list gets its full length once, so Note never allocates while drawing.
  textureOrder.surfaces.assign(kTextureOrderLength, nullptr);
  viewport = {0, 0, target->desc.dwWidth, target->desc.dwHeight, 0.0f, 1.0f};
  memset(&material, 0, sizeof(material));
  memset(&uniforms, 0, sizeof(uniforms));
  for (unsigned& g : uniforms.gen) g = 1;  // ahead of every program's
}

Device::~Device() {
  Counters().liveObjects--;
  for (Surface*& t : textures)
    if (t) t->Release(), t = nullptr;
  // The generated programs belong to this device and are destroyed with it.
  programs.ForEach([](GpuProgram p) { Gpu().DestroyProgram(p); });
  target->Release();
  // The Direct3D reference goes last. It may be the final one, which also drops the DirectDraw
  // reference, so the surfaces above are released while both objects still exist.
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
  // The uncompressed formats come first, from 16-bit 565 through 555, 1555 and 4444 to 32-bit with
  // and without alpha, then the palette, luminance and compressed ones. A caller that cancels at
  // the first match gets its choice by this order.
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
  // push_back stored a copy, so l can be reused for the format with 8 bits of luminance and 8 of
  // alpha without touching the entry already in the list.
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
  // The caller receives a counted reference and has to release it; otherwise the Direct3D object
  // outlives the device.
  d3d->AddRef();
  *out = d3d;
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  // Scenes do not nest: a second BeginScene without an EndScene fails and leaves the running scene
  // and its texture order untouched.
  if (inScene) return D3DERR_SCENE_IN_SCENE;
  inScene = true;
  textureOrder.Start();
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
  // The new target is referenced before the old one is released. If both are the same surface,
  // releasing first could drop its last reference and destroy it.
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
      // A new view also outdates the light uniforms, not just the transform, so their generation
      // moves on too. Programs compare these counters to learn which uniforms to send again.
      uniforms.gen[kGpuUniLights]++;
      break;
    case D3DTRANSFORMSTATE_PROJECTION: proj = *m; break;
    default: return D3D_OK;  // texture transforms are not used
  }
  // The combined matrices are only marked here and computed by UpdateMatrices when needed, so
  // setting world, view and projection in a row costs one recomputation.
  matricesDirty = true;
  uniforms.gen[kGpuUniTransform]++;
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
  // The new matrix is applied before the current one. With a current translation of 10 along x and
  // a scale of 2 passed in, a point at x = 1 becomes 2 and then 12. Storing the result through
  // SetTransform marks the matrices and uniforms as changed.
  Mul(*m, cur, &r);
  return SetTransform(type, &r);
}

HRESULT Device::SetViewport(LPD3DVIEWPORT7 vp) {
  if (!vp || !vp->dwWidth || !vp->dwHeight) return DDERR_INVALIDPARAMS;
  // The rectangle must fit inside the current target, so when moving to a larger one
  // SetRenderTarget has to be called before SetViewport.
  if (vp->dwX + vp->dwWidth > target->desc.dwWidth || vp->dwY + vp->dwHeight > target->desc.dwHeight)
    return DDERR_INVALIDPARAMS;
  viewport = *vp;
  uniforms.gen[kGpuUniViewport]++;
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
  uniforms.gen[kGpuUniMaterial]++;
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
  // Lights are stored by index, so setting light 5 on an empty list makes six entries. The limit
  // of 4096 in the check above bounds this growth.
  if (lights.size() <= index) lights.resize(index + 1);
  DeviceLight& l = lights[index];
  l.light = *light;
  // Setting a light does not switch it on; its enabled flag stays as it was and is changed by
  // LightEnable.
  l.set = true;
  uniforms.gen[kGpuUniLights]++;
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
    // From here on the default light counts as set, so GetLight and GetLightEnable succeed for it.
    // This also happens when the call asked to disable the light.
    l.set = true;
  }
  bool e = enable != FALSE;
  // Only a real change of the flag asks for another program and new light uniforms; enabling a
  // light twice costs nothing.
  if (l.enabled != e) {
    l.enabled = e;
    keyDirty = true;
    uniforms.gen[kGpuUniLights]++;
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
  // The cast to unsigned lets one comparison refuse negative values as well as those past the end
  // of the array.
  if ((unsigned)state >= D3DRENDERSTATE_COUNT) return DDERR_INVALIDPARAMS;
  // Scenes set the same states again and again. Returning here keeps an unchanged value from
  // marking the pipeline or the program key dirty.
  if (rs[state] == value) return D3D_OK;
  rs[state] = value;
  pipelineDirty = true;
  if (ShapesProgram(state)) keyDirty = true;
  if (state == D3DRENDERSTATE_AMBIENT) uniforms.gen[kGpuUniLights]++;
  // The texture factor and the alpha reference are values passed to a program and not part of its
  // code, so a change renews the colour uniforms without choosing another program. Ambient light
  // above is handled the same way through the light uniforms.
  if (state == D3DRENDERSTATE_TEXTUREFACTOR || state == D3DRENDERSTATE_ALPHAREF) uniforms.gen[kGpuUniColours]++;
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
  // A bound texture is returned with an added reference for the caller to release; an empty stage
  // returns null and D3D_OK.
  if (textures[stage]) textures[stage]->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) {
  if (stage >= 8) return DDERR_INVALIDPARAMS;
  Surface* s = AsSurface(texture);
  // Binding the surface that is already there ends here, so neither reference counts nor the
  // texture order change.
  if (s == textures[stage]) return D3D_OK;
  textureOrder.Note(s);
  if (s && !s->IsTexture() && !s->IsRenderTarget()) return DDERR_INVALIDPARAMS;
  bool wasCube = textures[stage] && textures[stage]->TextureRoot()->IsCube();
  bool isCube = s && s->TextureRoot()->IsCube();
  // The program depends on whether a stage has a texture and whether it is a cube map, not on
  // which surface it is. Swapping one flat texture for another keeps the program; going from none
  // to one, from one to none, or between flat and cube asks for a new key.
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
    // Both directions are written before the equality test below, because ADDRESSU or ADDRESSV may
    // have been changed on its own since. After ADDRESS wrap, ADDRESSU clamp and ADDRESS wrap
    // again, the stored ADDRESS is equal, yet U still has to return to wrap.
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
    // These states decide the code of the generated program, so they dirty the key. The
    // addressing, filter, mipmap and border states below concern only the sampler of this stage.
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
  // One pass is reported whatever the stages hold, and passes may be null.
  if (passes) *passes = 1;
  return D3D_OK;
}

// ---------------------------------------------------------------- Clear

HRESULT Device::Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR colour, D3DVALUE z, DWORD stencil) {
  if (target->lost) return DDERR_SURFACELOST;
  Surface* zb = target->AttachedZ();
  // This check must come before the stencil one, which reads the format of zb without testing it
  // for null.
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !zb) return D3DERR_ZBUFFER_NOTPRESENT;
  if ((flags & D3DCLEAR_STENCIL) && !(zb->desc.ddpfPixelFormat.dwFlags & DDPF_STENCILBUFFER))
    return D3DERR_STENCILBUFFER_NOTPRESENT;
  target->SyncToGpu();  // pixels the CPU wrote through Lock come first
  unsigned what = ((flags & D3DCLEAR_TARGET) ? kGpuClearColour : 0) | ((flags & D3DCLEAR_ZBUFFER) ? kGpuClearDepth : 0) |
                  ((flags & D3DCLEAR_STENCIL) ? kGpuClearStencil : 0);
  if (!what) return D3D_OK;
  GpuTarget into = target->RenderTarget();
  LONG vx0 = (LONG)viewport.dwX, vy0 = (LONG)viewport.dwY;
  LONG vx1 = vx0 + (LONG)viewport.dwWidth, vy1 = vy0 + (LONG)viewport.dwHeight;
  D3DRECT whole = {vx0, vy0, vx1, vy1};
  // Without rectangles the whole viewport is cleared, not the whole target.
  if (!count || !rects) count = 1, rects = &whole;
  for (DWORD i = 0; i < count; i++) {
    // Each rectangle is cut to the viewport. With a viewport at 100,50 of size 200 x 100, a
    // rectangle from 0,0 to 150,80 becomes 100,50 to 150,80 and is passed on as width 50 and
    // height 30. One that lies wholly outside is skipped.
    LONG x0 = std::max(rects[i].x1, vx0), y0 = std::max(rects[i].y1, vy0);
    LONG x1 = std::min(rects[i].x2, vx1), y1 = std::min(rects[i].y2, vy1);
    if (x1 <= x0 || y1 <= y0) continue;
    Gpu().Clear(into, GpuRect{(int)x0, (int)y0, (int)(x1 - x0), (int)(y1 - y0)}, what, colour, z, stencil);
  }
  target->MarkRendered();
  return D3D_OK;
}

// ---------------------------------------------------------------- Load

static HRESULT CopyLevel(Surface* dst, Surface* src) {
  // Levels must match in size exactly; nothing is scaled.
  if (dst->desc.dwWidth != src->desc.dwWidth || dst->desc.dwHeight != src->desc.dwHeight) return DDERR_INVALIDPARAMS;
  src->SyncToCpu();
  dst->SyncToCpu();
  const DDPIXELFORMAT& a = dst->desc.ddpfPixelFormat;
  const DDPIXELFORMAT& b = src->desc.ddpfPixelFormat;
  // Equal formats are copied byte for byte. Compressed formats need only the same four-character
  // code, since it alone fixes their layout. Any other pair goes to Blt at the end, which has to
  // convert.
  if (memcmp(&a, &b, sizeof(a)) == 0 || (FormatIsDxt(a) && FormatIsDxt(b) && a.dwFourCC == b.dwFourCC)) {
    if (FormatIsDxt(a)) {
      memcpy(dst->bytes.data(), src->bytes.data(), std::min(dst->bytes.size(), src->bytes.size()));
    } else {
      // The two surfaces may pad their rows differently, so rows are copied one at a time and only
      // as far as the shorter pitch. With pitches of 260 and 256, each row copies 256 bytes.
      size_t row = std::min<size_t>((size_t)dst->pitch, (size_t)src->pitch);
      for (DWORD y = 0; y < dst->desc.dwHeight; y++)
        memcpy(&dst->bytes[(size_t)y * dst->pitch], &src->bytes[(size_t)y * src->pitch], row);
    }
    dst->cpuDirty = true;
    // The root is marked along with the level, so that a check of the root alone notices new
    // pixels in any mip level.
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
  // If the source runs out first, d still points at a level that was not filled, and the number of
  // filled ones is kept: 4 levels loaded from a source of 2 give 2. If the destination is filled
  // to its end, the value is 0, meaning no limit. A failed level returns earlier and leaves this
  // value alone.
  root->loadedLevels = d ? copied : 0;
  return D3D_OK;
}

// The point and rectangle parameters are unnamed and ignored: whole levels are copied, down the
// mip chain. Both surfaces must exist and neither may be lost.
HRESULT Device::Load(LPDIRECTDRAWSURFACE7 destSurface, LPPOINT, LPDIRECTDRAWSURFACE7 sourceSurface, LPRECT,
                     DWORD flags) {
  Surface* dst = AsSurface(destSurface);
  Surface* src = AsSurface(sourceSurface);
  if (!dst || !src) return DDERR_INVALIDPARAMS;
  if (dst->lost || src->lost) return DDERR_SURFACELOST;
  // A destination without a palette takes over the one of the source, since copied palette indices
  // mean nothing without it. A palette already set is kept.
  if (src->palette && !dst->palette) dst->SetPalette(src->palette);
  if (src->IsCube() && dst->IsCube()) {
    DWORD wanted = flags & DDSCAPS2_CUBEMAP_ALLFACES;
    // A call that names no face loads all six.
    if (!wanted) wanted = DDSCAPS2_CUBEMAP_ALLFACES;
    Surface* sr = src->TextureRoot();
    Surface* dr = dst->TextureRoot();
    for (int f = 0; f < 6; f++) {
      // The face flags are consecutive bits starting at positive x, so f = 0 tests positive x, 1
      // negative x and 2 positive y. A face missing on either side is skipped without an error.
      if (!(wanted & (DDSCAPS2_CUBEMAP_POSITIVEX << f)) || !sr->faces[f] || !dr->faces[f]) continue;
      HRESULT hr = CopyChain(dr->faces[f], sr->faces[f]);
      if (FAILED(hr)) return hr;
    }
    dr->cpuDirty = true;
    return D3D_OK;
  }
  return CopyChain(dst, src);
}

// ---------------------------------------------------------------- combined matrices

void Device::UpdateMatrices() {
  if (!matricesDirty) return;
  matricesDirty = false;
  D3DMATRIX wvm, all;
  // With row vectors the order is world, then view, then projection. The normal matrix is the
  // inverse of the upper 3x3 of world times view, stored without transposing, so whoever uses it
  // has to apply the transpose.
  Mul(world, view, &wvm);
  Mul(wvm, proj, &all);
  memcpy(wv, &wvm._11, sizeof(wv));
  memcpy(wvp, &all._11, sizeof(wvp));
  Inverse3(wvm, nrm);
}

// ---------------------------------------------------------------- ProcessVertices support

void Device::TransformToScreen(const float* in, float* out, DWORD* clip) {
  // State changes only mark the matrices, so they are brought up to date here before wvp is read.
  // The input is a position with an implied w of 1.
  UpdateMatrices();
  const float* m = wvp;
  float x = in[0] * m[0] + in[1] * m[4] + in[2] * m[8] + m[12];
  float y = in[0] * m[1] + in[1] * m[5] + in[2] * m[9] + m[13];
  float z = in[0] * m[2] + in[1] * m[6] + in[2] * m[10] + m[14];
  float w = in[0] * m[3] + in[1] * m[7] + in[2] * m[11] + m[15];
  DWORD c = 0;
  // The codes are taken before the division, against -w to w for x and y and 0 to w for z. Behind
  // the eye w is negative, so a point with x = 0 and w = -1 gets both the left and the right bit.
  if (x < -w) c |= D3DCLIP_LEFT;
  if (x > w) c |= D3DCLIP_RIGHT;
  if (y > w) c |= D3DCLIP_TOP;
  if (y < -w) c |= D3DCLIP_BOTTOM;
  if (z < 0) c |= D3DCLIP_FRONT;
  if (z > w) c |= D3DCLIP_BACK;
  if (clip) *clip = c;
  // A w of almost zero gives a reciprocal of 0 instead of infinity, which places the point at the
  // centre of the viewport at its minimum depth.
  float rhw = std::fabs(w) > 1e-20f ? 1.0f / w : 0.0f;
  // For a 640 x 480 viewport at the origin with depth 0 to 1, x = y = z = 1 and w = 2 give a
  // reciprocal of 0.5, then 1.5 * 0.5 * 640 = 480 across, 0.5 * 0.5 * 480 = 120 down and depth
  // 0.5. The sign of y is flipped because screen rows count downwards. Clipped points are written
  // too, so callers must look at the codes.
  out[0] = (float)viewport.dwX + (1.0f + x * rhw) * 0.5f * (float)viewport.dwWidth;
  out[1] = (float)viewport.dwY + (1.0f - y * rhw) * 0.5f * (float)viewport.dwHeight;
  out[2] = viewport.dvMinZ + z * rhw * (viewport.dvMaxZ - viewport.dvMinZ);
  out[3] = rhw;
}

}  // namespace svgfx
