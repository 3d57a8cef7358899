// DDS reader: header checks, surface creation in the file's format, level
// by level fill, and the conversion to an uncompressed target format.
#include "tools/dds.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win32.h"
#include "tools/debug_output.h"
#include "tools/texture_formats.h"

// ================================================================ constants

// Target formats the reader cannot produce: palettised, YUV, luminance, bump.
static const DWORD kUnsupportedTargetFlags = 0xE1B28u;
// The four magic bytes and the stored header. Image data starts right here, so FillSurface counts
// its offsets from this point and ReadSource refuses anything shorter.
static const size_t kHeaderEnd = 4 + DDSURFACEDESC2_FILE_SIZE;
// Largest side accepted; larger headers are taken as damaged.
static const DWORD kMaxSide = 16384;
// Room for the longest chain the size limit allows: a side of 16384 gives 15 levels, so levelBytes
// cannot overflow. Raising kMaxSide means checking this too.
static const int kMaxLevels = 16;
static const int kFaces = 6;

// ================================================================ state

// Why the last read failed, for callers that report it.
static struct {
  // One buffer shared by all reads, so each read overwrites the reason of the one before; Refuse
  // cuts longer texts to fit.
  char failure[160] = "";
} Dds;

// ================================================================ types

// The image bytes, from a resource (in place) or read from a file.
struct DdsSource {
  std::vector<BYTE> fileBytes;
  // Points either into the resource or into fileBytes, so it must not outlive this struct, and a
  // copied struct would still point at the original's bytes.
  const BYTE* bytes = nullptr;
  size_t size = 0;
};

// Where the levels lie in the data: every stored face holds `levels`
// levels of levelBytes[] each.
struct DdsLayout {
  int compressed = 0;
  int blockBytes = 0;
  int levels = 1;
  DWORD faces = 0;  // DDSCAPS2_CUBEMAP_POSITIVEX.. bits stored; 0 for a plain image
  size_t levelBytes[kMaxLevels] = {};
  // Sum of the used levelBytes entries, which is also the distance from one stored face to the
  // next.
  size_t faceBytes = 0;
};

// ================================================================ helpers

static int IsDxt(DWORD fourCC) {
  return fourCC == FOURCC_DXT1 || fourCC == FOURCC_DXT2 || fourCC == FOURCC_DXT3 || fourCC == FOURCC_DXT4 ||
         fourCC == FOURCC_DXT5;
}

// The flag is tested first because dwFourCC only carries a code when DDPF_FOURCC is set.
static int IsCompressedFormat(const DDPIXELFORMAT& pf) { return (pf.dwFlags & DDPF_FOURCC) && IsDxt(pf.dwFourCC); }

static int IsHardware(const D3DDEVICEDESC7& caps) {
  return caps.deviceGUID == IID_IDirect3DTnLHalDevice || caps.deviceGUID == IID_IDirect3DHALDevice;
}

// Levels from the full size down to 1x1, counted on the larger side: 256x64 halves through 128, 64
// and so on to 1, giving 9.
static int ChainLength(DWORD w, DWORD h) {
  int n = 1;
  for (DWORD m = std::max(w, h); m > 1; m >>= 1) n++;
  return n;
}

// Returns 0 so that a failing function can record its reason and leave in one statement.
static int Refuse(const char* reason) {
  snprintf(Dds.failure, sizeof(Dds.failure), "%s", reason);
  return 0;
}

