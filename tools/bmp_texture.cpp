// BMP texture pipeline: bitmaps into system-memory texture surfaces of any
// listed format, with resizing, alpha, dithering, bleeding removal,
// palettes and mipmap chains; the Load wrappers upload the result.
#include "tools/bmp_texture.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/image_filters.h"
#include "tools/normal_map.h"

// ---------------------------------------------------------------- constants

static const DWORD kFourCC0888 = MAKEFOURCC('0', '8', '8', '8');
static const DWORD kFourCCYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
static const DWORD kFourCCUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');

enum TargetKind { KIND_RGB, KIND_DXT, KIND_YUV, KIND_BUMP, KIND_LUMINANCE, KIND_PAL4, KIND_PAL8 };
enum MipMode { MIP_NONE, MIP_2X2, MIP_4X4, MIP_FOURIER };

// Level colours of the coloured test texture (0x00RRGGBB).
static const DWORD kLevelColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF00FF, 0xFFFF00, 0x00FFFF,
                                      0xEE8100, 0x969696, 0xCA5674, 0xB49BD3, 0x7D7C19};
static const int kLevelColourCount = (int)(sizeof(kLevelColours) / sizeof(kLevelColours[0]));
static_assert(sizeof(kLevelColours) / sizeof(kLevelColours[0]) == 11, "one colour per level of a 1024 texture");

static const struct {
  HRESULT code;
  const char* name;
} kCreateErrors[] = {
    {DDERR_INCOMPATIBLEPRIMARY, "DDERR_INCOMPATIBLEPRIMARY"},
    {DDERR_INVALIDCAPS, "DDERR_INVALIDCAPS"},
    {DDERR_INVALIDOBJECT, "DDERR_INVALIDOBJECT"},
    {DDERR_INVALIDPARAMS, "DDERR_INVALIDPARAMS"},
    {DDERR_INVALIDPIXELFORMAT, "DDERR_INVALIDPIXELFORMAT"},
    {DDERR_NOALPHAHW, "DDERR_NOALPHAHW"},
    {DDERR_NOCOOPERATIVELEVELSET, "DDERR_NOCOOPERATIVELEVELSET"},
    {DDERR_NODIRECTDRAWHW, "DDERR_NODIRECTDRAWHW"},
    {DDERR_NOEMULATION, "DDERR_NOEMULATION"},
    {DDERR_NOEXCLUSIVEMODE, "DDERR_NOEXCLUSIVEMODE"},
    {DDERR_NOFLIPHW, "DDERR_NOFLIPHW"},
    {DDERR_NOMIPMAPHW, "DDERR_NOMIPMAPHW"},
    {DDERR_NOOVERLAYHW, "DDERR_NOOVERLAYHW"},
    {DDERR_NOZBUFFERHW, "DDERR_NOZBUFFERHW"},
    {DDERR_OUTOFMEMORY, "DDERR_OUTOFMEMORY"},
    {DDERR_OUTOFVIDEOMEMORY, "DDERR_OUTOFVIDEOMEMORY"},
    {DDERR_PRIMARYSURFACEALREADYEXISTS, "DDERR_PRIMARYSURFACEALREADYEXISTS"},
    {DDERR_UNSUPPORTEDMODE, "DDERR_UNSUPPORTEDMODE"},
};
static_assert(sizeof(kCreateErrors) / sizeof(kCreateErrors[0]) == 18, "every named CreateSurface code");

// ---------------------------------------------------------------- types

struct Target {
  TargetKind kind;
  int is0888;
  int translucent;
};

// What the copy of one level needs besides the bitmaps.
struct LevelCopy {
  IDirectDraw7* dd;
  Target target;
  DWORD flags;
  const PALETTEENTRY* palette;
  int colourCount;
};

struct DeviceCaps {
  int hardware, squareOnly, mipmaps, cubeMaps, alpha;
  DWORD minW, maxW, minH, maxH;
};

// ---------------------------------------------------------------- helpers

static void Debug(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  OutputDebugStringA(line);
}

static bool PowerOfTwo(long n) { return n > 0 && (n & (n - 1)) == 0; }

static int Log2(long n) {
  int l = 0;
  while ((1L << (l + 1)) <= n) l++;
  return l;
}

static inline BYTE* Pixel(const BITMAP* b, int x, int row) {
  return (BYTE*)b->bmBits + (size_t)row * b->bmWidthBytes + 3 * (size_t)x;
}

// Classifies a target format; 0 for a FourCC the pipeline cannot fill.
static int ClassifyTarget(const DDPIXELFORMAT* pf, Target* t) {
  t->kind = KIND_RGB;
  t->is0888 = 0;
  if (pf->dwFlags & DDPF_FOURCC) {
    DWORD cc = pf->dwFourCC;
    if (cc == FOURCC_DXT1 || cc == FOURCC_DXT2 || cc == FOURCC_DXT3 || cc == FOURCC_DXT4 || cc == FOURCC_DXT5)
      t->kind = KIND_DXT;
    else if (cc == kFourCCYUY2 || cc == kFourCCUYVY) t->kind = KIND_YUV;
    else if (cc == kFourCC0888) t->is0888 = 1;
    else return 0;
  }
  if (pf->dwFlags & (DDPF_BUMPDUDV | DDPF_BUMPLUMINANCE)) t->kind = KIND_BUMP;
  if (pf->dwFlags & DDPF_LUMINANCE) t->kind = KIND_LUMINANCE;
  if (pf->dwFlags & DDPF_PALETTEINDEXED4) t->kind = KIND_PAL4;
  if (pf->dwFlags & DDPF_PALETTEINDEXED8) t->kind = KIND_PAL8;
  t->translucent = (pf->dwFlags & DDPF_ALPHAPIXELS) || t->kind == KIND_DXT ||
                   (t->is0888 && pf->dwRGBAlphaBitMask != 0);
  return 1;
}

