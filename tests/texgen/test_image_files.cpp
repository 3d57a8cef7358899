// DXT1 encoder, DDS files with their mip chains, and 24-bit BMP files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "content/image.h"
#include "tests/texgen/read_all.h"

using content::Image;

namespace {

// Reads two bytes, low byte first. There is no bounds check, so callers assert the file size
// before they read any field.
uint32_t U16(const std::vector<uint8_t>& b, size_t o) { return b[o] | b[o + 1] << 8; }
// The high half is shifted as uint32_t, so a set top bit does not overflow a signed int.
uint32_t U32(const std::vector<uint8_t>& b, size_t o) { return U16(b, o) | U16(b, o + 2) << 16; }

// An independent DXT1 decoder: the reference the encoder is checked with.
void Decode(const uint8_t* blk, uint8_t out[16][3]) {
  // The two end points are stored low byte first, each packed as 5 bits of red, 6 of green and 5
  // of blue.
  uint32_t c[2] = {uint32_t(blk[0] | blk[1] << 8), uint32_t(blk[2] | blk[3] << 8)};
  int pal[4][3];
  for (int i = 0; i < 2; ++i) {
    int r = (c[i] >> 11) & 31, g = (c[i] >> 5) & 63, b = c[i] & 31;
    // Scales to 0..255 with truncation: a red of 24 becomes 24 * 255 / 31 = 197.
    pal[i][0] = r * 255 / 31, pal[i][1] = g * 255 / 63, pal[i][2] = b * 255 / 31;
  }
  for (int k = 0; k < 3; ++k) {
    // The order of the packed end points selects the mode. First greater than second gives four
    // colours; equal or smaller gives three colours, with index 3 as black.
    if (c[0] > c[1]) {
      // The + 1 rounds the third to nearest: end points 200 and 100 give 501 / 3 = 167, not 166.
      pal[2][k] = (2 * pal[0][k] + pal[1][k] + 1) / 3;
      pal[3][k] = (pal[0][k] + 2 * pal[1][k] + 1) / 3;
    } else {
      pal[2][k] = (pal[0][k] + pal[1][k]) / 2;
      pal[3][k] = 0;
    }
  }
  for (int i = 0; i < 16; ++i) {
    // One index byte per row of four texels, two bits each, leftmost texel in the lowest bits.
    // Texel 6 is read from byte 5, bits 4 and 5.
    int idx = (blk[4 + i / 4] >> (2 * (i % 4))) & 3;
    for (int k = 0; k < 3; ++k) out[i][k] = uint8_t(pal[idx][k]);
  }
}

// Packs with rounding to nearest, because of the + 127: a red of 13 gives (403 + 127) / 255 = 2,
// where truncation would give 1.
uint16_t To565(int r, int g, int b) {
  return uint16_t(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255));
}

// Scratch directory removed with its contents when the object goes out of scope. It must be
// created inside a running test, because current_test_info() is null elsewhere. The process id and
// test name keep parallel runs apart; two objects in one test would share a directory.
struct TempDir {
  std::string path;
  TempDir() {
    path = (std::filesystem::temp_directory_path() / ("texgen_test_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

Image Flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  return img;
}

// Worst channel error and RMS error of one encoded block.
void BlockError(const uint8_t texels[64], double* maxErr, double* rms) {
  uint8_t blk[8], dec[16][3];
  // The error is measured over a full round trip, with the decoder above standing in for the
  // graphics hardware.
  content::EncodeDxt1Block(texels, blk);
  Decode(blk, dec);
  double sum = 0;
  *maxErr = 0;
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 3; ++k) {
      double e = std::fabs(double(dec[i][k]) - texels[i * 4 + k]);
      *maxErr = std::max(*maxErr, e);
      // Alpha is left out, so the mean is taken over 16 x 3 = 48 values.
      sum += e * e;
    }
  *rms = std::sqrt(sum / 48);
}

}  // namespace

// ---------------------------------------------------------------- DXT1

TEST(Dxt1, FlatBlocksHaveOneColourAndZeroIndices) {
  const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0},
                                {0, 0, 255}, {200, 170, 120}, {13, 77, 201}, {128, 128, 128}};
  for (const auto& c : colours) {
    uint8_t texels[64], blk[8];
    for (int i = 0; i < 16; ++i) texels[i * 4] = c[0], texels[i * 4 + 1] = c[1], texels[i * 4 + 2] = c[2], texels[i * 4 + 3] = 255;
    content::EncodeDxt1Block(texels, blk);
    // Both end points must equal the rounded 565 colour. They are then equal, which selects
    // three-colour mode, where index 3 would show black; index 0 gives the colour itself.
    uint16_t expect = To565(c[0], c[1], c[2]);
    EXPECT_EQ(blk[0] | blk[1] << 8, expect) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
    EXPECT_EQ(blk[2] | blk[3] << 8, expect);
    EXPECT_EQ(blk[4] | blk[5] | blk[6] | blk[7], 0);
    uint8_t dec[16][3];
    Decode(blk, dec);
    // Texel 5 can stand for the whole block, as the indices are all zero. The limit of 4 is
    // reached: blue 201 packs to 24 and decodes to 197.
    for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(dec[5][k] - c[k]), 4);
  }
}

