// The BMP texture pipeline on the headless device: files written by
// ImageMagick, resizing, every target kind, alpha sources, mipmap chains by
// each filter, the coloured test texture, cube maps and the Load wrappers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "files.h"
#include "platform/pixel_format.h"
#include "tools/bmp_texture.h"
#include "tools/image_filters.h"

using namespace teximage;
using textest::Levels;
using textest::ReadArgb;

namespace {

const DDPIXELFORMAT kX888 = MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF);
const DDPIXELFORMAT k8888 = MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
const DDPIXELFORMAT k565 = MakeRgbFormat(16, 0xF800, 0x7E0, 0x1F);
const DDPIXELFORMAT k4444 = MakeRgbFormat(16, 0xF00, 0xF0, 0xF, 0xF000);

// Fills the masks by position. The first one lands in dwRBitMask, which shares its storage with
// the luminance mask; that is how kL8 passes its 0xFF.
DDPIXELFORMAT Flagged(DWORD flags, DWORD bits, DWORD fourCC = 0, DWORD m0 = 0, DWORD m1 = 0, DWORD m2 = 0, DWORD m3 = 0) {
  DDPIXELFORMAT pf = {};
  pf.dwSize = sizeof(pf);
  pf.dwFlags = flags, pf.dwRGBBitCount = bits, pf.dwFourCC = fourCC;
  pf.dwRBitMask = m0, pf.dwGBitMask = m1, pf.dwBBitMask = m2, pf.dwRGBAlphaBitMask = m3;
  return pf;
}

const DDPIXELFORMAT kPal8 = Flagged(DDPF_RGB | DDPF_PALETTEINDEXED8, 8);
const DDPIXELFORMAT kPal4 = Flagged(DDPF_RGB | DDPF_PALETTEINDEXED4, 4);
const DDPIXELFORMAT kL8 = Flagged(DDPF_LUMINANCE, 8, 0, 0xFF);
const DDPIXELFORMAT kDxt1 = Flagged(DDPF_FOURCC, 0, FOURCC_DXT1);

// Each channel wraps at 256 on its own, so neighbouring texels differ strongly and a swapped axis
// or channel shows up. For (2, 3) red is 38 + 21 = 59, green 10 + 93 = 103 and blue 4 + 120 = 124,
// giving 0x3B677C.
DWORD Pattern(int x, int y) { return (DWORD)((x * 19 + y * 7) & 255) << 16 | (DWORD)((x * 5 + y * 31) & 255) << 8 | (DWORD)((x * x + y * 40) & 255); }

// The indices of a palettised level, top row first, left texel first.
std::vector<int> ReadIndices(IDirectDrawSurface7* s) {
  std::vector<int> out;
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  // A failed lock yields an empty vector, not indices of 0, so callers that index into the result
  // need a surface that can be locked.
  if (FAILED(s->Lock(nullptr, &d, DDLOCK_READONLY, nullptr))) return out;
  bool four = d.ddpfPixelFormat.dwFlags & DDPF_PALETTEINDEXED4;
  for (DWORD y = 0; y < d.dwHeight; y++)
    for (DWORD x = 0; x < d.dwWidth; x++) {
      // Four-bit levels pack two texels into a byte with the even one in the low half: texel 5 is
      // the high half of byte 2.
      BYTE b = ((const BYTE*)d.lpSurface)[y * d.lPitch + (four ? x / 2 : x)];
      out.push_back(four ? (x & 1 ? b >> 4 : b & 15) : b);
    }
  s->Unlock(nullptr);
  return out;
}

// A palettised level as 0x00RRGGBB through its attached palette.
std::vector<DWORD> ReadPalettised(IDirectDrawSurface7* s) {
  std::vector<DWORD> out;
  IDirectDrawPalette* pal = nullptr;
  // Zeroed beforehand so that entries a shorter palette does not supply read as black, not as
  // stack contents.
  PALETTEENTRY e[256] = {};
  if (FAILED(s->GetPalette(&pal))) return out;
  pal->GetEntries(0, 0, 256, e);
  // GetPalette added a reference for the caller. It can go as soon as the entries are copied,
  // because the surface keeps its own.
  pal->Release();
  for (int i : ReadIndices(s)) out.push_back((DWORD)e[i].peRed << 16 | (DWORD)e[i].peGreen << 8 | e[i].peBlue);
  return out;
}

class Pipeline : public textest::DeviceTest {
 protected:
  textest::ScratchDir dir;
  // The base fixture must run first, as it provides the device that the format listing works on.
  // The listing in turn comes before any texture is read.
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_EQ(1, D3DTTextureListFormats(device));
  }
  // Reads name into a new surface; the surface is released at the end of the test.
  IDirectDrawSurface7* Read(const char* name, const char* second, DWORD w, DWORD h, DWORD flags, const DDPIXELFORMAT& pf,
                            std::string* said = nullptr) {
    // Starts as null so that a refused read returns null. The result code of D3DTTextureReadBMP is
    // dropped; tests judge by the pointer and by the text collected in said.
    IDirectDrawSurface7* s = nullptr;
    std::string out = DebugOutputOf([&] { D3DTTextureReadBMP(dd, device, name, second, w, h, flags, &pf, &s); });
    if (said) *said = out;
    if (s) owned.push_back(s);
    return s;
  }
  void TearDown() override {
    // The surfaces are released while the device still exists, before the base class takes it
    // down.
    for (IDirectDrawSurface7* s : owned) s->Release();
    DeviceTest::TearDown();
  }
  // Holds just the surfaces made through Read. A test that calls a loader or CreateSurface
  // directly releases its own, and must not release one of these as well.
  std::vector<IDirectDrawSurface7*> owned;
};

// ------------------------------------------------ files written by other programs

