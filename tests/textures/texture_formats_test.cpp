// The format table and its selectors, channel information, texture upload
// into the memory kinds the flags and device choose, restore after a lost
// surface, and the media file search.
#include "tools/texture_formats.h"

#include <cstring>
#include <string>

#include "tex_fixture.h"

using namespace textest;

namespace {

// Checks a texture tool library by driving its calls and comparing return values, surface contents
// and the text it prints on standard error. Formats enter one table held by the library, through a
// callback, and the selectors hand back pointers into it, so the tests name an entry by its index.
// That table outlives a single test, and each test that inspects it starts it again first. The
// upload tests build system-memory sources with a known colour per face and level, upload them,
// then read caps and texels back from the result. The last tests cover the file search and a real
// device's own list.
DDPIXELFORMAT Rgb(DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a = 0) { return MakeRgbFormat(bits, r, g, b, a); }
// The masks are given by position because DDPIXELFORMAT overlays them: m0 is red, luminance or
// bump du, m1 is green or bump dv, m2 is blue or bump luminance, and m3 is alpha for both RGB and
// luminance formats.
DDPIXELFORMAT Flagged(DWORD flags, DWORD fourCC = 0, DWORD bits = 0, DWORD m0 = 0, DWORD m1 = 0, DWORD m2 = 0,
                      DWORD m3 = 0) {
  DDPIXELFORMAT pf = {};
  pf.dwSize = sizeof(pf);
  pf.dwFlags = flags;
  pf.dwFourCC = fourCC;
  pf.dwRGBBitCount = bits;
  pf.dwRBitMask = m0, pf.dwGBitMask = m1, pf.dwBBitMask = m2, pf.dwRGBAlphaBitMask = m3;
  return pf;
}

const DDPIXELFORMAT k565 = Rgb(16, 0xF800, 0x07E0, 0x001F);
const DDPIXELFORMAT k555 = Rgb(16, 0x7C00, 0x03E0, 0x001F);
// Same colour masks as k555; only the alpha mask makes it a translucent format.
const DDPIXELFORMAT k1555 = Rgb(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
const DDPIXELFORMAT k4444 = Rgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000);
const DDPIXELFORMAT k8888 = Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
const DDPIXELFORMAT kX888 = Rgb(32, 0xFF0000, 0xFF00, 0xFF);
const DDPIXELFORMAT kPal8 = Flagged(DDPF_RGB | DDPF_PALETTEINDEXED8, 0, 8);

// Starts a table by hand: a failed enumeration, then formats fed to the
// callback as a device would.
void Table(std::initializer_list<DDPIXELFORMAT> formats) {
  // Captures cannot nest in googletest, so this one is closed before returning and the calling
  // test can open its own afterwards.
  testing::internal::CaptureStderr();
  // The null device makes the enumeration fail, which also drops whatever an earlier test left in
  // the table.
  D3DTTextureListFormats(nullptr);
  // The loop variable is a copy because the callback takes a pointer to a mutable format and the
  // constants above are const.
  for (DDPIXELFORMAT pf : formats) TextureFormatEnumCallback(&pf, nullptr);
  testing::internal::GetCapturedStderr();
}

// Compares addresses, not contents, so two equal formats in the table still give different
// indices. A null pointer or one from outside the table gives -1.
int IndexOf(const DDPIXELFORMAT* pf) {
  int count = 0;
  const TextureFormatEntry* t = D3DTTextureFormats(&count);
  for (int i = 0; i < count; i++)
    if (&t[i].pixelFormat == pf) return i;
  return -1;
}

TEST(TextureFormats, SelectorsBeforeEnumerationSayHowToStart) {
  testing::internal::CaptureStderr();
  // Besides returning 0, the failed listing puts the table in the state the selectors below must
  // complain about, whichever tests ran before.
  EXPECT_EQ(0, D3DTTextureListFormats(nullptr));
  std::string failed = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, failed.find("D3DTTextureListFormats : Enumeration of texture formats failed."));
  struct Case {
    const char* name;
    // Lambdas without captures convert to a plain function pointer, which lets selectors with
    // different parameters share one loop.
    DDPIXELFORMAT* (*call)();
  } cases[] = {
      {"D3DTTextureFormatARGB", [] { return D3DTTextureFormatARGB(0, 5, 6, 5); }},
      {"D3DTTextureBestOpaqueFormat", [] { return D3DTTextureBestOpaqueFormat(1); }},
      {"D3DTTextureBestTranslucentFormat", [] { return D3DTTextureBestTranslucentFormat(0); }},
      {"D3DTTexturePalettised8BitFormat", [] { return D3DTTexturePalettised8BitFormat(); }},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, c.call()) << c.name;
    std::string said = testing::internal::GetCapturedStderr();
    // Compares the whole output, so an additional line from a selector would fail as well.
    EXPECT_EQ(std::string(c.name) + " : Texture formats have not been enumerated yet.\nPlease call D3DTTextureListFormats().\n",
              said);
  }
}

