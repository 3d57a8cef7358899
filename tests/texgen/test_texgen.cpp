// Painted looks, written textures and the manifest, the overlay's font
// resources and the contact sheet.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "content/tex_font.h"
#include "content/tex_looks.h"
#include "content/texgen.h"
#include "tests/texgen/read_all.h"

using namespace content;

namespace {

// Paints, writes and reads back generated textures and font resources, and checks them by
// properties such as periodicity, mean step size and ink coverage, and in places by exact bytes or
// texels. The looks tests stay in memory, while the tests that write files give each output folder
// its own TempDir, which is emptied on construction and deleted at scope end. A Manifest links the
// writing steps: successful writes append to it, later writes consult it to avoid duplicates, and
// Find looks entries up so that their relative paths can be opened under the same folder. The font
// tests rebuild the atlas and tables and walk them with the overlay's own coordinate arithmetic.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& tag) {
    // The process id keeps parallel runs apart and the tag separates folders within one process,
    // so two live objects need different tags: the first one destroyed would delete the other's
    // files.
    path = (std::filesystem::temp_directory_path() / ("texgen_test_" + std::to_string(::getpid()) + "_" + tag)).string();
    // Clearing first keeps leftovers of an earlier run with the same process id from satisfying an
    // existence or content check.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// The periodicity test runs over this hand-kept list, so a new look is covered there only once it
// is added here.
const Look kAllLooks[] = {Look::Stone,    Look::Marble,      Look::Plaster,   Look::Metal,     Look::Gold,
                          Look::Tiles,    Look::Water,       Look::PoolFloor, Look::Reflection, Look::Sky,
                          Look::Cloud,    Look::Sand,        Look::Grass,     Look::Wood,      Look::Detail,
                          Look::Specular, Look::Caustics,    Look::CloudShadow, Look::HeightMap, Look::AlphaMask};

// Sums the absolute differences of the first three channels and ignores the fourth: a step of 2 in
// each channel counts as 6.
double Diff(const Image& img, int x0, int y0, int x1, int y1) {
  double d = 0;
  for (int k = 0; k < 3; ++k) d += std::fabs(double(img.at(x0, y0)[k]) - img.at(x1, y1)[k]);
  return d;
}

// Matches type and name exactly, including case, and gives null when nothing fits. The pointer
// refers to an element of m, so don't hold it across a later write to the same manifest.
const ManifestEntry* Find(const Manifest& m, const std::string& type, const std::string& name) {
  for (const ManifestEntry& e : m)
    if (e.type == type && e.name == name) return &e;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- looks

// A look tiles when it is periodic: sampling one texture further along u
// (or v) gives the same picture. Hard edges may flip on rounding, so a few
// texels may differ, but not more.
TEST(Looks, PatternsArePeriodic) {
  for (Look look : kAllLooks)
    for (uint32_t seed : {0u, 5u}) {
      // The shape is passed for every look, but it matters for those that derive from another
      // look, such as the height map.
      Look shape = look == Look::AlphaMask ? Look::Cloud : Look::Tiles;
      int bad = 0, n = 0;
      double sum = 0;
      for (int j = 0; j < 48; ++j)
        for (int i = 0; i < 48; ++i, ++n) {
          // The uneven offsets keep samples away from cell corners and off the u = v diagonal,
          // where pattern edges are likely to fall.
          float u = (i + 0.37f) / 48, v = (j + 0.61f) / 48;
          LookSample a = SampleLook(look, shape, u, v, seed);
          LookSample b = SampleLook(look, shape, u + 1.0f, v, seed);
          // A look that does not tile vertically is compared with itself here, so only its u
          // direction counts. For the others, v - 1 also exercises negative coordinates.
          LookSample c = SampleLook(look, shape, u, LookTilesVertically(look) ? v - 1.0f : v, seed);
          double d = std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b),
                               std::fabs(a.r - c.r), std::fabs(a.g - c.g), std::fabs(a.b - c.b)});
          sum += d;
          bad += d > 2.0 / 255;
        }
      // With 48 x 48 = 2304 samples, integer division allows 23 outliers.
      EXPECT_LE(bad, n / 100) << "look " << int(look) << " seed " << seed;
      // The mean catches a small drift spread over the whole picture, which could stay below the
      // per-sample limit of 2/255 everywhere.
      EXPECT_LT(sum / n, 0.5 / 255) << "look " << int(look) << " seed " << seed;
    }
}

