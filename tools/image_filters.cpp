// Image filters of the texture readers: mipmap filters (box, weighted,
// frequency domain), dithering, colour-bleeding removal, colour
// quantisation and palette mapping on working bitmaps.
#include "tools/image_filters.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/debug_output.h"
#include "tools/texture_formats.h"

// ---------------------------------------------------------------- constants

static const int kMaxFourierSize = 2048;
// Palette indices are stored as bytes, which can tell 256 entries apart.
static const int kMaxBoxes = 256;
static const int kCells = 32768;  // 5 bits per channel
static const int kMaxOrder = 20;

// ---------------------------------------------------------------- types

typedef std::complex<double> Complex;

// One record per image pixel, so frequent colours weigh more. SplitBox rewrites key on each split
// and sorts by it.
struct QuantRecord {
  BYTE r, g, b;
  float key;
};

// A run of count records from first in the shared record array. The score is the run's summed
// squared distance from its mean colour; ColourQuantizer splits the highest next, and 0 marks a
// box not worth splitting.
struct QuantBox {
  int first, count;
  float score;
};

// Bit counts, shifts and losses of an RGB surface format.
struct Packing {
  // loss is how many low bits an 8-bit value gives up before it is moved left by shift.
  BYTE bits[4], shift[4], loss[4];  // red, green, blue, alpha
};

// ---------------------------------------------------------------- helpers

static inline BYTE* Pixel(const BITMAP* b, int x, int row) {
  // Pixels are three bytes in the order blue, green, red. Rows are counted as stored, bottom row
  // of the image first, and bmWidthBytes includes the row padding.
  return (BYTE*)b->bmBits + (size_t)row * b->bmWidthBytes + 3 * (size_t)x;
}

static inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

static void PackingOf(const DDPIXELFORMAT* pf, Packing* p) {
  // Channels the format lacks stay at 0 bits, which WriteLevel takes as the sign to skip them.
  memset(p, 0, sizeof(*p));
  GetPixelFormatInfo(pf, &p->bits[0], &p->bits[1], &p->bits[2], &p->bits[3], &p->shift[0], &p->shift[1],
                     &p->shift[2], &p->shift[3], &p->loss[0], &p->loss[1], &p->loss[2], &p->loss[3]);
}

// ------------------------------------------------ box and weighted filters

// One destination pixel from weighted source taps; colour weighted by alpha
// when an alpha bitmap is given.
struct Taps {
  // Positions must already lie inside the source, since FilterPixel checks no bounds. Sixteen is
  // the room the 4x4 filter needs.
  int n;
  int x[16], row[16], w[16];
};

static void FilterPixel(const BITMAP* src, const BITMAP* srcAlpha, const Taps& t, int weightSum, int shift,
                        BYTE* out, BYTE* outAlpha) {
  // Plain and alpha-weighted sums are gathered together because the choice between them depends on
  // the final alpha sum. A caller that passes srcAlpha must pass outAlpha as well.
  int plain[3] = {0, 0, 0}, weighted[3] = {0, 0, 0}, alphaSum = 0;
  for (int i = 0; i < t.n; i++) {
    const BYTE* p = Pixel(src, t.x[i], t.row[i]);
    int a = srcAlpha ? Pixel(srcAlpha, t.x[i], t.row[i])[2] : 0;
    alphaSum += t.w[i] * a;
    for (int c = 0; c < 3; c++) {
      plain[c] += t.w[i] * p[c];
      weighted[c] += t.w[i] * a * p[c];
    }
  }
  // A non-zero shift stands in for the division, so weightSum must then equal 1 << shift; both
  // ways drop the fraction of these non-negative sums.
  auto average = [&](int v) { return shift ? v >> shift : v / weightSum; };
  if (srcAlpha && alphaSum > 0) {
    // The reciprocal is rounded to single precision and the product is not,
    // so a uniform colour may come out one lower.
    double inverse = (double)(1.0f / (float)alphaSum);
    // Dividing by the alpha sum keeps hidden colours out. Two opaque taps of 200 and two
    // transparent taps of 0 give 102000 / 510, about 200, where the plain average would be 100.
    for (int c = 0; c < 3; c++) out[c] = (BYTE)(int)((double)weighted[c] * inverse);
    outAlpha[2] = (BYTE)average(alphaSum);
    outAlpha[0] = outAlpha[1] = 0;
  } else {
    // With no alpha at the taps the weighted sum is empty, so the plain average keeps a usable
    // colour under the transparent pixel.
    for (int c = 0; c < 3; c++) out[c] = (BYTE)average(plain[c]);
    if (outAlpha) outAlpha[0] = outAlpha[1] = outAlpha[2] = 0;
  }
}

// ---------------------------------------------------------------- FFT

