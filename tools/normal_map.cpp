// Height maps into normal-map textures, bump (du, dv, luminance) levels and
// raw height levels.
#include "tools/normal_map.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/bmp_texture.h"
#include "tools/texture_formats.h"

// ---------------------------------------------------------------- constants

static const int kLuminanceThreshold = 120;  // heights above it are lit at half strength
// With scale 1, a height step of 128 between neighbours equals this edge and tilts the normal by
// 45 degrees; a larger edge would flatten the normals.
static const float kEdge = 128.0f;           // texel edge length in the normal's cross product

// Each value is what BumpCode computes: the bit count, plus 100 when the format carries luminance.
enum BumpLayout { BUMP_DUDV16 = 16, BUMP_DUDVL16 = 116, BUMP_DUDVL24 = 124 };

// ---------------------------------------------------------------- helpers

// Height at image coordinates (y from the top row).
static inline int Height(const BITMAP* b, int x, int y) {
  // Bitmap rows are stored bottom-up, so with bmHeight 4 the image row 0 is stored row 3. Pixels
  // are three bytes and only the first is read; x and y must be in range.
  return ((const BYTE*)b->bmBits)[(size_t)(b->bmHeight - 1 - y) * b->bmWidthBytes + 3 * (size_t)x];
}

// Maps -1..1 onto 0..255 and truncates: -1 gives 0, 0 gives 127, 1 gives 255. The input must be a
// component of a unit vector.
static inline BYTE Encode(float c) { return (BYTE)(int)(c * 127.5f + 127.5f); }

// On 1 the surface stays locked and the caller must unlock it on each way out, error paths
// included. On 0 the message is already out under the caller's name.
static int LockLevel(IDirectDrawSurface7* s, DDSURFACEDESC2* d, const char* who) {
  memset(d, 0, sizeof(*d));
  d->dwSize = sizeof(*d);
  if (!s || FAILED(s->Lock(nullptr, d, 0, nullptr))) {
    char line[128];
    snprintf(line, sizeof(line), "%s : Failed to lock texture surface\n", who);
    OutputDebugStringA(line);
    return 0;
  }
  return 1;
}

static int BumpCode(const DDPIXELFORMAT& pf) {
  return 100 * ((pf.dwFlags & DDPF_BUMPLUMINANCE) ? 1 : 0) + (int)pf.dwBumpBitCount;
}

static void WriteBumpTexel(BYTE* p, int code, int du, int dv, int lum) {
  if (code == BUMP_DUDV16) {
    p[0] = (BYTE)du, p[1] = (BYTE)dv;
  } else if (code == BUMP_DUDVL16) {
    // Packs 5 bits of du, 5 of dv and 6 of luminance from the low end up; the masks keep the two's
    // complement sign. du 16, dv -8 and lum 255 become 2, 31 and 63, so the word is 0xFFE2.
    WORD t = (WORD)(((du >> 3) & 0x1F) | (((dv >> 3) & 0x1F) << 5) | ((lum >> 2) << 10));
    memcpy(p, &t, 2);
  } else {
    // Taken for every remaining code, so the caller has to reject unknown formats before the first
    // texel.
    p[0] = (BYTE)du, p[1] = (BYTE)dv, p[2] = (BYTE)lum;
  }
}

// ---------------------------------------------------------------- public functions

int NormalBitmapFromHeights(const BITMAP* heights, float scale, BITMAP* normals) {
  int w = heights->bmWidth, h = heights->bmHeight;
  if (!AllocWorkingBitmap(w, h, normals)) return 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int here = Height(heights, x, y);
      // Backward differences on the last column and row; a one-texel side is flat.
      int dx = w < 2 ? 0 : x + 1 < w ? Height(heights, x + 1, y) - here : here - Height(heights, x - 1, y);
      int dy = h < 2 ? 0 : y + 1 < h ? Height(heights, x, y + 1) - here : here - Height(heights, x, y - 1);
      // Cross product of the edges (128, scale * dx, 0) and (0, scale * dy, -128), with image y
      // running towards -z. ny is a positive constant, so the length below is never zero. Scale 1,
      // dx 128 and dy 0 give the unit normal (-0.707, 0.707, 0).
      float nx = -kEdge * scale * (float)dx, ny = kEdge * kEdge, nz = kEdge * scale * (float)dy;
      float inverse = 1.0f / sqrtf(nx * nx + ny * ny + nz * nz);
      BYTE* p = (BYTE*)normals->bmBits + (size_t)(h - 1 - y) * normals->bmWidthBytes + 3 * (size_t)x;
      // Bytes go out in blue, green, red order: red holds x, green the height axis, blue z. Flat
      // ground is stored as 127, 255, 127 and the slope traced above as 127, 217, 37.
      p[0] = Encode(nz * inverse);
      p[1] = Encode(ny * inverse);
      p[2] = Encode(nx * inverse);
    }
  return 1;
}

