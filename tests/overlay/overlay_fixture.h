// Shared pieces of the overlay tests: the lines a window holds, the font
// resources as the tests read them, and a headless device whose render
// target can be read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d.h"
#include "platform/win32.h"
#include "tests/common/device_objects.h"
#include "tools/dedav3u.h"

namespace overlaytest {

// The visible lines of a window, as strings.
inline std::vector<std::string> Lines(unsigned id) {
  std::vector<std::string> out;
  const Dedav3UWindow* w = D3DTDedav3UGetWindow(id);
  if (!w) return out;
  for (unsigned i = 0; i < w->lineCount; i++) {
    const char* line = w->text + size_t(i) * w->rowLength;
    out.push_back(std::string(line, strnlen(line, w->rowLength)));
  }
  return out;
}

inline const BYTE* Resource(const char* name, DWORD* size) {
  HRSRC r = FindResourceA(nullptr, name, "FONT");
  *size = r ? SizeofResource(nullptr, r) : 0;
  return r ? (const BYTE*)LockResource(LoadResource(nullptr, r)) : nullptr;
}

// The font image and its glyph tables (large U, V, W, small U, V, W).
struct Font {
  const BYTE* image = nullptr;
  float tables[6][256] = {};
  bool Load() {
    DWORD n = 0, t = 0;
    image = Resource("DEDAV3U_FONT", &n);
    const BYTE* tab = Resource("DEDAV3U_GLYPHS", &t);
    if (!image || n != 65536 || !tab || t != sizeof(tables)) return false;
    memcpy(tables, tab, sizeof(tables));
    return true;
  }
  // Alpha of the font texture (white, alpha = top four bits of the
  // coverage) filtered bilinearly at (u, v) with clamped addressing, 0..1.
  float Alpha(float u, float v) const {
    float x = u * 256.0f - 0.5f, y = v * 256.0f - 0.5f;
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    float fx = x - x0, fy = y - y0, sum = 0.0f;
    for (int dy = 0; dy < 2; dy++)
      for (int dx = 0; dx < 2; dx++) {
        int tx = std::min(std::max(x0 + dx, 0), 255), ty = std::min(std::max(y0 + dy, 0), 255);
        float w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
        sum += w * float(image[ty * 256 + tx] >> 4) / 15.0f;
      }
    return sum;
  }
};

// A headless HAL device drawing into a width x height 32-bit target.
class OverlayDevice : public ::testing::Test, protected DeviceObjects {
 protected:
  int width = 0, height = 0;
  std::vector<DWORD> pixels;

  void TearDown() override {
    D3DTDedav3UReleaseTextures();
    D3DTDedav3UDeleteAllWindows();
    Destroy();
  }

  void Create(int w, int h, const GUID& guid = IID_IDirect3DHALDevice) {
    width = w, height = h;
    DDPIXELFORMAT argb = {}, z = {};
    argb.dwSize = z.dwSize = sizeof(DDPIXELFORMAT);
    argb.dwFlags = DDPF_RGB | DDPF_ALPHAPIXELS;
    argb.dwRGBBitCount = 32;
    argb.dwRBitMask = 0xFF0000, argb.dwGBitMask = 0xFF00, argb.dwBBitMask = 0xFF, argb.dwRGBAlphaBitMask = 0xFF000000;
    z.dwFlags = DDPF_ZBUFFER | DDPF_STENCILBUFFER;
    z.dwZBufferBitDepth = 24, z.dwStencilBitDepth = 8;
    z.dwZBitMask = 0xFFFFFF00, z.dwStencilBitMask = 0xFF;
    CreateDeviceObjects(w, h, argb, z, guid);
  }

  void Destroy() {
    ReleaseDeviceObjects();
  }

  void Clear(D3DCOLOR colour) {
    ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0));
  }

  // Copies the render target into `pixels` (0xAARRGGBB, row 0 first).
  void ReadBack() {
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    ASSERT_EQ(DD_OK, target->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr));
    pixels.resize(size_t(width) * height);
    for (int y = 0; y < height; y++) memcpy(&pixels[size_t(y) * width], (BYTE*)d.lpSurface + y * d.lPitch, 4 * size_t(width));
    target->Unlock(nullptr);
    // SANDVALE_OVERLAY_SHOTS=<folder> keeps every read-back as a PPM picture.
    if (const char* dir = getenv("SANDVALE_OVERLAY_SHOTS")) {
      static int shot = 0;
      std::string path = std::string(dir) + "/overlay" + std::to_string(shot++) + ".ppm";
      if (FILE* f = fopen(path.c_str(), "wb")) {
        fprintf(f, "P6 %d %d 255\n", width, height);
        for (DWORD p : pixels) fputc(int(p >> 16) & 0xFF, f), fputc(int(p >> 8) & 0xFF, f), fputc(int(p) & 0xFF, f);
        fclose(f);
      }
    }
  }
  DWORD At(int x, int y) const { return pixels[size_t(y) * width + x] & 0xFFFFFF; }
};

// Largest difference of the red, green and blue channels.
inline int ColourDistance(DWORD a, DWORD b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return d;
}

// Source colour blended over a destination with weight alpha (0..1).
inline DWORD Blend(DWORD src, DWORD dst, float alpha) {
  DWORD out = 0;
  for (int s = 0; s < 24; s += 8) {
    float c = float((src >> s) & 0xFF) * alpha + float((dst >> s) & 0xFF) * (1.0f - alpha);
    out |= DWORD(std::lround(c)) << s;
  }
  return out;
}

}  // namespace overlaytest