TEST(TextureFormats, BestFormatsByBitCountWithEarliestTieAndLastPalette) {
  DDPIXELFORMAT second565 = k565, secondPal = kPal8, second4444 = k4444;
  second565.dwSize = second4444.dwSize = secondPal.dwSize = 33;  // told apart from the first
  // Indices used below: 0 is 555, 1 and 2 are 565, 3 is 1555, 4 and 5 are 4444, 6 and 7 are
  // palettised, 8 is 8888.
  Table({k555, k565, second565, k1555, k4444, second4444, kPal8, secondPal, k8888});
  EXPECT_EQ(1, IndexOf(D3DTTextureBestOpaqueFormat(1)));       // 565 beats 555, the first 565 wins
  // With 0 the search is for a deeper format than 16 bits; 8888 does not qualify because it has
  // alpha, so the 16-bit answer is returned.
  EXPECT_EQ(1, IndexOf(D3DTTextureBestOpaqueFormat(0)));       // no 24-bit opaque format listed
  EXPECT_EQ(4, IndexOf(D3DTTextureBestTranslucentFormat(1)));  // 4444 over 1555, first of two
  EXPECT_EQ(8, IndexOf(D3DTTextureBestTranslucentFormat(0)));  // 8888
  EXPECT_EQ(7, IndexOf(D3DTTexturePalettised8BitFormat()));    // the last one
  EXPECT_EQ(3, IndexOf(D3DTTextureFormatARGB(1, 5, 5, 5)));
  // Replaces the previous table, so index 1 is now the 32-bit format without alpha and the
  // fallback to 565 is no longer taken.
  Table({k565, kX888});
  EXPECT_EQ(1, IndexOf(D3DTTextureBestOpaqueFormat(0)));
  testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, D3DTTextureBestTranslucentFormat(0));
  EXPECT_EQ(nullptr, D3DTTexturePalettised8BitFormat());
  // kX888 has the same three colour masks but no alpha bits, so a request for 8 alpha bits must
  // not match it.
  EXPECT_EQ(nullptr, D3DTTextureFormatARGB(8, 8, 8, 8));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, said.find("D3DTTextureBestTranslucentFormat : No translucent format has been found\n"));
  EXPECT_NE(std::string::npos, said.find("D3DTTexturePalettised8BitFormat : No palettised format has been found\n"));
  EXPECT_NE(std::string::npos, said.find("D3DTTextureFormatARGB : Format has not been found\n"));
}