// In-place radix-2 complex FFT of n values spaced by stride; sign +1 or -1
// is the sign of the exponent. Twiddles by recurrence in double precision.
static void ComplexFFT(Complex* v, int n, int stride, int sign) {
  // Puts the values into bit-reversed order, which the passes below need; j counts with its bits
  // mirrored. For n = 8, i = 1 meets j = 4. Swapping only when i < j keeps a pair from being
  // swapped back.
  for (int i = 1, j = 0; i < n; i++) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) std::swap(v[(size_t)i * stride], v[(size_t)j * stride]);
  }
  // Joins transforms of half the length until len reaches n, so n must be a power of two; n = 1 is
  // left as it is. Nothing is scaled, so a forward and an inverse pass together multiply by n.
  for (int len = 2; len <= n; len <<= 1) {
    double angle = sign * 2.0 * M_PI / len;
    Complex step(cos(angle), sin(angle));
    for (int i = 0; i < n; i += len) {
      Complex w(1.0, 0.0);
      for (int k = 0; k < len / 2; k++) {
        Complex& a = v[(size_t)(i + k) * stride];
        Complex& b = v[(size_t)(i + k + len / 2) * stride];
        Complex t = b * w;
        // b is written first because both results need the old a.
        b = a - t;
        a += t;
        w *= step;
      }
    }
  }
}

// out (columns/2 + 1 values) becomes the half spectrum of the real row x,
// exponent sign +1.
static void RealRowForward(const float* x, int columns, Complex* out) {
  // Packs even samples as real and odd samples as imaginary parts, so one complex transform of
  // half the length does the work; the loop below separates the two again.
  int m = columns / 2;
  for (int j = 0; j < m; j++) out[j] = Complex(x[2 * j], x[2 * j + 1]);
  ComplexFFT(out, m, 1, 1);
  // The copy is needed because each result reads entries l and m - l, which writing into out would
  // already have replaced.
  std::vector<Complex> z(out, out + m);
  for (int l = 0; l <= m; l++) {
    // The half-length spectrum repeats after m values, so l = 0 and l = m both read entry 0.
    Complex a = z[l % m], b = std::conj(z[(m - l) % m]);
    // e and o are the spectra of the even and the odd samples; turning o by the angle of l puts
    // the odd samples back one place later.
    Complex e = 0.5 * (a + b), o = Complex(0.0, -0.5) * (a - b);
    double angle = 2.0 * M_PI * l / columns;
    out[l] = e + Complex(cos(angle), sin(angle)) * o;
  }
}

// Inverse of RealRowForward with exponent sign -1, scaled by columns/2.
static void RealRowInverse(const Complex* y, int columns, float* x) {
  int m = columns / 2;
  std::vector<Complex> z(m);
  for (int l = 0; l < m; l++) {
    // Needs all m + 1 values of y: l = 0 reads y[m], the Nyquist value.
    Complex a = y[l], b = std::conj(y[m - l]);
    double angle = 2.0 * M_PI * l / columns;
    // Solves the last step of RealRowForward for e and o; they are then packed as real and
    // imaginary parts so that the complex transform returns both sample sets together.
    Complex e = 0.5 * (a + b), o = 0.5 * (a - b) / Complex(cos(angle), sin(angle));
    z[l] = e + Complex(0.0, 1.0) * o;
  }
  ComplexFFT(z.data(), m, 1, -1);
  for (int j = 0; j < m; j++) {
    x[2 * j] = (float)z[j].real();
    x[2 * j + 1] = (float)z[j].imag();
  }
}

// n & (n - 1) clears the lowest set bit, so only a power of two leaves 0: 8 & 7 is 0, 6 & 5 is 4.
static bool PowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// ---------------------------------------------------------------- frequency mipmaps

// Symmetric extension of one channel into a 2N x 2N array, image top row
// at array row N/2; channel 2 of the alpha bitmap is its alpha.
static void ExtendChannel(const BITMAP* image, int channel, int n, float* out) {
  int h = image->bmHeight, size = 2 * n, half = n / 2;
  // Mirrors the image about its edges, edge pixel repeated. For n = 4 the positions read are 1 0 0
  // 1 2 3 3 2; the last and first are neighbours in the image too, so the periodic transform sees
  // no jump at the border.
  for (int i = 0; i < size; i++) {
    int y = i - half;
    y = y < 0 ? -1 - y : y >= n ? 2 * n - 1 - y : y;
    // The bitmap is stored bottom row first, so the row is turned round here to put the image top
    // first.
    int row = h - 1 - y;
    for (int j = 0; j < size; j++) {
      int x = j - half;
      x = x < 0 ? -1 - x : x >= n ? 2 * n - 1 - x : x;
      out[(size_t)i * size + j] = Pixel(image, x, row)[channel];
    }
  }
}

// The 2M x 2M spectrum of a level cut from the full 2N x 2N one: row
// frequencies 0 .. M-1 and -M .. -1, column frequencies 0 .. M-1. Each
// row keeps the full spectrum's Nyquist value: column frequency M, whose
// phase the level cannot hold, is dropped, so stripes at the level's
// Nyquist frequency average out whatever their phase.
static void CutSpectrum(const float* full, const float* fullNyq, int n2, int m, float* cut, float* cutNyq) {
  int m2 = 2 * m;
  for (int r = 0; r < m2; r++) {
    // Negative row frequencies sit at the end of the array. With n2 = 16 and m = 4, r = 4 reads
    // row 12, frequency -4, and r = 7 reads row 15, frequency -1.
    int src = r < m ? r : n2 - m2 + r;
    // 2M floats are M complex values, column frequencies 0 to M - 1.
    memcpy(cut + (size_t)r * m2, full + (size_t)src * n2, sizeof(float) * m2);
    cutNyq[2 * r] = fullNyq[2 * src];
    cutNyq[2 * r + 1] = fullNyq[2 * src + 1];
  }
}

