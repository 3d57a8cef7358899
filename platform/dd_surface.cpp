// DirectDraw surfaces: real bytes in their pixel format on the CPU side and,
// for textures, render targets and Z-buffers, GPU objects that are kept in
// step lazily (upload before the GPU uses newer CPU bytes, read back before
// the CPU uses newer GPU pixels).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/gfx_internal.h"
#include "platform/window_internal.h"

namespace svgfx {

// SyncToGpu compares this count with the one a surface saw last and, while the two agree, skips
// reading the palette. Code that changes palette entries must move it along with the palette's own
// version, or textures keep the old colours.
unsigned g_paletteEdits = 0;

// ---------------------------------------------------------------- formats

// Surface formats whose bytes the GPU may take as they are. Luminance
// formats give the luminance mask as red and its alpha mask as alpha.
struct GpuFormatMatch {
  DWORD kind;  // DDPF_RGB or DDPF_LUMINANCE
  DWORD bits, r, g, b, a;
  GpuFormat format;
  bool opaque;
};

// The two 7C00/03E0/001F rows share a GPU format and differ in alpha. With DDPF_ALPHAPIXELS and
// mask 0x8000 the first one matches; without the flag the alpha mask counts as 0, so the second
// matches and is marked opaque, which keeps the unused top bit from acting as alpha.
static const GpuFormatMatch kGpuFormatMatches[] = {
    {DDPF_RGB, 16, 0xF800, 0x07E0, 0x001F, 0, kGpuRgb565, true},
    {DDPF_RGB, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, kGpuBgr5a1, false},
    {DDPF_RGB, 16, 0x7C00, 0x03E0, 0x001F, 0, kGpuBgr5a1, true},
    {DDPF_RGB, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, kGpuBgra4, false},
    {DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, kGpuBgra8, false},
    {DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0, kGpuBgra8, true},
    {DDPF_LUMINANCE, 8, 0xFF, 0, 0, 0, kGpuL8, true},
    {DDPF_LUMINANCE, 16, 0xFF, 0, 0, 0xFF00, kGpuL8A8, false},
};
static_assert(sizeof(kGpuFormatMatches) / sizeof(kGpuFormatMatches[0]) == 8, "eight direct formats");

// DDPIXELFORMAT keeps the luminance bit count and mask in the same unions as dwRGBBitCount and
// dwRBitMask, so the first test serves both kinds. An alpha mask left in the field without
// DDPF_ALPHAPIXELS counts for nothing.
static bool Matches(const DDPIXELFORMAT& pf, const GpuFormatMatch& m) {
  if (!(pf.dwFlags & m.kind) || pf.dwRGBBitCount != m.bits || pf.dwRBitMask != m.r) return false;
  bool alpha = (pf.dwFlags & DDPF_ALPHAPIXELS) != 0;
  if (m.kind == DDPF_LUMINANCE) return alpha == (m.a != 0) && (!alpha || pf.dwLuminanceAlphaBitMask == m.a);
  return (alpha ? pf.dwRGBAlphaBitMask : 0) == m.a && pf.dwGBitMask == m.g && pf.dwBBitMask == m.b;
}

// The GPU format of a surface format's bytes; false when it has none (its
// rows go up converted to A8R8G8B8).
static bool SurfaceGpuFormat(const DDPIXELFORMAT& pf, GpuFormat* format, bool* opaque) {
  *opaque = false;
  // DXT2 has the block layout of DXT3, and DXT4 that of DXT5, so each pair maps to one GPU format.
  if (FormatIsDxt(pf)) {
    *format = pf.dwFourCC == FOURCC_DXT1 ? kGpuDxt1
              : (pf.dwFourCC == FOURCC_DXT2 || pf.dwFourCC == FOURCC_DXT3) ? kGpuDxt3 : kGpuDxt5;
    return true;
  }
  for (const GpuFormatMatch& m : kGpuFormatMatches)
    if (Matches(pf, m)) {
      *format = m.format, *opaque = m.opaque;
      return true;
    }
  return false;
}

// The format a surface's texture is made in (one the GPU takes), whether
// its alpha samples as 1, and whether the bytes go up as they are.
static GpuFormat UploadFormat(const DDPIXELFORMAT& pf, bool* opaque, bool* direct) {
  // f is set only when SurfaceGpuFormat succeeds, and the && keeps TakesFormat from seeing it
  // before that. If the GPU refuses the format, opaque has to be worked out again for the
  // converted texels.
  GpuFormat f;
  *direct = SurfaceGpuFormat(pf, &f, opaque) && Gpu().TakesFormat(f);
  if (*direct) return f;
  *opaque = !((pf.dwFlags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) || FormatIsDxt(pf));
  return kGpuBgra8;
}

// ---------------------------------------------------------------- lifetime

// A render target's GPU storage is an A8R8G8B8 colour texture.
static bool RendersInto(const DDSURFACEDESC2& d) {
  // Z-buffers are ruled out first, so one that also carries DDSCAPS_3DDEVICE is still no render
  // target. DXT excludes off-screen plain surfaces alone; other DXT surfaces can be render
  // targets, which is why ReadBack and UploadRenderTarget handle DXT.
  DWORD c = d.ddsCaps.dwCaps;
  if (c & (DDSCAPS_ZBUFFER)) return false;
  if (c & (DDSCAPS_3DDEVICE | DDSCAPS_PRIMARYSURFACE | DDSCAPS_BACKBUFFER)) return true;
  // Off-screen plain surfaces in video memory live in GL so that blits from
  // and to render targets stay on the GPU.
  return (c & DDSCAPS_OFFSCREENPLAIN) && (c & DDSCAPS_VIDEOMEMORY) && !FormatIsDxt(d.ddpfPixelFormat);
}

// The bits combine: a texture with DDSCAPS_3DDEVICE is both a texture and a render target.
// SyncToGpu tests for Z-buffer, then render target, then texture, so such a surface is synced as a
// render target.
static uint8_t KindOf(const DDSURFACEDESC2& d) {
  const DDSCAPS2& c = d.ddsCaps;
  return (uint8_t)(((c.dwCaps & DDSCAPS_TEXTURE) ? Surface::kKindTexture : 0) |
                   (RendersInto(d) ? Surface::kKindRenderTarget : 0) |
                   ((c.dwCaps & DDSCAPS_ZBUFFER) ? Surface::kKindZBuffer : 0) |
                   ((c.dwCaps2 & DDSCAPS2_CUBEMAP) ? Surface::kKindCube : 0));
}

// A surface with a root shares that root's lifetime: AddRef and Release go to the root, and the
// root's single reference on dd covers the whole group. Children are registered with dd all the
// same. KindOf reads the parameter d, not the desc member, so the order in which members are
// initialised does not matter to it.
Surface::Surface(DirectDraw* owner, const DDSURFACEDESC2& d, Surface* r)
    : root(r), texRoot(nullptr), kind(KindOf(d)), dd(owner), desc(d) {
  desc.dwSize = sizeof(DDSURFACEDESC2);
  desc.lpSurface = nullptr;
  AllocateBytes();
  if (!root) dd->AddRef();
  dd->Register(this);
  Counters().liveObjects++;
}

Surface::~Surface() {
  Counters().liveObjects--;
  for (Surface* s : attached) s->Release();
  attached.clear();
  // Children are deleted directly, because Release on a child would be forwarded to this root,
  // whose count has already run out.
  for (Surface* s : owned) delete s;
  owned.clear();
  if (palette) palette->Release();
  if (clipper) clipper->Release();
  if (dcHandle) DeleteDC(dcHandle);
  DestroyGpu();
  // Unregister has to come before the Release below, which may give up the last reference to dd.
  dd->Unregister(this);
  if (!root) dd->Release();
}

// Sizes the CPU copy from desc and zeroes it. lPitch and dwLinearSize share storage in
// DDSURFACEDESC2, so for DXT desc reports the total size while the pitch member holds the bytes in
// one row of blocks.
void Surface::AllocateBytes() {
  int w = (int)desc.dwWidth, h = (int)desc.dwHeight;
  const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
  if (FormatIsDxt(pf)) {
    // Partial blocks count as whole ones: 10x6 pixels need 3x2 blocks, which at 8 bytes a block
    // gives a pitch of 24 and 48 bytes in all.
    int bw = std::max(1, (w + 3) / 4), bh = std::max(1, (h + 3) / 4);
    pitch = bw * DxtBlockBytes(pf);
    bytes.assign((size_t)pitch * bh, 0);
    desc.dwLinearSize = (DWORD)bytes.size();
    return;
  }
  int bpp = FormatBytesPerPixel(pf);
  // Two 4-bit pixels share a byte and an odd last pixel takes a whole one, so a width of 5 needs 3
  // bytes, padded to 8. At 16 bits a pixel the same width needs 10 bytes, padded to 16.
  int rowBytes = (pf.dwFlags & DDPF_PALETTEINDEXED4) ? (w + 1) / 2 : w * bpp;
  // Rows are padded to 8 bytes: callers must honour the pitch.
  pitch = (rowBytes + 7) & ~7;
  bytes.assign((size_t)pitch * h, 0);
  desc.lPitch = pitch;
}

ULONG Surface::AddRef() {
  if (root) return root->AddRef();
  return ++refs_;
}

ULONG Surface::Release() {
  if (root) return root->Release();
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT Surface::QueryInterface(REFIID riid, LPVOID* object) {
  if (!object) return DDERR_INVALIDPARAMS;
  if (riid == IID_IDirectDrawSurface7 || riid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IDirectDrawSurface7*>(this);
    return DD_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

void Surface::DestroyGpu() {
  if (!EnsureContext()) return;
  // The target refers to the texture, so it goes first. Clearing drawDepth along with the handles
  // makes RenderTarget attach the depth texture again if a new target is made.
  if (drawTarget) Gpu().DestroyTarget(drawTarget);
  if (tex) Gpu().DestroyTexture(tex);
  drawTarget = 0;
  tex = 0;
  drawDepth = 0;
}

// Just sets a flag: bytes and GPU objects stay until Restore clears them or the surface is
// destroyed. System memory surfaces are not lost.
void Surface::MarkLost() {
  if (!IsVideoMemory() || lost) return;
  lost = true;
}

// ---------------------------------------------------------------- GPU sync

void Surface::SyncToCpu() {
  if (!gpuDirty) return;
  gpuDirty = false;
  ReadBack();
}

// Reads the whole surface as A8R8G8B8 through its render target and converts it into bytes,
// overwriting what the CPU side held. DXT surfaces are compressed again, so their pixels may come
// back slightly changed.
void Surface::ReadBack() {
  if (!tex || !EnsureContext()) return;
  GpuTarget t = RenderTarget();
  int w = (int)desc.dwWidth, h = (int)desc.dwHeight;
  std::vector<DWORD> argb((size_t)w * h);
  Gpu().ReadPixels(t, GpuRect{0, 0, w, h}, argb.data());
  const PALETTEENTRY* pal = palette ? palette->entries : nullptr;
  if (FormatIsDxt(desc.ddpfPixelFormat)) {
    DxtEncode(desc.ddpfPixelFormat, argb.data(), w, w, h, bytes.data());
    return;
  }
  for (int y = 0; y < h; y++) RowFromArgb(desc.ddpfPixelFormat, &argb[(size_t)y * w], &bytes[(size_t)y * pitch], w, pal);
}

// Brings the GPU object up to date with the CPU bytes. An upload replaces GPU pixels, so code that
// writes bytes must call SyncToCpu before it sets cpuDirty, as Lock and GetDC do; otherwise newer
// GPU drawing is overwritten.
void Surface::SyncToGpu() {
  if (!EnsureContext()) return;
  // A Z-buffer just gets its depth texture created; its CPU bytes are not uploaded.
  if (IsZBuffer()) {
    if (!tex) {
      GpuTextureDesc d;
      d.width = (int)desc.dwWidth, d.height = (int)desc.dwHeight, d.format = kGpuDepth24S8;
      tex = Gpu().CreateTexture(d);
      gpuFormat = kGpuDepth24S8;
    }
    return;
  }
  if (IsRenderTarget()) {
    if (!tex || cpuDirty) UploadRenderTarget();
    cpuDirty = false;
    return;
  }
  // Mip levels and cube faces share the root's texture, so the root's flags decide for the whole
  // chain. That is why writers to a child also set cpuDirty on its root.
  Surface* r = TextureRoot();
  // The palette (a line of its own) is read only when some palette changed
  // since the last look; another palette comes with cpuDirty set.
  unsigned pv = 0;
  if (r->palette)
    pv = r->paletteEdits == g_paletteEdits && r->tex && !r->cpuDirty ? r->paletteVersion : r->palette->version;
  // Say the palette is at version 3 and the edit count goes from 10 to 11 because another palette
  // changed: the version is read once, is still 3, and nothing is uploaded. Storing 11 here lets
  // the next call skip the read. With cpuDirty set the stored version may belong to a replaced
  // palette, so it is not reused.
  r->paletteEdits = g_paletteEdits;
  if (!r->tex || r->cpuDirty || pv != r->paletteVersion) r->UploadTexture();
  r->cpuDirty = false;
  r->paletteVersion = pv;
}

// Converts the whole surface to A8R8G8B8, whatever its own format, since that is the format of a
// render target's storage. The texture is created on first use and reused afterwards.
void Surface::UploadRenderTarget() {
  int w = (int)desc.dwWidth, h = (int)desc.dwHeight;
  if (!tex) {
    GpuTextureDesc d;
    d.width = w, d.height = h, d.renderTarget = true;
    tex = Gpu().CreateTexture(d);
    gpuFormat = kGpuBgra8;
    gpuLevels = 1;
  }
  std::vector<DWORD> argb((size_t)w * h);
  const PALETTEENTRY* pal = palette ? palette->entries : nullptr;
  if (FormatIsDxt(desc.ddpfPixelFormat))
    DxtDecode(desc.ddpfPixelFormat, bytes.data(), w, h, argb.data(), w);
  else
    for (int y = 0; y < h; y++) RowToArgb(desc.ddpfPixelFormat, &bytes[(size_t)y * pitch], &argb[(size_t)y * w], w, pal);
  // Surfaces without alpha read back as opaque.
  if (!(desc.ddpfPixelFormat.dwFlags & DDPF_ALPHAPIXELS))
    for (DWORD& c : argb) c |= 0xFF000000u;
  Gpu().WriteTexture(tex, 0, 0, w, h, kGpuBgra8, argb.data(), argb.size() * sizeof(DWORD), 0);
}

// Uploads one level of one face from a surface's bytes: as they are when
// the texture takes them, else converted to A8R8G8B8.
static void UploadLevel(Surface* s, GpuTexture tex, int face, int level, GpuFormat format, bool direct) {
  const DDPIXELFORMAT& pf = s->desc.ddpfPixelFormat;
  int w = (int)s->desc.dwWidth, h = (int)s->desc.dwHeight;
  if (direct) {
    int bpp = FormatBytesPerPixel(pf);
    // The padded pitch is passed on as a row length in pixels: a pitch of 16 at 2 bytes a pixel
    // gives 8, even if the surface is 5 wide. It is 0 when the format has no whole bytes per pixel
    // or the pitch is not a multiple of them.
    int rowPixels = bpp && s->pitch % bpp == 0 ? s->pitch / bpp : 0;
    Gpu().WriteTexture(tex, face, level, w, h, format, s->bytes.data(), s->bytes.size(), rowPixels);
    return;
  }
  std::vector<DWORD> argb((size_t)w * h);
  Surface* r = s->TextureRoot();
  // A level without a palette of its own uses the one on the chain's root.
  const PALETTEENTRY* pal = s->palette ? s->palette->entries : (r->palette ? r->palette->entries : nullptr);
  if (FormatIsDxt(pf))
    DxtDecode(pf, s->bytes.data(), w, h, argb.data(), w);
  else
    for (int y = 0; y < h; y++) RowToArgb(pf, &s->bytes[(size_t)y * s->pitch], &argb[(size_t)y * w], w, pal);
  Gpu().WriteTexture(tex, face, level, w, h, kGpuBgra8, argb.data(), argb.size() * sizeof(DWORD), 0);
}

// Runs on the root of a chain and uploads all its levels and faces in one go, so a change to one
// small level sends the whole chain again.
void Surface::UploadTexture() {
  const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
  bool cube = IsCube();
  bool opaque = false, direct = false;
  GpuFormat format = UploadFormat(pf, &opaque, &direct);
  if (!tex) {
    GpuTextureDesc d;
    d.width = (int)desc.dwWidth, d.height = (int)desc.dwHeight;
    d.format = format, d.cube = cube, d.opaque = opaque;
    int chain = 0;
    for (Surface* s = this; s; s = s->nextMip) chain++;
    d.levels = (uint8_t)std::max(1, chain);
    tex = Gpu().CreateTexture(d);
  }
  int levels = 0;
  for (int f = 0; f < (cube ? 6 : 1); f++) {
    Surface* top = cube ? faces[f] : this;
    int l = 0;
    for (Surface* s = top; s; s = s->nextMip, l++) UploadLevel(s, tex, f, l, format, direct);
    if (cube && !top) {
      // A face the surface lacks samples as black.
      std::vector<DWORD> black((size_t)desc.dwWidth * desc.dwHeight, 0xFF000000u);
      Gpu().WriteTexture(tex, f, 0, (int)desc.dwWidth, (int)desc.dwHeight, kGpuBgra8, black.data(),
                         black.size() * sizeof(DWORD), 0);
      l = 1;
    }
    // Sampling is limited to the levels that all faces have. If five faces have 4 levels and one
    // is missing, that one counts as 1 and min(4, 1) leaves level 0 alone. Zero means no face has
    // been counted yet.
    levels = levels ? std::min(levels, l) : l;
  }
  // Levels below those a Load filled stay out of sampling rather than
  // showing as black.
  if (loadedLevels > 0 && loadedLevels < levels) levels = loadedLevels;
  gpuLevels = levels;
  gpuFormat = format;
  Gpu().SetSampledLevels(tex, levels);
}

GpuTexture Surface::BindableTexture() {
  if (lost) return 0;
  SyncToGpu();
  if (IsZBuffer()) return 0;  // its depth is not sampled
  // A render target keeps its texture on itself, even where it belongs to a chain, while other
  // textures keep theirs on the root.
  Surface* r = IsRenderTarget() ? this : TextureRoot();
  return r->tex;
}

Surface* Surface::AttachedZ() {
  for (Surface* s : attached)
    if (s->IsZBuffer()) return s;
  return nullptr;
}

// Returns the target for drawing into or reading from this surface. If a texture already exists,
// newer CPU bytes are not uploaded here, so callers that need them call SyncToGpu first, as
// PresentTo does. ReadBack relies on this: an upload at that point would overwrite the pixels it
// is about to read.
GpuTarget Surface::RenderTarget() {
  if (!EnsureContext()) return 0;
  if (!tex) SyncToGpu();
  if (!drawTarget) drawTarget = Gpu().CreateTarget(tex);
  Surface* z = AttachedZ();
  GpuTexture want = 0;
  if (z) {
    z->SyncToGpu();
    want = z->tex;
  }
  // AddAttachedSurface and DeleteAttachedSurface touch no GPU object; their effect is picked up
  // here. With no Z-buffer attached want is 0, which detaches the old depth texture.
  if (drawDepth != want) {
    Gpu().SetTargetDepth(drawTarget, want);
    drawDepth = want;
  }
  return drawTarget;
}

DWORD Surface::ToArgbPixel(DWORD pixel) const {
  // Lays the value out low byte first, as a pixel lies in surface memory, so RowToArgb can treat
  // it as a row of one: 0xF800 becomes 00 F8 00 00.
  BYTE raw[4] = {(BYTE)pixel, (BYTE)(pixel >> 8), (BYTE)(pixel >> 16), (BYTE)(pixel >> 24)};
  DWORD argb = 0;
  RowToArgb(desc.ddpfPixelFormat, raw, &argb, 1, palette ? palette->entries : nullptr);
  return argb;
}

// ---------------------------------------------------------------- present

void Surface::PresentTo(HWND window, const RECT* src, const RECT* dst, int vsync) {
  if (!window || !EnsureContext()) return;
  SyncToGpu();
  GpuTarget t = RenderTarget();
  if (!Platform_MakeGLCurrent(window)) return;
  int ww = 0, wh = 0;
  Platform_DrawableSize(window, &ww, &wh);
  RECT s = src ? *src : RECT{0, 0, (LONG)desc.dwWidth, (LONG)desc.dwHeight};
  RECT d = dst ? *dst : RECT{0, 0, ww, wh};
  // RECT holds edges while GpuRect holds a corner and a size, so {10, 20, 110, 70} becomes x 10, y
  // 20, width 100, height 50.
  Gpu().Copy(kGpuWindow, GpuRect{d.left, d.top, d.right - d.left, d.bottom - d.top}, t,
             GpuRect{s.left, s.top, s.right - s.left, s.bottom - s.top});
  Platform_SwapWindow(window, vsync);
}

// ---------------------------------------------------------------- attachments

HRESULT Surface::AddAttachedSurface(LPDIRECTDRAWSURFACE7 other) {
  Surface* s = AsSurface(other);
  if (!s || s == this) return DDERR_INVALIDPARAMS;
  if (!s->IsZBuffer() || IsZBuffer()) return DDERR_CANNOTATTACHSURFACE;
  if (AttachedZ()) return DDERR_SURFACEALREADYATTACHED;
  s->AddRef();
  attached.push_back(s);
  return DD_OK;
}

HRESULT Surface::DeleteAttachedSurface(DWORD, LPDIRECTDRAWSURFACE7 other) {
  Surface* s = AsSurface(other);
  // With no surface given, all attachments are dropped.
  if (!s) {
    for (Surface* a : attached) a->Release();
    attached.clear();
    return DD_OK;
  }
  auto it = std::find(attached.begin(), attached.end(), s);
  if (it == attached.end()) return DDERR_SURFACENOTATTACHED;
  // The entry is erased before Release, which may delete the surface.
  attached.erase(it);
  s->Release();
  return DD_OK;
}

// Every wanted bit must be present and extra bits do no harm, so a request with no bits set
// matches any surface.
static bool CapsMatch(const DDSURFACEDESC2& d, const DDSCAPS2& want) {
  return (d.ddsCaps.dwCaps & want.dwCaps) == want.dwCaps && (d.ddsCaps.dwCaps2 & want.dwCaps2) == want.dwCaps2;
}

// The first match wins, in the order next mip level, next back buffer, cube faces, attached
// surfaces. The caller owns the reference taken on the result.
HRESULT Surface::GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* out) {
  if (!caps || !out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  Surface* candidates[16];
  int n = 0;
  candidates[n++] = nextMip;
  candidates[n++] = nextBack;
  // A cube's root can be one of its own faces and must not be returned as its own attachment. The
  // links and faces fill 8 of the 16 slots, null ones included, which leaves 8 for attached
  // surfaces.
  for (int i = 0; i < 6; i++) candidates[n++] = faces[i] != this ? faces[i] : nullptr;
  for (Surface* s : attached)
    if (n < 16) candidates[n++] = s;
  for (int i = 0; i < n; i++) {
    Surface* s = candidates[i];
    if (s && CapsMatch(s->desc, *caps)) {
      s->AddRef();
      *out = s;
      return DD_OK;
    }
  }
  return DDERR_NOTFOUND;
}

// ---------------------------------------------------------------- queries

HRESULT Surface::GetBltStatus(DWORD) { return DD_OK; }  // blits complete before they return
HRESULT Surface::GetFlipStatus(DWORD) { return DD_OK; }

HRESULT Surface::GetCaps(LPDDSCAPS2 caps) {
  if (!caps) return DDERR_INVALIDPARAMS;
  *caps = desc.ddsCaps;
  return DD_OK;
}

HRESULT Surface::GetClipper(LPDIRECTDRAWCLIPPER* out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = clipper;
  if (!clipper) return DDERR_NOTFOUND;
  clipper->AddRef();
  return DD_OK;
}

HRESULT Surface::GetPalette(LPDIRECTDRAWPALETTE* out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = palette;
  if (!palette) return DDERR_NOPALETTEATTACHED;
  palette->AddRef();
  return DD_OK;
}

HRESULT Surface::GetPixelFormat(LPDDPIXELFORMAT format) {
  if (!format) return DDERR_INVALIDPARAMS;
  *format = desc.ddpfPixelFormat;
  return DD_OK;
}

HRESULT Surface::GetSurfaceDesc(LPDDSURFACEDESC2 out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = desc;
  out->dwSize = sizeof(DDSURFACEDESC2);
  // The flags are rebuilt from what desc holds instead of being copied, and they tell the caller
  // whether the shared pitch field is a pitch or a linear size. The pointer stays null here; Lock
  // fills it in.
  out->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT |
                 (FormatIsDxt(desc.ddpfPixelFormat) ? DDSD_LINEARSIZE : DDSD_PITCH) |
                 (desc.dwMipMapCount ? DDSD_MIPMAPCOUNT : 0) | (desc.dwBackBufferCount ? DDSD_BACKBUFFERCOUNT : 0);
  out->lpSurface = nullptr;
  return DD_OK;
}

HRESULT Surface::GetDDInterface(LPVOID* out) {
  if (!out) return DDERR_INVALIDPARAMS;
  dd->AddRef();
  *out = static_cast<IDirectDraw7*>(dd);
  return DD_OK;
}

HRESULT Surface::IsLost() {
  // The result is ignored, but lost is read after the call, so a loss recorded during it is
  // reported at once.
  if (!lost && IsVideoMemory()) dd->FullScreenLost();
  return lost ? DDERR_SURFACELOST : DD_OK;
}

// Brings a lost surface back with zeroed contents. The owned surfaces are restored along with it,
// and those not lost return at once with their contents kept.
HRESULT Surface::Restore() {
  if (!lost) return DD_OK;
  if (dd->FullScreenLost()) return DDERR_WRONGMODE;
  if (dd->modeSet && !(dd->coopFlags & DDSCL_EXCLUSIVE) && IsPrimary()) return DDERR_WRONGMODE;
  lost = false;
  std::fill(bytes.begin(), bytes.end(), 0);
  cpuDirty = true;
  // Clearing gpuDirty keeps a later SyncToCpu from reading the old GPU pixels back over the zeroed
  // bytes, while cpuDirty makes the next sync upload the zeros.
  gpuDirty = false;
  if (TextureRoot() != this) TextureRoot()->cpuDirty = true;
  for (Surface* s : owned) s->Restore();
  return DD_OK;
}

HRESULT Surface::SetClipper(LPDIRECTDRAWCLIPPER c) {
  Clipper* nc = static_cast<Clipper*>(c);
  // The new clipper is referenced before the old one is released, so setting the same one again
  // cannot destroy it.
  if (nc) nc->AddRef();
  if (clipper) clipper->Release();
  clipper = nc;
  return DD_OK;
}

HRESULT Surface::SetColorKey(DWORD, LPDDCOLORKEY key) {
  if (key) desc.ddckCKSrcBlt = *key;
  return DD_OK;
}

HRESULT Surface::SetPalette(LPDIRECTDRAWPALETTE p) {
  Palette* np = static_cast<Palette*>(p);
  if (np) np->AddRef();
  if (palette) palette->Release();
  palette = np;
  Surface* r = TextureRoot();
  // The root gets the palette too, with a reference of its own, because SyncToGpu watches the
  // root's palette for changes. Each surface releases its own pointer when destroyed.
  if (r != this) {
    if (np) np->AddRef();
    if (r->palette) r->palette->Release();
    r->palette = np;
  }
  r->cpuDirty = true;
  cpuDirty = true;
  return DD_OK;
}

// ---------------------------------------------------------------- lock

HRESULT Surface::Lock(LPRECT rect, LPDDSURFACEDESC2 out, DWORD flags, HANDLE) {
  if (!out) return DDERR_INVALIDPARAMS;
  if (lost) return DDERR_SURFACELOST;
  if (locked || dcOpen) return DDERR_SURFACEBUSY;
  if (rect && (rect->left < 0 || rect->top < 0 || rect->right > (LONG)desc.dwWidth ||
               rect->bottom > (LONG)desc.dwHeight || rect->left >= rect->right || rect->top >= rect->bottom))
    return DDERR_INVALIDRECT;
  // Must run before cpuDirty is set below, so that the caller's writes land on top of the latest
  // GPU pixels.
  SyncToCpu();
  GetSurfaceDesc(out);
  BYTE* p = bytes.data();
  if (rect && !FormatIsDxt(desc.ddpfPixelFormat)) {
    int bpp = FormatBytesPerPixel(desc.ddpfPixelFormat);
    // With a pitch of 16 and 2 bytes a pixel, a rect starting at left 3, top 2 begins at byte 2 *
    // 16 + 3 * 2 = 38.
    p += (size_t)rect->top * pitch + (size_t)rect->left * bpp;
  }
  out->lpSurface = p;
  out->dwFlags |= DDSD_LPSURFACE;
  locked = true;
  // A read-only lock leaves GL as it is.
  if (!(flags & DDLOCK_READONLY)) {
    cpuDirty = true;
    if (TextureRoot() != this) TextureRoot()->cpuDirty = true;
  }
  return DD_OK;
}

HRESULT Surface::Unlock(LPRECT) {
  if (!locked) return DDERR_NOTLOCKED;
  locked = false;
  return DD_OK;
}

// ---------------------------------------------------------------- device contexts

HRESULT Surface::GetDC(HDC* dc) {
  if (!dc) return DDERR_INVALIDPARAMS;
  *dc = nullptr;
  if (lost) return DDERR_SURFACELOST;
  if (dcOpen) return DDERR_DCALREADYCREATED;
  if (locked) return DDERR_SURFACEBUSY;
  const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
  if (!(pf.dwFlags & DDPF_RGB) || FormatIsDxt(pf)) return DDERR_UNSUPPORTEDFORMAT;
  SyncToCpu();
  DWORD a = (pf.dwFlags & DDPF_ALPHAPIXELS) ? pf.dwRGBAlphaBitMask : 0;
  dcHandle = Platform_CreateSurfaceDC(bytes.data(), (int)desc.dwWidth, (int)desc.dwHeight, pitch,
                                      (int)pf.dwRGBBitCount, pf.dwRBitMask, pf.dwGBitMask, pf.dwBBitMask, a);
  if (!dcHandle) return DDERR_NODC;
  dcOpen = true;
  *dc = dcHandle;
  return DD_OK;
}

HRESULT Surface::ReleaseDC(HDC dc) {
  if (!dcOpen || dc != dcHandle) return DDERR_INVALIDPARAMS;
  DeleteDC(dcHandle);
  dcHandle = nullptr;
  dcOpen = false;
  // Nothing tells whether the context was drawn with, so the bytes are taken as changed, and the
  // root is marked because its flag decides the upload.
  cpuDirty = true;
  if (TextureRoot() != this) TextureRoot()->cpuDirty = true;
  return DD_OK;
}

}  // namespace svgfx
