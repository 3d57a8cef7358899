// ProcText: procedural textures, whose texels the program writes on the CPU
// every frame. Each is a pair: a system-memory surface that the writer locks
// and fills, and a video-memory texture of the same size and format that the
// device samples, refreshed from the surface with the device's Load. Two
// texel formats: 32-bit ARGB and the 16-bit DuDv bump format.
//
// Lifecycle: ProcText_Init at every view creation (empty table);
// ProcText_Create while the effects are set up; every frame the writer locks
// ProcText_GetSurface, writes, unlocks and calls ProcText_Upload (which also
// refreshes a texture lost since the last frame); ProcText_ReleaseAll at view
// destruction.
//
//   ProcText_Init           keeps device and DirectDraw, empties the table
//   ProcText_FitSize        a requested size adjusted to the device's texture caps
//   ProcText_Create         a surface and texture pair; id out, size in/out; 1/0
//   ProcText_GetSurface     the system-memory surface (null: no such id)
//   ProcText_GetTexture     the video-memory texture (null: no such id)
//   ProcText_Upload         loads the surface into the texture; 1/0
//   ProcText_Release        releases one pair (texture, then surface)
//   ProcText_ReleaseAll     releases every pair, clears the initialised flag
//   ProcText_Count          entries created since ProcText_Init
//   ProcText_ModuleVersion  version line of the module
#pragma once

#include "platform/d3d.h"
#include "platform/ddraw.h"

#define PROCTEXT_MAX 20

enum ProcTextKind { PROCTEXT_ARGB = 0, PROCTEXT_DUDV = 1, PROCTEXT_KIND_COUNT = 2 };

void ProcText_Init(IDirect3DDevice7* device, IDirectDraw7* directDraw);
// D3DPTEXTURECAPS_POW2: each side up to a power of two (1 for 1 or less);
// D3DPTEXTURECAPS_SQUAREONLY: both sides the larger one.
void ProcText_FitSize(DWORD textureCaps, int* width, int* height);
// Fails (0, nothing created) without ProcText_Init, with a full table, for a
// DuDv request on a device without bump mapping, or when either surface
// cannot be created.
int ProcText_Create(int* id, int* width, int* height, int kind);
IDirectDrawSurface7* ProcText_GetSurface(int id);
IDirectDrawSurface7* ProcText_GetTexture(int id);
int ProcText_Upload(int id);
void ProcText_Release(int id);
void ProcText_ReleaseAll(void);
int ProcText_Count(void);
const char* ProcText_ModuleVersion(void);
