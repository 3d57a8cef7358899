// Pixel-format helpers of the graphics objects: sizes of formats, row
// conversion to and from A8R8G8B8 by channel masks, and DXT blocks.
#include <cstring>

#include "platform/gfx_internal.h"

namespace svgfx {

// ---------------------------------------------------------------- helpers

static int LowBit(DWORD m) {
  // Zero has no set bit, so without this return the loop below would shift for ever.
  if (!m) return 0;
  int s = 0;
  while (!(m & 1)) m >>= 1, s++;
  return s;
}

// Each turn clears the lowest set bit, so the loop runs once per channel bit: 0xF800 takes five
// turns and gives 5.
static int Bits(DWORD m) {
  int n = 0;
  for (; m; m &= m - 1) n++;
  return n;
}

// Extracts a channel and widens it to 8 bits (replicating high bits).
static DWORD Widen(DWORD pixel, DWORD mask) {
  if (!mask) return 0;
  int bits = Bits(mask);
  // The shift and the bit count describe the channel only if the mask's bits are contiguous.
  DWORD v = (pixel & mask) >> LowBit(mask);
  // Channels wider than 8 bits keep their top 8.
  if (bits >= 8) return v >> (bits - 8);
  DWORD out = 0;
  int filled = 0;
  // Repeats the value until at least 8 bits are filled, then drops the surplus low bits. For 5
  // bits, 22 becomes 22 * 32 + 22 = 726 with 10 bits filled, and 726 >> 2 = 181. Full scale thus
  // reaches 255 and zero stays 0, which a plain left shift would not give.
  while (filled < 8) {
    out = (out << bits) | v;
    filled += bits;
  }
  return out >> (filled - 8);
}

// Narrows an 8-bit channel into a mask (rounding to nearest).
static DWORD Narrow(DWORD v8, DWORD mask) {
  // A channel the format lacks adds no bits, so callers can OR the results together
  // unconditionally.
  if (!mask) return 0;
  int bits = Bits(mask);
  // 64 bits wide so that neither a 32-bit mask nor the product on the next line overflows.
  unsigned long long maxv = (1ull << bits) - 1;
  // Adding 127 before the division rounds to nearest: 128 into 5 bits is (128 * 31 + 127) / 255 =
  // 16.
  DWORD v = (DWORD)((v8 * maxv + 127) / 255);
  return (v << LowBit(mask)) & mask;
}

// Assembles the pixel byte by byte, lowest first, so the source needs no alignment and a 3-byte
// pixel never reads past its end. The cast on the fourth byte keeps the shift out of the sign bit
// of an int.
static DWORD ReadPixel(const BYTE* p, int bpp) {
  switch (bpp) {
    case 1: return p[0];
    case 2: return p[0] | (p[1] << 8);
    case 3: return p[0] | (p[1] << 8) | (p[2] << 16);
    default: return p[0] | (p[1] << 8) | (p[2] << 16) | ((DWORD)p[3] << 24);
  }
}

static void WritePixel(BYTE* p, int bpp, DWORD v) {
  p[0] = (BYTE)v;
  if (bpp > 1) p[1] = (BYTE)(v >> 8);
  if (bpp > 2) p[2] = (BYTE)(v >> 16);
  if (bpp > 3) p[3] = (BYTE)(v >> 24);
}

// ---------------------------------------------------------------- formats

bool FormatIsDxt(const DDPIXELFORMAT& pf) {
  // The code field has a meaning only when this flag is set, so the flag is tested first.
  if (!(pf.dwFlags & DDPF_FOURCC)) return false;
  return pf.dwFourCC == FOURCC_DXT1 || pf.dwFourCC == FOURCC_DXT2 || pf.dwFourCC == FOURCC_DXT3 ||
         pf.dwFourCC == FOURCC_DXT4 || pf.dwFourCC == FOURCC_DXT5;
}

// Does not test for DXT itself: whatever is not DXT1 gives 16, so ask FormatIsDxt first.
int DxtBlockBytes(const DDPIXELFORMAT& pf) { return pf.dwFourCC == FOURCC_DXT1 ? 8 : 16; }

// Returns 0 for DXT, which is stored by 4x4 block; use DxtBlockBytes for those formats.
int FormatBytesPerPixel(const DDPIXELFORMAT& pf) {
  if (FormatIsDxt(pf)) return 0;
  if (pf.dwFlags & DDPF_FOURCC) {
    if (pf.dwFourCC == MAKEFOURCC('0', '8', '8', '8')) return 3;
    return 2;  // packed YUV
  }
  if (pf.dwFlags & DDPF_PALETTEINDEXED8) return 1;
  // Indices below 8 bits are rounded up to a whole byte. The row functions handle packed 4-bit
  // pixels before they ask for this size.
  if (pf.dwFlags & (DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXED2 | DDPF_PALETTEINDEXED1)) return 1;
  if (pf.dwFlags & DDPF_ZBUFFER) return (int)((pf.dwZBufferBitDepth + pf.dwStencilBitDepth + 7) / 8);
  DWORD bits = pf.dwRGBBitCount;
  // An RGB format that gives no bit count is taken as 32-bit. Odd depths round up to whole bytes:
  // 15 bits make 2.
  if (!bits) bits = 32;
  return (int)((bits + 7) / 8);
}

DDPIXELFORMAT MakeRgbFormat(DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a) {
  DDPIXELFORMAT pf = {};
  pf.dwSize = sizeof(pf);
  // The flag follows the alpha mask, because the row functions look at the flag and treat pixels
  // without it as opaque.
  pf.dwFlags = DDPF_RGB | (a ? DDPF_ALPHAPIXELS : 0);
  pf.dwRGBBitCount = bits;
  pf.dwRBitMask = r;
  pf.dwGBitMask = g;
  pf.dwBBitMask = b;
  pf.dwRGBAlphaBitMask = a;
  return pf;
}

// Depths other than 16 and 24 get the 32-bit layout. With no alpha mask, RowToArgb reads display
// pixels as opaque.
DDPIXELFORMAT DisplayFormat(int bpp) {
  if (bpp == 16) return MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F, 0);
  if (bpp == 24) return MakeRgbFormat(24, 0xFF0000, 0xFF00, 0xFF, 0);
  return MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0);
}