TEST(TextureFormats, EnumerationKeepsKnownKindsWithTheirLines) {
  struct Case {
    DDPIXELFORMAT pf;
    const char* line;  // null: skipped
    // Kinds other than RGB reuse these slots: luminance is counted as red, and bump du, dv and
    // luminance as red, green and blue. The 556 masks 0x1F, 0x3E0 and 0xFC00 have 5, 5 and 6 set
    // bits, giving {5, 5, 6, 0}.
    BYTE bits[4];      // r, g, b, a as stored
  } cases[] = {
      {k565, "Enumerated texture Format : 565\n", {5, 6, 5, 0}},
      {k4444, "Enumerated texture Format : 4444\n", {4, 4, 4, 4}},
      {kPal8, "Enumerated texture Format : 8-bit Palettised\n", {0, 0, 0, 0}},
      {Flagged(DDPF_RGB | DDPF_PALETTEINDEXED4, 0, 4), "Enumerated texture Format : 4-bit Palettised\n", {0, 0, 0, 0}},
      {Flagged(DDPF_LUMINANCE, 0, 8, 0xFF), "Enumerated texture Format : Luminance 8\n", {8, 0, 0, 0}},
      {Flagged(DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 0, 16, 0xFF, 0, 0, 0xFF00),
       "Enumerated texture Format : Luminance 88\n", {8, 0, 0, 8}},
      {Flagged(DDPF_BUMPDUDV, 0, 16, 0xFF, 0xFF00), "Enumerated texture Format : BumpMap 88\n", {8, 8, 0, 0}},
      {Flagged(DDPF_BUMPDUDV | DDPF_BUMPLUMINANCE, 0, 16, 0x1F, 0x3E0, 0xFC00),
       "Enumerated texture Format : BumpMap 556\n", {5, 5, 6, 0}},
      {Flagged(DDPF_FOURCC, FOURCC_DXT3), "Enumerated texture Format : FOURCC DXT3 compressed format\n", {0, 0, 0, 0}},
      {Flagged(DDPF_FOURCC, MAKEFOURCC('U', 'Y', 'V', 'Y')), "Enumerated texture Format : FOURCC UYVY YUV format\n",
       {0, 0, 0, 0}},
      {Flagged(DDPF_FOURCC, MAKEFOURCC('A', 'T', 'I', '2')), nullptr, {}},
      {Flagged(DDPF_RGB | DDPF_PALETTEINDEXED1, 0, 1), nullptr, {}},
      {Flagged(DDPF_RGB | DDPF_PALETTEINDEXED2, 0, 2), nullptr, {}},
      {Flagged(DDPF_RGB | DDPF_PALETTEINDEXEDTO8, 0, 8), nullptr, {}},
      {Flagged(DDPF_RGB | DDPF_COMPRESSED, 0, 16), nullptr, {}},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty table, so its format either becomes entry 0 or leaves no
    // entry at all.
    Table({});
    DDPIXELFORMAT pf = c.pf;
    testing::internal::CaptureStderr();
    // Skipped formats must also return D3DENUMRET_OK; a cancel result would end a real enumeration
    // before the remaining formats were seen.
    EXPECT_EQ(D3DENUMRET_OK, TextureFormatEnumCallback(&pf, nullptr));
    std::string said = testing::internal::GetCapturedStderr();
    int count = 0;
    const TextureFormatEntry* t = D3DTTextureFormats(&count);
    if (!c.line) {
      // An empty table may be reported as zero or as a negative count; both are accepted.
      EXPECT_LE(count, 0) << std::hex << c.pf.dwFlags;
      continue;
    }
    // Stops the test here on a wrong count, because the checks below read entry 0.
    ASSERT_EQ(1, count) << c.line;
    EXPECT_EQ(c.line, said);
    // The entry must hold the complete structure, including the size, flags and fields its kind
    // does not use.
    EXPECT_EQ(0, memcmp(&t[0].pixelFormat, &c.pf, sizeof(DDPIXELFORMAT)));
    EXPECT_EQ(1, t[0].valid);
    BYTE got[4] = {t[0].redBits, t[0].greenBits, t[0].blueBits, t[0].alphaBits};
    EXPECT_EQ(0, memcmp(got, c.bits, 4)) << c.line;
  }
}

TEST(TextureFormats, TableHoldsThirtyAndSaysSoForEachExtra) {
  Table({});
  testing::internal::CaptureStderr();
  // All 32 formats are equal and each still takes a slot, so duplicates are not merged. The first
  // 30 fill the table and the last two are refused.
  for (int i = 0; i < 32; i++) {
    DDPIXELFORMAT pf = k565;
    TextureFormatEnumCallback(&pf, nullptr);
  }
  std::string said = testing::internal::GetCapturedStderr();
  int count = 0;
  D3DTTextureFormats(&count);
  EXPECT_EQ(30, count);
  size_t first = said.find("Maximum number of texture formats reached (30)\n");
  ASSERT_NE(std::string::npos, first);
  size_t second = said.find("Maximum number of texture formats reached (30)\n", first + 1);
  ASSERT_NE(std::string::npos, second);
  // Two messages have been found by now; a third would mean a format was refused although there
  // was room.
  EXPECT_EQ(std::string::npos, said.find("Maximum", second + 1));
}

