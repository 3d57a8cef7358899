// BMP texture pipeline, the working bitmaps: bitmap resources and .bmp
// files of any depth read into zeroed 24-bit bitmaps, their palettes, and
// resizing between working bitmaps.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/bmp_internal.h"
#include "tools/bmp_texture.h"

// ---------------------------------------------------------------- helpers

HBITMAP LoadNamedBitmap(const char* name) {
  // A resource of the program wins over a file of the same name. LR_CREATEDIBSECTION keeps the
  // image's own depth and lets callers reach its bits through GetObjectA; the caller owns the
  // handle and must delete it.
  HBITMAP bmp = (HBITMAP)LoadImageA(GetModuleHandleA(nullptr), name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
  if (bmp) return bmp;
  char path[MAX_PATH];
  // A result of 0 means the file was found and path is filled in.
  if (D3DTTextureFindFile(name, "MEDIA\\", path) != 0) return nullptr;
  return (HBITMAP)LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE);
}

// __builtin_ctz is undefined for 0, hence the test.
static int MaskShift(DWORD m) { return m ? __builtin_ctz(m) : 0; }

// One channel of a masked pixel widened to 8 bits by bit replication.
static BYTE MaskedChannel(DWORD v, DWORD mask) {
  if (!mask) return 0;
  int bits = __builtin_popcount(mask);
  DWORD c = (v & mask) >> MaskShift(mask);
  if (bits >= 8) return (BYTE)(c >> (bits - 8));
  DWORD out = 0;
  // Copies of the value are appended until at least 8 bits are there, and the surplus is then
  // shifted out. For 5 bits, 16 (10000) becomes 1000010000, and dropping 2 bits leaves 132; 31
  // becomes 255, so full intensity stays full.
  for (int have = 0; have < 8; have += bits) out = (out << bits) | c;
  return (BYTE)(out >> ((8 + bits - 1) / bits * bits - 8));
}

// 1-, 16- and 32-bit DIB sections expanded to a 24-bit bitmap of their size.
static int ExpandOtherDepth(const DIBSECTION& ds, const PALETTEENTRY* pal, BITMAP* out) {
  const BITMAP& b = ds.dsBm;
  DWORD masks[3];
  int bits = b.bmBitsPixel;
  // The masks are in the order red, green, blue. Without explicit bit fields, 16-bit pixels are
  // read as 5-5-5 and 32-bit ones as 8-8-8 with the top byte ignored.
  if (ds.dsBmih.biCompression == BI_BITFIELDS) memcpy(masks, ds.dsBitfields, sizeof masks);
  else if (bits == 16) masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
  else masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  for (int row = 0; row < b.bmHeight; row++) {
    const BYTE* src = (const BYTE*)b.bmBits + (size_t)row * b.bmWidthBytes;
    for (int x = 0; x < b.bmWidth; x++) {
      BYTE* p = Pixel(out, x, row);
      if (bits == 1) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, bit 5.
        const PALETTEENTRY& e = pal[(src[x >> 3] >> (7 - (x & 7))) & 1];
        p[0] = e.peBlue, p[1] = e.peGreen, p[2] = e.peRed;
        continue;
      }
      // Assembling the value byte by byte fixes little-endian order and needs no alignment of src.
      DWORD v = bits == 16 ? (DWORD)(src[2 * x] | src[2 * x + 1] << 8)
                           : (DWORD)src[4 * x] | (DWORD)src[4 * x + 1] << 8 | (DWORD)src[4 * x + 2] << 16 |
                                 (DWORD)src[4 * x + 3] << 24;
      p[0] = MaskedChannel(v, masks[2]), p[1] = MaskedChannel(v, masks[1]), p[2] = MaskedChannel(v, masks[0]);
    }
  }
  return 1;
}

