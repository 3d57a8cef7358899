// BMP texture pipeline, the copies: one 24-bit working bitmap (and its
// alpha bitmap) into one locked surface level of an RGB(A), palettised,
// luminance, YUV or DXT format.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/bmp_internal.h"
#include "tools/bmp_texture.h"
#include "tools/image_filters.h"

// ---------------------------------------------------------------- surface helpers

// The surface's description, when its size is the bitmap's.
static int DescribeMatching(IDirectDrawSurface7* s, const BITMAP* b, DDSURFACEDESC2* d, const char* prefix) {
  // GetSurfaceDesc requires dwSize to be set beforehand, and LockReport later relies on the same
  // prepared structure.
  memset(d, 0, sizeof(*d));
  d->dwSize = sizeof(*d);
  // The null tests come first, so a missing surface or bitmap takes the same reported failure as a
  // size mismatch. On success d holds the surface's pixel format, which callers may examine before
  // locking.
  if (!s || !b || FAILED(s->GetSurfaceDesc(d)) || (long)d->dwWidth != b->bmWidth || (long)d->dwHeight != b->bmHeight) {
    Debug("%s : Bitmap and surface dimensions do not match. Aborting copy.\n", prefix);
    return 0;
  }
  return 1;
}

// Expects d to have been prepared by DescribeMatching. On success d gains lpSurface and lPitch,
// and the caller must then unlock on each way out.
static int LockReport(IDirectDrawSurface7* s, DDSURFACEDESC2* d, DWORD lockFlags, const char* prefix) {
  if (FAILED(s->Lock(nullptr, d, lockFlags, nullptr))) return Debug("%s : Failed to lock texture surface\n", prefix), 0;
  return 1;
}

// The && stops before the lock when the sizes differ, so a 0 from here means the surface is not
// locked and must not be unlocked.
static int LockMatching(IDirectDrawSurface7* s, const BITMAP* b, DDSURFACEDESC2* d, DWORD lockFlags,
                        const char* prefix) {
  return DescribeMatching(s, b, d, prefix) && LockReport(s, d, lockFlags, prefix);
}

// Its result is the copy's own result: a failed Unlock makes the whole copy return 0, even though
// the pixels were already written.
static int UnlockReport(IDirectDrawSurface7* s, const char* message) {
  if (FAILED(s->Unlock(nullptr))) return Debug("%s", message), 0;
  return 1;
}

// ---------------------------------------------------------------- copies

