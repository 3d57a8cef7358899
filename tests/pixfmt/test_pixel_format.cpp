// Pixel-format descriptors, conversions to and from 32 bits, rectangles,
// and the DXT codecs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/pixel_format.h"

namespace {

// Tests pixel conversion at three levels: single packed values, rectangles of whole surfaces, and
// 4x4 DXT blocks. Small builders describe formats as DDPIXELFORMAT, Fmt turns them into
// PixelFormat, and AllFormats gives the table that tests loop over or index by position. Image
// owns the bytes behind a PixelSurface, and the random rectangle tests compare copies and
// stretches with results worked out texel by texel through PixelPack and PixelUnpack. Unpacked
// colours are A8R8G8B8 throughout. Random data comes from fixed seeds, so a failing case can be
// run again.
DDPIXELFORMAT Flags(DWORD flags, DWORD bits, DWORD mask = 0, DWORD alphaMask = 0) {
  DDPIXELFORMAT p = {};
  p.dwSize = sizeof(p);
  p.dwFlags = flags;
  p.dwRGBBitCount = bits;
  p.dwRBitMask = mask;
  p.dwRGBAlphaBitMask = alphaMask;
  return p;
}

// Only the flag and the code are set; bit count and masks stay zero, so the code alone must
// identify the format.
DDPIXELFORMAT FourCC(DWORD cc) {
  DDPIXELFORMAT p = {};
  p.dwSize = sizeof(p);
  p.dwFlags = DDPF_FOURCC;
  p.dwFourCC = cc;
  return p;
}

// Uses EXPECT because an ASSERT cannot stand in a function that returns a value. A refused format
// is therefore reported, but the calling test carries on.
PixelFormat Fmt(const DDPIXELFORMAT& dd) {
  PixelFormat f;
  EXPECT_TRUE(PixelFormatFromDD(dd, &f));
  return f;
}

// One linear format with the descriptor values that PixelFormatFromDD should produce for it.
struct FormatCase {
  const char* name;
  DDPIXELFORMAT dd;
  int bytes;
  PixelFast fast;
  bool alpha;
  DWORD significant;  // bits of a raw value that carry data
};

// The order is part of the contract: tests pick entries by number, such as 0 for 565, 2 for 1555,
// 6 for 888 and 10 for L8. Add new formats at the end. Palettised and block formats are absent
// because they need a palette or have no single raw value per pixel.
std::vector<FormatCase> AllFormats() {
  return {
      {"565", MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F), 2, FAST_R5G6B5, false, 0xFFFF},
      {"555", MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F), 2, FAST_X1R5G5B5, false, 0x7FFF},
      {"1555", MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000), 2, FAST_A1R5G5B5, true, 0xFFFF},
      {"4444", MakeRgbFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000), 2, FAST_A4R4G4B4, true, 0xFFFF},
      {"332", MakeRgbFormat(8, 0xE0, 0x1C, 0x03), 1, FAST_R3G3B2, false, 0xFF},
      {"8332", MakeRgbFormat(16, 0xE0, 0x1C, 0x03, 0xFF00), 2, FAST_NONE, true, 0xFFFF},
      {"888", MakeRgbFormat(24, 0xFF0000, 0xFF00, 0xFF), 3, FAST_R8G8B8, false, 0xFFFFFF},
      {"8888", MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 4, FAST_A8R8G8B8, true, 0xFFFFFFFF},
      {"X888", MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF), 4, FAST_X8R8G8B8, false, 0xFFFFFF},
      {"ABGR8888", MakeRgbFormat(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), 4, FAST_NONE, true, 0xFFFFFFFF},
      {"L8", Flags(DDPF_LUMINANCE, 8, 0xFF), 1, FAST_L8, false, 0xFF},
      {"A8L8", Flags(DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 16, 0xFF, 0xFF00), 2, FAST_NONE, true, 0xFFFF},
      {"A4L4", Flags(DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 8, 0x0F, 0xF0), 1, FAST_NONE, true, 0xFF},
      {"A8", Flags(DDPF_ALPHA, 8), 1, FAST_A8, true, 0xFF},
  };
}

TEST(PixelFormat, DescriptorsFromDDPixelFormat) {
  for (const FormatCase& c : AllFormats()) {
    PixelFormat f = Fmt(c.dd);
    EXPECT_EQ(f.bytesPerPixel, c.bytes) << c.name;
    EXPECT_EQ(f.fast, c.fast) << c.name;
    EXPECT_EQ(f.hasAlpha, c.alpha) << c.name;
  }
  // The palette flag comes together with DDPF_RGB, and it must win over it.
  PixelFormat p8 = Fmt(Flags(DDPF_PALETTEINDEXED8 | DDPF_RGB, 8));
  EXPECT_EQ(p8.kind, PIXEL_PAL8);
  EXPECT_EQ(Fmt(Flags(DDPF_PALETTEINDEXED4 | DDPF_RGB, 4)).kind, PIXEL_PAL4);
  const DWORD ccs[] = {FOURCC_DXT1, FOURCC_DXT2, FOURCC_DXT3, FOURCC_DXT4, FOURCC_DXT5};
  for (int i = 0; i < 5; ++i) {
    PixelFormat d = Fmt(FourCC(ccs[i]));
    // This relies on the five DXT kinds being consecutive enumerators in the order of the codes
    // above.
    EXPECT_EQ(d.kind, PIXEL_DXT1 + i);
    EXPECT_EQ(d.blockBytes, i == 0 ? 8 : 16);
    // A width of 13 needs 4 blocks, the last one partly used.
    EXPECT_EQ(PixelPitch(d, 13), 4 * d.blockBytes);
    // A height of 5 needs 2 rows of blocks, so the image takes 4 * 2 = 8 blocks.
    EXPECT_EQ(PixelImageSize(d, 13, 5), (size_t)8 * d.blockBytes);
  }
  PixelFormat bad;
  EXPECT_FALSE(PixelFormatFromDD(FourCC(MAKEFOURCC('Y', 'U', 'Y', '2')), &bad));
  EXPECT_FALSE(PixelFormatFromDD(MakeRgbFormat(12, 0xF00, 0xF0, 0xF), &bad));
  // Entry 6 has 3 bytes per pixel; 5 pixels make 15 bytes, with no rounding up to a multiple of
  // four.
  EXPECT_EQ(PixelPitch(Fmt(AllFormats()[6].dd), 5), 15);
}

