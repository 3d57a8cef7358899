// Textures: search order, naming rules, format choice and sharing of the
// demo's textures; the reading and upload are the tools library's.
#include "scene/textures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/win32.h"
#include "tools/bmp_texture.h"
#include "tools/dds.h"
#include "tools/normal_map.h"
#include "tools/texture_formats.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 35 $";
static const char kDate[] = "$Date: 16/10/01 18:13 $";
// Placement flags of DDS textures; bitmaps add the 2x2 mipmap filter and
// leave the colours around transparent texels as they are.
static const DWORD kDdsFlags = D3DTTF_D3DMANAGED;
static const DWORD kBmpFlags = D3DTTF_D3DMANAGED | D3DTTF_NO_BLEED_FIX | D3DTTF_MIPMAP_2X2;
static_assert(kBmpFlags == 0x482, "bitmap reading options");
// Normal maps are managed too, so that they survive a lost surface.
static const DWORD kNormalMapFlags = D3DTTF_D3DMANAGED;
static const size_t kNameMax = MAX_PATH;
static const int32_t kMaxBitmapSide = 16384;

// ================================================================ types

// The names an image is looked for under.
struct TextureNames {
  char ddsResource[kNameMax], bmpResource[kNameMax], alphaResource[kNameMax];
  char ddsFile[kNameMax + 4], bmpFile[kNameMax + 4], alphaFile[kNameMax + 4];
};

// ================================================================ state

static struct {
  DemoTexture entries[TEXTURES_MAX];
  int count = -1;
  RunOptions* options = nullptr;
  DDPIXELFORMAT opaque;       // upload format of opaque BMPs (the DXT1 format when compressing)
  DDPIXELFORMAT alpha;        // upload format of BMPs with an alpha image
  DDPIXELFORMAT opaqueCopy;   // best 16-bit opaque format: target of the DXT1 conversion
  DDPIXELFORMAT dxt1;         // the DXT1 FourCC format
  int haveAlpha = 0;
  std::set<std::string> reported;  // override files and reasons said, once a run
  char version[96] = "";
} Tex;

// ================================================================ helpers

static void Debug(const char* text) { OutputDebugStringA(text); }

static char* CopyName(const char* name) {
  size_t n = strlen(name) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (copy) memcpy(copy, name, n);
  return copy;
}

// A file beside the program that cannot stand in for the built-in image is
// said on standard error with the reason, once a run for each file and
// reason (every view rebuild loads it again); the built-in image is used
// instead.
static void ReportUnusable(const char* path, const char* reason) {
  if (!Tex.reported.insert(std::string(path) + "\n" + reason).second) return;
  fprintf(stderr, "Textures : %s not used (%s); the built-in image is used instead\n", path, reason);
}

// Names from the requested one: the extension (its last three characters)
// is replaced, the stem (without the last four) gets "_A.bmp". 0 for a
// name too short to have an extension.
static int MakeNames(const char* name, TextureNames* n) {
  int len = (int)strlen(name);
  if (len < 4 || len + 8 >= (int)kNameMax) return 0;
  int ext3 = len - 3, stem = len - 4;
  snprintf(n->ddsResource, kNameMax, "%.*sdds", ext3, name);
  snprintf(n->ddsFile, sizeof(n->ddsFile), "dxt\\%s", n->ddsResource);
  snprintf(n->bmpResource, kNameMax, "%.*sbmp", ext3, name);
  snprintf(n->bmpFile, sizeof(n->bmpFile), "bmp\\%s", n->bmpResource);
  snprintf(n->alphaResource, kNameMax, "%.*s_A.bmp", stem, name);
  snprintf(n->alphaFile, sizeof(n->alphaFile), "bmp\\%s", n->alphaResource);
  return 1;
}

// Width and height of a BMP file, decoded whole so that a damaged file is
// found before it is chosen; 0 (with the reason) when it cannot be used.
static int BitmapFileSize(const char* path, int* width, int* height, const char** reason) {
  HBITMAP bmp = (HBITMAP)LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE);
  if (!bmp) {
    *reason = Platform_LastImageFailure();
    return 0;
  }
  BITMAP info = {};
  GetObjectA(bmp, sizeof(info), &info);
  DeleteObject(bmp);
  int w = info.bmWidth, h = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  if (w <= 0 || w > kMaxBitmapSide || h == 0 || h > kMaxBitmapSide) {
    *reason = "its size is 0 or above 16384";
    return 0;
  }
  *width = w;
  *height = h;
  return 1;
}

