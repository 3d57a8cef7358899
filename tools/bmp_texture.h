// BMP texture pipeline: bitmap resources and .bmp files into system-memory
// texture surfaces in any format the device listed (RGB with or without
// alpha, 4- and 8-bit palettes, luminance, YUV, DXT, bump), resized to the
// requested power-of-two size, with alpha from a companion bitmap or a key
// colour, dithering, colour-bleeding removal and a mipmap chain made by the
// image filters; the Load wrappers add the upload to a device texture.
//
// Stateless: every reader allocates its working bitmaps, frees them before
// returning and hands the caller one new surface. The texture formats must
// have been listed (D3DTTextureListFormats) before formats are chosen.
//
//   D3DTTextureReadBMP             one bitmap (+ alpha) into a surface, with mipmaps; 1/0
//   D3DTTextureReadMipmapBMP       explicit level files, each half the previous; 1/0
//   D3DTTextureReadCubeMap         six faces into a cube map surface; 1/0
//   D3DTTextureReadColouredMIPMap  test texture with one colour per level; 1/0
//   D3DTTextureLoadBMP             read + upload (or the read surface when managed); 1/0
//   D3DTTextureLoadMipmapBMP       read explicit levels + upload; 1/0
//   D3DTTextureLoadColouredMIPMap  coloured test texture + upload; 1/0
//   GetRGBBitmapFromBMP            resource or file as a working bitmap of the asked size; 1/0
//   PaletteFromBitmap              colour table of a loaded DIB section; entry count or 0
//   CopyPALBitmapToRGBBitmap       4/8-bit indices expanded through a palette; 1/0
//   ResizeBitmap                   bilinear enlarging / box shrinking between working bitmaps; 1/0
//   CopyBitmapTo...Surface         fill one surface level from a working bitmap; 1/0
//   AllocWorkingBitmap / FreeWorkingBitmap  zeroed 24-bit bitmap of a size, and its release
#pragma once

#include "platform/d3d.h"
#include "platform/win32.h"
#include "tools/texture_formats.h"

// ---------------------------------------------------------------- constants

// Reading options (the placement bits 0x200, 0x400, 0x800 are the upload's).
#define D3DTTF_DITHER 0x01u
#define D3DTTF_MIPMAP_2X2 0x02u     // clears 0x04 and 0x78
#define D3DTTF_MIPMAP_4X4 0x04u     // clears 0x78
#define D3DTTF_FOURIER 0x08u        // any bit of 0x78 selects the frequency method
#define D3DTTF_FILTER_ORDER 0x70u   // low-pass order = 2 * ((flags >> 4) & 7)
#define D3DTTF_NO_BLEED_FIX 0x80u
#define D3DTTF_FIXED_PALETTE 0x100u
#define D3DTTF_KEY_COLOUR 0x1000u   // the second name argument carries 0x00RRGGBB
#define D3DTTF_HEIGHT_MAP 0x2000u   // bump targets receive raw heights

#define D3DT_MAX_BITMAP_SIDE 2048

// ---------------------------------------------------------------- readers

// second: translucent bitmap name, or with D3DTTF_KEY_COLOUR the key colour
// cast to a pointer.
int D3DTTextureReadBMP(IDirectDraw7* dd, IDirect3DDevice7* device, const char* name, const char* second,
                       DWORD width, DWORD height, DWORD flags, const DDPIXELFORMAT* format,
                       IDirectDrawSurface7** surface);
// names (and alphaNames when given) hold one entry per level, log2 of the
// smaller side of names[0] plus one; a null entry below the first is made
// from the level above by the 2x2 filter.
int D3DTTextureReadMipmapBMP(IDirectDraw7* dd, IDirect3DDevice7* device, const char* const* names,
                             const char* const* alphaNames, const DDPIXELFORMAT* format,
                             IDirectDrawSurface7** surface);
int D3DTTextureReadCubeMap(IDirectDraw7* dd, IDirect3DDevice7* device, const char* const* faceNames,
                           const char* const* alphaNames, DWORD width, DWORD height, DWORD flags,
                           const DDPIXELFORMAT* format, IDirectDrawSurface7** surface);
int D3DTTextureReadColouredMIPMap(IDirectDraw7* dd, IDirect3DDevice7* device, const DDPIXELFORMAT* format,
                                  DWORD size, IDirectDrawSurface7** surface);

int D3DTTextureLoadBMP(IDirectDraw7* dd, IDirect3DDevice7* device, const char* name, const char* second,
                       DWORD width, DWORD height, DWORD flags, const DDPIXELFORMAT* format,
                       IDirectDrawSurface7** texture);
int D3DTTextureLoadMipmapBMP(IDirectDraw7* dd, IDirect3DDevice7* device, const char* const* names,
                             const char* const* alphaNames, const DDPIXELFORMAT* format,
                             int useD3DManagement, IDirectDrawSurface7** texture);
int D3DTTextureLoadColouredMIPMap(IDirectDraw7* dd, IDirect3DDevice7* device, const DDPIXELFORMAT* format,
                                  DWORD size, DWORD flags, IDirectDrawSurface7** texture);

// ---------------------------------------------------------------- building blocks

int AllocWorkingBitmap(int width, int height, BITMAP* out);
void FreeWorkingBitmap(BITMAP* bitmap);

// out->bmWidth/bmHeight give the wanted size (0 keeps the image's). Reads
// 1-, 4-, 8-, 16-, 24- and 32-bit images. When palette is given,
// *colourCount becomes 16 (4-bit image), 256 (8-bit) or 0 (any other).
int GetRGBBitmapFromBMP(const char* name, BITMAP* out, PALETTEENTRY* palette, int* colourCount);
int PaletteFromBitmap(HBITMAP bitmap, PALETTEENTRY* out);
int CopyPALBitmapToRGBBitmap(const BITMAP* src, const PALETTEENTRY* palette, BITMAP* dst);
int ResizeBitmap(const BITMAP* src, BITMAP* dst);

int CopyBitmapToRGBASurface(IDirectDrawSurface7* surface, const BITMAP* bitmap, const BITMAP* alpha);
int CopyBitmapToPALSurface(IDirectDrawSurface7* surface, const BITMAP* bitmap, const PALETTEENTRY* palette,
                           int count);
int CopyBitmapToLuminanceSurface(IDirectDrawSurface7* surface, const BITMAP* bitmap, const BITMAP* alpha);
int CopyBitmapToYUVSurface(IDirectDrawSurface7* surface, const BITMAP* bitmap);
int CopyBitmapToDXTSurface(IDirectDraw7* dd, IDirectDrawSurface7* surface, const BITMAP* bitmap,
                           const BITMAP* alpha);