// Every raw value (or a large sample for 24 and 32 bits) survives a trip
// through A8R8G8B8 unchanged.
TEST(PixelFormat, LosslessRoundTripThrough32Bits) {
  std::mt19937 rng(7);
  for (const FormatCase& c : AllFormats()) {
    PixelFormat f = Fmt(c.dd);
    DWORD count = c.bytes <= 2 ? (1u << (8 * c.bytes)) : 200000;
    for (DWORD i = 0; i < count; ++i) {
      // Bits that carry no data, such as the top bit of 555 or the top byte of X888, cannot
      // survive the trip and are cleared first.
      DWORD raw = (c.bytes <= 2 ? i : (DWORD)rng()) & c.significant;
      DWORD argb = PixelUnpack(f, raw, nullptr);
      // A luminance value must unpack to a grey; red is compared with blue here.
      if (f.kind == PIXEL_LUMINANCE) {
        ASSERT_EQ((argb >> 16) & 0xFF, argb & 0xFF) << c.name;
      }
      ASSERT_EQ(PixelPack(f, argb, nullptr) & c.significant, raw) << c.name << " raw " << std::hex << raw;
    }
  }
}

// Each channel is widened so that its full level becomes 0xFF. For 565, 0x8410 holds 16, 32 and
// 16: 16 of 31 becomes 0x84 and 32 of 63 becomes 0x82. Formats without alpha unpack as opaque, and
// the alpha-only format unpacks with black as its colour.
TEST(PixelFormat, KnownExpansions) {
  struct Case {
    int format;  // index into AllFormats
    DWORD raw, argb;
  } cases[] = {
      {0, 0xF800, 0xFFFF0000}, {0, 0x07E0, 0xFF00FF00}, {0, 0x001F, 0xFF0000FF}, {0, 0x8410, 0xFF848284},
      {1, 0x7FFF, 0xFFFFFFFF}, {1, 0x0421, 0xFF080808}, {2, 0x7FFF, 0x00FFFFFF}, {2, 0x8000, 0xFF000000},
      {3, 0x8F0A, 0x88FF00AA}, {4, 0xE3, 0xFFFF00FF},   {4, 0x49, 0xFF494955},   {5, 0x80E0, 0x80FF0000},
      {6, 0x123456, 0xFF123456}, {8, 0x00123456, 0xFF123456}, {9, 0x80563412, 0x80123456},
      {10, 0x40, 0xFF404040}, {11, 0x80FF, 0x80FFFFFF}, {12, 0x3C, 0x33CCCCCC}, {13, 0x80, 0x80000000},
  };
  std::vector<FormatCase> all = AllFormats();
  for (const Case& c : cases) {
    PixelFormat f = Fmt(all[c.format].dd);
    EXPECT_EQ(PixelUnpack(f, c.raw, nullptr), c.argb) << all[c.format].name << std::hex << " " << c.raw;
  }
  // Narrowing rounds to the nearest level.
  PixelFormat f565 = Fmt(all[0].dd);
  // 128 * 31 / 255 is about 15.6 and 128 * 63 / 255 about 31.6. They round to 16 and 32, where
  // truncation would give 15 and 31.
  EXPECT_EQ(PixelPack(f565, 0xFF808080, nullptr), 0x8410u);
  // These inputs sit just below half a level (4 * 31 / 255 is about 0.49), while those of the next
  // check sit just above it and round to 1.
  EXPECT_EQ(PixelPack(f565, 0xFF040204, nullptr), 0x0000u);
  EXPECT_EQ(PixelPack(f565, 0xFF050305, nullptr), 0x0821u);
  // One-bit alpha switches between 0x7F and 0x80.
  EXPECT_EQ(PixelPack(Fmt(all[2].dd), 0x7FFFFFFF, nullptr), 0x7FFFu);
  EXPECT_EQ(PixelPack(Fmt(all[2].dd), 0x80000000, nullptr), 0x8000u);
  // Luminance of a colour uses the usual weights.
  EXPECT_EQ(PixelPack(Fmt(all[10].dd), 0xFFFF0000, nullptr), 77u);
}