int CopyBitmapToRGBASurface(IDirectDrawSurface7* surface, const BITMAP* bitmap, const BITMAP* alpha) {
  const char* prefix = "CopyBitmapToRGBASurface";
  DDSURFACEDESC2 d;
  // The alpha bitmap gets no size check here; it is read at the colour bitmap's coordinates, so it
  // must be at least as large.
  if (!LockMatching(surface, bitmap, &d, 0, prefix)) return 0;
  const DDPIXELFORMAT& pf = d.ddpfPixelFormat;
  int h = bitmap->bmHeight, w = bitmap->bmWidth;
  if ((pf.dwFlags & DDPF_FOURCC) && pf.dwFourCC == kFourCC0888) {
    for (int row = 0; row < h; row++)
      memcpy((BYTE*)d.lpSurface + (size_t)row * d.lPitch, Pixel(bitmap, 0, row), 3 * (size_t)w);
    return UnlockReport(surface, "CopyBitmapToRGBASurface : Unlock() failed\n");
  }
  int bpp = (int)pf.dwRGBBitCount;
  // The surface is already locked at this point, so this refusal has to unlock it before
  // returning. 24-bit RGB is refused too, as the loop below writes only whole bytes, words or
  // double words.
  if (bpp != 8 && bpp != 16 && bpp != 32) {
    surface->Unlock(nullptr);
    return Debug("%s : Unknown pixel format\n", prefix), 0;
  }
  // The arrays are indexed red, green, blue, alpha. For each channel, loss is the number of low
  // bits dropped and shift is the position of what remains.
  BYTE bits[4] = {}, shift[4] = {}, loss[4] = {};
  GetPixelFormatInfo(&pf, &bits[0], &bits[1], &bits[2], &bits[3], &shift[0], &shift[1], &shift[2], &shift[3], &loss[0],
                     &loss[1], &loss[2], &loss[3]);
  // Alpha is merged only when a bitmap is given and the format has alpha bits; otherwise those
  // bits stay 0.
  bool withAlpha = alpha && bits[3];
  for (int y = 0; y < h; y++) {
    BYTE* row = (BYTE*)d.lpSurface + (size_t)y * d.lPitch;
    for (int x = 0; x < w; x++) {
      // Surface row y takes bitmap row h - 1 - y, which turns the picture over: with h = 4,
      // surface row 0 reads bitmap row 3.
      const BYTE* p = Pixel(bitmap, x, h - 1 - y);
      // Bitmap bytes run blue, green, red, hence p[2] for red. With a loss of 3 and a shift of 11,
      // a red of 200 becomes 25 and lands in the bits from 11 up.
      DWORD t = (DWORD)(p[2] >> loss[0]) << shift[0] | (DWORD)(p[1] >> loss[1]) << shift[1] |
                (DWORD)(p[0] >> loss[2]) << shift[2];
      // Alpha comes from byte 2, the red channel, of the alpha bitmap, so that bitmap is expected
      // to be grey.
      if (withAlpha) t |= (DWORD)(Pixel(alpha, x, h - 1 - y)[2] >> loss[3]) << shift[3];
      if (bpp == 8) row[x] = (BYTE)t;
      else if (bpp == 16) ((WORD*)row)[x] = (WORD)t;
      else ((DWORD*)row)[x] = t;
    }
  }
  return UnlockReport(surface, "CopyBitmapToRGBASurface : Unlock() failed\n");
}

// Works in two stages: first one palette index per pixel in a plain w by h array, then packing
// into the surface as 8-bit or 4-bit indices. A palette is needed only for a 24-bit source; other
// depths already hold indices, and the palette argument is then ignored.
int CopyBitmapToPALSurface(IDirectDrawSurface7* surface, const BITMAP* bitmap, const PALETTEENTRY* palette, int count) {
  const char* prefix = "CopyBitmapToPALSurface";
  DDSURFACEDESC2 d;
  if (!DescribeMatching(surface, bitmap, &d, prefix)) return 0;
  int w = bitmap->bmWidth, h = bitmap->bmHeight;
  std::vector<BYTE> indices;
  if (bitmap->bmBitsPixel == 24) {
    if (!palette || count < 1) return Debug("%s : A palette must be specified if the source bitmap is 24 bits\n", prefix), 0;
    indices.resize((size_t)w * h);
    // The count is capped at 256 because an index is stored in one byte.
    MapBitmapToPalette(bitmap, palette, std::min(count, 256), indices.data());
  } else {
    indices.resize((size_t)w * h);
    for (int row = 0; row < h; row++) {
      const BYTE* s = (const BYTE*)bitmap->bmBits + (size_t)row * bitmap->bmWidthBytes;
      // A 4-bit source keeps its left pixel in the high half of the byte, the opposite of the
      // surface below.
      for (int x = 0; x < w; x++)
        indices[(size_t)row * w + x] = bitmap->bmBitsPixel == 8 ? s[x] : (x & 1) ? s[x >> 1] & 15 : s[x >> 1] >> 4;
    }
  }
  // The lock waits until the indices are ready, so the failures above can return without
  // unlocking.
  if (!LockReport(surface, &d, 0, prefix)) return 0;
  bool four = (d.ddpfPixelFormat.dwFlags & DDPF_PALETTEINDEXED4) != 0;
  for (int y = 0; y < h; y++) {
    BYTE* row = (BYTE*)d.lpSurface + (size_t)y * d.lPitch;
    // The index array keeps the bitmap's row order, so the vertical flip happens here.
    const BYTE* idx = &indices[(size_t)(h - 1 - y) * w];
    if (!four) {
      memcpy(row, idx, (size_t)w);
      continue;
    }
    for (int x = 0; x < w; x++) {
      BYTE& b = row[x >> 1];
      // Each write replaces one half of the byte and keeps the other, so a neighbouring pixel
      // survives. Pixels 3 and 10, stored as 0x3A in a 4-bit bitmap, become 0xA3 here.
      b = (x & 1) ? (BYTE)((b & 0x0F) | (idx[x] & 15) << 4) : (BYTE)((b & 0xF0) | (idx[x] & 15));  // left pixel low
    }
  }
  return UnlockReport(surface, "CopyBitmapToPALSurface : Unlock() failed.\n");
}