// Painted pixels: across the wrap seam of a smooth look the picture changes
// no more than between neighbouring texels inside it.
TEST(Looks, SmoothLooksHaveNoSeam) {
  for (Look look : {Look::Marble, Look::Plaster, Look::Water, Look::Cloud, Look::Sand, Look::Detail,
                    Look::Caustics, Look::CloudShadow}) {
    TextureRequest r;
    r.look = look;
    r.size = 128;
    Image img = TexGen_Paint(r);
    // Stops before the loops below index column and row 127 of a smaller image.
    ASSERT_EQ(img.width, 128);
    double inside = 0, seamU = 0, seamV = 0;
    for (int i = 0; i < 128; ++i) {
      // Collects 127 horizontal and 127 vertical neighbour steps for each i, so both directions
      // feed one average.
      for (int x = 0; x + 1 < 128; ++x) inside += Diff(img, x, i, x + 1, i) + Diff(img, i, x, i, x + 1);
      seamU += Diff(img, 127, i, 0, i);
      seamV += Diff(img, i, 127, i, 0);
    }
    // Leaves the average sum over one line of 128 neighbouring pairs, the same number of pairs
    // that each seam total holds, so the two compare directly.
    inside /= 2.0 * 127;
    // The added 128 allows one level per texel pair, so that a nearly flat look does not fail on
    // rounding alone.
    EXPECT_LE(seamU, 2.0 * inside + 128) << "u seam, look " << int(look);
    EXPECT_LE(seamV, 2.0 * inside + 128) << "v seam, look " << int(look);
  }
}

TEST(Looks, TintSeedAndShapeChangeThePicture) {
  TextureRequest a;
  a.look = Look::Stone;
  a.size = 64;
  TextureRequest tinted = a, seeded = a;
  tinted.tint = 0x808080;
  seeded.seed = 9;
  Image ia = TexGen_Paint(a), it = TexGen_Paint(tinted), is = TexGen_Paint(seeded);
  // The tint multiplies the channel: a value of 200 becomes 200 * 128 / 255 = 100.4, and the
  // tolerance of 1 covers rounding to a byte.
  EXPECT_NEAR(it.at(10, 10)[0], ia.at(10, 10)[0] * 128 / 255.0, 1.0);
  EXPECT_NE(ia.rgba, is.rgba);
  // A height map follows the shapes of the look it is made for.
  TextureRequest h = a;
  h.look = Look::HeightMap;
  h.shape = Look::Tiles;
  Image tilesHeight = TexGen_Paint(h);
  h.shape = Look::Stone;
  Image stoneHeight = TexGen_Paint(h);
  EXPECT_NE(tilesHeight.rgba, stoneHeight.rgba);
  EXPECT_EQ(stoneHeight.at(3, 7)[0], stoneHeight.at(3, 7)[2]);  // grey
}

// ---------------------------------------------------------------- writing

TEST(Write, SameRequestsGiveTheSameBytes) {
  // Separate folders and separate manifests make the second round really write, since a shared
  // manifest would treat it as already done.
  TempDir a("det_a"), b("det_b");
  Manifest ma, mb;
  TextureRequest dds{"Finalwall02.bmp", Look::Plaster, 128, TextureFile::Dds, 0xFFE0C0, 3};
  TextureRequest bmp{"Finalwall02_B.bmp", Look::HeightMap, 128, TextureFile::Bmp, 0xFFFFFF, 3};
  for (Manifest* m : {&ma, &mb}) {
    const std::string& dir = m == &ma ? a.path : b.path;
    ASSERT_TRUE(TexGen_Write(dds, dir, *m));
    ASSERT_TRUE(TexGen_Write(bmp, dir, *m));
  }
  for (const char* rel : {"dxt/Finalwall02.dds", "bmp/Finalwall02_B.bmp"}) {
    std::vector<uint8_t> x = ReadAll(a.path + "/" + rel), y = ReadAll(b.path + "/" + rel);
    // Two empty reads would compare equal below, so emptiness has to be ruled out first.
    EXPECT_FALSE(x.empty()) << rel;
    EXPECT_EQ(x, y) << rel;
  }
  // Entries follow the order of the calls. The DDS request swaps the .bmp extension for .dds in
  // both name and path, while the type tells the two forms apart.
  ASSERT_EQ(ma.size(), 2u);
  EXPECT_EQ(ma[0].type, "DDS");
  EXPECT_EQ(ma[0].name, "Finalwall02.dds");
  EXPECT_EQ(ma[0].path, "dxt/Finalwall02.dds");
  EXPECT_EQ(ma[1].type, "BITMAP");
  EXPECT_EQ(ma[1].name, "Finalwall02_B.bmp");
  EXPECT_EQ(ma[1].path, "bmp/Finalwall02_B.bmp");
}