TEST(PixelFormat, PalettisedFormats) {
  DWORD pal[256];
  // Red rises and blue falls with the index, so no two entries are equal and a colour leads back
  // to exactly one index.
  for (int i = 0; i < 256; ++i) pal[i] = 0xFF000000u | (DWORD)i << 16 | (DWORD)(255 - i);
  PixelFormat p8 = Fmt(Flags(DDPF_PALETTEINDEXED8 | DDPF_RGB, 8));
  PixelFormat p4 = Fmt(Flags(DDPF_PALETTEINDEXED4 | DDPF_RGB, 4));
  EXPECT_EQ(PixelUnpack(p8, 200, pal), pal[200]);
  EXPECT_EQ(PixelPack(p8, pal[77], pal), 77u);
  // Red 0x4F is 79 and blue 0xB0 is 255 - 79, so entry 79 differs from this colour only by 3 in
  // green.
  EXPECT_EQ(PixelPack(p8, 0xFF4F03B0, pal), 79u);  // nearest entry
  // Without a palette an index unpacks to opaque black.
  EXPECT_EQ(PixelUnpack(p8, 3, nullptr), 0xFF000000u);
  // 4 bits per pixel, left pixel in the high nibble, from an odd start.
  BYTE row[4] = {0x12, 0x34, 0x56, 0x78};
  DWORD out[5];
  // The nibbles read 1 to 8 from the left. Starting at pixel 1, five pixels give the indices 2 to
  // 6, hence pal[i + 2] below.
  PixelRowToARGB(p4, row, 1, 5, pal, out);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], pal[i + 2]);
  BYTE back[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // The five pixels fill the low half of byte 0 and all of bytes 1 and 2. The high half of byte 0
  // and the whole of byte 3 must keep their 0xA nibbles.
  PixelRowFromARGB(p4, out, 5, pal, back, 1);
  EXPECT_EQ(back[0], 0xA2);
  EXPECT_EQ(back[1], 0x34);
  EXPECT_EQ(back[2], 0x56);
  EXPECT_EQ(back[3], 0xAA);
  EXPECT_EQ(PixelPack(p4, pal[9], pal), 9u);
  EXPECT_EQ(PixelUnpack(p4, 9, pal), pal[9]);
}

// ---------------------------------------------------------------------------
// Rectangles

struct Image {
  std::vector<BYTE> bytes;
  // Its bits point into the vector above. Moving an Image keeps that pointer good, but a copy
  // still points at the pixels of the Image it was copied from until s.bits is set again. Row32
  // and Raw read the vector itself, so they are right for a copy too.
  PixelSurface s;
  // Adds pad bytes after each row and sets every byte to fill, so a write outside the intended
  // pixels shows up.
  Image(const PixelFormat& f, int w, int h, int pad, BYTE fill = 0xCD) {
    int pitch = PixelPitch(f, w) + pad;
    // A row of a block format covers four pixel rows: a height of 7 takes 2 of them.
    int rows = f.blockBytes ? (h + 3) / 4 : h;
    bytes.assign((size_t)pitch * rows, fill);
    // The pointer is taken after the assign, which allocates the storage. The last member, the
    // palette, stays null.
    s = {bytes.data(), pitch, w, h, f, nullptr};
  }
  // Steps by the pitch in bytes, so padding is allowed for; the cast suits 32-bit formats only.
  DWORD* Row32(int y) { return (DWORD*)(bytes.data() + (size_t)y * s.pitch); }
  // Copies just the bytes of one pixel into a zeroed value, so narrow formats have zero upper
  // bits. It needs a format with whole bytes per pixel.
  DWORD Raw(int x, int y) const {
    DWORD v = 0;
    memcpy(&v, bytes.data() + (size_t)y * s.pitch + (size_t)x * s.format.bytesPerPixel, s.format.bytesPerPixel);
    return v;
  }
};

RECT Rect(int l, int t, int r, int b) { return RECT{l, t, r, b}; }

Image RandomArgb(int w, int h, int pad, unsigned seed) {
  Image img(PixelFormatA8R8G8B8(), w, h, pad);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.Row32(y)[x] = (DWORD)rng();
  return img;
}

TEST(PixelRect, ConvertEveryFormatWithOddSizesAndPitches) {
  const int w = 13, h = 7;
  Image src = RandomArgb(w, h, 12, 1);
  for (const FormatCase& c : AllFormats()) {
    PixelFormat f = Fmt(c.dd);
    // Three different paddings give the surfaces different pitches, so mixing up the source and
    // destination pitch would show.
    Image mid(f, w, h, 6);
    ASSERT_TRUE(PixelCopyRect(src.s, Rect(0, 0, w, h), mid.s, 0, 0)) << c.name;
    Image back(PixelFormatA8R8G8B8(), w, h, 4);
    ASSERT_TRUE(PixelCopyRect(mid.s, Rect(0, 0, w, h), back.s, 0, 0)) << c.name;
    for (int y = 0; y < h; ++y) {
      // Row padding is untouched.
      for (int p = 0; p < 6; ++p) EXPECT_EQ(mid.bytes[(size_t)y * mid.s.pitch + PixelPitch(f, w) + p], 0xCD);
      for (int x = 0; x < w; ++x) {
        // Narrowing loses bits, so the source colour itself is not the expected value; its packed
        // and unpacked form is.
        DWORD want = PixelUnpack(f, PixelPack(f, src.Row32(y)[x], nullptr), nullptr);
        ASSERT_EQ(back.Row32(y)[x], want) << c.name << " at " << x << "," << y;
        ASSERT_EQ(mid.Raw(x, y), PixelPack(f, src.Row32(y)[x], nullptr)) << c.name;
        // Packing the reduced colour once more must give the same data bits, so repeated
        // conversion does not drift.
        ASSERT_EQ(mid.Raw(x, y) & c.significant, PixelPack(f, want, nullptr) & c.significant) << c.name;
      }
    }
  }
}