TEST(TextureFormats, PixelFormatInfo) {
  struct Case {
    DDPIXELFORMAT pf;
    // Shift is the position of the mask's lowest set bit and loss is 8 minus the bit count. Red of
    // 565 is 0xF800: 5 bits, shift 11, loss 3. An absent channel gives 0 for all three, so its
    // loss is 0 and not 8.
    BYTE bits[4], shift[4], loss[4];
  } cases[] = {
      {k565, {5, 6, 5, 0}, {11, 5, 0, 0}, {3, 2, 3, 0}},
      {k1555, {5, 5, 5, 1}, {10, 5, 0, 15}, {3, 3, 3, 7}},
      {k8888, {8, 8, 8, 8}, {16, 8, 0, 24}, {0, 0, 0, 0}},
      // An alpha mask without DDPF_ALPHAPIXELS does not count.
      {Flagged(DDPF_RGB, 0, 16, 0x0F00, 0xF0, 0xF, 0xF000), {4, 4, 4, 0}, {8, 4, 0, 0}, {4, 4, 4, 0}},
  };
  for (const Case& c : cases) {
    // Filled with 99, which no case expects, so an output the function forgets to write shows up,
    // even where the right answer is 0.
    BYTE b[4] = {99, 99, 99, 99}, s[4] = {99, 99, 99, 99}, l[4] = {99, 99, 99, 99};
    GetPixelFormatInfo(&c.pf, &b[0], &b[1], &b[2], &b[3], &s[0], &s[1], &s[2], &s[3], &l[0], &l[1], &l[2], &l[3]);
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(c.bits[i], b[i]) << "channel " << i << " of " << std::hex << c.pf.dwRBitMask;
      EXPECT_EQ(c.shift[i], s[i]) << "channel " << i << " of " << std::hex << c.pf.dwRBitMask;
      EXPECT_EQ(c.loss[i], l[i]) << "channel " << i << " of " << std::hex << c.pf.dwRBitMask;
    }
  }
  // Null outputs are skipped; a null format only says so.
  BYTE red = 0;
  // Asks for the red bit count alone, with null for the other eleven outputs.
  GetPixelFormatInfo(&k565, &red, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
  EXPECT_EQ(5, red);
  testing::internal::CaptureStderr();
  GetPixelFormatInfo(nullptr, &red, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
  EXPECT_EQ("GetPixelFormatInfo : PixelFormat pointer is NULL\n", testing::internal::GetCapturedStderr());
}

// ---------------------------------------------------------------- upload

class Upload : public DeviceTest {
 protected:
  // A system-memory source: `levels` mip levels (1: none) or a cube with
  // the given faces; level l of face f is filled with Colour(f, l).
  static DWORD Colour(int face, int level) { return 0xFF000000u | (DWORD)(face * 40) << 16 | (DWORD)(level * 50) << 8 | 0x21; }

  // Returns a surface the caller must release, or null if creation fails. The cube flag is added
  // here, so cubeFaces carries face bits only.
  IDirectDrawSurface7* Source(int size, int levels, DWORD cubeFaces = 0, DDPIXELFORMAT pf = k8888) {
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = d.dwHeight = (DWORD)size;
    d.ddpfPixelFormat = pf;
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    // The levels are attached surfaces created together with the top one, which is why the chain
    // needs the complex flag as well as the count.
    if (levels > 1) {
      d.dwFlags |= DDSD_MIPMAPCOUNT;
      d.dwMipMapCount = (DWORD)levels;
      d.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    }
    if (cubeFaces) {
      d.ddsCaps.dwCaps |= DDSCAPS_COMPLEX;
      d.ddsCaps.dwCaps2 = DDSCAPS2_CUBEMAP | cubeFaces;
    }
    IDirectDrawSurface7* s = nullptr;
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and the null is handed to the caller.
    EXPECT_EQ(DD_OK, dd->CreateSurface(&d, &s, nullptr));
    if (!s) return nullptr;
    // Tries all six faces; Face answers null for those the surface lacks, and a plain texture has
    // only face 0.
    for (int f = 0; f < 6; f++) {
      IDirectDrawSurface7* face = Face(s, f, cubeFaces != 0);
      if (!face) continue;
      int l = 0;
      // Levels come largest first, so l counts up from 0 in step with the mip level.
      for (IDirectDrawSurface7* level : Levels(face)) Fill(level, Colour(f, l++));
      face->Release();
    }
    return s;
  }

  // Returns a reference the caller must release, also when the result is the surface itself; null
  // means there is no such face.
  static IDirectDrawSurface7* Face(IDirectDrawSurface7* s, int f, bool cube) {
    if (!cube) {
      if (f) return nullptr;
      s->AddRef();
      return s;
    }
    // The face flags are consecutive bits in the order +X, -X, +Y, -Y, +Z, -Z, so shifting by f
    // selects the face: f = 5 gives -Z.
    DDSCAPS2 caps = {DDSCAPS_TEXTURE, DDSCAPS2_CUBEMAP | (DDSCAPS2_CUBEMAP_POSITIVEX << f), 0, 0};
    IDirectDrawSurface7* face = nullptr;
    // The surface created for a cube is its +X face, so it is returned directly and not looked up
    // among its own attachments. This holds only for cubes that include +X.
    if (f == 0) {
      s->AddRef();
      return s;
    }
    return SUCCEEDED(s->GetAttachedSurface(&caps, &face)) ? face : nullptr;
  }

  static void Fill(IDirectDrawSurface7* s, DWORD argb) {
    DDBLTFX fx = {};
    fx.dwSize = sizeof(fx);
    DDPIXELFORMAT pf = {};
    pf.dwSize = sizeof(pf);
    s->GetPixelFormat(&pf);
    PixelFormat f;
    PixelFormatFromDD(pf, &f);
    // The fill colour of a blit is a raw pixel value, so the ARGB colour is first packed into the
    // surface's own format.
    fx.dwFillColor = PixelPack(f, argb, nullptr);
    EXPECT_EQ(DD_OK, s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
  }

  static DDSCAPS2 Caps(IDirectDrawSurface7* s) {
    DDSCAPS2 c = {};
    s->GetCaps(&c);
    return c;
  }
};

TEST_F(Upload, PlacementFollowsFlagsAndDevice) {
  struct Case {
    DWORD flags;
    DWORD caps, caps2;  // expected among the texture's caps
    const char* said;   // expected in the output, or null
    bool loadedLine;
  } cases[] = {
      {0, DDSCAPS_VIDEOMEMORY, 0, nullptr, true},
      {D3DTTF_D3DMANAGED, 0, DDSCAPS2_D3DTEXTUREMANAGE, nullptr, true},
      {D3DTTF_MANAGED | D3DTTF_D3DMANAGED, 0, DDSCAPS2_TEXTUREMANAGE, nullptr, true},
      {D3DTTF_D3DMANAGED | D3DTTF_AGP, 0, DDSCAPS2_D3DTEXTUREMANAGE,
       "D3DTTextureUpload : Cannot force AGP texturing when texture management is used\n", true},
  };
  IDirectDrawSurface7* src = Source(8, 1);
  ASSERT_NE(nullptr, src);
  for (const Case& c : cases) {
    IDirectDrawSurface7* tex = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, D3DTTextureUpload(dd, device, src, c.flags, &tex)) << c.flags;
    std::string said = testing::internal::GetCapturedStderr();
    DDSCAPS2 caps = Caps(tex);
    // Only the expected bits are compared, so a row with caps 0 passes here whatever memory was
    // chosen; caps2 decides those rows.
    EXPECT_EQ(c.caps, caps.dwCaps & c.caps) << std::hex << c.flags;
    // Both management bits are compared, not just the expected one. Flags 0 must set neither, and
    // with both managed flags given, only DDSCAPS2_TEXTUREMANAGE may appear.
    EXPECT_EQ(c.caps2, caps.dwCaps2 & (DDSCAPS2_TEXTUREMANAGE | DDSCAPS2_D3DTEXTUREMANAGE)) << std::hex << c.flags;
    if (c.said) {
      EXPECT_NE(std::string::npos, said.find(c.said)) << said;
    }
    // The report says LOCAL VIDEO for managed textures too, and for the row whose AGP request is
    // turned down but still uploads.
    EXPECT_EQ(c.loadedLine, said.find("D3DTTextureUpload : Texture loaded in LOCAL VIDEO memory (") != std::string::npos)
        << said;
    EXPECT_EQ(Colour(0, 0), ReadArgb(tex)[0]);
    tex->Release();
  }
  src->Release();
  // Starts as a non-null dummy to show that a failed upload overwrites the caller's pointer with
  // null.
  IDirectDrawSurface7* tex = (IDirectDrawSurface7*)1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, D3DTTextureUpload(dd, device, nullptr, 0, &tex));
  EXPECT_EQ("D3DTTextureUpload : Bad parameters\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(nullptr, tex);
}

// A device that can texture from AGP memory gets it when asked; one that
// can texture from no memory gets nothing.
TEST_F(Upload, AgpPlacementAndDevicesThatCannotTexture) {
  IDirectDrawSurface7* src = Source(8, 1);
  // Wraps the fixture's device and adds the AGP bit to the description it reports, so the
  // placement choice can be tested whatever the real device offers.
  CapsDevice agp(device, [](D3DDEVICEDESC7* d) { d->dwDevCaps |= D3DDEVCAPS_TEXTURENONLOCALVIDMEM; });
  IDirectDrawSurface7* tex = nullptr;
  testing::internal::CaptureStderr();
  ASSERT_EQ(1, D3DTTextureUpload(dd, &agp, src, D3DTTF_AGP, &tex));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Caps(tex).dwCaps & DDSCAPS_NONLOCALVIDMEM);
  EXPECT_NE(std::string::npos, said.find("D3DTTextureUpload : Texture loaded in AGP memory (")) << said;
  tex->Release();
  // Removes both the system and the video memory bits; clearing one alone would leave a kind of
  // memory to texture from.
  CapsDevice none(device, [](D3DDEVICEDESC7* d) {
    d->dwDevCaps &= ~(D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY);
  });
  tex = (IDirectDrawSurface7*)1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, D3DTTextureUpload(dd, &none, src, 0, &tex));
  EXPECT_EQ("D3D device does not support texturing\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(nullptr, tex);
  src->Release();
}

