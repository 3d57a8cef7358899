// Texture formats: the device's format table, format selection, upload,
// restore and the media file search.
#include "tools/texture_formats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32.h"
#include "tools/debug_output.h"

// ================================================================ constants

static const DWORD kSkippedFormatFlags = DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2 | DDPF_PALETTEINDEXEDTO8 |
                                         DDPF_COMPRESSED;
// A hardware device must offer at least one of these, or D3DTTextureUpload gives up.
static const DWORD kTextureMemoryCaps = D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY;
// Either flag hands placement to a texture manager, which rules out a forced AGP placement and is
// not applied to YUV formats.
static const DWORD kPlacementFlags = D3DTTF_MANAGED | D3DTTF_D3DMANAGED;
static const char kNotEnumerated[] = " : Texture formats have not been enumerated yet.\nPlease call D3DTTextureListFormats().\n";

// FourCC codes the table keeps, with the text of their enumeration line.
struct FourCCKind {
  // Codes missing from this list are dropped during enumeration, so a new FourCC format needs a
  // row here before the rest of the code can meet it.
  DWORD code;
  int compressed;  // 0: YUV
  const char* line;
};
static const FourCCKind kFourCCKinds[] = {
    {FOURCC_DXT1, 1, "Enumerated texture Format : FOURCC DXT1 compressed format\n"},
    {FOURCC_DXT2, 1, "Enumerated texture Format : FOURCC DXT2 compressed format\n"},
    {FOURCC_DXT3, 1, "Enumerated texture Format : FOURCC DXT3 compressed format\n"},
    {FOURCC_DXT4, 1, "Enumerated texture Format : FOURCC DXT4 compressed format\n"},
    {FOURCC_DXT5, 1, "Enumerated texture Format : FOURCC DXT5 compressed format\n"},
    {MAKEFOURCC('Y', 'U', 'Y', '2'), 0, "Enumerated texture Format : FOURCC YUY2 YUV format\n"},
    {MAKEFOURCC('U', 'Y', 'V', 'Y'), 0, "Enumerated texture Format : FOURCC UYVY YUV format\n"},
};
static_assert(sizeof(kFourCCKinds) / sizeof(kFourCCKinds[0]) == 7, "five DXT and two YUV codes");

// Cube faces in the order they are asked for, after +X.
static const DWORD kOtherFaces[] = {DDSCAPS2_CUBEMAP_NEGATIVEX, DDSCAPS2_CUBEMAP_POSITIVEY, DDSCAPS2_CUBEMAP_NEGATIVEY,
                                    DDSCAPS2_CUBEMAP_POSITIVEZ, DDSCAPS2_CUBEMAP_NEGATIVEZ};
static_assert(sizeof(kOtherFaces) / sizeof(kOtherFaces[0]) == 5, "five faces after +X");

// ================================================================ state

static struct {
  // Filled from index 0 by TextureFormatEnumCallback. The selection functions return pointers into
  // this array, so the next D3DTTextureListFormats call overwrites what they point to. A count of
  // -1 means no successful listing yet, while 0 means a listing that kept nothing.
  TextureFormatEntry entries[D3DT_MAX_TEXTURE_FORMATS];
  int count = -1;
} Formats;

// ================================================================ helpers

static int NotEnumerated(const char* function) {
  // Returns 1 when the caller must stop, with the message already printed under the caller's name.
  if (Formats.count != -1) return 0;
  Debug("%s%s", function, kNotEnumerated);
  return 1;
}

// Null for a code outside the table. TextureFormatEnumCallback relies on this to filter, which is
// why EnumerationLine can use the result without a test.
static const FourCCKind* FindFourCC(DWORD code) {
  for (const FourCCKind& k : kFourCCKinds)
    if (k.code == code) return &k;
  return nullptr;
}

static int MaskBits(DWORD mask) {
  int n = 0;
  // Each pass clears the lowest set bit, so the loop runs once per set bit: 0xF800 takes five
  // passes and gives 5.
  for (; mask; mask &= mask - 1) n++;
  return n;
}