// ---------------------------------------------------------------- rows

void RowToArgb(const DDPIXELFORMAT& pf, const BYTE* src, DWORD* dst, int width,
               const PALETTEENTRY* pal) {
  if (pf.dwFlags & DDPF_PALETTEINDEXED8) {
    for (int x = 0; x < width; x++) {
      const PALETTEENTRY* e = pal ? &pal[src[x]] : nullptr;
      // Without a palette the index itself becomes a grey level, which RowFromArgb turns back into
      // the same index.
      dst[x] = e ? RGBA_MAKE(e->peRed, e->peGreen, e->peBlue, 0xFF) : RGBA_MAKE(src[x], src[x], src[x], 0xFF);
    }
    return;
  }
  if (pf.dwFlags & DDPF_PALETTEINDEXED4) {
    for (int x = 0; x < width; x++) {
      // The even pixel sits in the low nibble: byte 0x21 holds index 1, then index 2.
      int i = (x & 1) ? (src[x / 2] >> 4) : (src[x / 2] & 15);
      const PALETTEENTRY* e = pal ? &pal[i] : nullptr;
      // 17 spreads 0..15 evenly over 0..255, since 15 * 17 = 255.
      dst[x] = e ? RGBA_MAKE(e->peRed, e->peGreen, e->peBlue, 0xFF) : RGBA_MAKE(i * 17, i * 17, i * 17, 0xFF);
    }
    return;
  }
  int bpp = FormatBytesPerPixel(pf);
  bool hasAlpha = (pf.dwFlags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) != 0;
  // Must come before the RGB path: an alpha-only format carries no colour, so its texels become
  // black with the stored alpha.
  if (pf.dwFlags & DDPF_ALPHA) {
    for (int x = 0; x < width; x++) dst[x] = RGBA_MAKE(0, 0, 0, Widen(src[x * bpp], 0xFF));
    return;
  }
  if (pf.dwFlags & DDPF_LUMINANCE) {
    for (int x = 0; x < width; x++) {
      DWORD p = ReadPixel(src + x * bpp, bpp);
      DWORD l = Widen(p, pf.dwLuminanceBitMask);
      DWORD a = hasAlpha ? Widen(p, pf.dwLuminanceAlphaBitMask) : 0xFF;
      dst[x] = RGBA_MAKE(l, l, l, a);
    }
    return;
  }
  if (pf.dwFlags & DDPF_FOURCC) {  // "0888": three bytes blue, green, red
    for (int x = 0; x < width; x++)
      dst[x] = RGBA_MAKE(src[x * 3 + 2], src[x * 3 + 1], src[x * 3], 0xFF);
    return;
  }
  for (int x = 0; x < width; x++) {
    DWORD p = ReadPixel(src + x * bpp, bpp);
    DWORD a = hasAlpha ? Widen(p, pf.dwRGBAlphaBitMask) : 0xFF;
    dst[x] = RGBA_MAKE(Widen(p, pf.dwRBitMask), Widen(p, pf.dwGBitMask), Widen(p, pf.dwBBitMask), a);
  }
}