TEST(PixelRect, DirectPairsMatchTheGenericPath) {
  // 565 -> 1555 goes through a scratch row; compare with per-pixel packing.
  std::vector<FormatCase> all = AllFormats();
  PixelFormat f565 = Fmt(all[0].dd), f1555 = Fmt(all[2].dd), f888 = Fmt(all[6].dd);
  Image a(f565, 9, 3, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) {
      // The products are cut to 16 bits, which spreads the values over all three channels.
      WORD v = (WORD)(x * 7919 + y * 104729);
      memcpy(&a.bytes[(size_t)y * a.s.pitch + 2 * x], &v, 2);
    }
  Image b(f1555, 9, 3, 0), c(f888, 9, 3, 1);
  ASSERT_TRUE(PixelCopyRect(a.s, Rect(0, 0, 9, 3), b.s, 0, 0));
  ASSERT_TRUE(PixelCopyRect(b.s, Rect(0, 0, 9, 3), c.s, 0, 0));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) {
      DWORD argb = PixelUnpack(f565, a.Raw(x, y), nullptr);
      EXPECT_EQ(b.Raw(x, y), PixelPack(f1555, argb, nullptr));
      // The second copy is checked against what b really holds, so an error in the first does not
      // show up again here.
      EXPECT_EQ(c.Raw(x, y), PixelPack(f888, PixelUnpack(f1555, b.Raw(x, y), nullptr), nullptr));
    }
}

TEST(PixelRect, CopyClipsToBothSurfaces) {
  Image src = RandomArgb(8, 8, 0, 2);
  Image dst(PixelFormatA8R8G8B8(), 6, 6, 0, 0);
  // Source rect hangs off the left/top; destination offset pushes it off the right.
  ASSERT_TRUE(PixelCopyRect(src.s, Rect(-2, -1, 5, 4), dst.s, 3, 1));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      // dst (x, y) <- src (x - 3 - 2, y - 1 - 1) for dst x >= 5, y >= 2.
      int sx = x - 5, sy = y - 2;
      // Clipping the source by 2 columns and 1 row moves the destination start from (3, 1) to (5,
      // 2). The target is 6 wide, so just column 5 is written, in rows 2 to 5; everything else
      // keeps its 0.
      DWORD want = (sx >= 0 && sy >= 0 && sy < 4) ? src.Row32(sy)[sx] : 0;
      EXPECT_EQ(dst.Row32(y)[x], want) << x << "," << y;
    }
  EXPECT_TRUE(PixelCopyRect(src.s, Rect(0, 0, 8, 8), dst.s, 10, 10));  // nothing to do
}

// Random rectangles between random formats (block formats as sources)
// against a per-pixel oracle.
TEST(PixelRect, RandomRectanglesMatchPerPixelConversion) {
  std::vector<PixelFormat> formats;
  for (const FormatCase& c : AllFormats()) formats.push_back(Fmt(c.dd));
  // The three block formats must stay at the end: a destination is picked from all but the last
  // three entries, because its pixels are read one by one.
  formats.push_back(Fmt(FourCC(FOURCC_DXT1)));
  formats.push_back(Fmt(FourCC(FOURCC_DXT3)));
  formats.push_back(Fmt(FourCC(FOURCC_DXT5)));
  std::mt19937 rng(99);
  // Gives 0 to n - 1; n must be at least 1.
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  for (int iter = 0; iter < 300; ++iter) {
    const PixelFormat& sf = formats[(size_t)pick((int)formats.size())];
    const PixelFormat& df = formats[(size_t)pick((int)formats.size() - 3)];
    int sw = 1 + pick(19), sh = 1 + pick(11), dw = 1 + pick(19), dh = 1 + pick(11);
    Image argb = RandomArgb(sw, sh, 0, (unsigned)iter);
    Image src(sf, sw, sh, pick(5));
    ASSERT_TRUE(PixelCopyRect(argb.s, Rect(0, 0, sw, sh), src.s, 0, 0));
    // What the source holds, texel by texel.
    Image truth(PixelFormatA8R8G8B8(), sw, sh, 0);
    // The oracle is what a full decode of the source yields, not the random input, since narrow
    // and DXT sources have already lost detail.
    ASSERT_TRUE(PixelCopyRect(src.s, Rect(0, 0, sw, sh), truth.s, 0, 0));
    Image dst(df, dw, dh, pick(5), 0x5A);
    // The copy's surface still points at dst, but Raw reads the copy's own bytes, so the old
    // contents are kept.
    Image before = dst;
    // The rectangle is never empty and stays inside the source: r runs from l + 1 to sw, and b
    // likewise.
    int l = pick(sw), t = pick(sh), r = l + 1 + pick(sw - l), b = t + 1 + pick(sh - t);
    // Offsets run from -2 to one past the far edge, so clipping on either side and copies that
    // miss the target both occur.
    int dx = pick(dw + 4) - 2, dy = pick(dh + 4) - 2;
    ASSERT_TRUE(PixelCopyRect(src.s, Rect(l, t, r, b), dst.s, dx, dy));
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        int sx = x - dx + l, sy = y - dy + t;
        bool inside = sx >= l && sx < r && sy >= t && sy < b;
        // Outside the copied area the old value is wanted, so stray writes fail as well.
        DWORD want = inside ? PixelPack(df, truth.Row32(sy)[sx], nullptr) : before.Raw(x, y);
        // Four-byte formats are handled apart because shifting a 32-bit value by 32 is undefined.
        DWORD mask = df.bytesPerPixel == 4 ? 0xFFFFFFFFu : (1u << (8 * df.bytesPerPixel)) - 1;
        ASSERT_EQ(dst.Raw(x, y) & mask, want & mask) << "iteration " << iter << " at " << x << "," << y;
      }
  }
}