// The loaded image at its own size as a 24-bit working bitmap.
static int ImageTo24(HBITMAP hbmp, const DIBSECTION& ds, PALETTEENTRY* pal, int* palCount, BITMAP* out) {
  // On success out owns a new bitmap that the caller must free; on failure nothing stays
  // allocated. The palette is fetched first because the indexed depths cannot be expanded without
  // it, and deeper images leave pal untouched with a count of 0.
  int bits = ds.dsBm.bmBitsPixel;
  *palCount = 0;
  if (bits <= 8) {
    *palCount = PaletteFromBitmap(hbmp, pal);
    if (!*palCount) return Debug("GetRGBBitmapFromBMP : PaletteFromBitmap() failed\n"), 0;
  }
  if (!AllocWorkingBitmap(ds.dsBm.bmWidth, ds.dsBm.bmHeight, out))
    return Debug("GetRGBBitmapFromBMP : Not enough memory\n"), 0;
  // The depth is already 24 bits, so rows are copied whole, but one at a time because each side
  // has its own row stride.
  if (bits == 24) {
    for (int row = 0; row < out->bmHeight; row++)
      memcpy(Pixel(out, 0, row), (const BYTE*)ds.dsBm.bmBits + (size_t)row * ds.dsBm.bmWidthBytes,
             3 * (size_t)out->bmWidth);
    return 1;
  }
  if (bits == 4 || bits == 8) {
    if (!CopyPALBitmapToRGBBitmap(&ds.dsBm, pal, out)) {
      FreeWorkingBitmap(out);
      return Debug("GetRGBBitmapFromBMP : CopyPALBitmapToRGBBitmap() failed\n"), 0;
    }
    return 1;
  }
  return ExpandOtherDepth(ds, pal, out);
}

// ---------------------------------------------------------------- resizing

// Taps of one output sample along one axis: shrinking averages a block,
// enlarging interpolates between two samples. Enlarging, the span between
// source samples j and j + 1 covers the output samples from
// floor(j (to - 1) / (from - 1)) to floor((j + 1) (to - 1) / (from - 1)), so
// the outer samples coincide and every span ends on its source sample.
struct AxisTaps {
  // For output sample i, first is the leading source index and count how many samples are used;
  // frac is the weight of the second one and matters only when enlarging.
  std::vector<int> first, count;
  std::vector<float> frac;
  bool enlarge;
};

// Works out the taps for one axis once, so that ResizeBitmap can reuse them for each row or
// column. Equal sizes take the shrinking path with a ratio of 1, which picks each sample by
// itself.
static void BuildAxis(int from, int to, AxisTaps* a) {
  a->enlarge = from < to;
  a->first.resize(to), a->count.resize(to), a->frac.assign(to, 0.0f);
  double r = (double)from / to;
  auto spanStart = [&](int j) { return (long)j * (to - 1) / (from - 1); };
  int j = 0;
  for (int i = 0; i < to; i++) {
    // A single source sample has no neighbour to blend with and would make spanStart divide by
    // zero, so it is simply repeated.
    if (a->enlarge && from == 1) {
      a->first[i] = 0, a->count[i] = 1;
    } else if (a->enlarge) {
      while (j < from - 2 && spanStart(j + 1) <= i) j++;
      // Since to exceeds from, each span is at least one output sample long and the division below
      // is never by zero. From 3 to 4 samples the spans start at 0 and 1 and end at 3, so output 2
      // lies halfway between sources 1 and 2.
      const long x0 = spanStart(j), x1 = spanStart(j + 1);
      a->first[i] = j, a->count[i] = 2, a->frac[i] = (float)(i - x0) / (float)(x1 - x0);
    } else {
      double pos = i * r;
      // From 5 to 2 the ratio is 2.5: output 0 averages sources 0 and 1, and output 1 averages 2
      // to 4. The limit to from and the minimum count of 1 guard against rounding in pos.
      int start = (int)floor(pos), end = std::min(from, (int)floor(pos + r));
      a->first[i] = start, a->count[i] = std::max(1, end - start);
    }
  }
}

// The stride is the distance in floats between neighbours along the axis, so the same code serves
// rows and columns. The count test keeps p[stride] from being read when there is just one source
// sample.
static float Sample(const float* line, int stride, const AxisTaps& a, int i) {
  const float* p = line + (size_t)a.first[i] * stride;
  if (a.enlarge) return a.count[i] == 1 ? p[0] : p[0] + (p[stride] - p[0]) * a.frac[i];
  float s = 0;
  for (int k = 0; k < a.count[i]; k++) s += p[(size_t)k * stride];
  return s / (float)a.count[i];
}

// ---------------------------------------------------------------- building blocks

int AllocWorkingBitmap(int width, int height, BITMAP* out) {
  if (!out || width <= 0 || height <= 0) return 0;
  // Rows are padded to a multiple of 4 bytes, as in a DIB: a width of 5 needs 15 bytes and gets
  // 16.
  long stride = ((long)width * 3 + 3) & ~3L;
  // Zeroed memory makes the new bitmap black, padding included.
  void* bits = calloc((size_t)stride * height, 1);
  if (!bits) return 0;
  *out = BITMAP{0, width, height, (LONG)stride, 1, 24, bits};
  return 1;
}

void FreeWorkingBitmap(BITMAP* bitmap) {
  if (!bitmap) return;
  free(bitmap->bmBits);
  // Clearing the pointer makes a second call harmless, since free accepts null.
  bitmap->bmBits = nullptr;
}