// Position of the lowest set bit: 0xF800 gives 11, 0x07E0 gives 5. The mask must not be zero, or
// the loop never ends; GetPixelFormatInfo tests for that first.
static int MaskShift(DWORD mask) {
  int s = 0;
  while (!(mask & 1u)) mask >>= 1, s++;
  return s;
}

static void EnumerationLine(const TextureFormatEntry& e) {
  DWORD f = e.pixelFormat.dwFlags;
  if (e.isPalettised4) {
    Debug("Enumerated texture Format : 4-bit Palettised\n");
  } else if (e.isPalettised8) {
    Debug("Enumerated texture Format : 8-bit Palettised\n");
  } else if (f & DDPF_BUMPDUDV) {
    // The third number is the luminance depth, which StoreBitCounts leaves in blueBits.
    if (f & DDPF_BUMPLUMINANCE)
      Debug("Enumerated texture Format : BumpMap %d%d%d\n", e.redBits, e.greenBits, e.blueBits);
    else
      Debug("Enumerated texture Format : BumpMap %d%d\n", e.redBits, e.greenBits);
  } else if (f & DDPF_LUMINANCE) {
    if (f & DDPF_ALPHAPIXELS)
      Debug("Enumerated texture Format : Luminance %d%d\n", e.redBits, e.alphaBits);
    else
      Debug("Enumerated texture Format : Luminance %d\n", e.redBits);
  } else if (f & DDPF_FOURCC) {
    // The lookup cannot fail here, since the callback stores a FourCC entry only after finding its
    // code.
    Debug("%s", FindFourCC(e.pixelFormat.dwFourCC)->line);
  } else if (e.alphaBits) {
    Debug("Enumerated texture Format : %d%d%d%d\n", e.redBits, e.greenBits, e.blueBits, e.alphaBits);
  } else {
    Debug("Enumerated texture Format : %d%d%d\n", e.redBits, e.greenBits, e.blueBits);
  }
}