TEST_F(Pipeline, ImageMagickBitmapsDecodeToItsOwnTexels) {
  struct Case {
    const char* what;
    // Ends in the output format prefix, such as "BMP3:", because the file name is appended
    // straight after it.
    const char* options;
    bool flip;  // turned into a top-down file after writing
  };
  const Case cases[] = {
      {"24 bits", "-type TrueColor BMP3:", false},
      {"24 bits top-down", "-type TrueColor BMP3:", true},
      {"32 bits with masks", "-type TrueColorAlpha BMP:", false},
      {"16 bits 5-6-5", "-define bmp:subtype=RGB565 BMP:", false},
      {"16 bits 5-5-5", "-define bmp:subtype=RGB555 BMP:", false},
      {"8-bit palette, run-length encoded", "-type Palette BMP3:", false},
      {"8-bit palette, plain", "-type Palette -compress None BMP3:", false},
      {"8-bit palette top-down", "-type Palette -compress None BMP3:", true},
      {"4-bit palette", "-colors 16 -type Palette BMP3:", false},
      {"1 bit", "-type Bilevel BMP3:", false},
  };
  // Both widths force row padding: 13 texels of 24 bits are 39 bytes in a 40-byte row, and a
  // single texel leaves most of its row unused.
  for (int w : {13, 1}) {
    const int h = 7;
    WriteBmp24("src.bmp", w, h, Pattern);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(w));
      std::string file = "case.bmp";
      ASSERT_TRUE(textest::Shell(std::string("convert src.bmp ") + c.options + file));
      if (c.flip) {
        std::vector<BYTE> f = textest::ReadFile(file);
        // Bits per texel sit at byte 28 of the file, the offset of the texel data at 10 and the
        // signed height at 22. The low byte of the bit count is enough, as the values go up to 32.
        DWORD offset, bits = f[28];
        int32_t height;
        memcpy(&offset, &f[10], 4);
        memcpy(&height, &f[22], 4);
        // Rows are rounded up to 4 bytes. For 13 texels of 24 bits, (312 + 31) / 32 is 10, times 4
        // is 40. Moving whole rows works only for uncompressed data, so a run-length encoded case
        // must not set flip.
        size_t pitch = ((size_t)w * bits + 31) / 32 * 4;
        std::vector<BYTE> flipped(f);
        for (int r = 0; r < height; r++)
          memcpy(&flipped[offset + r * pitch], &f[offset + (height - 1 - r) * pitch], pitch);
        // A negative height marks the rows as stored top-down. With the rows reversed too, the
        // picture stays the same and only its storage changes.
        height = -height;
        memcpy(&flipped[22], &height, 4);
        textest::WriteFile(file, flipped);
      }
      // The reference is ImageMagick's reading of the finished file, not Pattern itself, because
      // palettes and 16-bit texels have already lost some of the original colours.
      std::vector<DWORD> want = textest::MagickArgb(file, w, h);
      ASSERT_EQ((size_t)w * h, want.size());
      // The Bitmap is used here for its Get accessor. Its own 1 by 1 buffer is freed and its size
      // set to zero, so the loader receives an empty bitmap; a size of zero asks for the file's
      // own dimensions.
      Bitmap got(1, 1);
      FreeWorkingBitmap(&got.b);
      got.b.bmWidth = got.b.bmHeight = 0;
      // An ASSERT inside the lambda leaves only the lambda, not the test, so the dimensions are
      // asserted again outside before any texel is read.
      std::string said = DebugOutputOf([&] { ASSERT_EQ(1, GetRGBBitmapFromBMP(file.c_str(), &got.b, nullptr, nullptr)); });
      ASSERT_EQ(w, got.b.bmWidth);
      ASSERT_EQ(h, got.b.bmHeight);
      // Counts wrong texels so that a broken decoder reports just the first three of them per
      // file.
      int wrong = 0;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
          if (got.Get(x, y) != (want[(size_t)y * w + x] & 0xFFFFFF) && wrong++ < 3)
            ADD_FAILURE() << x << "," << y << ": " << std::hex << got.Get(x, y) << " vs " << want[(size_t)y * w + x];
    }
  }
}

TEST_F(Pipeline, PaletteFilesReportTheirColourCount) {
  WriteBmp24("src.bmp", 8, 8, Pattern);
  ASSERT_TRUE(textest::Shell("convert src.bmp -colors 16 -type Palette BMP3:p4.bmp"));
  ASSERT_TRUE(textest::Shell("convert src.bmp -type Palette BMP3:p8.bmp"));
  PALETTEENTRY pal[256];
  // The count is the size of the file's colour table, not the number of colours in use: 8 by 8
  // texels cannot show more than 64 colours, yet p8.bmp reports 256. A file without a palette
  // reports 0.
  for (auto c : {std::make_pair("p4.bmp", 16), std::make_pair("p8.bmp", 256), std::make_pair("src.bmp", 0)}) {
    BITMAP b = {};
    // Begins at -1, which the loader is never expected to report, so an unwritten count would fail
    // even for the file where 0 is right.
    int count = -1;
    DebugOutputOf([&] { ASSERT_EQ(1, GetRGBBitmapFromBMP(c.first, &b, pal, &count)); });
    EXPECT_EQ(c.second, count) << c.first;
    FreeWorkingBitmap(&b);
  }
}

TEST_F(Pipeline, BitmapSizesAreCheckedBeforeAnythingIsRead) {
  WriteBmp24("wide.bmp", 2050, 1, [](int, int) { return 0x102030u; });
  WriteBmp24("small.bmp", 3, 5, [](int, int) { return 0x102030u; });
  struct Case {
    const char* name;
    LONG w, h;
    const char* message;
  };
  // With 0 by 0 the file's own size counts, so 2050 is refused although nothing was requested. In
  // the second row the 4 is acceptable and the 6 is what breaks the power-of-two rule. The path
  // "." exists but is a directory, which tells an unreadable file from a missing one.
  const Case cases[] = {
      {"wide.bmp", 0, 0, "GetRGBBitmapFromBMP : Requested size is too large (2050 * 1)\n"},
      {"small.bmp", 6, 4, "GetRGBBitmapFromBMP : Texture dimensions must be a power of two\n"},
      {"missing.bmp", 0, 0, "GetRGBBitmapFromBMP : File missing.bmp not found\n"},
      {".", 0, 0, "GetRGBBitmapFromBMP : File . cannot be read as a bitmap\n"},
  };
  for (const Case& c : cases) {
    BITMAP b = {};
    // The bitmap's size fields are input as well as output: they carry the size the caller wants.
    b.bmWidth = c.w, b.bmHeight = c.h;
    std::string said = DebugOutputOf([&] { EXPECT_EQ(0, GetRGBBitmapFromBMP(c.name, &b, nullptr, nullptr)); });
    EXPECT_TRUE(Has(said, c.message)) << said;
  }
}

// 66 bytes of run-length data declaring 16384 x 16384, read into a small
// texture: refused from its header, at once and without the gigabytes the
// image would take. An alarm ends the test if the reading runs long.
TEST_F(Pipeline, ADecompressionBombIsRefusedFromItsHeader) {
  // 58 bytes: the 14-byte file header, the 40-byte info header and one 4-byte palette entry. The 8
  // bytes of run-length data appended below bring it to 66.
  std::vector<BYTE> f(14 + 40 + 4, 0);
  // Copies with memcpy because the header fields lie at offsets such as 10 and 18, which are not
  // multiples of 4.
  auto put32 = [&](size_t at, DWORD v) { memcpy(&f[at], &v, 4); };
  f[0] = 'B', f[1] = 'M';
  // The texel data offset has to be taken now, while the vector ends at byte 58. The total size at
  // byte 2 is filled in only after the data has been appended.
  put32(10, (DWORD)f.size());
  put32(14, 40);
  put32(18, 16384);
  put32(22, 16384);
  f[26] = 1, f[28] = 8;
  put32(30, BI_RLE8);
  put32(46, 1);
  // Three end-of-line codes (0, 0) and the end-of-bitmap code (0, 1): a well-formed stream that
  // sets no texel at all, while the header promises 268,435,456 of them.
  for (BYTE b : {0, 0, 0, 0, 0, 0, 0, 1}) f.push_back(b);
  put32(2, (DWORD)f.size());
  FILE* out = fopen("bomb.bmp", "wb");
  ASSERT_NE(nullptr, out);
  fwrite(f.data(), 1, f.size(), out);
  fclose(out);
  alarm(10 * SANDVALE_TIME_SCALE);
  std::string said;
  EXPECT_EQ(nullptr, Read("bomb.bmp", nullptr, 256, 256, 0, kX888, &said));
  // Cancels the alarm, which would otherwise go off during a later test and kill the whole
  // process.
  alarm(0);
  EXPECT_TRUE(Has(said, "GetRGBBitmapFromBMP : File bomb.bmp cannot be read as a bitmap\n")) << said;
}