TEST(PixelRect, RandomStretchesMatchCentreSampling) {
  std::vector<PixelFormat> formats;
  for (const FormatCase& c : AllFormats()) formats.push_back(Fmt(c.dd));
  formats.push_back(Fmt(FourCC(FOURCC_DXT1)));
  formats.push_back(Fmt(FourCC(FOURCC_DXT5)));
  std::mt19937 rng(5);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  for (int iter = 0; iter < 200; ++iter) {
    const PixelFormat& sf = formats[(size_t)pick((int)formats.size())];
    // Leaves out the two block formats at the end of the list, as destinations are compared pixel
    // by pixel.
    const PixelFormat& df = formats[(size_t)pick((int)formats.size() - 2)];
    int sw = 1 + pick(17), sh = 1 + pick(13), dw = 1 + pick(23), dh = 1 + pick(9);
    Image argb = RandomArgb(sw, sh, 0, (unsigned)iter);
    Image src(sf, sw, sh, pick(3));
    ASSERT_TRUE(PixelCopyRect(argb.s, Rect(0, 0, sw, sh), src.s, 0, 0));
    Image truth(PixelFormatA8R8G8B8(), sw, sh, 0);
    ASSERT_TRUE(PixelCopyRect(src.s, Rect(0, 0, sw, sh), truth.s, 0, 0));
    RECT sr = Rect(pick(sw), pick(sh), 0, 0);
    // The far edges are drawn after the near ones, which keeps the rectangle inside its surface
    // and at least one texel wide and high.
    sr.right = sr.left + 1 + pick(sw - sr.left);
    sr.bottom = sr.top + 1 + pick(sh - sr.top);
    RECT dr = Rect(pick(dw), pick(dh), 0, 0);
    dr.right = dr.left + 1 + pick(dw - dr.left);
    dr.bottom = dr.top + 1 + pick(dh - dr.top);
    Image dst(df, dw, dh, pick(3), 0x5A);
    Image before = dst;
    ASSERT_TRUE(PixelStretchRect(src.s, sr, dst.s, dr));
    int rw = sr.right - sr.left, rh = sr.bottom - sr.top, ow = dr.right - dr.left, oh = dr.bottom - dr.top;
    DWORD mask = df.bytesPerPixel == 4 ? 0xFFFFFFFFu : (1u << (8 * df.bytesPerPixel)) - 1;
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        bool inside = x >= dr.left && x < dr.right && y >= dr.top && y < dr.bottom;
        DWORD want = before.Raw(x, y);
        if (inside) {
          // The centre of output pixel i lies at (i + 0.5) * rw / ow; doubling both parts keeps
          // this in integers. From 4 texels to 2 it gives 4 / 4 = 1 and 12 / 4 = 3. The result
          // stays below rw because 2i + 1 is less than 2 * ow.
          int sx = sr.left + (2 * (x - dr.left) + 1) * rw / (2 * ow);
          int sy = sr.top + (2 * (y - dr.top) + 1) * rh / (2 * oh);
          want = PixelPack(df, truth.Row32(sy)[sx], nullptr);
        }
        ASSERT_EQ(dst.Raw(x, y) & mask, want & mask) << "iteration " << iter << " at " << x << "," << y;
      }
  }
}

TEST(PixelRect, OverlappingCopyWithinOneSurface) {
  Image img = RandomArgb(6, 8, 0, 4);
  Image orig = img;
  // The copy must view its own bytes and not those of img, which the next call changes.
  orig.s.bits = orig.bytes.data();
  // Source rows 0 to 5 land on rows 2 to 7. Copying from the top would overwrite rows 2 to 5
  // before they had been read.
  ASSERT_TRUE(PixelCopyRect(img.s, Rect(0, 0, 6, 6), img.s, 1, 2));  // down and right
  for (int y = 2; y < 8; ++y)
    for (int x = 1; x < 6; ++x) EXPECT_EQ(img.Row32(y)[x], orig.Row32(y - 2)[x - 1]) << x << "," << y;
  img = orig;
  // The assignment also copied the pointer to orig. Without this line the copy would change orig
  // and leave the bytes of img as they were.
  img.s.bits = img.bytes.data();
  // This is the opposite case: copying from the bottom or the right would overwrite texels that
  // are still to be read.
  ASSERT_TRUE(PixelCopyRect(img.s, Rect(1, 3, 6, 8), img.s, 0, 0));  // up and left
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(img.Row32(y)[x], orig.Row32(y + 3)[x + 1]) << x << "," << y;
}

TEST(PixelRect, StretchNearestNeighbour) {
  Image src = RandomArgb(4, 4, 0, 3);
  std::vector<FormatCase> all = AllFormats();
  // Enlarge 2x2 -> 4x4: each source texel becomes a 2x2 square.
  Image big(PixelFormatA8R8G8B8(), 4, 4, 0);
  ASSERT_TRUE(PixelStretchRect(src.s, Rect(1, 1, 3, 3), big.s, Rect(0, 0, 4, 4)));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(big.Row32(y)[x], src.Row32(1 + y / 2)[1 + x / 2]);
  // Shrink 4x4 -> 2x2 samples the texel centres 1 and 3, converting to 565.
  PixelFormat f565 = Fmt(all[0].dd);
  // The two bytes of padding make the pitch differ from the packed row size.
  Image small(f565, 2, 2, 2);
  ASSERT_TRUE(PixelStretchRect(src.s, Rect(0, 0, 4, 4), small.s, Rect(0, 0, 2, 2)));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(small.Raw(x, y), PixelPack(f565, src.Row32(2 * y + 1)[2 * x + 1], nullptr));
  // Same-format stretch of 24-bit texels, 3 -> 7 wide.
  PixelFormat f888 = Fmt(all[6].dd);
  Image s24(f888, 3, 1, 0, 0), d24(f888, 7, 2, 3);
  // Only the lowest byte of each texel is set and the rest is 0, so the raw values are 1, 2 and 3.
  for (int x = 0; x < 3; ++x) s24.bytes[3 * x] = (BYTE)(x + 1);
  ASSERT_TRUE(PixelStretchRect(s24.s, Rect(0, 0, 3, 1), d24.s, Rect(0, 0, 7, 2)));
  // For i = 1 this is 9 / 14 = 0, the first texel; for i = 2 it is 15 / 14 = 1, the second.
  const int want[7] = {1, 1, 2, 2, 2, 3, 3};  // (2i + 1) * 3 / 14
  // Row 1 is checked because it is the repeated one: both output rows come from the single source
  // row.
  for (int x = 0; x < 7; ++x) EXPECT_EQ(d24.Raw(x, 1), (DWORD)want[x]) << x;
  // A stretch whose source rectangle leaves the surface is refused, whereas a copy clips it.
  EXPECT_FALSE(PixelStretchRect(src.s, Rect(0, 0, 5, 4), big.s, Rect(0, 0, 4, 4)));
}

