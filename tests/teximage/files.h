// BMP files for the pipeline tests: 24-bit files written from a colour
// function, ImageMagick conversions, and a scratch folder per test.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "tests/textures/tex_fixture.h"

namespace teximage {

// A bottom-up 24-bit BMP of w x h whose pixel (x, y from the top) is colour(x, y).
inline void WriteBmp24(const std::string& path, int w, int h, const ColourAt& colour) {
  int pitch = (w * 3 + 3) & ~3;
  std::vector<BYTE> f(54 + (size_t)pitch * h, 0);
  auto put32 = [&](size_t at, DWORD v) { memcpy(&f[at], &v, 4); };
  f[0] = 'B', f[1] = 'M';
  put32(2, (DWORD)f.size());
  put32(10, 54);
  put32(14, 40);
  put32(18, (DWORD)w);
  put32(22, (DWORD)h);
  f[26] = 1, f[28] = 24;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      DWORD c = colour(x, y);
      BYTE* p = &f[54 + (size_t)(h - 1 - y) * pitch + 3 * x];
      p[0] = (BYTE)c, p[1] = (BYTE)(c >> 8), p[2] = (BYTE)(c >> 16);
    }
  textest::WriteFile(path, f);
}

// A bottom-up 4- or 8-bit BMP of w x h with the given colour table
// (0x00RRGGBB) whose pixel (x, y from the top) is index(x, y); in a 4-bit
// row the left pixel is the high nibble.
inline void WriteBmpIndexed(const std::string& path, int bits, int w, int h, const std::vector<DWORD>& colours,
                            const std::function<int(int, int)>& index) {
  int pitch = ((w * bits + 7) / 8 + 3) & ~3, table = 4 * (int)colours.size(), offset = 54 + table;
  std::vector<BYTE> f((size_t)offset + (size_t)pitch * h, 0);
  auto put32 = [&](size_t at, DWORD v) { memcpy(&f[at], &v, 4); };
  f[0] = 'B', f[1] = 'M';
  put32(2, (DWORD)f.size());
  put32(10, (DWORD)offset);
  put32(14, 40);
  put32(18, (DWORD)w);
  put32(22, (DWORD)h);
  f[26] = 1, f[28] = (BYTE)bits;
  put32(46, (DWORD)colours.size());
  for (size_t i = 0; i < colours.size(); i++) put32(54 + 4 * i, colours[i]);  // blue, green, red, 0
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      BYTE* p = &f[(size_t)offset + (size_t)(h - 1 - y) * pitch];
      int i = index(x, y);
      if (bits == 8) p[x] = (BYTE)i;
      else p[x / 2] |= (BYTE)((x & 1) ? i & 15 : (i & 15) << 4);
    }
  textest::WriteFile(path, f);
}

// Texel (x, y) of an A8R8G8B8 read-back.
inline DWORD At(const std::vector<DWORD>& argb, int w, int x, int y) { return argb[(size_t)y * w + x]; }

}  // namespace teximage
