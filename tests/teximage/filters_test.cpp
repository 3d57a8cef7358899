// Image filters on working bitmaps: the box and weighted mipmap filters,
// the real FFT against a direct transform, the low-pass filter, dithering,
// bleeding removal, the quantiser and the palette mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "bitmaps.h"
#include "platform/pixel_format.h"
#include "tools/image_filters.h"

using namespace teximage;

namespace {

TEST(BoxFilter, AlphaWeightsTheColourAndAveragesTheAlpha) {
  struct Case {
    const char* what;
    DWORD colours[4];  // (0,0) (1,0) (0,1) (1,1)
    int alphas[4];
    DWORD colour;
    int alpha;
  };
  const Case cases[] = {
      {"one opaque white texel among transparent black", {0xFFFFFF, 0, 0, 0}, {255, 0, 0, 0}, 0xFFFFFF, 63},
      {"uniform colour whose alphas sum to 25 loses one step", {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}, {10, 5, 5, 5}, 0xFEFEFE, 6},
      {"all transparent: the plain average", {0x040404, 0x080808, 0, 0}, {0, 0, 0, 0}, 0x030303, 0},
      {"weights follow the alpha", {0x0000FF, 0xFF0000, 0, 0}, {192, 64, 0, 0}, 0x3F00BF, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bitmap src(2, 2, [&](int x, int y) { return c.colours[x + 2 * y]; });
    Bitmap alpha(2, 2, [&](int x, int y) { return (DWORD)c.alphas[x + 2 * y] << 16; });
    Bitmap dst(1, 1), dstAlpha(1, 1);
    EXPECT_EQ(1, CreateNextMipmapLevel2x2(&src.b, &alpha.b, &dst.b, &dstAlpha.b));
    EXPECT_EQ(c.colour, dst.Get(0, 0));
    EXPECT_EQ(c.alpha, dstAlpha.Alpha(0, 0));
  }
}

TEST(BoxFilter, WithoutAlphaEachChannelIsTheTruncatedMean) {
  Bitmap src(4, 2, [](int x, int y) { return (DWORD)(x * 40 + y * 3) << 8 | (DWORD)(x + y); });
  Bitmap dst(2, 1);
  CreateNextMipmapLevel2x2(&src.b, nullptr, &dst.b, nullptr);
  EXPECT_EQ((DWORD)((0 + 40 + 3 + 43) / 4) << 8 | 1, dst.Get(0, 0));   // blue (0+1+1+2)/4 = 1
  EXPECT_EQ((DWORD)((80 + 120 + 83 + 123) / 4) << 8 | 3, dst.Get(1, 0));  // blue (2+3+3+4)/4 = 3
}

TEST(WeightedFilter, WeightsAndEdgeRepetition) {
  // One bright texel at (1, 1) of a 4x4 image: its weight in each output
  // pixel is the product of the row and column weights, with rows and
  // columns outside the image repeated from the edge.
  Bitmap src(4, 4, [](int x, int y) { return x == 1 && y == 1 ? 180u : 0u; });
  Bitmap dst(2, 2);
  CreateNextMipmapLevel4x4(&src.b, nullptr, &dst.b, nullptr);
  EXPECT_EQ(180u * 4 / 36, dst.Get(0, 0));  // taps 0,0,1,2: weight 2 x 2
  EXPECT_EQ(180u * 2 / 36, dst.Get(1, 0));  // columns 1..4 clamped: weight 1 x 2
  EXPECT_EQ(180u * 2 / 36, dst.Get(0, 1));
  EXPECT_EQ(180u * 1 / 36, dst.Get(1, 1));

  Bitmap alpha(4, 4, [](int x, int) { return x < 2 ? 0xFF0000u : 0u; });
  Bitmap colour(4, 4, [](int x, int) { return x < 2 ? 0x00FF00u : 0xFF0000u; });
  Bitmap out(2, 2), outAlpha(2, 2);
  CreateNextMipmapLevel4x4(&colour.b, &alpha.b, &out.b, &outAlpha.b);
  EXPECT_EQ(0x00FF00u, out.Get(1, 0)) << "transparent red must not bleed into the visible green";
  EXPECT_EQ(255 * 6 / 36, outAlpha.Alpha(1, 0));  // only column 1 (weight 1) is visible
}

// Direct DFT with a positive exponent, in the layout RealFFT2D gives.
void DirectSpectrum(const std::vector<float>& x, int rows, int cols, std::vector<std::complex<double>>* out) {
  out->assign((size_t)rows * (cols / 2 + 1), 0.0);
  for (int k = 0; k < rows; k++)
    for (int l = 0; l <= cols / 2; l++) {
      std::complex<double> s = 0;
      for (int m = 0; m < rows; m++)
        for (int n = 0; n < cols; n++)
          s += (double)x[(size_t)m * cols + n] * std::polar(1.0, 2 * M_PI * ((double)k * m / rows + (double)l * n / cols));
      (*out)[(size_t)k * (cols / 2 + 1) + l] = s;
    }
}

TEST(RealFFT, MatchesTheDirectTransformAndInvertsWithItsScale) {
  const int sizes[][2] = {{1, 2}, {2, 2}, {4, 8}, {8, 4}, {8, 8}, {16, 2}, {2, 16}};
  std::mt19937 rng(7);
  for (auto& s : sizes) {
    int rows = s[0], cols = s[1];
    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
    std::vector<float> x((size_t)rows * cols), data;
    for (float& v : x) v = (float)(rng() % 256);
    data = x;
    std::vector<float> nyq(2 * (size_t)rows);
    ASSERT_NE(0, RealFFT2D(data.data(), nyq.data(), rows, cols, 1));
    std::vector<std::complex<double>> want;
    DirectSpectrum(x, rows, cols, &want);
    int w = cols / 2 + 1;
    for (int k = 0; k < rows; k++) {
      for (int l = 0; l < cols / 2; l++) {
        EXPECT_NEAR(want[(size_t)k * w + l].real(), data[(size_t)k * cols + 2 * l], 1e-2) << k << "," << l;
        EXPECT_NEAR(want[(size_t)k * w + l].imag(), data[(size_t)k * cols + 2 * l + 1], 1e-2) << k << "," << l;
      }
      EXPECT_NEAR(want[(size_t)k * w + cols / 2].real(), nyq[2 * k], 1e-2) << "Nyquist of row " << k;
      EXPECT_NEAR(want[(size_t)k * w + cols / 2].imag(), nyq[2 * k + 1], 1e-2) << "Nyquist of row " << k;
    }
    ASSERT_NE(0, RealFFT2D(data.data(), nyq.data(), rows, cols, -1));
    for (size_t i = 0; i < x.size(); i++) EXPECT_NEAR(x[i] * rows * cols / 2.0, data[i], 0.05) << i;
  }
}

TEST(RealFFT, RefusesSizesItCannotTransform) {
  std::vector<float> d(24), n(12);
  std::string out = DebugOutputOf([&] { EXPECT_EQ(0, RealFFT2D(d.data(), n.data(), 6, 4, 1)); });
  EXPECT_TRUE(Has(out, "RealFFT2D : Data array size does not match parameters\n"));
  EXPECT_EQ(0, RealFFT2D(d.data(), n.data(), 4, 1, 1));
}

TEST(LowPass, OrderBelowTwoIsNoFilterAndAboveTwentyIsTwenty) {
  const int n = 8;
  auto filtered = [&](int order, float cutoff = 0.5f) {
    std::vector<float> s((size_t)n * n, 1.0f), q(2 * n, 1.0f);
    ApplyLowPassFilter(s.data(), q.data(), n, cutoff, order);
    s.insert(s.end(), q.begin(), q.end());
    return s;
  };
  std::vector<float> ones((size_t)n * n + 2 * n, 1.0f);
  EXPECT_EQ(ones, filtered(1));
  EXPECT_EQ(filtered(20), filtered(30));
  std::vector<float> o2 = filtered(2);
  EXPECT_FLOAT_EQ(1.0f, o2[0]);                  // frequency 0 passes
  EXPECT_FLOAT_EQ(0.75f, o2[2 * 2]);             // fx = 2/8: 1 - 0.0625 / 0.25
  EXPECT_FLOAT_EQ(o2[2 * 3], o2[(size_t)n * n]); // the Nyquist value takes the last column's factor
  EXPECT_FLOAT_EQ(o2[2 * 1], o2[(size_t)7 * n]); // row 8 mirrors row 2 (fy = 1/8)
  std::string out = DebugOutputOf([&] { EXPECT_EQ(ones, filtered(4, 0.0f)); });
  EXPECT_TRUE(Has(out, "ApplyLowPassFilter : Wrong parameters\n"));
}

TEST(Dither, KeepsTheMeanOfAFlatAreaWithinTheTargetSteps) {
  DDPIXELFORMAT f565 = MakeRgbFormat(16, 0xF800, 0x7E0, 0x1F);
  Bitmap flat(16, 16, [](int, int) { return 0x828282u; });  // 130: quantises to 128 without dithering
  DitherBitmap(16, 16, &f565, (BYTE*)flat.b.bmBits, nullptr);
  double red = 0, green = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      // The error is measured from the middle of each quantisation step.
      red += ((flat.Get(x, y) >> 16) & 0xF8) | 4;
      green += ((flat.Get(x, y) >> 8) & 0xFC) | 2;
    }
  EXPECT_NEAR(130.0, red / 256, 1.5);
  EXPECT_NEAR(130.0, green / 256, 1.0);

  // 128 on a 5-bit channel: error 128 - 132 = -4, of which (3e + 4) >> 3 = -1 goes right.
  Bitmap grey(4, 2, [](int, int) { return 0x808080u; });
  DitherBitmap(4, 2, &f565, (BYTE*)grey.b.bmBits, nullptr);
  const BYTE* stored = (const BYTE*)grey.b.bmBits;  // first stored row
  EXPECT_EQ(128, stored[0]);
  EXPECT_EQ(127, stored[3]);
}

TEST(Dither, LeavesThinBitmapsAndOtherFormatsAlone) {
  DDPIXELFORMAT f565 = MakeRgbFormat(16, 0xF800, 0x7E0, 0x1F), f32 = MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF);
  Bitmap thin(1, 8, [](int, int y) { return 0x030303u * (DWORD)y; });
  std::vector<BYTE> before((BYTE*)thin.b.bmBits, (BYTE*)thin.b.bmBits + 4 * 8);
  DitherBitmap(1, 8, &f565, (BYTE*)thin.b.bmBits, nullptr);
  EXPECT_EQ(before, std::vector<BYTE>((BYTE*)thin.b.bmBits, (BYTE*)thin.b.bmBits + 4 * 8));
  Bitmap wide(4, 4, [](int, int) { return 0x828282u; });
  std::string out = DebugOutputOf([&] { DitherBitmap(4, 4, &f32, (BYTE*)wide.b.bmBits, nullptr); });
  EXPECT_TRUE(Has(out, "DitherBitmap : Texture format not supported\n"));
  EXPECT_EQ(0x828282u, wide.Get(3, 3));
}