// Width and height of a bitmap resource, loaded as a DIB section.
static int BitmapResourceSize(const char* name, int* width, int* height) {
  if (!FindResourceA(nullptr, name, RT_BITMAP)) return 0;
  HBITMAP bmp = (HBITMAP)LoadImageA(nullptr, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
  if (!bmp) return 0;
  BITMAP info = {};
  GetObjectA(bmp, sizeof(info), &info);
  DeleteObject(bmp);
  *width = info.bmWidth;
  *height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  return 1;
}

// The colour and alpha bitmap files, when both (or the colour one alone)
// can be used; a file that cannot is reported and none is taken.
static int FindBitmapFiles(const TextureNames& n, const char** bmp, const char** alpha, int* w, int* h) {
  if (!Platform_FileExists(n.bmpFile)) return 0;
  const char* reason = nullptr;
  if (!BitmapFileSize(n.bmpFile, w, h, &reason)) return ReportUnusable(n.bmpFile, reason), 0;
  *bmp = n.bmpFile;
  int aw = 0, ah = 0;
  if (!Platform_FileExists(n.alphaFile)) return 1;
  if (!BitmapFileSize(n.alphaFile, &aw, &ah, &reason)) return ReportUnusable(n.alphaFile, reason), 0;
  *alpha = n.alphaFile;
  return 1;
}

// Finds the colour and alpha bitmaps (files, else resources) and their
// fitted widths. 0 when there is no colour bitmap; useFiles 0 passes the
// files over.
static int FindBitmaps(const TextureNames& n, DWORD textureCaps, int useFiles, const char** bmp, const char** alpha,
                       int* width) {
  int w = 0, h = 0;
  *alpha = nullptr;
  if (!useFiles || !FindBitmapFiles(n, bmp, alpha, &w, &h)) {
    *alpha = nullptr;
    if (!BitmapResourceSize(n.bmpResource, &w, &h)) return 0;
    *bmp = n.bmpResource;
    int aw = 0, ah = 0;
    if (BitmapResourceSize(n.alphaResource, &aw, &ah)) *alpha = n.alphaResource;
  }
  Textures_FitSize(textureCaps, &w, &h);
  *width = w;
  return 1;
}

static int LoadFromDDS(IDirect3DDevice7* device, IDirectDraw7* dd, const char* ddsName, DemoTexture* e) {
  if (Tex.options->CompressionInUse == 1)
    D3DTTextureLoadDDS(dd, device, ddsName, kDdsFlags, &Tex.dxt1, &e->surface);
  else
    Textures_IndirectlyLoadDDS(dd, device, ddsName, kDdsFlags, &Tex.dxt1, &e->surface);
  e->fromDDS = 1;
  return 1;
}

// Copies every level of `from` onto the matching level of `to`,
// converting; levels of `to` below the end of `from`'s chain are shrunk
// from the level above, so that none is left black.
static void BlitChains(IDirectDrawSurface7* from, IDirectDrawSurface7* to) {
  DDSCAPS2 caps = {DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
  from->AddRef();
  to->AddRef();
  while (SUCCEEDED(to->Blt(nullptr, from, nullptr, DDBLT_WAIT, nullptr))) {
    IDirectDrawSurface7* nextTo = nullptr;
    if (FAILED(to->GetAttachedSurface(&caps, &nextTo))) break;
    IDirectDrawSurface7* nextFrom = nullptr;
    if (FAILED(from->GetAttachedSurface(&caps, &nextFrom))) {
      nextFrom = to;
      to->AddRef();
    }
    from->Release(), to->Release();
    from = nextFrom, to = nextTo;
  }
  from->Release();
  to->Release();
}

// A bitmap (with its alpha image) at the fitted width, square and at most
// the device's size; a height map becomes a normal map of one level.
static void LoadFromBitmap(IDirect3DDevice7* device, IDirectDraw7* dd, const char* bmp, const char* alpha,
                           int width, int kind, DemoTexture* e) {
  if (kind == TEXTURE_NORMALMAP) {
    IDirectDrawSurface7* normals = nullptr;
    if (!D3DTTextureCreateNormalMapFromHeightMap(dd, bmp, 1.0f, &normals)) return;
    D3DTTextureUpload(dd, device, normals, kNormalMapFlags, &e->surface);
    normals->Release();
    return;
  }
  // The bitmap reader makes power-of-two textures only, whatever the
  // device allows, so the side is rounded up to one and kept within the
  // largest power of two the device takes.
  int size = 1;
  while (size < width) size <<= 1;
  if (Tex.options->MaxTextureSize > 0)
    while (size > Tex.options->MaxTextureSize && size > 1) size >>= 1;
  const DDPIXELFORMAT* format = alpha && Tex.haveAlpha ? &Tex.alpha : &Tex.opaque;
  D3DTTextureLoadBMP(dd, device, bmp, alpha, (DWORD)size, (DWORD)size, kBmpFlags, format, &e->surface);
}

// The search: a DDS (colour textures only), else the bitmaps, files before
// resources. A file that is there but cannot be used is reported and the
// resource is used instead. An image that is not found leaves the entry
// without a surface.
static void LoadImageFor(IDirect3DDevice7* device, IDirectDraw7* dd, const char* name, int kind, DWORD textureCaps,
                         DemoTexture* e) {
  TextureNames n;
  if (!MakeNames(name, &n)) return;
  if (kind == TEXTURE_COLOUR) {
    if (Platform_FileExists(n.ddsFile)) {
      if (LoadFromDDS(device, dd, n.ddsFile, e) && e->surface) return;
      ReportUnusable(n.ddsFile, D3DTTextureDDSFailure());
      e->fromDDS = 0;
    }
    if (FindResourceA(nullptr, n.ddsResource, "DDS")) {
      LoadFromDDS(device, dd, n.ddsResource, e);
      return;
    }
  }
  const char *bmp = nullptr, *alpha = nullptr;
  int width = 0;
  if (!FindBitmaps(n, textureCaps, 1, &bmp, &alpha, &width)) return;
  LoadFromBitmap(device, dd, bmp, alpha, width, kind, e);
  if (e->surface || bmp != n.bmpFile) return;
  ReportUnusable(n.bmpFile, "it could not be made into a texture");
  if (FindBitmaps(n, textureCaps, 0, &bmp, &alpha, &width)) LoadFromBitmap(device, dd, bmp, alpha, width, kind, e);
}

static void ReleaseEntry(DemoTexture* e) {
  if (e->fromDDS && e->surface)
    e->surface->Release();
  else
    D3DTTextureReleaseSurface(&e->surface);
  free(e->name);
  e->surface = nullptr;
  e->name = nullptr;
  e->references = 0;
  e->fromDDS = 0;
}

static int Record(const char* name, int kind, IDirectDrawSurface7* surface, int fromDDS) {
  if (Tex.count >= TEXTURES_MAX) {
    Debug("Textures_Load : texture table full\n");
    if (surface) surface->Release();
    return -1;
  }
  DemoTexture& e = Tex.entries[Tex.count];
  e.surface = surface;
  e.name = CopyName(name);
  e.kind = kind;
  e.references = 1;
  e.fromDDS = fromDDS;
  return Tex.count++;
}

// ================================================================ public functions

int Textures_Init(IDirect3DDevice7* device, RunOptions* options) {
  Tex.options = options;
  memset(Tex.entries, 0, sizeof(Tex.entries));
  Tex.count = 0;
  if (!options) return 0;
  options->CompressionInUse = 0;
  int listed = D3DTTextureListFormats(device);
  DDPIXELFORMAT* opaque = D3DTTextureBestOpaqueFormat(1);
  DDPIXELFORMAT* alpha = D3DTTextureBestTranslucentFormat(1);
  memset(&Tex.opaque, 0, sizeof(Tex.opaque));
  memset(&Tex.alpha, 0, sizeof(Tex.alpha));
  if (opaque) Tex.opaque = *opaque;
  if (alpha) Tex.alpha = *alpha;
  Tex.haveAlpha = alpha != nullptr;
  Tex.opaqueCopy = Tex.opaque;
  memset(&Tex.dxt1, 0, sizeof(Tex.dxt1));
  Tex.dxt1.dwSize = sizeof(Tex.dxt1);
  Tex.dxt1.dwFlags = DDPF_FOURCC;
  Tex.dxt1.dwFourCC = FOURCC_DXT1;

  int count = 0;
  const TextureFormatEntry* table = D3DTTextureFormats(&count);
  for (int i = 0; i < count && table[i].valid; i++) {
    const DDPIXELFORMAT& pf = table[i].pixelFormat;
    if ((pf.dwFlags & DDPF_FOURCC) && pf.dwFourCC == FOURCC_DXT1) {
      options->CompressionInUse = 1;
      // The whole DXT1 record, not only its code: the bitmap pipeline
      // compresses for FourCC formats, and an RGB record carrying a FourCC
      // would describe 5-6-5 texels as blocks.
      Tex.opaque = Tex.dxt1;
      break;
    }
  }
  if (options->CompressionDisabled) {
    options->CompressionInUse = 0;
    DDPIXELFORMAT* full = D3DTTextureBestOpaqueFormat(0);
    memset(&Tex.opaque, 0, sizeof(Tex.opaque));
    if (full) Tex.opaque = *full;
  }
  return listed && opaque;
}

int Textures_Load(IDirect3DDevice7* device, IDirectDraw7* directDraw, const char* name, int kind) {
  if (!device || !directDraw || !name || !Tex.options || Tex.count < 0) return -1;
  D3DDEVICEDESC7 caps = {};
  device->GetCaps(&caps);
  if (kind == TEXTURE_NORMALMAP && !Tex.options->BumpMapping) return -1;
  for (int i = 0; i < Tex.count; i++) {
    DemoTexture& e = Tex.entries[i];
    if (e.name && e.kind == kind && strcmp(e.name, name) == 0) {
      e.references++;
      return i;
    }
  }
  DemoTexture loaded = {};
  LoadImageFor(device, directDraw, name, kind, caps.dpcTriCaps.dwTextureCaps, &loaded);
  return Record(name, kind, loaded.surface, loaded.fromDDS);
}

IDirectDrawSurface7* Textures_GetSurface(int index) {
  if (index < 0 || index >= Tex.count) return nullptr;
  return Tex.entries[index].surface;
}

const DemoTexture* Textures_Entry(int index) {
  if (index < 0 || index >= Tex.count) return nullptr;
  return &Tex.entries[index];
}

int Textures_Count(void) { return Tex.count; }

void Textures_Free(int index) {
  if (index < 0 || index >= Tex.count) return;
  DemoTexture& e = Tex.entries[index];
  if (e.references <= 0) return;
  if (--e.references == 0) ReleaseEntry(&e);
}

void Textures_ReleaseAll(void) {
  for (int i = 0; i < Tex.count; i++)
    if (Tex.entries[i].references > 0) ReleaseEntry(&Tex.entries[i]);
  Tex.count = -1;
  Tex.options = nullptr;
}

void Textures_FitSize(DWORD textureCaps, int* width, int* height) {
  if ((textureCaps & D3DPTEXTURECAPS_SQUAREONLY) && *width != *height) {
    int side = *width > *height ? *width : *height;
    *width = *height = side;
  }
  if (!(textureCaps & D3DPTEXTURECAPS_POW2)) return;
  for (int* v : {width, height}) {
    int p = 1;
    while (p < *v) p <<= 1;
    *v = p;
  }
}

int Textures_IndirectlyLoadDDS(IDirectDraw7* directDraw, IDirect3DDevice7* device, const char* name, DWORD,
                               const DDPIXELFORMAT* format, IDirectDrawSurface7** surface) {
  if (surface) *surface = nullptr;
  IDirectDrawSurface7* compressed = nullptr;
  if (!surface || !D3DTTextureReadDDS(directDraw, device, name, 0, format, &compressed)) {
    Debug("Textures_IndirectlyLoadDDS() failed\n");
    return 0;
  }
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  compressed->GetSurfaceDesc(&d);
  DWORD w = d.dwWidth;
  if (Tex.options && Tex.options->MaxTextureSize > 0 && w > (DWORD)Tex.options->MaxTextureSize)
    w = (DWORD)Tex.options->MaxTextureSize;
  Debug("Textures_IndirectlyLoadDDS: Converting texture to 256x256 RGB format...\n");
  DDSURFACEDESC2 n = {};
  n.dwSize = sizeof(n);
  n.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  n.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
  n.dwWidth = n.dwHeight = w;
  n.ddpfPixelFormat = Tex.opaqueCopy;
  IDirectDrawSurface7* rgb = nullptr;
  if (FAILED(directDraw->CreateSurface(&n, &rgb, nullptr)) || !rgb) {
    Debug("Textures_IndirectlyLoadDDS: CreateSurface() failed for SYSTEM MEMORY surface\n");
    compressed->Release();
    return 0;
  }
  BlitChains(compressed, rgb);
  compressed->Release();
  if (!Tex.options || !Tex.options->HalDevice) {
    *surface = rgb;
    return 1;
  }
  int ok = D3DTTextureUpload(directDraw, device, rgb, kDdsFlags, surface);
  if (!ok) Debug("Load() failed\n");
  rgb->Release();
  return ok;
}

const char* Textures_ModuleVersion(void) {
  D3DTModuleVersion(Tex.version, sizeof(Tex.version), "Textures Module Version, %s, %s", kRevision, kDate);
  return Tex.version;
}
