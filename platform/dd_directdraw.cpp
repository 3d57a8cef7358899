// The DirectDraw object: drivers, display modes, cooperative level,
// capabilities, video memory, surface creation; clippers and palettes.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gfx_internal.h"
#include "platform/window_internal.h"

namespace svgfx {

// ---------------------------------------------------------------- constants

static const DWORD kDefaultBudgetMb = 256;
static const int kStandardSizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1152, 864},
                                        {1280, 960}, {1280, 1024}, {1600, 1200}};

// ---------------------------------------------------------------- palette and clipper

Palette::Palette(DWORD c, const PALETTEENTRY* e) : caps(c) {
  Counters().liveObjects++;
  memset(entries, 0, sizeof(entries));
  // The capability bits set how many entries are read from the caller: 16, 4, 2, or 256 when no
  // smaller size is named. The others stay zero from the memset, as do all of them when e is null.
  int n = (c & DDPCAPS_4BIT) ? 16 : (c & DDPCAPS_2BIT) ? 4 : (c & DDPCAPS_1BIT) ? 2 : 256;
  if (e) memcpy(entries, e, sizeof(PALETTEENTRY) * n);
}

HRESULT Palette::QueryInterface(REFIID riid, LPVOID* object) {
  if (!object) return DDERR_INVALIDPARAMS;
  if (riid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return DD_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG Palette::AddRef() { return ++refs_; }
ULONG Palette::Release() {
  ULONG n = --refs_;
  // The comma joins both actions under the one condition. The count is kept in a local because the
  // object no longer exists when the function returns.
  if (!n) Counters().liveObjects--, delete this;
  return n;
}

HRESULT Palette::GetCaps(LPDWORD c) {
  if (!c) return DDERR_INVALIDPARAMS;
  *c = caps;
  return DD_OK;
}

HRESULT Palette::GetEntries(DWORD, DWORD base, DWORD count, LPPALETTEENTRY out) {
  // The limit is 256 entries for every kind of palette, not the smaller count its capability bits
  // may imply.
  if (!out || base + count > 256) return DDERR_INVALIDPARAMS;
  memcpy(out, entries + base, count * sizeof(PALETTEENTRY));
  return DD_OK;
}

HRESULT Palette::SetEntries(DWORD, DWORD base, DWORD count, LPPALETTEENTRY in) {
  if (!in || base + count > 256) return DDERR_INVALIDPARAMS;
  memcpy(entries + base, in, count * sizeof(PALETTEENTRY));
  // Two counters record the edit, one for this palette and one shared by all palettes. Any new
  // code that changes entries should advance both, or the change leaves no mark.
  version++;
  g_paletteEdits++;
  return DD_OK;
}

HRESULT Clipper::QueryInterface(REFIID riid, LPVOID* object) {
  if (!object) return DDERR_INVALIDPARAMS;
  if (riid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return DD_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG Clipper::AddRef() { return ++refs_; }
ULONG Clipper::Release() {
  ULONG n = --refs_;
  if (!n) Counters().liveObjects--, delete this;
  return n;
}

HRESULT Clipper::SetHWnd(DWORD, HWND w) {
  // Once the clipper is attached to the primary, this window takes precedence over the
  // cooperative-level window in PresentWindow. Null removes that preference.
  window = w;
  return DD_OK;
}

HRESULT Clipper::GetHWnd(HWND* w) {
  if (!w) return DDERR_INVALIDPARAMS;
  *w = window;
  return DD_OK;
}

// ---------------------------------------------------------------- DirectDraw

DirectDraw::DirectDraw() { Counters().liveObjects++; }

DirectDraw::~DirectDraw() {
  Counters().liveObjects--;
  // Leaving the mode needs the window and the surface list, so it happens here while both members
  // still exist.
  if (modeSet) RestoreDisplayMode();
  // The presenting window may go away after this: keep the context on the
  // layer's own hidden window.
  if (Platform_HasGLContext()) Platform_MakeGLCurrentAnywhere();
}

HRESULT DirectDraw::QueryInterface(REFIID riid, LPVOID* object) {
  if (!object) return DDERR_INVALIDPARAMS;
  if (riid == IID_IDirectDraw7 || riid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IDirectDraw7*>(this);
    return DD_OK;
  }
  // This asks for a different object rather than another view of this one, so CreateDirect3D
  // supplies it and a null result is reported as an unsupported interface.
  if (riid == IID_IDirect3D7) {
    *object = CreateDirect3D(this);
    return *object ? DD_OK : E_NOINTERFACE;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG DirectDraw::AddRef() { return ++refs_; }
ULONG DirectDraw::Release() {
  ULONG n = --refs_;
  if (!n) delete this;
  return n;
}

// All surfaces go on the list, whatever their memory type, since lost-surface handling and the
// search for an attached Z-buffer walk it. Only video-memory surfaces count towards the budget.
void DirectDraw::Register(Surface* s) {
  surfaces.push_back(s);
  if (s->IsVideoMemory()) videoBytes += s->ByteSize();
}

void DirectDraw::Unregister(Surface* s) {
  auto it = std::find(surfaces.begin(), surfaces.end(), s);
  if (it != surfaces.end()) surfaces.erase(it);
  // The subtraction is capped at the current total, because the unsigned counter would otherwise
  // wrap to a huge value and make every later video-memory request fail.
  if (s->IsVideoMemory()) videoBytes -= std::min<unsigned long long>(videoBytes, s->ByteSize());
  // Clearing the pointer lets a new primary be created, since CompleteDesc refuses one while this
  // is set.
  if (primary == s) primary = nullptr;
}

HWND DirectDraw::PresentWindow() const {
  // A window set on the primary's clipper wins over the one given to SetCooperativeLevel, so a
  // program can present into a child or second window.
  if (primary && primary->clipper && primary->clipper->window) return primary->clipper->window;
  return window;
}

HRESULT DirectDraw::CreateClipper(DWORD, LPDIRECTDRAWCLIPPER* out, IUnknown*) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = new Clipper();
  // The clipper is counted here and uncounted in its Release; a palette, by contrast, counts
  // itself in its constructor.
  Counters().liveObjects++;
  return DD_OK;
}

HRESULT DirectDraw::CreatePalette(DWORD flags, LPPALETTEENTRY entries, LPDIRECTDRAWPALETTE* out, IUnknown*) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = new Palette(flags, entries);
  return DD_OK;
}

// The values set first are a fallback of 1024 x 768 at 32 bits, which stands if the platform call
// leaves them untouched.
static void DesktopSize(int* w, int* h, int* bpp) {
  *w = 1024, *h = 768, *bpp = 32;
  Platform_DesktopMode(w, h, bpp);
}

HRESULT DirectDraw::GetDisplayMode(LPDDSURFACEDESC2 out) {
  if (!out) return DDERR_INVALIDPARAMS;
  int w, h, bpp;
  DesktopSize(&w, &h, &bpp);
  // A mode set through SetDisplayMode overrides the desktop's figures, even where the real display
  // did not switch and only scales the frames.
  if (modeSet) w = modeWidth, h = modeHeight, bpp = modeBpp;
  memset(out, 0, sizeof(*out));
  out->dwSize = sizeof(*out);
  out->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_PITCH | DDSD_REFRESHRATE;
  out->dwWidth = (DWORD)w;
  out->dwHeight = (DWORD)h;
  out->ddpfPixelFormat = DisplayFormat(bpp);
  // The pitch has no padding: 1024 pixels at 16 bits give 2048 bytes.
  out->lPitch = w * (bpp / 8);
  out->dwRefreshRate = 60;
  return DD_OK;
}

HRESULT DirectDraw::EnumDisplayModes(DWORD, LPDDSURFACEDESC2 tmpl, LPVOID context, LPDDENUMMODESCALLBACK2 callback) {
  if (!callback) return DDERR_INVALIDPARAMS;
  if (!Platform_VideoInit()) return DDERR_GENERIC;
  std::vector<std::pair<int, int>> sizes;
  int dw, dh, dbpp;
  DesktopSize(&dw, &dh, &dbpp);
  // A headless run has no display to ask, so the list stays empty and the fallback below fills it.
  if (!Platform_IsHeadless()) {
    int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n; i++) {
      SDL_DisplayMode m;
      if (SDL_GetDisplayMode(0, i, &m) == 0) sizes.push_back({m.w, m.h});
    }
  }
  if (sizes.empty()) {
    // The virtual desktop offers its own size and the usual smaller ones.
    for (auto& s : kStandardSizes)
      if (s[0] <= dw && s[1] <= dh) sizes.push_back({s[0], s[1]});
    sizes.push_back({dw, dh});
  }
  // SDL lists a size once for each refresh rate, and the desktop size may repeat a standard one.
  // Sorting puts equal pairs side by side, which std::unique needs in order to remove them.
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  // Every size is reported first at 16 bits and then at 32. A headless 1024 x 768 desktop yields
  // 640 x 480, 800 x 600 and 1024 x 768, so six callbacks.
  for (int bpp : {16, 32})
    for (auto& s : sizes) {
      DDSURFACEDESC2 d = {};
      d.dwSize = sizeof(d);
      d.dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_PITCH | DDSD_REFRESHRATE;
      d.dwWidth = (DWORD)s.first;
      d.dwHeight = (DWORD)s.second;
      d.ddpfPixelFormat = DisplayFormat(bpp);
      d.lPitch = s.first * bpp / 8;
      d.dwRefreshRate = 60;
      // The template filters by width and height only; its pixel format and refresh rate have no
      // effect.
      if (tmpl && (tmpl->dwFlags & DDSD_WIDTH) && tmpl->dwWidth != d.dwWidth) continue;
      if (tmpl && (tmpl->dwFlags & DDSD_HEIGHT) && tmpl->dwHeight != d.dwHeight) continue;
      if (callback(&d, context) == DDENUMRET_CANCEL) return DD_OK;
    }
  return DD_OK;
}

HRESULT DirectDraw::FlipToGDISurface() { return DD_OK; }

static void FillCaps(DDCAPS* c, DWORD total, DWORD free) {
  memset(c, 0, sizeof(*c));
  c->dwSize = sizeof(DDCAPS);
  c->dwCaps = DDCAPS_3D | DDCAPS_BLT | DDCAPS_BLTFOURCC | DDCAPS_BLTSTRETCH | DDCAPS_PALETTE | DDCAPS_ZBLTS |
              DDCAPS_BLTCOLORFILL | DDCAPS_BLTDEPTHFILL | DDCAPS_CANCLIP | DDCAPS_CANCLIPSTRETCHED |
              DDCAPS_CANBLTSYSMEM;
  c->dwCaps2 = DDCAPS2_CANRENDERWINDOWED | DDCAPS2_FLIPNOVSYNC | DDCAPS2_WIDESURFACES | DDCAPS2_FLIPINTERVAL;
  c->dwPalCaps = DDPCAPS_4BIT | DDPCAPS_8BIT | DDPCAPS_ALLOW256;
  c->dwZBufferBitDepths = DDBD_16 | DDBD_24 | DDBD_32;
  c->dwVidMemTotal = total;
  c->dwVidMemFree = free;
  c->dwNumFourCCCodes = 5;
  c->ddsCaps.dwCaps = DDSCAPS_BACKBUFFER | DDSCAPS_COMPLEX | DDSCAPS_FLIP | DDSCAPS_FRONTBUFFER |
                      DDSCAPS_OFFSCREENPLAIN | DDSCAPS_PALETTE | DDSCAPS_PRIMARYSURFACE | DDSCAPS_SYSTEMMEMORY |
                      DDSCAPS_TEXTURE | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY | DDSCAPS_ZBUFFER | DDSCAPS_MIPMAP |
                      DDSCAPS_LOCALVIDMEM;
  // The older capability field repeats the same bits, so callers that read either one get the same
  // answer.
  c->ddsOldCaps.dwCaps = c->ddsCaps.dwCaps;
}

HRESULT DirectDraw::GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) {
  if (!caps) return DDERR_INVALIDPARAMS;
  if (!EnsureContext()) return DDERR_GENERIC;
  unsigned long long t = (unsigned long long)DDVideoMemoryBudget();
  // Usage may exceed the budget, as CreateSurface tests only an estimate, so the difference stops
  // at zero instead of wrapping.
  unsigned long long f = t > videoBytes ? t - videoBytes : 0;
  uint64_t driverTotal = 0, driverFree = 0;
  // Figures from the driver, when it has any, replace both budget-based ones. CreateSurface still
  // goes by the budget, so the two can disagree.
  if (Gpu().VideoMemory(&driverTotal, &driverFree)) t = driverTotal, f = driverFree;
  // The results are 32-bit, so larger amounts saturate: 8 GB is reported as 0xFFFFFFFF rather than
  // wrapping to 0.
  if (total) *total = (DWORD)std::min<unsigned long long>(t, 0xFFFFFFFFu);
  if (free) *free = (DWORD)std::min<unsigned long long>(f, 0xFFFFFFFFu);
  return DD_OK;
}

HRESULT DirectDraw::GetCaps(LPDDCAPS driverCaps, LPDDCAPS emulationCaps) {
  if (!driverCaps && !emulationCaps) return DDERR_INVALIDPARAMS;
  DDSCAPS2 caps = {DDSCAPS_VIDEOMEMORY, 0, 0, 0};
  DWORD total = 0, free = 0;
  // The result is not checked: if the query fails, both amounts keep their initial zero and the
  // capabilities are still filled in.
  GetAvailableVidMem(&caps, &total, &free);
  if (driverCaps) FillCaps(driverCaps, total, free);
  if (emulationCaps) FillCaps(emulationCaps, 0, 0);
  return DD_OK;
}

// Calls MarkLost on the whole list, without filtering by memory type here. Callers are then
// expected to restore their surfaces, for instance through RestoreAllSurfaces.
static void LoseVideoSurfaces(DirectDraw* dd) {
  for (Surface* s : dd->surfaces) s->MarkLost();
}

HRESULT DirectDraw::RestoreDisplayMode() {
  // Without a mode set there is nothing to undo, and returning here keeps surfaces from being lost
  // needlessly.
  if (!modeSet) return DD_OK;
  SDL_Window* w = Platform_SdlWindow(window);
  if (w && !Platform_IsHeadless()) SDL_SetWindowFullscreen(w, 0);
  modeSet = false;
  LoseVideoSurfaces(this);
  return DD_OK;
}

HRESULT DirectDraw::SetCooperativeLevel(HWND w, DWORD flags) {
  if ((flags & DDSCL_EXCLUSIVE) && !(flags & DDSCL_FULLSCREEN)) return DDERR_INVALIDPARAMS;
  if ((flags & DDSCL_EXCLUSIVE) && !w) return DDERR_INVALIDPARAMS;
  if (!(flags & (DDSCL_NORMAL | DDSCL_EXCLUSIVE))) return DDERR_INVALIDPARAMS;
  // Leaving exclusive mode restores the display before window is replaced, because
  // RestoreDisplayMode takes the window stored so far out of full screen.
  if ((coopFlags & DDSCL_EXCLUSIVE) && !(flags & DDSCL_EXCLUSIVE)) RestoreDisplayMode();
  // A null window is accepted for the normal level and keeps the previous one.
  if (w) window = w;
  coopFlags = flags;
  return DD_OK;
}

HRESULT DirectDraw::SetDisplayMode(DWORD width, DWORD height, DWORD bpp, DWORD, DWORD) {
  if (!(coopFlags & DDSCL_EXCLUSIVE)) return DDERR_NOEXCLUSIVEMODE;
  if (bpp != 16 && bpp != 24 && bpp != 32) return DDERR_INVALIDMODE;
  if (!width || !height) return DDERR_INVALIDMODE;
  bool known = false;
  struct Probe {
    DWORD w, h;
    bool* found;
  } probe = {width, height, &known};
  // The requested size must be one that EnumDisplayModes reports. Only width and height are
  // compared, so 24 bits passes although just 16 and 32 are enumerated. The lambda captures
  // nothing, as it must convert to a plain callback, and so gets its data through the context
  // pointer.
  EnumDisplayModes(0, nullptr, &probe, [](LPDDSURFACEDESC2 d, LPVOID c) -> HRESULT {
    Probe* p = (Probe*)c;
    if (d->dwWidth == p->w && d->dwHeight == p->h) *p->found = true;
    return DDENUMRET_OK;
  });
  if (!known) return DDERR_UNSUPPORTEDMODE;
  SDL_Window* w = Platform_SdlWindow(window);
  if (w && !Platform_IsHeadless()) {
    // The unknown format and zero refresh rate leave those choices to SDL; only the size is asked
    // for.
    SDL_DisplayMode want = {SDL_PIXELFORMAT_UNKNOWN, (int)width, (int)height, 0, nullptr}, got;
    if (SDL_GetClosestDisplayMode(0, &want, &got)) SDL_SetWindowDisplayMode(w, &got);
    SDL_SetWindowSize(w, (int)width, (int)height);
    // A display that cannot switch modes still shows the frames, scaled.
    if (SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) != 0 &&
        SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
      return DDERR_UNSUPPORTEDMODE;
  }
  // Setting the same mode again must not lose the surfaces, so the comparison is made before the
  // members are overwritten. A failed switch has already returned, leaving the old mode recorded.
  bool changed = !modeSet || modeWidth != (int)width || modeHeight != (int)height || modeBpp != (int)bpp;
  modeSet = true;
  modeWidth = (int)width, modeHeight = (int)height, modeBpp = (int)bpp;
  if (changed) LoseVideoSurfaces(this);
  return DD_OK;
}

// The wait itself happens in the swap of the next windowed present.
HRESULT DirectDraw::WaitForVerticalBlank(DWORD, HANDLE) {
  vsyncNextPresent = true;
  return DD_OK;
}

bool DirectDraw::FullScreenLost() {
  if (!(coopFlags & DDSCL_EXCLUSIVE) || Platform_IsHeadless()) return false;
  SDL_Window* w = Platform_SdlWindow(window);
  // Minimising the exclusive window counts as losing the display. This is found only when the
  // function is called, and each call while minimised marks the surfaces again.
  if (!w || !(SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED)) return false;
  LoseVideoSurfaces(this);
  return true;
}

HRESULT DirectDraw::RestoreAllSurfaces() {
  for (Surface* s : surfaces)
    if (!s->root) s->Restore();
  return DD_OK;
}

HRESULT DirectDraw::TestCooperativeLevel() { return FullScreenLost() ? DDERR_NOEXCLUSIVEMODE : DD_OK; }

HRESULT DirectDraw::GetDeviceIdentifier(LPDDDEVICEIDENTIFIER2 id, DWORD) {
  if (!id) return DDERR_INVALIDPARAMS;
  if (!EnsureContext()) return DDERR_GENERIC;
  memset(id, 0, sizeof(*id));
  const GpuCaps& gpu = Gpu().Caps();
  // Passing the driver's text as an argument to "%s" keeps any percent sign in it from being read
  // as a format, and snprintf cuts it to the field's size.
  snprintf(id->szDriver, sizeof(id->szDriver), "%s", gpu.vendor);
  snprintf(id->szDescription, sizeof(id->szDescription), "%s", gpu.renderer);
  // "4.5 (Core Profile) Mesa 23.2.1": the driver's own version is the last
  // dotted number; packed as in a file version (16 bits per part).
  const char* v = gpu.version;
  const char* last = v;
  // A candidate is a digit at the start of the string or after a space, and the last one wins, so
  // digits inside a word are passed over.
  for (const char* p = v; *p; p++)
    if ((p == v || p[-1] == ' ') && *p >= '0' && *p <= '9') last = p;
  unsigned a = 0, b = 0, c = 0;
  // Parts that are absent stay 0. For the example above, a = 23, b = 2 and c = 1, which pack to a
  // high part of 0x00170002 and a low part of 0x00010000.
  sscanf(last, "%u.%u.%u", &a, &b, &c);
  id->liDriverVersion.u.HighPart = (LONG)((a << 16) | (b & 0xFFFF));
  id->liDriverVersion.u.LowPart = (c << 16);
  // The identifier is the same constant on every machine; callers that need to tell drivers apart
  // must use the strings or the version.
  id->guidDeviceIdentifier = GUID{0x5a1e0100, 0x5d0c, 0x4e71, {0x9a, 0x10, 'G', 'L', 'D', 'R', 'V', 0}};
  return DD_OK;
}

// ---------------------------------------------------------------- CreateSurface

// Fills in the defaults of a request and checks it.
static HRESULT CompleteDesc(DirectDraw* dd, DDSURFACEDESC2* d) {
  DWORD& caps = d->ddsCaps.dwCaps;
  if (!(d->dwFlags & DDSD_CAPS)) caps = DDSCAPS_OFFSCREENPLAIN, d->dwFlags |= DDSD_CAPS;
  int dw, dh, dbpp;
  Platform_DesktopMode(&dw, &dh, &dbpp);
  int bpp = dd->modeSet ? dd->modeBpp : dbpp;
  if (caps & DDSCAPS_PRIMARYSURFACE) {
    // Only one primary may exist at a time. Its size and format come from the current mode, and
    // whatever the caller asked for is overwritten.
    if (dd->primary) return DDERR_PRIMARYSURFACEALREADYEXISTS;
    d->dwWidth = (DWORD)(dd->modeSet ? dd->modeWidth : dw);
    d->dwHeight = (DWORD)(dd->modeSet ? dd->modeHeight : dh);
    d->ddpfPixelFormat = DisplayFormat(bpp);
    caps |= DDSCAPS_VISIBLE | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
    if (caps & DDSCAPS_FLIP) caps |= DDSCAPS_FRONTBUFFER;
    return DD_OK;
  }
  if (!(d->dwFlags & DDSD_WIDTH) || !(d->dwFlags & DDSD_HEIGHT) || !d->dwWidth || !d->dwHeight)
    return DDERR_INVALIDPARAMS;
  // Sizes up to 4096 are accepted even if the GPU reports a smaller texture limit.
  int maxSize = std::max(Gpu().Caps().maxTextureSize, 4096);
  if (d->dwWidth > (DWORD)maxSize || d->dwHeight > (DWORD)maxSize) return DDERR_INVALIDPARAMS;
  if (caps & DDSCAPS_ZBUFFER) {
    if (!(d->dwFlags & DDSD_PIXELFORMAT)) {
      // In this structure the requested depth arrives in dwMipMapCount; without the flag it is 16
      // bits.
      DWORD bits = (d->dwFlags & DDSD_ZBUFFERBITDEPTH) ? d->dwMipMapCount : 16;
      DDPIXELFORMAT pf = {};
      pf.dwSize = sizeof(pf);
      pf.dwFlags = DDPF_ZBUFFER;
      pf.dwZBufferBitDepth = bits;
      // Shifting a 32-bit value by 32 is undefined, so that depth has its own case. 24 bits give
      // 0x00FFFFFF.
      pf.dwZBitMask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
      d->ddpfPixelFormat = pf;
    }
    if (!(d->ddpfPixelFormat.dwFlags & DDPF_ZBUFFER)) return DDERR_INVALIDPIXELFORMAT;
  } else if (!(d->dwFlags & DDSD_PIXELFORMAT)) {
    d->ddpfPixelFormat = DisplayFormat(bpp);
  } else {
    const DDPIXELFORMAT& pf = d->ddpfPixelFormat;
    // Of the four-character formats, only the DXT family and the three named here are accepted.
    if ((pf.dwFlags & DDPF_FOURCC) && !FormatIsDxt(pf) && pf.dwFourCC != MAKEFOURCC('0', '8', '8', '8') &&
        pf.dwFourCC != MAKEFOURCC('Y', 'U', 'Y', '2') && pf.dwFourCC != MAKEFOURCC('U', 'Y', 'V', 'Y'))
      return DDERR_INVALIDPIXELFORMAT;
    if (!(pf.dwFlags & (DDPF_FOURCC | DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA | DDPF_PALETTEINDEXED8 |
                        DDPF_PALETTEINDEXED4 | DDPF_BUMPDUDV)))
      return DDERR_INVALIDPIXELFORMAT;
  }
  d->dwFlags |= DDSD_PIXELFORMAT;
  // Managed textures name no memory type and must stay that way, so the video-memory default below
  // leaves them alone and they are not charged to the budget check in CreateSurface.
  bool managed = (d->ddsCaps.dwCaps2 & (DDSCAPS2_TEXTUREMANAGE | DDSCAPS2_D3DTEXTUREMANAGE)) != 0;
  if (!(caps & (DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY)) && !managed) caps |= DDSCAPS_VIDEOMEMORY;
  if ((caps & DDSCAPS_VIDEOMEMORY) && !(caps & DDSCAPS_NONLOCALVIDMEM)) caps |= DDSCAPS_LOCALVIDMEM;
  if (!(caps & (DDSCAPS_TEXTURE | DDSCAPS_ZBUFFER | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE)))
    caps |= DDSCAPS_OFFSCREENPLAIN;
  return DD_OK;
}

// Counts levels down to 1 x 1, with the shorter side held at 1: 256 x 64 gives 9, as the longer
// side needs eight halvings.
static int FullChainLength(DWORD w, DWORD h) {
  int n = 1;
  while (w > 1 || h > 1) w = std::max(1u, w / 2), h = std::max(1u, h / 2), n++;
  return n;
}

// Creates the mip levels below `top`, owned by `root`.
static void BuildMipChain(DirectDraw* dd, Surface* root, Surface* top, int levels) {
  Surface* prev = top;
  for (int l = 1; l < levels; l++) {
    DDSURFACEDESC2 d = top->desc;
    d.dwWidth = std::max(1u, top->desc.dwWidth >> l);
    d.dwHeight = std::max(1u, top->desc.dwHeight >> l);
    // Each level states how many levels remain from itself downwards, so in a chain of 4 the first
    // sublevel holds 3 and the last holds 1.
    d.dwMipMapCount = (DWORD)(levels - l);
    d.ddsCaps.dwCaps2 |= DDSCAPS2_MIPMAPSUBLEVEL;
    d.ddsCaps.dwCaps &= ~DDSCAPS_PRIMARYSURFACE;
    Surface* s = new Surface(dd, d, root);
    s->level = l;
    s->face = top->face;
    s->texRoot = root;
    // The root keeps every level in its owned list, while nextMip links each level to the next
    // smaller one. For a cube, top is the face and root is the first face.
    root->owned.push_back(s);
    prev->nextMip = s;
    prev = s;
  }
}

HRESULT DirectDraw::CreateSurface(LPDDSURFACEDESC2 in, LPDIRECTDRAWSURFACE7* out, IUnknown*) {
  if (!in || !out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (!EnsureContext()) return DDERR_GENERIC;
  // Works on a copy, so the defaults filled in by CompleteDesc do not show in the caller's
  // structure. The context must exist by now because that check reads the GPU's limits.
  DDSURFACEDESC2 d = *in;
  HRESULT hr = CompleteDesc(this, &d);
  if (FAILED(hr)) return hr;
  DWORD caps = d.ddsCaps.dwCaps;
  // Rough size of the request for the video-memory budget.
  unsigned long long need = (unsigned long long)d.dwWidth * d.dwHeight * 4;
  if (caps & DDSCAPS_PRIMARYSURFACE) need *= 1 + ((caps & DDSCAPS_FLIP) ? d.dwBackBufferCount : 0);
  // Only half of the 32-bit estimate is tested, which is the true size of a 16-bit surface: 1024 x
  // 1024 needs 2 MB of room here. Exact usage is added later by Register.
  if ((caps & DDSCAPS_VIDEOMEMORY) && videoBytes + need / 2 > DDVideoMemoryBudget()) return DDERR_OUTOFVIDEOMEMORY;

  bool cube = (d.ddsCaps.dwCaps2 & DDSCAPS2_CUBEMAP) != 0;
  bool mip = (caps & DDSCAPS_MIPMAP) && (caps & DDSCAPS_COMPLEX);
  int levels = 1;
  if (mip) {
    int full = FullChainLength(d.dwWidth, d.dwHeight);
    // The requested count is capped at the full chain. For 256 x 256, asking for 4 gives 4, while
    // 20, zero or no count gives 9.
    levels = (d.dwFlags & DDSD_MIPMAPCOUNT) && d.dwMipMapCount ? std::min((int)d.dwMipMapCount, full) : full;
    d.dwMipMapCount = (DWORD)levels;
    d.dwFlags |= DDSD_MIPMAPCOUNT;
  } else if (!(caps & DDSCAPS_MIPMAP)) {
    d.dwMipMapCount = 0;
  }
  if (cube) {
    DWORD facesWanted = d.ddsCaps.dwCaps2 & DDSCAPS2_CUBEMAP_ALLFACES;
    if (!facesWanted) facesWanted = DDSCAPS2_CUBEMAP_ALLFACES;
    // The face bits are removed from the shared description so that each face can be given just
    // its own bit below.
    d.ddsCaps.dwCaps2 = (d.ddsCaps.dwCaps2 & ~DDSCAPS2_CUBEMAP_ALLFACES) | DDSCAPS2_CUBEMAP;
    Surface* rootFace = nullptr;
    for (int f = 0; f < 6; f++) {
      DWORD bit = DDSCAPS2_CUBEMAP_POSITIVEX << f;
      // Face 0 is created even when it was not requested, because it is the root that owns the
      // other faces and is returned to the caller.
      if (!(facesWanted & bit) && f != 0) continue;
      DDSURFACEDESC2 fd = d;
      fd.ddsCaps.dwCaps2 |= bit;
      // rootFace is still null for the first face, which makes that face the root; later faces are
      // created beneath it.
      Surface* s = new Surface(this, fd, rootFace);
      s->face = f;
      if (!rootFace) {
        rootFace = s;
      } else {
        s->texRoot = rootFace;
        rootFace->owned.push_back(s);
      }
      rootFace->faces[f] = s;
      BuildMipChain(this, rootFace, s, levels);
    }
    *out = rootFace;
    return DD_OK;
  }
  Surface* s = new Surface(this, d, nullptr);
  if (mip) BuildMipChain(this, s, s, levels);
  if (caps & DDSCAPS_PRIMARYSURFACE) {
    primary = s;
    if ((caps & DDSCAPS_FLIP) && d.dwBackBufferCount > 0) {
      Surface* prev = s;
      for (DWORD i = 0; i < d.dwBackBufferCount; i++) {
        DDSURFACEDESC2 bd = s->desc;
        // Back buffers inherit the primary's size and format but not its primary, front or visible
        // bits; keeping the primary bit would make Blt treat them as the screen.
        bd.ddsCaps.dwCaps = (caps & ~(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER | DDSCAPS_VISIBLE)) | DDSCAPS_BACKBUFFER;
        bd.dwBackBufferCount = 0;
        Surface* b = new Surface(this, bd, s);
        s->owned.push_back(b);
        // Links the buffers in a line from the primary. Flip presents the first of them, and the
        // primary owns them all.
        prev->nextBack = b;
        prev = b;
      }
    }
  }
  *out = s;
  return DD_OK;
}

}  // namespace svgfx

// ---------------------------------------------------------------- entry points

using namespace svgfx;

DWORD DDVideoMemoryBudget() {
  const char* e = getenv("SANDVALE_VIDMEM_MB");
  if (e && *e) {
    char* end = nullptr;
    long mb = strtol(e, &end, 10);
    // The whole text must be a number, so "256x" is refused with a message and the default
    // applies. The upper limit keeps the byte count within 32 bits: 4095 MB is 4293918720.
    if (end && *end == 0 && mb > 0 && mb <= 4095) return (DWORD)mb * 1024u * 1024u;
    fprintf(stderr, "SANDVALE_VIDMEM_MB=%s ignored: expected megabytes from 1 to 4095\n", e);
  }
  return kDefaultBudgetMb * 1024u * 1024u;
}

HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD) {
  if (!callback) return DDERR_INVALIDPARAMS;
  // The context comes first because the description passed to the callback is the GPU's renderer
  // name.
  if (!EnsureContext()) return DDERR_NODIRECTDRAWHW;
  char description[256], name[64];
  snprintf(description, sizeof(description), "%s", Gpu().Caps().renderer);
  snprintf(name, sizeof(name), "display");
  // There is a single display, so the callback runs once, with a null GUID that DirectDrawCreateEx
  // accepts, and its answer to continue or stop does not matter.
  callback(nullptr, description, name, context, nullptr);
  return DD_OK;
}

HRESULT DirectDrawCreateEx(GUID* guid, LPVOID* out, REFIID iid, IUnknown*) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  // Only the version 7 interface can be requested here; other interfaces are reached through
  // QueryInterface on the object.
  if (iid != IID_IDirectDraw7) return DDERR_INVALIDPARAMS;
  if (guid) {
    // Only the primary display exists; its GUID is null (or all zero).
    GUID zero = {};
    if (*guid != zero) return DDERR_INVALIDPARAMS;
  }
  if (!EnsureContext()) return DDERR_NODIRECTDRAWHW;
  *out = static_cast<IDirectDraw7*>(new DirectDraw());
  return DD_OK;
}