int D3DTTextureCreateNormalMapFromHeightMap(IDirectDraw7* dd, const char* name, float scale,
                                            IDirectDrawSurface7** surface) {
  if (!dd || !name || !surface) {
    OutputDebugStringA("D3DTTextureCreateNormalMapFromHeightMap : Bad parameters\n");
    return 0;
  }
  *surface = nullptr;
  if (scale == 0.0f) scale = 1.0f;
  BITMAP heights = {}, normals = {};
  if (!GetRGBBitmapFromBMP(name, &heights, nullptr, nullptr)) {
    OutputDebugStringA("D3DTTextureCreateNormalMapFromHeightMap : Failed to read bitmap data\n");
    return 0;
  }
  int made = NormalBitmapFromHeights(&heights, scale, &normals);
  // The heights are not needed whichever way the conversion went, so they are freed once, ahead of
  // the test.
  FreeWorkingBitmap(&heights);
  if (!made) {
    OutputDebugStringA("D3DTTextureCreateNormalMapFromHeightMap : Failed to read bitmap data\n");
    return 0;
  }
  // The count comes back as -1 while no format list exists, which is told apart here from a list
  // without an opaque format.
  int count = -1;
  D3DTTextureFormats(&count);
  DDPIXELFORMAT* format = count < 0 ? nullptr : D3DTTextureBestOpaqueFormat(0);
  if (count < 0 || !format) {
    // A device without any opaque RGB format has nothing to hold the normals either.
    OutputDebugStringA("D3DTTextureCreateNormalMapFromHeightMap : Texture format NOT enumerated\n");
    FreeWorkingBitmap(&normals);
    return 0;
  }
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
  d.dwWidth = (DWORD)normals.bmWidth;
  d.dwHeight = (DWORD)normals.bmHeight;
  d.ddpfPixelFormat = *format;
  if (FAILED(dd->CreateSurface(&d, surface, nullptr))) {
    OutputDebugStringA("D3DTTextureCreateNormalMapFromHeightMap : Failed to create system memory surface\n");
    *surface = nullptr;
    FreeWorkingBitmap(&normals);
    return 0;
  }
  int copied = CopyBitmapToRGBASurface(*surface, &normals, nullptr);
  // Freed before the result is tested, so both outcomes release the bitmap; on failure the new
  // surface goes too and the caller gets null.
  FreeWorkingBitmap(&normals);
  if (!copied) {
    OutputDebugStringA("D3DTTextureCreateNormalMapFromHeightMap : Failed to copy normals into surface\n");
    (*surface)->Release();
    *surface = nullptr;
    return 0;
  }
  return 1;
}

int CopyBitmapToBumpMapSurface(IDirectDrawSurface7* surface, const BITMAP* heights) {
  DDSURFACEDESC2 d;
  if (!heights || !LockLevel(surface, &d, "CopyBitmapToBumpMapSurface")) return 0;
  int code = BumpCode(d.ddpfPixelFormat);
  int bytes = code == BUMP_DUDVL24 ? 3 : 2;
  int w = heights->bmWidth, h = heights->bmHeight;
  if (code != BUMP_DUDV16 && code != BUMP_DUDVL16 && code != BUMP_DUDVL24) {
    // The lock is already held here and has to be given back before leaving.
    surface->Unlock(nullptr);
    OutputDebugStringA("CopyBitmapToBumpMapSurface : Unknown bump map format\n");
    return 0;
  }
  for (int y = 0; y < h && y < (int)d.dwHeight; y++) {
    BYTE* row = (BYTE*)d.lpSurface + (size_t)y * d.lPitch;
    for (int x = 0; x < w && x < (int)d.dwWidth; x++) {
      int here = Height(heights, x, y);
      // Here minus neighbour, the opposite sign to NormalBitmapFromHeights: heights 10 then 30
      // give du -20. The last column is compared with column 0, whereas the last row gets dv 0.
      int du = here - Height(heights, (x + 1) % w, y);  // wraps horizontally
      int dv = y + 1 < h ? here - Height(heights, x, y + 1) : 0;
      int lum = here <= kLuminanceThreshold ? 255 : 128;
      WriteBumpTexel(row + (size_t)x * bytes, code, du, dv, lum);
    }
  }
  if (FAILED(surface->Unlock(nullptr))) {
    OutputDebugStringA("CopyBitmapToBumpMapSurface  : Unlock() failed\n");
    return 0;
  }
  return 1;
}

int CopyBitmapToHeightMapSurface(IDirectDrawSurface7* surface, const BITMAP* heights) {
  DDSURFACEDESC2 d;
  if (!heights || !LockLevel(surface, &d, "CopyBitmapToHeightMapSurface")) return 0;
  if (BumpCode(d.ddpfPixelFormat) != BUMP_DUDV16) {
    surface->Unlock(nullptr);
    OutputDebugStringA("CopyBitmapToHeightMapSurface : Unknown bump map format\n");
    return 0;
  }
  int h = heights->bmHeight;
  for (int y = 0; y < h && y < (int)d.dwHeight; y++) {
    // Turns the bottom-up bitmap into top-down surface rows: image row 0 comes from stored row h -
    // 1.
    const BYTE* src = (const BYTE*)heights->bmBits + (size_t)(h - 1 - y) * heights->bmWidthBytes;
    BYTE* row = (BYTE*)d.lpSurface + (size_t)y * d.lPitch;
    for (int x = 0; x < heights->bmWidth && x < (int)d.dwWidth; x++) {
      // Source pixels are three bytes and texels two, so the third source byte is dropped.
      row[2 * x] = src[3 * x];
      row[2 * x + 1] = src[3 * x + 1];
    }
  }
  if (FAILED(surface->Unlock(nullptr))) {
    OutputDebugStringA("CopyBitmapToHeightMapSurface  : Unlock() failed\n");
    return 0;
  }
  return 1;
}