// 0 when the file cannot be opened; the reason is reported.
static int ReadSource(const char* name, DdsSource* src) {
  // Resources are looked up first, so a "DDS" resource hides a file of the same name.
  HRSRC res = FindResourceA(nullptr, name, "DDS");
  if (res) {
    src->bytes = (const BYTE*)LockResource(LoadResource(nullptr, res));
    // A failed lock leaves size 0, which makes the next test fail before memcmp could touch the
    // null pointer.
    src->size = src->bytes ? SizeofResource(nullptr, res) : 0;
    if (src->size < 4 || memcmp(src->bytes, "DDS ", 4)) {
      Debug("D3DTTextureReadDDS : File %s is not a valid DDS file\n", name);
      return Refuse("not a DDS image");
    }
    if (src->size < kHeaderEnd) {
      Debug("D3DTTextureReadDDS : Error in reading file %s\n", name);
      return Refuse("its header is cut short");
    }
    return 1;
  }
  FILE* f = Platform_fopen(name, "rb");
  if (!f) {
    // The reason is taken from errno before Debug runs, since the output itself could change
    // errno.
    Refuse(Platform_OpenFailure(errno));
    Debug("D3DTTextureReadDDS : File %s not found\n", name);
    return 0;
  }
  BYTE chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) src->fileBytes.insert(src->fileBytes.end(), chunk, chunk + n);
  fclose(f);
  src->bytes = src->fileBytes.data();
  src->size = src->fileBytes.size();
  // Files under four bytes skip this test and fall to the next one, so they are reported as empty
  // or cut short rather than as the wrong kind of file.
  if (src->size >= 4 && memcmp(src->bytes, "DDS ", 4)) {
    Debug("D3DTTextureReadDDS : File %s is not a valid DDS file\n", name);
    return Refuse("not a DDS image");
  }
  if (src->size < kHeaderEnd) {
    Debug("D3DTTextureReadDDS : Error in reading file %s\n", name);
    return Refuse(src->size ? "its header is cut short" : "empty");
  }
  return 1;
}

// Levels and faces as stored, from the header as the file gives it.
static int PlanLayout(const DDSURFACEDESC2& h, DdsLayout* lay) {
  // The caller must have checked the size first: the level count, and with it the writes to
  // levelBytes, is bounded only by ChainLength of the header's sides. The compressed field is set
  // before the early return because the caller picks its failure text by it.
  const DDPIXELFORMAT& pf = h.ddpfPixelFormat;
  lay->compressed = IsCompressedFormat(pf);
  lay->blockBytes = pf.dwFourCC == FOURCC_DXT1 ? 8 : 16;
  if (!lay->compressed && (!(pf.dwFlags & DDPF_RGB) || pf.dwRGBBitCount != 32)) return 0;
  int full = ChainLength(h.dwWidth, h.dwHeight);
  // A stored count wins but is clipped to the full chain. Without one, a header marked both
  // mipmapped and complex is taken to hold the whole chain, and otherwise the single default level
  // stands.
  if ((h.dwFlags & DDSD_MIPMAPCOUNT) && h.dwMipMapCount)
    lay->levels = std::min((int)h.dwMipMapCount, full);
  else if ((h.ddsCaps.dwCaps & DDSCAPS_MIPMAP) && (h.ddsCaps.dwCaps & DDSCAPS_COMPLEX))
    lay->levels = full;
  if (h.ddsCaps.dwCaps2 & DDSCAPS2_CUBEMAP) {
    lay->faces = h.ddsCaps.dwCaps2 & DDSCAPS2_CUBEMAP_ALLFACES;
    // A cube header that names no face is read as holding all six.
    if (!lay->faces) lay->faces = DDSCAPS2_CUBEMAP_ALLFACES;
  }
  lay->faceBytes = 0;
  for (int l = 0; l < lay->levels; l++) {
    // The shorter side reaches 1 first and must stay there: level 7 of a 256x64 image is 2x1, not
    // 2x0.
    size_t w = std::max(1u, h.dwWidth >> l), hh = std::max(1u, h.dwHeight >> l);
    // Blocks cover 4x4 pixels and partial ones count whole. A 256x256 DXT1 level takes 64 * 64 * 8
    // = 32768 bytes and a 2x2 level still takes 8, while 256x256 in 32-bit pixels takes 262144.
    lay->levelBytes[l] = lay->compressed ? ((w + 3) / 4) * ((hh + 3) / 4) * (size_t)lay->blockBytes : w * hh * 4;
    lay->faceBytes += lay->levelBytes[l];
  }
  return 1;
}

static int StoredFaces(const DdsLayout& lay) {
  if (!lay.faces) return 1;
  int n = 0;
  // The face bits lie side by side from bit 10 (+X) to bit 15 (-Z).
  for (int f = 0; f < kFaces; f++) n += (lay.faces >> (10 + f)) & 1;
  return n;
}