TEST(Write, EachTextureIsWrittenOnce) {
  TempDir dir("once");
  Manifest m;
  // The scene asks for a sky layer first: it gets the fixed picture in the
  // fixed form, and the fixed resources do not write it again.
  TextureRequest horizon{"horizonAlpha.bmp", Look::AlphaMask, 256, TextureFile::Dds, 0xFFFFFF, 0};
  ASSERT_TRUE(TexGen_Write(horizon, dir.path, m));
  // One entry only: the companion horizonAlpha_A.bmp looked up further down comes from a later
  // call.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].type, "BITMAP");
  ASSERT_TRUE(TexGen_WriteFixedResources(dir.path, m));
  size_t afterFixed = m.size();
  // A second pass over the fixed resources must find each of them listed and append nothing.
  ASSERT_TRUE(TexGen_WriteFixedResources(dir.path, m));
  EXPECT_EQ(m.size(), afterFixed);
  // Differs from the fixed horizon.dds in case, extension and file form, yet must add no entry:
  // the count below leaves room only for Tfloor.
  TextureRequest again{"HORIZON.bmp", Look::Sky, 256, TextureFile::Bmp, 0xFFFFFF, 0};
  ASSERT_TRUE(TexGen_Write(again, dir.path, m));
  TextureRequest twice{"Tfloor.bmp", Look::Tiles, 64, TextureFile::Dds, 0xFFFFFF, 0};
  ASSERT_TRUE(TexGen_Write(twice, dir.path, m));
  ASSERT_TRUE(TexGen_Write(twice, dir.path, m));
  EXPECT_EQ(m.size(), afterFixed + 1);
  std::set<std::string> names;
  for (const ManifestEntry& e : m) {
    // The key joins type and name, so one name may appear under two types but not twice under one.
    EXPECT_TRUE(names.insert(e.type + "/" + e.name).second) << e.name;
    EXPECT_TRUE(std::filesystem::exists(dir.path + "/" + e.path)) << e.path;
  }
  for (const char* name : {"flash1.bmp", "bolt1.bmp", "rain_envmap.bmp", "vexa2.bmp", "credits.bmp",
                           "horizonAlpha_A.bmp", "whitecloudAlpha.bmp", "whitecloudAlpha_A.bmp", "pool512.bmp",
                           "pool512_A.bmp"})
    EXPECT_NE(Find(m, "BITMAP", name), nullptr) << name;
  for (const char* name : {"orangecloud.dds", "horizon.dds", "whitecloud.dds", "ref256.dds", "new-pool-bottom.dds"})
    EXPECT_NE(Find(m, "DDS", name), nullptr) << name;
  const ManifestEntry* icon = Find(m, "ICON", "#103");
  ASSERT_NE(icon, nullptr);
  Image iconImage;
  ASSERT_TRUE(ReadBmp24(dir.path + "/" + icon->path, iconImage));
  EXPECT_EQ(iconImage.width, 32);
  EXPECT_EQ(iconImage.height, 32);

  std::string sheet = dir.path + "/sheet.bmp";
  ASSERT_TRUE(TexGen_WriteContactSheet(m, dir.path, sheet));
  Image sheetImage;
  ASSERT_TRUE(ReadBmp24(sheet, sheetImage));
  EXPECT_GT(sheetImage.width, 96 * 10);
  EXPECT_GT(sheetImage.height, 96 * 2);
}