// Bit counts of the entry: luminance and bump formats keep their channels
// in the RGB mask slots, so the masks give (L, 0, 0, A) and (du, dv, L, 0).
static void StoreBitCounts(TextureFormatEntry* e) {
  // Works on a copy, so the stored pixel format keeps its own flags. Without the alpha flag
  // GetPixelFormatInfo sets alphaBits to 0 for bump formats instead of counting the alpha mask.
  DDPIXELFORMAT pf = e->pixelFormat;
  if (pf.dwFlags & DDPF_BUMPDUDV) pf.dwFlags &= ~DDPF_ALPHAPIXELS;
  GetPixelFormatInfo(&pf, &e->redBits, &e->greenBits, &e->blueBits, &e->alphaBits, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Fills caps for the caller as well, which reads dwDevCaps from it later. A device whose caps
// cannot be read counts as software, so its textures go to system memory.
static int IsHardware(IDirect3DDevice7* device, D3DDEVICEDESC7* caps) {
  memset(caps, 0, sizeof(*caps));
  if (FAILED(device->GetCaps(caps))) return 0;
  return caps->deviceGUID == IID_IDirect3DTnLHalDevice || caps->deviceGUID == IID_IDirect3DHALDevice;
}

// The result means something only when *ok is 1.
static DWORD FreeTextureMemory(IDirectDraw7* dd, int* ok) {
  DDSCAPS2 caps = {DDSCAPS_TEXTURE, 0, 0, 0};
  DWORD total = 0, free = 0;
  *ok = SUCCEEDED(dd->GetAvailableVidMem(&caps, &total, &free));
  return free;
}

// Bytes of the source image, its mip chain included.
static unsigned long long EstimateBytes(const DDSURFACEDESC2& d, int mipmapped) {
  unsigned long long total = 0;
  DWORD w = d.dwWidth, h = d.dwHeight, bits = d.ddpfPixelFormat.dwRGBBitCount;
  do {
    // Widened to 64 bits before multiplying, so large surfaces do not overflow. A mipmapped 4x4
    // image at 32 bits adds 64, 16 and 4 bytes, 84 in all; the loop ends as soon as either side
    // reaches 0.
    total += (unsigned long long)w * h * bits / 8;
    w /= 2, h /= 2;
  } while (mipmapped && w && h);
  return total;
}

// The face set of a cube source: +X when the source has it, then every
// other face the source has attached.
static DWORD CubeFaces(IDirectDrawSurface7* source, const DDSURFACEDESC2& d) {
  DWORD faces = d.ddsCaps.dwCaps2 & DDSCAPS2_CUBEMAP_POSITIVEX;
  for (DWORD face : kOtherFaces) {
    DDSCAPS2 caps = {DDSCAPS_TEXTURE, DDSCAPS2_CUBEMAP | face, 0, 0};
    IDirectDrawSurface7* s = nullptr;
    if (SUCCEEDED(source->GetAttachedSurface(&caps, &s)) && s) {
      faces |= face;
      // GetAttachedSurface hands out a reference; only the presence of the face matters, so it is
      // dropped at once.
      s->Release();
    }
  }
  return faces;
}

static int IsYUV(const DDPIXELFORMAT& pf) {
  if (!(pf.dwFlags & DDPF_FOURCC)) return 0;
  const FourCCKind* k = FindFourCC(pf.dwFourCC);
  return k && !k->compressed;
}

// Caps of the new texture: placement by device and flags (step 9).
static void Placement(int hardware, DWORD flags, const D3DDEVICEDESC7& caps, const DDPIXELFORMAT& pf,
                      DDSURFACEDESC2* d) {
  // Software devices get system memory whatever the flags say, so the management and AGP flags are
  // not looked at.
  if (!hardware) {
    d->ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
    return;
  }
  // Only the local copy of the flags changes. With both management bits gone, a YUV texture falls
  // through to the video memory branch below.
  if ((flags & kPlacementFlags) && IsYUV(pf)) {
    Debug("D3DTTextureUpload : Can't set automatic texture management for a YUV texture.\n");
    flags &= ~kPlacementFlags;
  }
  if (flags & D3DTTF_D3DMANAGED) {
    d->ddsCaps.dwCaps2 |= DDSCAPS2_D3DTEXTUREMANAGE;
  } else if (flags & D3DTTF_MANAGED) {
    d->ddsCaps.dwCaps2 |= DDSCAPS2_TEXTUREMANAGE;
  } else {
    d->ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY;
    // AGP is a request: a device that cannot texture from non-local memory gets plain video
    // memory, without a message.
    if ((flags & D3DTTF_AGP) && (caps.dwDevCaps & D3DDEVCAPS_TEXTURENONLOCALVIDMEM))
      d->ddsCaps.dwCaps |= DDSCAPS_NONLOCALVIDMEM;
  }
}

static int CopyPalette(IDirectDrawSurface7* source, IDirectDrawSurface7* texture) {
  IDirectDrawPalette* palette = nullptr;
  if (FAILED(source->GetPalette(&palette)) || !palette) {
    Debug("D3DTTextureUpload : GetPalette() failed\n");
    return 0;
  }
  HRESULT hr = texture->SetPalette(palette);
  // GetPalette added a reference. The texture holds its own after SetPalette, so this one is
  // released before the result is tested and neither path leaks it.
  palette->Release();
  if (FAILED(hr)) {
    Debug("D3DTTextureUpload : SetPalette() failed\n");
    return 0;
  }
  return 1;
}

static void ReportPlacement(IDirectDraw7* dd, IDirectDrawSurface7* texture, DWORD freeBefore) {
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  // Asks the finished surface where it ended up, since the request alone does not tell.
  texture->GetSurfaceDesc(&d);
  int ok = 0;
  DWORD freeAfter = FreeTextureMemory(dd, &ok);
  const char* where = (d.ddsCaps.dwCaps & DDSCAPS_NONLOCALVIDMEM) ? "AGP" : "LOCAL VIDEO";
  // Taken in floating point because free memory may have grown in between; an unsigned difference
  // would wrap instead of going negative.
  double used = ((double)freeBefore - (double)freeAfter) / 1024.0;
  // Above 4 MB the remainder prints in megabytes, otherwise in kilobytes: 8388608 bytes show as
  // 8.0Megs, 2097152 as 2048.0K.
  if (freeAfter > 4194304u)
    Debug("D3DTTextureUpload : Texture loaded in %s memory (%.1fK, %.1f%s remaining)\n", where, used,
          freeAfter / 1048576.0, "Megs");
  else
    Debug("D3DTTextureUpload : Texture loaded in %s memory (%.1fK, %.1f%s remaining)\n", where, used,
          freeAfter / 1024.0, "K");
}

// Common failure exit of D3DTTextureUpload: releases a half-made texture and leaves the caller's
// pointer null. A null message means the failing helper has already reported; texture itself must
// not be null.
static int Fail(IDirectDrawSurface7** texture, const char* message) {
  if (message) Debug("%s", message);
  if (*texture) (*texture)->Release();
  *texture = nullptr;
  return 0;
}

static int Opens(const char* path) {
  FILE* f = Platform_fopen(path, "rb");
  if (!f) return 0;
  fclose(f);
  return 1;
}

// ================================================================ public functions

int D3DTTextureListFormats(IDirect3DDevice7* device) {
  memset(Formats.entries, 0, sizeof(Formats.entries));
  // Has to be 0 before enumerating, because the callback appends at this index.
  Formats.count = 0;
  if (!device || FAILED(device->EnumTextureFormats(TextureFormatEnumCallback, nullptr))) {
    Debug("D3DTTextureListFormats : Enumeration of texture formats failed.");
    // Back to the not-enumerated state, so entries stored before a failure are not offered by the
    // selection functions.
    Formats.count = -1;
    return 0;
  }
  return 1;
}

HRESULT TextureFormatEnumCallback(DDPIXELFORMAT* pf, void*) {
  // Skipped formats still return D3DENUMRET_OK, since any other answer would end the enumeration
  // and lose the formats that follow.
  if (!pf || (pf->dwFlags & kSkippedFormatFlags)) return D3DENUMRET_OK;
  // Lets the callback start a table by itself when it is called without D3DTTextureListFormats.
  if (Formats.count < 0) Formats.count = 0;
  // A full table drops further formats, with one message for each, and keeps those already stored.
  if (Formats.count >= D3DT_MAX_TEXTURE_FORMATS) {
    Debug("Maximum number of texture formats reached (%d)\n", D3DT_MAX_TEXTURE_FORMATS);
    return D3DENUMRET_OK;
  }
  TextureFormatEntry e = {};
  e.isLuminance = (pf->dwFlags & DDPF_LUMINANCE) != 0;
  e.isBumpMap = (pf->dwFlags & (DDPF_BUMPLUMINANCE | DDPF_BUMPDUDV)) != 0;
  if (pf->dwFlags & DDPF_FOURCC) {
    const FourCCKind* k = FindFourCC(pf->dwFourCC);
    if (!k) return D3DENUMRET_OK;
    e.isCompressed = k->compressed;
    e.isYUV = !k->compressed;
  }
  e.pixelFormat = *pf;
  // Palettised and FourCC entries skip StoreBitCounts and keep all bit counts at 0, as their masks
  // describe no channels.
  if (pf->dwFlags & DDPF_PALETTEINDEXED8)
    e.isPalettised8 = 1;
  else if (pf->dwFlags & DDPF_PALETTEINDEXED4)
    e.isPalettised4 = 1;
  else if (!(pf->dwFlags & DDPF_FOURCC))
    StoreBitCounts(&e);
  e.valid = 1;
  Formats.entries[Formats.count] = e;
  EnumerationLine(e);
  Formats.count++;
  return D3DENUMRET_OK;
}

const TextureFormatEntry* D3DTTextureFormats(int* count) {
  // The table is returned even when nothing has been listed, so callers must check count for -1
  // before reading entries.
  if (count) *count = Formats.count;
  return Formats.entries;
}

DDPIXELFORMAT* D3DTTextureFormatARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
  if (NotEnumerated("D3DTTextureFormatARGB")) return nullptr;
  for (int i = 0; i < Formats.count; i++) {
    TextureFormatEntry& e = Formats.entries[i];
    // Compares bit counts alone and takes the first match. Luminance and bump entries take part
    // too: (0, 8, 0, 0) can find an 8-bit luminance format, whose depth sits in redBits.
    if (e.alphaBits == a && e.redBits == r && e.greenBits == g && e.blueBits == b) return &e.pixelFormat;
  }
  Debug("D3DTTextureFormatARGB : Format has not been found\n");
  return nullptr;
}

DDPIXELFORMAT* D3DTTextureBestOpaqueFormat(int limit16) {
  if (NotEnumerated("D3DTTextureBestOpaqueFormat")) return nullptr;
  DDPIXELFORMAT* best = nullptr;
  int bestSum = 0;
  for (int i = 0; i < Formats.count; i++) {
    TextureFormatEntry& e = Formats.entries[i];
    if (!(e.pixelFormat.dwFlags & DDPF_RGB) || e.alphaBits) continue;
    int sum = e.redBits + e.greenBits + e.blueBits;
    // The strict comparison keeps the first of equals, so a 24-bit format and a 32-bit one with 8
    // unused bits both score 24 and the earlier one wins. With limit16 set, 565 scores 16 and
    // beats 555 with 15.
    if (sum > bestSum && (!limit16 || sum <= 16)) best = &e.pixelFormat, bestSum = sum;
  }
  if (!best) Debug("D3DTTextureBestOpaqueFormat : No opaque format has been found\n");
  return best;
}

DDPIXELFORMAT* D3DTTextureBestTranslucentFormat(int limit16) {
  if (NotEnumerated("D3DTTextureBestTranslucentFormat")) return nullptr;
  DDPIXELFORMAT* best = nullptr;
  int bestAlpha = 0;
  for (int i = 0; i < Formats.count; i++) {
    TextureFormatEntry& e = Formats.entries[i];
    if (!(e.pixelFormat.dwFlags & DDPF_RGB)) continue;
    int total = e.redBits + e.greenBits + e.blueBits + e.alphaBits;
    // Ranks by alpha depth alone, but the limit counts all four channels. With limit16, 4444
    // totals 16 and beats 1555 on alpha, while 8888 totals 32 and is left out.
    if (e.alphaBits > bestAlpha && (!limit16 || total <= 16)) best = &e.pixelFormat, bestAlpha = e.alphaBits;
  }
  if (!best) Debug("D3DTTextureBestTranslucentFormat : No translucent format has been found\n");
  return best;
}

DDPIXELFORMAT* D3DTTexturePalettised8BitFormat() {
  if (NotEnumerated("D3DTTexturePalettised8BitFormat")) return nullptr;
  DDPIXELFORMAT* last = nullptr;
  // No early exit, so with several 8-bit palettised formats the last one listed is returned.
  for (int i = 0; i < Formats.count; i++)
    if (Formats.entries[i].pixelFormat.dwFlags & DDPF_PALETTEINDEXED8) last = &Formats.entries[i].pixelFormat;
  if (!last) Debug("D3DTTexturePalettised8BitFormat : No palettised format has been found\n");
  return last;
}

// Splits the channel masks into depth, shift and loss, the loss being the low bits an 8-bit value
// gives up. Each output may be null. For 565 the bits are 5, 6, 5, the shifts 11, 5, 0 and the
// losses 3, 2, 3.
void GetPixelFormatInfo(const DDPIXELFORMAT* pf, BYTE* redBits, BYTE* greenBits, BYTE* blueBits, BYTE* alphaBits,
                        BYTE* redShift, BYTE* greenShift, BYTE* blueShift, BYTE* alphaShift, BYTE* redLoss,
                        BYTE* greenLoss, BYTE* blueLoss, BYTE* alphaLoss) {
  if (!pf) {
    Debug("GetPixelFormatInfo : PixelFormat pointer is NULL\n");
    return;
  }
  const DWORD masks[4] = {pf->dwRBitMask, pf->dwGBitMask, pf->dwBBitMask, pf->dwRGBAlphaBitMask};
  BYTE* bits[4] = {redBits, greenBits, blueBits, alphaBits};
  BYTE* shifts[4] = {redShift, greenShift, blueShift, alphaShift};
  BYTE* losses[4] = {redLoss, greenLoss, blueLoss, alphaLoss};
  // The alpha mask is read only when the format flags alpha; otherwise the block at the end sets
  // all three alpha outputs to 0.
  const int channels = (pf->dwFlags & DDPF_ALPHAPIXELS) ? 4 : 3;
  for (int c = 0; c < channels; c++) {
    int n = MaskBits(masks[c]);
    if (bits[c]) *bits[c] = (BYTE)n;
    if (losses[c]) *losses[c] = (BYTE)(8 - n);
    // With a zero mask the shift is left as the caller had it, because MaskShift would not return.
    if (shifts[c] && masks[c]) *shifts[c] = (BYTE)MaskShift(masks[c]);
  }
  if (channels == 3) {
    if (alphaBits) *alphaBits = 0;
    if (alphaShift) *alphaShift = 0;
    if (alphaLoss) *alphaLoss = 0;
  }
}

// Creates a texture shaped like the source, places it by device and flags, then lets the device
// copy the contents. On 1 the caller owns the reference in *texture; on 0 the pointer is null,
// provided texture itself was given. The source is only read and keeps its references.
int D3DTTextureUpload(IDirectDraw7* dd, IDirect3DDevice7* device, IDirectDrawSurface7* source, DWORD flags,
                      IDirectDrawSurface7** texture) {
  if (!texture) return 0;
  *texture = nullptr;
  if (!dd || !device || !source) return Fail(texture, "D3DTTextureUpload : Bad parameters\n");
  // When both management flags are given, D3DTTF_MANAGED wins.
  if (flags & D3DTTF_MANAGED) flags &= ~D3DTTF_D3DMANAGED;
  if ((flags & kPlacementFlags) && (flags & D3DTTF_AGP)) {
    Debug("D3DTTextureUpload : Cannot force AGP texturing when texture management is used\n");
    flags &= ~D3DTTF_AGP;
  }
  D3DDEVICEDESC7 caps;
  int hardware = IsHardware(device, &caps);
  // Only hardware devices are held to this test; a software device goes on to the system memory
  // path.
  if (hardware && !(caps.dwDevCaps & kTextureMemoryCaps)) return Fail(texture, "D3D device does not support texturing\n");

  DDSURFACEDESC2 src = {};
  src.dwSize = sizeof(src);
  if (FAILED(source->GetSurfaceDesc(&src))) return Fail(texture, "D3DTTextureUpload : GetSurfaceDesc() failed\n");
  int mipmapped = (src.ddsCaps.dwCaps & DDSCAPS_MIPMAP) != 0;
  int palettised = (src.ddpfPixelFormat.dwFlags & (DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXED8)) != 0;

  // The comparison only prints a warning and the upload goes on, leaving CreateSurface to decide
  // whether the texture fits.
  unsigned long long estimate = EstimateBytes(src, mipmapped);
  int freeOk = 0;
  DWORD freeBefore = FreeTextureMemory(dd, &freeOk);
  if (!freeOk)
    Debug("D3DTTextureUpload : GetAvailableVidMem() failed\n");
  else if (freeBefore < estimate)
    Debug("D3DTTextureUpload : Not enough memory to store texture.\nFree texture memory=%d  Texture=%d\n",
          (int)freeBefore, (int)estimate);

  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  // ALLOCONLOAD defers the surface memory until the Load call below.
  d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_ALLOCONLOAD;
  DWORD faces = 0;
  if (src.ddsCaps.dwCaps2 & DDSCAPS2_CUBEMAP) {
    // The same face set describes the surface to create and, further down, the faces Load has to
    // copy; for a plain texture it stays 0.
    faces = CubeFaces(source, src);
    d.ddsCaps.dwCaps |= DDSCAPS_COMPLEX;
    d.ddsCaps.dwCaps2 |= DDSCAPS2_CUBEMAP | faces;
  }
  // Placement only adds bits to the caps, so the cube bits set above survive, and so do the mip
  // bits added next.
  Placement(hardware, flags, caps, src.ddpfPixelFormat, &d);
  if (mipmapped) d.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  d.dwWidth = src.dwWidth;
  d.dwHeight = src.dwHeight;
  d.ddpfPixelFormat = src.ddpfPixelFormat;
  if (FAILED(dd->CreateSurface(&d, texture, nullptr)) || !*texture)
    return Fail(texture, "D3DTTextureUpload : CreateSurface() failed\n");
  // CopyPalette prints its own message, hence the null one here. The palette is attached before
  // the texels are loaded.
  if (palettised && !CopyPalette(source, *texture)) return Fail(texture, nullptr);
  // The two null arguments ask for the whole source at its original position.
  if (FAILED(device->Load(*texture, nullptr, source, nullptr, faces)))
    return Fail(texture, "D3DTTextureUpload : Load() failed\n");
  if (hardware) ReportPlacement(dd, *texture, freeBefore);
  return 1;
}

void D3DTTextureRestoreSurface(IDirect3DDevice7* device, IDirectDrawSurface7* source,
                               IDirectDrawSurface7** texture) {
  if (!source) {
    Debug("D3DTTextureRestoreSurface : Surface is NULL\n");
    return;
  }
  IDirectDraw7* dd = nullptr;
  if (FAILED(source->GetDDInterface((LPVOID*)&dd)) || !dd) return;
  // Acts only on a texture that reports itself lost; a null or intact one is left as it is.
  if (texture && *texture && (*texture)->IsLost() == DDERR_SURFACELOST) {
    (*texture)->Release();
    *texture = nullptr;
    // Rebuilds with flags 0, so on a hardware device the new texture goes to video memory whatever
    // flags the first upload had. If this fails, *texture stays null.
    if (D3DTTextureUpload(dd, device, source, 0, texture))
      Debug("D3DTTextureRestoreSurface : Texture restored\n");
    else
      Debug("D3DTTextureRestoreSurface : D3DTTextureUpload() failed\n");
  }
  // Gives back the reference GetDDInterface added; each path past that call has to reach this
  // line.
  dd->Release();
}

void D3DTTextureReleaseSurface(IDirectDrawSurface7** surface) {
  // The pointer is cleared after the release, so a second call with the same variable does
  // nothing.
  if (!surface || !*surface) return;
  (*surface)->Release();
  *surface = nullptr;
}

// Tries the name as given, then the D3DPATH folder, then two folders under the registered samples
// path, and stops at the first file that opens. path must hold MAX_PATH characters; after a
// failure it keeps the last candidate tried.
HRESULT D3DTTextureFindFile(const char* fileName, const char* subFolder, char* path) {
  if (!fileName || !path) return DDERR_NOTFOUND;
  snprintf(path, MAX_PATH, "%s", fileName);
  if (Opens(path)) return 0;
  const char* env = getenv("D3DPATH");
  if (env) {
    snprintf(path, MAX_PATH, "%s\\%s", env, fileName);
    if (Opens(path)) return 0;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\DirectX", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return DDERR_NOTFOUND;
  char samples[512] = "";
  DWORD type = 0, size = sizeof(samples);
  LONG read = RegQueryValueExA(key, "DXSDK Samples Path", nullptr, &type, (LPBYTE)samples, &size);
  // Closed before the result is tested, so a failed read does not leak the key.
  RegCloseKey(key);
  if (read != ERROR_SUCCESS) return DDERR_NOTFOUND;
  // Registry strings may come without a terminator, so one is forced into the last byte.
  samples[sizeof(samples) - 1] = '\0';
  snprintf(path, MAX_PATH, "%s\\D3DIM\\Media\\%s", samples, fileName);
  if (Opens(path)) return 0;
  // No separator is put between subFolder and the name, so subFolder must end in a backslash; null
  // counts as no folder.
  snprintf(path, MAX_PATH, "%s\\%s%s", samples, subFolder ? subFolder : "", fileName);
  if (Opens(path)) return 0;
  return DDERR_NOTFOUND;
}
