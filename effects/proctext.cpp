// ProcText: pairs of a CPU-written system-memory surface and the
// video-memory texture the device samples, refreshed with Load.
#include "effects/proctext.h"

#include <cstdio>
#include <cstring>

#include "demo/misc.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 10 $";
static const char kDate[] = "$Date: 25/10/01 11:49 $";

// Texel layout of each kind.
struct KindFormat {
  DWORD flags;
  DWORD bits;
  DWORD masks[4];  // red or Du, green or Dv, blue or luminance, alpha
  int bytesPerTexel;
};
static const KindFormat kKindFormats[] = {
    {DDPF_RGB | DDPF_ALPHAPIXELS, 32, {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}, 4},
    {DDPF_BUMPDUDV, 16, {0x00FFu, 0xFF00u, 0u, 0u}, 2},
};
static_assert(sizeof(kKindFormats) / sizeof(kKindFormats[0]) == PROCTEXT_KIND_COUNT, "one format per kind");

// ================================================================ types

struct ProcTextEntry {
  // The pair shares size and format, so ProcText_Upload can copy one to the other without
  // conversion.
  IDirectDrawSurface7* surface;  // system memory, written by the CPU
  IDirectDrawSurface7* texture;  // video memory, sampled by the device
  int height;
  int width;
  int bytesPerTexel;
  int kind;
};

// ================================================================ state

static struct {
  // An id is an index into this array, so entries are never moved while ids are in use.
  ProcTextEntry entries[PROCTEXT_MAX];
  int count;
  int initialised;
  IDirectDraw7* directDraw;
  IDirect3DDevice7* device;
  char version[96];
} PT;

// ================================================================ helpers

static int PowerOfTwoAtLeast(int n) {
  // Doubles from 1 until n is reached: 32 stays 32, 33 becomes 64, and anything below 2 gives 1.
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

static ProcTextEntry* Entry(int id) { return id >= 0 && id < PT.count ? &PT.entries[id] : nullptr; }

// Called twice per pair with different caps, system then video memory. The kind indexes the format
// table unchecked, so ProcText_Create must have tested it.
static IDirectDrawSurface7* CreatePairSurface(int width, int height, int kind, DWORD caps) {
  const KindFormat& f = kKindFormats[kind];
  DDSURFACEDESC2 d;
  memset(&d, 0, sizeof(d));
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  d.dwWidth = (DWORD)width;
  d.dwHeight = (DWORD)height;
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  d.ddpfPixelFormat.dwFlags = f.flags;
  d.ddpfPixelFormat.dwRGBBitCount = f.bits;
  d.ddpfPixelFormat.dwRBitMask = f.masks[0];
  d.ddpfPixelFormat.dwGBitMask = f.masks[1];
  d.ddpfPixelFormat.dwBBitMask = f.masks[2];
  d.ddpfPixelFormat.dwRGBAlphaBitMask = f.masks[3];
  d.ddsCaps.dwCaps = caps;
  IDirectDrawSurface7* surface = nullptr;
  if (PT.directDraw->CreateSurface(&d, &surface, nullptr) != DD_OK) return nullptr;
  return surface;
}

// Texels the writer never touches read as zero.
static void ClearSurface(IDirectDrawSurface7* surface) {
  DDSURFACEDESC2 d;
  memset(&d, 0, sizeof(d));
  d.dwSize = sizeof(d);
  if (surface->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr) != DD_OK) return;
  // Clears by pitch, so padding at the row ends is covered too. The pool writes columns and rows 1
  // to 30 of its 32, and the outer texels keep this zero.
  memset(d.lpSurface, 0, (size_t)d.lPitch * d.dwHeight);
  surface->Unlock(nullptr);
}

// ================================================================ public functions

void ProcText_Init(IDirect3DDevice7* device, IDirectDraw7* directDraw) {
  PT.device = device;
  PT.directDraw = directDraw;
  PT.count = 0;
  // Forgets earlier pairs without releasing them, so ProcText_ReleaseAll must run before a second
  // Init.
  memset(PT.entries, 0, sizeof(PT.entries));
  PT.initialised = 1;
}