void DDSurfaceDescFromBytes(const BYTE* b, DDSURFACEDESC2* out) {
  // Assembles each value from little-endian bytes, so the source needs no alignment and the host's
  // byte order does not matter. The highest read is at offset 120, so b must hold at least 124
  // bytes.
  auto dw = [&](int off) { return (DWORD)b[off] | ((DWORD)b[off + 1] << 8) | ((DWORD)b[off + 2] << 16) | ((DWORD)b[off + 3] << 24); };
  memset(out, 0, sizeof(*out));
  // The size is that of the structure in memory, not the stored one: the stored layout has a
  // 4-byte pointer, which is wider on a 64-bit host. For the same reason fields are copied one by
  // one.
  out->dwSize = sizeof(*out);
  out->dwFlags = dw(4);
  out->dwHeight = dw(8);
  out->dwWidth = dw(12);
  out->dwLinearSize = dw(16);
  out->dwBackBufferCount = dw(20);
  out->dwMipMapCount = dw(24);
  out->dwAlphaBitDepth = dw(28);
  out->dwReserved = dw(32);
  // 36: the stored surface pointer, meaningless here.
  out->ddckCKDestOverlay = {dw(40), dw(44)};
  out->ddckCKDestBlt = {dw(48), dw(52)};
  out->ddckCKSrcOverlay = {dw(56), dw(60)};
  out->ddckCKSrcBlt = {dw(64), dw(68)};
  DDPIXELFORMAT& pf = out->ddpfPixelFormat;
  pf.dwSize = dw(72);
  pf.dwFlags = dw(76);
  pf.dwFourCC = dw(80);
  pf.dwRGBBitCount = dw(84);
  pf.dwRBitMask = dw(88);
  pf.dwGBitMask = dw(92);
  pf.dwBBitMask = dw(96);
  pf.dwRGBAlphaBitMask = dw(100);
  out->ddsCaps = {dw(104), dw(108), dw(112), dw(116)};
  out->dwTextureStage = dw(120);
}