// The face f of a surface, referenced (the surface itself for a plain image
// or for +X), or null when the surface does not have it.
static IDirectDrawSurface7* FaceOf(IDirectDrawSurface7* s, int cube, int f) {
  if (!cube || f == 0) {
    // The extra reference lets callers release every face alike, whether it is the surface itself
    // or an attached one.
    s->AddRef();
    return s;
  }
  DDSCAPS2 caps = {DDSCAPS_TEXTURE, DDSCAPS2_CUBEMAP | (DDSCAPS2_CUBEMAP_POSITIVEX << f), 0, 0};
  IDirectDrawSurface7* face = nullptr;
  if (FAILED(s->GetAttachedSurface(&caps, &face))) return nullptr;
  return face;
}

// The next smaller level, referenced, or null at the end of the chain.
static IDirectDrawSurface7* NextLevel(IDirectDrawSurface7* s) {
  DDSCAPS2 caps = {DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
  IDirectDrawSurface7* next = nullptr;
  if (FAILED(s->GetAttachedSurface(&caps, &next))) return nullptr;
  return next;
}

static int FaceCount(IDirectDrawSurface7* s, int cube) {
  if (!cube) return 1;
  int n = 0;
  for (int f = 0; f < kFaces; f++) {
    IDirectDrawSurface7* face = FaceOf(s, 1, f);
    if (face) n++, face->Release();
  }
  return n;
}

// Copies the code's bytes in memory order, which on a little-endian machine spells the name, such
// as DXT1. The buffer needs the fifth byte for the terminator.
static const char* FourCCText(DWORD code, char text[5]) {
  memcpy(text, &code, 4);
  text[4] = '\0';
  return text;
}

static void LoadingLine(const char* name, IDirectDrawSurface7* s, const DDSURFACEDESC2& h, const DdsLayout& lay,
                        const DDPIXELFORMAT& target) {
  BYTE r = 0, g = 0, b = 0, a = 0;
  GetPixelFormatInfo(&target, &r, &g, &b, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
  int bpp = 4;
  // Channel bits are rounded up to whole bytes: 5+6+5 gives 16, and 4+4+4 = 12 also gives 16.
  if (!lay.compressed) bpp = std::min(32, (r + g + b + a + 7) / 8 * 8);
  // The header has already been through AdjustHeader, so this tells whether the created surface
  // has mipmaps, not whether the file does.
  int mip = (h.ddsCaps.dwCaps & DDSCAPS_MIPMAP) != 0;
  double bytes = 0;
  DWORD w = h.dwWidth, hh = h.dwHeight;
  // The body runs once before the test, so the top level is counted even without mipmaps.
  do {
    bytes += (double)w * hh * bpp / 8;
    w /= 2, hh /= 2;
  } while (mip && w && hh);
  int cube = (h.ddsCaps.dwCaps2 & DDSCAPS2_CUBEMAP) != 0;
  char cubeText[40] = "(";
  if (cube) {
    int faces = FaceCount(s, 1);
    snprintf(cubeText, sizeof(cubeText), "(%d faces Cube Map ", faces);
    bytes *= faces;
  }
  char format[16];
  if (lay.compressed)
    FourCCText(h.ddpfPixelFormat.dwFourCC, format);
  else if (a)
    snprintf(format, sizeof(format), "%d%d%d%d", a, r, g, b);
  else
    snprintf(format, sizeof(format), "%d%d%d", r, g, b);
  Debug("\nD3DTTextureReadDDS : Loading %s %s%u*%u%s %s %.1fK\n", name, cubeText, (unsigned)h.dwWidth,
        (unsigned)h.dwHeight, mip ? " M)" : ")", format, bytes / 1024.0);
}

// Copies one stored level into a locked level, row by row at its pitch.
static int FillLevel(IDirectDrawSurface7* level, const BYTE* data, size_t bytes, int compressed) {
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  if (FAILED(level->Lock(nullptr, &d, DDLOCK_WAIT, nullptr)) || !d.lpSurface) {
    Debug("D3DTTextureReadDDS : Failed to lock surface\n");
    return 0;
  }
  if (compressed) {
    // Block levels are one linear run of rows of blocks.
    memcpy(d.lpSurface, data, std::min(bytes, (size_t)d.dwLinearSize));
  } else {
    // The stored rows are packed, so their length follows from the level's size: 16384 bytes over
    // 64 rows is 256 each. The surface's pitch may be larger, hence the separate steps for source
    // and destination.
    size_t rowBytes = d.dwHeight ? bytes / d.dwHeight : 0;
    for (size_t y = 0; y < d.dwHeight; y++)
      memcpy((BYTE*)d.lpSurface + y * (size_t)d.lPitch, data + y * rowBytes, std::min(rowBytes, (size_t)d.lPitch));
  }
  if (FAILED(level->Unlock(nullptr))) {
    Debug("D3DTTextureReadDDS : Failed to unlock surface\n");
    return 0;
  }
  return 1;
}

// Fills every level of every face the surface has from the stored data.
static int FillSurface(IDirectDrawSurface7* s, const DdsSource& src, const DdsLayout& lay) {
  const BYTE* data = src.bytes + kHeaderEnd;
  int cube = lay.faces != 0;
  size_t faceStart = 0;
  for (int f = 0; f < (cube ? kFaces : 1); f++) {
    // Absent faces take no room in the data, so faceStart stays put: with only +X and +Z stored,
    // +Z begins one faceBytes in.
    if (cube && !(lay.faces & (DDSCAPS2_CUBEMAP_POSITIVEX << f))) continue;
    IDirectDrawSurface7* level = FaceOf(s, cube, f);
    size_t offset = faceStart;
    // Ends at whichever chain is shorter, the file's or the surface's. When the device does not
    // filter mipmaps the surface has one level and the smaller stored ones are passed over.
    for (int l = 0; level && l < lay.levels; l++) {
      int ok = FillLevel(level, data + offset, lay.levelBytes[l], lay.compressed);
      // The next level is fetched while this one is still referenced, and only then is this one
      // released.
      IDirectDrawSurface7* next = ok ? NextLevel(level) : nullptr;
      level->Release();
      if (!ok) return 0;
      offset += lay.levelBytes[l];
      level = next;
    }
    // Still set when the surface has more levels than the file stored; its reference must be
    // dropped here.
    if (level) level->Release();
    // Advances by the whole stored face, not by offset, which falls short when the surface took
    // fewer levels than the file holds.
    faceStart += lay.faceBytes;
  }
  return 1;
}

static int ConvertLevel(IDirectDrawSurface7* from, IDirectDrawSurface7* to, DWORD w, DWORD h) {
  HDC src = nullptr, dst = nullptr;
  if (FAILED(from->GetDC(&src))) {
    Debug("D3DTTextureReadDDS : GetDC() failed for source surface\n");
    return 0;
  }
  if (FAILED(to->GetDC(&dst))) {
    Debug("D3DTTextureReadDDS : GetDC() failed for dest surface\n");
    from->ReleaseDC(src);
    return 0;
  }
  // GDI converts between the two pixel formats during the copy, so no per-format code is needed
  // here.
  BOOL ok = BitBlt(dst, 0, 0, (int)w, (int)h, src, 0, 0, SRCCOPY);
  if (!ok) Debug("D3DTTextureReadDDS : BitBlt() failed\n");
  to->ReleaseDC(dst);
  from->ReleaseDC(src);
  return ok ? 1 : 0;
}

// Every face and level pair of the 32-bit surface into the target surface.
static int ConvertSurface(IDirectDrawSurface7* from, IDirectDrawSurface7* to, const DDSURFACEDESC2& h) {
  int cube = (h.ddsCaps.dwCaps2 & DDSCAPS2_CUBEMAP) != 0;
  for (int f = 0; f < (cube ? kFaces : 1); f++) {
    IDirectDrawSurface7* a = FaceOf(from, cube, f);
    IDirectDrawSurface7* b = FaceOf(to, cube, f);
    DWORD w = h.dwWidth, hh = h.dwHeight;
    int ok = 1;
    // Walks both chains in step and stops at the end of the shorter one. After a failed copy both
    // next pointers are null, so the releases below cover each way out without releasing twice.
    while (a && b && ok) {
      ok = ConvertLevel(a, b, w, hh);
      IDirectDrawSurface7* na = ok ? NextLevel(a) : nullptr;
      IDirectDrawSurface7* nb = ok ? NextLevel(b) : nullptr;
      a->Release(), b->Release();
      a = na, b = nb;
      w /= 2, hh /= 2;
    }
    if (a) a->Release();
    if (b) b->Release();
    if (!ok) return 0;
  }
  return 1;
}

// Creation caps: placement by device and flags, mipmaps only where the
// device filters them, no stored pitch.
static void AdjustHeader(DDSURFACEDESC2* h, DWORD flags, int hardware, int mipmaps) {
  h->dwSize = sizeof(*h);
  h->dwFlags |= DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  h->ddsCaps.dwCaps |= DDSCAPS_TEXTURE;
  // The file's own placement bit is dropped first, then set again below only if neither managed
  // placement applies. D3DTTF_MANAGED wins when both flags are given.
  h->ddsCaps.dwCaps &= ~DDSCAPS_SYSTEMMEMORY;
  if (hardware && (flags & D3DTTF_MANAGED))
    h->ddsCaps.dwCaps2 |= DDSCAPS2_TEXTUREMANAGE;
  else if (hardware && (flags & D3DTTF_D3DMANAGED))
    h->ddsCaps.dwCaps2 |= DDSCAPS2_D3DTEXTUREMANAGE;
  else
    h->ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
  if (!mipmaps) {
    h->dwMipMapCount = 0;
    h->dwFlags &= ~DDSD_MIPMAPCOUNT;
    // A cube map stays complex even without mipmaps, because its other faces are attached
    // surfaces.
    if (h->ddsCaps.dwCaps2 & DDSCAPS2_CUBEMAP)
      h->ddsCaps.dwCaps &= ~DDSCAPS_MIPMAP;
    else
      h->ddsCaps.dwCaps &= ~(DDSCAPS_MIPMAP | DDSCAPS_COMPLEX);
  }
  // These describe the file's rows. The new surface gets its own pitch, which FillLevel takes from
  // Lock.
  h->dwFlags &= ~(DDSD_PITCH | DDSD_LINEARSIZE);
}

// Common way out once a surface may exist; other is the conversion target, or null before there is
// one.
static int Fail(IDirectDrawSurface7** surface, IDirectDrawSurface7* other) {
  if (other) other->Release();
  D3DTTextureReleaseSurface(surface);
  return 0;
}

// ================================================================ public functions

int D3DTTextureReadDDS(IDirectDraw7* dd, IDirect3DDevice7* device, const char* name, DWORD flags,
                       const DDPIXELFORMAT* format, IDirectDrawSurface7** surface) {
  if (surface) *surface = nullptr;
  // Set in advance so that the plain return 0 paths below, such as a refused rectangular size,
  // still leave a reason.
  Refuse("the device could not make the texture");  // unless a reason below is found
  if (!dd || !device || !name || !format || !surface) {
    Debug("D3DTTextureReadDDS : Bad parameters\n");
    return 0;
  }
  int compressedTarget = (format->dwFlags & DDPF_FOURCC) != 0;
  if ((format->dwFlags & kUnsupportedTargetFlags) || (compressedTarget && !IsDxt(format->dwFourCC))) {
    Debug("D3DTTextureReadDDS : Pixel format not supported by this function.\n");
    return 0;
  }
  D3DDEVICEDESC7 caps = {};
  device->GetCaps(&caps);
  int hardware = IsHardware(caps);
  int squareOnly = (caps.dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
  int mipmaps = (caps.dpcTriCaps.dwTextureFilterCaps & D3DPTFILTERCAPS_MIPNEAREST) != 0;

  DdsSource src;
  if (!ReadSource(name, &src)) return 0;
  DDSURFACEDESC2 h;
  DDSurfaceDescFromBytes(src.bytes + 4, &h);
  // Must come before PlanLayout, whose level table relies on this limit.
  if (h.dwWidth == 0 || h.dwHeight == 0 || h.dwWidth > kMaxSide || h.dwHeight > kMaxSide) {
    Debug("D3DTTextureReadDDS : File %s is not a valid DDS file\n", name);
    return Refuse("its size is 0 or above 16384");
  }
  if (compressedTarget && !IsCompressedFormat(h.ddpfPixelFormat)) {
    Debug("D3DTTextureReadDDS : Source texture is not compressed\n");
    return Refuse("not DXT compressed");
  }
  if (h.dwWidth != h.dwHeight && squareOnly) {
    Debug("D3DTTextureReadDDS : 3D device does not support rectangular textures\n");
    return 0;
  }
  DdsLayout lay;
  // The conversion to an uncompressed target reads 32-bit pixels only.
  if (!PlanLayout(h, &lay) || (!compressedTarget && lay.compressed)) {
    Debug("D3DTTextureReadDDS : File %s is neither DXT compressed nor 32-bit RGB\n", name);
    return Refuse(lay.compressed ? "DXT compressed, which this conversion cannot read" : "neither DXT compressed nor 32-bit RGB");
  }
  // The subtraction cannot wrap, since ReadSource has already refused anything shorter than
  // kHeaderEnd. Surplus bytes at the end are accepted.
  if (src.size - kHeaderEnd < lay.faceBytes * (size_t)StoredFaces(lay)) {
    Debug("D3DTTextureReadDDS : Error while reading file %s\n", name);
    return Refuse("its image data is cut short");
  }
  // Only after PlanLayout: this may clear the mipmap count and caps, while the offsets into the
  // data must still count every level the file stores.
  AdjustHeader(&h, flags, hardware, mipmaps);
  if (FAILED(dd->CreateSurface(&h, surface, nullptr)) || !*surface) {
    Debug("D3DTTextureReadDDS : Failed to create system memory surface\n");
    return Fail(surface, nullptr);
  }
  LoadingLine(name, *surface, h, lay, *format);
  if (!FillSurface(*surface, src, lay)) return Fail(surface, nullptr);
  // A DXT target is finished here, and the surface keeps the DXT kind of the file.
  if (compressedTarget) return 1;

  // Copies the adjusted header, so both surfaces agree in size, levels, faces and placement and
  // ConvertSurface can pair them one to one.
  DDSURFACEDESC2 t = h;
  t.ddpfPixelFormat = *format;
  IDirectDrawSurface7* converted = nullptr;
  if (FAILED(dd->CreateSurface(&t, &converted, nullptr)) || !converted) {
    Debug("D3DTTextureReadDDS : Failed to create final system memory surface\n");
    return Fail(surface, nullptr);
  }
  if (!ConvertSurface(*surface, converted, h)) return Fail(surface, converted);
  (*surface)->Release();
  *surface = converted;
  return 1;
}

// Meaningful only after a read returned 0, as a successful read leaves the preset text in place.
// The pointer is to the shared buffer, so copy the text to keep it past the next read.
const char* D3DTTextureDDSFailure(void) { return Dds.failure; }

int D3DTTextureLoadDDS(IDirectDraw7* dd, IDirect3DDevice7* device, const char* name, DWORD flags,
                       const DDPIXELFORMAT* format, IDirectDrawSurface7** texture) {
  if (texture) *texture = nullptr;
  IDirectDrawSurface7* read = nullptr;
  if (!texture || !D3DTTextureReadDDS(dd, device, name, flags, format, &read)) {
    Debug("D3DTTextureLoadDDS : Failed in D3DTTextureReadDDS()\n");
    return 0;
  }
  D3DDEVICEDESC7 caps = {};
  device->GetCaps(&caps);
  // No upload is needed for a software device or a managed surface: the surface just read becomes
  // the texture and its reference passes to the caller.
  if (!IsHardware(caps) || (flags & (D3DTTF_MANAGED | D3DTTF_D3DMANAGED))) {
    *texture = read;
    return 1;
  }
  int ok = D3DTTextureUpload(dd, device, read, flags, texture);
  // The system-memory copy is dropped whether or not the upload worked.
  read->Release();
  return ok;
}
