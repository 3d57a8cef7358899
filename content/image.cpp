// Image files of the content generator: DDS with DXT1 blocks and a full
// box-filtered mip chain, and 24-bit bottom-up BMP; readers for both.

#include "content/image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace content {

// ---------------------------------------------------------------- constants

namespace {

// Turns RGBA images into DXT1 blocks and back, halves them for mip levels, and lays them out as
// DDS and BMP files. The writers build the whole file in a byte vector with Put16 and Put32 and
// hand it to WriteFile at the end; the readers load the whole file, check header and size, and
// only then replace the caller's image. Encoding a block runs from a fitted colour axis through
// ChooseIndices and one refit to Finish, which alone settles the order of the end points. No
// changing state is kept between calls.
const uint32_t kDdsMagic = 0x20534444;  // "DDS "
const uint32_t kDdsdCaps = 0x1, kDdsdHeight = 0x2, kDdsdWidth = 0x4;
const uint32_t kDdsdPixelFormat = 0x1000, kDdsdMipMapCount = 0x20000;
const uint32_t kDdsdLinearSize = 0x80000;
const uint32_t kDdpfFourCC = 0x4;
const uint32_t kFourCCDxt1 = 0x31545844;  // "DXT1"
const uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipMap = 0x400000;

// ---------------------------------------------------------------- helpers

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  // Bytes are split off by shifts, low byte first, so the output is little-endian whatever the
  // host's byte order.
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

// Returns true only when all bytes were taken and the file closed without error. A failed write
// can leave a partial file behind.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the expression so that the file is closed even after a short write; its
  // result counts because buffered data may only reach the disk here.
  return std::fclose(f) == 0 && ok;
}

// Appends in pieces of 64 KiB, so the file size need not be known beforehand. When the file cannot
// be opened, the caller's vector stays as it was.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// 565 packing with rounding, and its expansion back to 8 bits per channel.
uint32_t Pack565(int r, int g, int b) {
  // End points extrapolated along an axis or solved by RefitEndPoints can lie outside 0 to 255;
  // unclamped, they would spill into the neighbouring bit fields.
  r = std::clamp(r, 0, 255), g = std::clamp(g, 0, 255), b = std::clamp(b, 0, 255);
  // Adding 127 rounds to the nearest step: red 128 gives (3968 + 127) / 255 = 16.
  return uint32_t((r * 31 + 127) / 255) << 11 | uint32_t((g * 63 + 127) / 255) << 5 |
         uint32_t((b * 31 + 127) / 255);
}

void Unpack565(uint32_t c, int* rgb) {
  int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  // The top bits are repeated in the low ones so that the range stays full: 31 becomes 255, 0
  // stays 0 and 16 becomes 132.
  rgb[0] = (r << 3) | (r >> 2);
  rgb[1] = (g << 2) | (g >> 4);
  rgb[2] = (b << 3) | (b >> 2);
}

// The four colours of a four-colour block.
void Palette(uint32_t c0, uint32_t c1, int pal[4][3]) {
  Unpack565(c0, pal[0]);
  Unpack565(c1, pal[1]);
  for (int k = 0; k < 3; ++k) {
    // The divisions truncate exactly as in DecodeDxt1Block, so the error measured while encoding
    // is the one the decoder will show. The formula holds for either order of c0 and c1, which
    // lets the encoder try unordered pairs.
    pal[2][k] = (2 * pal[0][k] + pal[1][k]) / 3;
    pal[3][k] = (pal[0][k] + 2 * pal[1][k]) / 3;
  }
}

// Picks the nearest palette entry per texel; returns the squared error.
int ChooseIndices(const uint8_t* t, uint32_t c0, uint32_t c1, uint32_t* indices) {
  int pal[4][3];
  Palette(c0, c1, pal);
  int total = 0;
  uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    const uint8_t* p = t + i * 4;
    // The largest possible error of a texel is 3 * 255 * 255 = 195075, far below the start value.
    // On a tie the lower index stays.
    int best = 0, bestErr = 1 << 30;
    for (int k = 0; k < 4; ++k) {
      int dr = p[0] - pal[k][0], dg = p[1] - pal[k][1], db = p[2] - pal[k][2];
      int e = dr * dr + dg * dg + db * db;
      if (e < bestErr) bestErr = e, best = k;
    }
    total += bestErr;
    // Two bits per texel, with texel 0 in the lowest pair.
    bits |= uint32_t(best) << (2 * i);
  }
  *indices = bits;
  return total;
}

