// Surfaces: lock pitches, blits with conversion and DXT, mip chains, cube
// faces, render to texture, flip chains, lost surfaces, device contexts,
// enumeration, and objects that are all freed again.
#include <vector>

#include "platform/win32.h"
#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

namespace {

// Holds the helpers for tests that make surfaces, fill them through Lock, move them with Blt or
// Load and read the result with Pixel or by drawing it. Surfaces from Make belong to the test,
// which releases them itself; a bound texture is first taken off the device, which holds its own
// reference. Texels written under a Lock are followed by Unlock before the surface is copied or
// drawn.
class Surfaces : public GfxTest {
 protected:
  // Returns a new surface whose reference belongs to the caller, or null after a recorded failure.
  // With mips at 0 the count is left out of the flags, and a MIPMAP | COMPLEX surface then gets
  // its full chain: 16x16 gives five levels.
  IDirectDrawSurface7* Make(DWORD w, DWORD h, const DDPIXELFORMAT& pf, DWORD caps, DWORD caps2 = 0, DWORD mips = 0) {
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | (mips ? DDSD_MIPMAPCOUNT : 0);
    d.dwWidth = w, d.dwHeight = h;
    d.dwMipMapCount = mips;
    d.ddpfPixelFormat = pf;
    d.ddsCaps.dwCaps = caps;
    d.ddsCaps.dwCaps2 = caps2;
    IDirectDrawSurface7* s = nullptr;
    // EXPECT and not ASSERT, because gtest's fatal checks return without a value and so compile
    // only in functions returning void.
    EXPECT_EQ(DD_OK, dd->CreateSurface(&d, &s, nullptr));
    return s;
  }
  static DDPIXELFORMAT FourCC(DWORD cc) {
    DDPIXELFORMAT pf = {};
    pf.dwSize = sizeof(pf);
    pf.dwFlags = DDPF_FOURCC;
    pf.dwFourCC = cc;
    return pf;
  }
  // Writes four bytes per texel, so it suits 32-bit formats; on a narrower one it could run past
  // the row.
  void Fill32(IDirectDrawSurface7* s, DWORD colour) {
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    ASSERT_EQ(DD_OK, s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
    // Rows are reached through lPitch, since a row may be longer than dwWidth * 4 bytes.
    for (DWORD y = 0; y < d.dwHeight; y++)
      for (DWORD x = 0; x < d.dwWidth; x++) memcpy((BYTE*)d.lpSurface + y * d.lPitch + x * 4, &colour, 4);
    s->Unlock(nullptr);
  }
};

TEST_F(Surfaces, LockGivesRealPitchesAndKeepsBytes) {
  DDPIXELFORMAT l8 = {};
  l8.dwSize = sizeof(l8);
  l8.dwFlags = DDPF_LUMINANCE;
  l8.dwLuminanceBitCount = 8;
  l8.dwLuminanceBitMask = 0xFF;
  struct Case {
    DDPIXELFORMAT pf;
    // Bytes in one texel, which makes w * bytes the least pitch a row can have: 17 texels of 24
    // bits need 51.
    int bytes;
  } cases[] = {{Rgb565(), 2}, {Rgb(16, 0x7C00, 0x3E0, 0x1F, 0x8000), 2}, {Rgb(16, 0xF00, 0xF0, 0xF, 0xF000), 2},
               {Argb8888(), 4}, {Xrgb8888(), 4}, {Rgb(24, 0xFF0000, 0xFF00, 0xFF, 0), 3}, {l8, 1}};
  for (const Case& c : cases)
    for (DWORD w : {1u, 3u, 17u}) {
      IDirectDrawSurface7* s = Make(w, 5, c.pf, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
      DDSURFACEDESC2 d = {};
      d.dwSize = sizeof(d);
      ASSERT_EQ(DD_OK, s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
      EXPECT_TRUE(d.dwFlags & DDSD_PITCH);
      EXPECT_GE(d.lPitch, (LONG)(w * c.bytes));
      EXPECT_EQ(w, d.dwWidth);
      // One lock at a time. The refused call gets the same d, whose lpSurface and lPitch the
      // memset below still uses, so a failed Lock must leave the description alone.
      EXPECT_EQ(DDERR_SURFACEBUSY, s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
      for (int y = 0; y < 5; y++) memset((BYTE*)d.lpSurface + y * d.lPitch, 0x30 + y, w * c.bytes);
      s->Unlock(nullptr);
      // The last column of rows 2 and 3. With a rectangle, lpSurface points at its top left texel
      // while lPitch remains that of the surface, so the bytes found are 0x32 and, one pitch on,
      // 0x33.
      RECT r = {(LONG)w - 1, 2, (LONG)w, 4};
      DDSURFACEDESC2 d2 = {};
      d2.dwSize = sizeof(d2);
      ASSERT_EQ(DD_OK, s->Lock(&r, &d2, DDLOCK_WAIT | DDLOCK_READONLY, nullptr));
      EXPECT_EQ(0x32, *(BYTE*)d2.lpSurface);
      EXPECT_EQ(0x33, *((BYTE*)d2.lpSurface + d2.lPitch));
      s->Unlock(nullptr);
      EXPECT_EQ(DDERR_NOTLOCKED, s->Unlock(nullptr));
      s->Release();
    }
  // Block formats report the linear size of their blocks.
  IDirectDrawSurface7* dxt = Make(8, 4, FourCC(FOURCC_DXT1), DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  ASSERT_EQ(DD_OK, dxt->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
  EXPECT_TRUE(d.dwFlags & DDSD_LINEARSIZE);
  // 8x4 texels are two blocks of 8 bytes each.
  EXPECT_EQ(16u, d.dwLinearSize);
  dxt->Unlock(nullptr);
  dxt->Release();
  IDirectDrawSurface7* dxt5 = Make(2, 2, FourCC(FOURCC_DXT5), DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
  ASSERT_EQ(DD_OK, dxt5->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
  // 2x2 still takes a whole 4x4 block, which is 16 bytes in DXT5.
  EXPECT_EQ(16u, d.dwLinearSize);
  dxt5->Unlock(nullptr);
  dxt5->Release();
}

TEST_F(Surfaces, BltConvertsStretchesFillsAndDecompresses) {
  IDirectDrawSurface7* src = Make(4, 4, Argb8888(), DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
  Fill32(src, 0xFF20C0F8);
  IDirectDrawSurface7* s565 = Make(8, 8, Rgb565(), DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
  IDirectDrawSurface7* back = Make(8, 8, Argb8888(), DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
  ASSERT_EQ(DD_OK, s565->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr));  // 4x4 stretched to 8x8
  ASSERT_EQ(DD_OK, back->Blt(nullptr, s565, nullptr, DDBLT_WAIT, nullptr));
  // Blue 0xF8 is 248, and 248 * 31 / 255 = 30.1. Rounded to 30 it comes back as 247, within the
  // tolerance; cutting off the low bits instead would give 31 and come back as 255, off by 7.
  EXPECT_TRUE(ColourNear(0xFF20C0F8, Pixel(7, 7, back), 4));
  DDBLTFX fx = {};
  fx.dwSize = sizeof(fx);
  fx.dwFillColor = 0x07E0;  // green in 565
  // Right and bottom are exclusive, so the fill covers columns and rows 2 and 3: (3, 3) is the
  // last texel inside and (1, 1) lies just outside. The source pointer is null because a colour
  // fill reads no surface.
  RECT r = {2, 2, 4, 4};
  ASSERT_EQ(DD_OK, s565->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
  ASSERT_EQ(DD_OK, back->Blt(nullptr, s565, nullptr, DDBLT_WAIT, nullptr));
  EXPECT_EQ(0xFF00FF00u, Pixel(3, 3, back));
  EXPECT_TRUE(ColourNear(0xFF20C0F8, Pixel(1, 1, back), 4));
  RECT bad = {0, 0, 9, 9};
  EXPECT_EQ(DDERR_INVALIDRECT, back->Blt(&bad, src, nullptr, DDBLT_WAIT, nullptr));
  // A known DXT1 block: colour 0 red, colour 1 blue, texels 0, 1, 2, 3.
  IDirectDrawSurface7* dxt = Make(4, 4, FourCC(FOURCC_DXT1), DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  ASSERT_EQ(DD_OK, dxt->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
  // End points are stored low byte first: 0xF800 is red and 0x001F blue. An index byte holds one
  // row, first texel in the lowest bits, so 0xE4 = 11 10 01 00 reads 0, 1, 2, 3. Colour 0 being
  // the larger selects the mode with two blended colours and no transparency.
  const BYTE block[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
  memcpy(d.lpSurface, block, 8);
  dxt->Unlock(nullptr);
  IDirectDrawSurface7* out = Make(4, 4, Argb8888(), DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
  ASSERT_EQ(DD_OK, out->Blt(nullptr, dxt, nullptr, DDBLT_WAIT, nullptr));
  EXPECT_EQ(0xFFFF0000u, Pixel(0, 0, out));
  EXPECT_EQ(0xFF0000FFu, Pixel(1, 0, out));
  // Index 2 is two thirds red and one third blue: 2 * 255 / 3 = 170 = 0xAA and 255 / 3 = 85 =
  // 0x55. Index 3 is the reverse.
  EXPECT_TRUE(ColourNear(0xFFAA0055, Pixel(2, 0, out), 1));
  EXPECT_TRUE(ColourNear(0xFF5500AA, Pixel(3, 0, out), 1));
  // And back into blocks: 32-bit to DXT1 and out again keeps the colours.
  IDirectDrawSurface7* dxt2 = Make(4, 4, FourCC(FOURCC_DXT1), DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
  ASSERT_EQ(DD_OK, dxt2->Blt(nullptr, out, nullptr, DDBLT_WAIT, nullptr));
  // Wipes the first decode, so that the colours read below have to come from dxt2.
  Fill32(out, 0);
  ASSERT_EQ(DD_OK, out->Blt(nullptr, dxt2, nullptr, DDBLT_WAIT, nullptr));
  EXPECT_TRUE(ColourNear(0xFFFF0000, Pixel(0, 0, out), 8));
  EXPECT_TRUE(ColourNear(0xFF0000FF, Pixel(1, 0, out), 8));
  for (IDirectDrawSurface7* s : {src, s565, back, dxt, out, dxt2}) s->Release();
}

TEST_F(Surfaces, EveryOfferedFormatRoundTripsThroughBlt) {
  DDPIXELFORMAT l8 = {}, a8l8 = {}, pal8 = {};
  l8.dwSize = a8l8.dwSize = pal8.dwSize = sizeof(DDPIXELFORMAT);
  l8.dwFlags = DDPF_LUMINANCE, l8.dwLuminanceBitCount = 8, l8.dwLuminanceBitMask = 0xFF;
  // Copied after l8 is complete, then widened to 16 bits: luminance in the low byte, alpha in the
  // high one.
  a8l8 = l8;
  a8l8.dwFlags |= DDPF_ALPHAPIXELS, a8l8.dwLuminanceBitCount = 16, a8l8.dwLuminanceAlphaBitMask = 0xFF00;
  pal8.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8, pal8.dwRGBBitCount = 8;
  struct Case {
    const char* name;
    DDPIXELFORMAT pf;
    // Largest difference allowed per channel. Four bits have steps of 17, so rounding is off by at
    // most 8; formats that lose nothing have 0.
    int tol;
    // alpha says whether alpha is compared, which is off for 1555 since one bit cannot hold 0xC0
    // or 0x40. grey says the format keeps a single luminance, so its input is made grey first.
    bool alpha, grey;
  } cases[] = {
      {"565", Rgb565(), 5, false, false},
      {"555", Rgb(16, 0x7C00, 0x3E0, 0x1F, 0), 5, false, false},
      {"1555", Rgb(16, 0x7C00, 0x3E0, 0x1F, 0x8000), 5, false, false},
      {"4444", Rgb(16, 0xF00, 0xF0, 0xF, 0xF000), 9, true, false},
      {"8888", Argb8888(), 0, true, false},
      {"X888", Xrgb8888(), 0, false, false},
      {"888", Rgb(24, 0xFF0000, 0xFF00, 0xFF, 0), 0, false, false},
      {"L8", l8, 0, false, true},
      {"A8L8", a8l8, 0, true, true},
      {"PAL8", pal8, 0, false, false},
      {"DXT1", FourCC(FOURCC_DXT1), 8, false, false},
      {"DXT3", FourCC(FOURCC_DXT3), 9, true, false},
      {"DXT5", FourCC(FOURCC_DXT5), 8, true, false},
  };
  // One colour per 4x4 block, so that block formats keep it too.
  const DWORD colours[4] = {0xC0F08010, 0x40204080, 0xFF00FF00, 0x8080C0FF};
  // The four test colours become palette entries 0 to 3, so they have exact matches and PAL8 can
  // be held to a tolerance of 0.
  PALETTEENTRY entries[256] = {};
  for (int i = 0; i < 4; i++)
    entries[i] = {(BYTE)RGBA_GETRED(colours[i]), (BYTE)RGBA_GETGREEN(colours[i]), (BYTE)RGBA_GETBLUE(colours[i]), 0};
  IDirectDrawPalette* palette = nullptr;
  ASSERT_EQ(DD_OK, dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &palette, nullptr));
  for (const Case& c : cases) {
    IDirectDrawSurface7* src = Make(8, 8, Argb8888(), DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
    IDirectDrawSurface7* mid = Make(8, 8, c.pf, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
    IDirectDrawSurface7* back = Make(8, 8, Argb8888(), DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
    // Both blits need the palette, one to find an index for a colour and one to turn it back, so
    // it is set before either.
    if (c.pf.dwFlags & DDPF_PALETTEINDEXED8) mid->SetPalette(palette);
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    ASSERT_EQ(DD_OK, src->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        DWORD col = colours[(y / 4) * 2 + x / 4];
        // Repeats the blue byte in the three colour channels: 0xC0F08010 becomes 0xC0101010. With
        // equal channels the weights used for luminance do not matter.
        if (c.grey) col = (col & 0xFF000000u) | (col & 0xFF) * 0x010101u;
        if (c.pf.dwFourCC == FOURCC_DXT1) col |= 0xFF000000u;  // below half alpha DXT1 texels turn transparent
        memcpy((BYTE*)d.lpSurface + y * d.lPitch + x * 4, &col, 4);
      }
    src->Unlock(nullptr);
    ASSERT_EQ(DD_OK, mid->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr)) << c.name;
    ASSERT_EQ(DD_OK, back->Blt(nullptr, mid, nullptr, DDBLT_WAIT, nullptr)) << c.name;
    for (int b = 0; b < 4; b++) {
      int x = (b % 2) * 4 + 1, y = (b / 2) * 4 + 2;
      // Must be changed in the same way as the source texels above, or the comparison is with a
      // colour that was not written.
      DWORD want = colours[b];
      if (c.grey) want = (want & 0xFF000000u) | (want & 0xFF) * 0x010101u;
      if (c.pf.dwFourCC == FOURCC_DXT1) want |= 0xFF000000u;
      EXPECT_TRUE(ColourNear(want, Pixel(x, y, src)));
      EXPECT_TRUE(ColourNear(want, Pixel(x, y, back), c.tol, c.alpha)) << c.name << " block " << b;
    }
    src->Release();
    mid->Release();
    back->Release();
  }
  palette->Release();
}

TEST_F(Surfaces, MipChainWalksDownAndSamplesTheRightLevel) {
  IDirectDrawSurface7* sys = Make(16, 16, Argb8888(), DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX);
  const DWORD colours[5] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF};
  IDirectDrawSurface7* level = sys;
  // The loop releases the level it leaves, and the first one is sys itself. This extra reference
  // is what it gives back there, so the test's own stays valid until the end.
  level->AddRef();
  int count = 0;
  for (;;) {
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    level->GetSurfaceDesc(&d);
    EXPECT_EQ(16u >> count, d.dwWidth);
    Fill32(level, colours[count]);
    count++;
    DDSCAPS2 caps = {DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
    IDirectDrawSurface7* next = nullptr;
    HRESULT hr = level->GetAttachedSurface(&caps, &next);
    level->Release();
    if (hr != DD_OK) {
      EXPECT_EQ(DDERR_NOTFOUND, hr);
      break;
    }
    level = next;
  }
  EXPECT_EQ(5, count);
  IDirectDrawSurface7* tex = Make(16, 16, Argb8888(), DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX);
  // The null point and rectangle ask for the whole surface, and the lower levels go along, as the
  // level 2 colour further down shows.
  ASSERT_EQ(D3D_OK, device->Load(tex, nullptr, sys, nullptr, 0));
  device->SetTexture(0, tex);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // POINT picks the nearest level and does not mix two, so the pixels can be compared exactly.
  device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_POINT);
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  Quad(0, 0, 4, 4, 0xFFFFFFFF);     // 16 texels on 4 pixels: level 2
  Quad(8, 8, 24, 24, 0xFFFFFFFF);   // 16 on 16: level 0
  EXPECT_EQ(colours[2], Pixel(1, 1));
  EXPECT_EQ(colours[0], Pixel(12, 12));
  // A source with a shorter chain: the levels it lacks are not sampled.
  IDirectDrawSurface7* shortSys = Make(16, 16, Argb8888(),
                                       DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX, 0, 2);
  Fill32(shortSys, colours[0]);
  DDSCAPS2 mc = {DDSCAPS_MIPMAP, 0, 0, 0};
  IDirectDrawSurface7* l1 = nullptr;
  ASSERT_EQ(DD_OK, shortSys->GetAttachedSurface(&mc, &l1));
  Fill32(l1, colours[1]);
  l1->Release();
  IDirectDrawSurface7* full = Make(16, 16, Argb8888(), DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX);
  ASSERT_EQ(D3D_OK, device->Load(full, nullptr, shortSys, nullptr, 0));
  device->SetTexture(0, full);
  Quad(0, 0, 1, 1, 0xFFFFFFFF);  // 16 texels on one pixel
  // One pixel for 16 texels asks for level 4. The source had levels 0 and 1, so sampling has to
  // stop at level 1, which is green, though the texture was created with a full chain.
  EXPECT_EQ(colours[1], Pixel(0, 0));
  device->SetTexture(0, nullptr);
  full->Release();
  shortSys->Release();
  tex->Release();
  sys->Release();
}

TEST_F(Surfaces, CompressedTexturesSampleAndAddressingWrapsOrClamps) {
  // DXT1 block: red / blue end points, left column red, the rest blue.
  IDirectDrawSurface7* sys = Make(4, 4, FourCC(FOURCC_DXT1), DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  ASSERT_EQ(DD_OK, sys->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
  // 0x54 = 01 01 01 00: the first texel of a row takes colour 0, red, and the other three take
  // colour 1, blue.
  const BYTE block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x54, 0x54, 0x54, 0x54};
  memcpy(d.lpSurface, block, 8);
  sys->Unlock(nullptr);
  IDirectDrawSurface7* tex = Make(4, 4, FourCC(FOURCC_DXT1), DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY);
  ASSERT_EQ(D3D_OK, device->Load(tex, nullptr, sys, nullptr, 0));
  device->SetTexture(0, tex);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  // Texture coordinates 0..2 over 32 pixels: each texel covers 4 pixels.
  TlVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                   {31.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 2, 0, 2, 0},
                   {-0.5f, 31.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0, 2, 0, 2},
                   {31.5f, 31.5f, 0.5f, 1, 0xFFFFFFFF, 0, 2, 2, 2, 2}};
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  ASSERT_EQ(D3D_OK, device->DrawPrimitive(D3DPT_TRIANGLESTRIP, kTlFvf, v, 4, 0));
  // Two repeats of 4 texels over 32 pixels: pixel 1 falls on texel 0, pixel 6 on texel 1, and
  // pixel 17 on texel 4, which wraps to 0.
  EXPECT_EQ(0xFFFF0000u, Pixel(1, 5));
  EXPECT_EQ(0xFF0000FFu, Pixel(6, 5));
  EXPECT_EQ(0xFFFF0000u, Pixel(17, 5));  // wrapped: the red column again
  device->SetTextureStageState(0, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
  {
    // A second device on another target comes and goes in between; the
    // first keeps its sampling state.
    IDirectDrawSurface7* other = Make(8, 8, Xrgb8888(), DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
    IDirect3DDevice7* second = nullptr;
    // CLAMP has been set on the first device but no draw has used it yet, so it must still take
    // effect after this device, with state of its own, has drawn and gone.
    ASSERT_EQ(D3D_OK, d3d->CreateDevice(IID_IDirect3DHALDevice, other, &second));
    second->SetTexture(0, tex);
    ASSERT_EQ(D3D_OK, second->DrawPrimitive(D3DPT_TRIANGLESTRIP, kTlFvf, v, 4, 0));
    second->Release();
    other->Release();
  }
  ASSERT_EQ(D3D_OK, device->DrawPrimitive(D3DPT_TRIANGLESTRIP, kTlFvf, v, 4, 0));
  EXPECT_EQ(0xFFFF0000u, Pixel(1, 5));
  // Texel 4 is now held at 3. The target is not cleared in between, so this pixel has to change
  // from red to blue.
  EXPECT_EQ(0xFF0000FFu, Pixel(17, 5));  // clamped: the last texel repeats
  device->SetTexture(0, nullptr);
  tex->Release();
  sys->Release();
}

TEST_F(Surfaces, PalettisedTexturesSampleThroughTheirPalette) {
  DDPIXELFORMAT pal8 = {};
  pal8.dwSize = sizeof(pal8);
  pal8.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
  pal8.dwRGBBitCount = 8;
  IDirectDrawSurface7* sys = Make(4, 4, pal8, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
  PALETTEENTRY entries[256] = {};
  // The colour sits in entry 7 and the texels hold 7; any other index would sample black.
  entries[7] = {0x20, 0x80, 0xE0, 0};
  IDirectDrawPalette* palette = nullptr;
  ASSERT_EQ(DD_OK, dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &palette, nullptr));
  ASSERT_EQ(DD_OK, sys->SetPalette(palette));
  IDirectDrawPalette* got = nullptr;
  ASSERT_EQ(DD_OK, sys->GetPalette(&got));
  EXPECT_EQ(palette, got);
  got->Release();
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  ASSERT_EQ(DD_OK, sys->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
  for (int y = 0; y < 4; y++) memset((BYTE*)d.lpSurface + y * d.lPitch, 7, 4);
  sys->Unlock(nullptr);
  IDirectDrawSurface7* tex = Make(4, 4, pal8, DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY);
  ASSERT_EQ(D3D_OK, device->Load(tex, nullptr, sys, nullptr, 0));  // takes the palette along
  device->SetTexture(0, tex);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  Quad(0, 0, 8, 8, 0xFFFFFFFF);
  EXPECT_EQ(0xFF2080E0u, Pixel(4, 4) | 0xFF000000u);
  // Changing the palette shows at the next draw, after draws that found it unchanged.
  Quad(0, 0, 8, 8, 0xFFFFFFFF);
  entries[7] = {0xFF, 0x00, 0x10, 0};
  // The change is made through the palette, not through tex, so the texture must share the palette
  // object it took in Load and not a copy of its entries. Red goes from 0x20 to 0xFF.
  ASSERT_EQ(DD_OK, palette->SetEntries(0, 0, 256, entries));
  Quad(0, 0, 8, 8, 0xFFFFFFFF);
  EXPECT_EQ(0xFFFF0010u, Pixel(4, 4) | 0xFF000000u);
  device->SetTexture(0, nullptr);
  tex->Release();
  sys->Release();
  palette->Release();
}

// Texels written as raw bytes sample as their colour and alpha, whether the
// format goes up as it is or converted; formats without alpha sample opaque
// whatever their unused bits hold. Rows are padded (3 texels wide), so the
// pitch differs from the width.
TEST_F(Surfaces, EveryTextureFormatSamplesItsColourAndAlpha) {
  DDPIXELFORMAT l8 = {}, a8l8 = {}, a8 = {};
  l8.dwSize = a8.dwSize = sizeof(l8);
  l8.dwFlags = DDPF_LUMINANCE, l8.dwLuminanceBitCount = 8, l8.dwLuminanceBitMask = 0xFF;
  a8l8 = l8;
  a8l8.dwFlags |= DDPF_ALPHAPIXELS, a8l8.dwLuminanceBitCount = 16, a8l8.dwLuminanceAlphaBitMask = 0xFF00;
  a8.dwFlags = DDPF_ALPHA, a8.dwAlphaBitDepth = 8;
  // raw is the texel as stored, low byte first; want is what sampling must return as ARGB. In
  // 4444, 0x84C0 widens digit by digit to 0x8844CC00. In 1555, 0x83E0 has the top bit and the five
  // green bits set, hence opaque green.
  struct Case {
    const char* name;
    DDPIXELFORMAT pf;
    int bytes;
    DWORD raw;
    DWORD want;
  } cases[] = {
      {"565", Rgb565(), 2, 0xF81F, 0xFFFF00FF},
      {"X555", Rgb(16, 0x7C00, 0x3E0, 0x1F, 0), 2, 0x001F, 0xFF0000FF},
      {"1555 clear", Rgb(16, 0x7C00, 0x3E0, 0x1F, 0x8000), 2, 0x7C00, 0x00FF0000},
      {"1555 set", Rgb(16, 0x7C00, 0x3E0, 0x1F, 0x8000), 2, 0x83E0, 0xFF00FF00},
      {"4444", Rgb(16, 0xF00, 0xF0, 0xF, 0xF000), 2, 0x84C0, 0x8844CC00},
      {"8888", Argb8888(), 4, 0x40102030, 0x40102030},
      {"X888", Xrgb8888(), 4, 0x00102030, 0xFF102030},
      {"888", Rgb(24, 0xFF0000, 0xFF00, 0xFF, 0), 3, 0x102030, 0xFF102030},
      {"L8", l8, 1, 0x80, 0xFF808080},
      {"A8L8", a8l8, 2, 0x4080, 0x40808080},
      {"A8", a8, 1, 0x40, 0x40000000},
  };
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  for (const Case& c : cases) {
    IDirectDrawSurface7* tex = Make(3, 3, c.pf, DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY);
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    ASSERT_EQ(DD_OK, tex->Lock(nullptr, &d, DDLOCK_WAIT, nullptr)) << c.name;
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 3; x++) memcpy((BYTE*)d.lpSurface + y * d.lPitch + x * c.bytes, &c.raw, (size_t)c.bytes);
    tex->Unlock(nullptr);
    device->SetTexture(0, tex);
    Quad(0, 0, 8, 8, 0xFFFFFFFF);
    EXPECT_TRUE(ColourNear(c.want, Pixel(4, 4))) << c.name;
    device->SetTexture(0, nullptr);
    tex->Release();
  }
}

// Matches the vertex format of the cube test: position with rhw, diffuse, and one texture
// coordinate of three components, a direction into the cube; 16 + 4 + 12 = 32 bytes. A field added
// or moved here has to be matched in fvf.
struct CubeVertex {
  float x, y, z, rhw;
  DWORD diffuse;
  float s, t, r;
};

TEST_F(Surfaces, CubeFacesAreAttachedAndSampled) {
  DWORD caps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_COMPLEX;
  IDirectDrawSurface7* sys = Make(4, 4, Argb8888(), caps, DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES);
  const DWORD colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  for (int f = 0; f < 6; f++) {
    IDirectDrawSurface7* face = sys;
    // The cube surface is itself the +X face; the other five are attached to it.
    // GetAttachedSurface adds a reference, so just those five are released.
    if (f) {
      // The face flags are consecutive bits in the order +X, -X, +Y, -Y, +Z, -Z, so shifting by f
      // picks face f, the same order as dirs.
      DDSCAPS2 c = {DDSCAPS_TEXTURE, DDSCAPS2_CUBEMAP | (DDSCAPS2_CUBEMAP_POSITIVEX << f), 0, 0};
      ASSERT_EQ(DD_OK, sys->GetAttachedSurface(&c, &face));
    }
    Fill32(face, colours[f]);
    if (f) face->Release();
  }
  IDirectDrawSurface7* tex = Make(4, 4, Argb8888(), DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | DDSCAPS_COMPLEX,
                                  DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES);
  ASSERT_EQ(D3D_OK, device->Load(tex, nullptr, sys, nullptr, DDSCAPS2_CUBEMAP_ALLFACES));
  device->SetTexture(0, tex);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  // The longest component picks the face. The 0.1 parts move the direction a little off the exact
  // centre while staying well away from the edges.
  const float dirs[6][3] = {{1, 0.1f, 0.1f}, {-1, 0.1f, 0.1f}, {0.1f, 1, 0.1f}, {0.1f, -1, 0.1f}, {0.1f, 0.1f, 1}, {0.1f, 0.1f, -1}};
  const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);
  for (int f = 0; f < 6; f++) {
    CubeVertex v[3];
    // The three corners share one direction, so the whole triangle samples a single spot of one
    // face.
    for (int i = 0; i < 3; i++) v[i] = {i == 1 ? 40.0f : 0.0f, i == 2 ? 40.0f : 0.0f, 0.5f, 1, 0xFFFFFFFF, dirs[f][0], dirs[f][1], dirs[f][2]};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(D3D_OK, device->DrawPrimitive(D3DPT_TRIANGLELIST, fvf, v, 3, 0));
    EXPECT_EQ(colours[f], Pixel(5, 5)) << "face " << f;
  }
  device->SetTexture(0, nullptr);
  tex->Release();
  sys->Release();
}

TEST_F(Surfaces, RenderToATextureThenSampleIt) {
  IDirectDrawSurface7* rt = Make(16, 16, Xrgb8888(), DDSCAPS_TEXTURE | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM);
  DDBLTFX fx = {};
  fx.dwSize = sizeof(fx);
  ASSERT_EQ(DD_OK, rt->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
  // Move the Z-buffer over as the render paths do, draw, and come back.
  IDirectDrawSurface7* old = nullptr;
  ASSERT_EQ(D3D_OK, device->GetRenderTarget(&old));
  DDSCAPS2 zc = {DDSCAPS_ZBUFFER, 0, 0, 0};
  IDirectDrawSurface7* z = nullptr;
  ASSERT_EQ(DD_OK, old->GetAttachedSurface(&zc, &z));
  // The Z-buffer moves in a fixed order: off the old target, onto the new one, then
  // SetRenderTarget, so that the device finds it there. The reference from GetAttachedSurface
  // keeps it alive while it is attached to neither.
  ASSERT_EQ(DD_OK, old->DeleteAttachedSurface(0, z));
  ASSERT_EQ(DD_OK, rt->AddAttachedSurface(z));
  ASSERT_EQ(D3D_OK, device->SetRenderTarget(rt, 0));
  // A viewport sized for the old, larger target would reach past 16x16.
  D3DVIEWPORT7 vp = {0, 0, 16, 16, 0, 1};
  ASSERT_EQ(D3D_OK, device->SetViewport(&vp));
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000080, 1.0f, 0);
  device->BeginScene();
  Quad(0, 0, 8, 16, 0xFFFFA000);
  device->EndScene();
  // The same steps back to the old target, with the viewport at full size again. rt stops being
  // the render target before it is bound as a texture.
  ASSERT_EQ(DD_OK, rt->DeleteAttachedSurface(0, z));
  ASSERT_EQ(DD_OK, old->AddAttachedSurface(z));
  ASSERT_EQ(D3D_OK, device->SetRenderTarget(old, 0));
  vp = {0, 0, kSize, kSize, 0, 1};
  device->SetViewport(&vp);
  z->Release();
  old->Release();
  device->SetTexture(0, rt);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  Quad(0, 0, 32, 32, 0xFFFFFFFF);
  // Two pixels per texel: pixel 4 reads texel 2 in the orange half, pixel 28 reads texel 14 in the
  // blue half.
  EXPECT_EQ(0xFFFFA000u, Pixel(4, 16));
  EXPECT_EQ(0xFF000080u, Pixel(28, 16));
  // The texture's own bytes show the rendering too.
  EXPECT_EQ(0xFFFFA000u, Pixel(1, 1, rt) | 0xFF000000u);
  device->SetTexture(0, nullptr);
  rt->Release();
}

TEST_F(Surfaces, FlipChainsAndLostSurfaces) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "SvGfxSurfaces";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "SvGfxSurfaces", "gfx", WS_OVERLAPPED, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, w);
  ASSERT_EQ(DD_OK, dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN));
  ASSERT_EQ(DD_OK, dd->SetDisplayMode(640, 480, 16, 0, 0));
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  // No size or format is given: the primary takes them from the display mode, which is therefore
  // set first.
  d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  d.dwBackBufferCount = 2;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
  IDirectDrawSurface7* front = nullptr;
  ASSERT_EQ(DD_OK, dd->CreateSurface(&d, &front, nullptr));
  IDirectDrawSurface7* again = nullptr;
  EXPECT_EQ(DDERR_PRIMARYSURFACEALREADYEXISTS, dd->CreateSurface(&d, &again, nullptr));
  DDSCAPS2 bc = {DDSCAPS_BACKBUFFER, 0, 0, 0};
  IDirectDrawSurface7 *back1 = nullptr, *back2 = nullptr;
  ASSERT_EQ(DD_OK, front->GetAttachedSurface(&bc, &back1));
  // The chain is linked, so the second back buffer is asked of the first, not of the front.
  ASSERT_EQ(DD_OK, back1->GetAttachedSurface(&bc, &back2));
  DDSURFACEDESC2 bd = {};
  bd.dwSize = sizeof(bd);
  back2->GetSurfaceDesc(&bd);
  EXPECT_EQ(640u, bd.dwWidth);
  EXPECT_EQ(16u, bd.ddpfPixelFormat.dwRGBBitCount);
  EXPECT_EQ(DD_OK, front->Flip(nullptr, DDFLIP_WAIT));
  EXPECT_EQ(DD_OK, front->Flip(nullptr, DDFLIP_WAIT | DDFLIP_NOVSYNC));
  // A mode change loses the video-memory surfaces, not system memory ones.
  IDirectDrawSurface7* sys = Make(4, 4, Argb8888(), DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
  EXPECT_EQ(DDERR_NOTFLIPPABLE, sys->Flip(nullptr, DDFLIP_WAIT));
  ASSERT_EQ(DD_OK, dd->SetDisplayMode(800, 600, 32, 0, 0));
  EXPECT_EQ(DDERR_SURFACELOST, front->IsLost());
  EXPECT_EQ(DDERR_SURFACELOST, target->IsLost());
  EXPECT_EQ(DD_OK, sys->IsLost());
  EXPECT_EQ(DDERR_SURFACELOST, target->Lock(nullptr, &bd, DDLOCK_WAIT, nullptr));
  EXPECT_EQ(DDERR_SURFACELOST, front->Flip(nullptr, DDFLIP_WAIT));
  // One Restore on the front buffer brings the chain along, as back1 shows. The fixture's target
  // is separate and needs its own call.
  EXPECT_EQ(DD_OK, front->Restore());
  EXPECT_EQ(DD_OK, front->IsLost());
  EXPECT_EQ(DD_OK, back1->IsLost());
  EXPECT_EQ(DD_OK, target->Restore());
  EXPECT_EQ(DD_OK, dd->TestCooperativeLevel());
  for (IDirectDrawSurface7* s : {back1, back2, front, sys}) s->Release();
  EXPECT_EQ(DD_OK, dd->SetCooperativeLevel(w, DDSCL_NORMAL));
  DestroyWindow(w);
}

TEST_F(Surfaces, DeviceContextsConvertBetweenFormats) {
  IDirectDrawSurface7* a = Make(8, 8, Argb8888(), DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
  IDirectDrawSurface7* b = Make(8, 8, Rgb565(), DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
  // 0xF8 >> 3 is 31, so red fills its five bits and 0xF800 is the exact 565 value, with no
  // rounding to allow for.
  Fill32(a, 0xFFF80000);
  HDC da = nullptr, db = nullptr;
  // Both contexts are open at once, one on each surface, because BitBlt reads from one and writes
  // to the other; GDI does the conversion.
  ASSERT_EQ(DD_OK, a->GetDC(&da));
  ASSERT_EQ(DD_OK, b->GetDC(&db));
  HDC twice = nullptr;
  EXPECT_EQ(DDERR_DCALREADYCREATED, a->GetDC(&twice));
  EXPECT_TRUE(BitBlt(db, 0, 0, 8, 8, da, 0, 0, SRCCOPY));
  // GetDC keeps a surface locked, so b's context goes back before the Lock below.
  EXPECT_EQ(DD_OK, a->ReleaseDC(da));
  EXPECT_EQ(DD_OK, b->ReleaseDC(db));
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  ASSERT_EQ(DD_OK, b->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr));
  EXPECT_EQ(0xF800, *(WORD*)d.lpSurface);
  b->Unlock(nullptr);
  a->Release();
  b->Release();
}

TEST_F(Surfaces, EnumerationCapsAndIdentity) {
  int drivers = 0;
  bool nullGuid = false;
  // The callbacks are plain function pointers and cannot capture, so results travel through the
  // void pointer. The mode, device and format lists below are filled the same way.
  struct Ctx {
    int* n;
    bool* null;
  } ctx = {&drivers, &nullGuid};
  ASSERT_EQ(DD_OK, DirectDrawEnumerateExA(
                       [](GUID* g, LPSTR desc, LPSTR, LPVOID c, HMONITOR) -> BOOL {
                         Ctx* x = (Ctx*)c;
                         (*x->n)++;
                         *x->null = g == nullptr && desc && desc[0];
                         return TRUE;
                       },
                       &ctx, DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES));
  EXPECT_EQ(1, drivers);
  EXPECT_TRUE(nullGuid);
  std::vector<std::pair<DWORD, DWORD>> modes;
  ASSERT_EQ(DD_OK, dd->EnumDisplayModes(0, nullptr, &modes, [](LPDDSURFACEDESC2 m, LPVOID c) -> HRESULT {
    ((std::vector<std::pair<DWORD, DWORD>>*)c)->push_back({m->dwWidth * 10000 + m->dwHeight, m->ddpfPixelFormat.dwRGBBitCount});
    return DDENUMRET_OK;
  }));
  bool has640x16 = false, has640x32 = false;
  for (auto& m : modes) {
    // Width and height are packed as width * 10000 + height: 640 * 10000 + 480 = 6400480.
    if (m.first == 6400480 && m.second == 16) has640x16 = true;
    if (m.first == 6400480 && m.second == 32) has640x32 = true;
  }
  EXPECT_TRUE(has640x16 && has640x32);
  DDCAPS hal = {}, hel = {};
  hal.dwSize = hel.dwSize = sizeof(DDCAPS);
  ASSERT_EQ(DD_OK, dd->GetCaps(&hal, &hel));
  EXPECT_TRUE(hal.dwCaps2 & DDCAPS2_CANRENDERWINDOWED);
  EXPECT_TRUE(hal.dwCaps2 & DDCAPS2_FLIPNOVSYNC);
  DDDEVICEIDENTIFIER2 id = {};
  ASSERT_EQ(DD_OK, dd->GetDeviceIdentifier(&id, 0));
  EXPECT_NE(0, id.szDriver[0]);
  EXPECT_NE(0, id.szDescription[0]);
  DDSCAPS2 tc = {DDSCAPS_TEXTURE, 0, 0, 0};
  DWORD total = 0, freeBefore = 0, freeAfter = 0;
  ASSERT_EQ(DD_OK, dd->GetAvailableVidMem(&tc, &total, &freeBefore));
  IDirectDrawSurface7* big = Make(256, 256, Argb8888(), DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY);
  dd->GetAvailableVidMem(&tc, &total, &freeAfter);
  EXPECT_GE(total, freeBefore);
  // The 256x256 texture holds 256 * 256 * 4 = 262144 bytes of texels, so free memory must go down
  // while it is alive.
  EXPECT_LT(freeAfter, freeBefore);
  big->Release();

  // Holds copies of name and description, so they can be read after the enumeration has returned.
  struct Dev {
    std::string name;
    D3DDEVICEDESC7 desc;
  };
  std::vector<Dev> devs;
  ASSERT_EQ(D3D_OK, d3d->EnumDevices([](LPSTR, LPSTR name, LPD3DDEVICEDESC7 d, LPVOID c) -> HRESULT {
    ((std::vector<Dev>*)c)->push_back({name, *d});
    return D3DENUMRET_OK;
  }, &devs));
  // The order counts, since the checks go by index: the RGB emulation first, then HAL, then
  // transform and lighting in hardware.
  ASSERT_EQ(3u, devs.size());
  EXPECT_EQ("RGB Emulation", devs[0].name);
  EXPECT_FALSE(devs[0].desc.dwTextureOpCaps & D3DTEXOPCAPS_DOTPRODUCT3);
  EXPECT_TRUE(devs[1].desc.deviceGUID == IID_IDirect3DHALDevice);
  EXPECT_TRUE(devs[1].desc.dwTextureOpCaps & D3DTEXOPCAPS_DOTPRODUCT3);
  EXPECT_TRUE(devs[2].desc.deviceGUID == IID_IDirect3DTnLHalDevice);
  EXPECT_TRUE(devs[2].desc.dwDevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
  EXPECT_EQ(8, devs[2].desc.wMaxTextureBlendStages);
  EXPECT_TRUE(devs[2].desc.dwDeviceRenderBitDepth & DDBD_16);
  EXPECT_TRUE(devs[2].desc.dwDeviceRenderBitDepth & DDBD_32);

  std::vector<DDPIXELFORMAT> z;
  ASSERT_EQ(D3D_OK, d3d->EnumZBufferFormats(IID_IDirect3DHALDevice, [](LPDDPIXELFORMAT f, LPVOID c) -> HRESULT {
    ((std::vector<DDPIXELFORMAT>*)c)->push_back(*f);
    return D3DENUMRET_OK;
  }, &z));
  ASSERT_EQ(3u, z.size());
  // Depth and stencil bits in one number: 1600 is 16 and none, 2408 is 24 and 8.
  EXPECT_EQ(1600u, z[0].dwZBufferBitDepth * 100 + z[0].dwStencilBitDepth);
  EXPECT_EQ(2408u, z[1].dwZBufferBitDepth * 100 + z[1].dwStencilBitDepth);
  EXPECT_TRUE(z[1].dwFlags & DDPF_STENCILBUFFER);
  EXPECT_EQ(3200u, z[2].dwZBufferBitDepth * 100 + z[2].dwStencilBitDepth);

  std::vector<DDPIXELFORMAT> tf;
  ASSERT_EQ(D3D_OK, device->EnumTextureFormats([](LPDDPIXELFORMAT f, LPVOID c) -> HRESULT {
    ((std::vector<DDPIXELFORMAT>*)c)->push_back(*f);
    return D3DENUMRET_OK;
  }, &tf));
  int dxt = 0, pal = 0, lum = 0;
  for (auto& f : tf) {
    dxt += (f.dwFlags & DDPF_FOURCC) != 0;
    pal += (f.dwFlags & DDPF_PALETTEINDEXED8) != 0;
    lum += (f.dwFlags & DDPF_LUMINANCE) != 0;
  }
  EXPECT_EQ(5, dxt);
  EXPECT_EQ(1, pal);
  EXPECT_GE(lum, 1);
  EXPECT_EQ(0xF800u, tf[0].dwRBitMask);  // 565 first, as the best 16-bit opaque format
}

// Lays out a stored description byte by byte and reads it with DDSurfaceDescFromBytes. The stored
// form has fixed offsets and 124 bytes, whereas DDSURFACEDESC2 contains a pointer and changes size
// with the build, so the bytes cannot simply be copied over it.
TEST(GfxHeaders, StoredSurfaceDescriptionReadsFieldByField) {
  BYTE b[124] = {};
  auto put = [&](int off, DWORD v) {
    // Lowest byte first: 8192 = 0x2000 is stored as 00 20 00 00.
    for (int i = 0; i < 4; i++) b[off + i] = (BYTE)(v >> (8 * i));
  };
  put(0, 124);
  put(4, DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT);
  put(8, 64);
  put(12, 128);
  // Offset 16 holds either pitch or linear size; the value is expected back although neither flag
  // is set at offset 4.
  put(16, 8192);
  put(24, 8);
  // The nested pixel format begins at 72 with its own size, 32, so the caps follow at 72 + 32 =
  // 104.
  put(72, 32);
  put(76, DDPF_FOURCC);
  put(80, FOURCC_DXT1);
  put(104, DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX);
  put(108, DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_POSITIVEX);
  DDSURFACEDESC2 d;
  DDSurfaceDescFromBytes(b, &d);
  // The size of the structure in memory, not necessarily the stored 124.
  EXPECT_EQ(sizeof(DDSURFACEDESC2), d.dwSize);
  EXPECT_EQ(64u, d.dwHeight);
  EXPECT_EQ(128u, d.dwWidth);
  EXPECT_EQ(8192u, d.dwLinearSize);
  EXPECT_EQ(8u, d.dwMipMapCount);
  EXPECT_EQ(FOURCC_DXT1, d.ddpfPixelFormat.dwFourCC);
  EXPECT_EQ((DWORD)(DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX), d.ddsCaps.dwCaps);
  EXPECT_EQ((DWORD)(DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_POSITIVEX), d.ddsCaps.dwCaps2);
  // d is not cleared before the call, so the function itself has to write this null.
  EXPECT_EQ(nullptr, d.lpSurface);
}

TEST(GfxObjects, CreateAndReleaseCycleFreesEverything) {
  // A baseline instead of zero, since other objects may be alive at this point.
  long long before = SvGfxGetCounters()->liveObjects;
  // Three rounds show that creation works again after a full release and that no objects pile up.
  for (int round = 0; round < 3; round++) {
    IDirectDraw7* dd = nullptr;
    ASSERT_EQ(DD_OK, DirectDrawCreateEx(nullptr, (void**)&dd, IID_IDirectDraw7, nullptr));
    dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = d.dwHeight = 32;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    IDirectDrawSurface7 *rt = nullptr, *zb = nullptr, *tex = nullptr;
    ASSERT_EQ(DD_OK, dd->CreateSurface(&d, &rt, nullptr));
    d.dwFlags |= DDSD_PIXELFORMAT;
    d.ddpfPixelFormat = ZFormat(true);
    d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER;
    ASSERT_EQ(DD_OK, dd->CreateSurface(&d, &zb, nullptr));
    ASSERT_EQ(DD_OK, rt->AddAttachedSurface(zb));
    d.ddpfPixelFormat = Argb8888();
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    ASSERT_EQ(DD_OK, dd->CreateSurface(&d, &tex, nullptr));
    IDirectDrawPalette* pal = nullptr;
    PALETTEENTRY entries[256] = {};
    ASSERT_EQ(DD_OK, dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &pal, nullptr));
    IDirectDrawClipper* clip = nullptr;
    ASSERT_EQ(DD_OK, dd->CreateClipper(0, &clip, nullptr));
    ASSERT_EQ(DD_OK, rt->SetClipper(clip));
    IDirect3D7* d3d = nullptr;
    ASSERT_EQ(DD_OK, dd->QueryInterface(IID_IDirect3D7, (void**)&d3d));
    IDirect3DDevice7* dev = nullptr;
    ASSERT_EQ(D3D_OK, d3d->CreateDevice(IID_IDirect3DHALDevice, rt, &dev));
    D3DVERTEXBUFFERDESC vd = {sizeof(vd), D3DVBCAPS_WRITEONLY, D3DFVF_XYZ | D3DFVF_DIFFUSE, 64};
    IDirect3DVertexBuffer7* vb = nullptr;
    ASSERT_EQ(D3D_OK, d3d->CreateVertexBuffer(&vd, &vb, 0));
    dev->SetTexture(0, tex);
    // Reference counts: the device holds the texture; releasing our own
    // reference leaves it alive until the device lets go.
    EXPECT_EQ(3u, tex->AddRef());
    // Of the three references, one is the test's, one the device's and one was just added.
    EXPECT_EQ(2u, tex->Release());
    DDSCAPS2 mc = {DDSCAPS_MIPMAP, 0, 0, 0};
    IDirectDrawSurface7* level1 = nullptr;
    ASSERT_EQ(DD_OK, tex->GetAttachedSurface(&mc, &level1));
    level1->Release();
    tex->Release();
    vb->Release();
    // The texture goes with the device, which by now holds the last reference to it.
    EXPECT_EQ(0u, dev->Release());
    EXPECT_EQ(0u, d3d->Release());
    // rt holds references to the clipper and the Z-buffer, so they are detached first; otherwise
    // their own Release would not return 0.
    rt->SetClipper(nullptr);
    EXPECT_EQ(0u, clip->Release());
    EXPECT_EQ(0u, pal->Release());
    rt->DeleteAttachedSurface(0, zb);
    EXPECT_EQ(0u, zb->Release());
    EXPECT_EQ(0u, rt->Release());
    EXPECT_EQ(0u, dd->Release());
    EXPECT_EQ(before, SvGfxGetCounters()->liveObjects);
  }
}

}  // namespace
