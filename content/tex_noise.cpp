// Tileable value, gradient and cellular noise. Lattice coordinates wrap at
// the period, which is what makes every texture tile.

#include "content/tex_noise.h"

#include <cmath>

namespace content {

// ---------------------------------------------------------------- helpers

namespace {

// The % operator keeps the sign of its left operand, so -1 % 8 gives -1, which becomes 7 here.
// Voronoi depends on this when it looks at the cell left of column 0. The period must be positive.
inline int Wrap(int i, int period) {
  int r = i % period;
  return r < 0 ? r + period : r;
}

inline float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

inline float Grad(int32_t x, int32_t y, uint32_t seed, float dx, float dy) {
  // Eight directions of equal length.
  static const float kG[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1},
                                 {0.7071f, 0.7071f}, {-0.7071f, 0.7071f},
                                 {0.7071f, -0.7071f}, {-0.7071f, -0.7071f}};
  // The low three bits of the hash pick one of the eight directions. The result is the dot product
  // of that direction with the offset from the corner to the sample.
  const float* g = kG[Hash3(x, y, seed) & 7];
  return g[0] * dx + g[1] * dy;
}

}  // namespace

// ---------------------------------------------------------------- hashing

uint32_t Hash3(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B9u ^ uint32_t(x) * 0x85EBCA6Bu ^ uint32_t(y) * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

float Hash01(int32_t x, int32_t y, uint32_t seed) {
  // Dropping 8 bits leaves 24, which a float holds exactly, so the largest result is
  // 16777215/16777216 and rounding can't reach 1.
  return float(Hash3(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

// ---------------------------------------------------------------- noise

float ValueNoise(float u, float v, int period, uint32_t seed) {
  return ValueNoise2(u, v, period, period, seed);
}

float ValueNoise2(float u, float v, int px, int py, uint32_t seed) {
  float x = u * px, y = v * py;
  float fx = std::floor(x), fy = std::floor(y);
  int ix = int(fx), iy = int(fy);
  float tx = Fade(x - fx), ty = Fade(y - fy);
  // With px = 4 and u = 0.9, x is 3.6, so the corners are columns 3 and 0. The right edge thus
  // blends towards the very values the left edge starts from.
  int x0 = Wrap(ix, px), x1 = Wrap(ix + 1, px);
  int y0 = Wrap(iy, py), y1 = Wrap(iy + 1, py);
  float a = Hash01(x0, y0, seed), b = Hash01(x1, y0, seed);
  float c = Hash01(x0, y1, seed), d = Hash01(x1, y1, seed);
  return Mix(Mix(a, b, tx), Mix(c, d, tx), ty);
}

float GradientNoise(float u, float v, int period, uint32_t seed) {
  float x = u * period, y = v * period;
  float fx = std::floor(x), fy = std::floor(y);
  int ix = int(fx), iy = int(fy);
  float dx = x - fx, dy = y - fy;
  int x0 = Wrap(ix, period), x1 = Wrap(ix + 1, period);
  int y0 = Wrap(iy, period), y1 = Wrap(iy + 1, period);
  float a = Grad(x0, y0, seed, dx, dy), b = Grad(x1, y0, seed, dx - 1, dy);
  float c = Grad(x0, y1, seed, dx, dy - 1), d = Grad(x1, y1, seed, dx - 1, dy - 1);
  float tx = Fade(dx), ty = Fade(dy);
  // At a cell centre each offset is (±0.5, ±0.5), so a diagonal gradient gives at most about
  // 0.707. The factor 1.4 brings that peak to about 0.99.
  return 1.4f * Mix(Mix(a, b, tx), Mix(c, d, tx), ty);
}

float Fbm(float u, float v, int period, int octaves, uint32_t seed, float gain) {
  float sum = 0.0f, amp = 1.0f, norm = 0.0f;
  for (int o = 0; o < octaves; ++o) {
    // Shifting the seed gives each octave its own lattice values; otherwise equal lattice
    // coordinates would repeat the same values at every scale.
    sum += amp * ValueNoise(u, v, period, seed + uint32_t(o) * 101u);
    norm += amp;
    amp *= gain;
    period *= 2;
  }
  // Dividing by the summed amplitudes keeps the range independent of the octave count: three
  // octaves at gain 0.5 sum to 1.75. At least one octave is needed, or this is 0/0.
  return sum / norm;
}

float Ridged(float u, float v, int period, int octaves, uint32_t seed) {
  float sum = 0.0f, amp = 1.0f, norm = 0.0f;
  for (int o = 0; o < octaves; ++o) {
    float n = 1.0f - std::fabs(GradientNoise(u, v, period, seed + uint32_t(o) * 131u));
    sum += amp * n * n;
    norm += amp;
    amp *= 0.5f;
    period *= 2;
  }
  return sum / norm;
}

Cell Voronoi(float u, float v, int period, uint32_t seed, float jitter) {
  float x = u * period, y = v * period;
  int ix = int(std::floor(x)), iy = int(std::floor(y));
  Cell c{1e9f, 1e9f, 0, 0, 0};
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      int cx = ix + i, cy = iy + j;
      // Hashes use the wrapped cell so both sides of a seam see the same point, while distances
      // use the unwrapped cell so the point stays next to the sample.
      int wx = Wrap(cx, period), wy = Wrap(cy, period);
      float px = cx + 0.5f + jitter * (Hash01(wx, wy, seed) - 0.5f);
      float py = cy + 0.5f + jitter * (Hash01(wx, wy, seed ^ 0x5bd1e995u) - 0.5f);
      float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
      if (d < c.f1) {
        // The old nearest distance must move to f2 before f1 is overwritten.
        c.f2 = c.f1;
        c.f1 = d;
        c.id = Hash3(wx, wy, seed + 7u);
        // This comes from the unwrapped cell, so near an edge it can fall below 0 or above 1,
        // while the id stays the same across the seam.
        c.cu = px / period;
        c.cv = py / period;
      } else if (d < c.f2) {
        c.f2 = d;
      }
    }
  return c;
}

}  // namespace content