// Nearest palette entry (squared RGB distance).
static BYTE NearestIndex(const PALETTEENTRY* pal, int count, DWORD c) {
  int best = 0;
  // Larger than the greatest possible distance, 3 * 255 * 255 = 195075, so the first entry is
  // always taken. On a tie the lower index stays, as the comparison is strict.
  long bestD = 1L << 30;
  for (int i = 0; i < count; i++) {
    long dr = (long)pal[i].peRed - (long)RGBA_GETRED(c);
    long dg = (long)pal[i].peGreen - (long)RGBA_GETGREEN(c);
    long db = (long)pal[i].peBlue - (long)RGBA_GETBLUE(c);
    long d = dr * dr + dg * dg + db * db;
    if (d < bestD) bestD = d, best = i;
  }
  return (BYTE)best;
}

void RowFromArgb(const DDPIXELFORMAT& pf, const DWORD* src, BYTE* dst, int width,
                 const PALETTEENTRY* pal) {
  if (pf.dwFlags & DDPF_PALETTEINDEXED8) {
    for (int x = 0; x < width; x++) dst[x] = pal ? NearestIndex(pal, 256, src[x]) : (BYTE)RGBA_GETGREEN(src[x]);
    return;
  }
  if (pf.dwFlags & DDPF_PALETTEINDEXED4) {
    for (int x = 0; x < width; x++) {
      // Undoes the grey level RowToArgb makes without a palette: index 5 became 85, and 85 >> 4 is
      // 5 again.
      BYTE i = pal ? NearestIndex(pal, 16, src[x]) : (BYTE)(RGBA_GETGREEN(src[x]) >> 4);
      // Two pixels share a byte, so each write keeps the other nibble. With an odd width the high
      // nibble of the last byte stays as it was.
      if (x & 1)
        dst[x / 2] = (BYTE)((dst[x / 2] & 0x0F) | (i << 4));
      else
        dst[x / 2] = (BYTE)((dst[x / 2] & 0xF0) | i);
    }
    return;
  }
  int bpp = FormatBytesPerPixel(pf);
  bool hasAlpha = (pf.dwFlags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) != 0;
  if (pf.dwFlags & DDPF_ALPHA) {
    for (int x = 0; x < width; x++) dst[x * bpp] = (BYTE)RGBA_GETALPHA(src[x]);
    return;
  }
  if (pf.dwFlags & DDPF_LUMINANCE) {
    for (int x = 0; x < width; x++) {
      DWORD c = src[x];
      // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255.
      DWORD l = (RGBA_GETRED(c) * 299 + RGBA_GETGREEN(c) * 587 + RGBA_GETBLUE(c) * 114 + 500) / 1000;
      DWORD p = Narrow(l, pf.dwLuminanceBitMask);
      if (hasAlpha) p |= Narrow(RGBA_GETALPHA(c), pf.dwLuminanceAlphaBitMask);
      WritePixel(dst + x * bpp, bpp, p);
    }
    return;
  }
  if (pf.dwFlags & DDPF_FOURCC) {
    for (int x = 0; x < width; x++) {
      dst[x * 3] = (BYTE)RGBA_GETBLUE(src[x]);
      dst[x * 3 + 1] = (BYTE)RGBA_GETGREEN(src[x]);
      dst[x * 3 + 2] = (BYTE)RGBA_GETRED(src[x]);
    }
    return;
  }
  for (int x = 0; x < width; x++) {
    DWORD c = src[x];
    DWORD p = Narrow(RGBA_GETRED(c), pf.dwRBitMask) | Narrow(RGBA_GETGREEN(c), pf.dwGBitMask) |
              Narrow(RGBA_GETBLUE(c), pf.dwBBitMask);
    // Without an alpha channel, bits outside the colour masks are written as zero.
    if (hasAlpha) p |= Narrow(RGBA_GETALPHA(c), pf.dwRGBAlphaBitMask);
    WritePixel(dst + x * bpp, bpp, p);
  }
}