// ------------------------------------------------ resizing

TEST(Resize, EnlargingInterpolatesAndShrinkingAverages) {
  Bitmap two(2, 2, [](int x, int y) { return (DWORD)(x * 90 + y * 30); });
  Bitmap four(4, 4);
  ASSERT_EQ(1, ResizeBitmap(&two.b, &four.b));
  EXPECT_EQ(0u, four.Get(0, 0));  // outer samples coincide
  EXPECT_EQ(90u, four.Get(3, 0));
  EXPECT_EQ(120u, four.Get(3, 3));
  EXPECT_EQ(30u, four.Get(1, 0));  // a third of the way
  // A third of the way along both axes: 90 / 3 + 30 / 3 = 40.
  EXPECT_EQ(40u, four.Get(1, 1));
  // Each span between two source samples is a block of its own: 3 to 8
  // samples gives blocks 0-3 and 3-7.
  Bitmap three(3, 1, [](int x, int) { return (DWORD)(x * 100); });
  Bitmap eight(8, 1);
  ASSERT_EQ(1, ResizeBitmap(&three.b, &eight.b));
  // The first span steps by 100 / 3 and the second by 100 / 4. One even stretch over all eight
  // samples would step by 200 / 7 and put 29, not 33, at x 1.
  const DWORD spans[8] = {0, 33, 67, 100, 125, 150, 175, 200};
  for (int x = 0; x < 8; x++) EXPECT_EQ(spans[x], eight.Get(x, 0)) << "x " << x;
  // Interpolated values go to the nearest step: two thirds of 100 is 67.
  Bitmap ramp(2, 1, [](int x, int) { return (DWORD)(x * 100); });
  Bitmap wide(4, 1);
  ASSERT_EQ(1, ResizeBitmap(&ramp.b, &wide.b));
  EXPECT_EQ(33u, wide.Get(1, 0));
  EXPECT_EQ(67u, wide.Get(2, 0));

  Bitmap big(4, 4, [](int x, int y) { return (DWORD)(x * 10 + y); });
  Bitmap half(2, 2);
  ASSERT_EQ(1, ResizeBitmap(&big.b, &half.b));
  // Averages drop their fraction, unlike the interpolated values above: 22 / 4 is 5.5 and gives 5,
  // and 110 / 4 is 27.5 and gives 27.
  EXPECT_EQ((0u + 10 + 1 + 11) / 4, half.Get(0, 0));
  EXPECT_EQ((22u + 32 + 23 + 33) / 4, half.Get(1, 1));

  Bitmap mixed(2, 8);  // halves across, enlarges down
  ASSERT_EQ(1, ResizeBitmap(&big.b, &mixed.b));
  EXPECT_EQ(5u, mixed.Get(0, 0));   // columns 0,1 averaged at row 0
  EXPECT_EQ(8u, mixed.Get(0, 7));   // ... at row 3
  // Columns 2 and 3 at row 0: (20 + 30) / 2.
  EXPECT_EQ(25u, mixed.Get(1, 0));

  Bitmap odd(3, 3);
  // Only the description is changed to 8 bits; the buffer stays as it was allocated. That is
  // enough to make the types differ, and the call has to refuse before it writes anything.
  odd.b.bmBitsPixel = 8;
  std::string said = DebugOutputOf([&] { EXPECT_EQ(0, ResizeBitmap(&big.b, &odd.b)); });
  EXPECT_TRUE(Has(said, "ResizeBitmap : Different types for Source and Destination Bitmap\n"));
}

// ------------------------------------------------ targets

TEST_F(Pipeline, RgbTargetsHoldTheImageTruncatedToTheirBits) {
  WriteBmp24("a.bmp", 16, 8, Pattern);
  for (const DDPIXELFORMAT* pf : {&kX888, &k565}) {
    IDirectDrawSurface7* s = Read("a.bmp", nullptr, 0, 0, 0, *pf);
    ASSERT_NE(nullptr, s);
    int w, h;
    std::vector<DWORD> got = ReadArgb(s, &w, &h);
    ASSERT_EQ(16, w);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 16; x++) {
        DWORD want = Pattern(x, y), texel = At(got, w, x, y);
        for (int shift : {0, 8, 16}) {
          // The format is recognised by its address, so the loop must hold pointers to these very
          // constants. In 5-6-5 the channel at shift 8, green, has 6 bits and the others 5.
          int bits = pf == &kX888 ? 8 : shift == 8 ? 6 : 5;
          // Keeps the bits the target can store: for 5 bits 0xFF << 3 leaves 0xF8. The lower bits
          // are ignored because they depend on how ReadArgb widens a short channel.
          int mask = (0xFF << (8 - bits)) & 0xFF;
          EXPECT_EQ((int)((want >> shift) & mask), (int)((texel >> shift) & mask)) << x << "," << y << " shift " << shift;
        }
      }
  }
}

TEST_F(Pipeline, ResizesToTheRequestedPowerOfTwo) {
  // A single colour makes the result independent of the interpolation, so any deviation comes from
  // the row handling of an odd-sized source.
  WriteBmp24("a.bmp", 13, 7, [](int, int) { return 0x336699u; });
  IDirectDrawSurface7* s = Read("a.bmp", nullptr, 32, 8, 0, kX888);
  ASSERT_NE(nullptr, s);
  int w, h;
  std::vector<DWORD> got = ReadArgb(s, &w, &h);
  EXPECT_EQ(32, w);
  EXPECT_EQ(8, h);
  for (DWORD t : got) ASSERT_EQ(0x336699u, t & 0xFFFFFF);
}