TEST(Write, SpecularMapsBecomeABmpPairWithAlpha) {
  TempDir dir("specular");
  Manifest m;
  TextureRequest r{"spec_marble.bmp", Look::Specular, 64, TextureFile::Dds, 0xFFFFFF, 4};
  ASSERT_TRUE(TexGen_Write(r, dir.path, m));
  // One request yields two entries, so the repeat must recognise the pair as done: the count stays
  // at 2, not 3 or 4.
  ASSERT_TRUE(TexGen_Write(r, dir.path, m));
  ASSERT_EQ(m.size(), 2u);
  const ManifestEntry* colour = Find(m, "BITMAP", "spec_marble.bmp");
  const ManifestEntry* alpha = Find(m, "BITMAP", "spec_marble_A.bmp");
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(alpha, nullptr);
  // Painting the same request again gives the reference for the alpha file, as size and seed are
  // shared.
  Image c, a, painted = TexGen_Paint(r);
  ASSERT_TRUE(ReadBmp24(dir.path + "/" + colour->path, c));
  ASSERT_TRUE(ReadBmp24(dir.path + "/" + alpha->path, a));
  int glint = 0, shine = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      EXPECT_EQ(a.at(x, y)[0], painted.at(x, y)[0]);
      glint = std::max(glint, int(c.at(x, y)[0]));
      shine = std::max(shine, int(a.at(x, y)[0]));
    }
  // An all-black map would pass the texel comparison above, so the maximum proves that there is
  // some shine.
  EXPECT_GT(shine, 100);
  EXPECT_LT(glint, 48);  // the colour stays faint: it is added to the surface
}