// ---------------------------------------------------------------- DXT

static DWORD Expand565(WORD c) {
  // The high bits are repeated in the low ones, so that 31 and 63 both widen to 255.
  DWORD r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return RGBA_MAKE((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2), 0xFF);
}

// Weighted mean of each colour channel, rounded by div / 2; the weights must add up to div. Mixing
// 255 and 0 as 2:1 gives (510 + 1) / 3 = 170. The result is opaque whatever alpha the inputs had.
static DWORD Mix(DWORD a, DWORD b, int wa, int wb, int div) {
  auto ch = [&](int s) { return (((a >> s) & 0xFF) * wa + ((b >> s) & 0xFF) * wb + div / 2) / div; };
  return RGBA_MAKE(ch(16), ch(8), ch(0), 0xFF);
}

// Decodes the colour part of a block into 16 ARGB texels.
static void DecodeColourBlock(const BYTE* p, bool dxt1, DWORD out[16]) {
  WORD c0 = (WORD)(p[0] | (p[1] << 8)), c1 = (WORD)(p[2] | (p[3] << 8));
  DWORD pal[4];
  pal[0] = Expand565(c0);
  pal[1] = Expand565(c1);
  // In DXT1 the order of the end points selects the mode: first greater means four colours,
  // otherwise three and a transparent one. The other formats use four colours in either order.
  if (!dxt1 || c0 > c1) {
    pal[2] = Mix(pal[0], pal[1], 2, 1, 3);
    pal[3] = Mix(pal[0], pal[1], 1, 2, 3);
  } else {
    pal[2] = Mix(pal[0], pal[1], 1, 1, 2);
    pal[3] = 0;  // transparent black
  }
  DWORD bits = p[4] | (p[5] << 8) | (p[6] << 16) | ((DWORD)p[7] << 24);
  // Two index bits per texel, row by row, with the first texel in the lowest bits.
  for (int i = 0; i < 16; i++) out[i] = pal[(bits >> (2 * i)) & 3];
}

// Blocks lie row after row without gaps, and argbPitch counts DWORDs, not bytes. Colours of DXT2
// and DXT4 come out as stored, with no division by alpha.
void DxtDecode(const DDPIXELFORMAT& pf, const BYTE* blocks, int width, int height, DWORD* argb,
               int argbPitch) {
  bool dxt1 = pf.dwFourCC == FOURCC_DXT1;
  bool explicitAlpha = pf.dwFourCC == FOURCC_DXT2 || pf.dwFourCC == FOURCC_DXT3;
  // Partial blocks at the edges count as whole ones: a width of 5 takes 2 blocks.
  int bw = (width + 3) / 4, bh = (height + 3) / 4;
  int bb = dxt1 ? 8 : 16;
  for (int by = 0; by < bh; by++)
    for (int bx = 0; bx < bw; bx++) {
      const BYTE* p = blocks + (by * bw + bx) * bb;
      DWORD tex[16];
      // Outside DXT1 the first 8 bytes of a block hold alpha and the colour part follows them.
      DecodeColourBlock(dxt1 ? p : p + 8, dxt1, tex);
      if (!dxt1) {
        BYTE alpha[16];
        if (explicitAlpha) {
          for (int i = 0; i < 16; i++) {
            int nib = (p[i / 2] >> ((i & 1) * 4)) & 15;
            alpha[i] = (BYTE)(nib * 17);
          }
        } else {
          int a0 = p[0], a1 = p[1];
          int pal[8] = {a0, a1};
          // Alpha end points choose a mode by their order too. If the first is greater, six values
          // are interpolated between them: 255 and 0 give 219 as the next entry. Otherwise only
          // four are, and the last two entries are fixed at 0 and 255.
          if (a0 > a1) {
            for (int k = 1; k < 7; k++) pal[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
          } else {
            for (int k = 1; k < 5; k++) pal[k + 1] = ((5 - k) * a0 + k * a1 + 2) / 5;
            pal[6] = 0, pal[7] = 255;
          }
          // The sixteen 3-bit indices cross byte borders, so all 48 bits are gathered into one
          // integer first.
          unsigned long long bits = 0;
          for (int k = 0; k < 6; k++) bits |= (unsigned long long)p[2 + k] << (8 * k);
          for (int i = 0; i < 16; i++) alpha[i] = (BYTE)pal[(bits >> (3 * i)) & 7];
        }
        for (int i = 0; i < 16; i++) tex[i] = (tex[i] & 0x00FFFFFF) | ((DWORD)alpha[i] << 24);
      }
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
          int px = bx * 4 + x, py = by * 4 + y;
          // Edge blocks reach past the image when its size is no multiple of 4; those texels are
          // dropped to stay inside the destination.
          if (px < width && py < height) argb[py * argbPitch + px] = tex[y * 4 + x];
        }
    }
}