// Fills out with as many entries as the depth can index, up to 256, so out needs room for that
// many whatever the file's own table holds. Returns that number, or 0 on failure.
int PaletteFromBitmap(HBITMAP bitmap, PALETTEENTRY* out) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return Debug("PaletteFromBitmap : CreateCompatibleDC() failed\n"), 0;
  // GetDIBColorTable reads from the bitmap selected into a DC, so the bitmap goes in here; the old
  // object is put back before the DC is deleted.
  HGDIOBJ old = SelectObject(dc, bitmap);
  if (!old) {
    DeleteDC(dc);
    return Debug("PaletteFromBitmap : SelectObject() failed\n"), 0;
  }
  RGBQUAD colours[256];
  UINT n = GetDIBColorTable(dc, 0, 256, colours);
  SelectObject(dc, old);
  DeleteDC(dc);
  if (!n) return Debug("PaletteFromBitmap : GetDIBColorTable() failed\n"), 0;
  BITMAP b = {};
  GetObjectA(bitmap, sizeof(b), &b);
  if (b.bmBitsPixel == 4 && n != 16) Debug("PaletteFromBitmap : nColors should have been 16\n");
  // The full count is returned even for a short table: an 8-bit image with 20 colours yields 256
  // entries, the last 236 of them black, so no pixel can index past the palette.
  int full = b.bmBitsPixel <= 8 ? 1 << b.bmBitsPixel : 256;
  for (int i = 0; i < full; i++) {
    // Entries a short colour table leaves out are black.
    const RGBQUAD q = i < (int)n ? colours[i] : RGBQUAD{0, 0, 0, 0};
    out[i] = PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
  }
  return full;
}

// dst must already be allocated at the source's size in 24 bits. Indices are not checked against
// the palette, which therefore needs 16 entries for a 4-bit source and 256 for an 8-bit one.
int CopyPALBitmapToRGBBitmap(const BITMAP* src, const PALETTEENTRY* palette, BITMAP* dst) {
  if (!src || !palette || !dst || (src->bmBitsPixel != 4 && src->bmBitsPixel != 8) || src->bmWidth != dst->bmWidth ||
      src->bmHeight != dst->bmHeight)
    return 0;
  for (int row = 0; row < src->bmHeight; row++) {
    const BYTE* s = (const BYTE*)src->bmBits + (size_t)row * src->bmWidthBytes;
    for (int x = 0; x < src->bmWidth; x++) {
      int index = src->bmBitsPixel == 8 ? s[x] : (x & 1) ? s[x >> 1] & 15 : s[x >> 1] >> 4;
      BYTE* p = Pixel(dst, x, row);
      p[0] = palette[index].peBlue, p[1] = palette[index].peGreen, p[2] = palette[index].peRed;
    }
  }
  return 1;
}

// Scales each axis on its own, so one may shrink while the other grows. Both bitmaps must be
// allocated already; the size of dst is the size asked for.
int ResizeBitmap(const BITMAP* src, BITMAP* dst) {
  if (!src || !dst || !src->bmBits || !dst->bmBits) return Debug("ResizeBitmap : NULL parameters\n"), 0;
  if (!src->bmWidth || !src->bmHeight || !dst->bmWidth || !dst->bmHeight || !src->bmBitsPixel || !dst->bmBitsPixel)
    return Debug("ResizeBitmap : Bad parameters\n"), 0;
  if (src->bmType != dst->bmType || src->bmPlanes != dst->bmPlanes || src->bmBitsPixel != dst->bmBitsPixel)
    return Debug("ResizeBitmap : Different types for Source and Destination Bitmap\n"), 0;
  if (src->bmBitsPixel != 24) return Debug("ResizeBitmap : Bitmap color depth must be 24 bpp\n"), 0;
  int sw = src->bmWidth, sh = src->bmHeight, dw = dst->bmWidth, dh = dst->bmHeight;
  AxisTaps ax, ay;
  BuildAxis(sw, dw, &ax);
  // The intermediate image has the old width and the new height. It stays in floats so that values
  // are rounded once, at the end.
  BuildAxis(sh, dh, &ay);
  // Rows first (down the columns), then along each row.
  std::vector<float> in((size_t)sw * sh * 3), mid((size_t)sw * dh * 3);
  for (int row = 0; row < sh; row++)
    for (int x = 0; x < sw; x++)
      for (int c = 0; c < 3; c++) in[((size_t)row * sw + x) * 3 + c] = Pixel(src, x, row)[c];
  // A stride of one source row makes Sample walk down column x.
  for (int row = 0; row < dh; row++)
    for (int x = 0; x < sw; x++)
      for (int c = 0; c < 3; c++) mid[((size_t)row * sw + x) * 3 + c] = Sample(&in[(size_t)x * 3 + c], sw * 3, ay, row);
  // One enlarged axis is enough to switch the whole result to rounding: 10.5 is stored as 11 then,
  // but as 10 when neither axis grows.
  bool round = ax.enlarge || ay.enlarge;
  for (int row = 0; row < dh; row++)
    for (int x = 0; x < dw; x++)
      for (int c = 0; c < 3; c++) {
        float v = Sample(&mid[(size_t)row * sw * 3 + c], 3, ax, x);
        // Averages truncate; interpolations round. A small bias absorbs float error in exact averages.
        int out = round ? (int)(v + 0.5f) : (int)(v + 1e-3f);
        Pixel(dst, x, row)[c] = (BYTE)std::min(255, std::max(0, out));
      }
  return 1;
}