TEST(PixelRect, FillEveryByteWidth) {
  std::vector<FormatCase> all = AllFormats();
  // These entries have 2, 1, 3 and 4 bytes per pixel.
  for (int k : {0, 4, 6, 7}) {
    PixelFormat f = Fmt(all[k].dd);
    Image img(f, 7, 5, 3, 0);
    // All four bytes of the pattern differ, so a swapped or repeated byte is noticed. For 888 the
    // value becomes 0xB2C3D4.
    DWORD raw = 0xA1B2C3D4u & all[k].significant;
    ASSERT_TRUE(PixelFillRect(img.s, Rect(2, 1, 9, 4), raw));  // clipped on the right
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) EXPECT_EQ(img.Raw(x, y), (x >= 2 && y >= 1 && y < 4) ? raw : 0u) << all[k].name;
    for (int y = 0; y < 5; ++y) EXPECT_EQ(img.bytes[(size_t)y * img.s.pitch + PixelPitch(f, 7)], 0) << "padding";
  }
}

// ---------------------------------------------------------------------------
// DXT

void Put16(BYTE* p, DWORD v) {
  // The endpoints of a DXT block are stored low byte first, whatever the byte order of the
  // machine.
  p[0] = (BYTE)v;
  p[1] = (BYTE)(v >> 8);
}

TEST(Dxt, DecodeDxt1FourAndThreeColourBlocks) {
  BYTE block[8];
  DWORD out[16];
  // c0 red > c1 blue: four colours, texel i uses index i & 3.
  Put16(block, 0xF800);
  Put16(block + 2, 0x001F);
  // 0xE4 is 11 10 01 00 in binary, and texel 0 takes the lowest two bits, so each row uses indices
  // 0, 1, 2 and 3 in turn.
  memset(block + 4, 0xE4, 4);
  DxtDecodeBlock(PIXEL_DXT1, block, out);
  // Indices 2 and 3 lie at one and two thirds of the way from c0 to c1: red falls from 255 to 170
  // (0xAA) and then to 85 (0x55).
  const DWORD four[4] = {0xFFFF0000, 0xFF0000FF, 0xFFAA0055, 0xFF5500AA};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], four[i & 3]) << i;
  // c0 blue < c1 red: three colours and transparent black.
  Put16(block, 0x001F);
  Put16(block + 2, 0xF800);
  // The index bytes are still those of the first block; only the order of the endpoints selects
  // the other mode.
  DxtDecodeBlock(PIXEL_DXT1, block, out);
  // Index 2 is now the midpoint, where 127.5 rounds to 0x80.
  const DWORD three[4] = {0xFF0000FF, 0xFFFF0000, 0xFF800080, 0x00000000};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], three[i & 3]) << i;
}

TEST(Dxt, DecodeExplicitAndInterpolatedAlpha) {
  BYTE block[16];
  DWORD out[16];
  // Explicit alpha: texel i has alpha i (low nibble first); the colour
  // block is read with four colours even though c0 < c1.
  for (int i = 0; i < 8; ++i) block[i] = (BYTE)((2 * i) | (2 * i + 1) << 4);
  Put16(block + 8, 0x001F);
  Put16(block + 10, 0xF800);
  memset(block + 12, 0xAA, 4);  // index 2 everywhere
  for (PixelKind k : {PIXEL_DXT2, PIXEL_DXT3}) {
    DxtDecodeBlock(k, block, out);
    // Multiplying by 17 spreads 4 bits over 8, so 15 becomes 255. DXT2 must give the same values
    // as DXT3, which means its colours come back as stored, without dividing by alpha.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], (DWORD)(i * 17) << 24 | 0x5500AAu) << i;
  }
  // Interpolated alpha, 8-value mode (a0 > a1) then 6-value mode.
  auto alphaBlock = [&](int a0, int a1) {
    block[0] = (BYTE)a0;
    block[1] = (BYTE)a1;
    unsigned long long bits = 0;
    // Going from texel 15 down leaves texel 0 in the lowest three bits. Sixteen 3-bit indices make
    // 48 bits, the six bytes written next.
    for (int i = 15; i >= 0; --i) bits = bits << 3 | (unsigned)(i & 7);
    for (int k = 0; k < 6; ++k) block[2 + k] = (BYTE)(bits >> (8 * k));
  };
  alphaBlock(255, 0);
  // Codes 2 to 7 step from a0 to a1 in sevenths: 255 * 6 / 7 is about 218.6 and rounds to 219.
  const int eight[8] = {255, 0, 219, 182, 146, 109, 73, 36};
  for (PixelKind k : {PIXEL_DXT4, PIXEL_DXT5}) {
    DxtDecodeBlock(k, block, out);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i] >> 24, (DWORD)eight[i & 7]) << i;
  }
  alphaBlock(0, 255);
  // With a0 not above a1, codes 2 to 5 step in fifths of 255, which is 51, and codes 6 and 7 are
  // fixed at 0 and 255.
  const int six[8] = {0, 255, 51, 102, 153, 204, 0, 255};
  DxtDecodeBlock(PIXEL_DXT5, block, out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i] >> 24, (DWORD)six[i & 7]) << i;
  EXPECT_EQ(out[0] & 0xFFFFFF, 0x5500AAu);
}

