// BMP texture pipeline, the readers: bitmaps into system-memory texture
// surfaces of any listed format, with alpha, dithering, bleeding removal,
// palettes and mipmap chains; the Load wrappers upload the result. The
// working bitmaps are read in bmp_image.cpp and copied into surface levels
// in bmp_copy.cpp.
#include "tools/bmp_texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/bmp_internal.h"
#include "tools/image_filters.h"
#include "tools/normal_map.h"

// ---------------------------------------------------------------- constants

enum TargetKind { KIND_RGB, KIND_DXT, KIND_YUV, KIND_BUMP, KIND_LUMINANCE, KIND_PAL4, KIND_PAL8 };
// How the levels below the top one are made. NormaliseFlags picks the value from the flags, and
// the readers may lower it afterwards: Fourier turns into 2x2 for a target that is not KIND_RGB or
// an image that is not square, and CheckDevice turns mipmapping off on a device without it.
enum MipMode { MIP_NONE, MIP_2X2, MIP_4X4, MIP_FOURIER };

// Level colours of the coloured test texture (0x00RRGGBB).
static const DWORD kLevelColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF00FF, 0xFFFF00, 0x00FFFF,
                                      0xEE8100, 0x969696, 0xCA5674, 0xB49BD3, 0x7D7C19};
// Also the modulus of the level index in D3DTTextureReadColouredMIPMap, so a chain longer than the
// table starts again at its first colour.
static const int kLevelColourCount = (int)(sizeof(kLevelColours) / sizeof(kLevelColours[0]));
// A 1024 texture halves ten times before it reaches 1, which makes 10 + 1 = 11 levels.
static_assert(sizeof(kLevelColours) / sizeof(kLevelColours[0]) == 11, "one colour per level of a 1024 texture");

// Searched by ReportCreateError; a code that is not listed here is logged as unknown.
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
  // Selects the copy routine in CopyLevel.
  TargetKind kind;
  // Set for the 0888 FourCC, whose kind stays KIND_RGB: it is copied like any RGB target, but
  // SurfaceCaps asks for video memory and FormatText names it differently.
  int is0888;
  // Tells that the format can hold alpha, not that the image has any; the readers compare it with
  // the alpha names they were given.
  int translucent;
};

// What the copy of one level needs besides the bitmaps.
struct LevelCopy {
  // Handed to the DXT copy and to the Fourier level maker; the other copies do without it.
  IDirectDraw7* dd;
  Target target;
  // CopyLevel looks at the height map bit alone, so readers that pass 0 get the bump map copy for
  // bump targets.
  DWORD flags;
  // Borrowed from the reader's Prepared or local array, which has to stay alive until the last
  // level is copied.
  const PALETTEENTRY* palette;
  int colourCount;
};

// The device facts the readers test. After a failed GetCaps all fields are 0, so the device counts
// as software without mipmaps or cube maps, and the maximum size of 0 makes the size checks refuse
// any texture.
struct DeviceCaps {
  int hardware, squareOnly, mipmaps, cubeMaps, alpha;
  DWORD minW, maxW, minH, maxH;
};

// ---------------------------------------------------------------- helpers

static int Log2(long n) {
  // Rounds down: 1024 gives 10 and 100 gives 6, since 64 fits and 128 does not. 0 and 1 both give
  // 0.
  int l = 0;
  while ((1L << (l + 1)) <= n) l++;
  return l;
}

// Classifies a target format; 0 for a FourCC the pipeline cannot fill.
static int ClassifyTarget(const DDPIXELFORMAT* pf, Target* t) {
  // RGB is the default, so a format with none of the flags tested below is treated as plain RGB.
  // t->translucent is not set when 0 is returned, so callers must stop there.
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
  // These tests run after the FourCC one and overwrite its kind; when several of the flags are
  // set, the last match wins.
  if (pf->dwFlags & (DDPF_BUMPDUDV | DDPF_BUMPLUMINANCE)) t->kind = KIND_BUMP;
  if (pf->dwFlags & DDPF_LUMINANCE) t->kind = KIND_LUMINANCE;
  if (pf->dwFlags & DDPF_PALETTEINDEXED4) t->kind = KIND_PAL4;
  if (pf->dwFlags & DDPF_PALETTEINDEXED8) t->kind = KIND_PAL8;
  // DXT formats have no alpha-pixels flag to go by and all count as translucent, DXT1 included,
  // which is why CheckReadArguments exempts DXT1 from its missing-alpha warning. For 0888 the
  // alpha mask decides.
  t->translucent = (pf->dwFlags & DDPF_ALPHAPIXELS) || t->kind == KIND_DXT ||
                   (t->is0888 && pf->dwRGBAlphaBitMask != 0);
  return 1;
}

