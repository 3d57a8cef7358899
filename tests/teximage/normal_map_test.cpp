// Height maps into normal maps, bump (du, dv, luminance) levels and raw
// height levels.
#include <gtest/gtest.h>

#include "files.h"
#include "platform/pixel_format.h"
#include "tools/normal_map.h"

using namespace teximage;
using textest::ReadArgb;

namespace {

// The bump fields of DDPIXELFORMAT share storage with the RGB bit count and colour masks, so
// dwFlags alone tells a reader that du, dv and luminance are meant. A zero luminance mask goes
// with leaving out DDPF_BUMPLUMINANCE, as kDuDv88 does.
DDPIXELFORMAT Bump(DWORD flags, DWORD bits, DWORD du, DWORD dv, DWORD lum) {
  DDPIXELFORMAT pf = {};
  pf.dwSize = sizeof(pf);
  pf.dwFlags = flags, pf.dwBumpBitCount = bits;
  pf.dwBumpDuBitMask = du, pf.dwBumpDvBitMask = dv, pf.dwBumpLuminanceBitMask = lum;
  return pf;
}

const DDPIXELFORMAT kDuDv88 = Bump(DDPF_BUMPDUDV, 16, 0xFF, 0xFF00, 0);
const DDPIXELFORMAT kDuDvL556 = Bump(DDPF_BUMPDUDV | DDPF_BUMPLUMINANCE, 16, 0x1F, 0x3E0, 0xFC00);
const DDPIXELFORMAT kDuDvL888 = Bump(DDPF_BUMPDUDV | DDPF_BUMPLUMINANCE, 24, 0xFF, 0xFF00, 0xFF0000);

// Multiplying by 0x010101 repeats the height in blue, green and red, so Grey(128) is 0x808080. The
// height must stay within 0 to 255, or it would carry into the next byte.
DWORD Grey(int h) { return 0x010101u * (DWORD)h; }

TEST(NormalMap, EncodesTheNormalOfTheHeightField) {
  struct Case {
    const char* what;
    int w, h;
    int (*height)(int x, int y);
    DWORD texel;  // 0x00RRGGBB of every texel: red nx, green ny, blue nz
  };
  // The expected bytes fit a height step of 128 as a slope of 1, with each component n stored as
  // 127.5 + 127.5 * n, fraction dropped. The step from 0 to 128 tilts the normal 45 degrees: nx =
  // -0.707 gives 37 (0x25) and ny = 0.707 gives 217 (0xD9). A step of 2 is a slope of 1/64, so nz
  // becomes 129 (0x81).
  const Case cases[] = {
      {"flat", 4, 4, [](int, int) { return 77; }, 0x7FFF7F},
      {"two columns 0 and 128, the last one backward", 2, 3, [](int x, int) { return x * 128; }, 0x25D97F},
      {"rising by 2 toward the bottom", 3, 5, [](int, int y) { return 2 * y; }, 0x7FFE81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bitmap heights(c.w, c.h, [&](int x, int y) { return Grey(c.height(x, y)); });
    BITMAP normals = {};
    ASSERT_EQ(1, NormalBitmapFromHeights(&heights.b, 1.0f, &normals));
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) {
        // The rows of the result are stored bottom-up, so image row y is found at row h - 1 - y.
        // Rows are stepped by bmWidthBytes because they may be padded, and each texel is three
        // bytes in the order blue, green, red.
        const BYTE* p = (const BYTE*)normals.bmBits + (size_t)(c.h - 1 - y) * normals.bmWidthBytes + 3 * x;
        EXPECT_EQ(c.texel, (DWORD)p[2] << 16 | (DWORD)p[1] << 8 | p[0]) << x << "," << y;
      }
    FreeWorkingBitmap(&normals);
  }
}

class HeightMaps : public textest::DeviceTest {
 protected:
  textest::ScratchDir dir;
  // Creates a system-memory texture that Texel can lock, and hands its only reference to the
  // caller, who must release it. The check is an EXPECT because a fatal gtest assertion cannot be
  // used in a function that returns a value.
  IDirectDrawSurface7* Surface(const DDPIXELFORMAT& pf, int w, int h) {
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = (DWORD)w, d.dwHeight = (DWORD)h, d.ddpfPixelFormat = pf;
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    IDirectDrawSurface7* s = nullptr;
    EXPECT_EQ(DD_OK, dd->CreateSurface(&d, &s, nullptr));
    return s;
  }
  // Bytes of texel (x, y) of a locked surface.
  static std::vector<BYTE> Texel(IDirectDrawSurface7* s, int x, int y, int bytes) {
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    s->Lock(nullptr, &d, DDLOCK_READONLY, nullptr);
    const BYTE* p = (const BYTE*)d.lpSurface + (size_t)y * d.lPitch + (size_t)x * bytes;
    // The bytes are copied before Unlock, since the surface pointer holds only while the surface
    // is locked.
    std::vector<BYTE> out(p, p + bytes);
    s->Unlock(nullptr);
    return out;
  }
};

TEST_F(HeightMaps, NormalMapTextureFromAFile) {
  ASSERT_EQ(1, D3DTTextureListFormats(device));
  WriteBmp24("h.bmp", 8, 4, [](int x, int) { return Grey(x % 2 ? 128 : 0); });
  // Both scales have to meet the same expectations, so a scale of 0 must act like 1 rather than
  // flatten the map.
  for (float scale : {1.0f, 0.0f}) {
    IDirectDrawSurface7* s = nullptr;
    DebugOutputOf([&] { ASSERT_EQ(1, D3DTTextureCreateNormalMapFromHeightMap(dd, "h.bmp", scale, &s)); });
    int w = 0, h = 0;
    std::vector<DWORD> got = ReadArgb(s, &w, &h);
    EXPECT_EQ(8, w);
    EXPECT_EQ(4, h);
    // Rising edges lean left (red 37), falling edges right; the last column looks back.
    EXPECT_NEAR(37, (int)(got[0] >> 16 & 0xFF), 4) << "scale " << scale;
    // Column 1 is 128 and its right neighbour 0, so the slope is -1 and red becomes 127.5 + 90.2,
    // which is 217.
    EXPECT_NEAR(217, (int)(got[1] >> 16 & 0xFF), 4);
    EXPECT_NEAR(37, (int)(got[7] >> 16 & 0xFF), 4);  // 128 after 0: rising like column 0
    s->Release();
  }
  // Starting from a pointer that is not null shows that the failing call itself clears the output.
  IDirectDrawSurface7* s = (IDirectDrawSurface7*)1;
  std::string said = DebugOutputOf([&] { EXPECT_EQ(0, D3DTTextureCreateNormalMapFromHeightMap(dd, "none.bmp", 1, &s)); });
  EXPECT_EQ(nullptr, s);
  EXPECT_TRUE(Has(said, "D3DTTextureCreateNormalMapFromHeightMap : Failed to read bitmap data\n"));
}

TEST_F(HeightMaps, BumpTexelsByLayout) {
  struct Case {
    const char* what;
    DDPIXELFORMAT pf;
    int height;
    std::vector<BYTE> texel;
  };
  // The texels are written low byte first. A flat field has du and dv 0, so only luminance remains
  // in 5-5-6: 63 << 10 is 0xFC00, stored as 00 FC, and 32 << 10 is 0x8000, stored as 00 80.
  const Case cases[] = {
      {"556 flat at 100: full luminance", kDuDvL556, 100, {0x00, 0xFC}},
      {"556 flat at 200: half luminance", kDuDvL556, 200, {0x00, 0x80}},
      {"888 flat at 120 is still below the threshold", kDuDvL888, 120, {0, 0, 255}},
      {"88 flat", kDuDv88, 200, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bitmap flat(4, 4, [&](int, int) { return Grey(c.height); });
    IDirectDrawSurface7* s = Surface(c.pf, 4, 4);
    ASSERT_EQ(1, CopyBitmapToBumpMapSurface(s, &flat.b));
    EXPECT_EQ(c.texel, Texel(s, 2, 1, (int)c.texel.size()));
    s->Release();
  }
}

TEST_F(HeightMaps, BumpDifferencesWrapAcrossAndStopAtTheBottom) {
  // Indexed by row first, so the left column holds 10 above 15. The values are chosen so that
  // differences of either sign occur.
  const int h[2][3] = {{10, 30, 70}, {15, 30, 100}};
  Bitmap heights(3, 2, [&](int x, int y) { return Grey(h[y][x]); });
  IDirectDrawSurface7* s = Surface(kDuDv88, 3, 2);
  ASSERT_EQ(1, CopyBitmapToBumpMapSurface(s, &heights.b));
  // Each difference is the texel minus its right neighbour, then minus the one below. They are
  // signed bytes: 10 - 30 is -20, stored as 236, and 10 - 15 is -5, stored as 251.
  EXPECT_EQ((std::vector<BYTE>{(BYTE)(10 - 30), (BYTE)(10 - 15)}), Texel(s, 0, 0, 2));
  EXPECT_EQ((std::vector<BYTE>{(BYTE)(70 - 10), (BYTE)(70 - 100)}), Texel(s, 2, 0, 2)) << "the last column wraps";
  EXPECT_EQ((std::vector<BYTE>{(BYTE)(100 - 15), 0}), Texel(s, 2, 1, 2)) << "the bottom row has dv 0";
  s->Release();
}

TEST_F(HeightMaps, RawHeightsOnlyIntoTwoByteDuDv) {
  // Green and blue carry different values so the test can tell which byte ends up in du and which
  // in dv. At (1, 1) blue is 50 + 3 and green is 10 + 1.
  Bitmap heights(2, 2, [](int x, int y) { return (DWORD)(x * 10 + y) << 8 | (DWORD)(x * 50 + y * 3); });
  IDirectDrawSurface7* s = Surface(kDuDv88, 2, 2);
  ASSERT_EQ(1, CopyBitmapToHeightMapSurface(s, &heights.b));
  EXPECT_EQ((std::vector<BYTE>{53, 11}), Texel(s, 1, 1, 2));  // blue byte, green byte
  s->Release();
  IDirectDrawSurface7* lum = Surface(kDuDvL556, 2, 2);
  // The texel is saved first so that the refused copy can be shown to leave the surface untouched.
  std::vector<BYTE> before = Texel(lum, 1, 1, 2);
  std::string said = DebugOutputOf([&] { EXPECT_EQ(0, CopyBitmapToHeightMapSurface(lum, &heights.b)); });
  EXPECT_TRUE(Has(said, "CopyBitmapToHeightMapSurface : Unknown bump map format\n"));
  EXPECT_EQ(before, Texel(lum, 1, 1, 2));
  lum->Release();
}

}  // namespace