TEST_F(Upload, SoftwareDeviceTexturesFromSystemMemoryWithoutReport) {
  // The fixture has already created its usual device, which must go before the software one takes
  // its place.
  Destroy();
  Create(IID_IDirect3DRGBDevice);
  IDirectDrawSurface7* src = Source(8, 1);
  IDirectDrawSurface7* tex = nullptr;
  testing::internal::CaptureStderr();
  ASSERT_EQ(1, D3DTTextureUpload(dd, device, src, D3DTTF_D3DMANAGED, &tex));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Caps(tex).dwCaps & DDSCAPS_SYSTEMMEMORY);
  // The managed flag was passed above but must have no effect on a software device.
  EXPECT_FALSE(Caps(tex).dwCaps2 & DDSCAPS2_D3DTEXTUREMANAGE);
  EXPECT_EQ(std::string::npos, said.find("Texture loaded")) << said;
  tex->Release();
  src->Release();
}

TEST_F(Upload, MipLevelsCubeFacesAndPaletteArriveWhole) {
  // Full chain of an 16x16 image.
  IDirectDrawSurface7* mip = Source(16, 5);
  IDirectDrawSurface7* tex = nullptr;
  // This capture stays open across all three parts of the test and is closed at the very end.
  testing::internal::CaptureStderr();
  ASSERT_EQ(1, D3DTTextureUpload(dd, device, mip, 0, &tex));
  std::vector<IDirectDrawSurface7*> levels = Levels(tex);
  ASSERT_EQ(5u, levels.size());
  // Every level has its own colour, so a missing or swapped level is noticed: level 2 has green
  // 100, giving 0xFF006421.
  for (int l = 0; l < 5; l++) EXPECT_EQ(Colour(0, l), ReadArgb(levels[l]).back()) << "level " << l;
  tex->Release();
  mip->Release();

  // A cube with five faces (no -Z): the texture has exactly those.
  DWORD five = DDSCAPS2_CUBEMAP_ALLFACES & ~DDSCAPS2_CUBEMAP_NEGATIVEZ;
  IDirectDrawSurface7* cube = Source(8, 4, five);
  ASSERT_EQ(1, D3DTTextureUpload(dd, device, cube, D3DTTF_D3DMANAGED, &tex));
  EXPECT_TRUE(Caps(tex).dwCaps2 & DDSCAPS2_CUBEMAP);
  for (int f = 0; f < 6; f++) {
    IDirectDrawSurface7* face = Face(tex, f, true);
    if (f == 5) {
      // Face 5 is the -Z left out of the source; the upload must not add it to complete the cube.
      EXPECT_EQ(nullptr, face);
      continue;
    }
    ASSERT_NE(nullptr, face) << "face " << f;
    std::vector<IDirectDrawSurface7*> fl = Levels(face);
    ASSERT_EQ(4u, fl.size());
    // Face and level both enter the colour: face 2, level 3 has red 80 and green 150, so
    // 0xFF509621.
    for (int l = 0; l < 4; l++) EXPECT_EQ(Colour(f, l), ReadArgb(fl[l])[0]) << "face " << f << " level " << l;
    face->Release();
  }
  tex->Release();
  cube->Release();

  // A palettised source keeps its palette.
  PALETTEENTRY entries[256] = {};
  entries[3] = {10, 20, 30, 0};
  IDirectDrawPalette* palette = nullptr;
  // Without DDPCAPS_ALLOW256, DirectDraw keeps entries 0 and 255 for black and white.
  ASSERT_EQ(DD_OK, dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &palette, nullptr));
  IDirectDrawSurface7* pal = Source(4, 1, 0, kPal8);
  ASSERT_EQ(DD_OK, pal->SetPalette(palette));
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  ASSERT_EQ(DD_OK, pal->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
  // Overwrites the colour Source filled in with palette index 3. Pitch times 4 covers the four
  // rows with any padding between them.
  memset(d.lpSurface, 3, (size_t)d.lPitch * 4);
  pal->Unlock(nullptr);
  ASSERT_EQ(1, D3DTTextureUpload(dd, device, pal, 0, &tex));
  IDirectDrawPalette* got = nullptr;
  ASSERT_EQ(DD_OK, tex->GetPalette(&got));
  PALETTEENTRY e = {};
  got->GetEntries(0, 3, 1, &e);
  EXPECT_EQ(20, e.peGreen);
  // GetPalette added a reference, so it is released separately from the one that created the
  // palette.
  got->Release();
  tex->Release();
  pal->Release();
  palette->Release();
  testing::internal::GetCapturedStderr();
}

