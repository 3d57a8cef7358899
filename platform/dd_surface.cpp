// DirectDraw surfaces: real bytes in their pixel format on the CPU side and,
// for textures, render targets and Z-buffers, GL objects that are kept in
// step lazily (upload before GL uses newer CPU bytes, read back before the
// CPU uses newer GL pixels).
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/gfx_internal.h"
#include "platform/window_internal.h"

namespace svgfx {

// ---------------------------------------------------------------- constants

static const GLenum kCubeFaces[6] = {
    GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
    GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z};

// ---------------------------------------------------------------- helpers

static bool SameMasks(const DDPIXELFORMAT& pf, DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a) {
  if (!(pf.dwFlags & DDPF_RGB) || pf.dwRGBBitCount != bits) return false;
  DWORD pa = (pf.dwFlags & DDPF_ALPHAPIXELS) ? pf.dwRGBAlphaBitMask : 0;
  return pf.dwRBitMask == r && pf.dwGBitMask == g && pf.dwBBitMask == b && pa == a;
}

// How GL takes a format directly; false when rows must be converted.
struct GlUpload {
  GLint internal;
  GLenum format, type;
  GLint swizzle[4];
};

static bool DirectUpload(const DDPIXELFORMAT& pf, GlUpload* u) {
  const GLint rgba[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  const GLint rgb1[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ONE};
  auto set = [&](GLint i, GLenum f, GLenum t, const GLint* sw) {
    u->internal = i, u->format = f, u->type = t;
    memcpy(u->swizzle, sw, sizeof(u->swizzle));
    return true;
  };
  if (SameMasks(pf, 16, 0xF800, 0x07E0, 0x001F, 0)) return set(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, rgb1);
  if (SameMasks(pf, 16, 0x7C00, 0x03E0, 0x001F, 0x8000))
    return set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, rgba);
  if (SameMasks(pf, 16, 0x7C00, 0x03E0, 0x001F, 0))
    return set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, rgb1);
  if (SameMasks(pf, 16, 0x0F00, 0x00F0, 0x000F, 0xF000))
    return set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, rgba);
  if (SameMasks(pf, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000))
    return set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rgba);
  if (SameMasks(pf, 32, 0xFF0000, 0xFF00, 0xFF, 0)) return set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rgb1);
  if ((pf.dwFlags & DDPF_LUMINANCE) && pf.dwLuminanceBitCount == 8 && pf.dwLuminanceBitMask == 0xFF &&
      !(pf.dwFlags & DDPF_ALPHAPIXELS)) {
    const GLint lum[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
    return set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, lum);
  }
  if ((pf.dwFlags & DDPF_LUMINANCE) && pf.dwLuminanceBitCount == 16 && pf.dwLuminanceBitMask == 0xFF &&
      (pf.dwFlags & DDPF_ALPHAPIXELS) && pf.dwLuminanceAlphaBitMask == 0xFF00) {
    const GLint la[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
    return set(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, la);
  }
  return false;
}

static GLenum CompressedFormat(const DDPIXELFORMAT& pf) {
  if (pf.dwFourCC == FOURCC_DXT1) return GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
  if (pf.dwFourCC == FOURCC_DXT2 || pf.dwFourCC == FOURCC_DXT3) return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
  return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
}

// ---------------------------------------------------------------- lifetime

Surface::Surface(DirectDraw* owner, const DDSURFACEDESC2& d, Surface* r)
    : dd(owner), root(r), texRoot(nullptr), desc(d) {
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
  for (Surface* s : owned) delete s;
  owned.clear();
  if (palette) palette->Release();
  if (clipper) clipper->Release();
  if (dcHandle) DeleteDC(dcHandle);
  DestroyGl();
  dd->Unregister(this);
  if (!root) dd->Release();
}

