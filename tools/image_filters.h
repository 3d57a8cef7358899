// Image filters of the texture readers. They work on working bitmaps:
// 24-bit pixels in the order blue, green, red, rows of bmWidthBytes bytes
// (padded to 4) stored bottom row first; an alpha bitmap of the same size
// carries each pixel's alpha in its third byte.
//
// Stateless: every buffer a routine needs is allocated for one call and
// freed before it returns. Diagnostics go to the debugger output, prefixed
// with the routine's name.
//
//   CreateNextMipmapLevel2x2   next level by a 2x2 box, alpha-weighted colours
//   CreateNextMipmapLevel4x4   next level by a (1 2 2 1)^2 weighted 4x4 filter
//   CreateFourierMipmapLevels  every level of a square texture from the spectrum of the image; 1/0
//   ApplyLowPassFilter         multiplies a spectrum by 1 - (f/cutoff)^order
//   RealFFT2D                  in-place 2-D real FFT (1 forward, -1 inverse, unscaled); 1/0
//   DitherBitmap               error diffusion for 555, 565 and 4444 targets
//   ComputeTransparentPixels   gives transparent pixels the colour of their visible neighbours
//   ColourQuantizer            palette of at most maxColours by variance splits; colour count or 0
//   MapBitmapToPalette         palette index per pixel with error diffusion
#pragma once

#include "platform/d3d.h"
#include "platform/win32.h"

// dst (and dstAlpha) must be allocated at max(1, w/2) x max(1, h/2) by the caller.
int CreateNextMipmapLevel2x2(const BITMAP* src, const BITMAP* srcAlpha, BITMAP* dst, BITMAP* dstAlpha);
int CreateNextMipmapLevel4x4(const BITMAP* src, const BITMAP* srcAlpha, BITMAP* dst, BITMAP* dstAlpha);
// The surface's top level must already be filled; writes levels 1 .. log2(size).
int CreateFourierMipmapLevels(IDirectDraw7* dd, IDirect3DDevice7* device, const BITMAP* image,
                              const BITMAP* alpha, IDirectDrawSurface7* surface, int order);
// spectrum: n rows of n floats (n/2 complex values); nyquist: 2n floats.
void ApplyLowPassFilter(float* spectrum, float* nyquist, int n, float cutoff, int order);
// data: rows x columns floats; nyquist: 2*rows floats.
int RealFFT2D(float* data, float* nyquist, int rows, int columns, int direction);
void DitherBitmap(int width, int height, const DDPIXELFORMAT* target, BYTE* pixels, BYTE* alphaPixels);
void ComputeTransparentPixels(BITMAP* image, const BITMAP* alpha);
int ColourQuantizer(const BITMAP* image, int maxColours, PALETTEENTRY* palette);
// indices: one byte per pixel, in the image's stored row order.
void MapBitmapToPalette(const BITMAP* image, const PALETTEENTRY* palette, int count, BYTE* indices);