// A mode change loses the video-memory texture; the restore uploads the
// source again and the texels come back.
TEST_F(Upload, RestoreAfterModeChangeBringsTexelsBack) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "SvTexRestore";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "SvTexRestore", "tex", WS_OVERLAPPED, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, w);
  ASSERT_EQ(DD_OK, dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN));
  // Sets a known mode before the textures exist, so that the switch to 800x600 further down is a
  // real change of size and depth.
  ASSERT_EQ(DD_OK, dd->SetDisplayMode(640, 480, 16, 0, 0));
  IDirectDrawSurface7* src = Source(8, 4);
  IDirectDrawSurface7 *video = nullptr, *managed = nullptr;
  testing::internal::CaptureStderr();
  ASSERT_EQ(1, D3DTTextureUpload(dd, device, src, 0, &video));
  ASSERT_EQ(1, D3DTTextureUpload(dd, device, src, D3DTTF_D3DMANAGED, &managed));
  // Level 2 of the 8x8 source is 2x2; reading a lower level shows later that the restore refills
  // the chain and not just the top.
  std::vector<DWORD> before = ReadArgb(Levels(video)[2]);
  ASSERT_EQ(DD_OK, dd->SetDisplayMode(800, 600, 32, 0, 0));
  EXPECT_EQ(DDERR_SURFACELOST, video->IsLost());
  EXPECT_EQ(DD_OK, managed->IsLost());
  // Remembers the pointer, since a restore that uploaded again could put a different surface in
  // its place.
  IDirectDrawSurface7* keptManaged = managed;
  D3DTTextureRestoreSurface(device, src, &managed);
  EXPECT_EQ(keptManaged, managed);  // not lost: left alone
  // Takes the address of the pointer because the lost surface may be replaced; the texels are
  // therefore read through video again below, not through the old level pointers.
  D3DTTextureRestoreSurface(device, src, &video);
  std::string said = testing::internal::GetCapturedStderr();
  ASSERT_NE(nullptr, video);
  EXPECT_EQ(DD_OK, video->IsLost());
  EXPECT_NE(std::string::npos, said.find("D3DTTextureRestoreSurface : Texture restored\n"));
  EXPECT_EQ(before, ReadArgb(Levels(video)[2]));
  testing::internal::CaptureStderr();
  D3DTTextureRestoreSurface(device, nullptr, &video);
  EXPECT_EQ("D3DTTextureRestoreSurface : Surface is NULL\n", testing::internal::GetCapturedStderr());
  // Releasing also sets the caller's pointer to null, which is what makes the second call
  // harmless.
  D3DTTextureReleaseSurface(&video);
  EXPECT_EQ(nullptr, video);
  D3DTTextureReleaseSurface(&video);  // a null surface is fine
  managed->Release();
  src->Release();
  // Leaves exclusive mode while the window it was bound to still exists.
  dd->SetCooperativeLevel(w, DDSCL_NORMAL);
  DestroyWindow(w);
}