// Packs the middle of the filtered arrays into the texels of one level. Returns 0 when the lock
// fails or the texel size is not 8, 16 or 32 bits; once locked, the surface is unlocked on each
// way out.
static int WriteLevel(IDirectDrawSurface7* level, const std::vector<float>* channels, int nChannels, int m,
                      const Packing& pk) {
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  if (FAILED(level->Lock(nullptr, &d, 0, nullptr))) {
    Debug("CreateFourierMipmapLevels : Failed to lock texture surface\n");
    return 0;
  }
  int bpp = (int)d.ddpfPixelFormat.dwRGBBitCount;
  if (bpp != 8 && bpp != 16 && bpp != 32) {
    level->Unlock(nullptr);
    Debug("CreateFourierMipmapLevels : Unknown pixel format\n");
    return 0;
  }
  // The image begins m / 2 in from each side of the 2M x 2M array; the border around it is the
  // mirrored extension.
  int m2 = 2 * m, off = m / 2;
  for (int y = 0; y < m && y < (int)d.dwHeight; y++) {
    BYTE* row = (BYTE*)d.lpSurface + (size_t)y * d.lPitch;
    for (int x = 0; x < m && x < (int)d.dwWidth; x++) {
      DWORD texel = 0;
      for (int c = 0; c < nChannels; c++) {
        float v = channels[c][(size_t)(y + off) * m2 + x + off];
        // Filtering can overshoot, so values are held to 0..255 and rounded: 199.6 becomes 200.
        int b = v < 0 ? 0 : v > 255 ? 255 : (int)(v + 0.5f);
        // For a 5-bit channel loss is 3, so 200 becomes 25 before it is shifted into place.
        if (pk.bits[c]) texel |= (DWORD)(b >> pk.loss[c]) << pk.shift[c];
      }
      if (bpp == 8) row[x] = (BYTE)texel;
      else if (bpp == 16) ((WORD*)row)[x] = (WORD)texel;
      else ((DWORD*)row)[x] = texel;
    }
  }
  level->Unlock(nullptr);
  return 1;
}

// Stores the side length in size and returns 1 only for a square power of two from 2 to
// kMaxFourierSize. In the returns below the comma operator logs the message and then yields 0.
static int CheckFourierSurface(IDirectDrawSurface7* surface, int* size) {
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  if (FAILED(surface->GetSurfaceDesc(&d))) return Debug("CreateFourierMipmapLevels : GetSurfaceDesc() failed.\n"), 0;
  if (!(d.dwFlags & DDSD_WIDTH) || !(d.dwFlags & DDSD_HEIGHT))
    return Debug("CreateFourierMipmapLevels : Texture size must be specified.\n"), 0;
  if (d.dwWidth != d.dwHeight) return Debug("CreateFourierMipmapLevels : Mipmapping require SQUARE textures.\n"), 0;
  if (d.dwWidth > (DWORD)kMaxFourierSize) return Debug("CreateFourierMipmapLevels : Texture size too large.\n"), 0;
  // Side 1 would pass the power-of-two test, but it has no smaller level to fill, so it is refused
  // here.
  if (d.dwWidth == 1)
    return Debug("CreateFourierMipmapLevels : No mipmap level needed for a texture size of 1\n"), 0;
  if (!PowerOfTwo((int)d.dwWidth)) return Debug("CreateFourierMipmapLevels : Texture size is not a power of 2\n"), 0;
  *size = (int)d.dwWidth;
  return 1;
}

// ---------------------------------------------------------------- quantiser