static void ReadDeviceCaps(IDirect3DDevice7* device, DeviceCaps* c) {
  D3DDEVICEDESC7 d;
  memset(&d, 0, sizeof(d));
  memset(c, 0, sizeof(*c));
  if (FAILED(device->GetCaps(&d))) return;
  c->hardware = d.deviceGUID == IID_IDirect3DHALDevice || d.deviceGUID == IID_IDirect3DTnLHalDevice;
  c->squareOnly = (d.dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
  c->mipmaps = (d.dpcTriCaps.dwTextureFilterCaps & D3DPTFILTERCAPS_MIPNEAREST) != 0;
  c->cubeMaps = (d.dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_CUBEMAP) != 0;
  c->alpha = (d.dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_ALPHA) != 0;
  c->minW = d.dwMinTextureWidth, c->maxW = d.dwMaxTextureWidth;
  c->minH = d.dwMinTextureHeight, c->maxH = d.dwMaxTextureHeight;
}

static DWORD NormaliseFlags(DWORD flags, MipMode* mode, int* order) {
  if (flags & D3DTTF_MIPMAP_2X2) flags &= ~(D3DTTF_MIPMAP_4X4 | D3DTTF_FOURIER | D3DTTF_FILTER_ORDER);
  if (flags & D3DTTF_MIPMAP_4X4) flags &= ~(D3DTTF_FOURIER | D3DTTF_FILTER_ORDER);
  if (flags & D3DTTF_MANAGED) flags &= ~D3DTTF_D3DMANAGED;
  *mode = (flags & D3DTTF_MIPMAP_2X2)   ? MIP_2X2
          : (flags & D3DTTF_MIPMAP_4X4) ? MIP_4X4
          : (flags & (D3DTTF_FOURIER | D3DTTF_FILTER_ORDER)) ? MIP_FOURIER
                                                              : MIP_NONE;
  *order = 2 * (int)((flags >> 4) & 7);
  return flags;
}

static int BitsPerPixel(const Target& t, const DDPIXELFORMAT* pf) {
  if (t.kind == KIND_PAL4 || t.kind == KIND_DXT) return 4;
  if (t.kind == KIND_PAL8) return 8;
  if (t.kind == KIND_YUV) return 16;
  BYTE r = 0, g = 0, b = 0, a = 0;
  GetPixelFormatInfo(pf, &r, &g, &b, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  int sum = r + g + b + a;
  return sum <= 8 ? 8 : sum <= 16 ? 16 : sum <= 24 ? 24 : 32;
}

static void FormatText(const Target& t, const DDPIXELFORMAT* pf, char* out, size_t size) {
  BYTE r = 0, g = 0, b = 0, a = 0;
  GetPixelFormatInfo(pf, &r, &g, &b, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (t.is0888) snprintf(out, size, "FOURCC 0888\n");
  else if (t.kind == KIND_RGB) snprintf(out, size, "%d%d%d%d", a, r, g, b);
  else if (t.kind == KIND_PAL4) snprintf(out, size, "PAL4");
  else if (t.kind == KIND_PAL8) snprintf(out, size, "PAL8");
  else if (t.kind == KIND_LUMINANCE) snprintf(out, size, "LUMA %d%d", r, a);
  else if (t.kind == KIND_BUMP)
    snprintf(out, size, "BUMP %d%d%d", __builtin_popcount(pf->dwBumpDuBitMask),
             __builtin_popcount(pf->dwBumpDvBitMask), __builtin_popcount(pf->dwBumpLuminanceBitMask));
  else if (t.kind == KIND_YUV)
    snprintf(out, size, "%s", pf->dwFourCC == kFourCCYUY2 ? "YUY2" : pf->dwFourCC == kFourCCUYVY ? "UYVY" : "Unknown YUV");
  else if (t.kind == KIND_DXT) snprintf(out, size, "DXT%c", (char)(pf->dwFourCC >> 24));
  else snprintf(out, size, "UNKNOWN\n");
}

static void ReportCreateError(const char* prefix, HRESULT hr) {
  for (const auto& e : kCreateErrors)
    if (e.code == hr) return Debug("%s : CreateSurface returned %s\n", prefix, e.name);
  Debug("%s : CreateSurface returned UNKNOWN CODE!!!\n", prefix);
}

static void FixedPalette(int count, PALETTEENTRY* p) {
  for (int i = 0; i < count; i++) {
    if (count == 16) {
      p[i].peRed = (BYTE)(255 * (i & 1));
      p[i].peGreen = (BYTE)((((i >> 1) & 3) * 255) >> 2);
      p[i].peBlue = (i & 8) ? 255 : 0;
    } else {
      p[i].peRed = (BYTE)(((i & 7) * 255) >> 3);
      p[i].peGreen = (BYTE)((((i >> 3) & 7) * 255) >> 3);
      p[i].peBlue = (BYTE)((((i >> 6) & 3) * 255) >> 2);
    }
    p[i].peFlags = 0;
  }
}

static int AttachPalette(IDirectDraw7* dd, IDirectDrawSurface7* s, const Target& t, PALETTEENTRY* entries,
                         const char* prefix) {
  if (t.kind != KIND_PAL4 && t.kind != KIND_PAL8) return 1;
  DWORD caps = t.kind == KIND_PAL4 ? DDPCAPS_4BIT : DDPCAPS_8BIT | DDPCAPS_ALLOW256;
  IDirectDrawPalette* pal = nullptr;
  if (FAILED(dd->CreatePalette(caps, entries, &pal, nullptr))) return Debug("%s : CreatePalette() failed\n", prefix), 0;
  HRESULT hr = s->SetPalette(pal);
  pal->Release();
  if (FAILED(hr)) return Debug("%s : SetPalette() failed\n", prefix), 0;
  return 1;
}

static int CopyLevel(const LevelCopy& c, IDirectDrawSurface7* s, const BITMAP* bmp, const BITMAP* alpha) {
  switch (c.target.kind) {
    case KIND_RGB: return CopyBitmapToRGBASurface(s, bmp, alpha);
    case KIND_PAL4:
    case KIND_PAL8: return CopyBitmapToPALSurface(s, bmp, c.palette, c.colourCount);
    case KIND_LUMINANCE: return CopyBitmapToLuminanceSurface(s, bmp, alpha);
    case KIND_BUMP:
      return (c.flags & D3DTTF_HEIGHT_MAP) ? CopyBitmapToHeightMapSurface(s, bmp) : CopyBitmapToBumpMapSurface(s, bmp);
    case KIND_YUV: return CopyBitmapToYUVSurface(s, bmp);
    case KIND_DXT: return CopyBitmapToDXTSurface(c.dd, s, bmp, alpha);
  }
  return 0;
}

static IDirectDrawSurface7* NextLevel(IDirectDrawSurface7* level) {
  DDSCAPS2 caps = {DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
  IDirectDrawSurface7* next = nullptr;
  if (FAILED(level->GetAttachedSurface(&caps, &next))) return nullptr;
  return next;
}

// Fills the levels below `top` with the 2x2 or 4x4 filter, each level made
// from the one above, for as long as the surface has levels. 0 on failure.
static int FillBoxLevels(const LevelCopy& c, IDirectDrawSurface7* top, const BITMAP* image, const BITMAP* alpha,
                         MipMode mode, const char* prefix) {
  BITMAP src = *image, srcA = alpha ? *alpha : BITMAP{}, dst = {}, dstA = {};
  IDirectDrawSurface7* level = top;
  level->AddRef();
  int ok = 1;
  for (int l = 1; ok; l++) {
    IDirectDrawSurface7* next = NextLevel(level);
    level->Release();
    level = next;
    if (!level) break;  // the chain ends; deeper levels do not exist
    int w = std::max(1L, (long)src.bmWidth / 2), h = std::max(1L, (long)src.bmHeight / 2);
    if (!AllocWorkingBitmap(w, h, &dst) || (alpha && !AllocWorkingBitmap(w, h, &dstA))) {
      Debug("%s : Not enough memory to allocate bitmap\n", prefix);
      ok = 0;
    } else {
      if (mode == MIP_4X4) CreateNextMipmapLevel4x4(&src, alpha ? &srcA : nullptr, &dst, alpha ? &dstA : nullptr);
      else CreateNextMipmapLevel2x2(&src, alpha ? &srcA : nullptr, &dst, alpha ? &dstA : nullptr);
      if (!CopyLevel(c, level, &dst, alpha ? &dstA : nullptr)) {
        Debug("%s : Failed to copy bitmap onto mipmap level %d\n", prefix, l);
        ok = 0;
      }
    }
    if (src.bmBits != image->bmBits) FreeWorkingBitmap(&src);
    if (alpha && srcA.bmBits != alpha->bmBits) FreeWorkingBitmap(&srcA);
    src = dst, srcA = dstA;
    dst = BITMAP{}, dstA = BITMAP{};
  }
  if (level) level->Release();
  if (src.bmBits != image->bmBits) FreeWorkingBitmap(&src);
  if (alpha && srcA.bmBits != alpha->bmBits) FreeWorkingBitmap(&srcA);
  FreeWorkingBitmap(&dst);
  FreeWorkingBitmap(&dstA);
  return ok;
}

// Alpha bitmap whose third byte is 255 wherever the colour is not the key.
static int KeyAlpha(const BITMAP* image, DWORD key, BITMAP* alpha) {
  if (!AllocWorkingBitmap(image->bmWidth, image->bmHeight, alpha)) return 0;
  for (int row = 0; row < image->bmHeight; row++)
    for (int x = 0; x < image->bmWidth; x++) {
      const BYTE* p = Pixel(image, x, row);
      DWORD colour = (DWORD)p[2] << 16 | (DWORD)p[1] << 8 | p[0];
      Pixel(alpha, x, row)[2] = colour != (key & 0xFFFFFF) ? 255 : 0;
    }
  return 1;
}

static HBITMAP LoadNamedBitmap(const char* name) {
  HBITMAP bmp = (HBITMAP)LoadImageA(GetModuleHandleA(nullptr), name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
  if (bmp) return bmp;
  char path[MAX_PATH];
  if (D3DTTextureFindFile(name, "MEDIA\\", path) != 0) return nullptr;
  return (HBITMAP)LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE);
}

static int MaskShift(DWORD m) { return m ? __builtin_ctz(m) : 0; }

// One channel of a masked pixel widened to 8 bits by bit replication.
static BYTE MaskedChannel(DWORD v, DWORD mask) {
  if (!mask) return 0;
  int bits = __builtin_popcount(mask);
  DWORD c = (v & mask) >> MaskShift(mask);
  if (bits >= 8) return (BYTE)(c >> (bits - 8));
  DWORD out = 0;
  for (int have = 0; have < 8; have += bits) out = (out << bits) | c;
  return (BYTE)(out >> ((8 + bits - 1) / bits * bits - 8));
}

// 1-, 16- and 32-bit DIB sections expanded to a 24-bit bitmap of their size.
static int ExpandOtherDepth(const DIBSECTION& ds, const PALETTEENTRY* pal, BITMAP* out) {
  const BITMAP& b = ds.dsBm;
  DWORD masks[3];
  int bits = b.bmBitsPixel;
  if (ds.dsBmih.biCompression == BI_BITFIELDS) memcpy(masks, ds.dsBitfields, sizeof masks);
  else if (bits == 16) masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
  else masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  for (int row = 0; row < b.bmHeight; row++) {
    const BYTE* src = (const BYTE*)b.bmBits + (size_t)row * b.bmWidthBytes;
    for (int x = 0; x < b.bmWidth; x++) {
      BYTE* p = Pixel(out, x, row);
      if (bits == 1) {
        const PALETTEENTRY& e = pal[(src[x >> 3] >> (7 - (x & 7))) & 1];
        p[0] = e.peBlue, p[1] = e.peGreen, p[2] = e.peRed;
        continue;
      }
      DWORD v = bits == 16 ? (DWORD)(src[2 * x] | src[2 * x + 1] << 8)
                           : (DWORD)src[4 * x] | (DWORD)src[4 * x + 1] << 8 | (DWORD)src[4 * x + 2] << 16 |
                                 (DWORD)src[4 * x + 3] << 24;
      p[0] = MaskedChannel(v, masks[2]), p[1] = MaskedChannel(v, masks[1]), p[2] = MaskedChannel(v, masks[0]);
    }
  }
  return 1;
}

// The loaded image at its own size as a 24-bit working bitmap.
static int ImageTo24(HBITMAP hbmp, const DIBSECTION& ds, PALETTEENTRY* pal, int* palCount, BITMAP* out) {
  int bits = ds.dsBm.bmBitsPixel;
  *palCount = 0;
  if (bits <= 8) {
    *palCount = PaletteFromBitmap(hbmp, pal);
    if (!*palCount) return Debug("GetRGBBitmapFromBMP : PaletteFromBitmap() failed\n"), 0;
  }
  if (!AllocWorkingBitmap(ds.dsBm.bmWidth, ds.dsBm.bmHeight, out))
    return Debug("GetRGBBitmapFromBMP : Not enough memory\n"), 0;
  if (bits == 24) {
    for (int row = 0; row < out->bmHeight; row++)
      memcpy(Pixel(out, 0, row), (const BYTE*)ds.dsBm.bmBits + (size_t)row * ds.dsBm.bmWidthBytes,
             3 * (size_t)out->bmWidth);
    return 1;
  }
  if (bits == 4 || bits == 8) {
    if (!CopyPALBitmapToRGBBitmap(&ds.dsBm, pal, out)) {
      FreeWorkingBitmap(out);
      return Debug("GetRGBBitmapFromBMP : CopyPALBitmapToRGBBitmap() failed\n"), 0;
    }
    return 1;
  }
  return ExpandOtherDepth(ds, pal, out);
}

// ---------------------------------------------------------------- resizing

// Taps of one output sample along one axis: shrinking averages a block,
// enlarging interpolates between two samples (outer samples coincide).
struct AxisTaps {
  std::vector<int> first, count;
  std::vector<float> frac;
  bool enlarge;
};

static void BuildAxis(int from, int to, AxisTaps* a) {
  a->enlarge = from < to;
  a->first.resize(to), a->count.resize(to), a->frac.assign(to, 0.0f);
  double r = (double)from / to;
  for (int i = 0; i < to; i++) {
    if (a->enlarge) {
      double u = to > 1 && from > 1 ? (double)i * (from - 1) / (to - 1) : 0.0;
      int j = std::min((int)u, std::max(0, from - 2));
      a->first[i] = j, a->count[i] = from > 1 ? 2 : 1, a->frac[i] = (float)(u - j);
    } else {
      double pos = i * r;
      int start = (int)floor(pos), end = std::min(from, (int)floor(pos + r));
      a->first[i] = start, a->count[i] = std::max(1, end - start);
    }
  }
}

static float Sample(const float* line, int stride, const AxisTaps& a, int i) {
  const float* p = line + (size_t)a.first[i] * stride;
  if (a.enlarge) return a.count[i] == 1 ? p[0] : p[0] + (p[stride] - p[0]) * a.frac[i];
  float s = 0;
  for (int k = 0; k < a.count[i]; k++) s += p[(size_t)k * stride];
  return s / (float)a.count[i];
}

// ---------------------------------------------------------------- surface helpers

static int LockMatching(IDirectDrawSurface7* s, const BITMAP* b, DDSURFACEDESC2* d, DWORD lockFlags,
                        const char* prefix) {
  memset(d, 0, sizeof(*d));
  d->dwSize = sizeof(*d);
  if (!s || !b || FAILED(s->GetSurfaceDesc(d)) || (long)d->dwWidth != b->bmWidth || (long)d->dwHeight != b->bmHeight) {
    Debug("%s : Bitmap and surface dimensions do not match. Aborting copy.\n", prefix);
    return 0;
  }
  if (FAILED(s->Lock(nullptr, d, lockFlags, nullptr))) return Debug("%s : Failed to lock texture surface\n", prefix), 0;
  return 1;
}

static int UnlockReport(IDirectDrawSurface7* s, const char* message) {
  if (FAILED(s->Unlock(nullptr))) return Debug("%s", message), 0;
  return 1;
}

// ---------------------------------------------------------------- reading one image

// Everything the readers prepare before a surface exists.
struct Prepared {
  BITMAP image, alpha;
  int hasAlpha;
  PALETTEENTRY palette[256];
  int colourCount;
};

static void FreePrepared(Prepared* p) {
  FreeWorkingBitmap(&p->image);
  FreeWorkingBitmap(&p->alpha);
}

// Main bitmap, alpha bitmap (second name or key colour) and palette.
static int PrepareImage(const char* name, const char* second, int keyed, DWORD w, DWORD h, const Target& t,
                        DWORD flags, Prepared* p, const char* prefix) {
  memset(p, 0, sizeof(*p));
  p->image.bmWidth = (LONG)w, p->image.bmHeight = (LONG)h;
  if (!GetRGBBitmapFromBMP(name, &p->image, p->palette, &p->colourCount))
    return Debug("%s : GetRGBBitmapFromBMP() failed\n", prefix), 0;
  if (t.kind == KIND_PAL4 && p->colourCount == 256) p->colourCount = 0;
  if (keyed) {
    if (!KeyAlpha(&p->image, (DWORD)(uintptr_t)second, &p->alpha))
      return FreePrepared(p), Debug("%s : Not enough memory\n", prefix), 0;
    p->hasAlpha = 1;
  } else if (second) {
    p->alpha.bmWidth = p->image.bmWidth, p->alpha.bmHeight = p->image.bmHeight;
    if (!GetRGBBitmapFromBMP(second, &p->alpha, nullptr, nullptr))
      return FreePrepared(p), Debug("%s : GetRGBBitmapFromBMP() failed\n", prefix), 0;
    p->hasAlpha = 1;
  }
  (void)flags;
  return 1;
}

static void ComputePalette(const Target& t, DWORD flags, Prepared* p) {
  if ((t.kind != KIND_PAL4 && t.kind != KIND_PAL8) || p->colourCount) return;
  int wanted = t.kind == KIND_PAL4 ? 16 : 256;
  if (flags & D3DTTF_FIXED_PALETTE) {
    FixedPalette(wanted, p->palette);
    p->colourCount = wanted;
  } else {
    Debug("D3DTTextureReadBMP : Computing palette...\n");
    p->colourCount = ColourQuantizer(&p->image, wanted, p->palette);
  }
}

static void Dither(const Target& t, const DDPIXELFORMAT* format, Prepared* p, const char* prefix) {
  if (t.kind != KIND_RGB) return;
  if (format->dwRGBBitCount <= 16) {
    Debug("%s : Dithering texture\n", prefix);
    DitherBitmap(p->image.bmWidth, p->image.bmHeight, format, (BYTE*)p->image.bmBits,
                 p->hasAlpha ? (BYTE*)p->alpha.bmBits : nullptr);
  } else {
    Debug("%s : No need to dither 24 or 32 bits textures\n", prefix);
  }
}

// Checks and flag decisions of D3DTTextureReadBMP up to the image read.
static int CheckReadArguments(const char* second, DWORD* flags, const DDPIXELFORMAT* format, Target* t, MipMode* mode,
                              int* order) {
  const char* prefix = "D3DTTextureReadBMP";
  *flags = NormaliseFlags(*flags, mode, order);
  if (!ClassifyTarget(format, t)) return Debug("%s : Unknown FOURCC code\n", prefix), 0;
  if (t->is0888) Debug("\n%s : Using custom 888 FOURCC format\n", prefix);
  if ((*flags & D3DTTF_KEY_COLOUR) && !t->translucent) {
    Debug("%s : You must use a translucent format if a key color is specified\n", prefix);
    *flags &= ~D3DTTF_KEY_COLOUR;
  }
  if (*mode == MIP_FOURIER && t->kind != KIND_RGB) {
    Debug("%s : Can't use Fourier MIPMapping with non-RGBA format.\n%s : Using 2 by 2 box filter instead\n", prefix,
          prefix);
    *mode = MIP_2X2;
  }
  if (second && !t->translucent) return Debug("%s : Select a translucent format for a translucent texture!\n", prefix), 0;
  if (!(*flags & D3DTTF_KEY_COLOUR) && !second && t->translucent &&
      !(t->kind == KIND_DXT && format->dwFourCC == FOURCC_DXT1))
    Debug("%s : WARNING! Alpha format used but no translucent bitmap submitted\n", prefix);
  if ((t->kind == KIND_PAL4 || t->kind == KIND_PAL8) && second)
    return Debug("%s : Can't use a translucent bitmap with a palettised format\n", prefix), 0;
  return 1;
}

// Device checks: mipmap support, square-only and size limits.
static int CheckDevice(const DeviceCaps& caps, DWORD w, DWORD h, MipMode* mode, const char* prefix) {
  if (*mode != MIP_NONE && !caps.mipmaps) {
    Debug("%s : 3D Device does not support MIPMapping : MIPMapping turned OFF\n", prefix);
    *mode = MIP_NONE;
  }
  if (w != h && caps.squareOnly) return Debug("%s : Device does not support rectangular textures\n", prefix), 0;
  if (w != h && *mode == MIP_FOURIER) {
    Debug("%s : Fourier MIPMapping requires SQUARE textures.\n%s : Using 2x2 MIPMapping instead.\n", prefix, prefix);
    *mode = MIP_2X2;
  }
  if (w < caps.minW || w > caps.maxW || h < caps.minH || h > caps.maxH)
    return Debug("%s : This device does not support this texture size.\n", prefix), 0;
  return 1;
}

static void SurfaceCaps(const DeviceCaps& caps, const Target& t, DWORD flags, int mipmapped, DDSURFACEDESC2* d) {
  d->ddsCaps.dwCaps = DDSCAPS_TEXTURE | (t.is0888 ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
  if (caps.hardware && t.kind != KIND_YUV) {
    if (flags & D3DTTF_D3DMANAGED) d->ddsCaps.dwCaps = DDSCAPS_TEXTURE, d->ddsCaps.dwCaps2 = DDSCAPS2_D3DTEXTUREMANAGE;
    if (flags & D3DTTF_MANAGED) d->ddsCaps.dwCaps = DDSCAPS_TEXTURE, d->ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
  }
  if (mipmapped) d->ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
}

static unsigned long long ChainBytes(DWORD w, DWORD h, int bpp, int mipmapped) {
  unsigned long long total = 0;
  do {
    total += (unsigned long long)w * h * bpp / 8;
    w /= 2, h /= 2;
  } while (mipmapped && w && h);
  return total;
}

// ---------------------------------------------------------------- building blocks

int AllocWorkingBitmap(int width, int height, BITMAP* out) {
  if (!out || width <= 0 || height <= 0) return 0;
  long stride = ((long)width * 3 + 3) & ~3L;
  void* bits = calloc((size_t)stride * height, 1);
  if (!bits) return 0;
  *out = BITMAP{0, width, height, (LONG)stride, 1, 24, bits};
  return 1;
}

void FreeWorkingBitmap(BITMAP* bitmap) {
  if (!bitmap) return;
  free(bitmap->bmBits);
  bitmap->bmBits = nullptr;
}

int PaletteFromBitmap(HBITMAP bitmap, PALETTEENTRY* out) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return Debug("PaletteFromBitmap : CreateCompatibleDC() failed\n"), 0;
  HGDIOBJ old = SelectObject(dc, bitmap);
  if (!old) {
    DeleteDC(dc);
    return Debug("PaletteFromBitmap : SelectObject() failed\n"), 0;
  }
  RGBQUAD colours[256];
  UINT n = GetDIBColorTable(dc, 0, 256, colours);
  SelectObject(dc, old);
  DeleteDC(dc);
  if (!n) return Debug("PaletteFromBitmap : GetDIBColorTable() failed\n"), 0;
  BITMAP b = {};
  GetObjectA(bitmap, sizeof(b), &b);
  if (b.bmBitsPixel == 4 && n != 16) Debug("PaletteFromBitmap : nColors should have been 16\n");
  int full = b.bmBitsPixel <= 8 ? 1 << b.bmBitsPixel : 256;
  for (int i = 0; i < full; i++) {
    // Entries a short colour table leaves out are black.
    const RGBQUAD q = i < (int)n ? colours[i] : RGBQUAD{0, 0, 0, 0};
    out[i] = PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
  }
  return full;
}

int CopyPALBitmapToRGBBitmap(const BITMAP* src, const PALETTEENTRY* palette, BITMAP* dst) {
  if (!src || !palette || !dst || (src->bmBitsPixel != 4 && src->bmBitsPixel != 8) || src->bmWidth != dst->bmWidth ||
      src->bmHeight != dst->bmHeight)
    return 0;
  for (int row = 0; row < src->bmHeight; row++) {
    const BYTE* s = (const BYTE*)src->bmBits + (size_t)row * src->bmWidthBytes;
    for (int x = 0; x < src->bmWidth; x++) {
      int index = src->bmBitsPixel == 8 ? s[x] : (x & 1) ? s[x >> 1] & 15 : s[x >> 1] >> 4;
      BYTE* p = Pixel(dst, x, row);
      p[0] = palette[index].peBlue, p[1] = palette[index].peGreen, p[2] = palette[index].peRed;
    }
  }
  return 1;
}

int ResizeBitmap(const BITMAP* src, BITMAP* dst) {
  if (!src || !dst || !src->bmBits || !dst->bmBits) return Debug("ResizeBitmap : NULL parameters\n"), 0;
  if (!src->bmWidth || !src->bmHeight || !dst->bmWidth || !dst->bmHeight || !src->bmBitsPixel || !dst->bmBitsPixel)
    return Debug("ResizeBitmap : Bad parameters\n"), 0;
  if (src->bmType != dst->bmType || src->bmPlanes != dst->bmPlanes || src->bmBitsPixel != dst->bmBitsPixel)
    return Debug("ResizeBitmap : Different types for Source and Destination Bitmap\n"), 0;
  if (src->bmBitsPixel != 24) return Debug("ResizeBitmap : Bitmap color depth must be 24 bpp\n"), 0;
  int sw = src->bmWidth, sh = src->bmHeight, dw = dst->bmWidth, dh = dst->bmHeight;
  AxisTaps ax, ay;
  BuildAxis(sw, dw, &ax);
  BuildAxis(sh, dh, &ay);
  // Rows first (down the columns), then along each row.
  std::vector<float> in((size_t)sw * sh * 3), mid((size_t)sw * dh * 3);
  for (int row = 0; row < sh; row++)
    for (int x = 0; x < sw; x++)
      for (int c = 0; c < 3; c++) in[((size_t)row * sw + x) * 3 + c] = Pixel(src, x, row)[c];
  for (int row = 0; row < dh; row++)
    for (int x = 0; x < sw; x++)
      for (int c = 0; c < 3; c++) mid[((size_t)row * sw + x) * 3 + c] = Sample(&in[(size_t)x * 3 + c], sw * 3, ay, row);
  bool round = ax.enlarge || ay.enlarge;
  for (int row = 0; row < dh; row++)
    for (int x = 0; x < dw; x++)
      for (int c = 0; c < 3; c++) {
        float v = Sample(&mid[(size_t)row * sw * 3 + c], 3, ax, x);
        // Averages truncate; interpolations round. A small bias absorbs float error in exact averages.
        int out = round ? (int)(v + 0.5f) : (int)(v + 1e-3f);
        Pixel(dst, x, row)[c] = (BYTE)std::min(255, std::max(0, out));
      }
  return 1;
}

int GetRGBBitmapFromBMP(const char* name, BITMAP* out, PALETTEENTRY* palette, int* colourCount) {
  if (!name || !out || (palette && !colourCount)) return Debug("GetRGBBitmapFromBMP : Bad parameters\n"), 0;
  long w = out->bmWidth, h = out->bmHeight;
  if ((w && !PowerOfTwo(w)) || (h && !PowerOfTwo(h)) || w < 0 || h < 0)
    return Debug("GetRGBBitmapFromBMP : Texture dimensions must be a power of two\n"), 0;
  HBITMAP hbmp = LoadNamedBitmap(name);
  if (!hbmp) return Debug("GetRGBBitmapFromBMP : File %s not found\n", name), 0;
  DIBSECTION ds = {};
  GetObjectA(hbmp, sizeof(ds), &ds);
  int bits = ds.dsBm.bmBitsPixel;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    DeleteObject(hbmp);
    return Debug("GetRGBBitmapFromBMP : %d bpp bitmaps not supported\n", bits), 0;
  }
  if (!w) w = ds.dsBm.bmWidth;
  if (!h) h = ds.dsBm.bmHeight;
  if (w > D3DT_MAX_BITMAP_SIDE || h > D3DT_MAX_BITMAP_SIDE) {
    DeleteObject(hbmp);
    return Debug("GetRGBBitmapFromBMP : Requested size is too large (%ld * %ld)\n", w, h), 0;
  }
  PALETTEENTRY pal[256] = {};
  int count = 0;
  BITMAP full = {};
  int ok = ImageTo24(hbmp, ds, pal, &count, &full);
  DeleteObject(hbmp);
  if (!ok) return 0;
  if (w == full.bmWidth && h == full.bmHeight) {
    *out = full;
  } else {
    if (!AllocWorkingBitmap((int)w, (int)h, out)) {
      FreeWorkingBitmap(&full);
      return Debug("GetRGBBitmapFromBMP : Not enough memory\n"), 0;
    }
    ok = ResizeBitmap(&full, out);
    FreeWorkingBitmap(&full);
    if (!ok) {
      FreeWorkingBitmap(out);
      return Debug("GetRGBBitmapFromBMP : ResizeBitmap() failed\n"), 0;
    }
  }
  if (palette) {
    *colourCount = bits == 4 ? 16 : bits == 8 ? 256 : 0;
    memcpy(palette, pal, sizeof(PALETTEENTRY) * (size_t)*colourCount);
  }
  return 1;
}

int CopyBitmapToRGBASurface(IDirectDrawSurface7* surface, const BITMAP* bitmap, const BITMAP* alpha) {
  const char* prefix = "CopyBitmapToRGBASurface";
  DDSURFACEDESC2 d;
  if (!LockMatching(surface, bitmap, &d, 0, prefix)) return 0;
  const DDPIXELFORMAT& pf = d.ddpfPixelFormat;
  int h = bitmap->bmHeight, w = bitmap->bmWidth;
  if ((pf.dwFlags & DDPF_FOURCC) && pf.dwFourCC == kFourCC0888) {
    for (int row = 0; row < h; row++)
      memcpy((BYTE*)d.lpSurface + (size_t)row * d.lPitch, Pixel(bitmap, 0, row), 3 * (size_t)w);
    return UnlockReport(surface, "CopyBitmapToRGBASurface : Unlock() failed\n");
  }
  int bpp = (int)pf.dwRGBBitCount;
  if (bpp != 8 && bpp != 16 && bpp != 32) {
    surface->Unlock(nullptr);
    return Debug("%s : Unknown pixel format\n", prefix), 0;
  }
  BYTE bits[4] = {}, shift[4] = {}, loss[4] = {};
  GetPixelFormatInfo(&pf, &bits[0], &bits[1], &bits[2], &bits[3], &shift[0], &shift[1], &shift[2], &shift[3], &loss[0],
                     &loss[1], &loss[2], &loss[3]);
  bool withAlpha = alpha && bits[3];
  for (int y = 0; y < h; y++) {
    BYTE* row = (BYTE*)d.lpSurface + (size_t)y * d.lPitch;
    for (int x = 0; x < w; x++) {
      const BYTE* p = Pixel(bitmap, x, h - 1 - y);
      DWORD t = (DWORD)(p[2] >> loss[0]) << shift[0] | (DWORD)(p[1] >> loss[1]) << shift[1] |
                (DWORD)(p[0] >> loss[2]) << shift[2];
      if (withAlpha) t |= (DWORD)(Pixel(alpha, x, h - 1 - y)[2] >> loss[3]) << shift[3];
      if (bpp == 8) row[x] = (BYTE)t;
      else if (bpp == 16) ((WORD*)row)[x] = (WORD)t;
      else ((DWORD*)row)[x] = t;
    }
  }
  return UnlockReport(surface, "CopyBitmapToRGBASurface : Unlock() failed\n");
}

int CopyBitmapToPALSurface(IDirectDrawSurface7* surface, const BITMAP* bitmap, const PALETTEENTRY* palette, int count) {
  const char* prefix = "CopyBitmapToPALSurface";
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  if (!surface || !bitmap || FAILED(surface->GetSurfaceDesc(&d)) || (long)d.dwWidth != bitmap->bmWidth ||
      (long)d.dwHeight != bitmap->bmHeight)
    return Debug("%s : Bitmap and surface dimensions do not match. Aborting copy.\n", prefix), 0;
  int w = bitmap->bmWidth, h = bitmap->bmHeight;
  std::vector<BYTE> indices;
  if (bitmap->bmBitsPixel == 24) {
    if (!palette || count < 1) return Debug("%s : A palette must be specified if the source bitmap is 24 bits\n", prefix), 0;
    indices.resize((size_t)w * h);
    MapBitmapToPalette(bitmap, palette, std::min(count, 256), indices.data());
  } else {
    indices.resize((size_t)w * h);
    for (int row = 0; row < h; row++) {
      const BYTE* s = (const BYTE*)bitmap->bmBits + (size_t)row * bitmap->bmWidthBytes;
      for (int x = 0; x < w; x++)
        indices[(size_t)row * w + x] = bitmap->bmBitsPixel == 8 ? s[x] : (x & 1) ? s[x >> 1] & 15 : s[x >> 1] >> 4;
    }
  }
  if (FAILED(surface->Lock(nullptr, &d, 0, nullptr))) return Debug("%s : Failed to lock texture surface\n", prefix), 0;
  bool four = (d.ddpfPixelFormat.dwFlags & DDPF_PALETTEINDEXED4) != 0;
  for (int y = 0; y < h; y++) {
    BYTE* row = (BYTE*)d.lpSurface + (size_t)y * d.lPitch;
    const BYTE* idx = &indices[(size_t)(h - 1 - y) * w];
    if (!four) {
      memcpy(row, idx, (size_t)w);
      continue;
    }
    for (int x = 0; x < w; x++) {
      BYTE& b = row[x >> 1];
      b = (x & 1) ? (BYTE)((b & 0x0F) | (idx[x] & 15) << 4) : (BYTE)((b & 0xF0) | (idx[x] & 15));  // left pixel low
    }
  }
  return UnlockReport(surface, "CopyBitmapToPALSurface : Unlock() failed.\n");
}

int CopyBitmapToLuminanceSurface(IDirectDrawSurface7* surface, const BITMAP* bitmap, const BITMAP* alpha) {
  const char* prefix = "CopyBitmapToLuminanceSurface";
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  if (!surface || !bitmap || FAILED(surface->GetSurfaceDesc(&d)) || (long)d.dwWidth != bitmap->bmWidth ||
      (long)d.dwHeight != bitmap->bmHeight)
    return Debug("%s : Bitmap and surface dimensions do not match. Aborting copy.\n", prefix), 0;
  int w = bitmap->bmWidth, h = bitmap->bmHeight;
  bool colour = false;
  for (int row = 0; row < h && !colour; row++)
    for (int x = 0; x < w && !colour; x++) {
      const BYTE* p = Pixel(bitmap, x, row);
      colour = p[0] != p[1] || p[1] != p[2];
    }
  float wr = 0.299f, wg = 0.587f, wb = 0.114f;
  if (!colour) {
    Debug("%s : black & white image used\n", prefix);
    wr = wg = wb = 0.333f;
  }
  BYTE l = 0, a = 0;
  GetPixelFormatInfo(&d.ddpfPixelFormat, &l, nullptr, nullptr, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
  if ((l != 4 && l != 8) || (a != 0 && a != 4 && a != 8)) return Debug("%s : Invalid Luminance format\n", prefix), 0;
  int layout = 10 * l + a;
  if (FAILED(surface->Lock(nullptr, &d, 0, nullptr))) return Debug("%s : Failed to lock texture surface\n", prefix), 0;
  for (int y = 0; y < h; y++) {
    BYTE* row = (BYTE*)d.lpSurface + (size_t)y * d.lPitch;
    for (int x = 0; x < w; x++) {
      const BYTE* p = Pixel(bitmap, x, h - 1 - y);
      int lum = std::min(255, (int)(p[2] * wr + p[1] * wg + p[0] * wb + 0.5f));
      int al = alpha ? Pixel(alpha, x, h - 1 - y)[2] : 255;
      if (layout == 40) {
        BYTE& b = row[x >> 1];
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
      const BYTE* p1 = x + 1 < w ? Pixel(bitmap, x + 1, h - 1 - y) : p0;
      BYTE y0 = clamp(0.294f * p0[2] + 0.588f * p0[1] + 0.118f * p0[0] + 0.5f);
      BYTE y1 = clamp(0.294f * p1[2] + 0.588f * p1[1] + 0.118f * p1[0] + 0.5f);
      BYTE u = clamp(128 - 0.171f * p0[2] - 0.342f * p0[1] + 0.513f * p0[0] + 0.5f);
      BYTE v = clamp(128 + 0.513f * p1[2] - 0.428f * p1[1] - 0.085f * p1[0] + 0.5f);
      BYTE* o = row + 2 * (size_t)x;
      if (uyvy) o[0] = u, o[1] = y0, o[2] = v, o[3] = y1;
      else o[0] = y0, o[1] = u, o[2] = y1, o[3] = v;
    }
  }
  return UnlockReport(surface, "CopyBitmapToYUVSurface  : Unlock() failed\n");
}

int CopyBitmapToDXTSurface(IDirectDraw7* dd, IDirectDrawSurface7* surface, const BITMAP* bitmap, const BITMAP* alpha) {
  if (!dd || !surface || !bitmap) return 0;
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
  d.dwWidth = (DWORD)bitmap->bmWidth;
  d.dwHeight = (DWORD)bitmap->bmHeight;
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  d.ddpfPixelFormat.dwFlags = DDPF_RGB | (alpha ? DDPF_ALPHAPIXELS : 0);
  d.ddpfPixelFormat.dwRGBBitCount = 32;
  d.ddpfPixelFormat.dwRBitMask = 0xFF0000, d.ddpfPixelFormat.dwGBitMask = 0xFF00, d.ddpfPixelFormat.dwBBitMask = 0xFF;
  d.ddpfPixelFormat.dwRGBAlphaBitMask = alpha ? 0xFF000000u : 0;
  IDirectDrawSurface7* temp = nullptr;
  if (FAILED(dd->CreateSurface(&d, &temp, nullptr)))
    return Debug("CopyBitmapToDXTSurface : Failed to create system memory surface\n"), 0;
  int ok = CopyBitmapToRGBASurface(temp, bitmap, alpha);
  if (!ok) Debug("CopyBitmapToDXTSurface : Failed to copy bitmap to system memory surface\n");
  if (ok && FAILED(surface->Blt(nullptr, temp, nullptr, DDBLT_WAIT, nullptr))) {
    Debug("CopyBitmapToDXTSurface : Blt() failed\n");
    ok = 0;
  }
  temp->Release();
  return ok;
}

// ---------------------------------------------------------------- readers

int D3DTTextureReadBMP(IDirectDraw7* dd, IDirect3DDevice7* device, const char* name, const char* second, DWORD width,
                       DWORD height, DWORD flags, const DDPIXELFORMAT* format, IDirectDrawSurface7** surface) {
  const char* prefix = "D3DTTextureReadBMP";
  if (surface) *surface = nullptr;
  if (!dd || !device || !name || !format || !surface) return Debug("%s : Bad parameters\n", prefix), 0;
  Target t;
  MipMode mode;
  int order;
  if (!CheckReadArguments(second, &flags, format, &t, &mode, &order)) return 0;
  int keyed = (flags & D3DTTF_KEY_COLOUR) != 0;
  Prepared* p = new Prepared;
  if (!PrepareImage(name, second, keyed, width, height, t, flags, p, prefix)) {
    delete p;
    return 0;
  }
  width = (DWORD)p->image.bmWidth, height = (DWORD)p->image.bmHeight;
  char text[32];
  FormatText(t, format, text, sizeof(text));
  unsigned long long bytes = ChainBytes(width, height, BitsPerPixel(t, format), mode != MIP_NONE);
  Debug("\n%s : Loading %s%s(%u*%u%s %s %.1fK\n", prefix, name, t.translucent ? "(T) " : " ", width, height,
        mode != MIP_NONE ? " M)" : ")", text, bytes / 1024.0);
  ComputePalette(t, flags, p);
  DeviceCaps caps;
  ReadDeviceCaps(device, &caps);
  int ok = CheckDevice(caps, width, height, &mode, prefix);
  if (ok && (flags & D3DTTF_DITHER)) Dither(t, format, p, prefix);
  if (ok && p->hasAlpha && !(flags & D3DTTF_NO_BLEED_FIX)) {
    Debug("%s : Eliminating 'Color Bleeding'...\n", prefix);
    ComputeTransparentPixels(&p->image, &p->alpha);
  }
  IDirectDrawSurface7* s = nullptr;
  if (ok) {
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    d.dwWidth = width, d.dwHeight = height;
    d.ddpfPixelFormat = *format;
    SurfaceCaps(caps, t, flags, mode != MIP_NONE, &d);
    HRESULT hr = dd->CreateSurface(&d, &s, nullptr);
    if (FAILED(hr)) {
      ReportCreateError(prefix, hr);
      Debug("%s : Failed to create system memory surface\n", prefix);
      s = nullptr;
      ok = 0;
    }
  }
  ok = ok && AttachPalette(dd, s, t, p->palette, prefix);
  LevelCopy copy = {dd, t, flags, p->palette, p->colourCount};
  const BITMAP* alpha = p->hasAlpha ? &p->alpha : nullptr;
  if (ok && !CopyLevel(copy, s, &p->image, alpha)) {
    Debug("%s : Failed to convert bitmap to texture surface\n", prefix);
    ok = 0;
  }
  if (ok && mode != MIP_NONE && std::min(width, height) == 1)
    Debug("%s : No MIPMap level needed for a texture size of 1\n", prefix);
  if (ok && (mode == MIP_2X2 || mode == MIP_4X4)) ok = FillBoxLevels(copy, s, &p->image, alpha, mode, prefix);
  if (ok && mode == MIP_FOURIER && width > 1 && !CreateFourierMipmapLevels(dd, device, &p->image, alpha, s, order)) {
    Debug("%s : CreateFourierMipmapLevels() failed.\n", prefix);
    ok = 0;
  }
  FreePrepared(p);
  delete p;
  if (!ok) {
    if (s) s->Release();
    return 0;
  }
  *surface = s;
  return 1;
}

int D3DTTextureReadColouredMIPMap(IDirectDraw7* dd, IDirect3DDevice7* device, const DDPIXELFORMAT* format, DWORD size,
                                  IDirectDrawSurface7** surface) {
  const char* prefix = "D3DTTextureReadColouredMIPMap";
  if (surface) *surface = nullptr;
  if (!dd || !device || !format || !surface || size < 8 || size > D3DT_MAX_BITMAP_SIDE)
    return Debug("%s : Bad parameters.\n", prefix), 0;
  if (!PowerOfTwo((long)size)) return Debug("D3DTTextureReadColouredMIPMap  : Texture size is not a power of 2\n"), 0;
  Target t;
  if (!ClassifyTarget(format, &t)) return Debug("%s : Unknown FOURCC code\n", prefix), 0;
  if (t.translucent) Debug("%s : Translucent texture format used\n", prefix);
  if (t.kind == KIND_BUMP) return Debug("%s : BUMPMAP format not supported\n", prefix), 0;
  if (t.kind == KIND_LUMINANCE) return Debug("%s : LUMINANCE format not supported\n", prefix), 0;
  DeviceCaps caps;
  ReadDeviceCaps(device, &caps);
  if (!caps.mipmaps) return Debug("%s : 3D Device does not support MIPMapping.\n", prefix), 0;
  char text[32];
  FormatText(t, format, text, sizeof(text));
  Debug("\n%s : Loading %u*%u M %s %.1fK\n", prefix, size, size, text,
        ChainBytes(size, size, BitsPerPixel(t, format), 1) / 1024.0);
  // The palette of palettised targets is the level colour table itself.
  PALETTEENTRY palette[256] = {};
  for (int i = 0; i < kLevelColourCount; i++)
    palette[i] = PALETTEENTRY{(BYTE)(kLevelColours[i] >> 16), (BYTE)(kLevelColours[i] >> 8), (BYTE)kLevelColours[i], 0};
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  d.dwWidth = d.dwHeight = size;
  d.ddpfPixelFormat = *format;
  d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
  IDirectDrawSurface7* s = nullptr;
  if (FAILED(dd->CreateSurface(&d, &s, nullptr))) return Debug("%s : Failed to create system memory surface\n", prefix), 0;
  if (!AttachPalette(dd, s, t, palette, prefix)) return s->Release(), 0;
  LevelCopy copy = {dd, t, 0, palette, t.kind == KIND_PAL4 ? 16 : 256};
  IDirectDrawSurface7* level = s;
  level->AddRef();
  int ok = 1;
  for (int l = 0; level && ok; l++) {
    Debug("Creating MIPmap level %d\n", l);
    BITMAP b = {};
    DWORD side = std::max(1u, size >> l), colour = kLevelColours[l % kLevelColourCount];  // a 2048 chain has 12 levels
    ok = AllocWorkingBitmap((int)side, (int)side, &b);
    for (int row = 0; ok && row < b.bmHeight; row++)
      for (int x = 0; x < b.bmWidth; x++) {
        BYTE* px = Pixel(&b, x, row);
        px[0] = (BYTE)colour, px[1] = (BYTE)(colour >> 8), px[2] = (BYTE)(colour >> 16);
      }
    if (ok && !CopyLevel(copy, level, &b, nullptr)) {
      Debug("%s : Failed to convert bitmap to texture surface\n", prefix);
      ok = 0;
    }
    FreeWorkingBitmap(&b);
    IDirectDrawSurface7* next = ok ? NextLevel(level) : nullptr;
    level->Release();
    level = next;
  }
  if (level) level->Release();
  if (!ok) return s->Release(), 0;
  *surface = s;
  return 1;
}

int D3DTTextureReadCubeMap(IDirectDraw7* dd, IDirect3DDevice7* device, const char* const* faceNames,
                           const char* const* alphaNames, DWORD width, DWORD height, DWORD flags,
                           const DDPIXELFORMAT* format, IDirectDrawSurface7** surface) {
  static const DWORD kFaces[6] = {DDSCAPS2_CUBEMAP_POSITIVEX, DDSCAPS2_CUBEMAP_NEGATIVEX, DDSCAPS2_CUBEMAP_POSITIVEY,
                                  DDSCAPS2_CUBEMAP_NEGATIVEY, DDSCAPS2_CUBEMAP_POSITIVEZ, DDSCAPS2_CUBEMAP_NEGATIVEZ};
  const char* prefix = "D3DTTextureReadCubeMap";
  if (surface) *surface = nullptr;
  if (!dd || !device || !faceNames || !format || !surface) return Debug("%s : Bad parameters.\n", prefix), 0;
  if (!faceNames[0]) return Debug("%s : The first cube face must be submitted.\n", prefix), 0;
  MipMode mode;
  int order;
  flags = NormaliseFlags(flags, &mode, &order);
  Target t;
  if (!ClassifyTarget(format, &t)) return Debug("%s : Unknown FOURCC code\n", prefix), 0;
  if (t.is0888) Debug("\n%s : Using custom 888 FOURCC format\n", prefix);
  if (t.translucent) Debug("%s : Translucent texture format used\n", prefix);
  bool anyAlpha = false;
  for (int f = 0; alphaNames && f < 6; f++) anyAlpha |= alphaNames[f] != nullptr;
  if (anyAlpha && (t.kind == KIND_YUV || t.kind == KIND_BUMP))
    return Debug("%s : Can't load translucent texture with YUV or Bumpmap format!\n", prefix), 0;
  if (anyAlpha && !t.translucent) return Debug("%s : Select a translucent format for a translucent texture!\n", prefix), 0;
  if (anyAlpha && (t.kind == KIND_PAL4 || t.kind == KIND_PAL8))
    return Debug("%s : Palettised texture can not be translucent.\n", prefix), 0;
  if (!anyAlpha && t.translucent)
    Debug("%s : WARNING! Alpha format used but no alpha information (no translucent bitmap)\n", prefix);
  if (mode == MIP_FOURIER && t.kind != KIND_RGB) mode = MIP_2X2;
  DeviceCaps caps;
  ReadDeviceCaps(device, &caps);
  if (!caps.cubeMaps) return Debug("%s : 3D Device does not support Cubic mapping.\n", prefix), 0;
  if (mode != MIP_NONE && !caps.mipmaps) return Debug("%s : 3D Device does not support MIPMapping.\n", prefix), 0;
  if (anyAlpha && !caps.alpha) return Debug("%s : 3D Device does not support ALPHA textures.\n", prefix), 0;
  if (width != height && caps.squareOnly) return Debug("%s : Device does not support rectangular textures\n", prefix), 0;
  if (width != height && mode == MIP_FOURIER) mode = MIP_2X2;
  if (width < caps.minW || width > caps.maxW || height < caps.minH || height > caps.maxH)
    return Debug("%s : This device does not support this texture size.\n", prefix), 0;
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  d.dwWidth = width, d.dwHeight = height;
  d.ddpfPixelFormat = *format;
  SurfaceCaps(caps, t, flags, mode != MIP_NONE, &d);
  if (caps.hardware && (flags & (D3DTTF_MANAGED | D3DTTF_D3DMANAGED))) d.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
  d.ddsCaps.dwCaps |= DDSCAPS_COMPLEX | (mode != MIP_NONE ? DDSCAPS_MIPMAP : 0);
  d.ddsCaps.dwCaps2 |= DDSCAPS2_CUBEMAP;
  for (int f = 0; f < 6; f++)
    if (faceNames[f]) d.ddsCaps.dwCaps2 |= kFaces[f];
  IDirectDrawSurface7* s = nullptr;
  if (FAILED(dd->CreateSurface(&d, &s, nullptr)))
    return Debug("%s : Failed to create system memory cube map surface\n", prefix), 0;
  int ok = 1;
  for (int f = 0; f < 6 && ok; f++) {
    if (!faceNames[f]) continue;
    const char* second = alphaNames ? alphaNames[f] : nullptr;
    Debug("%s : Loading Face %d : %s %s\n", prefix, f, faceNames[f], second ? second : "NOT SPECIFIED");
    IDirectDrawSurface7* face = s;
    if (f == 0) {
      face->AddRef();
    } else {
      DDSCAPS2 fc = {DDSCAPS_TEXTURE, DDSCAPS2_CUBEMAP | kFaces[f], 0, 0};
      if (FAILED(s->GetAttachedSurface(&fc, &face))) {
        Debug("%s : GetAttachedSurface() failed\n", prefix);
        ok = 0;
        break;
      }
    }
    Prepared* p = new Prepared;
    ok = PrepareImage(faceNames[f], second, 0, width, height, t, flags, p, prefix);
    if (ok) {
      ComputePalette(t, flags, p);
      if (flags & D3DTTF_DITHER) Dither(t, format, p, prefix);
      if (p->hasAlpha && !(flags & D3DTTF_NO_BLEED_FIX)) {
        Debug("%s : Eliminating 'Color Bleeding'...\n", prefix);
        ComputeTransparentPixels(&p->image, &p->alpha);
      }
      if (f == 0) ok = AttachPalette(dd, s, t, p->palette, prefix);
      LevelCopy copy = {dd, t, flags, p->palette, p->colourCount};
      const BITMAP* alpha = p->hasAlpha ? &p->alpha : nullptr;
      if (ok && !CopyLevel(copy, face, &p->image, alpha)) {
        Debug("%s : Failed to convert bitmap to texture surface\n", prefix);
        ok = 0;
      }
      if (ok && (mode == MIP_2X2 || mode == MIP_4X4)) ok = FillBoxLevels(copy, face, &p->image, alpha, mode, prefix);
      if (ok && mode == MIP_FOURIER && width > 1 && !CreateFourierMipmapLevels(dd, device, &p->image, alpha, face, order)) {
        Debug("%s : CreateFourierMipmapLevels() failed.\n", prefix);
        ok = 0;
      }
      FreePrepared(p);
    }
    delete p;
    face->Release();
  }
  if (!ok) return s->Release(), 0;
  *surface = s;
  return 1;
}

int D3DTTextureReadMipmapBMP(IDirectDraw7* dd, IDirect3DDevice7* device, const char* const* names,
                             const char* const* alphaNames, const DDPIXELFORMAT* format, IDirectDrawSurface7** surface) {
  const char* prefix = "D3DTTextureReadMipmapBMP";
  if (surface) *surface = nullptr;
  if (!dd || !device || !names || !names[0] || !format || !surface) return Debug("%s : Bad parameters.\n", prefix), 0;
  Target t;
  if (!ClassifyTarget(format, &t)) return Debug("%s : Unknown FOURCC code\n", prefix), 0;
  if (t.translucent) Debug("%s : Translucent texture format used\n", prefix);
  const char* alpha0 = alphaNames ? alphaNames[0] : nullptr;
  if (alpha0 && (t.kind == KIND_YUV || t.kind == KIND_BUMP))
    return Debug("%s : Can't load translucent texture with YUV or Bumpmap format!\n", prefix), 0;
  if (alpha0 && !t.translucent) return Debug("%s : Select a translucent format for a translucent texture!\n", prefix), 0;
  if (alpha0 && (t.kind == KIND_PAL4 || t.kind == KIND_PAL8))
    return Debug("%s : Palettised texture can not be translucent.\n", prefix), 0;
  if (!alpha0 && t.translucent)
    Debug("%s : WARNING! Alpha format used but no alpha information (no translucent bitmap)\n", prefix);
  DeviceCaps caps;
  ReadDeviceCaps(device, &caps);
  if (!caps.mipmaps) return Debug("%s : 3D Device does not support MIPMapping.\n", prefix), 0;
  if (alpha0 && !caps.alpha) return Debug("%s : 3D Device does not support ALPHA textures.\n", prefix), 0;
  // The file's depth must suit the target; the palette comes from the file.
  HBITMAP probe = LoadNamedBitmap(names[0]);
  if (!probe) return Debug("%s : File %s not found\n", prefix, names[0]), 0;
  BITMAP info = {};
  GetObjectA(probe, sizeof(info), &info);
  Prepared* p = new Prepared;
  memset(p, 0, sizeof(*p));
  int ok = 1;
  if (t.kind == KIND_PAL4 || t.kind == KIND_PAL8) {
    int want = t.kind == KIND_PAL4 ? 4 : 8;
    if (info.bmBitsPixel != want) {
      Debug(want == 4 ? "%s : A 4-bit palettised bitmap must be used to create a 4-bit palettised texture\n"
                      : "%s : A 8-bit palettised bitmap must be used to create an 8-bit palettised texture\n",
            prefix);
      ok = 0;
    } else if (!(p->colourCount = PaletteFromBitmap(probe, p->palette))) {
      Debug("%s : PaletteFromBitmap() failed\n", prefix);
      ok = 0;
    }
  } else if (info.bmBitsPixel != 24) {
    Debug("%s : The bmp file must be in 24 bits format for an RGBA texture type\n", prefix);
    ok = 0;
  }
  DeleteObject(probe);
  DWORD w = (DWORD)info.bmWidth, h = (DWORD)info.bmHeight;
  if (ok && (!PowerOfTwo((long)w) || !PowerOfTwo((long)h) || w > D3DT_MAX_BITMAP_SIDE || h > D3DT_MAX_BITMAP_SIDE)) {
    Debug("D3DTTextureReadMipmapBMP  : Texture size is not a power of 2\n");
    ok = 0;
  }
  if (ok && w != h && caps.squareOnly) {
    Debug("%s : Device does not support non-square textures\n", prefix);
    ok = 0;
  }
  int levels = Log2((long)std::min(w, h)) + 1;
  IDirectDrawSurface7* s = nullptr;
  if (ok) {
    char text[32];
    FormatText(t, format, text, sizeof(text));
    Debug("\n%s : Loading %s%s(%u*%u M) %s %.1fK\n", prefix, names[0], t.translucent ? "(T) " : " ", w, h, text,
          ChainBytes(w, h, BitsPerPixel(t, format), 1) / 1024.0);
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT;
    d.dwWidth = w, d.dwHeight = h, d.dwMipMapCount = (DWORD)levels;
    d.ddpfPixelFormat = *format;
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    if (FAILED(dd->CreateSurface(&d, &s, nullptr))) {
      Debug("%s : Failed to create system memory surface\n", prefix);
      s = nullptr;
      ok = 0;
    }
  }
  if (ok && (t.kind == KIND_PAL4 || t.kind == KIND_PAL8) && !AttachPalette(dd, s, t, p->palette, prefix)) ok = 0;
  LevelCopy copy = {dd, t, 0, p->palette, p->colourCount};
  BITMAP prev = {}, prevA = {};
  IDirectDrawSurface7* level = s;
  if (level) level->AddRef();
  for (int l = 0; ok && l < levels && level; l++) {
    Debug("Loading mipmap level %d\n", l);
    BITMAP cur = {}, curA = {};
    DWORD lw = std::max(1u, w >> l), lh = std::max(1u, h >> l);
    const char* alphaName = alphaNames && alpha0 ? alphaNames[l] : nullptr;
    if (l == 0 || names[l]) {
      cur.bmWidth = 0, cur.bmHeight = 0;
      ok = GetRGBBitmapFromBMP(names[l], &cur, nullptr, nullptr);
      if (ok && ((DWORD)cur.bmWidth != lw || (DWORD)cur.bmHeight != lh)) {
        Debug("%s : File %s (MipMap level %d) doesn't have correct dimensions\n", prefix, names[l], l);
        ok = 0;
      }
      if (ok && alpha0 && (l == 0 || alphaName)) {
        curA.bmWidth = (LONG)lw, curA.bmHeight = (LONG)lh;
        ok = GetRGBBitmapFromBMP(alphaName ? alphaName : alpha0, &curA, nullptr, nullptr);
      } else if (ok && alpha0) {
        ok = AllocWorkingBitmap((int)lw, (int)lh, &curA);
        if (ok) CreateNextMipmapLevel2x2(&prevA, &prevA, &curA, &curA);  // alpha from the level above
      }
    } else {
      ok = AllocWorkingBitmap((int)lw, (int)lh, &cur) && (!alpha0 || AllocWorkingBitmap((int)lw, (int)lh, &curA));
      if (!ok) Debug("%s : Not enough memory to allocate bitmap\n", prefix);
      else CreateNextMipmapLevel2x2(&prev, alpha0 ? &prevA : nullptr, &cur, alpha0 ? &curA : nullptr);
    }
    if (ok && !CopyLevel(copy, level, &cur, alpha0 ? &curA : nullptr)) {
      Debug("%s : Failed to convert bitmap to texture surface\n", prefix);
      ok = 0;
    }
    FreeWorkingBitmap(&prev);
    FreeWorkingBitmap(&prevA);
    prev = cur, prevA = curA;
    IDirectDrawSurface7* next = ok && l + 1 < levels ? NextLevel(level) : nullptr;
    if (ok && l + 1 < levels && !next) {
      Debug("%s : Failed to get mipmap level %d.\n", prefix, l + 1);
      ok = 0;
    }
    level->Release();
    level = next;
  }
  if (level) level->Release();
  FreeWorkingBitmap(&prev);
  FreeWorkingBitmap(&prevA);
  delete p;
  if (!ok) {
    if (s) s->Release();
    return 0;
  }
  *surface = s;
  return 1;
}

// ---------------------------------------------------------------- Load wrappers

static int IsHardwareDevice(IDirect3DDevice7* device) {
  DeviceCaps caps;
  ReadDeviceCaps(device, &caps);
  return caps.hardware;
}

int D3DTTextureLoadBMP(IDirectDraw7* dd, IDirect3DDevice7* device, const char* name, const char* second, DWORD width,
                       DWORD height, DWORD flags, const DDPIXELFORMAT* format, IDirectDrawSurface7** texture) {
  IDirectDrawSurface7* read = nullptr;
  if (texture) *texture = nullptr;
  if (!D3DTTextureReadBMP(dd, device, name, second, width, height, flags, format, &read))
    return Debug("D3DTTextureLoadBMP : Failed in D3DTTextureReadBMP()\n"), 0;
  DDPIXELFORMAT pf = {};
  pf.dwSize = sizeof(pf);
  read->GetPixelFormat(&pf);
  if ((flags & (D3DTTF_MANAGED | D3DTTF_D3DMANAGED)) && (pf.dwFlags & DDPF_FOURCC) &&
      (pf.dwFourCC == kFourCCUYVY || pf.dwFourCC == kFourCCYUY2)) {
    Debug("D3DTTextureUpload :  Cannot use automatic texture management for a YUV texture.\n");
    flags &= ~(D3DTTF_MANAGED | D3DTTF_D3DMANAGED);
  }
  if (!IsHardwareDevice(device) || (flags & (D3DTTF_MANAGED | D3DTTF_D3DMANAGED))) {
    *texture = read;
    return 1;
  }
  int ok = D3DTTextureUpload(dd, device, read, flags, texture);
  read->Release();
  if (!ok) return Debug("D3DTTextureLoadBMP : Failed in D3DTTextureUpload()\n"), 0;
  return 1;
}

int D3DTTextureLoadMipmapBMP(IDirectDraw7* dd, IDirect3DDevice7* device, const char* const* names,
                             const char* const* alphaNames, const DDPIXELFORMAT* format, int useD3DManagement,
                             IDirectDrawSurface7** texture) {
  IDirectDrawSurface7* read = nullptr;
  if (texture) *texture = nullptr;
  if (!D3DTTextureReadMipmapBMP(dd, device, names, alphaNames, format, &read))
    return Debug("D3DTTextureLoadMipmapBMP : Failed in D3DTTextureReadMipmapBMP()\n"), 0;
  int ok = D3DTTextureUpload(dd, device, read, useD3DManagement ? D3DTTF_D3DMANAGED : 0, texture);
  read->Release();
  if (!ok) return Debug("D3DTTextureLoadMipmapBMP : Failed in D3DTTextureUpload()\n"), 0;
  return 1;
}

int D3DTTextureLoadColouredMIPMap(IDirectDraw7* dd, IDirect3DDevice7* device, const DDPIXELFORMAT* format, DWORD size,
                                  DWORD flags, IDirectDrawSurface7** texture) {
  IDirectDrawSurface7* read = nullptr;
  if (texture) *texture = nullptr;
  if (!D3DTTextureReadColouredMIPMap(dd, device, format, size, &read))
    return Debug("D3DTTextureLoadColouredMIPMap : Failed in D3DTTextureReadColouredMIPMap()\n"), 0;
  int ok = D3DTTextureUpload(dd, device, read, flags, texture);
  read->Release();
  if (!ok) return Debug("D3DTTextureLoadColouredMIPMap : Failed in D3DTTextureUpload()\n"), 0;
  return 1;
}