void Surface::AllocateBytes() {
  int w = (int)desc.dwWidth, h = (int)desc.dwHeight;
  const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
  if (FormatIsDxt(pf)) {
    int bw = std::max(1, (w + 3) / 4), bh = std::max(1, (h + 3) / 4);
    pitch = bw * DxtBlockBytes(pf);
    bytes.assign((size_t)pitch * bh, 0);
    desc.dwLinearSize = (DWORD)bytes.size();
    return;
  }
  int bpp = FormatBytesPerPixel(pf);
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

void Surface::DestroyGl() {
  if (!EnsureContext()) return;
  if (fbo) {
    GlForgetFbo(fbo);
    glDeleteFramebuffers(1, &fbo);
    fbo = 0;
  }
  if (tex) {
    GlForgetTexture(tex);
    glDeleteTextures(1, &tex);
    tex = 0;
  }
  if (rb) {
    glDeleteRenderbuffers(1, &rb);
    rb = 0;
  }
  fboDepth = 0;
}

bool Surface::IsRenderTarget() const {
  DWORD c = desc.ddsCaps.dwCaps;
  if (c & (DDSCAPS_ZBUFFER)) return false;
  if (c & (DDSCAPS_3DDEVICE | DDSCAPS_PRIMARYSURFACE | DDSCAPS_BACKBUFFER)) return true;
  // Off-screen plain surfaces in video memory live in GL so that blits from
  // and to render targets stay on the GPU.
  return (c & DDSCAPS_OFFSCREENPLAIN) && (c & DDSCAPS_VIDEOMEMORY) && !FormatIsDxt(desc.ddpfPixelFormat);
}

void Surface::MarkLost() {
  if (!IsVideoMemory() || lost) return;
  lost = true;
}

// ---------------------------------------------------------------- GL sync

void Surface::SyncToCpu() {
  if (!gpuDirty) return;
  gpuDirty = false;
  ReadBack();
}

void Surface::ReadBack() {
  if (!tex || !EnsureContext()) return;
  GLuint f = RenderFbo();
  GlBindReadFbo(f);
  int w = (int)desc.dwWidth, h = (int)desc.dwHeight;
  std::vector<DWORD> argb((size_t)w * h);
  glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb.data());
  const PALETTEENTRY* pal = palette ? palette->entries : nullptr;
  if (FormatIsDxt(desc.ddpfPixelFormat)) {
    DxtEncode(desc.ddpfPixelFormat, argb.data(), w, w, h, bytes.data());
    return;
  }
  for (int y = 0; y < h; y++) RowFromArgb(desc.ddpfPixelFormat, &argb[(size_t)y * w], &bytes[(size_t)y * pitch], w, pal);
}

void Surface::SyncToGpu() {
  if (!EnsureContext()) return;
  if (IsZBuffer()) {
    if (!rb) {
      glGenRenderbuffers(1, &rb);
      glBindRenderbuffer(GL_RENDERBUFFER, rb);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, (GLsizei)desc.dwWidth, (GLsizei)desc.dwHeight);
    }
    return;
  }
  if (IsRenderTarget()) {
    if (!tex || cpuDirty) UploadRenderTarget();
    cpuDirty = false;
    return;
  }
  Surface* r = TextureRoot();
  unsigned pv = r->palette ? r->palette->version : 0;
  if (!r->tex || r->cpuDirty || pv != r->paletteVersion) r->UploadTexture();
  r->cpuDirty = false;
  r->paletteVersion = pv;
}