static float SplitBox(std::vector<QuantRecord>& recs, QuantBox* box, QuantBox* rest) {
  // Cuts the box in two where the summed squared error of both parts is least. The lower part
  // stays in box and the upper goes to rest. The box must hold at least two records, or no cut
  // exists.
  QuantRecord* r = recs.data() + box->first;
  int n = box->count;
  float mean[3] = {0, 0, 0}, cov[3][3] = {};
  for (int i = 0; i < n; i++) mean[0] += r[i].r, mean[1] += r[i].g, mean[2] += r[i].b;
  for (int c = 0; c < 3; c++) mean[c] /= (float)n;
  for (int i = 0; i < n; i++) {
    float d[3] = {r[i].r - mean[0], r[i].g - mean[1], r[i].b - mean[2]};
    for (int a = 0; a < 3; a++)
      for (int b = 0; b < 3; b++) cov[a][b] += d[a] * d[b];
  }
  int axis = 0;
  for (int c = 1; c < 3; c++)
    if (cov[c][c] > cov[axis][axis]) axis = c;
  const float* ax = cov[axis];
  for (int i = 0; i < n; i++) r[i].key = r[i].r * ax[0] + r[i].g * ax[1] + r[i].b * ax[2];
  // Sorting stays within this box's records, so the ranges of the other boxes remain valid.
  std::sort(r, r + n, [](const QuantRecord& a, const QuantRecord& b) { return a.key < b.key; });
  // Prefix sums of colour and squared length give each split's errors.
  std::vector<double> sq(n + 1, 0.0), s[3] = {std::vector<double>(n + 1, 0.0), std::vector<double>(n + 1, 0.0),
                                               std::vector<double>(n + 1, 0.0)};
  for (int i = 0; i < n; i++) {
    const double c[3] = {(double)r[i].r, (double)r[i].g, (double)r[i].b};
    sq[i + 1] = sq[i] + c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
    for (int k = 0; k < 3; k++) s[k][i + 1] = s[k][i] + c[k];
  }
  // Squared error of a run is the sum of squares minus the squared sum over the count. Reds 10 and
  // 20 give 500 - 900 / 2 = 50, which is 5 * 5 twice.
  auto error = [&](int from, int to) {
    double cnt = to - from, len2 = 0;
    for (int k = 0; k < 3; k++) len2 += (s[k][to] - s[k][from]) * (s[k][to] - s[k][from]);
    return (sq[to] - sq[from]) - len2 / cnt;
  };
  int best = 1;
  double bestErr = 0, e1 = 0, e2 = 0;
  // k runs from 1 to n - 1, so neither part is empty; among equal errors the first cut wins.
  for (int k = 1; k < n; k++) {
    double a = error(0, k), b = error(k, n);
    if (k == 1 || a + b < bestErr) bestErr = a + b, best = k, e1 = a, e2 = b;
  }
  rest->first = box->first + best;
  rest->count = n - best;
  // Rounding can leave a tiny negative error, which is raised to 0, the value that means nothing
  // is left to split.
  rest->score = (float)std::max(0.0, e2);
  box->count = best;
  box->score = (float)std::max(0.0, e1);
  return box->score;
}

// ---------------------------------------------------------------- palette mapping

static void CellCandidates(int cell, const PALETTEENTRY* pal, int count, std::vector<BYTE>* out) {
  // The cell number holds red in its low five bits, then green, then blue, as MapBitmapToPalette
  // builds it. A channel value of 25 covers 200 to 207.
  int lo[3] = {(cell & 31) << 3, ((cell >> 5) & 31) << 3, ((cell >> 10) & 31) << 3};
  int hi[3] = {lo[0] | 7, lo[1] | 7, lo[2] | 7};
  std::vector<int> minDist(count);
  int bound = 1 << 30;
  for (int i = 0; i < count; i++) {
    int c[3] = {pal[i].peRed, pal[i].peGreen, pal[i].peBlue}, mn = 0, mx = 0;
    for (int k = 0; k < 3; k++) {
      int dl = c[k] - lo[k], dh = c[k] - hi[k];
      // far is the squared distance to the farther end of the cell, near to its closest point,
      // which is 0 when the entry's channel lies within the cell's range.
      int far = std::max(dl * dl, dh * dh);
      int near = c[k] < lo[k] ? dl * dl : c[k] > hi[k] ? dh * dh : 0;
      mx += far, mn += near;
    }
    minDist[i] = mn;
    // Some entry is no farther than bound from each point of the cell, so entries that never come
    // closer can be dropped. The entry that sets the bound passes the test itself, its nearest
    // distance being below its farthest, so the list is not empty when count is at least 1.
    bound = std::min(bound, mx);
  }
  // Entries that may be nearer than the bound to some point of the cell;
  // one that can at best tie with it is left out.
  for (int i = 0; i < count; i++)
    if (minDist[i] < bound) out->push_back((BYTE)i);
}

// ---------------------------------------------------------------- public functions

int CreateNextMipmapLevel2x2(const BITMAP* src, const BITMAP* srcAlpha, BITMAP* dst, BITMAP* dstAlpha) {
  // Averages the 2x2 source block under each destination pixel, x = 3 taking columns 6 and 7. The
  // size of dst sets how many pixels are made, so the caller must have sized it for the level.
  int sw = src->bmWidth, sh = src->bmHeight;
  if (!srcAlpha) dstAlpha = nullptr;
  for (int y = 0; y < dst->bmHeight; y++)
    for (int x = 0; x < dst->bmWidth; x++) {
      Taps t;
      t.n = 4;
      for (int i = 0; i < 4; i++) {
        t.x[i] = std::min(2 * x + (i & 1), sw - 1);  // a 1-pixel side repeats its pixel
        t.row[i] = std::min(2 * y + (i >> 1), sh - 1);
        t.w[i] = 1;
      }
      FilterPixel(src, srcAlpha, t, 4, 2, Pixel(dst, x, y), dstAlpha ? Pixel(dstAlpha, x, y) : nullptr);
    }
  return 1;
}