TEST(Write, FailuresAreReportedAndListNothing) {
  TempDir dir("fail");
  Manifest m;
  TextureRequest r{"x.bmp", Look::Stone, 16, TextureFile::Dds, 0xFFFFFF, 0};
  // A file where the folder should be: nothing can be written under it.
  std::FILE* f = std::fopen((dir.path + "/blocked").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(TexGen_Write(r, dir.path + "/blocked", m));
  // The folder itself is writable here, so the refusal comes from the empty image, in either file
  // form.
  EXPECT_FALSE(TexGen_WriteImage("empty.bmp", Image(), TextureFile::Bmp, dir.path, m));
  EXPECT_FALSE(TexGen_WriteImage("empty.bmp", Image(), TextureFile::Dds, dir.path, m));
  // Checked after all three failures, because an entry left behind would name a file that was
  // never written.
  EXPECT_TRUE(m.empty());
}

// ---------------------------------------------------------------- font

// The overlay draws glyph c from u = U[c] to U[c] + W[c] and, top to
// bottom, from v0 = V[c] - delta down to v0 - rows/255; the atlas must hold
// each glyph's ink inside that rectangle and nothing anywhere else.
TEST(Font, AtlasMatchesTheOverlayQuads) {
  OverlayFont font = BuildOverlayFont();
  ASSERT_EQ(font.image.size(), 65536u);
  // Two sizes times three tables (U, V, W) of 256 floats: the large size starts at index 0, the
  // small one at 768.
  ASSERT_EQ(font.tables.size(), 6u * 256);
  EXPECT_LE(font.rowsUsed, 255);
  // Declared outside the size loop, so a small glyph overlapping a large one is caught too.
  std::vector<bool> covered(65536, false);
  const std::string missing = "#<>[]^`";
  for (int size = 0; size < 2; ++size) {
    const float* U = &font.tables[size * 3 * 256];
    const float* V = U + 256;
    const float* W = V + 256;
    float delta = size == 0 ? kLargeGlyphDelta : kSmallGlyphDelta;
    float rows = size == 0 ? kLargeGlyphRows : kSmallGlyphRows;
    for (int c = 0; c < 256; ++c) {
      // Codes 1 to 4 plus '!' to 'z' without the seven missing characters give 4 + 90 - 7 = 87
      // glyphs per size. The space lies outside the range and has zero width.
      bool expected = (c >= 1 && c <= 4) || (c >= '!' && c <= 'z' && missing.find(char(c)) == std::string::npos);
      ASSERT_EQ(W[c] > 0, expected) << "size " << size << " code " << c;
      if (!expected) {
        EXPECT_EQ(U[c], 0.0f);
        EXPECT_EQ(V[c], 0.0f);
        continue;
      }
      float v0 = V[c] - delta, v1 = v0 - rows / 255.0f;
      // These bounds must hold before the texel loops, which index the atlas without further
      // checks.
      ASSERT_GE(U[c], 0.0f);
      ASSERT_LE(U[c] + W[c], 1.0f + 1e-6f);
      ASSERT_GE(v1, -1e-6f);
      ASSERT_LE(v0, 1.0f + 1e-6f);
      int x0 = int(std::lround(U[c] * 256)), x1 = int(std::lround((U[c] + W[c]) * 256));
      // Rows are divided by 255 but scaled by 256, so edges can fall between texels, and floor and
      // ceil take in each row touched. The 0.01 absorbs float error: 40.004 still ends at row 40
      // instead of 41.
      int y0 = int(std::floor(v1 * 256 + 0.01f)), y1 = int(std::ceil(v0 * 256 - 0.01f));
      int ink = 0, top = -1, bottom = 256;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          EXPECT_FALSE(covered[y * 256 + x]) << "glyphs overlap at " << x << "," << y;
          covered[y * 256 + x] = true;
          // Values up to 16 are ignored, so faint edge pixels neither count as ink nor stretch the
          // measured height.
          if (font.image[y * 256 + x] > 16) ++ink, top = std::max(top, y), bottom = std::min(bottom, y);
        }
      EXPECT_GT(ink, 0) << "empty glyph " << c;
      if (c == 'A' || c == 'H') {
        // Upside down: the cap line (top of the letter) is the larger row.
        EXPECT_GT(top - bottom, rows * 0.5f) << c;
        int baseRow = bottom;
        EXPECT_LT(baseRow - y0, (y1 - y0) / 2) << "baseline sits low in the cell";
      }
    }
    // Digits share one width so that columns of numbers line up.
    for (int d = '1'; d <= '9'; ++d) EXPECT_FLOAT_EQ(W[d], W['0']);
  }
  // Runs after both sizes have marked their cells. Unlike the ink count, it accepts no faint
  // values: an uncovered texel must be exactly 0.
  for (int i = 0; i < 65536; ++i) {
    if (covered[i]) continue;
    ASSERT_EQ(font.image[i], 0) << "ink outside every glyph at " << i % 256 << "," << i / 256;
  }
}

TEST(Font, GlyphsReadUprightInTheOverlayOrientation) {
  // 'T' has its bar at the top: in the upside-down atlas the bar is at the
  // larger rows of the cell.
  OverlayFont font = BuildOverlayFont();
  float u = font.tables['T'], v = font.tables[256 + 'T'], w = font.tables[512 + 'T'];
  int x0 = int(std::lround(u * 256)), x1 = int(std::lround((u + w) * 256));
  // yTop is exclusive and the rows run downwards from it, matching the quad's v0 and v1.
  int yTop = int((v - kLargeGlyphDelta) * 256), yBottom = yTop - int(kLargeGlyphRows);
  auto rowInk = [&](int y) {
    int s = 0;
    for (int x = x0; x < x1; ++x) s += font.image[y * 256 + x];
    return s;
  };
  // The strict comparison keeps the lowest row on a tie, so the bar must beat the lower rows
  // outright to pass.
  int best = yBottom;
  for (int y = yBottom; y < yTop; ++y)
    if (rowInk(y) > rowInk(best)) best = y;
  EXPECT_GT(best, (yTop + yBottom) / 2);
}