TEST_F(Pipeline, AlphaComesFromTheCompanionOrTheKeyColour) {
  // Texels whose x + y is a multiple of 3 are magenta, the key colour, so transparent ones occur
  // in every row and column.
  WriteBmp24("a.bmp", 8, 8, [](int x, int y) { return (x + y) % 3 ? 0x204060u : 0xFF00FFu; });
  WriteBmp24("a_A.bmp", 8, 8, [](int x, int) { return 0x010101u * (DWORD)(x * 32); });
  // With D3DTTF_KEY_COLOUR the second-name parameter carries the colour 0x00RRGGBB as an integer
  // in the pointer itself. Without the flag the same parameter is the name of the companion file.
  IDirectDrawSurface7* keyed = Read("a.bmp", (const char*)(uintptr_t)0xFF00FF, 0, 0, D3DTTF_KEY_COLOUR, k8888);
  ASSERT_NE(nullptr, keyed);
  std::vector<DWORD> got = ReadArgb(keyed);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ((x + y) % 3 ? 255u : 0u, At(got, 8, x, y) >> 24) << x << "," << y;

  IDirectDrawSurface7* companion = Read("a.bmp", "a_A.bmp", 0, 0, 0, k8888);
  ASSERT_NE(nullptr, companion);
  got = ReadArgb(companion);
  // The companion's grey level becomes the alpha value, so column 3 has 96. The largest value is 7
  // * 32 = 224, which still fits a byte.
  for (int x = 0; x < 8; x++) EXPECT_EQ((DWORD)(x * 32), At(got, 8, x, 5) >> 24);

  // A transparent magenta column takes the colour of the visible one beside it.
  WriteBmp24("b.bmp", 8, 8, [](int x, int) { return x ? 0x204060u : 0xFF00FFu; });
  WriteBmp24("b_A.bmp", 8, 8, [](int x, int) { return x ? 0xFFFFFFu : 0u; });
  got = ReadArgb(Read("b.bmp", "b_A.bmp", 0, 0, 0, k8888));
  // Alpha stays 0 and only the hidden colour changes. Bilinear filtering mixes the colours of
  // neighbouring texels, so a magenta left here could show as a fringe along the edge.
  EXPECT_EQ(0x00204060u, At(got, 8, 0, 4));
  got = ReadArgb(Read("b.bmp", "b_A.bmp", 0, 0, D3DTTF_NO_BLEED_FIX, k8888));
  // With the flag set, the colour from the file survives under alpha 0.
  EXPECT_EQ(0x00FF00FFu, At(got, 8, 0, 4));

  std::string said;
  IDirectDrawSurface7* none = Read("a.bmp", nullptr, 0, 0, 0, k8888, &said);
  ASSERT_NE(nullptr, none);
  EXPECT_TRUE(Has(said, "D3DTTextureReadBMP : WARNING! Alpha format used but no translucent bitmap submitted\n"));
  // A missing alpha source is a warning, not a refusal: the texture is created, with alpha 0
  // everywhere.
  for (DWORD t : ReadArgb(none)) ASSERT_EQ(0u, t >> 24);
  // kDxt1 does not set DDPF_ALPHAPIXELS, so the same call without a companion has nothing to warn
  // about.
  Read("a.bmp", nullptr, 0, 0, 0, kDxt1, &said);
  EXPECT_FALSE(Has(said, "WARNING! Alpha format used"));
}