// Gives the colour that is left after rounding to 565, with alpha dropped. DXT endpoints have this
// precision, so it is the best a solid block can return.
DWORD Quantize565(DWORD argb) {
  static const PixelFormat f = [] {
    PixelFormat p;
    PixelFormatFromDD(MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F), &p);
    return p;
  }();
  return PixelUnpack(f, PixelPack(f, argb, nullptr), nullptr) & 0xFFFFFF;
}

// Covers alpha as well as the colours; a caller that wants colour alone masks off the top byte
// first.
int MaxChannelError(DWORD a, DWORD b) {
  int e = 0;
  for (int s = 0; s < 32; s += 8) e = std::max(e, std::abs((int)((a >> s) & 0xFF) - (int)((b >> s) & 0xFF)));
  return e;
}

TEST(Dxt, EncodeExactCases) {
  DWORD in[16], out[16];
  BYTE block[16];
  // A solid colour comes back as its 565 quantisation, in every kind.
  for (PixelKind k : {PIXEL_DXT1, PIXEL_DXT3, PIXEL_DXT5}) {
    // Black and white are exact in 565 and the other two are not, so both kinds of solid colour
    // are tried.
    for (DWORD c : {0xFF000000u, 0xFFFFFFFFu, 0xFF8040C0u, 0xFF123456u}) {
      for (DWORD& p : in) p = c;
      DxtEncodeBlock(k, in, block);
      DxtDecodeBlock(k, block, out);
      for (DWORD p : out) ASSERT_EQ(p, 0xFF000000u | Quantize565(c)) << k << std::hex << " " << c;
    }
  }
  // Two 565-exact colours and their thirds are reproduced exactly.
  for (int i = 0; i < 16; ++i) in[i] = (i & 1) ? 0xFFFF0000u : 0xFF0000FFu;
  DxtEncodeBlock(PIXEL_DXT1, in, block);
  DxtDecodeBlock(PIXEL_DXT1, block, out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], in[i]) << i;
  // DXT1 with transparent texels: alpha below 128 becomes transparent black.
  for (int i = 0; i < 16; ++i) in[i] = (i % 3 == 0) ? 0x10FFFFFFu : 0xFF00FF00u;
  DxtEncodeBlock(PIXEL_DXT1, in, block);
  DxtDecodeBlock(PIXEL_DXT1, block, out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], (i % 3 == 0) ? 0u : 0xFF00FF00u) << i;
  // Without the alpha cut the same block stays opaque.
  DxtEncodeBlock(PIXEL_DXT1, in, block, 0);
  DxtDecodeBlock(PIXEL_DXT1, block, out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i] >> 24, 0xFFu);
  // Fully transparent block.
  for (DWORD& p : in) p = 0;
  DxtEncodeBlock(PIXEL_DXT1, in, block);
  DxtDecodeBlock(PIXEL_DXT1, block, out);
  for (DWORD p : out) EXPECT_EQ(p, 0u);
}

TEST(Dxt, EncodeThenDecodeErrorBounds) {
  // This makes 10 by 6 blocks; the last column of blocks holds one texel column and the last row
  // three texel rows.
  const int w = 37, h = 23;  // not multiples of 4
  // The largest channel values are 252, 242 and 232, so no channel of the gradient carries into
  // its neighbour.
  Image grad(PixelFormatA8R8G8B8(), w, h, 8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      grad.Row32(y)[x] = (DWORD)(x * 255 / (w - 1)) << 24 | (DWORD)(x * 7) << 16 | (DWORD)(y * 11) << 8 |
                         (DWORD)((x + y) * 4);
  Image noise = RandomArgb(w, h, 0, 11);
  // Alpha is not checked for DXT1, so its bound of 255 has no effect. For noise a colour bound of
  // 255 excludes nothing, and the root-mean-square and alpha limits do the work.
  struct Case {
    PixelKind kind;
    Image* img;
    int maxColour;  // per-channel bound on any texel
    double rms;     // bound on the colour root-mean-square error
    int maxAlpha;
  } cases[] = {
      {PIXEL_DXT1, &grad, 20, 6.5, 255}, {PIXEL_DXT3, &grad, 20, 6.5, 8}, {PIXEL_DXT5, &grad, 20, 6.5, 2},
      {PIXEL_DXT5, &noise, 255, 60, 19},
  };
  for (const Case& c : cases) {
    const PixelFormat f = Fmt(FourCC(c.kind == PIXEL_DXT1 ? FOURCC_DXT1 : c.kind == PIXEL_DXT3 ? FOURCC_DXT3 : FOURCC_DXT5));
    Image blocks(f, w, h, 16);
    // DXT1 is encoded with an alpha limit of 0, since the gradient's low alpha would otherwise
    // turn texels into transparent black and swamp the colour error.
    DxtEncodeImage(c.kind, c.img->Row32(0), c.img->s.pitch, w, h, blocks.bytes.data(), blocks.s.pitch,
                   c.kind == PIXEL_DXT1 ? 0 : 128);
    Image back(PixelFormatA8R8G8B8(), w, h, 8, 0xEE);
    DxtDecodeImage(c.kind, blocks.bytes.data(), blocks.s.pitch, w, h, back.Row32(0), back.s.pitch);
    double sum = 0;
    int worstColour = 0, worstAlpha = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        DWORD a = c.img->Row32(y)[x], b = back.Row32(y)[x];
        worstColour = std::max(worstColour, MaxChannelError(a & 0xFFFFFF, b & 0xFFFFFF));
        worstAlpha = std::max(worstAlpha, std::abs((int)(a >> 24) - (int)(b >> 24)));
        for (int s = 0; s < 24; s += 8) {
          double d = (double)((a >> s) & 0xFF) - (double)((b >> s) & 0xFF);
          sum += d * d;
        }
      }
      // The last block of a row reaches three texels, or 12 bytes, past the image; decoding must
      // cut it at column 37 and not write into the padding.
      for (int p = 0; p < 8; ++p) EXPECT_EQ(back.bytes[(size_t)y * back.s.pitch + 4 * w + p], 0xEE) << "padding";
    }
    // The sum runs over three colour channels per texel, hence the factor of 3.
    double rms = std::sqrt(sum / (3.0 * w * h));
    EXPECT_LE(worstColour, c.maxColour) << c.kind;
    EXPECT_LE(rms, c.rms) << c.kind;
    if (c.kind != PIXEL_DXT1) {
      EXPECT_LE(worstAlpha, c.maxAlpha) << c.kind;
    }
  }
}