TEST(Font, FrameBlobsFollowTheTable) {
  for (int i = 1; i <= 4; ++i) {
    std::vector<uint8_t> b = BuildFrameBlob(i);
    // A 16-byte header followed by 16 x 16 texels of two bytes: 16 + 512 = 528.
    ASSERT_EQ(b.size(), 528u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "TXHD");
    // Little-endian, and equal to the blob size less its first 8 bytes: 528 - 8 = 520.
    EXPECT_EQ(b[4] | b[5] << 8, 520);
    EXPECT_EQ(b[8] | b[9] << 8, 0x0902);
    EXPECT_EQ(b[12] | b[13] << 8, 16);
    EXPECT_EQ(b[14] | b[15] << 8, 16);
  }
  // The upload turns stored texels back with XOR 0xF000 (alpha = 15 - stored).
  auto texel = [](const std::vector<uint8_t>& b, int r, int c) {
    // Only the top four bits flip: a stored 0x1CCC reads back as 0xECCC, alpha 15 - 1 = 14.
    return uint16_t((b[16 + 2 * (r * 16 + c)] | b[17 + 2 * (r * 16 + c)] << 8) ^ 0xF000);
  };
  std::vector<uint8_t> t1 = BuildFrameBlob(1), t2 = BuildFrameBlob(2), t3 = BuildFrameBlob(3), t4 = BuildFrameBlob(4);
  struct Probe {
    int r, c;
    uint16_t v;
  };
  const Probe probes[] = {{0, 0, 0xF111},  {1, 0, 0xF222},  {1, 1, 0xF333},  {2, 12, 0xF888}, {4, 5, 0xFBBB},
                          {5, 3, 0xF888},  {6, 3, 0xF666},  {7, 3, 0xF555},  {7, 4, 0xF666}, {5, 5, 0xECCC},
                          {8, 6, 0xDFFF},  {10, 5, 0xE999}, {10, 6, 0xECCC}, {11, 4, 0xF333}, {11, 10, 0xF888},
                          {12, 3, 0xF777}, {12, 9, 0xF666}, {13, 11, 0xFCCC}, {15, 0, 0xF888}, {15, 12, 0xF999},
                          {15, 15, 0xF111}};
  for (const Probe& p : probes) {
    EXPECT_EQ(texel(t1, p.r, p.c), p.v) << p.r << "," << p.c;
    // Frame 3 has the colours of frame 1 at full alpha: 0xDFFF becomes 0xFFFF and 0xE999 becomes
    // 0xF999.
    EXPECT_EQ(texel(t3, p.r, p.c), uint16_t(p.v | 0xF000)) << p.r << "," << p.c;
  }
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      // Frames 2 and 4 are uniform and differ only in alpha, 13 against 15.
      EXPECT_EQ(texel(t2, r, c), 0xDFFF);
      EXPECT_EQ(texel(t4, r, c), 0xFFFF);
    }
}

TEST(Font, ResourcesWrittenWithTheirSizes) {
  TempDir dir("fontres");
  Manifest m;
  ASSERT_TRUE(TexGen_WriteFixedResources(dir.path, m));
  const ManifestEntry* image = Find(m, kFontResourceType, kFontImageName);
  const ManifestEntry* tables = Find(m, kFontResourceType, kFontTablesName);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(ReadAll(dir.path + "/" + image->path).size(), 65536u);
  std::vector<uint8_t> t = ReadAll(dir.path + "/" + tables->path);
  // Six tables of 256 four-byte floats, with no header: 6 * 256 * 4 = 6144.
  ASSERT_EQ(t.size(), 6144u);
  OverlayFont font = BuildOverlayFont();
  float w;
  // Copying avoids reading a float through a byte pointer. The entry is the large width of 'A', at
  // byte (512 + 65) * 4 = 2308.
  std::memcpy(&w, &t[(2 * 256 + 'A') * 4], 4);  // little-endian floats on this machine
  EXPECT_FLOAT_EQ(w, font.tables[2 * 256 + 'A']);
  for (int i = 1; i <= 4; ++i) {
    const ManifestEntry* f = Find(m, kFontResourceType, kFontFrameName + std::to_string(i));
    ASSERT_NE(f, nullptr);
    // Comparing whole blobs covers header and texels, so the file must hold exactly what
    // BuildFrameBlob returns.
    EXPECT_EQ(ReadAll(dir.path + "/" + f->path), BuildFrameBlob(i));
  }
}