void Surface::UploadRenderTarget() {
  int w = (int)desc.dwWidth, h = (int)desc.dwHeight;
  if (!tex) {
    glGenTextures(1, &tex);
    texTarget = GL_TEXTURE_2D;
    GlNoteTexture(tex, texTarget);
    GlBindTexture(kUploadUnit, GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glLevels = 1;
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
  GlBindTexture(kUploadUnit, GL_TEXTURE_2D, tex);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb.data());
}

// Uploads one level of one face from a surface's bytes.
static void UploadLevel(Surface* s, GLenum target, int level, bool compressed, const GlUpload* direct) {
  const DDPIXELFORMAT& pf = s->desc.ddpfPixelFormat;
  int w = (int)s->desc.dwWidth, h = (int)s->desc.dwHeight;
  if (compressed) {
    glCompressedTexImage2D(target, level, CompressedFormat(pf), w, h, 0, (GLsizei)s->bytes.size(), s->bytes.data());
    return;
  }
  if (direct) {
    int bpp = FormatBytesPerPixel(pf);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, s->pitch % bpp == 0 ? s->pitch / bpp : 0);
    glTexImage2D(target, level, direct->internal, w, h, 0, direct->format, direct->type, s->bytes.data());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return;
  }
  std::vector<DWORD> argb((size_t)w * h);
  Surface* r = s->TextureRoot();
  const PALETTEENTRY* pal = s->palette ? s->palette->entries : (r->palette ? r->palette->entries : nullptr);
  if (FormatIsDxt(pf))
    DxtDecode(pf, s->bytes.data(), w, h, argb.data(), w);
  else
    for (int y = 0; y < h; y++) RowToArgb(pf, &s->bytes[(size_t)y * s->pitch], &argb[(size_t)y * w], w, pal);
  glTexImage2D(target, level, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb.data());
}

void Surface::UploadTexture() {
  const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
  bool cube = IsCube();
  GLenum target = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  if (!tex) glGenTextures(1, &tex);
  texTarget = target;
  GlNoteTexture(tex, target);
  GlBindTexture(kUploadUnit, target, tex);
  GlUpload direct;
  bool isDirect = DirectUpload(pf, &direct);
  bool compressed = FormatIsDxt(pf) && GlHasS3tc();
  int levels = 0;
  for (int f = 0; f < (cube ? 6 : 1); f++) {
    Surface* top = cube ? faces[f] : this;
    int l = 0;
    for (Surface* s = top; s; s = s->nextMip, l++)
      UploadLevel(s, cube ? kCubeFaces[f] : GL_TEXTURE_2D, l, compressed, isDirect ? &direct : nullptr);
    if (cube && !top) {
      // A face the surface lacks samples as black.
      std::vector<DWORD> black((size_t)desc.dwWidth * desc.dwHeight, 0xFF000000u);
      glTexImage2D(kCubeFaces[f], 0, GL_RGBA8, (GLsizei)desc.dwWidth, (GLsizei)desc.dwHeight, 0, GL_BGRA,
                   GL_UNSIGNED_INT_8_8_8_8_REV, black.data());
      l = 1;
    }
    levels = levels ? std::min(levels, l) : l;
  }
  // Levels below those a Load filled stay out of sampling rather than
  // showing as black.
  if (loadedLevels > 0 && loadedLevels < levels) levels = loadedLevels;
  glLevels = levels;
  glCompressed = compressed;
  glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, std::max(0, levels - 1));
  const GLint* sw = isDirect ? direct.swizzle : nullptr;
  const GLint argbSwizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  const GLint opaque[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ONE};
  if (!sw) {
    bool alpha = (pf.dwFlags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) || FormatIsDxt(pf);
    sw = alpha ? argbSwizzle : opaque;
  }
  glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, sw);
}

GLuint Surface::BindableTexture(GLenum* target) {
  if (lost) return 0;
  SyncToGpu();
  Surface* r = IsRenderTarget() ? this : TextureRoot();
  *target = r->texTarget;
  return r->tex;
}

Surface* Surface::AttachedZ() {
  for (Surface* s : attached)
    if (s->IsZBuffer()) return s;
  return nullptr;
}

GLuint Surface::RenderFbo() {
  if (!EnsureContext()) return 0;
  if (!tex) SyncToGpu();
  if (!fbo) {
    glGenFramebuffers(1, &fbo);
    GlBindDrawFbo(fbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  }
  Surface* z = AttachedZ();
  GLuint want = 0;
  if (z) {
    z->SyncToGpu();
    want = z->rb;
  }
  if (fboDepth != want) {
    GlBindDrawFbo(fbo);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, want);
    fboDepth = want;
  }
  return fbo;
}