// The width and height in out are inputs as well as results: each is the size wanted, with 0
// meaning the image's own, so out must be initialised before the call. On success out owns its
// pixels, to be released with FreeWorkingBitmap.
int GetRGBBitmapFromBMP(const char* name, BITMAP* out, PALETTEENTRY* palette, int* colourCount) {
  if (!name || !out || (palette && !colourCount)) return Debug("GetRGBBitmapFromBMP : Bad parameters\n"), 0;
  long w = out->bmWidth, h = out->bmHeight;
  // Only a requested size has to be a power of two; a size taken from the image further down is
  // not tested.
  if ((w && !PowerOfTwo(w)) || (h && !PowerOfTwo(h)) || w < 0 || h < 0)
    return Debug("GetRGBBitmapFromBMP : Texture dimensions must be a power of two\n"), 0;
  HBITMAP hbmp = LoadNamedBitmap(name);
  // Tells a file that exists but cannot be decoded from one that is missing.
  if (!hbmp && Platform_FileExists(name)) return Debug("GetRGBBitmapFromBMP : File %s cannot be read as a bitmap\n", name), 0;
  if (!hbmp) return Debug("GetRGBBitmapFromBMP : File %s not found\n", name), 0;
  DIBSECTION ds = {};
  // Asking for a whole DIBSECTION also brings the header and colour masks that ExpandOtherDepth
  // needs.
  GetObjectA(hbmp, sizeof(ds), &ds);
  int bits = ds.dsBm.bmBitsPixel;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    DeleteObject(hbmp);
    return Debug("GetRGBBitmapFromBMP : %d bpp bitmaps not supported\n", bits), 0;
  }
  if (!w) w = ds.dsBm.bmWidth;
  if (!h) h = ds.dsBm.bmHeight;
  // The limit is checked after the image's own size has filled in for zeros, so it covers both
  // cases.
  if (w > D3DT_MAX_BITMAP_SIDE || h > D3DT_MAX_BITMAP_SIDE) {
    DeleteObject(hbmp);
    return Debug("GetRGBBitmapFromBMP : Requested size is too large (%ld * %ld)\n", w, h), 0;
  }
  PALETTEENTRY pal[256] = {};
  int count = 0;
  BITMAP full = {};
  int ok = ImageTo24(hbmp, ds, pal, &count, &full);
  // The pixel pointer in ds belongs to hbmp, so the handle may go only after ImageTo24 has copied
  // the pixels.
  DeleteObject(hbmp);
  if (!ok) return 0;
  if (w == full.bmWidth && h == full.bmHeight) {
    *out = full;
  } else {
    // From here two bitmaps are alive, and each way out has to free full.
    if (!AllocWorkingBitmap((int)w, (int)h, out)) {
      FreeWorkingBitmap(&full);
      return Debug("GetRGBBitmapFromBMP : Not enough memory\n"), 0;
    }
    ok = ResizeBitmap(&full, out);
    FreeWorkingBitmap(&full);
    if (!ok) {
      FreeWorkingBitmap(out);
      return Debug("GetRGBBitmapFromBMP : ResizeBitmap() failed\n"), 0;
    }
  }
  if (palette) {
    *colourCount = bits == 4 ? 16 : bits == 8 ? 256 : 0;
    // Entries are delivered for 4-bit and 8-bit images only, so palette must have room for up to
    // 256; for other depths the count is 0 and nothing is copied.
    memcpy(palette, pal, sizeof(PALETTEENTRY) * (size_t)*colourCount);
  }
  return 1;
}