TEST(BleedingFix, TransparentTexelsTakeTheirVisibleNeighboursColours) {
  Bitmap one(5, 4, [](int, int) { return 0u; }), oneAlpha(5, 4, [](int x, int y) { return x == 3 && y == 2 ? 0xFF0000u : 0u; });
  one.Set(3, 2, 0x123456);
  ComputeTransparentPixels(&one.b, &oneAlpha.b);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 5; x++) EXPECT_EQ(0x123456u, one.Get(x, y)) << x << "," << y;

  // Between two visible texels the gap takes the average of its neighbours.
  Bitmap gap(3, 1, [](int x, int) { return x == 0 ? 0x000064u : x == 2 ? 0x0000C8u : 0u; });
  Bitmap gapAlpha(3, 1, [](int x, int) { return x == 1 ? 0u : 0xFF0000u; });
  ComputeTransparentPixels(&gap.b, &gapAlpha.b);
  EXPECT_EQ(150u, gap.Get(1, 0));
  EXPECT_EQ(0u, gapAlpha.Alpha(1, 0)) << "the alpha stays as it was";
}

// A pass runs from the image's top row down and along each row from its
// right end, and texels it has just filled count as known: between a
// visible 100 and a visible 200 the gap fills from the side the pass
// meets first.
TEST(BleedingFix, APassFillsFromTheTopAndFromTheRight) {
  struct Case {
    const char* what;
    int w, h;
    std::vector<DWORD> filled;  // texels 1, 2, 3 of the line after the fix
  } cases[] = {{"a row, 100 at its left end, 200 at its right", 5, 1, {150, 200, 200}},
               {"a column, 100 at its top, 200 at its bottom", 1, 5, {100, 100, 150}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bitmap image(c.w, c.h, [](int x, int y) { return x + y == 0 ? 100u : x + y == 4 ? 200u : 0u; });
    Bitmap alpha(c.w, c.h, [](int x, int y) { return x + y == 0 || x + y == 4 ? 0xFF0000u : 0u; });
    ComputeTransparentPixels(&image.b, &alpha.b);
    for (int k = 1; k <= 3; k++) EXPECT_EQ(c.filled[(size_t)k - 1], image.Get(c.w > 1 ? k : 0, c.h > 1 ? k : 0)) << k;
  }
}

TEST(BleedingFix, RefusesMismatchedAndFullyTransparentBitmaps) {
  Bitmap image(4, 4, [](int, int) { return 0x010203u; }), clear(4, 4), small(2, 2);
  std::string out = DebugOutputOf([&] {
    ComputeTransparentPixels(&image.b, &clear.b);
    ComputeTransparentPixels(&image.b, &small.b);
  });
  EXPECT_TRUE(Has(out, "ComputeTransparentPixels : Image is completely transparent! Aborting...\n"));
  EXPECT_TRUE(Has(out, "ComputeTransparentPixels : Bitmap do not share same dimensions\n"));
  EXPECT_EQ(0x010203u, image.Get(2, 2));
}

TEST(Quantiser, FindsFewColoursExactlyAndSplitsClustersAtTheirMeans) {
  const DWORD three[3] = {0xFF0000, 0x00FF00, 0x2040C0};
  Bitmap few(6, 5, [&](int x, int y) { return three[(x + y) % 3]; });
  PALETTEENTRY pal[256] = {};
  int n = ColourQuantizer(&few.b, 16, pal);
  ASSERT_EQ(3, n) << "stops when every box holds one colour";
  for (DWORD c : three) {
    bool found = false;
    for (int i = 0; i < n; i++)
      found |= ((DWORD)pal[i].peRed << 16 | (DWORD)pal[i].peGreen << 8 | pal[i].peBlue) == c;
    EXPECT_TRUE(found) << std::hex << c;
  }
  // Two clusters around 0x10 and 0xF0 grey, asked for two colours: their means, rounded half up.
  Bitmap clusters(4, 2, [](int x, int y) { return 0x010101u * (DWORD)(y ? 0xF0 + x : 0x10 + x); });
  ASSERT_EQ(2, ColourQuantizer(&clusters.b, 2, pal));
  int lo = std::min(pal[0].peRed, pal[1].peRed), hi = std::max(pal[0].peRed, pal[1].peRed);
  EXPECT_EQ(0x12, lo);  // (16+17+18+19)/4 = 17.5
  EXPECT_EQ(0xF2, hi);
  Bitmap single(1, 1, [](int, int) { return 0x445566u; });
  EXPECT_EQ(1, ColourQuantizer(&single.b, 256, pal));
  EXPECT_EQ(0x44, pal[0].peRed);
  std::string out = DebugOutputOf([&] { EXPECT_EQ(0, ColourQuantizer(&single.b, 0, pal)); });
  EXPECT_TRUE(Has(out, "ColourQuantizer : Bad parameters\n"));
}

// The box splits along the channel that varies most: red spread by 200
// and green by 10 give two reds, not two greens, though the pixels come
// with the reds alternating.
TEST(Quantiser, SplitsAlongTheChannelThatVariesMost) {
  const DWORD pixels[4] = {0x000000, 0xC80000, 0x000A00, 0xC80A00};
  Bitmap image(4, 1, [&](int x, int) { return pixels[x]; });
  PALETTEENTRY pal[2] = {};
  ASSERT_EQ(2, ColourQuantizer(&image.b, 2, pal));
  const int lo = pal[0].peRed < pal[1].peRed ? 0 : 1;
  EXPECT_EQ(0, pal[lo].peRed);
  EXPECT_EQ(200, pal[1 - lo].peRed);
  EXPECT_EQ(5, pal[0].peGreen);
  EXPECT_EQ(5, pal[1].peGreen);
}

// Grey 100 over black and grey 220 (the half-way mark is 110), in stored
// row order. First pixel: 0, error +32 after the clamp: 12 down, 8 down
// and right, 12 right. Second: 112 gives 220, error -32: -12 down, -8 to
// the next column's below (outside), -12 right. Second row, first pixel:
// 100 + 12 = 112 gives 220, error -32 again; its neighbour wants
// 100 - 12 + (8 - 12) = 84: black.
TEST(PaletteMapping, TheErrorSpreadsThreeEighthsDownAQuarterDiagonallyAndTheRestRight) {
  PALETTEENTRY pal[2] = {{0, 0, 0, 0}, {220, 220, 220, 0}};
  Bitmap grey(2, 2, [](int, int) { return 0x646464u; });
  std::vector<BYTE> idx(4);
  MapBitmapToPalette(&grey.b, pal, 2, idx.data());
  EXPECT_EQ((std::vector<BYTE>{0, 1, 1, 0}), idx);
}

TEST(PaletteMapping, ExactColoursMapToTheirEntriesAndGreyDithersBetweenBlackAndWhite) {
  PALETTEENTRY pal[4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}};
  const DWORD colours[4] = {0x000000, 0xFF0000, 0x0000FF, 0xFFFFFF};
  Bitmap exact(7, 3, [&](int x, int y) { return colours[(x * 3 + y) % 4]; });
  std::vector<BYTE> idx(21);
  MapBitmapToPalette(&exact.b, pal, 4, idx.data());
  for (int row = 0; row < 3; row++)
    for (int x = 0; x < 7; x++) {
      int y = 2 - row;  // indices follow the stored row order, bottom row first
      EXPECT_EQ((x * 3 + y) % 4, idx[(size_t)row * 7 + x]) << x << "," << y;
    }
  PALETTEENTRY bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  Bitmap grey(32, 32, [](int, int) { return 0x808080u; });
  std::vector<BYTE> g(32 * 32);
  MapBitmapToPalette(&grey.b, bw, 2, g.data());
  int white = 0;
  for (BYTE b : g) white += b;
  EXPECT_GT(white, 32 * 32 / 4) << "error diffusion mixes white in";
  EXPECT_LT(white, 32 * 32 * 3 / 4);
}

// Candidates of a colour cell are the entries whose nearest point of the
// cell lies strictly within the smallest farthest distance: (7,7,7) in the
// cell (0..7)^3 is as near to (14,14,14) as to black, but only black, whose
// farthest point sets the bound, is a candidate.
TEST(PaletteMapping, AnEntryThatCanOnlyTieTheBoundIsNoCandidate) {
  struct Case {
    PALETTEENTRY pal[2];
    BYTE index;
  } cases[] = {
      {{{14, 14, 14, 0}, {0, 0, 0, 0}}, 1},
      {{{0, 0, 0, 0}, {14, 14, 14, 0}}, 0},
      {{{0, 0, 0, 0}, {13, 13, 13, 0}}, 1},  // within the bound: the nearer wins
  };
  Bitmap corner(1, 1, [](int, int) { return 0x070707u; });
  for (const Case& c : cases) {
    BYTE index = 9;
    MapBitmapToPalette(&corner.b, c.pal, 2, &index);
    EXPECT_EQ(c.index, index) << int(c.pal[0].peRed) << " then " << int(c.pal[1].peRed);
  }
}

}  // namespace