DWORD Surface::ToArgbPixel(DWORD pixel) const {
  BYTE raw[4] = {(BYTE)pixel, (BYTE)(pixel >> 8), (BYTE)(pixel >> 16), (BYTE)(pixel >> 24)};
  DWORD argb = 0;
  RowToArgb(desc.ddpfPixelFormat, raw, &argb, 1, palette ? palette->entries : nullptr);
  return argb;
}

// ---------------------------------------------------------------- present

void Surface::PresentTo(HWND window, const RECT* src, const RECT* dst, int vsync) {
  if (!window || !EnsureContext()) return;
  SyncToGpu();
  GLuint f = RenderFbo();
  if (!Platform_MakeGLCurrent(window)) return;
  int ww = 0, wh = 0;
  SDL_Window* sw = Platform_SdlWindow(window);
  if (sw) SDL_GL_GetDrawableSize(sw, &ww, &wh);
  RECT s = src ? *src : RECT{0, 0, (LONG)desc.dwWidth, (LONG)desc.dwHeight};
  RECT d = dst ? *dst : RECT{0, 0, ww, wh};
  GlBindReadFbo(f);
  GlBindDrawFbo(0);
  GlScissor(0, 0, ww, wh);
  // Surfaces keep their top row first; the window's first row is its bottom.
  glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, wh - d.top, d.right, wh - d.bottom,
                    GL_COLOR_BUFFER_BIT, (s.right - s.left == d.right - d.left) ? GL_NEAREST : GL_LINEAR);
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
  if (!s) {
    for (Surface* a : attached) a->Release();
    attached.clear();
    return DD_OK;
  }
  auto it = std::find(attached.begin(), attached.end(), s);
  if (it == attached.end()) return DDERR_SURFACENOTATTACHED;
  attached.erase(it);
  s->Release();
  return DD_OK;
}

static bool CapsMatch(const DDSURFACEDESC2& d, const DDSCAPS2& want) {
  return (d.ddsCaps.dwCaps & want.dwCaps) == want.dwCaps && (d.ddsCaps.dwCaps2 & want.dwCaps2) == want.dwCaps2;
}

HRESULT Surface::GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* out) {
  if (!caps || !out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  Surface* candidates[16];
  int n = 0;
  candidates[n++] = nextMip;
  candidates[n++] = nextBack;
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
  if (!lost && IsVideoMemory()) dd->FullScreenLost();
  return lost ? DDERR_SURFACELOST : DD_OK;
}

HRESULT Surface::Restore() {
  if (!lost) return DD_OK;
  if (dd->FullScreenLost()) return DDERR_WRONGMODE;
  if (dd->modeSet && !(dd->coopFlags & DDSCL_EXCLUSIVE) && IsPrimary()) return DDERR_WRONGMODE;
  lost = false;
  std::fill(bytes.begin(), bytes.end(), 0);
  cpuDirty = true;
  gpuDirty = false;
  if (TextureRoot() != this) TextureRoot()->cpuDirty = true;
  for (Surface* s : owned) s->Restore();
  return DD_OK;
}

HRESULT Surface::SetClipper(LPDIRECTDRAWCLIPPER c) {
  Clipper* nc = static_cast<Clipper*>(c);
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
  SyncToCpu();
  GetSurfaceDesc(out);
  BYTE* p = bytes.data();
  if (rect && !FormatIsDxt(desc.ddpfPixelFormat)) {
    int bpp = FormatBytesPerPixel(desc.ddpfPixelFormat);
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
  cpuDirty = true;
  if (TextureRoot() != this) TextureRoot()->cpuDirty = true;
  return DD_OK;
}

}  // namespace svgfx