// Truncates instead of rounding, so a colour widened by Expand565 returns to exactly the same 16
// bits.
static WORD To565(DWORD c) {
  return (WORD)(((RGBA_GETRED(c) >> 3) << 11) | ((RGBA_GETGREEN(c) >> 2) << 5) | (RGBA_GETBLUE(c) >> 3));
}

static int Dist(DWORD a, DWORD b) {
  int dr = (int)RGBA_GETRED(a) - (int)RGBA_GETRED(b), dg = (int)RGBA_GETGREEN(a) - (int)RGBA_GETGREEN(b),
      db = (int)RGBA_GETBLUE(a) - (int)RGBA_GETBLUE(b);
  return dr * dr + dg * dg + db * db;
}

// Colour block by the bounding-box end points; DXT1 blocks with
// transparent texels use the three-colour mode.
static void EncodeColourBlock(const DWORD tex[16], bool dxt1, BYTE* out) {
  DWORD lo = 0xFFFFFFFF, hi = 0;
  int minR = 255, minG = 255, minB = 255, maxR = 0, maxG = 0, maxB = 0;
  bool transparent = false;
  for (int i = 0; i < 16; i++) {
    DWORD c = tex[i];
    // Transparent texels stay out of the bounding box, so their unseen colour does not stretch the
    // range the visible ones share.
    if (dxt1 && RGBA_GETALPHA(c) < 128) {
      transparent = true;
      continue;
    }
    int r = RGBA_GETRED(c), g = RGBA_GETGREEN(c), b = RGBA_GETBLUE(c);
    minR = r < minR ? r : minR, minG = g < minG ? g : minG, minB = b < minB ? b : minB;
    maxR = r > maxR ? r : maxR, maxG = g > maxG ? g : maxG, maxB = b > maxB ? b : maxB;
  }
  // Still inverted only if every texel was transparent; both end points then become black.
  if (minR > maxR) minR = maxR = minG = maxG = minB = maxB = 0;
  lo = RGBA_MAKE(minR, minG, minB, 255);
  hi = RGBA_MAKE(maxR, maxG, maxB, 255);
  WORD c0 = To565(hi), c1 = To565(lo);
  bool three = dxt1 && transparent;
  // Puts the end points in the order by which DecodeColourBlock recognises the mode. Three-colour
  // mode also accepts equal ones.
  if (three ? c0 > c1 : c0 < c1) {
    WORD t = c0;
    c0 = c1, c1 = t;
  }
  // Equal end points would make a DXT1 decoder choose three-colour mode. Moving them one step
  // apart keeps c0 greater, and one of the two still holds the original colour: c0 normally, c1
  // when both were 0.
  if (!three && c0 == c1) {
    if (c1 > 0)
      c1--;
    else
      c0++;
  }
  DWORD pal[4];
  // The palette is built from the 16-bit end points as stored, so texels are matched against the
  // colours DecodeColourBlock will produce.
  pal[0] = Expand565(c0);
  pal[1] = Expand565(c1);
  if (three) {
    pal[2] = Mix(pal[0], pal[1], 1, 1, 2);
  } else {
    pal[2] = Mix(pal[0], pal[1], 2, 1, 3);
    pal[3] = Mix(pal[0], pal[1], 1, 2, 3);
  }
  DWORD bits = 0;
  for (int i = 0; i < 16; i++) {
    int best = 0;
    if (three && RGBA_GETALPHA(tex[i]) < 128) {
      best = 3;
    } else {
      // Three-colour mode searches only three entries: the fourth is unset here and means
      // transparent.
      int bestD = 1 << 30, n = three ? 3 : 4;
      for (int k = 0; k < n; k++) {
        int d = Dist(tex[i], pal[k]);
        if (d < bestD) bestD = d, best = k;
      }
    }
    bits |= (DWORD)best << (2 * i);
  }
  out[0] = (BYTE)c0, out[1] = (BYTE)(c0 >> 8), out[2] = (BYTE)c1, out[3] = (BYTE)(c1 >> 8);
  out[4] = (BYTE)bits, out[5] = (BYTE)(bits >> 8), out[6] = (BYTE)(bits >> 16), out[7] = (BYTE)(bits >> 24);
}

