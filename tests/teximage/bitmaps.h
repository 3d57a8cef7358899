// Working bitmaps for the image tests: made from a colour function, read
// back by image coordinates (y from the top), freed by scope.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tools/bmp_texture.h"

namespace teximage {

// 0x00RRGGBB at image coordinates.
typedef std::function<DWORD(int x, int y)> ColourAt;

struct Bitmap {
  BITMAP b = {};
  Bitmap(int w, int h, const ColourAt& colour = nullptr) {
    EXPECT_TRUE(AllocWorkingBitmap(w, h, &b));
    if (colour)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) Set(x, y, colour(x, y));
  }
  ~Bitmap() { FreeWorkingBitmap(&b); }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  BYTE* At(int x, int y) const { return (BYTE*)b.bmBits + (size_t)(b.bmHeight - 1 - y) * b.bmWidthBytes + 3 * x; }
  void Set(int x, int y, DWORD c) {
    BYTE* p = At(x, y);
    p[0] = (BYTE)c, p[1] = (BYTE)(c >> 8), p[2] = (BYTE)(c >> 16);
  }
  DWORD Get(int x, int y) const {
    const BYTE* p = At(x, y);
    return (DWORD)p[2] << 16 | (DWORD)p[1] << 8 | p[0];
  }
  int Alpha(int x, int y) const { return At(x, y)[2]; }
};

// Debugger output of one call.
template <typename F>
std::string DebugOutputOf(F call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace teximage
