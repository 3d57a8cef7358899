// Texture formats of the tools library: the table of pixel formats the 3D
// device accepts, the choice of formats from it, and the upload of a
// finished system-memory surface (mip levels, cube faces, palette) into a
// device texture.
//
// Lifecycle: D3DTTextureListFormats after the device is created (again
// after every re-creation); the selectors then return pointers into the
// table, valid until the next enumeration. Uploaded textures belong to the
// caller. Every diagnostic is one line on the debugger output.
//
//   D3DTTextureListFormats            fills the table from the device; 1/0
//   TextureFormatEnumCallback         stores one enumerated format (always continues)
//   D3DTTextureFormats                the table and its count (-1: not enumerated)
//   D3DTTextureFormatARGB             first format with exactly these bit counts
//   D3DTTextureBestOpaqueFormat       RGB without alpha, most colour bits (<= 16 with limit16)
//   D3DTTextureBestTranslucentFormat  RGB with the most alpha bits (total <= 16 with limit16)
//   D3DTTexturePalettised8BitFormat   the last 8-bit palettised format
//   GetPixelFormatInfo                bit counts, shifts and losses of the channel masks
//   D3DTTextureUpload                 device texture from a system-memory surface; 1/0
//   D3DTTextureRestoreSurface         re-uploads a lost texture from its source
//   D3DTTextureReleaseSurface         releases a surface and nulls the pointer
//   D3DTTextureFindFile               probes the media search path for a file
#pragma once

#include "platform/d3d.h"

// ---------------------------------------------------------------- constants

// Texture option flags read by the upload (the reading options of the BMP
// pipeline share the same word).
#define D3DTTF_MANAGED 0x200u     // driver texture management
#define D3DTTF_D3DMANAGED 0x400u  // Direct3D texture management (0x200 wins)
#define D3DTTF_AGP 0x800u         // unmanaged texture in non-local video memory

#define D3DT_MAX_TEXTURE_FORMATS 30

// ---------------------------------------------------------------- types

struct TextureFormatEntry {
  int valid;
  DDPIXELFORMAT pixelFormat;  // as the device enumerated it
  int isPalettised4;
  int isPalettised8;
  int isLuminance;
  int isYUV;
  int isCompressed;
  int isBumpMap;
  // RGB: bits per channel; luminance: (L, 0, 0, A); bump: (du, dv, L, 0);
  // palettised and FourCC formats: 0.
  BYTE redBits, greenBits, blueBits, alphaBits;
};

// ---------------------------------------------------------------- functions

int D3DTTextureListFormats(IDirect3DDevice7* device);
HRESULT TextureFormatEnumCallback(DDPIXELFORMAT* pf, void* context);
const TextureFormatEntry* D3DTTextureFormats(int* count);

DDPIXELFORMAT* D3DTTextureFormatARGB(BYTE a, BYTE r, BYTE g, BYTE b);
DDPIXELFORMAT* D3DTTextureBestOpaqueFormat(int limit16);
DDPIXELFORMAT* D3DTTextureBestTranslucentFormat(int limit16);
DDPIXELFORMAT* D3DTTexturePalettised8BitFormat();

// Any output pointer may be null. Shifts are written only for non-zero
// masks; alpha values are 0 unless DDPF_ALPHAPIXELS is set.
void GetPixelFormatInfo(const DDPIXELFORMAT* pf, BYTE* redBits, BYTE* greenBits, BYTE* blueBits,
                        BYTE* alphaBits, BYTE* redShift, BYTE* greenShift, BYTE* blueShift,
                        BYTE* alphaShift, BYTE* redLoss, BYTE* greenLoss, BYTE* blueLoss,
                        BYTE* alphaLoss);

// Creates *texture (managed, video, AGP or system memory by flags and
// device) and loads source into it; the source stays the caller's.
int D3DTTextureUpload(IDirectDraw7* dd, IDirect3DDevice7* device, IDirectDrawSurface7* source,
                      DWORD flags, IDirectDrawSurface7** texture);
void D3DTTextureRestoreSurface(IDirect3DDevice7* device, IDirectDrawSurface7* source,
                               IDirectDrawSurface7** texture);
void D3DTTextureReleaseSurface(IDirectDrawSurface7** surface);

// 0 with path (at least MAX_PATH bytes) set to the name that opens, else
// DDERR_NOTFOUND.
HRESULT D3DTTextureFindFile(const char* fileName, const char* subFolder, char* path);