// Orders the end points for the four-colour mode (c0 > c1) and remaps the
// indices to match; equal end points become a one-colour block.
void Finish(uint32_t c0, uint32_t c1, uint32_t indices, uint8_t* block) {
  if (c0 == c1) {
    // Equal end points select the three-colour mode, where index 3 means transparent black; index
    // 0 reads the colour itself.
    indices = 0;
  } else if (c0 < c1) {
    std::swap(c0, c1);
    // Flipping the low bit of each pair makes the indices name the same colours after the swap: 2,
    // two thirds of the old c0, becomes 3, two thirds of the new c1.
    indices ^= 0x55555555;  // 0<->1, 2<->3
  }
  block[0] = uint8_t(c0), block[1] = uint8_t(c0 >> 8);
  block[2] = uint8_t(c1), block[3] = uint8_t(c1 >> 8);
  for (int i = 0; i < 4; ++i) block[4 + i] = uint8_t(indices >> (8 * i));
}

// Least-squares end points for given indices; false when degenerate.
bool RefitEndPoints(const uint8_t* t, uint32_t indices, float e0[3], float e1[3]) {
  // Share of the first end point in each palette entry, in index order; the second end point has
  // the rest.
  static const float kW[4] = {1.0f, 0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
  float aa = 0, bb = 0, ab = 0, ax[3] = {0, 0, 0}, bx[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    float a = kW[(indices >> (2 * i)) & 3], b = 1.0f - a;
    aa += a * a, bb += b * b, ab += a * b;
    for (int k = 0; k < 3; ++k) ax[k] += a * t[i * 4 + k], bx[k] += b * t[i * 4 + k];
  }
  // The determinant vanishes when all texels share one index. With index 2 throughout, aa * bb and
  // ab * ab are both 1024 / 81, and the two end points cannot be told apart.
  float det = aa * bb - ab * ab;
  if (std::fabs(det) < 1e-6f) return false;
  for (int k = 0; k < 3; ++k) {
    // Cramer's rule on the 2x2 normal equations, one channel at a time. The result is not limited
    // to 0 to 255; Pack565 does that.
    e0[k] = (ax[k] * bb - bx[k] * ab) / det;
    e1[k] = (bx[k] * aa - ax[k] * ab) / det;
  }
  return true;
}

uint32_t Pack565f(const float* c) {
  return Pack565(int(std::lround(c[0])), int(std::lround(c[1])), int(std::lround(c[2])));
}

// Fetches the 4x4 block at (bx, by), repeating edge texels.
void FetchBlock(const Image& image, int bx, int by, uint8_t* texels) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // In an image 5 texels wide, block 1 asks for columns 4 to 7 and gets column 4 each time.
      // The image must have at least one texel.
      int sx = std::min(bx * 4 + x, image.width - 1), sy = std::min(by * 4 + y, image.height - 1);
      std::memcpy(texels + (y * 4 + x) * 4, image.at(sx, sy), 4);
    }
}

}  // namespace

// ---------------------------------------------------------------- DXT1