TEST(TextureFindFile, CurrentFolderThenD3DPATHElseNotFound) {
  ScratchDir here;
  ASSERT_FALSE(here.path().empty());
  ASSERT_TRUE(Shell("mkdir media && echo x > local.bmp && echo y > media/far.bmp"));
  char path[MAX_PATH];
  // Clears a value inherited from the environment, which could otherwise change where the first
  // searches look.
  unsetenv("D3DPATH");
  EXPECT_EQ(0, D3DTTextureFindFile("local.bmp", "MEDIA\\", path));
  EXPECT_STREQ("local.bmp", path);
  // The file exists in media, but the second argument alone does not lead there; it is found only
  // once D3DPATH names that folder.
  EXPECT_EQ(DDERR_NOTFOUND, D3DTTextureFindFile("far.bmp", "MEDIA\\", path));
  setenv("D3DPATH", (here.path() + "/media").c_str(), 1);
  EXPECT_EQ(0, D3DTTextureFindFile("far.bmp", "MEDIA\\", path));
  // The result is the D3DPATH folder, a backslash and the name, even though the folder itself is
  // written with forward slashes.
  EXPECT_EQ(here.path() + "/media\\far.bmp", std::string(path));
  EXPECT_EQ(DDERR_NOTFOUND, D3DTTextureFindFile("none.bmp", "MEDIA\\", path));
  unsetenv("D3DPATH");
}

TEST_F(DeviceTest, DeviceListsItsFormats) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(1, D3DTTextureListFormats(device));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, said.find("Enumerated texture Format : FOURCC DXT1 compressed format\n"));
  DDPIXELFORMAT* opaque = D3DTTextureBestOpaqueFormat(1);
  ASSERT_NE(nullptr, opaque);
  // 0xF800 is the red mask of 565, so the device's best 16-bit opaque format is neither 555 nor a
  // compressed one.
  EXPECT_EQ(0xF800u, opaque->dwRBitMask);
  DDPIXELFORMAT* alpha = D3DTTextureBestTranslucentFormat(1);
  ASSERT_NE(nullptr, alpha);
  // 0xF000 is a four-bit alpha mask, as in 4444; 1555 would show 0x8000.
  EXPECT_EQ(0xF000u, alpha->dwRGBAlphaBitMask);
}

}  // namespace