TEST_F(Pipeline, RefusalsNameTheirReason) {
  WriteBmp24("a.bmp", 8, 8, Pattern);
  struct Case {
    const char* what;
    const char* second;
    DWORD flags;
    DDPIXELFORMAT pf;
    const char* message;
  };
  // All rows read the same valid a.bmp at its own size, so each refusal comes from the format, the
  // flags or the second argument. The key colour row again passes a number in place of a name.
  const Case cases[] = {
      {"unknown FourCC", nullptr, 0, Flagged(DDPF_FOURCC, 0, MAKEFOURCC('A', 'B', 'C', 'D')),
       "D3DTTextureReadBMP : Unknown FOURCC code\n"},
      {"companion for an opaque target", "a.bmp", 0, kX888,
       "D3DTTextureReadBMP : Select a translucent format for a translucent texture!\n"},
      {"key colour for an opaque target", (const char*)(uintptr_t)0xFF, D3DTTF_KEY_COLOUR, kX888,
       "D3DTTextureReadBMP : You must use a translucent format if a key color is specified\n"},
      {"companion for a palette", "a.bmp", 0, Flagged(DDPF_PALETTEINDEXED8 | DDPF_ALPHAPIXELS, 8),
       "D3DTTextureReadBMP : Can't use a translucent bitmap with a palettised format\n"},
      {"24-bit texels", nullptr, 0, MakeRgbFormat(24, 0xFF0000, 0xFF00, 0xFF),
       "D3DTTextureReadBMP : Failed to convert bitmap to texture surface\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string said;
    EXPECT_EQ(nullptr, Read("a.bmp", c.second, 0, 0, c.flags, c.pf, &said));
    EXPECT_TRUE(Has(said, c.message)) << said;
  }
  // Preset to a value other than null to show that bad parameters also clear the output pointer.
  IDirectDrawSurface7* s = (IDirectDrawSurface7*)1;
  std::string said = DebugOutputOf([&] { EXPECT_EQ(0, D3DTTextureReadBMP(dd, device, nullptr, nullptr, 0, 0, 0, &kX888, &s)); });
  EXPECT_EQ(nullptr, s);
  EXPECT_TRUE(Has(said, "D3DTTextureReadBMP : Bad parameters\n"));
}

TEST_F(Pipeline, PaletteTargetsComputeOrFixTheirPalette) {
  // Red at the top left, green at the bottom left and blue on the right: three colours, few enough
  // for a computed palette of either size to hold them exactly.
  WriteBmp24("a.bmp", 16, 16, [](int x, int y) { return x < 8 ? (y < 8 ? 0xFF0000u : 0x00FF00u) : 0x0000FFu; });
  WriteBmp24("many.bmp", 16, 16, Pattern);
  ASSERT_TRUE(textest::Shell("convert many.bmp -type Palette BMP3:p8.bmp"));
  std::string said;
  ASSERT_NE(nullptr, Read("p8.bmp", nullptr, 0, 0, 0, kPal4, &said));
  EXPECT_TRUE(Has(said, "D3DTTextureReadBMP : Computing palette...\n")) << "a 4-bit target ignores the file's 256 colours";
  IDirectDrawSurface7* p4 = Read("a.bmp", nullptr, 0, 0, 0, kPal4, &said);
  ASSERT_NE(nullptr, p4);
  IDirectDrawSurface7* p8 = Read("a.bmp", nullptr, 0, 0, 0, kPal8, &said);
  ASSERT_NE(nullptr, p8);
  for (IDirectDrawSurface7* s : {p4, p8}) {
    std::vector<DWORD> got = ReadPalettised(s);
    EXPECT_EQ(0xFF0000u, At(got, 16, 0, 0) & 0xFFFFFF);
    EXPECT_EQ(0x00FF00u, At(got, 16, 0, 15) & 0xFFFFFF);
    EXPECT_EQ(0x0000FFu, At(got, 16, 15, 3) & 0xFFFFFF);
  }
  IDirectDrawSurface7* fixed = Read("a.bmp", nullptr, 0, 0, D3DTTF_FIXED_PALETTE, kPal4, &said);
  ASSERT_NE(nullptr, fixed);
  // Read replaces the contents of said on each call, so this looks at the fixed-palette read alone
  // and not at the computed ones before it.
  EXPECT_FALSE(Has(said, "Computing palette"));
  std::vector<DWORD> got = ReadPalettised(fixed);
  EXPECT_EQ(0xFF0000u, At(got, 16, 0, 0) & 0xFFFFFF);  // entry 1
  EXPECT_EQ(0x00BF00u, At(got, 16, 0, 15) & 0xFFFFFF) << "the fixed 16-colour palette's green tops out at 191";
}

TEST_F(Pipeline, LuminanceWeightsDependOnWhetherTheImageIsGrey) {
  WriteBmp24("grey.bmp", 4, 4, [](int x, int) { return 0x010101u * (DWORD)(x * 60); });
  // One red texel in the corner is enough to make the whole image count as coloured.
  WriteBmp24("colour.bmp", 4, 4, [](int x, int y) { return x == 3 && y == 3 ? 0xFF0000u : 0x010101u * (DWORD)(x * 60); });
  std::string said;
  IDirectDrawSurface7* grey = Read("grey.bmp", nullptr, 0, 0, 0, kL8, &said);
  ASSERT_NE(nullptr, grey);
  EXPECT_TRUE(Has(said, "CopyBitmapToLuminanceSurface : black & white image used\n"));
  // For a grey image the weights add up to 0.999, and the added 0.5 rounds to nearest: 180 * 0.999
  // + 0.5 is 180.32, so 180 survives unchanged. Index 3 is the brightest texel of the top row.
  EXPECT_EQ((DWORD)(int)(180 * 0.999f + 0.5f), ReadArgb(grey)[3] & 0xFF);
  IDirectDrawSurface7* colour = Read("colour.bmp", nullptr, 0, 0, 0, kL8, &said);
  ASSERT_NE(nullptr, colour);
  EXPECT_FALSE(Has(said, "black & white"));
  // Index 15 is the red corner. Only the red weight counts there: 255 * 0.299 + 0.5 is 76.7, cut
  // to 76.
  EXPECT_EQ((DWORD)(int)(255 * 0.299f + 0.5f), ReadArgb(colour)[15] & 0xFF);
}

TEST_F(Pipeline, DitheringOnlyForSixteenBitTargets) {
  // 0x82 is 130, a quarter of the way between the 5-bit steps 16 * 8 = 128 and 17 * 8 = 136. A
  // value exactly on a step would give dithering nothing to spread.
  WriteBmp24("a.bmp", 8, 8, [](int, int) { return 0x828282u; });
  std::string said;
  ASSERT_NE(nullptr, Read("a.bmp", nullptr, 0, 0, D3DTTF_DITHER, kX888, &said));
  EXPECT_TRUE(Has(said, "D3DTTextureReadBMP : No need to dither 24 or 32 bits textures\n"));
  IDirectDrawSurface7* s = Read("a.bmp", nullptr, 0, 0, D3DTTF_DITHER, k565, &said);
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(Has(said, "D3DTTextureReadBMP : Dithering texture\n"));
  std::set<DWORD> distinct;
  // Looks at red alone. The source is one flat colour, so a second red value can only come from
  // dithering.
  for (DWORD t : ReadArgb(s)) distinct.insert(t & 0xFF0000);
  EXPECT_GT(distinct.size(), 1u) << "dithered texels straddle two 5-bit steps";
}

TEST_F(Pipeline, DxtTargetsStayCloseToTheImage) {
  // Red rises across and green rises down in steps of 4, up to 252. The slopes are gentle because
  // a DXT1 block has just four colours for its 16 texels.
  WriteBmp24("a.bmp", 64, 64, [](int x, int y) { return (DWORD)(x * 4) << 16 | (DWORD)(y * 4) << 8 | 0x40; });
  IDirectDrawSurface7* s = Read("a.bmp", nullptr, 0, 0, 0, kDxt1);
  ASSERT_NE(nullptr, s);
  std::vector<DWORD> got = ReadArgb(s);
  double sum = 0;
  int worst = 0;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++)
      for (int shift : {0, 8, 16}) {
        int d = std::abs((int)((At(got, 64, x, y) >> shift) & 255) - (int)((((DWORD)(x * 4) << 16 | (DWORD)(y * 4) << 8 | 0x40) >> shift) & 255));
        worst = std::max(worst, d), sum += d * d;
      }
  // Two limits that catch different faults: the first a single bad texel or block, the second, a
  // root mean square over all 12,288 channel values, a small error spread over the whole image.
  EXPECT_LE(worst, 12);
  EXPECT_LT(std::sqrt(sum / (64 * 64 * 3)), 4.0);
}

// ------------------------------------------------ mipmaps

TEST_F(Pipeline, BoxMipmapsFillTheChain) {
  WriteBmp24("a.bmp", 256, 64, [](int, int) { return 0x5080C0u; });
  std::string said;
  IDirectDrawSurface7* s = Read("a.bmp", nullptr, 0, 0, D3DTTF_MIPMAP_2X2, kX888, &said);
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(Has(said, "(256*64 M) 0888 "));
  std::vector<IDirectDrawSurface7*> levels = Levels(s);
  // The generated levels are 128x32, 64x16, 32x8, 16x4, 8x2 and 4x1, which with the top makes 7.
  // Longer chains are accepted, hence the lower bound.
  ASSERT_GE(levels.size(), 7u) << "six generated levels down to 4x1";
  for (size_t l = 0; l < levels.size(); l++) {
    int w, h;
    std::vector<DWORD> got = ReadArgb(levels[l], &w, &h);
    EXPECT_EQ(std::max(1, 256 >> l), w);
    // Averaging equal texels must return them unchanged, so any rounding drift from level to level
    // shows up here as a wrong colour.
    for (DWORD t : got) ASSERT_EQ(0x5080C0u, t & 0xFFFFFF) << "level " << l;
  }
  said.clear();
  // A 1 by 1 request has no smaller level to make, so the mipmap flag is answered with a message.
  Read("a.bmp", nullptr, 1, 1, D3DTTF_MIPMAP_2X2, kX888, &said);
  EXPECT_TRUE(Has(said, "D3DTTextureReadBMP : No MIPMap level needed for a texture size of 1\n"));
}