void EncodeDxt1Block(const uint8_t* t, uint8_t* block) {
  // Only red, green and blue take part; alpha is ignored throughout the encoder.
  float mean[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 3; ++k) mean[k] += t[i * 4 + k];
  for (int k = 0; k < 3; ++k) mean[k] /= 16.0f;
  // The sums are not divided by 16, since a common scale does not change the direction of the
  // axis.
  float cov[6] = {0, 0, 0, 0, 0, 0};  // rr rg rb gg gb bb
  for (int i = 0; i < 16; ++i) {
    float d[3] = {t[i * 4] - mean[0], t[i * 4 + 1] - mean[1], t[i * 4 + 2] - mean[2]};
    cov[0] += d[0] * d[0], cov[1] += d[0] * d[1], cov[2] += d[0] * d[2];
    cov[3] += d[1] * d[1], cov[4] += d[1] * d[2], cov[5] += d[2] * d[2];
  }
  // Principal axis by power iteration, from the covariance row of the
  // channel that varies most (a fixed start can be orthogonal to the axis).
  const float rows[3][3] = {{cov[0], cov[1], cov[2]}, {cov[1], cov[3], cov[4]}, {cov[2], cov[4], cov[5]}};
  int best = cov[3] > cov[0] ? (cov[5] > cov[3] ? 2 : 1) : (cov[5] > cov[0] ? 2 : 0);
  float axis[3] = {rows[best][0], rows[best][1], rows[best][2]};
  // A flat block has no direction at all. The grey axis keeps len2 from being zero in the division
  // below.
  if (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) < 1e-6f) axis[0] = axis[1] = axis[2] = 1.0f;
  for (int it = 0; it < 6; ++it) {
    float n[3] = {cov[0] * axis[0] + cov[1] * axis[1] + cov[2] * axis[2],
                  cov[1] * axis[0] + cov[3] * axis[1] + cov[4] * axis[2],
                  cov[2] * axis[0] + cov[4] * axis[1] + cov[5] * axis[2]};
    // Scaling by the largest component keeps the numbers in range without a square root; the axis
    // is therefore not of unit length.
    float len = std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])});
    if (len < 1e-6f) break;
    for (int k = 0; k < 3; ++k) axis[k] = n[k] / len;
  }
  // Dividing the projections by the squared length makes mean + axis * p the projected point for
  // an axis of any length.
  float len2 = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
  float lo = 1e30f, hi = -1e30f;
  for (int i = 0; i < 16; ++i) {
    float p = ((t[i * 4] - mean[0]) * axis[0] + (t[i * 4 + 1] - mean[1]) * axis[1] +
               (t[i * 4 + 2] - mean[2]) * axis[2]) / len2;
    lo = std::min(lo, p), hi = std::max(hi, p);
  }
  // Inset the range a little: the extremes are rarely worth a whole entry.
  float inset = (hi - lo) / 16.0f;
  // For a range of -8 to 8 the inset is 1, which leaves -7 to 7.
  lo += inset, hi -= inset;
  float e0[3], e1[3];
  for (int k = 0; k < 3; ++k) e0[k] = mean[k] + axis[k] * hi, e1[k] = mean[k] + axis[k] * lo;
  uint32_t c0 = Pack565f(e0), c1 = Pack565f(e1);
  uint32_t indices = 0;
  // The range is too narrow for two 565 colours, so the block takes its mean colour instead of an
  // end of the range.
  if (c0 == c1) {
    c0 = c1 = Pack565(int(std::lround(mean[0])), int(std::lround(mean[1])), int(std::lround(mean[2])));
    Finish(c0, c1, 0, block);
    return;
  }
  int err = ChooseIndices(t, c0, c1, &indices);
  // One least-squares refinement; kept when it helps.
  if (RefitEndPoints(t, indices, e0, e1)) {
    uint32_t r0 = Pack565f(e0), r1 = Pack565f(e1), rIdx;
    // A refit that collapses to one colour is passed over, because Finish would then discard the
    // indices.
    if (r0 != r1) {
      int rErr = ChooseIndices(t, r0, r1, &rIdx);
      // Strictly less, so the first fit stays on a tie.
      if (rErr < err) c0 = r0, c1 = r1, indices = rIdx, err = rErr;
    }
  }
  Finish(c0, c1, indices, block);
}

