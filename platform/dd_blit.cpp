// Surface blits and flips: colour and depth fills, copies and stretches
// with format conversion (DXT included), on the GPU between render targets
// and on the CPU otherwise; presenting flip chains and windowed primaries.
#include <SDL2/SDL.h>

#include <algorithm>
#include <vector>

#include "platform/gfx_internal.h"
#include "platform/pixel_format.h"
#include "platform/window_internal.h"

namespace svgfx {

// ---------------------------------------------------------------- helpers

static bool ValidRect(const RECT& r, const Surface* s) {
  // The strict left < right and top < bottom tests also reject empty and inverted rectangles.
  // CpuBlt depends on this, because it divides by the destination's width and height.
  return r.left >= 0 && r.top >= 0 && r.right <= (LONG)s->desc.dwWidth && r.bottom <= (LONG)s->desc.dwHeight &&
         r.left < r.right && r.top < r.bottom;
}

static RECT FullRect(const Surface* s) { return RECT{0, 0, (LONG)s->desc.dwWidth, (LONG)s->desc.dwHeight}; }

static GpuRect GpuRectOf(const RECT& r) { return GpuRect{r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// The whole surface as A8R8G8B8 pixels (width x height).
static void SurfaceToArgb(Surface* s, std::vector<DWORD>* out) {
  int w = (int)s->desc.dwWidth, h = (int)s->desc.dwHeight;
  out->resize((size_t)w * h);
  const DDPIXELFORMAT& pf = s->desc.ddpfPixelFormat;
  // Reads the CPU bytes as they stand, so the caller must have called SyncToCpu first. Block
  // formats decode as a whole image and skip the per-row path below.
  if (FormatIsDxt(pf)) {
    DxtDecode(pf, s->bytes.data(), w, h, out->data(), w);
    return;
  }
  const PALETTEENTRY* pal = s->palette ? s->palette->entries : nullptr;
  for (int y = 0; y < h; y++) RowToArgb(pf, &s->bytes[(size_t)y * s->pitch], &(*out)[(size_t)y * w], w, pal);
  // Formats with no alpha bits of their own come out opaque; otherwise a later conversion into a
  // format with alpha could carry over whatever RowToArgb left in the top byte.
  if (!(pf.dwFlags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)))
    for (DWORD& c : *out) c |= 0xFF000000u;
}

// Rewrites every pixel of the surface, so a caller that changes only a rectangle must first fill
// argb with the old contents through SurfaceToArgb.
static void ArgbToSurface(Surface* s, const std::vector<DWORD>& argb) {
  int w = (int)s->desc.dwWidth, h = (int)s->desc.dwHeight;
  const DDPIXELFORMAT& pf = s->desc.ddpfPixelFormat;
  if (FormatIsDxt(pf)) {
    DxtEncode(pf, argb.data(), w, w, h, s->bytes.data());
    return;
  }
  const PALETTEENTRY* pal = s->palette ? s->palette->entries : nullptr;
  for (int y = 0; y < h; y++) RowFromArgb(pf, &argb[(size_t)y * w], &s->bytes[(size_t)y * s->pitch], w, pal);
}

// Must follow every CPU write to a surface's bytes. The flag is also set on the texture root, so a
// change to a mip level or cube face shows there too.
static void MarkCpuWritten(Surface* s) {
  s->cpuDirty = true;
  if (s->TextureRoot() != s) s->TextureRoot()->cpuDirty = true;
}

// A surface's bytes as the pixel converters see them.
static bool PixelView(Surface* s, PixelSurface* v, DWORD* table) {
  // Fails when the surface's format has no converter equivalent, and the caller then takes another
  // route. On success v points into the surface's bytes and into the caller's 256-entry table, so
  // both must outlive it.
  if (!PixelFormatFromDD(s->desc.ddpfPixelFormat, &v->format)) return false;
  v->bits = s->bytes.data();
  v->pitch = s->pitch;
  v->width = (int)s->desc.dwWidth;
  v->height = (int)s->desc.dwHeight;
  v->palette = nullptr;
  if (s->palette) {
    for (int i = 0; i < 256; i++) {
      const PALETTEENTRY& e = s->palette->entries[i];
      table[i] = RGBA_MAKE(e.peRed, e.peGreen, e.peBlue, 0xFF);
    }
    v->palette = table;
  }
  return true;
}

// Copies (and stretches, nearest texel) a rectangle, converting formats.
static void CpuBlt(Surface* dst, const RECT& d, Surface* src, const RECT& s) {
  // The destination is synchronised as well as the source, because a partial copy must keep the
  // current pixels around the rectangle.
  src->SyncToCpu();
  dst->SyncToCpu();
  PixelSurface sv, dv;
  DWORD stable[256], dtable[256];
  // A copy within one surface skips the direct converters: the route below reads from a separate
  // image of the source, so overlapping rectangles cannot read pixels already overwritten.
  if (src != dst && PixelView(src, &sv, stable) && PixelView(dst, &dv, dtable) &&
      PixelStretchRect(sv, s, dv, d)) {
    MarkCpuWritten(dst);
    return;
  }
  // Anything the converters refuse goes through whole A8R8G8B8 images.
  std::vector<DWORD> sp, dp;
  SurfaceToArgb(src, &sp);
  // When the rectangle covers the whole destination, each old pixel is replaced, so decoding them
  // first would be wasted work.
  bool whole = d.left == 0 && d.top == 0 && d.right == (LONG)dst->desc.dwWidth && d.bottom == (LONG)dst->desc.dwHeight;
  if (whole)
    dp.resize((size_t)dst->desc.dwWidth * dst->desc.dwHeight);
  else
    SurfaceToArgb(dst, &dp);
  int sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
  int srcW = (int)src->desc.dwWidth, dstW = (int)dst->desc.dwWidth;
  for (int y = 0; y < dh; y++) {
    // Maps each destination row to a source row by truncation: stretching 2 rows to 4 reads rows
    // 0, 0, 1, 1. The 64-bit product keeps y * sh from overflowing an int.
    int sy = s.top + (int)(((long long)y * sh) / dh);
    const DWORD* srow = &sp[(size_t)sy * srcW];
    DWORD* drow = &dp[(size_t)(d.top + y) * dstW];
    for (int x = 0; x < dw; x++) drow[d.left + x] = srow[s.left + (int)(((long long)x * sw) / dw)];
  }
  ArgbToSurface(dst, dp);
  MarkCpuWritten(dst);
}

static void GpuBlt(Surface* dst, const RECT& d, Surface* src, const RECT& s) {
  // Both sides need current GPU contents before the copy, the destination because pixels outside d
  // survive. MarkRendered afterwards records that the GPU side has changed.
  src->SyncToGpu();
  dst->SyncToGpu();
  GpuTarget st = src->RenderTarget(), dt = dst->RenderTarget();
  Gpu().Copy(dt, GpuRectOf(d), st, GpuRectOf(s));
  dst->MarkRendered();
}

static void FillColour(Surface* dst, const RECT& r, DWORD pixel) {
  // The fill value is in the surface's own pixel format, so the render-target path converts it to
  // A8R8G8B8 for the clear, while the CPU path below writes its raw bytes.
  if (dst->IsRenderTarget()) {
    dst->SyncToGpu();
    DWORD c = dst->ToArgbPixel(pixel);
    if (!(dst->desc.ddpfPixelFormat.dwFlags & DDPF_ALPHAPIXELS)) c |= 0xFF000000u;
    Gpu().Clear(dst->RenderTarget(), GpuRectOf(r), kGpuClearColour, c, 0, 0);
    dst->MarkRendered();
    return;
  }
  dst->SyncToCpu();
  const DDPIXELFORMAT& pf = dst->desc.ddpfPixelFormat;
  if (FormatIsDxt(pf)) {
    std::vector<DWORD> argb;
    SurfaceToArgb(dst, &argb);
    DWORD c = 0xFF000000u | pixel;  // fill colours of block surfaces are 0x00RRGGBB
    for (int y = r.top; y < r.bottom; y++)
      for (int x = r.left; x < r.right; x++) argb[(size_t)y * dst->desc.dwWidth + x] = c;
    ArgbToSurface(dst, argb);
  } else {
    int bpp = FormatBytesPerPixel(pf);
    for (int y = r.top; y < r.bottom; y++) {
      BYTE* row = &dst->bytes[(size_t)y * dst->pitch];
      if (pf.dwFlags & DDPF_PALETTEINDEXED4) {
        // Two pixels share a byte, the odd one in the high half, so the neighbour's four bits are
        // kept. Writing 5 at x = 3 turns byte 1 from 0xA7 into 0x57.
        for (int x = r.left; x < r.right; x++)
          row[x / 2] = (BYTE)((x & 1) ? (row[x / 2] & 0x0F) | ((pixel & 15) << 4) : (row[x / 2] & 0xF0) | (pixel & 15));
        continue;
      }
      // Stores the value lowest byte first: the 16-bit pixel 0xF800 becomes the bytes 00 F8.
      for (int x = r.left; x < r.right; x++)
        for (int b = 0; b < bpp; b++) row[x * bpp + b] = (BYTE)(pixel >> (8 * b));
    }
  }
  MarkCpuWritten(dst);
}

static void FillDepth(Surface* dst, const RECT& r, DWORD value) {
  dst->SyncToGpu();
  // Depth is cleared through a render target that has this Z-buffer attached.
  for (Surface* s : dst->dd->surfaces) {
    // One surface with this Z-buffer attached is enough, since the depth storage is shared, so the
    // loop stops after the first match.
    if (s->AttachedZ() != dst) continue;
    DWORD bits = dst->desc.ddpfPixelFormat.dwZBufferBitDepth;
    // Scales the integer depth to 0..1 by the largest value the format holds: 0xFFFF in a 16-bit
    // buffer gives 65535 / 65535 = 1.0. 32 bits are handled apart from the shift.
    double maxv = bits >= 32 ? 4294967295.0 : (double)((1ull << bits) - 1);
    Gpu().Clear(s->RenderTarget(), GpuRectOf(r), kGpuClearDepth, 0, (float)(value / maxv), 0);
    break;
  }
}

// ---------------------------------------------------------------- Blt

HRESULT Surface::Blt(LPRECT destRect, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect, DWORD flags, LPDDBLTFX fx) {
  if (lost) return DDERR_SURFACELOST;
  if (locked || dcOpen) return DDERR_SURFACEBUSY;
  if (!EnsureContext()) return DDERR_GENERIC;
  Surface* src = AsSurface(source);
  RECT d = destRect ? *destRect : FullRect(this);
  // Fills take no source, so they finish before the source checks below. Their colour or depth
  // value comes from fx, which is therefore required here and unused by copies.
  if (flags & (DDBLT_COLORFILL | DDBLT_DEPTHFILL)) {
    if (!fx || !ValidRect(d, this)) return DDERR_INVALIDPARAMS;
    if (flags & DDBLT_DEPTHFILL) {
      if (!IsZBuffer()) return DDERR_INVALIDPARAMS;
      FillDepth(this, d, fx->dwFillDepth);
    } else {
      FillColour(this, d, fx->dwFillColor);
    }
    return DD_OK;
  }
  if (!src) return DDERR_INVALIDPARAMS;
  if (src->lost) return DDERR_SURFACELOST;
  if (src->locked || src->dcOpen) return DDERR_SURFACEBUSY;
  RECT s = sourceRect ? *sourceRect : FullRect(src);
  if (!ValidRect(s, src)) return DDERR_INVALIDRECT;
  HWND window = dd->PresentWindow();
  if (IsPrimary() && window && !(dd->coopFlags & DDSCL_EXCLUSIVE)) {
    // A windowed primary is the screen: the destination is in screen
    // coordinates and lands in the window's client area.
    int wx = 0, wy = 0;
    SDL_Window* sw = Platform_SdlWindow(window);
    if (sw) SDL_GetWindowPosition(sw, &wx, &wy);
    // With the window at (100, 50), the screen rectangle (110, 70)-(210, 170) becomes (10,
    // 20)-(110, 120) in the window.
    RECT c = {d.left - wx, d.top - wy, d.right - wx, d.bottom - wy};
    // Without a destination rectangle the source goes to the client area's top left corner at its
    // own size, unscaled.
    if (!destRect) c = RECT{0, 0, s.right - s.left, s.bottom - s.top};
    // A wait requested through WaitForVerticalBlank is used up by this one present, so the flag is
    // cleared straight after.
    src->PresentTo(window, &s, &c, dd->vsyncNextPresent ? 1 : 0);
    dd->vsyncNextPresent = false;
    return DD_OK;
  }
  // The destination is checked only after the windowed branch, whose screen coordinates need not
  // fit within the primary's own size.
  if (!ValidRect(d, this)) return DDERR_INVALIDRECT;
  // The GPU path needs two different render targets and a source without pending CPU writes;
  // everything else is copied on the CPU.
  if (src != this && src->IsRenderTarget() && IsRenderTarget() && !src->cpuDirty)
    GpuBlt(this, d, src, s);
  else
    CpuBlt(this, d, src, s);
  return DD_OK;
}

HRESULT Surface::BltFast(DWORD x, DWORD y, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect, DWORD flags) {
  Surface* src = AsSurface(source);
  if (!src) return DDERR_INVALIDPARAMS;
  RECT s = sourceRect ? *sourceRect : FullRect(src);
  // The destination takes the source rectangle's size, so this call never stretches; Blt does the
  // remaining checks.
  RECT d = {(LONG)x, (LONG)y, (LONG)x + (s.right - s.left), (LONG)y + (s.bottom - s.top)};
  return Blt(&d, source, &s, flags & DDBLTFAST_WAIT ? DDBLT_WAIT : 0, nullptr);
}

// ---------------------------------------------------------------- Flip

HRESULT Surface::Flip(LPDIRECTDRAWSURFACE7, DWORD flags) {
  if (lost) return DDERR_SURFACELOST;
  // Only a surface with the flip capability and a linked back buffer can flip, which in
  // CreateSurface means a primary made with at least one back buffer.
  if (!(desc.ddsCaps.dwCaps & DDSCAPS_FLIP) || !nextBack) return DDERR_NOTFLIPPABLE;
  if (nextBack->lost) return DDERR_SURFACELOST;
  // The device keeps drawing into the same back buffer: the chain's
  // contents after a flip are undefined to callers, so nothing rotates.
  nextBack->PresentTo(dd->PresentWindow(), nullptr, nullptr, (flags & DDFLIP_NOVSYNC) ? 0 : 1);
  return DD_OK;
}

}  // namespace svgfx