// Weighs each pixel down to one brightness byte and packs it, with alpha where the format has it,
// in the layout chosen by the two bit counts. A missing alpha bitmap counts as fully opaque.
int CopyBitmapToLuminanceSurface(IDirectDrawSurface7* surface, const BITMAP* bitmap, const BITMAP* alpha) {
  const char* prefix = "CopyBitmapToLuminanceSurface";
  DDSURFACEDESC2 d;
  if (!DescribeMatching(surface, bitmap, &d, prefix)) return 0;
  int w = bitmap->bmWidth, h = bitmap->bmHeight;
  // One pixel with unequal channels is enough to make the image coloured, and both loops stop
  // there.
  bool colour = false;
  for (int row = 0; row < h && !colour; row++)
    for (int x = 0; x < w && !colour; x++) {
      const BYTE* p = Pixel(bitmap, x, row);
      colour = p[0] != p[1] || p[1] != p[2];
    }
  float wr = 0.299f, wg = 0.587f, wb = 0.114f;
  if (!colour) {
    Debug("%s : black & white image used\n", prefix);
    // Equal weights bring a grey back unchanged: 128 gives 127.87, and adding 0.5 before
    // truncation yields 128.
    wr = wg = wb = 0.333f;
  }
  BYTE l = 0, a = 0;
  GetPixelFormatInfo(&d.ddpfPixelFormat, &l, nullptr, nullptr, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
  // Tested before the lock, so this return leaves nothing to unlock.
  if ((l != 4 && l != 8) || (a != 0 && a != 4 && a != 8)) return Debug("%s : Invalid Luminance format\n", prefix), 0;
  // The bit counts join into one decimal key: 8 luminance bits with no alpha give 80, and 4 with 4
  // give 44.
  int layout = 10 * l + a;
  if (!LockReport(surface, &d, 0, prefix)) return 0;
  for (int y = 0; y < h; y++) {
    BYTE* row = (BYTE*)d.lpSurface + (size_t)y * d.lPitch;
    for (int x = 0; x < w; x++) {
      const BYTE* p = Pixel(bitmap, x, h - 1 - y);
      // The 0.5 rounds to nearest. In a coloured image, red 200, green 100 and blue 50 give 59.8 +
      // 58.7 + 5.7 = 124.2, stored as 124.
      int lum = std::min(255, (int)(p[2] * wr + p[1] * wg + p[0] * wb + 0.5f));
      int al = alpha ? Pixel(alpha, x, h - 1 - y)[2] : 255;
      if (layout == 40) {
        BYTE& b = row[x >> 1];
        // Two pixels share a byte with the left one in the low half, and the half not being
        // written is preserved.
        b = (x & 1) ? (BYTE)((b & 0x0F) | (lum >> 4) << 4) : (BYTE)((b & 0xF0) | (lum >> 4));
      } else if (layout == 44) {
        row[x] = (BYTE)((lum >> 4) | (al >> 4) << 4);
      } else if (layout == 80) {
        row[x] = (BYTE)lum;
      } else if (layout == 88) {
        row[2 * x] = (BYTE)lum, row[2 * x + 1] = (BYTE)al;
      }
    }
  }
  return UnlockReport(surface, "CopyBitmapToLuminanceSurface : Unlock() failed\n");
}

// Packs two pixels into four bytes: a brightness for each and one shared U and V pair. The format
// is not validated; whatever is not UYVY is written in the order Y0, U, Y1, V.
int CopyBitmapToYUVSurface(IDirectDrawSurface7* surface, const BITMAP* bitmap) {
  const char* prefix = "CopyBitmapToYUVSurface";
  DDSURFACEDESC2 d;
  if (!LockMatching(surface, bitmap, &d, DDLOCK_WAIT, prefix)) return 0;
  int w = bitmap->bmWidth, h = bitmap->bmHeight;
  bool uyvy = d.ddpfPixelFormat.dwFourCC == kFourCCUYVY;
  auto clamp = [](float v) { return (BYTE)std::min(255.0f, std::max(0.0f, v)); };
  for (int y = 0; y < h; y++) {
    BYTE* row = (BYTE*)d.lpSurface + (size_t)y * d.lPitch;
    for (int x = 0; x < w; x += 2) {
      const BYTE* p0 = Pixel(bitmap, x, h - 1 - y);
      // With an odd width the last pixel has no partner and is paired with itself.
      const BYTE* p1 = x + 1 < w ? Pixel(bitmap, x + 1, h - 1 - y) : p0;
      BYTE y0 = clamp(0.294f * p0[2] + 0.588f * p0[1] + 0.118f * p0[0] + 0.5f);
      BYTE y1 = clamp(0.294f * p1[2] + 0.588f * p1[1] + 0.118f * p1[0] + 0.5f);
      // U is taken from the left pixel alone and V from the right alone, with no averaging. The
      // clamp matters: pure blue gives 128 + 130.8, beyond a byte, and is held at 255.
      BYTE u = clamp(128 - 0.171f * p0[2] - 0.342f * p0[1] + 0.513f * p0[0] + 0.5f);
      BYTE v = clamp(128 + 0.513f * p1[2] - 0.428f * p1[1] - 0.085f * p1[0] + 0.5f);
      BYTE* o = row + 2 * (size_t)x;
      if (uyvy) o[0] = u, o[1] = y0, o[2] = v, o[3] = y1;
      else o[0] = y0, o[1] = u, o[2] = y1, o[3] = v;
    }
  }
  return UnlockReport(surface, "CopyBitmapToYUVSurface  : Unlock() failed\n");
}

// Needs no block encoder of its own: the bitmap goes into a temporary 32-bit surface, and the blit
// from there converts to the target's format.
int CopyBitmapToDXTSurface(IDirectDraw7* dd, IDirectDrawSurface7* surface, const BITMAP* bitmap, const BITMAP* alpha) {
  if (!dd || !surface || !bitmap) return 0;
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
  d.dwWidth = (DWORD)bitmap->bmWidth;
  d.dwHeight = (DWORD)bitmap->bmHeight;
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  // The alpha flag and the alpha mask below must agree, because CopyBitmapToRGBASurface looks at
  // the format's alpha bits to decide whether to write alpha.
  d.ddpfPixelFormat.dwFlags = DDPF_RGB | (alpha ? DDPF_ALPHAPIXELS : 0);
  d.ddpfPixelFormat.dwRGBBitCount = 32;
  d.ddpfPixelFormat.dwRBitMask = 0xFF0000, d.ddpfPixelFormat.dwGBitMask = 0xFF00, d.ddpfPixelFormat.dwBBitMask = 0xFF;
  d.ddpfPixelFormat.dwRGBAlphaBitMask = alpha ? 0xFF000000u : 0;
  IDirectDrawSurface7* temp = nullptr;
  if (FAILED(dd->CreateSurface(&d, &temp, nullptr)))
    return Debug("CopyBitmapToDXTSurface : Failed to create system memory surface\n"), 0;
  int ok = CopyBitmapToRGBASurface(temp, bitmap, alpha);
  if (!ok) Debug("CopyBitmapToDXTSurface : Failed to copy bitmap to system memory surface\n");
  // Null rectangles mean the whole of both surfaces.
  if (ok && FAILED(surface->Blt(nullptr, temp, nullptr, DDBLT_WAIT, nullptr))) {
    Debug("CopyBitmapToDXTSurface : Blt() failed\n");
    ok = 0;
  }
  // Reached after success and failure alike, which is why the errors above only clear ok instead
  // of returning.
  temp->Release();
  return ok;
}