void DecodeDxt1Block(const uint8_t* block, uint8_t* texels) {
  uint32_t c0 = Get16(block), c1 = Get16(block + 2), bits = Get32(block + 4);
  int pal[4][4];
  Unpack565(c0, pal[0]);
  Unpack565(c1, pal[1]);
  pal[0][3] = pal[1][3] = pal[2][3] = pal[3][3] = 255;
  for (int k = 0; k < 3; ++k) {
    // The order of the end points is the mode switch: c0 above c1 gives two colours at the thirds,
    // otherwise one halfway colour and black.
    if (c0 > c1) {
      pal[2][k] = (2 * pal[0][k] + pal[1][k]) / 3;
      pal[3][k] = (pal[0][k] + 2 * pal[1][k]) / 3;
    } else {
      pal[2][k] = (pal[0][k] + pal[1][k]) / 2;
      pal[3][k] = 0;
    }
  }
  // In the three-colour mode entry 3 is transparent. One-colour blocks from Finish also come this
  // way, but their index 0 reads an opaque entry.
  if (c0 <= c1) pal[3][3] = 0;
  for (int i = 0; i < 16; ++i) {
    const int* c = pal[(bits >> (2 * i)) & 3];
    for (int k = 0; k < 4; ++k) texels[i * 4 + k] = uint8_t(c[k]);
  }
}

std::vector<uint8_t> EncodeDxt1(const Image& image) {
  // Rounds up to whole blocks: 5 texels need 2 blocks, and a 1x1 level still takes one.
  int bw = std::max(1, (image.width + 3) / 4), bh = std::max(1, (image.height + 3) / 4);
  std::vector<uint8_t> out(size_t(bw) * bh * 8);
  uint8_t texels[64];
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      FetchBlock(image, bx, by, texels);
      EncodeDxt1Block(texels, &out[(size_t(by) * bw + bx) * 8]);
    }
  return out;
}

// ---------------------------------------------------------------- mips

Image HalfSize(const Image& src) {
  Image dst(std::max(1, src.width / 2), std::max(1, src.height / 2));
  // A side that is already 1 is not paired, as its second sample would lie outside the image.
  int sx = src.width > 1 ? 2 : 1, sy = src.height > 1 ? 2 : 1;
  for (int y = 0; y < dst.height; ++y)
    for (int x = 0; x < dst.width; ++x) {
      int sum[4] = {0, 0, 0, 0};
      for (int j = 0; j < sy; ++j)
        for (int i = 0; i < sx; ++i) {
          const uint8_t* p = src.at(x * sx + i, y * sy + j);
          for (int k = 0; k < 4; ++k) sum[k] += p[k];
        }
      int n = sx * sy;
      uint8_t* d = dst.at(x, y);
      // Adding n / 2 rounds to nearest: a sum of 10 over 4 texels gives 3.
      for (int k = 0; k < 4; ++k) d[k] = uint8_t((sum[k] + n / 2) / n);
    }
  return dst;
}

int MipLevelCount(int width, int height) {
  int levels = 1;
  // Halves with truncation just as HalfSize does, so the count matches the levels made: 5x3 goes
  // to 2x1 and 1x1, three levels.
  for (int s = std::max(width, height); s > 1; s /= 2) ++levels;
  return levels;
}

// ---------------------------------------------------------------- writers

bool WriteDdsDxt1(const std::string& path, const Image& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  int levels = MipLevelCount(image.width, image.height);
  std::vector<uint8_t> out;
  Put32(out, kDdsMagic);
  // The header size leaves out the 4 magic bytes, so the blocks start at byte 128, where
  // ReadDdsDxt1 looks for them.
  Put32(out, 124);
  Put32(out, kDdsdCaps | kDdsdHeight | kDdsdWidth | kDdsdPixelFormat | kDdsdMipMapCount | kDdsdLinearSize);
  Put32(out, uint32_t(image.height));
  Put32(out, uint32_t(image.width));
  // Byte size of the top level alone, not of the chain.
  Put32(out, uint32_t(std::max(1, (image.width + 3) / 4) * std::max(1, (image.height + 3) / 4) * 8));
  Put32(out, 0);  // back buffer count / depth
  Put32(out, uint32_t(levels));
  for (int i = 0; i < 11; ++i) Put32(out, 0);  // alpha depth, reserved, surface, colour keys
  Put32(out, 32);                               // pixel format
  Put32(out, kDdpfFourCC);
  Put32(out, kFourCCDxt1);
  for (int i = 0; i < 5; ++i) Put32(out, 0);
  Put32(out, kCapsTexture | kCapsMipMap | kCapsComplex);
  for (int i = 0; i < 4; ++i) Put32(out, 0);  // caps2, caps3, caps4, texture stage
  Image level = image;
  for (int l = 0; l < levels; ++l) {
    // Each level is made from the one before it, so the levels must be produced in order, largest
    // first.
    if (l > 0) level = HalfSize(level);
    std::vector<uint8_t> blocks = EncodeDxt1(level);
    out.insert(out.end(), blocks.begin(), blocks.end());
  }
  return WriteFile(path, out);
}