int CreateNextMipmapLevel4x4(const BITMAP* src, const BITMAP* srcAlpha, BITMAP* dst, BITMAP* dstAlpha) {
  // Applied across and down, these weights sum to 6 * 6 = 36, the divisor passed below. The middle
  // pixels count more, which gives a softer overlap between neighbouring results than the 2x2 box.
  static const int kWeights[4] = {1, 2, 2, 1};
  int sw = src->bmWidth, sh = src->bmHeight;
  if (!srcAlpha) dstAlpha = nullptr;
  for (int y = 0; y < dst->bmHeight; y++)
    for (int x = 0; x < dst->bmWidth; x++) {
      Taps t;
      t.n = 16;
      for (int i = 0; i < 16; i++) {
        int dx = i & 3, dy = i >> 2;
        // For x = 3 the taps are columns 5 to 8. At the left edge x = 0 asks for -1 to 2 and gets
        // 0, 0, 1, 2, so the edge pixel stands in for the one outside.
        t.x[i] = Clamp(2 * x - 1 + dx, 0, sw - 1);
        t.row[i] = Clamp(2 * y - 1 + dy, 0, sh - 1);
        t.w[i] = kWeights[dx] * kWeights[dy];
      }
      // 36 is no power of two, so shift 0 selects the division.
      FilterPixel(src, srcAlpha, t, 36, 0, Pixel(dst, x, y), dstAlpha ? Pixel(dstAlpha, x, y) : nullptr);
    }
  return 1;
}

// Transforms data in place. A spectrum row holds columns / 2 complex values as pairs of floats;
// the one at column frequency columns / 2 has no room there and goes to nyquist, which needs two
// floats per row. Neither direction scales, so forward and inverse together multiply by rows *
// columns / 2.
int RealFFT2D(float* data, float* nyquist, int rows, int columns, int direction) {
  if (!data || !nyquist || !PowerOfTwo(rows) || !PowerOfTwo(columns) || columns < 2 ||
      (direction != 1 && direction != -1)) {
    Debug("RealFFT2D : Data array size does not match parameters\n");
    return 0;
  }
  int half = columns / 2, width = half + 1;
  std::vector<Complex> work((size_t)rows * width);
  if (direction == 1) {
    for (int r = 0; r < rows; r++) RealRowForward(data + (size_t)r * columns, columns, &work[(size_t)r * width]);
    // The stride of width steps down one column of the row-major work array.
    for (int l = 0; l < width; l++) ComplexFFT(&work[l], rows, width, 1);
    for (int r = 0; r < rows; r++) {
      const Complex* w = &work[(size_t)r * width];
      float* out = data + (size_t)r * columns;
      for (int l = 0; l < half; l++) out[2 * l] = (float)w[l].real(), out[2 * l + 1] = (float)w[l].imag();
      nyquist[2 * r] = (float)w[half].real();
      nyquist[2 * r + 1] = (float)w[half].imag();
    }
    return 1;
  }
  for (int r = 0; r < rows; r++) {
    Complex* w = &work[(size_t)r * width];
    const float* in = data + (size_t)r * columns;
    for (int l = 0; l < half; l++) w[l] = Complex(in[2 * l], in[2 * l + 1]);
    w[half] = Complex(nyquist[2 * r], nyquist[2 * r + 1]);
  }
  // The inverse undoes the columns first, since RealRowInverse expects each row to be the half
  // spectrum of a real row.
  for (int l = 0; l < width; l++) ComplexFFT(&work[l], rows, width, -1);
  for (int r = 0; r < rows; r++) RealRowInverse(&work[(size_t)r * width], columns, data + (size_t)r * columns);
  return 1;
}

void ApplyLowPassFilter(float* spectrum, float* nyquist, int n, float cutoff, int order) {
  if (cutoff <= 0 || !spectrum || !nyquist) {
    Debug("ApplyLowPassFilter : Wrong parameters\n");
    return;
  }
  // An order below 2 means no filtering and leaves the spectrum as it was.
  if (order < 2) return;
  order = std::min(order, kMaxOrder);
  double denominator = pow((double)cutoff, order);
  for (int i = 1; i <= n; i++) {
    // Row frequencies are folded to their distance from zero: with n = 8, row 2 and row 8 both
    // have 1/8, and row 5 has the highest, 1/2.
    double fy = i <= n / 2 + 1 ? (double)(i - 1) / n : (double)(n - i + 1) / n;
    float* row = spectrum + (size_t)(i - 1) * n;
    double h = 1.0;
    for (int j = 1; j <= n / 2; j++) {
      double fx = (double)(j - 1) / n;
      // The gain falls from 1 at frequency zero to 0 at the cutoff and stays there. With cutoff
      // 0.5 and order 2, a frequency of 0.25 gives 1 - 0.0625 / 0.25 = 0.75.
      h = std::max(0.0, 1.0 - pow(fx * fx + fy * fy, order / 2) / denominator);
      row[2 * (j - 1)] *= (float)h;
      row[2 * (j - 1) + 1] *= (float)h;
    }
    // h still holds the gain of the row's last column, which the Nyquist value shares.
    nyquist[2 * (i - 1)] *= (float)h;
    nyquist[2 * (i - 1) + 1] *= (float)h;
  }
}