TEST_F(Pipeline, BothBoxFlagsMeanTheTwoByTwoFilter) {
  // A 2-texel checker: the 2x2 box gives flat grey, the 4x4 filter does not.
  WriteBmp24("a.bmp", 8, 8, [](int x, int y) { return ((x / 2 + y / 2) & 1) ? 0xFFFFFFu : 0u; });
  // Returns the first generated level, the one made directly from the image. A failed read returns
  // an empty vector after recording the failure.
  auto level1 = [&](DWORD flags) {
    IDirectDrawSurface7* s = Read("a.bmp", nullptr, 0, 0, flags, kX888);
    EXPECT_NE(nullptr, s);
    return s ? ReadArgb(Levels(s).at(1)) : std::vector<DWORD>();
  };
  std::vector<DWORD> box = level1(D3DTTF_MIPMAP_2X2), both = level1(D3DTTF_MIPMAP_2X2 | D3DTTF_MIPMAP_4X4),
                     weighted = level1(D3DTTF_MIPMAP_4X4);
  // The first check alone would also pass if both filters gave the same texels for this image. The
  // second rules that out, so the pair shows that 2X2 wins when both flags are set.
  EXPECT_EQ(box, both);
  EXPECT_NE(box, weighted);
}

TEST_F(Pipeline, FrequencyMipmapsKeepTheColourAndFallBackWhereTheyCannotRun) {
  WriteBmp24("flat.bmp", 8, 8, [](int, int) { return 0x3070B0u; });
  // A flat image has no frequency content besides its mean, so each level must give back the same
  // colour whatever filtering the flags ask for.
  IDirectDrawSurface7* s = Read("flat.bmp", nullptr, 0, 0, D3DTTF_FOURIER | 0x20, kX888);
  ASSERT_NE(nullptr, s);
  std::vector<IDirectDrawSurface7*> levels = Levels(s);
  ASSERT_EQ(4u, levels.size());
  for (size_t l = 1; l < levels.size(); l++)
    for (DWORD t : ReadArgb(levels[l])) ASSERT_EQ(0x3070B0u, t & 0xFFFFFF) << "level " << l;

  std::string said;
  // The requested size of 16 by 8 is what makes the texture non-square; the file itself is 8 by 8.
  // Here and for the palette format below the read still returns a surface, because the box filter
  // takes over.
  ASSERT_NE(nullptr, Read("flat.bmp", nullptr, 16, 8, D3DTTF_FOURIER, kX888, &said));
  EXPECT_TRUE(Has(said, "D3DTTextureReadBMP : Fourier MIPMapping requires SQUARE textures.\n"
                        "D3DTTextureReadBMP : Using 2x2 MIPMapping instead.\n"));
  ASSERT_NE(nullptr, Read("flat.bmp", nullptr, 0, 0, D3DTTF_FOURIER, kPal8, &said));
  EXPECT_TRUE(Has(said, "D3DTTextureReadBMP : Can't use Fourier MIPMapping with non-RGBA format.\n"
                        "D3DTTextureReadBMP : Using 2 by 2 box filter instead\n"));
}

TEST_F(Pipeline, FrequencyLevelsSampleASmoothImage) {
  // Level l texel (x, y) samples the band-limited image at texel (x, y) << l.
  auto smooth = [](int x, int y) {
    // One full wave across and one down. Red runs from 28 to 228 and green from 38 to 218, so
    // neither leaves its byte; at x = 8 the sine is 1 and red is 228.
    return (DWORD)(128 + 100 * sin(x * 2 * M_PI / 32)) << 16 | (DWORD)(128 + 90 * cos(y * 2 * M_PI / 32)) << 8 | 0x50u;
  };
  WriteBmp24("a.bmp", 32, 32, smooth);
  IDirectDrawSurface7* fourier = Read("a.bmp", nullptr, 0, 0, D3DTTF_FOURIER, kX888);
  ASSERT_NE(nullptr, fourier);
  for (int l = 1; l <= 3; l++) {
    int w = 32 >> l;
    std::vector<DWORD> got = ReadArgb(Levels(fourier)[l]), want;
    // Level 3 is 4 texels wide and its texel 1 stands for image texel 8, so the expected values
    // are plain samples and not averages of the texels between.
    for (int y = 0; y < w; y++)
      for (int x = 0; x < w; x++) want.push_back(0xFF000000u | smooth(x << l, y << l));
    // The mirrored borders add harmonics that the smallest level cannot hold.
    EXPECT_LE(textest::MaxChannelError(got, want, false), l < 3 ? 8 : 30) << "level " << l;
  }
}

TEST_F(Pipeline, FrequencyLevelsAverageStripesAtTheirNyquistFrequency) {
  // Stripes two texels wide (0, 1, 1, 0, 0, 1, 1, 0), whose mirrored
  // extension repeats them exactly: level 1 cannot hold them, so it and
  // every smaller level are their mean.
  WriteBmp24("stripes.bmp", 8, 8, [](int x, int) { return ((x + 1) >> 1) & 1 ? 0xFFFFFFu : 0u; });
  IDirectDrawSurface7* s = Read("stripes.bmp", nullptr, 0, 0, D3DTTF_FOURIER, kX888);
  ASSERT_NE(nullptr, s);
  std::vector<IDirectDrawSurface7*> levels = Levels(s);
  ASSERT_EQ(4u, levels.size());
  // The loop starts at 1 because the top level still holds the stripes. Four of every eight texels
  // are white, so the mean is 127.5, which the tolerance of 2 around 128 covers.
  for (size_t l = 1; l < levels.size(); l++)
    for (DWORD t : ReadArgb(levels[l])) EXPECT_NEAR(128, int(t & 0xFF), 2) << "level " << l;
}

// The filter-order field counts in twos: field 1 is a low-pass of order
// 2, which softens fine stripes that the unfiltered levels keep.
TEST_F(Pipeline, TheFilterOrderFieldLowPassesTheLevels) {
  // Stripes two texels wide, so the pattern repeats every 4 texels and only every 2 at level 1,
  // the finest detail that level can carry. That is where a low-pass takes away most.
  WriteBmp24("stripes.bmp", 32, 32, [](int x, int) { return x % 4 < 2 ? 0xE0E0E0u : 0x202020u; });
  auto level1 = [&](DWORD flags) {
    IDirectDrawSurface7* s = Read("stripes.bmp", nullptr, 0, 0, flags, kX888);
    EXPECT_NE(nullptr, s);
    return s ? ReadArgb(Levels(s).at(1)) : std::vector<DWORD>();
  };
  auto spread = [](const std::vector<DWORD>& texels) {  // brightest minus darkest green
    int lo = 255, hi = 0;
    for (DWORD t : texels) lo = std::min(lo, (int)((t >> 8) & 0xFF)), hi = std::max(hi, (int)((t >> 8) & 0xFF));
    return hi - lo;
  };
  // Both reads must produce a level 1, since level1 fetches it with a checked access. The filtered
  // one is asked for by its field value alone.
  const std::vector<DWORD> plain = level1(D3DTTF_FOURIER), filtered = level1(0x10);
  ASSERT_FALSE(plain.empty());
  // An empty vector would give a spread of 0 - 255 = -255, and the comparison below would then
  // pass without having looked at a single texel.
  ASSERT_FALSE(filtered.empty());
  EXPECT_LT(spread(filtered), spread(plain)) << "order 2 smooths the stripes";
}