bool WriteBmp24(const std::string& path, const Image& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  // Rounds up to a multiple of 4: a row of 5 texels has 15 bytes and takes 16.
  uint32_t stride = (uint32_t(image.width) * 3 + 3) & ~3u;
  uint32_t pixels = stride * uint32_t(image.height);
  std::vector<uint8_t> out;
  out.reserve(54 + pixels);
  out.push_back('B');
  out.push_back('M');
  Put32(out, 54 + pixels);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, uint32_t(image.width));
  Put32(out, uint32_t(image.height));
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);  // BI_RGB
  Put32(out, pixels);
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = image.height - 1; y >= 0; --y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.at(x, y);
      // BMP stores blue first.
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
    }
    for (uint32_t pad = uint32_t(image.width) * 3; pad < stride; ++pad) out.push_back(0);
  }
  return WriteFile(path, out);
}

// ---------------------------------------------------------------- readers

bool ReadBmp24(const std::string& path, Image& image) {
  std::vector<uint8_t> f;
  // The size test comes before the fixed header reads below, which reach up to byte 33.
  if (!ReadFile(path, f) || f.size() < 54 || f[0] != 'B' || f[1] != 'M') return false;
  uint32_t offset = Get32(&f[10]);
  int32_t w = int32_t(Get32(&f[18])), h = int32_t(Get32(&f[22]));
  // A negative height is valid and means that the rows run from the top, so only zero is refused
  // here and the upper limit waits for the absolute value.
  if (Get16(&f[28]) != 24 || Get32(&f[30]) != 0 || w <= 0 || h == 0 || w > 16384) return false;
  bool bottomUp = h > 0;
  h = std::abs(h);
  if (h > 16384) return false;
  size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  // Testing the offset first keeps the subtraction from wrapping around.
  if (offset > f.size() || f.size() - offset < stride * h) return false;
  image = Image(w, h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = &f[offset + stride * size_t(bottomUp ? h - 1 - y : y)];
    for (int x = 0; x < w; ++x) {
      uint8_t* p = image.at(x, y);
      p[0] = row[x * 3 + 2], p[1] = row[x * 3 + 1], p[2] = row[x * 3], p[3] = 255;
    }
  }
  return true;
}

bool ReadDdsDxt1(const std::string& path, Image& image) {
  std::vector<uint8_t> f;
  if (!ReadFile(path, f) || f.size() < 128 || Get32(&f[0]) != kDdsMagic) return false;
  uint32_t h = Get32(&f[12]), w = Get32(&f[16]);
  if (Get32(&f[84]) != kFourCCDxt1 || w == 0 || h == 0 || w > 16384 || h > 16384) return false;
  size_t bw = std::max(1u, (w + 3) / 4), bh = std::max(1u, (h + 3) / 4);
  // Only the top level has to be present; later mip levels are neither needed nor read.
  if (f.size() - 128 < bw * bh * 8) return false;
  image = Image(int(w), int(h));
  uint8_t texels[64];
  for (size_t by = 0; by < bh; ++by)
    for (size_t bx = 0; bx < bw; ++bx) {
      DecodeDxt1Block(&f[128 + (by * bw + bx) * 8], texels);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          size_t px = bx * 4 + x, py = by * 4 + y;
          // Blocks at the right and bottom edges can reach past the image; their surplus texels
          // are dropped.
          if (px < w && py < h) std::memcpy(image.at(int(px), int(py)), texels + (y * 4 + x) * 4, 4);
        }
    }
  return true;
}

}  // namespace content
