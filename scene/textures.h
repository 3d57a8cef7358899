// Textures: the demo's single texture loader. Every texture of the scene
// and the effects is asked for by a plain file name ("Tfloor.bmp"); the
// module finds it as a DDS ("dxt\" folder, then "DDS" resource) or a BMP
// ("bmp\" folder, then bitmap resource, with an "_A" alpha companion),
// chooses the upload format from the device's table, and hands back an
// index into its table of 256 entries. Requests for the same name and kind
// share one entry by reference count.
//
// Lifecycle: Textures_Init at each view creation (after the device
// exists), loads during set-up, Textures_ReleaseAll when the view goes.
//
//   Textures_Init               remembers the run options, lists the device's formats,
//                               chooses the formats and sets CompressionInUse; 1/0
//   Textures_Load               index of the texture (shared by name and kind); -1 for a
//                               normal map without bump mapping
//   Textures_GetSurface         the device texture of an index (null when not found)
//   Textures_Free               drops one reference; the last releases the texture
//   Textures_ReleaseAll         releases every entry; count becomes -1
//   Textures_FitSize            square-only and power-of-two rules of the device
//   Textures_IndirectlyLoadDDS  DXT image converted to the opaque format (devices without DXT1)
//   Textures_Count              entries in use (-1 after Textures_ReleaseAll)
//   Textures_Entry              the table entry of an index (null out of range)
//   Textures_ModuleVersion      version line of the module
#pragma once

#include "demo/misc.h"
#include "platform/d3d.h"

// ---------------------------------------------------------------- constants

#define TEXTURES_MAX 256
#define TEXTURE_COLOUR 0
#define TEXTURE_NORMALMAP 2

// ---------------------------------------------------------------- types

struct DemoTexture {
  IDirectDrawSurface7* surface;  // null when nothing could be loaded
  char* name;                    // as requested
  int references;                // 0: free entry
  int kind;                      // TEXTURE_COLOUR or TEXTURE_NORMALMAP
  int fromDDS;                   // 1: released with Release, else D3DTTextureReleaseSurface
};

// ---------------------------------------------------------------- functions

int Textures_Init(IDirect3DDevice7* device, RunOptions* options);
int Textures_Load(IDirect3DDevice7* device, IDirectDraw7* directDraw, const char* name, int kind);
IDirectDrawSurface7* Textures_GetSurface(int index);
void Textures_Free(int index);
void Textures_ReleaseAll(void);
void Textures_FitSize(DWORD textureCaps, int* width, int* height);
// flags is taken for the direct path's placement and not used: the read is
// always into system memory.
int Textures_IndirectlyLoadDDS(IDirectDraw7* directDraw, IDirect3DDevice7* device, const char* name,
                               DWORD flags, const DDPIXELFORMAT* format, IDirectDrawSurface7** surface);
int Textures_Count(void);
const DemoTexture* Textures_Entry(int index);
const char* Textures_ModuleVersion(void);