TEST_F(Pipeline, FrequencyMethodChecksItsSurface) {
  struct Case {
    DWORD w, h;
    const char* message;
  };
  const Case cases[] = {
      {8, 4, "CreateFourierMipmapLevels : Mipmapping require SQUARE textures.\n"},
      {1, 1, "CreateFourierMipmapLevels : No mipmap level needed for a texture size of 1\n"},
      {4096, 4096, "CreateFourierMipmapLevels : Texture size too large.\n"},
  };
  // One image serves all the cases, since the refusals depend on the size of the surface and not
  // on that of the bitmap.
  Bitmap image(8, 8, Pattern);
  for (const Case& c : cases) {
    // The method is called directly on a hand-made surface, because D3DTTextureReadBMP catches
    // non-square textures itself and switches to the box filter.
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = c.w, d.dwHeight = c.h, d.ddpfPixelFormat = kX888;
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    IDirectDrawSurface7* s = nullptr;
    ASSERT_EQ(DD_OK, dd->CreateSurface(&d, &s, nullptr));
    std::string said = DebugOutputOf([&] { EXPECT_EQ(0, CreateFourierMipmapLevels(dd, device, &image.b, nullptr, s, 0)); });
    EXPECT_TRUE(Has(said, c.message)) << said;
    s->Release();
  }
  // Size 2: one level, the image's mean.
  WriteBmp24("two.bmp", 2, 2, [](int x, int y) { return (DWORD)(x * 100 + y * 20); });
  IDirectDrawSurface7* s = Read("two.bmp", nullptr, 0, 0, D3DTTF_FOURIER, kX888);
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(2u, Levels(s).size());
  int blue = (int)(ReadArgb(Levels(s)[1])[0] & 0xFF);
  // The four texels are 0, 100, 20 and 120, with a mean of 60. The bounds only exclude the darkest
  // and the brightest texel, so they tell a mixture from a copied corner without fixing the
  // rounding.
  EXPECT_GT(blue, 0);
  EXPECT_LT(blue, 120);
}

TEST_F(Pipeline, ColouredTestTextureHasOneColourPerLevel) {
  IDirectDrawSurface7* s = nullptr;
  std::string said = DebugOutputOf([&] { ASSERT_EQ(1, D3DTTextureReadColouredMIPMap(dd, device, &kX888, 16, &s)); });
  std::vector<IDirectDrawSurface7*> levels = Levels(s);
  // Red, green, blue, magenta, yellow from the largest level down. A size of 16 gives levels 16,
  // 8, 4, 2 and 1, so all five colours are used once.
  const DWORD want[5] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF00FF, 0xFFFF00};
  ASSERT_EQ(5u, levels.size());
  for (size_t l = 0; l < 5; l++) EXPECT_EQ(want[l], ReadArgb(levels[l])[0] & 0xFFFFFF) << l;
  EXPECT_TRUE(Has(said, "Creating MIPmap level 4\n"));
  s->Release();
  said = DebugOutputOf([&] { EXPECT_EQ(0, D3DTTextureReadColouredMIPMap(dd, device, &kL8, 16, &s)); });
  EXPECT_TRUE(Has(said, "D3DTTextureReadColouredMIPMap : LUMINANCE format not supported\n"));
}

TEST_F(Pipeline, CubeMapFacesComeFromTheirFiles) {
  const DWORD colours[6] = {0x110000, 0x220000, 0x330000, 0x440000, 0x550000, 0x660000};
  const char* names[6] = {"f0.bmp", "f1.bmp", "f2.bmp", "f3.bmp", "f4.bmp", "f5.bmp"};
  for (int f = 0; f < 6; f++) WriteBmp24(names[f], 8, 8, [&](int, int) { return colours[f]; });
  IDirectDrawSurface7* s = nullptr;
  // The size in the message works out as 6 * 85 * 3 = 1530 bytes, and 1530 / 1024 is 1.49, printed
  // as 1.5K. The fourth byte of each 32-bit texel is not counted.
  std::string said =
      DebugOutputOf([&] { ASSERT_EQ(1, D3DTTextureReadCubeMap(dd, device, names, nullptr, 8, 8, D3DTTF_MIPMAP_2X2, &kX888, &s)); });
  // Six faces of 85 texels (8x8 and its levels) at the format's 24 colour bits.
  EXPECT_TRUE(Has(said, "D3DTTextureReadCubeMap : (8*8 M) 0888 1.5K\n")) << said;
  for (int f = 0; f < 6; f++) {
    IDirectDrawSurface7* face = s;
    if (f) {
      // The six face flags are consecutive bits starting at positive X, so shifting by f selects
      // face f. Face 0 is the surface that was returned, and it is not looked up as an attachment.
      DDSCAPS2 caps = {DDSCAPS_TEXTURE, DDSCAPS2_CUBEMAP | (DDSCAPS2_CUBEMAP_POSITIVEX << f), 0, 0};
      ASSERT_EQ(DD_OK, s->GetAttachedSurface(&caps, &face));
      // GetAttachedSurface added a reference. It can be dropped at once because the root surface
      // keeps its faces alive until s is released.
      face->Release();
    }
    std::vector<IDirectDrawSurface7*> levels = Levels(face);
    ASSERT_EQ(4u, levels.size()) << "face " << f;
    // Checks the smallest level, 1 by 1, which can only have this colour if the chain was built
    // from the face's own image.
    EXPECT_EQ(colours[f], ReadArgb(levels[3])[0] & 0xFFFFFF) << "face " << f;
  }
  s->Release();
}

TEST_F(Pipeline, ExplicitMipmapFilesAndGeneratedGaps) {
  WriteBmp24("m0.bmp", 8, 8, [](int, int) { return 0x0000FFu; });
  WriteBmp24("m1.bmp", 4, 4, [](int, int) { return 0x00FF00u; });
  WriteBmp24("bad.bmp", 3, 3, [](int, int) { return 0u; });
  // One slot for each level of an 8 by 8 texture: 8, 4, 2 and 1. A null slot asks for a generated
  // level.
  const char* names[4] = {"m0.bmp", "m1.bmp", nullptr, nullptr};
  IDirectDrawSurface7* s = nullptr;
  DebugOutputOf([&] { ASSERT_EQ(1, D3DTTextureReadMipmapBMP(dd, device, names, nullptr, &kX888, &s)); });
  std::vector<IDirectDrawSurface7*> levels = Levels(s);
  ASSERT_EQ(4u, levels.size());
  EXPECT_EQ(0x0000FFu, ReadArgb(levels[0])[0] & 0xFFFFFF);
  EXPECT_EQ(0x00FF00u, ReadArgb(levels[1])[0] & 0xFFFFFF);
  // Blue here would mean that the small levels were made from the top image instead of from
  // m1.bmp.
  EXPECT_EQ(0x00FF00u, ReadArgb(levels[3])[0] & 0xFFFFFF) << "levels without a file come from the one above";
  s->Release();
  // Level 1 of an 8 by 8 texture has to be 4 by 4, so the 3 by 3 file is refused, and the message
  // names both the file and the level.
  const char* wrong[4] = {"m0.bmp", "bad.bmp", nullptr, nullptr};
  std::string said = DebugOutputOf([&] { EXPECT_EQ(0, D3DTTextureReadMipmapBMP(dd, device, wrong, nullptr, &kX888, &s)); });
  EXPECT_TRUE(Has(said, "D3DTTextureReadMipmapBMP : File bad.bmp (MipMap level 1) doesn't have correct dimensions\n"));
}