TEST(Dxt1, GradientsAndTwoColourBlocksStayClose) {
  struct Case {
    const char* what;
    uint8_t a[3], b[3];
    bool diagonal;
  };
  const Case cases[] = {{"grey ramp", {0, 0, 0}, {255, 255, 255}, false},
                        {"sand ramp", {150, 110, 60}, {230, 200, 150}, true},
                        {"blue to green", {10, 40, 200}, {30, 200, 60}, false},
                        {"subtle", {120, 100, 90}, {132, 110, 96}, true}};
  for (const Case& c : cases) {
    uint8_t texels[64];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        // The horizontal ramp has four steps, as many as the palette: 0, 85, 170, 255 for grey.
        // The diagonal one has seven, from 0 / 6 to 6 / 6, so some texels must share a palette
        // entry.
        float t = c.diagonal ? (x + y) / 6.0f : x / 3.0f;
        for (int k = 0; k < 3; ++k) texels[(y * 4 + x) * 4 + k] = uint8_t(std::lround(c.a[k] + (c.b[k] - c.a[k]) * t));
        texels[(y * 4 + x) * 4 + 3] = 255;
      }
    double maxErr, rms;
    BlockError(texels, &maxErr, &rms);
    EXPECT_LE(maxErr, 24) << c.what;
    EXPECT_LE(rms, 10) << c.what;
  }
  // Two colours in a pattern: both are palette end points, so nearly exact.
  uint8_t texels[64];
  for (int i = 0; i < 16; ++i) {
    // A checkerboard, so every row and column holds both colours.
    bool first = ((i / 4) + (i % 4)) & 1;
    texels[i * 4] = first ? 200 : 16, texels[i * 4 + 1] = first ? 40 : 120, texels[i * 4 + 2] = first ? 40 : 232;
    texels[i * 4 + 3] = 255;
  }
  double maxErr, rms;
  BlockError(texels, &maxErr, &rms);
  EXPECT_LE(maxErr, 8);
}

TEST(Dxt1, FourColourModeOrdersEndPoints) {
  uint8_t texels[64], blk[8];
  for (int i = 0; i < 16; ++i) {
    // 17 x 15 = 255, so the 16 texels cover the full range, red rising while green falls.
    uint8_t v = uint8_t(i * 17);
    texels[i * 4] = v, texels[i * 4 + 1] = uint8_t(255 - v), texels[i * 4 + 2] = 90, texels[i * 4 + 3] = 255;
  }
  content::EncodeDxt1Block(texels, blk);
  EXPECT_GT(blk[0] | blk[1] << 8, blk[2] | blk[3] << 8);  // no punch-through black
}

TEST(Dxt1, ImageBlocksFollowRowsOfBlocksAndRepeatEdges) {
  // 6x5: blocks of 2x2; each quadrant of the image a flat colour.
  Image img(6, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      uint8_t* p = img.at(x, y);
      // The colour changes at x = 4 and y = 4, exactly on block borders, so each block holds one
      // colour.
      p[0] = x < 4 ? 255 : 0, p[1] = y < 4 ? 255 : 0, p[2] = 0, p[3] = 255;
    }
  std::vector<uint8_t> blocks = content::EncodeDxt1(img);
  // Sizes round up to whole blocks: 6 x 5 needs 2 x 2 blocks of 8 bytes.
  ASSERT_EQ(blocks.size(), 4u * 8);
  // Left to right, then down: yellow, green, red, black.
  const uint16_t expect[4] = {To565(255, 255, 0), To565(0, 255, 0), To565(255, 0, 0), To565(0, 0, 0)};
  for (int b = 0; b < 4; ++b) {
    EXPECT_EQ(blocks[b * 8] | blocks[b * 8 + 1] << 8, expect[b]) << b;
    // The right and lower blocks reach past the image. Zero indices show that the missing texels
    // repeat the edge; filling them with black would make the green block two-coloured.
    EXPECT_EQ(blocks[b * 8 + 4] | blocks[b * 8 + 5] | blocks[b * 8 + 6] | blocks[b * 8 + 7], 0) << b;
  }
}

