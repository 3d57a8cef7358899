// Height maps (grey 24-bit bitmaps, the height in the blue byte) turned
// into texture data for per-pixel lighting: a normal-map texture, a bump
// (du, dv[, luminance]) surface level, or a raw height surface level.
//
// Stateless. The normal map needs the texture formats listed first
// (D3DTTextureListFormats); the copies only lock and unlock the caller's
// surface, which must have the bitmap's size.
//
//   D3DTTextureCreateNormalMapFromHeightMap  new system-memory RGB texture of encoded normals; 1/0
//   CopyBitmapToBumpMapSurface               height differences into a DDPF_BUMPDUDV level; 1/0
//   CopyBitmapToHeightMapSurface             blue and green bytes into a 16-bit du/dv level; 1/0
#pragma once

#include "platform/d3d.h"
#include "platform/win32.h"

// scale multiplies the height differences (0 means 1).
int D3DTTextureCreateNormalMapFromHeightMap(IDirectDraw7* dd, const char* name, float scale,
                                            IDirectDrawSurface7** surface);
int CopyBitmapToBumpMapSurface(IDirectDrawSurface7* surface, const BITMAP* heights);
int CopyBitmapToHeightMapSurface(IDirectDrawSurface7* surface, const BITMAP* heights);
// The normals of a height map as a working bitmap of its size (allocated
// here; free bmBits with free()). Shared by the texture maker and tests.
int NormalBitmapFromHeights(const BITMAP* heights, float scale, BITMAP* normals);