void ProcText_FitSize(DWORD textureCaps, int* width, int* height) {
  if (textureCaps & D3DPTEXTURECAPS_POW2) {
    *width = PowerOfTwoAtLeast(*width);
    *height = PowerOfTwoAtLeast(*height);
  }
  if (textureCaps & D3DPTEXTURECAPS_SQUAREONLY) {
    // Takes the larger side so that the request still fits: 40 x 20 on a device that wants both
    // limits becomes 64 x 32, then 64 x 64.
    const int side = *width > *height ? *width : *height;
    *width = *height = side;
  }
}

// The sizes are read and written back: on success they hold the real texture size, which the
// caller must use in place of its request. The id is written only on success, but the sizes may
// have changed even when 0 is returned.
int ProcText_Create(int* id, int* width, int* height, int kind) {
  if (!id || !width || !height || kind < 0 || kind >= PROCTEXT_KIND_COUNT) return 0;
  if (!PT.initialised || !PT.device || !PT.directDraw) return 0;
  if (PT.count >= PROCTEXT_MAX) {
    printf("ProcText: no room for more than %d textures\n", PROCTEXT_MAX);
    return 0;
  }
  D3DDEVICEDESC7 caps;
  memset(&caps, 0, sizeof(caps));
  if (FAILED(PT.device->GetCaps(&caps))) return 0;
  if (kind == PROCTEXT_DUDV && !Misc_HasBumpMapping(PT.device)) return 0;
  ProcText_FitSize(caps.dpcTriCaps.dwTextureCaps, width, height);
  IDirectDrawSurface7* surface = CreatePairSurface(*width, *height, kind, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
  if (!surface) return 0;
  IDirectDrawSurface7* texture = CreatePairSurface(*width, *height, kind, DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY);
  if (!texture) {
    // Without its video-memory partner the first surface is of no use, so it goes too, and the
    // entry count has not moved yet.
    surface->Release();
    return 0;
  }
  ClearSurface(surface);
  ProcTextEntry& e = PT.entries[PT.count];
  e.surface = surface;
  e.texture = texture;
  e.height = *height;
  e.width = *width;
  e.bytesPerTexel = kKindFormats[kind].bytesPerTexel;
  e.kind = kind;
  *id = PT.count++;
  return 1;
}

// Null for an id out of range or already released. No reference is added, so the pointer is good
// until the pair is released.
IDirectDrawSurface7* ProcText_GetSurface(int id) {
  const ProcTextEntry* e = Entry(id);
  return e ? e->surface : nullptr;
}

IDirectDrawSurface7* ProcText_GetTexture(int id) {
  const ProcTextEntry* e = Entry(id);
  return e ? e->texture : nullptr;
}

// A texture lost with the display mode is restored here and filled again by
// the same load.
int ProcText_Upload(int id) {
  ProcTextEntry* e = Entry(id);
  if (!e || !e->surface || !e->texture || !PT.device) return 0;
  // Null source rectangle and destination point copy the whole surface.
  HRESULT hr = PT.device->Load(e->texture, nullptr, e->surface, nullptr, 0);
  // Restore brings back the memory but not the contents, hence the second load; any other error is
  // reported as 0 straight away.
  if (hr == DDERR_SURFACELOST && e->texture->Restore() == DD_OK)
    hr = PT.device->Load(e->texture, nullptr, e->surface, nullptr, 0);
  return hr == D3D_OK ? 1 : 0;
}

// The slot stays counted and is not handed out again, which keeps the other ids valid. Nulling
// both pointers makes a second release of the same id do nothing.
void ProcText_Release(int id) {
  ProcTextEntry* e = Entry(id);
  if (!e) return;
  if (e->texture) e->texture->Release();
  if (e->surface) e->surface->Release();
  e->texture = e->surface = nullptr;
}

// Clearing initialised makes ProcText_Create refuse work until the next ProcText_Init, and with
// count at 0 the old ids resolve to nothing.
void ProcText_ReleaseAll(void) {
  for (int id = 0; id < PT.count; id++) ProcText_Release(id);
  PT.count = 0;
  PT.initialised = 0;
}

// Counts slots used, including pairs released one by one.
int ProcText_Count(void) { return PT.count; }

const char* ProcText_ModuleVersion(void) {
  D3DTModuleVersion(PT.version, sizeof(PT.version), "ProcText Module Version, %s, %s", kRevision, kDate);
  return PT.version;
}