// ---------------------------------------------------------------- mips and DDS

TEST(Mips, BoxFilterHalvesDownToOne) {
  Image img(4, 2);
  const uint8_t vals[8] = {0, 100, 200, 40, 20, 60, 100, 80};
  for (int i = 0; i < 8; ++i) {
    uint8_t* p = img.at(i % 4, i / 4);
    p[0] = p[1] = p[2] = vals[i], p[3] = 255;
  }
  Image half = content::HalfSize(img);
  ASSERT_EQ(half.width, 2);
  ASSERT_EQ(half.height, 1);
  EXPECT_EQ(half.at(0, 0)[0], 45);   // (0 + 100 + 20 + 60) / 4
  EXPECT_EQ(half.at(1, 0)[0], 105);  // (200 + 40 + 100 + 80) / 4
  // Height is already 1 and stays there, so only the two columns are averaged: (45 + 105) / 2 =
  // 75.
  Image quarter = content::HalfSize(half);
  EXPECT_EQ(quarter.width, 1);
  EXPECT_EQ(quarter.height, 1);
  EXPECT_EQ(quarter.at(0, 0)[0], 75);
  EXPECT_EQ(content::MipLevelCount(256, 256), 9);
  // The longer side sets the count: 64, 32, 16, 8, 4, 2, 1 makes 7 levels, with the height held at
  // 1 once it gets there.
  EXPECT_EQ(content::MipLevelCount(64, 16), 7);
  EXPECT_EQ(content::MipLevelCount(1, 1), 1);
}

TEST(Dds, HeaderAndMipChainSizes) {
  struct Case {
    int w, h, levels;
  };
  const Case cases[] = {{256, 256, 9}, {64, 16, 7}, {16, 64, 7}, {4, 4, 3}, {1, 1, 1}};
  TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir.path + "/t.dds";
    // Each case writes to the same path, so the exact size check below also requires the old file
    // to be replaced completely.
    ASSERT_TRUE(content::WriteDdsDxt1(path, Flat(c.w, c.h, 40, 160, 220)));
    std::vector<uint8_t> f = ReadAll(path);
    // 4 bytes of magic and a 124-byte header; the field reads below depend on this size.
    ASSERT_GE(f.size(), 128u);
    EXPECT_EQ(U32(f, 0), 0x20534444u);
    EXPECT_EQ(U32(f, 4), 124u);
    EXPECT_EQ(U32(f, 8), 0xA1007u);  // caps, height, width, pixel format, mip count, linear size
    EXPECT_EQ(U32(f, 12), uint32_t(c.h));
    EXPECT_EQ(U32(f, 16), uint32_t(c.w));
    // Size in bytes of the top level alone. Plain division is enough here, as the sides are powers
    // of two, and max keeps one block for 1 x 1.
    size_t top = size_t(std::max(1, c.w / 4)) * std::max(1, c.h / 4) * 8;
    EXPECT_EQ(U32(f, 20), top);
    EXPECT_EQ(U32(f, 28), uint32_t(c.levels));
    EXPECT_EQ(U32(f, 76), 32u);             // pixel format size
    EXPECT_EQ(U32(f, 80), 0x4u);            // FOURCC
    EXPECT_EQ(U32(f, 84), 0x31545844u);     // "DXT1"
    EXPECT_EQ(U32(f, 108), 0x401008u);      // texture, mipmap, complex
    EXPECT_EQ(U32(f, 112), 0u);             // not a cube map
    size_t expected = 128;
    int w = c.w, h = c.h;
    // Levels smaller than a block still take 8 bytes. For 64 x 16 the blocks are 64 + 16 + 4 + 2 +
    // 1 + 1 + 1 = 89, so the file has 128 + 712 = 840 bytes.
    for (int l = 0; l < c.levels; ++l, w = std::max(1, w / 2), h = std::max(1, h / 2))
      expected += size_t(std::max(1, (w + 3) / 4)) * std::max(1, (h + 3) / 4) * 8;
    EXPECT_EQ(f.size(), expected) << c.w << "x" << c.h;
    // Every level of a flat image decodes to the same colour.
    for (size_t o = 128; o + 8 <= f.size(); o += 8) {
      uint8_t dec[16][3];
      Decode(&f[o], dec);
      // The limit is on the sum over the channels. Rounding to 565 turns 40, 160, 220 into 41,
      // 161, 222, a sum of 4.
      EXPECT_LE(std::abs(dec[0][0] - 40) + std::abs(dec[0][1] - 160) + std::abs(dec[0][2] - 220), 8);
    }
  }
}