// A palette with one colour twice: the files' levels keep the indices
// they hold, the levels made from them are mapped through their colours
// (to the first entry of a colour).
TEST_F(Pipeline, PalettisedMipmapFilesKeepTheirIndices) {
  struct Case {
    int bits;
    const DDPIXELFORMAT* format;
    int first, twin;  // entries of the same colour
  } cases[] = {{8, &kPal8, 5, 9}, {4, &kPal4, 3, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    std::vector<DWORD> colours(c.bits == 8 ? 256 : 16);
    // Green is 255 - i and so differs for each entry. Before the next line no two entries are
    // equal, and after it exactly one pair is.
    for (size_t i = 0; i < colours.size(); i++) colours[i] = (DWORD)(i * 13 % 256) << 16 | (DWORD)(255 - i) << 8 | 40;
    colours[(size_t)c.twin] = colours[(size_t)c.first];
    // Both entries look the same on screen, so only the stored indices can tell whether the loader
    // copied them or matched colours. The left half uses the later entry, which a colour search
    // would never pick.
    WriteBmpIndexed("p0.bmp", c.bits, 8, 8, colours, [&](int x, int) { return x < 4 ? c.twin : c.first; });
    WriteBmpIndexed("p1.bmp", c.bits, 4, 4, colours, [&](int, int) { return c.twin; });
    const char* names[4] = {"p0.bmp", "p1.bmp", nullptr, nullptr};
    IDirectDrawSurface7* s = nullptr;
    std::string said = DebugOutputOf([&] { EXPECT_EQ(1, D3DTTextureReadMipmapBMP(dd, device, names, nullptr, c.format, &s)); });
    ASSERT_NE(nullptr, s) << said;
    std::vector<IDirectDrawSurface7*> levels = Levels(s);
    ASSERT_EQ(4u, levels.size());
    std::vector<int> top = ReadIndices(levels[0]);
    // Reads row 5, starting at index 40. The twin indices on the left must not have collapsed into
    // the first entry.
    for (int x = 0; x < 8; x++) EXPECT_EQ(x < 4 ? c.twin : c.first, top[(size_t)8 * 5 + x]) << "x " << x;
    for (int i : ReadIndices(levels[1])) EXPECT_EQ(c.twin, i) << "level 1, from its file";
    for (int i : ReadIndices(levels[3])) EXPECT_EQ(c.first, i) << "level 3, made from level 1's colours";
    s->Release();
  }
}

TEST_F(Pipeline, MipmapFilesAndTheirTranslucentFilesShareOneType) {
  WriteBmp24("m0.bmp", 8, 8, [](int, int) { return 0x0000FFu; });
  // Shows the same grey as grey24.bmp, so the two cases differ in nothing but the bitmap type:
  // 8-bit indices against the 24-bit texels of m0.bmp.
  WriteBmpIndexed("grey.bmp", 8, 8, 8, std::vector<DWORD>(256, 0x808080), [](int, int) { return 0; });
  WriteBmp24("grey24.bmp", 8, 8, [](int, int) { return 0x808080u; });
  const char* names[4] = {"m0.bmp", nullptr, nullptr, nullptr};
  struct Case {
    const char* alpha;
    int result;
  } cases[] = {{"grey.bmp", 0}, {"grey24.bmp", 1}};
  for (const Case& c : cases) {
    const char* alphas[4] = {c.alpha, nullptr, nullptr, nullptr};
    IDirectDrawSurface7* s = nullptr;
    std::string said = DebugOutputOf([&] { EXPECT_EQ(c.result, D3DTTextureReadMipmapBMP(dd, device, names, alphas, &k8888, &s)); });
    // The message is expected exactly when the result is 0, so the matching pair must also stay
    // silent about types.
    EXPECT_EQ(!c.result, Has(said, "D3DTTextureReadMipmapBMP : Bitmap and translucent bitmap have different types.\n"))
        << c.alpha << ": " << said;
    // The pointer stays null in the refused case, so there is a surface to release only after
    // success.
    if (s) s->Release();
  }
}

TEST_F(Pipeline, LoadWrappersHandBackAManagedSurfaceOrUpload) {
  WriteBmp24("a.bmp", 16, 16, Pattern);
  IDirectDrawSurface7* managed = nullptr;
  // The flags are given as a plain number. The checks below establish what they must produce: a
  // texture under Direct3D's management with a full chain of five levels for a size of 16.
  DebugOutputOf([&] { ASSERT_EQ(1, D3DTTextureLoadBMP(dd, device, "a.bmp", nullptr, 0, 0, 0x482, &kX888, &managed)); });
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  managed->GetSurfaceDesc(&d);
  EXPECT_TRUE(d.ddsCaps.dwCaps2 & DDSCAPS2_D3DTEXTUREMANAGE);
  EXPECT_EQ(5u, Levels(managed).size());
  IDirectDrawSurface7* uploaded = nullptr;
  DebugOutputOf([&] { ASSERT_EQ(1, D3DTTextureLoadBMP(dd, device, "a.bmp", nullptr, 0, 0, D3DTTF_MIPMAP_2X2, &kX888, &uploaded)); });
  // Both ways of loading must give the same texels. Comparing level 2, which is generated, covers
  // the mipmap filter as well as the transfer of the image.
  EXPECT_EQ(ReadArgb(Levels(managed)[2]), ReadArgb(Levels(uploaded)[2]));
  managed->Release();
  uploaded->Release();
  IDirectDrawSurface7* none = (IDirectDrawSurface7*)1;
  std::string said = DebugOutputOf([&] { EXPECT_EQ(0, D3DTTextureLoadBMP(dd, device, "missing.bmp", nullptr, 0, 0, 0, &kX888, &none)); });
  EXPECT_EQ(nullptr, none);
  // The wrapper adds its own message, so a failed load can be traced from the wrapper to the
  // reader beneath it. The output pointer is cleared here too.
  EXPECT_TRUE(Has(said, "D3DTTextureLoadBMP : Failed in D3DTTextureReadBMP()\n"));
}

}  // namespace