static void ReadDeviceCaps(IDirect3DDevice7* device, DeviceCaps* c) {
  D3DDEVICEDESC7 d;
  memset(&d, 0, sizeof(d));
  // Cleared before the query, so the early return below leaves defined zeros rather than stack
  // contents.
  memset(c, 0, sizeof(*c));
  if (FAILED(device->GetCaps(&d))) return;
  // Both the HAL and the transform-and-lighting HAL count as hardware. Any other device gets no
  // managed surfaces from SurfaceCaps and no upload from D3DTTextureLoadBMP.
  c->hardware = d.deviceGUID == IID_IDirect3DHALDevice || d.deviceGUID == IID_IDirect3DTnLHalDevice;
  c->squareOnly = (d.dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
  // The nearest-level filter capability stands for mipmap support as a whole.
  c->mipmaps = (d.dpcTriCaps.dwTextureFilterCaps & D3DPTFILTERCAPS_MIPNEAREST) != 0;
  c->cubeMaps = (d.dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_CUBEMAP) != 0;
  c->alpha = (d.dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_ALPHA) != 0;
  c->minW = d.dwMinTextureWidth, c->maxW = d.dwMaxTextureWidth;
  c->minH = d.dwMinTextureHeight, c->maxH = d.dwMaxTextureHeight;
}

// Settles contradictory flags so that later code can test each one alone: 2x2 beats 4x4, and 4x4
// beats Fourier. The filter order is twice the value of bits 4 to 6, so it is even and lies
// between 0 and 14; a value of 3 gives 6. It matters to the Fourier mode alone.
static DWORD NormaliseFlags(DWORD flags, MipMode* mode, int* order) {
  if (flags & D3DTTF_MIPMAP_2X2) flags &= ~(D3DTTF_MIPMAP_4X4 | D3DTTF_FOURIER | D3DTTF_FILTER_ORDER);
  if (flags & D3DTTF_MIPMAP_4X4) flags &= ~(D3DTTF_FOURIER | D3DTTF_FILTER_ORDER);
  // The two kinds of management exclude each other, and D3DTTF_MANAGED wins.
  if (flags & D3DTTF_MANAGED) flags &= ~D3DTTF_D3DMANAGED;
  *mode = (flags & D3DTTF_MIPMAP_2X2)   ? MIP_2X2
          : (flags & D3DTTF_MIPMAP_4X4) ? MIP_4X4
          : (flags & (D3DTTF_FOURIER | D3DTTF_FILTER_ORDER)) ? MIP_FOURIER
                                                              : MIP_NONE;
  *order = 2 * (int)((flags >> 4) & 7);
  return flags;
}

// Feeds ChainBytes for the sizes written to the log; no surface or bitmap is dimensioned from it.
static int BitsPerPixel(const Target& t, const DDPIXELFORMAT* pf) {
  if (t.kind == KIND_PAL4 || t.kind == KIND_DXT) return 4;
  if (t.kind == KIND_PAL8) return 8;
  if (t.kind == KIND_YUV) return 16;
  BYTE r = 0, g = 0, b = 0, a = 0;
  GetPixelFormatInfo(pf, &r, &g, &b, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  int sum = r + g + b + a;
  // Channel bits are rounded up to a storage size: 5+6+5 gives 16, and 5+5+5 without alpha is 15
  // and also gives 16.
  return sum <= 8 ? 8 : sum <= 16 ? 16 : sum <= 24 ? 24 : 32;
}

// Short name of the format for the loading messages. RGB targets print their channel sizes with
// alpha first, and DXT targets take their digit from the top byte of the FourCC, which holds its
// fourth character. Output longer than size is cut off by snprintf.
static void FormatText(const Target& t, const DDPIXELFORMAT* pf, char* out, size_t size) {
  BYTE r = 0, g = 0, b = 0, a = 0;
  GetPixelFormatInfo(pf, &r, &g, &b, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Has to come before the KIND_RGB test, because 0888 targets have that kind as well.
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

// Logs the symbolic name of a CreateSurface failure; the first match ends the search.
static void ReportCreateError(const char* prefix, HRESULT hr) {
  for (const auto& e : kCreateErrors)
    if (e.code == hr) return Debug("%s : CreateSurface returned %s\n", prefix, e.name);
  Debug("%s : CreateSurface returned UNKNOWN CODE!!!\n", prefix);
}

// Builds a palette that does not depend on the image by reading the entry index as packed colour
// bits. A count of 16 uses one bit of red, two of green and one of blue; any other count uses the
// 3-3-2 layout meant for 256 entries.
static void FixedPalette(int count, PALETTEENTRY* p) {
  for (int i = 0; i < count; i++) {
    if (count == 16) {
      p[i].peRed = (BYTE)(255 * (i & 1));
      // Entry 13 is binary 1101: red bit 1 gives 255, green bits 10 give 2 * 255 >> 2 = 127, and
      // blue bit 1 gives 255.
      p[i].peGreen = (BYTE)((((i >> 1) & 3) * 255) >> 2);
      p[i].peBlue = (i & 8) ? 255 : 0;
    } else {
      // The shift divides by 8 and not by 7, so the steps stay below full intensity: entry 255
      // becomes red 7 * 255 >> 3 = 223, green 223 and blue 3 * 255 >> 2 = 191.
      p[i].peRed = (BYTE)(((i & 7) * 255) >> 3);
      p[i].peGreen = (BYTE)((((i >> 3) & 7) * 255) >> 3);
      p[i].peBlue = (BYTE)((((i >> 6) & 3) * 255) >> 2);
    }
    p[i].peFlags = 0;
  }
}

// The failure lines of the palette calls, which each reader words its own way.
struct PaletteMessages {
  // Both texts are complete lines, prefix and newline included, and are printed through "%s".
  const char* createFailed;
  const char* setFailed;
};
static const PaletteMessages kReadBMPPalette = {"D3DTTextureReadBMP : CreatePalette() failed\n",
                                                "D3DTTextureReadBMP : SetPalette() failed\n"};
static const PaletteMessages kCubeMapPalette = {"D3DTTextureReadCubeMap : CreatePalette() failed\n",
                                                "D3DTTextureReadCubeMap : SetPalette() failed\n"};
static const PaletteMessages kMipmapBMPPalette = {"PaletteFromBitmap : CreatePalette() failed\n",
                                                  "D3DTTextureReadMipmapBMP : SetPalette failed\n"};
static const PaletteMessages kColouredPalette = {"D3DTTextureReadColouredMIPMap : CreatePalette() failed\n",
                                                 "D3DTTextureReadColouredMIPMap : SetPalette failed\n"};

// Creates a palette from the entries and sets it on the surface. Targets without a palette succeed
// at once, so readers may call this for any kind. CreatePalette reads a full table, so entries
// must hold 16 or 256 colours even when fewer are in use.
static int AttachPalette(IDirectDraw7* dd, IDirectDrawSurface7* s, const Target& t, PALETTEENTRY* entries,
                         const PaletteMessages& said) {
  if (t.kind != KIND_PAL4 && t.kind != KIND_PAL8) return 1;
  // Without DDPCAPS_ALLOW256 DirectDraw reserves the first and last entries of an 8-bit palette,
  // and indices into them would show other colours.
  DWORD caps = t.kind == KIND_PAL4 ? DDPCAPS_4BIT : DDPCAPS_8BIT | DDPCAPS_ALLOW256;
  IDirectDrawPalette* pal = nullptr;
  // The comma form used throughout these functions logs the message and then returns 0.
  if (FAILED(dd->CreatePalette(caps, entries, &pal, nullptr))) return Debug("%s", said.createFailed), 0;
  HRESULT hr = s->SetPalette(pal);
  // The surface keeps its own reference after a successful SetPalette, so the local one is dropped
  // at once; after a failed call this frees the palette.
  pal->Release();
  if (FAILED(hr)) return Debug("%s", said.setFailed), 0;
  return 1;
}

// Copies one working bitmap onto one surface level with the routine for the target's kind. Every
// reader fills its levels through here. Alpha reaches the RGB, luminance and DXT copies; for the
// other kinds it is ignored, and most readers refuse such combinations beforehand.
static int CopyLevel(const LevelCopy& c, IDirectDrawSurface7* s, const BITMAP* bmp, const BITMAP* alpha) {
  switch (c.target.kind) {
    case KIND_RGB: return CopyBitmapToRGBASurface(s, bmp, alpha);
    case KIND_PAL4:
    // The colours are matched against c.palette, so that has to be the palette attached to the
    // surface.
    case KIND_PAL8: return CopyBitmapToPALSurface(s, bmp, c.palette, c.colourCount);
    case KIND_LUMINANCE: return CopyBitmapToLuminanceSurface(s, bmp, alpha);
    case KIND_BUMP:
      return (c.flags & D3DTTF_HEIGHT_MAP) ? CopyBitmapToHeightMapSurface(s, bmp) : CopyBitmapToBumpMapSurface(s, bmp);
    case KIND_YUV: return CopyBitmapToYUVSurface(s, bmp);
    case KIND_DXT: return CopyBitmapToDXTSurface(c.dd, s, bmp, alpha);
  }
  return 0;
}

// Returns the level below with a reference that the caller must release. Null means either the end
// of the chain or a failed call, so callers that must tell the two apart count levels themselves.
static IDirectDrawSurface7* NextLevel(IDirectDrawSurface7* level) {
  DDSCAPS2 caps = {DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
  IDirectDrawSurface7* next = nullptr;
  if (FAILED(level->GetAttachedSurface(&caps, &next))) return nullptr;
  return next;
}

// Fills the levels below `top` with the 2x2 or 4x4 filter, each level made
// from the one above, for as long as the surface has levels; the levels
// down to the smaller side's 1 must exist. face: the cube face, or -1.
// 0 on failure.
static int FillBoxLevels(const LevelCopy& c, IDirectDrawSurface7* top, const BITMAP* image, const BITMAP* alpha,
                         MipMode mode, int face, const char* prefix) {
  // src starts as a shallow copy that shares the caller's pixels; from the second round on it owns
  // the level made in the round before. The comparisons of bmBits below keep the two cases apart.
  BITMAP src = *image, srcA = alpha ? *alpha : BITMAP{}, dst = {}, dstA = {};
  // The smaller side decides: a 256x64 image needs 6 levels below the top, down to 4x1. If the
  // surface goes on to 2x1 and 1x1, those are filled too, but their absence is no error.
  const int needed = Log2(std::min((long)image->bmWidth, (long)image->bmHeight));
  IDirectDrawSurface7* level = top;
  // Balances the Release at the start of the loop, so the caller's own reference to the top level
  // survives.
  level->AddRef();
  int ok = 1;
  for (int l = 1; ok; l++) {
    // The next level is fetched while the current one is still held, and only then is the current
    // one released.
    IDirectDrawSurface7* next = NextLevel(level);
    level->Release();
    level = next;
    // A missing level is an error only as far down as the needed count; beyond it, null is the
    // normal end.
    if (!level && l <= needed) {
      if (face >= 0) Debug("%s : Failed to get mipmap level %d for face %d\n", prefix, l, face);
      else Debug("%s : Failed to get mipmap level %d.\n", prefix, l);
      ok = 0;
    }
    if (!level) break;  // the chain ends; deeper levels do not exist
    // The shorter side stays at 1 while the longer one goes on halving, as from 4x1 to 2x1.
    int w = std::max(1L, (long)src.bmWidth / 2), h = std::max(1L, (long)src.bmHeight / 2);
    if (!AllocWorkingBitmap(w, h, &dst) || (alpha && !AllocWorkingBitmap(w, h, &dstA))) {
      Debug("%s : Not enough memory to allocate bitmap\n", prefix);
      ok = 0;
    } else {
      if (mode == MIP_4X4) CreateNextMipmapLevel4x4(&src, alpha ? &srcA : nullptr, &dst, alpha ? &dstA : nullptr);
      else CreateNextMipmapLevel2x2(&src, alpha ? &srcA : nullptr, &dst, alpha ? &dstA : nullptr);
      // The level is copied from the filtered 24-bit bitmap, not from the surface above, so
      // rounding to the target format does not add up down the chain.
      if (!CopyLevel(c, level, &dst, alpha ? &dstA : nullptr)) {
        Debug("%s : Failed to copy bitmap onto mipmap level %d\n", prefix, l);
        ok = 0;
      }
    }
    // The first round's source belongs to the caller and must not be freed here; later ones were
    // allocated by this loop.
    if (src.bmBits != image->bmBits) FreeWorkingBitmap(&src);
    if (alpha && srcA.bmBits != alpha->bmBits) FreeWorkingBitmap(&srcA);
    // Ownership of the new level moves to src, also after a failure, so that the cleanup after the
    // loop finds it.
    src = dst, srcA = dstA;
    // Emptied so that the bitmap now held by src is not freed a second time through dst.
    dst = BITMAP{}, dstA = BITMAP{};
  }
  // A level is still held when a failed allocation or copy ended the loop; at the end of the chain
  // it is null.
  if (level) level->Release();
  if (src.bmBits != image->bmBits) FreeWorkingBitmap(&src);
  if (alpha && srcA.bmBits != alpha->bmBits) FreeWorkingBitmap(&srcA);
  FreeWorkingBitmap(&dst);
  FreeWorkingBitmap(&dstA);
  return ok;
}

// Alpha bitmap whose third byte is 255 wherever the colour is not the key.
static int KeyAlpha(const BITMAP* image, DWORD key, BITMAP* alpha) {
  // Same size as the image, so that both can be walked with the same coordinates.
  if (!AllocWorkingBitmap(image->bmWidth, image->bmHeight, alpha)) return 0;
  for (int row = 0; row < image->bmHeight; row++)
    for (int x = 0; x < image->bmWidth; x++) {
      const BYTE* p = Pixel(image, x, row);
      // The stored byte order is blue, green, red; this rebuilds 0x00RRGGBB, the layout of the
      // key.
      DWORD colour = (DWORD)p[2] << 16 | (DWORD)p[1] << 8 | p[0];
      // The key's top byte is ignored. With key 0xFF00FF, a pixel of red 255, green 0 and blue 255
      // gets alpha 0, and a pixel that differs by one step in any channel gets 255.
      Pixel(alpha, x, row)[2] = colour != (key & 0xFFFFFF) ? 255 : 0;
    }
  return 1;
}

// ---------------------------------------------------------------- reading one image

// Everything the readers prepare before a surface exists.
struct Prepared {
  // Both are owned and given back by FreePrepared; alpha stays zeroed when hasAlpha is 0.
  BITMAP image, alpha;
  int hasAlpha;
  // Room for 256 entries whatever the target, because AttachPalette hands the whole table of an
  // 8-bit palette to DirectDraw.
  PALETTEENTRY palette[256];
  // 0 means that there is no usable palette yet, which is what makes ComputePalette build one.
  int colourCount;
};

// Releases the pixels but not the struct itself, which the readers allocate with new and delete on
// their own. PrepareImage calls this on its later failures, so after it returns 0 the caller has
// only the struct to delete.
static void FreePrepared(Prepared* p) {
  FreeWorkingBitmap(&p->image);
  FreeWorkingBitmap(&p->alpha);
}

// Main bitmap, alpha bitmap (second name or key colour) and palette.
static int PrepareImage(const char* name, const char* second, int keyed, DWORD w, DWORD h, const Target& t,
                        DWORD flags, Prepared* p, const char* prefix) {
  // Clears pixels, palette and counts together, so the cleanup and the tests of hasAlpha and
  // colourCount see zeros for whatever was not loaded.
  memset(p, 0, sizeof(*p));
  // The requested size goes in through the bitmap's own fields, and the size of the loaded image
  // is read back from the same place.
  p->image.bmWidth = (LONG)w, p->image.bmHeight = (LONG)h;
  if (!GetRGBBitmapFromBMP(name, &p->image, p->palette, &p->colourCount))
    return Debug("%s : GetRGBBitmapFromBMP() failed\n", prefix), 0;
  // A 256-colour palette from the file cannot serve a 4-bit target; with the count back at 0,
  // ComputePalette makes one of 16 colours instead.
  if (t.kind == KIND_PAL4 && p->colourCount == 256) p->colourCount = 0;
  if (keyed) {
    // In this mode second is not a name: the pointer's value is the key colour itself and must
    // never be dereferenced.
    if (!KeyAlpha(&p->image, (DWORD)(uintptr_t)second, &p->alpha))
      return FreePrepared(p), Debug("%s : Not enough memory\n", prefix), 0;
    p->hasAlpha = 1;
  } else if (second) {
    // The alpha bitmap is requested at the size the image came out with, so that the two match
    // pixel for pixel.
    p->alpha.bmWidth = p->image.bmWidth, p->alpha.bmHeight = p->image.bmHeight;
    if (!GetRGBBitmapFromBMP(second, &p->alpha, nullptr, nullptr))
      return FreePrepared(p), Debug("%s : GetRGBBitmapFromBMP() failed\n", prefix), 0;
    p->hasAlpha = 1;
  }
  (void)flags;
  return 1;
}

// Supplies a palette for 4-bit and 8-bit targets when the file brought none: the fixed one if the
// flag asks for it, else one quantised from the image. A palette that came with the file is kept.
// It needs the loaded image, so PrepareImage must come first.
static void ComputePalette(const Target& t, DWORD flags, Prepared* p) {
  if ((t.kind != KIND_PAL4 && t.kind != KIND_PAL8) || p->colourCount) return;
  int wanted = t.kind == KIND_PAL4 ? 16 : 256;
  if (flags & D3DTTF_FIXED_PALETTE) {
    FixedPalette(wanted, p->palette);
    p->colourCount = wanted;
  } else {
    Debug("D3DTTextureReadBMP : Computing palette...\n");
    // The quantiser's own count is stored, since that is the number of entries the palette copy
    // gets to match against.
    p->colourCount = ColourQuantizer(&p->image, wanted, p->palette);
  }
}

// Dithers the working bitmaps in preparation for a format of 16 bits or less. It must run before
// FillLevels, which copies the top level from these bitmaps and filters the lower ones out of
// them. Kinds other than RGB are left alone without a message.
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
  // The flags, mode and order are all written back, and the reader goes on with the adjusted
  // values. Some conflicts are settled with a message, while those that make the request
  // impossible return 0.
  const char* prefix = "D3DTTextureReadBMP";
  *flags = NormaliseFlags(*flags, mode, order);
  if (!ClassifyTarget(format, t)) return Debug("%s : Unknown FOURCC code\n", prefix), 0;
  if (t->is0888) Debug("\n%s : Using custom 888 FOURCC format\n", prefix);
  if ((*flags & D3DTTF_KEY_COLOUR) && !t->translucent) {
    Debug("%s : You must use a translucent format if a key color is specified\n", prefix);
    *flags &= ~D3DTTF_KEY_COLOUR;
  }
  // The mode alone is changed here and the Fourier bits stay in the flags, so later code has to go
  // by the mode.
  if (*mode == MIP_FOURIER && t->kind != KIND_RGB) {
    Debug("%s : Can't use Fourier MIPMapping with non-RGBA format.\n%s : Using 2 by 2 box filter instead\n", prefix,
          prefix);
    *mode = MIP_2X2;
  }
  // An alpha source needs somewhere to go: without alpha in the target format the call fails
  // rather than dropping it.
  if (second && !t->translucent) return Debug("%s : Select a translucent format for a translucent texture!\n", prefix), 0;
  // Only a warning; the texture is still made, without an alpha bitmap.
  if (!(*flags & D3DTTF_KEY_COLOUR) && !second && t->translucent &&
      !(t->kind == KIND_DXT && format->dwFourCC == FOURCC_DXT1))
    Debug("%s : WARNING! Alpha format used but no translucent bitmap submitted\n", prefix);
  if ((t->kind == KIND_PAL4 || t->kind == KIND_PAL8) && second)
    return Debug("%s : Can't use a translucent bitmap with a palettised format\n", prefix), 0;
  return 1;
}

// Device checks: mipmap support, square-only and size limits.
static int CheckDevice(const DeviceCaps& caps, DWORD w, DWORD h, MipMode* mode, const char* prefix) {
  // Missing mipmap support is not an error here: the texture is read with its top level alone. The
  // cube map and mipmap file readers refuse such a device instead.
  if (*mode != MIP_NONE && !caps.mipmaps) {
    Debug("%s : 3D Device does not support MIPMapping : MIPMapping turned OFF\n", prefix);
    *mode = MIP_NONE;
  }
  if (w != h && caps.squareOnly) return Debug("%s : Device does not support rectangular textures\n", prefix), 0;
  if (w != h && *mode == MIP_FOURIER) {
    Debug("%s : Fourier MIPMapping requires SQUARE textures.\n%s : Using 2x2 MIPMapping instead.\n", prefix, prefix);
    *mode = MIP_2X2;
  }
  // Both limits are inclusive.
  if (w < caps.minW || w > caps.maxW || h < caps.minH || h > caps.maxH)
    return Debug("%s : This device does not support this texture size.\n", prefix), 0;
  return 1;
}

// Chooses where the surface lives and whether it has a chain. It expects a zeroed descriptor and
// flags that went through NormaliseFlags, so at most one kind of management is set.
static void SurfaceCaps(const DeviceCaps& caps, const Target& t, DWORD flags, int mipmapped, DDSURFACEDESC2* d) {
  // System memory is the default, from which the Load wrappers upload; 0888 is created in video
  // memory directly.
  d->ddsCaps.dwCaps = DDSCAPS_TEXTURE | (t.is0888 ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
  if (caps.hardware && t.kind != KIND_YUV) {
    // The capabilities are replaced and not added to, because a managed surface may not also name
    // a memory pool. YUV targets and software devices never reach this and keep the default.
    if (flags & D3DTTF_D3DMANAGED) d->ddsCaps.dwCaps = DDSCAPS_TEXTURE, d->ddsCaps.dwCaps2 = DDSCAPS2_D3DTEXTUREMANAGE;
    if (flags & D3DTTF_MANAGED) d->ddsCaps.dwCaps = DDSCAPS_TEXTURE, d->ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
  }
  // Must follow the assignments above, which would wipe these bits.
  if (mipmapped) d->ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
}

// Bytes of the top level or, when mipmapped, of the chain until either side falls to 0. A 4x4
// image at 16 bits gives 32 + 8 + 2 = 42. For 8x2 just 8x2 and 4x1 are counted. Used for log
// messages.
static unsigned long long ChainBytes(DWORD w, DWORD h, int bpp, int mipmapped) {
  unsigned long long total = 0;
  do {
    // The cast comes first so that the whole product is computed in 64 bits.
    total += (unsigned long long)w * h * bpp / 8;
    w /= 2, h /= 2;
  } while (mipmapped && w && h);
  return total;
}

// The top level of `s` from a prepared image and the levels below it by the
// chosen filter. 0 on failure (reported).
static int FillLevels(IDirect3DDevice7* device, const LevelCopy& c, IDirectDrawSurface7* s, const Prepared* p,
                      MipMode mode, int order, DWORD width, DWORD height, int face, const char* prefix) {
  // Null is how the copies and filters below are told that there is no alpha.
  const BITMAP* alpha = p->hasAlpha ? &p->alpha : nullptr;
  if (!CopyLevel(c, s, &p->image, alpha)) return Debug("%s : Failed to convert bitmap to texture surface\n", prefix), 0;
  // Only a message; the calls below still run and find little or nothing to do.
  if (mode != MIP_NONE && std::min(width, height) == 1)
    Debug("%s : No MIPMap level needed for a texture size of 1\n", prefix);
  if (mode == MIP_2X2 || mode == MIP_4X4) return FillBoxLevels(c, s, &p->image, alpha, mode, face, prefix);
  // Testing the width is enough, since the readers let the Fourier mode through for square images
  // alone.
  if (mode == MIP_FOURIER && width > 1 && !CreateFourierMipmapLevels(c.dd, device, &p->image, alpha, s, order))
    return Debug("%s : CreateFourierMipmapLevels() failed.\n", prefix), 0;
  return 1;
}

// ---------------------------------------------------------------- readers

int D3DTTextureReadBMP(IDirectDraw7* dd, IDirect3DDevice7* device, const char* name, const char* second, DWORD width,
                       DWORD height, DWORD flags, const DDPIXELFORMAT* format, IDirectDrawSurface7** surface) {
  // Reads in a fixed order: check the arguments, load image and alpha, get a palette, check the
  // device, dither, remove bleeding, create the surface, attach the palette, fill the levels.
  // Later steps hang on ok, so a failure skips to the common cleanup. On success the caller owns
  // the surface.
  const char* prefix = "D3DTTextureReadBMP";
  // Cleared before anything can fail, so the caller sees null after every failed call.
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
  // From here on the size is that of the loaded image, which the surface and the device checks
  // must agree with.
  width = (DWORD)p->image.bmWidth, height = (DWORD)p->image.bmHeight;
  char text[32];
  FormatText(t, format, text, sizeof(text));
  unsigned long long bytes = ChainBytes(width, height, BitsPerPixel(t, format), mode != MIP_NONE);
  Debug("\n%s : Loading %s%s(%u*%u%s %s %.1fK\n", prefix, name, t.translucent ? "(T) " : " ", width, height,
        mode != MIP_NONE ? " M)" : ")", text, bytes / 1024.0);
  // Comes before dithering and bleeding removal, so a computed palette reflects the image as it
  // was read.
  ComputePalette(t, flags, p);
  DeviceCaps caps;
  ReadDeviceCaps(device, &caps);
  // May still change the mode, so the surface capabilities have to be worked out after this call.
  int ok = CheckDevice(caps, width, height, &mode, prefix);
  if (ok && (flags & D3DTTF_DITHER)) Dither(t, format, p, prefix);
  // Has to be done before the levels are made: the filters average neighbouring pixels, and the
  // colour under transparent ones would otherwise spread into the visible edge.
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
      // Keeps the cleanup below from releasing a surface that was never created.
      s = nullptr;
      ok = 0;
    }
  }
  ok = ok && AttachPalette(dd, s, t, p->palette, kReadBMPPalette);
  // Points into p->palette, so p may be freed only after FillLevels.
  LevelCopy copy = {dd, t, flags, p->palette, p->colourCount};
  ok = ok && FillLevels(device, copy, s, p, mode, order, width, height, -1, prefix);
  FreePrepared(p);
  delete p;
  if (!ok) {
    // Releasing the top level also frees the mipmap levels created with it.
    if (s) s->Release();
    return 0;
  }
  *surface = s;
  return 1;
}

// Makes a test texture in which each level has one flat colour, so the level a device picks can be
// seen on screen. There is no file: each level's bitmap is filled in memory and goes through the
// same CopyLevel as a real image. The surface is in system memory and belongs to the caller.
int D3DTTextureReadColouredMIPMap(IDirectDraw7* dd, IDirect3DDevice7* device, const DDPIXELFORMAT* format, DWORD size,
                                  IDirectDrawSurface7** surface) {
  const char* prefix = "D3DTTextureReadColouredMIPMap";
  if (surface) *surface = nullptr;
  if (!dd || !device || !format || !surface || size < 8 || size > D3DT_MAX_BITMAP_SIDE)
    return Debug("%s : Bad parameters.\n", prefix), 0;
  // With a power of two each shift in the level loop halves the side exactly, down to 1.
  if (!PowerOfTwo((long)size)) return Debug("D3DTTextureReadColouredMIPMap  : Texture size is not a power of 2\n"), 0;
  Target t;
  if (!ClassifyTarget(format, &t)) return Debug("%s : Unknown FOURCC code\n", prefix), 0;
  if (t.translucent) Debug("%s : Translucent texture format used\n", prefix);
  // Bump and luminance targets are refused; RGB, DXT, YUV and palettised ones go on.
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
  // Fills 11 entries, which fit even a 16-colour palette; the rest stay black.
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
  if (!AttachPalette(dd, s, t, palette, kColouredPalette)) return s->Release(), 0;
  // The count covers the whole palette, black entries included.
  LevelCopy copy = {dd, t, 0, palette, t.kind == KIND_PAL4 ? 16 : 256};
  IDirectDrawSurface7* level = s;
  // The loop releases every level it visits, so the top gets an extra reference and s stays valid
  // for the caller.
  level->AddRef();
  int ok = 1;
  for (int l = 0; level && ok; l++) {
    Debug("Creating MIPmap level %d\n", l);
    BITMAP b = {};
    // For a size of 256, level 3 has side 32 and the colour 0xFF00FF.
    DWORD side = std::max(1u, size >> l), colour = kLevelColours[l % kLevelColourCount];  // a 2048 chain has 12 levels
    ok = AllocWorkingBitmap((int)side, (int)side, &b);
    for (int row = 0; ok && row < b.bmHeight; row++)
      for (int x = 0; x < b.bmWidth; x++) {
        BYTE* px = Pixel(&b, x, row);
        // Working bitmaps store blue first, so the low byte of the colour goes first.
        px[0] = (BYTE)colour, px[1] = (BYTE)(colour >> 8), px[2] = (BYTE)(colour >> 16);
      }
    if (ok && !CopyLevel(copy, level, &b, nullptr)) {
      Debug("%s : Failed to convert bitmap to texture surface\n", prefix);
      ok = 0;
    }
    // Reached after success and failure alike, so no level's bitmap outlives its round.
    FreeWorkingBitmap(&b);
    // Null after the last level ends the loop with ok still set; after a failure it ends the loop
    // too.
    IDirectDrawSurface7* next = ok ? NextLevel(level) : nullptr;
    level->Release();
    level = next;
  }
  if (level) level->Release();
  if (!ok) return s->Release(), 0;
  *surface = s;
  return 1;
}

// Reads up to six faces into one cube map surface. Unlike D3DTTextureReadBMP it settles all format
// and device questions before any file is read, creates the surface at the requested size, and
// then loads the faces one by one. Both name arrays need six entries; null marks a face or an
// alpha bitmap that is not given, and alphaNames itself may be null.
int D3DTTextureReadCubeMap(IDirectDraw7* dd, IDirect3DDevice7* device, const char* const* faceNames,
                           const char* const* alphaNames, DWORD width, DWORD height, DWORD flags,
                           const DDPIXELFORMAT* format, IDirectDrawSurface7** surface) {
  // The order is the contract for faceNames and alphaNames: +X, -X, +Y, -Y, +Z, -Z.
  static const DWORD kFaces[6] = {DDSCAPS2_CUBEMAP_POSITIVEX, DDSCAPS2_CUBEMAP_NEGATIVEX, DDSCAPS2_CUBEMAP_POSITIVEY,
                                  DDSCAPS2_CUBEMAP_NEGATIVEY, DDSCAPS2_CUBEMAP_POSITIVEZ, DDSCAPS2_CUBEMAP_NEGATIVEZ};
  const char* prefix = "D3DTTextureReadCubeMap";
  if (surface) *surface = nullptr;
  if (!dd || !device || !faceNames || !format || !surface) return Debug("%s : Bad parameters.\n", prefix), 0;
  // The surface that CreateSurface returns is used as the +X face itself, so that face has to
  // exist.
  if (!faceNames[0]) return Debug("%s : The first cube face must be submitted.\n", prefix), 0;
  MipMode mode;
  int order;
  flags = NormaliseFlags(flags, &mode, &order);
  Target t;
  if (!ClassifyTarget(format, &t)) return Debug("%s : Unknown FOURCC code\n", prefix), 0;
  if (t.is0888) Debug("\n%s : Using custom 888 FOURCC format\n", prefix);
  if (t.translucent) Debug("%s : Translucent texture format used\n", prefix);
  bool anyAlpha = false;
  // One alpha name is enough to require a translucent format; faces without one are still loaded,
  // without alpha.
  for (int f = 0; alphaNames && f < 6; f++) anyAlpha |= alphaNames[f] != nullptr;
  if (anyAlpha && (t.kind == KIND_YUV || t.kind == KIND_BUMP))
    return Debug("%s : Can't load translucent texture with YUV or Bumpmap format!\n", prefix), 0;
  if (anyAlpha && !t.translucent) return Debug("%s : Select a translucent format for a translucent texture!\n", prefix), 0;
  if (anyAlpha && (t.kind == KIND_PAL4 || t.kind == KIND_PAL8))
    return Debug("%s : Palettised texture can not be translucent.\n", prefix), 0;
  if (!anyAlpha && t.translucent)
    Debug("%s : WARNING! Alpha format used but no alpha information (no translucent bitmap)\n", prefix);
  // The same fallback as in CheckReadArguments, but without a message.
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
  char text[32];
  FormatText(t, format, text, sizeof(text));
  int faces = 0;
  // Only the faces given are created, so only they count towards the logged size.
  for (int f = 0; f < 6; f++) faces += faceNames[f] != nullptr;
  Debug("%s : (%u*%u%s %s %.1fK\n", prefix, width, height, mode != MIP_NONE ? " M)" : ")", text,
        faces * ChainBytes(width, height, BitsPerPixel(t, format), mode != MIP_NONE) / 1024.0);
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  d.dwWidth = width, d.dwHeight = height;
  d.ddpfPixelFormat = *format;
  SurfaceCaps(caps, t, flags, mode != MIP_NONE, &d);
  if (caps.hardware && (flags & (D3DTTF_MANAGED | D3DTTF_D3DMANAGED))) d.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
  // Set again because the line above may have removed them. A cube map is a complex surface even
  // without mipmaps.
  d.ddsCaps.dwCaps |= DDSCAPS_COMPLEX | (mode != MIP_NONE ? DDSCAPS_MIPMAP : 0);
  // Added with OR, so a management bit from SurfaceCaps is kept.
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
      // The first face is s itself; the extra reference lets the Release at the end of the round
      // treat all faces alike.
      face->AddRef();
    } else {
      // Both the cube map bit and the bit of the face are needed to pick one attached face.
      DDSCAPS2 fc = {DDSCAPS_TEXTURE, DDSCAPS2_CUBEMAP | kFaces[f], 0, 0};
      if (FAILED(s->GetAttachedSurface(&fc, &face))) {
        Debug("%s : GetAttachedSurface() failed\n", prefix);
        ok = 0;
        // Nothing else is held at this point: no image is prepared yet, and the face was not
        // obtained.
        break;
      }
    }
    Prepared* p = new Prepared;
    // Keyed is 0, so for cube maps second is always a file name and never a key colour.
    ok = PrepareImage(faceNames[f], second, 0, width, height, t, flags, p, prefix);
    if (ok) {
      ComputePalette(t, flags, p);
      if (flags & D3DTTF_DITHER) Dither(t, format, p, prefix);
      if (p->hasAlpha && !(flags & D3DTTF_NO_BLEED_FIX)) {
        Debug("%s : Eliminating 'Color Bleeding'...\n", prefix);
        ComputeTransparentPixels(&p->image, &p->alpha);
      }
      if (f == 0) ok = AttachPalette(dd, s, t, p->palette, kCubeMapPalette);
      LevelCopy copy = {dd, t, flags, p->palette, p->colourCount};
      ok = ok && FillLevels(device, copy, face, p, mode, order, width, height, f, prefix);
      // Skipped when PrepareImage failed, since that has already released the bitmaps.
      FreePrepared(p);
    }
    delete p;
    // Drops the reference from AddRef or GetAttachedSurface; the cube map keeps its faces alive.
    face->Release();
  }
  if (!ok) return s->Release(), 0;
  *surface = s;
  return 1;
}

// One level of a palettised chain read from its file: its indices go onto
// the level as they are, and `expanded` gets its colours (in the chain's
// palette) for the levels made from it. 0 on failure, with its message.
static int ReadIndexedLevel(const LevelCopy& c, IDirectDrawSurface7* level, const char* name, int l, DWORD w, DWORD h,
                            BITMAP* expanded, const char* prefix) {
  HBITMAP hbmp = LoadNamedBitmap(name);
  if (!hbmp) return Debug("%s : File %s not found\n", prefix, name), 0;
  // For a DIB section GetObject fills in the pixel pointer too. Those pixels belong to hbmp, so
  // indices is usable only until the DeleteObject below.
  DIBSECTION ds = {};
  GetObjectA(hbmp, sizeof(ds), &ds);
  const BITMAP& indices = ds.dsBm;
  const int bits = c.target.kind == KIND_PAL4 ? 4 : 8;
  int ok = 1;
  // The indices are not converted, so their width in the file must equal that of the target.
  if (indices.bmBitsPixel != bits) {
    Debug(bits == 4 ? "%s : A 4-bit palettised bitmap must be used to create a 4-bit palettised texture\n"
                    : "%s : A 8-bit palettised bitmap must be used to create an 8-bit palettised texture\n",
          prefix);
    ok = 0;
  } else if ((DWORD)indices.bmWidth != w || (DWORD)indices.bmHeight != h) {
    Debug("%s : File %s (MipMap level %d) doesn't have correct dimensions\n", prefix, name, l);
    ok = 0;
  } else if (!CopyLevel(c, level, &indices, nullptr)) {
    Debug("%s : Failed to convert bitmap to texture surface\n", prefix);
    ok = 0;
  } else if (!AllocWorkingBitmap((int)w, (int)h, expanded)) {
    Debug("%s : Not enough memory to allocate expanded bitmap\n", prefix);
    ok = 0;
  } else if (!CopyPALBitmapToRGBBitmap(&indices, c.palette, expanded)) {
    Debug("%s : Failed to copy palettised bitmap to a 24 bits bitmap\n", prefix);
    FreeWorkingBitmap(expanded);
    ok = 0;
  }
  // Comes after the copy and the expansion, both of which read the pixels of hbmp.
  DeleteObject(hbmp);
  return ok;
}

// Builds a chain whose levels may each have a file of their own. A null name makes that level from
// the one above with the 2x2 filter. The names array must have an entry for every level, and so
// must alphaNames when its first entry is set: a 256x64 texture reads 7 entries. The size comes
// from the first file.
int D3DTTextureReadMipmapBMP(IDirectDraw7* dd, IDirect3DDevice7* device, const char* const* names,
                             const char* const* alphaNames, const DDPIXELFORMAT* format, IDirectDrawSurface7** surface) {
  const char* prefix = "D3DTTextureReadMipmapBMP";
  if (surface) *surface = nullptr;
  if (!dd || !device || !names || !names[0] || !format || !surface) return Debug("%s : Bad parameters.\n", prefix), 0;
  Target t;
  if (!ClassifyTarget(format, &t)) return Debug("%s : Unknown FOURCC code\n", prefix), 0;
  if (t.translucent) Debug("%s : Translucent texture format used\n", prefix);
  // The first alpha name decides for the whole chain: without it, alpha names of deeper levels are
  // ignored.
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
  // Only size and depth are wanted here; level 0 is loaded again in the loop.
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
  // An alpha file that cannot be loaded is not reported here; level 0 asks for it again.
  if (ok && alpha0 && (probe = LoadNamedBitmap(alpha0))) {
    BITMAP alphaInfo = {};
    GetObjectA(probe, sizeof(alphaInfo), &alphaInfo);
    DeleteObject(probe);
    if (alphaInfo.bmBitsPixel != info.bmBitsPixel) {
      Debug("%s : Bitmap and translucent bitmap have different types.\n", prefix);
      ok = 0;
    }
  }
  DWORD w = (DWORD)info.bmWidth, h = (DWORD)info.bmHeight;
  // PowerOfTwo also refuses 0, so both sides are at least 1 beyond this point.
  if (ok && (!PowerOfTwo((long)w) || !PowerOfTwo((long)h) || w > D3DT_MAX_BITMAP_SIDE || h > D3DT_MAX_BITMAP_SIDE)) {
    Debug("D3DTTextureReadMipmapBMP  : Texture size is not a power of 2\n");
    ok = 0;
  }
  if (ok && w != h && caps.squareOnly) {
    Debug("%s : Device does not support non-square textures\n", prefix);
    ok = 0;
  }
  // The chain ends where the smaller side reaches 1: for 256x64 that is 6 + 1 = 7 levels, the last
  // one 4x1.
  int levels = Log2((long)std::min(w, h)) + 1;
  IDirectDrawSurface7* s = nullptr;
  if (ok) {
    char text[32];
    FormatText(t, format, text, sizeof(text));
    Debug("\n%s : Loading %s%s(%u*%u M) %s %.1fK\n", prefix, names[0], t.translucent ? "(T) " : " ", w, h, text,
          ChainBytes(w, h, BitsPerPixel(t, format), 1) / 1024.0);
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    // The level count is given explicitly, so the surface gets the levels that the loop below
    // fills and no more.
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
  if (ok && (t.kind == KIND_PAL4 || t.kind == KIND_PAL8) && !AttachPalette(dd, s, t, p->palette, kMipmapBMPPalette))
    ok = 0;
  LevelCopy copy = {dd, t, 0, p->palette, p->colourCount};
  // Colour and alpha of the level above, kept as 24-bit bitmaps because the next level may have to
  // be filtered from them.
  BITMAP prev = {}, prevA = {};
  IDirectDrawSurface7* level = s;
  if (level) level->AddRef();
  for (int l = 0; ok && l < levels && level; l++) {
    Debug("Loading mipmap level %d\n", l);
    BITMAP cur = {}, curA = {};
    DWORD lw = std::max(1u, w >> l), lh = std::max(1u, h >> l);
    const char* alphaName = alphaNames && alpha0 ? alphaNames[l] : nullptr;
    // Level 0 always comes from a file, since there is nothing above it to filter.
    const bool indexed = t.kind == KIND_PAL4 || t.kind == KIND_PAL8, fromFile = l == 0 || names[l];
    if (indexed && fromFile) {
      // Writes the indices to the surface itself and leaves the expanded colours in cur, ready to
      // be the source of the next level.
      ok = ReadIndexedLevel(copy, level, names[l], l, lw, lh, &cur, prefix);
    } else if (fromFile) {
      // No size is requested, so the check below compares the file's own size with that of the
      // level.
      cur.bmWidth = 0, cur.bmHeight = 0;
      ok = GetRGBBitmapFromBMP(names[l], &cur, nullptr, nullptr);
      if (ok && ((DWORD)cur.bmWidth != lw || (DWORD)cur.bmHeight != lh)) {
        Debug("%s : File %s (MipMap level %d) doesn't have correct dimensions\n", prefix, names[l], l);
        ok = 0;
      }
      // Three cases: an alpha file for this level is loaded, a missing one is made from the level
      // above, and without a first alpha name there is none.
      if (ok && alpha0 && (l == 0 || alphaName)) {
        curA.bmWidth = (LONG)lw, curA.bmHeight = (LONG)lh;
        ok = GetRGBBitmapFromBMP(alphaName ? alphaName : alpha0, &curA, nullptr, nullptr);
      } else if (ok && alpha0) {
        ok = AllocWorkingBitmap((int)lw, (int)lh, &curA);
        // prevA and curA are passed for colour and alpha alike, because the colour of this level
        // already came from its file.
        if (ok) CreateNextMipmapLevel2x2(&prevA, &prevA, &curA, &curA);  // alpha from the level above
      }
    } else {
      // No file for this level: colour and alpha are both filtered from the level above. For
      // palettised targets cur is 24-bit here, and CopyLevel matches it to the palette.
      ok = AllocWorkingBitmap((int)lw, (int)lh, &cur) && (!alpha0 || AllocWorkingBitmap((int)lw, (int)lh, &curA));
      if (!ok) Debug("%s : Not enough memory to allocate bitmap\n", prefix);
      else CreateNextMipmapLevel2x2(&prev, alpha0 ? &prevA : nullptr, &cur, alpha0 ? &curA : nullptr);
    }
    // A palettised level read from a file is already on the surface; copying its expanded colours
    // again would match them to the palette anew and could change indices.
    if (ok && !(indexed && fromFile) && !CopyLevel(copy, level, &cur, alpha0 ? &curA : nullptr)) {
      Debug("%s : Failed to convert bitmap to texture surface\n", prefix);
      ok = 0;
    }
    FreeWorkingBitmap(&prev);
    FreeWorkingBitmap(&prevA);
    // Takes over ownership even after a failure, so the frees behind the loop cover every exit.
    prev = cur, prevA = curA;
    // Nothing is asked for below the last level, so a null here is a real failure.
    IDirectDrawSurface7* next = ok && l + 1 < levels ? NextLevel(level) : nullptr;
    if (ok && l + 1 < levels && !next) {
      Debug("%s : Failed to get mipmap level %d.\n", prefix, l + 1);
      ok = 0;
    }
    level->Release();
    level = next;
  }
  // Needed when a failure before the loop, such as in AttachPalette, left the extra reference on
  // the top level.
  if (level) level->Release();
  FreeWorkingBitmap(&prev);
  FreeWorkingBitmap(&prevA);
  // The struct served only for its palette and count; its bitmaps were never filled, so there are
  // no pixels to free. No level is copied after this, so copy.palette is no longer used.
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
  // Gives 0 as well when the capabilities cannot be read.
  DeviceCaps caps;
  ReadDeviceCaps(device, &caps);
  return caps.hardware;
}

// Reads the texture and then either hands over the surface as it is or uploads it. Management is
// chosen while reading, so a managed surface needs no second step. The caller owns what comes back
// in texture.
int D3DTTextureLoadBMP(IDirectDraw7* dd, IDirect3DDevice7* device, const char* name, const char* second, DWORD width,
                       DWORD height, DWORD flags, const DDPIXELFORMAT* format, IDirectDrawSurface7** texture) {
  IDirectDrawSurface7* read = nullptr;
  if (texture) *texture = nullptr;
  if (!D3DTTextureReadBMP(dd, device, name, second, width, height, flags, format, &read))
    return Debug("D3DTTextureLoadBMP : Failed in D3DTTextureReadBMP()\n"), 0;
  DDPIXELFORMAT pf = {};
  // DirectDraw requires the size field to be set before the call.
  pf.dwSize = sizeof(pf);
  read->GetPixelFormat(&pf);
  // SurfaceCaps never makes YUV surfaces managed, so the flags are dropped here to send such a
  // texture through the upload instead of returning it as if it were managed.
  if ((flags & (D3DTTF_MANAGED | D3DTTF_D3DMANAGED)) && (pf.dwFlags & DDPF_FOURCC) &&
      (pf.dwFourCC == kFourCCUYVY || pf.dwFourCC == kFourCCYUY2)) {
    Debug("D3DTTextureUpload :  Cannot use automatic texture management for a YUV texture.\n");
    flags &= ~(D3DTTF_MANAGED | D3DTTF_D3DMANAGED);
  }
  // A software device can use the system-memory surface directly, and a managed one is already
  // final. The reference passes to the caller, so read is not released on this path.
  if (!IsHardwareDevice(device) || (flags & (D3DTTF_MANAGED | D3DTTF_D3DMANAGED))) {
    *texture = read;
    return 1;
  }
  int ok = D3DTTextureUpload(dd, device, read, flags, texture);
  // The source has served its purpose whether the upload succeeded or not.
  read->Release();
  if (!ok) return Debug("D3DTTextureLoadBMP : Failed in D3DTTextureUpload()\n"), 0;
  return 1;
}

// Here the reader produces a system-memory surface in every case, so the upload is never skipped,
// and management is decided by the upload and not by the read.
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

// The flags go to the upload alone; the reader takes none. As with the mipmap file loader, the
// system-memory copy is released after the upload, whatever its result.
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