TEST(Dds, ReadBackGivesTheTopLevel) {
  TempDir dir;
  Image img(16, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t* p = img.at(x, y);
      // The edges at x = 8 and y = 4 lie on block borders, so every block is flat and only the 565
      // rounding is lost: 250 comes back as 246.
      p[0] = x < 8 ? 250 : 10, p[1] = y < 4 ? 20 : 230, p[2] = 128, p[3] = 255;
    }
  ASSERT_TRUE(content::WriteDdsDxt1(dir.path + "/r.dds", img));
  Image back;
  ASSERT_TRUE(content::ReadDdsDxt1(dir.path + "/r.dds", back));
  ASSERT_EQ(back.width, 16);
  ASSERT_EQ(back.height, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(back.at(x, y)[k] - img.at(x, y)[k]), 6);
  EXPECT_FALSE(content::ReadDdsDxt1(dir.path + "/missing.dds", back));
}

// ---------------------------------------------------------------- BMP

TEST(Bmp, LayoutWithRowPadding) {
  TempDir dir;
  // These widths need 1, 2, 3, 0, 1 and 3 bytes of padding, which covers each possible amount.
  for (int w : {1, 2, 3, 4, 5, 7}) {
    const int h = 3;
    Image img(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = img.at(x, y);
        // The channels differ, so a swapped byte order shows up. The alpha of 7 has no place in a
        // 24-bit file.
        p[0] = uint8_t(10 * x + 1), p[1] = uint8_t(50 + y), p[2] = uint8_t(200 - x), p[3] = 7;
      }
    std::string path = dir.path + "/b.bmp";
    ASSERT_TRUE(content::WriteBmp24(path, img));
    std::vector<uint8_t> f = ReadAll(path);
    // Rows are padded to a multiple of 4 bytes: a width of 5 takes 15 bytes and is stored as 16.
    size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    ASSERT_EQ(f.size(), 54 + stride * h) << w;
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(U32(f, 2), f.size());
    EXPECT_EQ(U32(f, 10), 54u);
    EXPECT_EQ(U32(f, 14), 40u);
    EXPECT_EQ(U32(f, 18), uint32_t(w));
    EXPECT_EQ(U32(f, 22), uint32_t(h));  // positive: bottom-up
    EXPECT_EQ(U16(f, 26), 1u);
    EXPECT_EQ(U16(f, 28), 24u);
    EXPECT_EQ(U32(f, 30), 0u);
    EXPECT_EQ(U32(f, 34), stride * h);
    for (int row = 0; row < h; ++row) {
      int y = h - 1 - row;  // first stored row is the bottom one
      const uint8_t* r = &f[54 + stride * row];
      for (int x = 0; x < w; ++x) {
        EXPECT_EQ(r[x * 3 + 0], img.at(x, y)[2]);  // blue, green, red
        EXPECT_EQ(r[x * 3 + 1], img.at(x, y)[1]);
        EXPECT_EQ(r[x * 3 + 2], img.at(x, y)[0]);
      }
      for (size_t p = size_t(w) * 3; p < stride; ++p) EXPECT_EQ(r[p], 0) << "padding";
    }
    Image back;
    ASSERT_TRUE(content::ReadBmp24(path, back));
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.at(w - 1, 0)[0], img.at(w - 1, 0)[0]);
  }
}

TEST(Bmp, ReaderRefusesTruncatedFiles) {
  TempDir dir;
  std::string path = dir.path + "/t.bmp";
  ASSERT_TRUE(content::WriteBmp24(path, Flat(5, 5, 1, 2, 3)));
  std::vector<uint8_t> f = ReadAll(path);
  // The file has 54 + 5 x 16 = 134 bytes. Cutting 10 leaves the header whole and shortens the last
  // stored row, so the reader must compare the header's size with the data present.
  std::filesystem::resize_file(path, f.size() - 10);
  Image back;
  EXPECT_FALSE(content::ReadBmp24(path, back));
}