// Fills the levels below the top one, each from the spectrum of the full image, so errors do not
// add up from level to level. The surface must already have its mipmap chain, and the top level
// itself is not written. On failure, levels already written keep their new contents.
int CreateFourierMipmapLevels(IDirectDraw7* dd, IDirect3DDevice7* device, const BITMAP* image, const BITMAP* alpha,
                              IDirectDrawSurface7* surface, int order) {
  if (!surface || !image || !dd || !device) {
    Debug("CreateFourierMipmapLevels : Invalid parameters.\n");
    return 0;
  }
  int n = 0;
  if (!CheckFourierSurface(surface, &n)) return 0;
  if (image->bmWidth != n || image->bmHeight != n || (alpha && (alpha->bmWidth != n || alpha->bmHeight != n))) {
    Debug("CreateFourierMipmapLevels : Invalid parameters.\n");
    return 0;
  }
  DDPIXELFORMAT pf = {};
  pf.dwSize = sizeof(pf);
  surface->GetPixelFormat(&pf);
  Packing pk;
  PackingOf(&pf, &pk);
  // Counts the halvings down to side 1: 256 gives 8.
  int levels = 0;
  while ((1 << (levels + 1)) <= n) levels++;
  // Doubling the side makes room for the mirrored border. At the largest side, 2048, one channel
  // takes 4096 x 4096 floats, 64 MB.
  int n2 = 2 * n, nChannels = alpha ? 4 : 3;
  // Red, green, blue from bytes 2, 1, 0 of the image; alpha from byte 2 of the alpha bitmap.
  std::vector<float> full[4], fullNyq[4], cut[4], cutNyq[4];
  Debug("Generating mipmap level : 0");
  for (int c = 0; c < nChannels; c++) {
    full[c].resize((size_t)n2 * n2);
    fullNyq[c].resize(2 * (size_t)n2);
    ExtendChannel(c < 3 ? image : alpha, c < 3 ? 2 - c : 2, n, full[c].data());
    RealFFT2D(full[c].data(), fullNyq[c].data(), n2, n2, 1);
    Debug(".");
  }
  IDirectDrawSurface7* level = surface;
  // The extra reference lets the loop release the current level the same way each time without
  // taking the caller's own.
  level->AddRef();
  int ok = 1;
  for (int l = 1; l <= levels && ok; l++) {
    Debug("%d", l);
    DDSCAPS2 caps = {DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
    IDirectDrawSurface7* next = nullptr;
    HRESULT hr = level->GetAttachedSurface(&caps, &next);
    // The attached surface came with its own reference, so the level above can be let go now. On
    // failure next holds nothing, so the early return leaves no reference behind.
    level->Release();
    level = next;
    if (FAILED(hr) || !next) {
      Debug("CreateFourierMipmapLevels : Failed to get mipmap level %d.\n", l);
      return 0;
    }
    int m = n >> l, m2 = 2 * m;
    // Undoes the gain of the forward transform and the inverse. It depends on the full size even
    // for small levels, because the spectrum was summed over the full array; this keeps the mean
    // brightness the same from level to level.
    float scale = 2.0f / ((float)n2 * (float)n2);
    for (int c = 0; c < nChannels; c++) {
      cut[c].resize((size_t)m2 * m2);
      cutNyq[c].resize(2 * (size_t)m2);
      CutSpectrum(full[c].data(), fullNyq[c].data(), n2, m, cut[c].data(), cutNyq[c].data());
      // Works on the cut copy, leaving the full spectrum intact for the next level. 0.5 is the
      // level's own Nyquist frequency.
      if (order >= 2) ApplyLowPassFilter(cut[c].data(), cutNyq[c].data(), m2, 0.5f, order);
      RealFFT2D(cut[c].data(), cutNyq[c].data(), m2, m2, -1);
      for (float& v : cut[c]) v *= scale;
    }
    ok = WriteLevel(level, cut, nChannels, m, pk);
  }
  level->Release();
  Debug("\n");
  return ok;
}

// Spreads the error that the later cut to fewer bits will cause. Pixels stay 8 bits per channel;
// only their values are shifted so that dropping the low bits gives the dithered result.
void DitherBitmap(int width, int height, const DDPIXELFORMAT* target, BYTE* pixels, BYTE* alphaPixels) {
  if (width == 1 || height == 1) return;
  if (!target || !pixels || width <= 0 || height <= 0) return;
  BYTE r = 0, g = 0, b = 0, a = 0;
  GetPixelFormatInfo(target, &r, &g, &b, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
  int bits[4];  // blue, green, red, alpha; 0 = no error kept
  if (r == 5 && g == 5 && b == 5) bits[0] = 5, bits[1] = 5, bits[2] = 5, bits[3] = 0;
  else if (r == 5 && g == 6 && b == 5) bits[0] = 5, bits[1] = 6, bits[2] = 5, bits[3] = 0;
  else if (r == 4 && g == 4 && b == 4 && a == 4) bits[0] = bits[1] = bits[2] = bits[3] = 4;
  else {
    Debug("DitherBitmap : Texture format not supported\n");
    return;
  }
  // Rows are padded to a multiple of four bytes: a width of 5 takes 16 bytes, not 15. The alpha
  // bitmap must have the same layout.
  int stride = (width * 3 + 3) & ~3, channels = alphaPixels ? 4 : 3;
  // Holds, per column and channel, the error handed down to the next row.
  std::vector<int> column((size_t)width * 4, 0);
  int right[4] = {0, 0, 0, 0}, diagonal[4] = {0, 0, 0, 0};
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      for (int c = 0; c < channels; c++) {
        BYTE* p = c < 3 ? pixels + (size_t)y * stride + 3 * x + c : alphaPixels + (size_t)y * stride + 3 * x + 2;
        int v = Clamp(*p + column[4 * x + c] + right[c], 0, 255);
        *p = (BYTE)v;
        int e = 0;
        // The error is measured from the middle of the step that survives the cut: 203 falls in
        // 200..207, whose middle is 204, so e is -1. A channel with 0 bits keeps e = 0 and passes
        // through unchanged.
        if (bits[c] == 5) e = v - ((v & 0xF8) | 4);
        else if (bits[c] == 6) e = v - ((v & 0xFC) | 2);
        else if (bits[c] == 4) e = v - ((v & 0xF0) | 8);
        // Three eighths go right and three eighths down, the rest diagonally, so nothing is lost
        // to rounding: e = 10 gives 4, 4 and 2.
        int q = (3 * e + 4) >> 3;
        // This entry was already read for the current row, so it can take the next row's value:
        // the left neighbour's diagonal share plus this pixel's own. The diagonal must be used
        // before it is replaced below.
        column[4 * x + c] = diagonal[c] + q;
        diagonal[c] = e - 2 * q;
        right[c] = q;
      }
    }
}

// Gives pixels of zero alpha the average colour of their known neighbours, growing outwards from
// the visible parts, so that later filtering does not pull in unrelated colours. The alpha bitmap
// is not changed.
void ComputeTransparentPixels(BITMAP* image, const BITMAP* alpha) {
  if (!image || !alpha || !image->bmBits || !alpha->bmBits) return;
  int w = image->bmWidth, h = image->bmHeight;
  if (alpha->bmWidth != w || alpha->bmHeight != h) {
    Debug("ComputeTransparentPixels : Bitmap do not share same dimensions\n");
    return;
  }
  std::vector<BYTE> known((size_t)w * h);
  bool any = false;
  for (int row = 0; row < h; row++)
    for (int x = 0; x < w; x++) any |= (known[(size_t)row * w + x] = Pixel(alpha, x, row)[2] != 0) != 0;
  // With no known pixel to start from, the loop below would never end.
  if (!any) {
    Debug("ComputeTransparentPixels : Image is completely transparent! Aborting...\n");
    return;
  }
  // Sweeps until a pass meets no unknown pixel. Each pass fills at least one, since some unknown
  // pixel always touches a known one while both kinds remain.
  for (bool metUnknown = true; metUnknown;) {
    metUnknown = false;
    for (int row = h - 1; row >= 0; row--)  // image top first
      for (int x = w - 1; x >= 0; x--) {
        if (known[(size_t)row * w + x]) continue;
        metUnknown = true;
        int sum[3] = {0, 0, 0}, n = 0;
        for (int dy = -1; dy <= 1; dy++)
          for (int dx = -1; dx <= 1; dx++) {
            int xx = x + dx, rr = row + dy;
            if ((dx || dy) && xx >= 0 && xx < w && rr >= 0 && rr < h && known[(size_t)rr * w + xx]) {
              const BYTE* p = Pixel(image, xx, rr);
              sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], n++;
            }
          }
        if (!n) continue;
        BYTE* p = Pixel(image, x, row);
        for (int c = 0; c < 3; c++) p[c] = (BYTE)(sum[c] / n);
        // Marked at once, so pixels later in the same pass already build on this colour; changing
        // the scan order would change the result.
        known[(size_t)row * w + x] = 1;
      }
  }
}