static void EncodeAlphaBlock(const DWORD tex[16], bool explicitAlpha, BYTE* out) {
  if (explicitAlpha) {
    // The nibbles are ORed in below, so the bytes must start at zero.
    memset(out, 0, 8);
    // Rounds to the nearest multiple of 17, the step the decoder uses: 128 gives (128 + 8) / 17 =
    // 8, which decodes to 136.
    for (int i = 0; i < 16; i++) out[i / 2] |= (BYTE)(((RGBA_GETALPHA(tex[i]) + 8) / 17) << ((i & 1) * 4));
    return;
  }
  int a0 = 0, a1 = 255;
  for (int i = 0; i < 16; i++) {
    int a = RGBA_GETALPHA(tex[i]);
    a0 = a > a0 ? a : a0;
    a1 = a < a1 ? a : a1;
  }
  int pal[8] = {a0, a1};
  // Equal end points would select the decoder's mode with fixed 0 and 255, so they are moved apart
  // to keep a0 greater. A uniform 200 becomes 200 and 199, a uniform 0 becomes 1 and 0; the exact
  // value stays in the palette. The entries already copied to pal must change along with them.
  if (a0 == a1) {
    pal[1] = a1 = a0 > 0 ? a0 - 1 : 0;
    if (a0 == 0) a0 = pal[0] = 1;
  }
  // The same formula as in DxtDecode's mode for a0 > a1; the two must agree, or the chosen indices
  // would decode to other values.
  for (int k = 1; k < 7; k++) pal[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
  unsigned long long bits = 0;
  for (int i = 0; i < 16; i++) {
    int a = RGBA_GETALPHA(tex[i]), best = 0, bestD = 1 << 30;
    for (int k = 0; k < 8; k++) {
      int d = (a - pal[k]) * (a - pal[k]);
      if (d < bestD) bestD = d, best = k;
    }
    bits |= (unsigned long long)best << (3 * i);
  }
  out[0] = (BYTE)a0, out[1] = (BYTE)a1;
  for (int k = 0; k < 6; k++) out[2 + k] = (BYTE)(bits >> (8 * k));
}

void DxtEncode(const DDPIXELFORMAT& pf, const DWORD* argb, int argbPitch, int width, int height,
               BYTE* blocks) {
  bool dxt1 = pf.dwFourCC == FOURCC_DXT1;
  bool explicitAlpha = pf.dwFourCC == FOURCC_DXT2 || pf.dwFourCC == FOURCC_DXT3;
  int bw = (width + 3) / 4, bh = (height + 3) / 4, bb = dxt1 ? 8 : 16;
  for (int by = 0; by < bh; by++)
    for (int bx = 0; bx < bw; bx++) {
      DWORD tex[16];
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
          int px = bx * 4 + x, py = by * 4 + y;
          // Texels beyond the edge repeat the last column or row, which avoids reading outside the
          // image and adds no new colours to the block's range.
          px = px < width ? px : width - 1;
          py = py < height ? py : height - 1;
          tex[y * 4 + x] = argb[py * argbPitch + px];
        }
      BYTE* p = blocks + (by * bw + bx) * bb;
      if (dxt1) {
        EncodeColourBlock(tex, true, p);
      } else {
        EncodeAlphaBlock(tex, explicitAlpha, p);
        // Passing false makes every texel count towards the colour range, even fully transparent
        // ones, as alpha has its own 8 bytes here.
        EncodeColourBlock(tex, false, p + 8);
      }
    }
}

}  // namespace svgfx
