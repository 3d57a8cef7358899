// Internal to the BMP texture pipeline (bmp_texture.cpp, bmp_image.cpp,
// bmp_copy.cpp): the FourCC codes it fills by hand, the pixel addressing of
// 24-bit working bitmaps and the bitmap lookup by name.
#pragma once

#include "platform/d3d.h"
#include "platform/win32.h"
#include "tools/debug_output.h"

// ---------------------------------------------------------------- constants

static const DWORD kFourCC0888 = MAKEFOURCC('0', '8', '8', '8');
static const DWORD kFourCCYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
static const DWORD kFourCCUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');

// ---------------------------------------------------------------- helpers

static inline bool PowerOfTwo(long n) { return n > 0 && (n & (n - 1)) == 0; }

// Blue, green and red bytes of one pixel of a 24-bit working bitmap.
static inline BYTE* Pixel(const BITMAP* b, int x, int row) {
  return (BYTE*)b->bmBits + (size_t)row * b->bmWidthBytes + 3 * (size_t)x;
}

// A bitmap resource of the program, else a file of that name found the
// way the texture readers find files; null when neither exists.
HBITMAP LoadNamedBitmap(const char* name);