TEST(Dxt, BltBetweenBlockAndLinearFormats) {
  const int w = 10, h = 6;
  // Two 565-exact colours per block, which DXT1 keeps.
  Image src(PixelFormatA8R8G8B8(), w, h, 4);
  // Red depends on the block column and green on the block row, so each block is a checkerboard of
  // just two colours.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      src.Row32(y)[x] = 0xFF000000u | Quantize565(((x + y) & 1) ? (DWORD)(x / 4 * 100 + 50) << 16
                                                                : (DWORD)(y / 4 * 100 + 50) << 8);
  PixelFormat dxt1 = Fmt(FourCC(FOURCC_DXT1));
  Image blocks(dxt1, w, h, 0);
  // The size of 10 by 6 is no multiple of 4, but the rectangle ends at the surface edge, so the
  // partial blocks are allowed.
  ASSERT_TRUE(PixelCopyRect(src.s, Rect(0, 0, w, h), blocks.s, 0, 0));
  // An unaligned destination in a block format is refused.
  EXPECT_FALSE(PixelCopyRect(src.s, Rect(0, 0, 4, 4), blocks.s, 2, 0));
  // The start is aligned here, but a width of 2 ends inside a block and away from the surface
  // edge, which would leave half a block to preserve.
  EXPECT_FALSE(PixelCopyRect(src.s, Rect(0, 0, 2, 4), blocks.s, 0, 0));
  // Decode an unaligned window of it into 565 and compare with a full decode.
  Image full(PixelFormatA8R8G8B8(), w, h, 0);
  DxtDecodeImage(PIXEL_DXT1, blocks.bytes.data(), blocks.s.pitch, w, h, full.Row32(0), full.s.pitch);
  PixelFormat f565 = Fmt(MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F));
  Image win(f565, 5, 3, 2);
  // The window crosses the block borders at x = 4 and y = 4, so it draws on four blocks.
  ASSERT_TRUE(PixelCopyRect(blocks.s, Rect(3, 2, 8, 5), win.s, 0, 0));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(win.Raw(x, y), PixelPack(f565, full.Row32(2 + y)[3 + x], nullptr));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(full.Row32(y)[x], src.Row32(y)[x]) << x << "," << y;
  // Block to block of the same kind copies the blocks themselves.
  Image copy(dxt1, w, h, 8);
  ASSERT_TRUE(PixelCopyRect(blocks.s, Rect(0, 0, w, h), copy.s, 0, 0));
  // Each of the two block rows is 3 * 8 = 24 bytes; the pitches differ, so the rows are compared
  // one at a time.
  for (int r = 0; r < 2; ++r)
    EXPECT_EQ(memcmp(&copy.bytes[(size_t)r * copy.s.pitch], &blocks.bytes[(size_t)r * blocks.s.pitch], 24), 0);
  // DXT5 fill and stretch into a block target.
  PixelFormat dxt5 = Fmt(FourCC(FOURCC_DXT5));
  Image d5(dxt5, 8, 8, 0);
  // For a block format the fill value is an A8R8G8B8 colour, whereas a linear format takes a raw
  // pixel.
  ASSERT_TRUE(PixelFillRect(d5.s, Rect(0, 0, 8, 8), 0x80FF0000));
  DWORD out[16];
  // Byte 16 starts the second block, so this shows that the fill went beyond the first one.
  DxtDecodeBlock(PIXEL_DXT5, &d5.bytes[16], out);
  EXPECT_EQ(out[5], 0x80FF0000u);
  // Each source texel grows to 4x4 and fills one whole block, so the bottom-right block is a solid
  // colour taken from texel (1, 1).
  ASSERT_TRUE(PixelStretchRect(src.s, Rect(0, 0, 2, 2), d5.s, Rect(0, 0, 8, 8)));
  DxtDecodeBlock(PIXEL_DXT5, &d5.bytes[d5.s.pitch + 16], out);  // bottom-right block
  EXPECT_LE(MaxChannelError(out[15], src.Row32(1)[1]), 8);
}

}  // namespace