// Builds a palette by repeatedly splitting the box with the largest error and averaging each final
// box. Returns the number of entries written, which may be below maxColours; palette needs room
// for maxColours entries, or 256 if that is less.
int ColourQuantizer(const BITMAP* image, int maxColours, PALETTEENTRY* palette) {
  if (!image || maxColours <= 0 || !palette) {
    Debug("ColourQuantizer : Bad parameters\n");
    return 0;
  }
  if (image->bmWidth <= 0 || image->bmHeight <= 0 || !image->bmBits) {
    Debug("ColourQuantizer : Source Bitmap not set up correctly\n");
    return 0;
  }
  maxColours = std::min(maxColours, kMaxBoxes);
  std::vector<QuantRecord> recs;
  recs.reserve((size_t)image->bmWidth * image->bmHeight);
  for (int row = 0; row < image->bmHeight; row++)
    for (int x = 0; x < image->bmWidth; x++) {
      const BYTE* p = Pixel(image, x, row);
      recs.push_back({p[2], p[1], p[0], 0.0f});
    }
  std::vector<QuantBox> boxes;
  // The starting score of 1 only lets the first split happen; the real error is not measured
  // before SplitBox runs.
  boxes.push_back({0, (int)recs.size(), 1.0f});
  while ((int)boxes.size() < maxColours) {
    int pick = 0;
    for (int i = 1; i < (int)boxes.size(); i++)
      if (boxes[i].score > boxes[pick].score) pick = i;
    // The highest score is 0, so no box has error left and more colours would gain nothing.
    if (boxes[pick].score == 0) break;
    if (boxes[pick].count < 2) {  // a single record cannot be split
      boxes[pick].score = 0;
      continue;
    }
    QuantBox rest;
    SplitBox(recs, &boxes[pick], &rest);
    // Added only after SplitBox has returned, because growing the vector may move the box it was
    // given a pointer to.
    boxes.push_back(rest);
  }
  for (size_t i = 0; i < boxes.size(); i++) {
    // No box is empty, so n is never 0 in the divisions below.
    long long s[3] = {0, 0, 0}, n = boxes[i].count;
    for (int k = 0; k < boxes[i].count; k++) {
      const QuantRecord& r = recs[(size_t)boxes[i].first + k];
      s[0] += r.r, s[1] += r.g, s[2] += r.b;
    }
    // Rounds to the nearest value: a sum of 301 over 2 pixels gives 604 / 4 = 151.
    palette[i].peRed = (BYTE)((2 * s[0] + n) / (2 * n));
    palette[i].peGreen = (BYTE)((2 * s[1] + n) / (2 * n));
    palette[i].peBlue = (BYTE)((2 * s[2] + n) / (2 * n));
  }
  return (int)boxes.size();
}

