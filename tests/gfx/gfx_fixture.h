// Shared set-up of the graphics tests: a DirectDraw object, a 3D render
// target with a Z-buffer, a HAL device, and pixel read-back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <cstring>

#include "platform/d3d.h"
#include "platform/d3d_reference.h"
#include "tests/common/device_objects.h"

namespace gfxtest {

inline DDPIXELFORMAT Rgb(DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a) {
  DDPIXELFORMAT pf = {};
  pf.dwSize = sizeof(pf);
  pf.dwFlags = DDPF_RGB | (a ? DDPF_ALPHAPIXELS : 0);
  pf.dwRGBBitCount = bits;
  pf.dwRBitMask = r, pf.dwGBitMask = g, pf.dwBBitMask = b, pf.dwRGBAlphaBitMask = a;
  return pf;
}
inline DDPIXELFORMAT Argb8888() { return Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000); }
inline DDPIXELFORMAT Xrgb8888() { return Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0); }
inline DDPIXELFORMAT Rgb565() { return Rgb(16, 0xF800, 0x07E0, 0x001F, 0); }

inline DDPIXELFORMAT ZFormat(bool stencil) {
  DDPIXELFORMAT pf = {};
  pf.dwSize = sizeof(pf);
  pf.dwFlags = DDPF_ZBUFFER | (stencil ? DDPF_STENCILBUFFER : 0);
  pf.dwZBufferBitDepth = stencil ? 24 : 16;
  pf.dwStencilBitDepth = stencil ? 8 : 0;
  pf.dwZBitMask = stencil ? 0xFFFFFF00 : 0xFFFF;
  pf.dwStencilBitMask = stencil ? 0xFF : 0;
  return pf;
}

// One pre-transformed vertex with a diffuse colour and up to two
// coordinate sets (vertex format XYZRHW | DIFFUSE | SPECULAR | TEX2).
struct TlVertex {
  float x, y, z, rhw;
  DWORD diffuse, specular;
  float u0, v0, u1, v1;
};
const DWORD kTlFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

class GfxTest : public ::testing::Test, protected DeviceObjects {
 protected:
  static const int kSize = 64;

  void SetUp() override { Create(true, IID_IDirect3DHALDevice); }
  void TearDown() override { Destroy(); }

  void Create(bool stencil, const GUID& deviceGuid) {
    CreateDeviceObjects(kSize, kSize, Argb8888(), ZFormat(stencil), deviceGuid);
  }

  void Destroy() {
    ReleaseDeviceObjects();
  }

  // Colour of a pixel of a 32-bit surface (the render target by default).
  D3DCOLOR Pixel(int x, int y, IDirectDrawSurface7* s = nullptr) {
    if (!s) s = target;
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    EXPECT_EQ(DD_OK, s->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr));
    DWORD c = 0;
    if (d.lpSurface) memcpy(&c, (BYTE*)d.lpSurface + y * d.lPitch + x * 4, 4);
    s->Unlock(nullptr);
    return c;
  }

  // Draws a pre-transformed quad covering [x0, x1) x [y0, y1).
  void Quad(float x0, float y0, float x1, float y1, DWORD diffuse, DWORD specular = 0, float z = 0.5f) {
    TlVertex v[4] = {
        {x0 - 0.5f, y0 - 0.5f, z, 1, diffuse, specular, 0, 0, 0, 0},
        {x1 - 0.5f, y0 - 0.5f, z, 1, diffuse, specular, 1, 0, 1, 0},
        {x0 - 0.5f, y1 - 0.5f, z, 1, diffuse, specular, 0, 1, 0, 1},
        {x1 - 0.5f, y1 - 0.5f, z, 1, diffuse, specular, 1, 1, 1, 1},
    };
    ASSERT_EQ(D3D_OK, device->DrawPrimitive(D3DPT_TRIANGLESTRIP, kTlFvf, v, 4, 0));
  }

  // A texture of size x size texels (row by row) in a system-memory
  // surface, loaded into a video-memory texture.
  IDirectDrawSurface7* TextureFrom(const DWORD* texels, int size) {
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = d.dwHeight = (DWORD)size;
    d.ddpfPixelFormat = Argb8888();
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    IDirectDrawSurface7* sys = nullptr;
    EXPECT_EQ(DD_OK, dd->CreateSurface(&d, &sys, nullptr));
    DDSURFACEDESC2 l = {};
    l.dwSize = sizeof(l);
    EXPECT_EQ(DD_OK, sys->Lock(nullptr, &l, DDLOCK_WAIT, nullptr));
    for (int y = 0; y < size; y++) memcpy((BYTE*)l.lpSurface + y * l.lPitch, texels + y * size, 4 * (size_t)size);
    sys->Unlock(nullptr);
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | DDSCAPS_ALLOCONLOAD;
    IDirectDrawSurface7* tex = nullptr;
    EXPECT_EQ(DD_OK, dd->CreateSurface(&d, &tex, nullptr));
    EXPECT_EQ(D3D_OK, device->Load(tex, nullptr, sys, nullptr, 0));
    sys->Release();
    return tex;
  }

  IDirectDrawSurface7* SolidTexture(D3DCOLOR colour, int size = 4) {
    std::vector<DWORD> t((size_t)size * size, colour);
    return TextureFrom(t.data(), size);
  }
};

inline std::string Hex(DWORD v) {
  char b[16];
  snprintf(b, sizeof(b), "0x%08X", v);
  return b;
}

// Channels within a tolerance (2/255 by default).
inline ::testing::AssertionResult ColourNear(D3DCOLOR want, D3DCOLOR got, int tol = 2, bool alpha = true) {
  for (int s = 0; s < (alpha ? 32 : 24); s += 8) {
    int a = (int)((want >> s) & 0xFF), b = (int)((got >> s) & 0xFF);
    if (std::abs(a - b) > tol)
      return ::testing::AssertionFailure() << "want " << Hex(want) << " got " << Hex(got);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace gfxtest