// Picks the nearest palette entry for each pixel and diffuses the error to the right, below and
// diagonally. Indices are written w to a row without padding, in the bitmap's own row order. Bad
// arguments return without writing.
void MapBitmapToPalette(const BITMAP* image, const PALETTEENTRY* palette, int count, BYTE* indices) {
  if (!image || !image->bmBits || !palette || !indices || count < 1 || count > 256) return;
  int w = image->bmWidth, h = image->bmHeight;
  // Candidate lists per 15-bit colour cell, computed when a cell is first met.
  std::vector<int> start(kCells, -1), length(kCells, 0);
  std::vector<BYTE> candidates, scratch;
  // The extra column takes the diagonal share of the last pixel, so the inner loop needs no edge
  // test.
  std::vector<int> rows[2] = {std::vector<int>((size_t)(w + 1) * 3, 0), std::vector<int>((size_t)(w + 1) * 3, 0)};
  for (int row = 0; row < h; row++) {
    // The two buffers change places with the row's parity: what the last row wrote as below is
    // read here as above. The other one must be cleared first, as it still holds used errors.
    std::vector<int>& above = rows[row & 1];
    std::vector<int>& below = rows[(row + 1) & 1];
    std::fill(below.begin(), below.end(), 0);
    int right[3] = {0, 0, 0};
    for (int x = 0; x < w; x++) {
      const BYTE* p = Pixel(image, x, row);
      int want[3];
      for (int c = 0; c < 3; c++) want[c] = Clamp(p[2 - c] + right[c] + above[3 * x + c], 0, 255);  // r, g, b
      // The wanted colour (200, 100, 50) gives 25 + 12 * 32 + 6 * 1024 = 6553.
      int cell = (want[0] >> 3) | (want[1] >> 3) << 5 | (want[2] >> 3) << 10;
      if (start[cell] < 0) {
        scratch.clear();
        CellCandidates(cell, palette, count, &scratch);
        // Kept as an offset, not a pointer, because the shared list moves as it grows.
        start[cell] = (int)candidates.size();
        length[cell] = (int)scratch.size();
        candidates.insert(candidates.end(), scratch.begin(), scratch.end());
      }
      // Reading the first candidate relies on CellCandidates returning at least one.
      int best = candidates[start[cell]], bestDist = 1 << 30;
      for (int k = 0; k < length[cell]; k++) {
        const PALETTEENTRY& e = palette[candidates[(size_t)start[cell] + k]];
        int dr = want[0] - e.peRed, dg = want[1] - e.peGreen, db = want[2] - e.peBlue;
        int d = dr * dr + dg * dg + db * db;
        // Candidates are in palette order and the test is strict, so equal distances go to the
        // lowest index.
        if (d < bestDist) bestDist = d, best = candidates[(size_t)start[cell] + k];
      }
      indices[(size_t)row * w + x] = (BYTE)best;
      const int chosen[3] = {palette[best].peRed, palette[best].peGreen, palette[best].peBlue};
      for (int c = 0; c < 3; c++) {
        // Colours far outside the palette would otherwise pile up error and smear across their
        // neighbours.
        int e = Clamp(want[c] - chosen[c], -32, 32);
        int down = e * 3 / 8, diagonal = e / 4;
        below[3 * x + c] += down;
        below[3 * (x + 1) + c] += diagonal;
        // The right neighbour takes what the two divisions leave, so the shares add up to e: 20
        // splits into 7 down, 5 diagonal and 8 right.
        right[c] = e - down - diagonal;
      }
    }
  }
}
