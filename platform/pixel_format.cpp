// Pixel-format descriptors, row and rectangle conversions, DXT codecs.
// The row converters are simple loops that the vectoriser speeds up about
// 2.5 times; this file is built at -O3 whatever the build type says.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include "platform/pixel_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3dtypes.h"

// ---------------------------------------------------------------------------
// Channel tables

namespace {

// kWiden[n][v]: an n-bit value widened to 8 bits by repeating its bits.
// kNarrow[n][x]: an 8-bit value rounded to n bits. Row 0 is all zeros.
struct ChannelTables {
  // Row n is indexed by an n-bit channel value, so entries past (1 << n) - 1 stay zero and are not
  // reached by readers that mask first.
  BYTE widen[9][256];
  BYTE narrow[9][256];
  // A channel with no bits has a mask of 0 and so the index 0, which is why one byte is enough
  // here.
  BYTE opaque[1];  // "widen" table of an absent alpha channel
  DWORD rgb332[256];
  ChannelTables() {
    memset(this, 0, sizeof(*this));
    for (int n = 1; n <= 8; ++n) {
      int maxv = (1 << n) - 1;
      for (int v = 0; v <= maxv; ++v) {
        int r = 0;
        // Copies of v are laid down from the top bit, and the last one is cut off on the right.
        // With n = 3 and v = 5 (101), the shifts 5, 2 and -1 give 160 | 20 | 2 = 182 (10110110).
        // Zero therefore widens to 0 and the largest value to 255 for every n.
        for (int s = 8 - n; s > -n; s -= n) r |= s >= 0 ? v << s : v >> -s;
        widen[n][v] = (BYTE)r;
      }
      // Adding 127 before the division rounds to the nearest step. For n = 5, x = 4 gives 251 /
      // 255 = 0 and x = 5 gives 282 / 255 = 1.
      for (int x = 0; x < 256; ++x) narrow[n][x] = (BYTE)((x * maxv + 127) / 255);
    }
    opaque[0] = 255;
    // This needs rows 2 and 3 of widen, so it must come after the loop above. Red is in the top
    // three bits, green in the next three and blue in the low two: v = 0xe0 becomes 0xffff0000.
    for (int v = 0; v < 256; ++v)
      rgb332[v] = 0xff000000u | (DWORD)widen[3][v >> 5] << 16 | (DWORD)widen[3][(v >> 2) & 7] << 8 |
                  widen[2][v & 3];
  }
};
// Filled by its constructor during static initialisation. Conversions should not be called from
// the static initialisers of other source files, since their order against this one is not fixed.
const ChannelTables kTables;

// Rounded x * m / 255 for x in 0..255 and m < 256 (exact for the range used).
inline DWORD Scale255(DWORD x, DWORD m) {
  // Divides by 255 with shifts alone, which suits the vectorised loops. For x = 128 and m = 31, t
  // is 4095 and (4095 + 1 + 15) >> 8 = 16, the same as 4095 / 255. The 127 gives the same rounding
  // as the narrow table, so fast and table-driven paths agree on a channel's value.
  DWORD t = x * m + 127;
  return (t + 1 + (t >> 8)) >> 8;
}

// Reads exactly `bytes` bytes, so the last pixel of a row does not read past its end. The short
// cases build a little-endian value by hand; the four-byte case takes the machine's own order, so
// the two agree on a little-endian machine.
inline DWORD Load(const BYTE* p, int bytes) {
  switch (bytes) {
    case 1: return p[0];
    case 2: return (DWORD)p[0] | (DWORD)p[1] << 8;
    case 3: return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16;
    default: {
      DWORD v;
      memcpy(&v, p, 4);
      return v;
    }
  }
}

// The counterpart of Load: it writes exactly `bytes` bytes and drops the higher bits of v, leaving
// the next pixel alone.
inline void Store(BYTE* p, int bytes, DWORD v) {
  switch (bytes) {
    case 1: p[0] = (BYTE)v; break;
    case 2: p[0] = (BYTE)v; p[1] = (BYTE)(v >> 8); break;
    case 3: p[0] = (BYTE)v; p[1] = (BYTE)(v >> 8); p[2] = (BYTE)(v >> 16); break;
    default: memcpy(p, &v, 4); break;
  }
}

// Unaligned-safe 16/32-bit accesses: surface rows may start anywhere.
inline DWORD Ld16(const BYTE* p) {
  WORD v;
  memcpy(&v, p, 2);
  return v;
}
inline DWORD Ld32(const BYTE* p) {
  DWORD v;
  memcpy(&v, p, 4);
  return v;
}
inline void St16(BYTE* p, DWORD v) {
  WORD w = (WORD)v;
  memcpy(p, &w, 2);
}
inline void St32(BYTE* p, DWORD v) { memcpy(p, &v, 4); }
// Asked before a surface row is used directly as an array of DWORD, which needs four-byte
// alignment.
inline bool Aligned4(const void* p) { return ((uintptr_t)p & 3) == 0; }

// The zero test is needed because __builtin_ctz has no defined result for 0.
int MaskShift(DWORD m) { return m ? __builtin_ctz(m) : 0; }
// The count of set bits equals the channel's width only for a mask whose bits are contiguous.
int MaskBits(DWORD m) { return m ? __builtin_popcount(m) : 0; }

// Per-thread scratch rows (grown, never shrunk: no allocation per frame
// once warm).
DWORD* Scratch(int slot, size_t count) {
  // Slot 0 serves PixelCopyRect, slots 1 and 2 serve PixelStretchRect, which holds both at once. A
  // pointer stays good until the same thread asks for more in the same slot, since resize may move
  // the row. The contents are whatever the last use left.
  thread_local std::vector<DWORD> rows[3];
  if (rows[slot].size() < count) rows[slot].resize(count);
  return rows[slot].data();
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptors

static void SetMasks(PixelFormat* f, DWORD r, DWORD g, DWORD b, DWORD a) {
  // The order red, green, blue, alpha fixes the meaning of the indices 0 to 3 in shift and bits
  // throughout.
  DWORD m[4] = {r, g, b, a};
  for (int c = 0; c < 4; ++c) {
    // Channels wider than 8 bits keep their top 8 bits.
    int bits = MaskBits(m[c]);
    // A 10-bit mask 0x3ff00000 starts at bit 20, so the shift becomes 20 + 2 = 22 and the width 8.
    // Capping the width at 8 also keeps every channel value inside the 256-entry tables.
    f->shift[c] = MaskShift(m[c]) + std::max(0, bits - 8);
    f->bits[c] = std::min(bits, 8);
  }
  f->hasAlpha = a != 0;
}

// Matches the layout against those with a loop of their own in the row converters. FAST_NONE is a
// valid answer and sends the format through the mask-driven code, so a new layout works without an
// entry here. bitsPerPixel and the masks must be set first.
static PixelFast DetectFast(const PixelFormat& f) {
  // The alpha shift is compared only when alpha bits are expected, because the shift of an absent
  // channel means nothing.
  auto is = [&](int bpp, int rs, int rb, int gs, int gb, int bs, int bb, int as, int ab) {
    return f.bitsPerPixel == bpp && f.shift[0] == rs && f.bits[0] == rb && f.shift[1] == gs &&
           f.bits[1] == gb && f.shift[2] == bs && f.bits[2] == bb && f.bits[3] == ab &&
           (ab == 0 || f.shift[3] == as);
  };
  // Luminance repeats one mask in the three colour channels, so checking channel 0 covers them
  // all.
  if (f.kind == PIXEL_LUMINANCE) return f.bitsPerPixel == 8 && f.bits[0] == 8 && !f.hasAlpha ? FAST_L8 : FAST_NONE;
  if (f.kind == PIXEL_ALPHA) return f.bitsPerPixel == 8 && f.bits[3] == 8 ? FAST_A8 : FAST_NONE;
  if (f.kind != PIXEL_RGB) return FAST_NONE;
  if (is(32, 16, 8, 8, 8, 0, 8, 24, 8)) return FAST_A8R8G8B8;
  if (is(32, 16, 8, 8, 8, 0, 8, 0, 0)) return FAST_X8R8G8B8;
  if (is(24, 16, 8, 8, 8, 0, 8, 0, 0)) return FAST_R8G8B8;
  if (is(16, 11, 5, 5, 6, 0, 5, 0, 0)) return FAST_R5G6B5;
  if (is(16, 10, 5, 5, 5, 0, 5, 0, 0)) return FAST_X1R5G5B5;
  if (is(16, 10, 5, 5, 5, 0, 5, 15, 1)) return FAST_A1R5G5B5;
  if (is(16, 8, 4, 4, 4, 0, 4, 12, 4)) return FAST_A4R4G4B4;
  if (is(8, 5, 3, 2, 3, 0, 2, 0, 0)) return FAST_R3G3B2;
  return FAST_NONE;
}

// The alpha flag follows from the mask, because PixelFormatFromDD ignores an alpha mask that comes
// without DDPF_ALPHAPIXELS.
DDPIXELFORMAT MakeRgbFormat(DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a) {
  DDPIXELFORMAT pf = {};
  pf.dwSize = sizeof(pf);
  pf.dwFlags = DDPF_RGB | (a ? DDPF_ALPHAPIXELS : 0);
  pf.dwRGBBitCount = bits;
  pf.dwRBitMask = r;
  pf.dwGBitMask = g;
  pf.dwBBitMask = b;
  pf.dwRGBAlphaBitMask = a;
  return pf;
}

// Turns a DirectDraw description into the descriptor used by the rest of this code. The flags are
// tested from the most specific kind to plain RGB, so the order decides when several are set. The
// result is built in a local and stored at the end, so *out is untouched when the answer is false.
bool PixelFormatFromDD(const DDPIXELFORMAT& dd, PixelFormat* out) {
  PixelFormat f = {};
  if (dd.dwFlags & DDPF_FOURCC) {
    static const struct { DWORD cc; PixelKind kind; } kDxt[] = {
        {FOURCC_DXT1, PIXEL_DXT1}, {FOURCC_DXT2, PIXEL_DXT2}, {FOURCC_DXT3, PIXEL_DXT3},
        {FOURCC_DXT4, PIXEL_DXT4}, {FOURCC_DXT5, PIXEL_DXT5}};
    for (const auto& d : kDxt) {
      if (dd.dwFourCC != d.cc) continue;
      f.kind = d.kind;
      // A block covers 16 texels: 8 bytes make 4 bits per pixel and 16 bytes make 8. bytesPerPixel
      // stays 0, as no texel has an address of its own; code that steps by pixels must test
      // blockBytes first.
      f.blockBytes = d.kind == PIXEL_DXT1 ? 8 : 16;
      f.bitsPerPixel = d.kind == PIXEL_DXT1 ? 4 : 8;
      f.hasAlpha = true;
      *out = f;
      return true;
    }
    return false;
  }
  if (dd.dwFlags & (DDPF_PALETTEINDEXED8 | DDPF_PALETTEINDEXED4)) {
    bool eight = (dd.dwFlags & DDPF_PALETTEINDEXED8) != 0;
    f.kind = eight ? PIXEL_PAL8 : PIXEL_PAL4;
    f.bitsPerPixel = eight ? 8 : 4;
    // Two 4-bit pixels share a byte, so bytesPerPixel is 0 and such rows are addressed by pixel
    // number instead.
    f.bytesPerPixel = eight ? 1 : 0;
    f.hasAlpha = (dd.dwFlags & DDPF_ALPHAPIXELS) != 0;
    *out = f;
    return true;
  }
  // Luminance, bump and RGB formats all take their width from this field; the alpha-only branch
  // replaces it.
  DWORD bitCount = dd.dwRGBBitCount;
  if (dd.dwFlags & DDPF_LUMINANCE) {
    f.kind = PIXEL_LUMINANCE;
    DWORD l = dd.dwLuminanceBitMask;
    // An alpha mask counts only when the flag says so; otherwise stray bits in the field would
    // turn an opaque format into one with alpha.
    DWORD a = (dd.dwFlags & DDPF_ALPHAPIXELS) ? dd.dwLuminanceAlphaBitMask : 0;
    SetMasks(&f, l, l, l, a);
  } else if (dd.dwFlags & (DDPF_BUMPDUDV | DDPF_BUMPLUMINANCE)) {
    // Bump texels are copied as they are; du, dv and luminance read as R, G, B.
    f.kind = PIXEL_RGB;
    SetMasks(&f, dd.dwBumpDuBitMask, dd.dwBumpDvBitMask, dd.dwBumpLuminanceBitMask, 0);
  } else if ((dd.dwFlags & DDPF_ALPHA) && !(dd.dwFlags & DDPF_RGB)) {
    f.kind = PIXEL_ALPHA;
    DWORD depth = dd.dwAlphaBitDepth;
    if (depth == 0 || depth > 32) return false;
    // Without an explicit mask the alpha fills the low bits: depth 8 gives 0xff. Depth 32 is
    // handled apart because shifting a 32-bit value by 32 is undefined.
    DWORD a = dd.dwRGBAlphaBitMask ? dd.dwRGBAlphaBitMask : (depth >= 32 ? 0xffffffffu : (1u << depth) - 1);
    SetMasks(&f, 0, 0, 0, a);
    // Rounds the depth up to whole bytes, so 4 becomes 8 and 12 becomes 16.
    bitCount = (depth + 7) & ~7u;
  } else if (dd.dwFlags & DDPF_RGB) {
    f.kind = PIXEL_RGB;
    DWORD a = (dd.dwFlags & DDPF_ALPHAPIXELS) ? dd.dwRGBAlphaBitMask : 0;
    SetMasks(&f, dd.dwRBitMask, dd.dwGBitMask, dd.dwBBitMask, a);
  } else {
    return false;
  }
  // The row converters handle pixels of one to four whole bytes, so a count such as 0 or 12 is
  // refused here.
  if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return false;
  f.bitsPerPixel = (int)bitCount;
  f.bytesPerPixel = (int)bitCount / 8;
  // Must follow the masks and bitsPerPixel, which DetectFast compares.
  f.fast = DetectFast(f);
  *out = f;
  return true;
}

// The common format that all conversions pass through. The fast tag is set directly, as the masks
// are known to fit it.
PixelFormat PixelFormatA8R8G8B8() {
  PixelFormat f = {};
  f.kind = PIXEL_RGB;
  f.bitsPerPixel = 32;
  f.bytesPerPixel = 4;
  SetMasks(&f, 0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0xff000000u);
  f.fast = FAST_A8R8G8B8;
  return f;
}

// The smallest number of bytes that holds a row, with no padding for alignment. For block formats
// it is the size of a row of blocks: a DXT1 width of 5 needs 2 blocks, or 16 bytes. A 4-bit row of
// 5 pixels takes (20 + 7) / 8 = 3 bytes.
int PixelPitch(const PixelFormat& f, int width) {
  if (f.blockBytes) return ((width + 3) / 4) * f.blockBytes;
  return (width * f.bitsPerPixel + 7) / 8;
}

size_t PixelImageSize(const PixelFormat& f, int width, int height) {
  // Block formats store one pitch for every four lines, rounded up, so a height of 6 has 2 rows.
  int rows = f.blockBytes ? (height + 3) / 4 : height;
  return (size_t)PixelPitch(f, width) * (size_t)rows;
}

// ---------------------------------------------------------------------------
// Single pixels

static DWORD NearestPaletteEntry(DWORD argb, const DWORD* palette, int count, bool useAlpha) {
  // With no palette to search, every colour maps to index 0.
  if (!palette) return 0;
  int best = 0;
  // A negative distance marks that no entry has been measured yet.
  long bestD = -1;
  for (int i = 0; i < count; ++i) {
    DWORD p = palette[i];
    long dr = (long)RGBA_GETRED(p) - (long)RGBA_GETRED(argb);
    long dg = (long)RGBA_GETGREEN(p) - (long)RGBA_GETGREEN(argb);
    long db = (long)RGBA_GETBLUE(p) - (long)RGBA_GETBLUE(argb);
    long da = useAlpha ? (long)RGBA_GETALPHA(p) - (long)RGBA_GETALPHA(argb) : 0;
    long d = dr * dr + dg * dg + db * db + da * da;
    // The strict comparison keeps the lowest index among equally near entries, so duplicates in
    // the palette resolve the same way each time.
    if (bestD < 0 || d < bestD) {
      bestD = d;
      best = i;
      if (d == 0) break;
    }
  }
  return (DWORD)best;
}

// Lays the raw value out as a one-pixel row and runs the row converter, so single pixels and rows
// cannot disagree. This expects the pixel in the low bytes of raw, as on a little-endian machine.
// For block formats raw is taken to be A8R8G8B8 already.
DWORD PixelUnpack(const PixelFormat& f, DWORD raw, const DWORD* palette) {
  DWORD out = 0;
  if (f.blockBytes) return raw;
  // Pixel 0 of a 4-bit row is the high half of its byte, so the index is moved there first.
  if (f.kind == PIXEL_PAL4) raw = (raw & 15) << 4;
  BYTE bytes[4];
  memcpy(bytes, &raw, 4);
  PixelRowToARGB(f, bytes, 0, 1, palette, &out);
  return out;
}

// The reverse of PixelUnpack, again through a one-pixel row. Block formats hand the colour back
// unchanged, which is the form PixelFillRect expects for them.
DWORD PixelPack(const PixelFormat& f, DWORD argb, const DWORD* palette) {
  if (f.blockBytes) return argb;
  // Cleared because narrow formats write fewer than four bytes and the 4-bit path merges into the
  // byte already present.
  BYTE bytes[4] = {0, 0, 0, 0};
  PixelRowFromARGB(f, &argb, 1, palette, bytes, 0);
  if (f.kind == PIXEL_PAL4) return bytes[0] >> 4;
  DWORD raw;
  memcpy(&raw, bytes, 4);
  // Four-byte pixels skip the mask, since a shift by 32 would be undefined.
  return f.bytesPerPixel >= 4 ? raw : raw & ((1u << (8 * f.bytesPerPixel)) - 1);
}

// ---------------------------------------------------------------------------
// Rows to A8R8G8B8

template <int B>
static void MaskedToARGB(const PixelFormat& f, const BYTE* s, int n, DWORD* d) {
  // Handles any mask layout of B bytes per pixel. Each channel is shifted down, masked and widened
  // by table.
  const int sr = f.shift[0], sg = f.shift[1], sb = f.shift[2], sa = f.shift[3];
  // A channel without bits gets the mask 0 and reads entry 0 of an all-zero row, so missing
  // colours come out as 0. Missing alpha must read as 255 instead, hence the separate opaque table
  // below.
  const DWORD mr = (1u << f.bits[0]) - 1, mg = (1u << f.bits[1]) - 1, mb = (1u << f.bits[2]) - 1,
              ma = (1u << f.bits[3]) - 1;
  const BYTE* tr = kTables.widen[f.bits[0]];
  const BYTE* tg = kTables.widen[f.bits[1]];
  const BYTE* tb = kTables.widen[f.bits[2]];
  const BYTE* ta = f.bits[3] ? kTables.widen[f.bits[3]] : kTables.opaque;
  for (int i = 0; i < n; ++i) {
    DWORD raw = Load(s + i * B, B);
    d[i] = (DWORD)ta[(raw >> sa) & ma] << 24 | (DWORD)tr[(raw >> sr) & mr] << 16 |
           (DWORD)tg[(raw >> sg) & mg] << 8 | tb[(raw >> sb) & mb];
  }
}

// Converts n pixels starting at pixel x0 of the row. Layouts with a fast tag are done by the first
// switch; the rest fall through to the second, by kind. The palette matters only to the indexed
// kinds.
void PixelRowToARGB(const PixelFormat& f, const void* srcRow, int x0, int n, const DWORD* palette,
                    DWORD* d) {
  // For 4-bit rows bytesPerPixel is 0, so this stays at the row's start; that case works from
  // srcRow and x0 below.
  const BYTE* s = (const BYTE*)srcRow + (size_t)x0 * f.bytesPerPixel;
  switch (f.fast) {
    case FAST_A8R8G8B8:
      memcpy(d, s, (size_t)n * 4);
      return;
    case FAST_X8R8G8B8:
      for (int i = 0; i < n; ++i) d[i] = Ld32(s + 4 * i) | 0xff000000u;
      return;
    case FAST_R8G8B8:
      for (int i = 0; i < n; ++i, s += 3)
        d[i] = 0xff000000u | (DWORD)s[2] << 16 | (DWORD)s[1] << 8 | s[0];
      return;
    case FAST_R5G6B5: {
      for (int i = 0; i < n; ++i) {
        DWORD v = Ld16(s + 2 * i), r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        // The same widening as the tables, written out so that the loop needs no lookups: a 5-bit
        // 22 becomes 176 | 5 = 181.
        d[i] = 0xff000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
      }
      return;
    }
    case FAST_X1R5G5B5:
    case FAST_A1R5G5B5: {
      const bool alpha = f.fast == FAST_A1R5G5B5;
      for (int i = 0; i < n; ++i) {
        DWORD v = Ld16(s + 2 * i), r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        // Subtracting the alpha bit from zero gives all ones or all zeros, so alpha becomes 255 or
        // 0 without a branch.
        DWORD a = alpha ? (0u - (v >> 15)) & 0xff000000u : 0xff000000u;
        d[i] = a | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
      }
      return;
    }
    case FAST_A4R4G4B4: {
      for (int i = 0; i < n; ++i) {
        DWORD v = Ld16(s + 2 * i);
        // Spreads the four nibbles one to a byte, then multiplies by 0x11 to repeat each in both
        // halves. 0xf84c spreads to 0x0f08040c and becomes 0xff8844cc. No byte exceeds 15 * 17 =
        // 255, so nothing carries into its neighbour.
        d[i] = ((v & 0xf000u) << 12 | (v & 0x0f00u) << 8 | (v & 0x00f0u) << 4 | (v & 0x000fu)) * 0x11u;
      }
      return;
    }
    case FAST_R3G3B2:
      for (int i = 0; i < n; ++i) d[i] = kTables.rgb332[s[i]];
      return;
    case FAST_L8:
      for (int i = 0; i < n; ++i) d[i] = 0xff000000u | s[i] * 0x010101u;
      return;
    case FAST_A8:
      // An alpha-only pixel reads as black with that alpha, the same as the mask-driven path
      // gives.
      for (int i = 0; i < n; ++i) d[i] = (DWORD)s[i] << 24;
      return;
    default: break;
  }
  switch (f.kind) {
    case PIXEL_PAL8:
      // Without a palette the pixels read as opaque black.
      for (int i = 0; i < n; ++i) d[i] = palette ? palette[s[i]] : 0xff000000u;
      return;
    case PIXEL_PAL4: {
      const BYTE* row = (const BYTE*)srcRow;
      for (int i = 0; i < n; ++i) {
        int x = x0 + i;
        // Even pixels are in the high nibble and odd ones in the low nibble. Counting from x0 lets
        // a run start in the middle of a byte.
        int idx = (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
        d[i] = palette ? palette[idx] : 0xff000000u;
      }
      return;
    }
    case PIXEL_RGB:
    case PIXEL_LUMINANCE:
    case PIXEL_ALPHA:
      switch (f.bytesPerPixel) {
        case 1: MaskedToARGB<1>(f, s, n, d); return;
        case 2: MaskedToARGB<2>(f, s, n, d); return;
        case 3: MaskedToARGB<3>(f, s, n, d); return;
        default: MaskedToARGB<4>(f, s, n, d); return;
      }
    default:
      // Block formats cannot be read by row and give transparent black here; ReadARGB decodes them
      // block by block.
      memset(d, 0, (size_t)n * 4);
      return;
  }
}

// ---------------------------------------------------------------------------
// Rows from A8R8G8B8

template <int B, bool Luminance>
static void MaskedFromARGB(const PixelFormat& f, const DWORD* s, int n, BYTE* d) {
  // The mirror of MaskedToARGB: each 8-bit channel is rounded by table and shifted into place. A
  // channel without bits uses the all-zero row and adds nothing, so unused bits are written as 0.
  const int sr = f.shift[0], sg = f.shift[1], sb = f.shift[2], sa = f.shift[3];
  const BYTE* nr = kTables.narrow[f.bits[0]];
  const BYTE* ng = kTables.narrow[f.bits[1]];
  const BYTE* nb = kTables.narrow[f.bits[2]];
  const BYTE* na = kTables.narrow[f.bits[3]];
  for (int i = 0; i < n; ++i) {
    DWORD c = s[i];
    DWORD r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
    DWORD raw = (DWORD)na[c >> 24] << sa;
    if (Luminance) {
      // The weights add up to 256, so white stays (255 * 256 + 128) >> 8 = 255 and pure red gives
      // 77.
      DWORD l = (r * 77 + g * 150 + b * 29 + 128) >> 8;
      // The three colour channels share one mask in a luminance format, so a single write fills
      // it.
      raw |= (DWORD)nr[l] << sr;
    } else {
      raw |= (DWORD)nr[r] << sr | (DWORD)ng[g] << sg | (DWORD)nb[b] << sb;
    }
    Store(d + i * B, B, raw);
  }
}

// Turns the pixel size into a template argument, so that the inner loop steps by a constant and
// Load or Store loses its switch.
template <bool Luminance>
static void MaskedFromARGBAny(const PixelFormat& f, const DWORD* s, int n, BYTE* d) {
  switch (f.bytesPerPixel) {
    case 1: MaskedFromARGB<1, Luminance>(f, s, n, d); return;
    case 2: MaskedFromARGB<2, Luminance>(f, s, n, d); return;
    case 3: MaskedFromARGB<3, Luminance>(f, s, n, d); return;
    default: MaskedFromARGB<4, Luminance>(f, s, n, d); return;
  }
}

// Writes n pixels from pixel x0 of the row, with the same two-stage choice as PixelRowToARGB.
// Colours are rounded to the nearest step without dithering. Indexed formats search the palette,
// which is much slower than the other paths.
void PixelRowFromARGB(const PixelFormat& f, const DWORD* s, int n, const DWORD* palette, void* dstRow,
                      int x0) {
  BYTE* d = (BYTE*)dstRow + (size_t)x0 * f.bytesPerPixel;
  switch (f.fast) {
    case FAST_A8R8G8B8:
      memcpy(d, s, (size_t)n * 4);
      return;
    case FAST_X8R8G8B8:
      // The unused byte is written as 255, so the stored pixel also reads as opaque when taken for
      // A8R8G8B8.
      for (int i = 0; i < n; ++i) St32(d + 4 * i, s[i] | 0xff000000u);
      return;
    case FAST_R8G8B8:
      for (int i = 0; i < n; ++i, d += 3) {
        DWORD c = s[i];
        d[0] = (BYTE)c;
        d[1] = (BYTE)(c >> 8);
        d[2] = (BYTE)(c >> 16);
      }
      return;
    case FAST_R5G6B5: {
      for (int i = 0; i < n; ++i) {
        DWORD c = s[i];
        St16(d + 2 * i, Scale255((c >> 16) & 0xff, 31) << 11 | Scale255((c >> 8) & 0xff, 63) << 5 |
                      Scale255(c & 0xff, 31));
      }
      return;
    }
    case FAST_X1R5G5B5:
    case FAST_A1R5G5B5: {
      // One alpha bit rounds: 128 and above is opaque. The X bit stays 0.
      const DWORD alphaBit = f.fast == FAST_A1R5G5B5 ? 0x8000u : 0;
      for (int i = 0; i < n; ++i) {
        DWORD c = s[i];
        DWORD a = ((c >> 31) << 15) & alphaBit;
        St16(d + 2 * i, a | Scale255((c >> 16) & 0xff, 31) << 10 | Scale255((c >> 8) & 0xff, 31) << 5 |
                      Scale255(c & 0xff, 31));
      }
      return;
    }
    case FAST_A4R4G4B4: {
      for (int i = 0; i < n; ++i) {
        DWORD c = s[i];
        St16(d + 2 * i, Scale255(c >> 24, 15) << 12 | Scale255((c >> 16) & 0xff, 15) << 8 |
                      Scale255((c >> 8) & 0xff, 15) << 4 | Scale255(c & 0xff, 15));
      }
      return;
    }
    case FAST_A8:
      for (int i = 0; i < n; ++i) d[i] = (BYTE)(s[i] >> 24);
      return;
    // L8 and R3G3B2 have a fast way in only; writing them goes on to the table-driven code below.
    default: break;
  }
  switch (f.kind) {
    case PIXEL_PAL8: {
      DWORD lastC = 0, lastI = 0;
      bool have = false;
      for (int i = 0; i < n; ++i) {
        // Runs of one colour reuse the last answer instead of searching up to 256 entries again.
        // The flag is needed because the first colour may equal the initial 0.
        if (!have || s[i] != lastC) {
          lastC = s[i];
          // Alpha takes part in the distance only when the palette's format carries it.
          lastI = NearestPaletteEntry(lastC, palette, 256, f.hasAlpha);
          have = true;
        }
        d[i] = (BYTE)lastI;
      }
      return;
    }
    case PIXEL_PAL4: {
      BYTE* row = (BYTE*)dstRow;
      for (int i = 0; i < n; ++i) {
        int x = x0 + i;
        DWORD idx = NearestPaletteEntry(s[i], palette, 16, f.hasAlpha);
        BYTE& b = row[x >> 1];
        // Merges the index into its half of the byte, so a run that starts or ends on half a byte
        // keeps the neighbouring pixel.
        b = (x & 1) ? (BYTE)((b & 0xf0) | idx) : (BYTE)((b & 0x0f) | idx << 4);
      }
      return;
    }
    case PIXEL_LUMINANCE:
      MaskedFromARGBAny<true>(f, s, n, d);
      return;
    case PIXEL_RGB:
    case PIXEL_ALPHA:
      MaskedFromARGBAny<false>(f, s, n, d);
      return;
    // Block formats cannot be written by row; WriteARGB encodes them instead.
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// DXT blocks

namespace {

// c must fit in 16 bits, because red is shifted down without a mask.
inline void Unpack565(DWORD c, int rgb[3]) {
  DWORD r = c >> 11, g = (c >> 5) & 63, b = c & 31;
  rgb[0] = (int)((r << 3) | (r >> 2));
  rgb[1] = (int)((g << 2) | (g >> 4));
  rgb[2] = (int)((b << 3) | (b >> 2));
}

// Takes channels from 0 to 255, so callers clamp first; a larger value would spill into the next
// field.
inline DWORD Pack565(int r, int g, int b) {
  return Scale255((DWORD)r, 31) << 11 | Scale255((DWORD)g, 63) << 5 | Scale255((DWORD)b, 31);
}

// The four colours of a colour block (A8R8G8B8, alpha 255; entry 3 is
// transparent black in the 3-colour mode).
void ColorPalette(DWORD c0, DWORD c1, bool fourColor, DWORD pal[4]) {
  int a[3], b[3];
  Unpack565(c0, a);
  Unpack565(c1, b);
  auto mk = [](int r, int g, int bl) { return 0xff000000u | (DWORD)r << 16 | (DWORD)g << 8 | (DWORD)bl; };
  pal[0] = mk(a[0], a[1], a[2]);
  pal[1] = mk(b[0], b[1], b[2]);
  if (fourColor) {
    // Entry 2 lies a third of the way from c0 to c1 and entry 3 two thirds. Adding 1 rounds to
    // nearest: between 255 and 0 they are 511 / 3 = 170 and 256 / 3 = 85.
    pal[2] = mk((2 * a[0] + b[0] + 1) / 3, (2 * a[1] + b[1] + 1) / 3, (2 * a[2] + b[2] + 1) / 3);
    pal[3] = mk((a[0] + 2 * b[0] + 1) / 3, (a[1] + 2 * b[1] + 1) / 3, (a[2] + 2 * b[2] + 1) / 3);
  } else {
    pal[2] = mk((a[0] + b[0] + 1) / 2, (a[1] + b[1] + 1) / 2, (a[2] + b[2] + 1) / 2);
    pal[3] = 0;
  }
}

// Reads two little-endian 5-6-5 colours, then 16 two-bit indices with texel 0 in the lowest bits,
// row by row.
void DecodeColorBlock(const BYTE* p, bool dxt1, DWORD out[16]) {
  DWORD c0 = p[0] | (DWORD)p[1] << 8, c1 = p[2] | (DWORD)p[3] << 8;
  DWORD idx = p[4] | (DWORD)p[5] << 8 | (DWORD)p[6] << 16 | (DWORD)p[7] << 24;
  DWORD pal[4];
  // In DXT1 the order of the endpoints selects the mode, and equal endpoints mean three colours.
  // The other kinds keep alpha elsewhere and use four colours whatever the order.
  ColorPalette(c0, c1, !dxt1 || c0 > c1, pal);
  for (int i = 0; i < 16; ++i, idx >>= 2) out[i] = pal[idx & 3];
}

// The order of the two ends selects the mode. With a0 > a1 there are six steps between them;
// otherwise four steps, and the last two entries are fixed at 0 and 255. For 255 and 0 the first
// step is (6 * 255 + 3) / 7 = 219.
void AlphaPalette(int a0, int a1, int pal[8]) {
  pal[0] = a0;
  pal[1] = a1;
  if (a0 > a1) {
    for (int i = 1; i <= 6; ++i) pal[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
  } else {
    for (int i = 1; i <= 4; ++i) pal[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
    pal[6] = 0;
    pal[7] = 255;
  }
}

// Squared distance over red, green and blue; alpha is ignored, as it is coded separately or by
// index 3.
inline int ColorDistance(DWORD a, DWORD b) {
  int dr = (int)((a >> 16) & 0xff) - (int)((b >> 16) & 0xff);
  int dg = (int)((a >> 8) & 0xff) - (int)((b >> 8) & 0xff);
  int db = (int)(a & 0xff) - (int)(b & 0xff);
  return dr * dr + dg * dg + db * db;
}

// Indices of the texels in `use` against a palette of `n` colours; returns
// the summed squared error.
int AssignIndices(const DWORD px[16], DWORD use, const DWORD pal[4], int n, int idx[16]) {
  int total = 0;
  for (int i = 0; i < 16; ++i) {
    // Texels outside `use` add no error and leave their idx entry unwritten, so readers of idx
    // must test `use` as well.
    if (!(use >> i & 1)) continue;
    int best = 0, bestD = ColorDistance(px[i], pal[0]);
    // In the three-colour mode n is 3, which keeps opaque texels from being matched to the
    // transparent entry.
    for (int k = 1; k < n; ++k) {
      int dk = ColorDistance(px[i], pal[k]);
      if (dk < bestD) bestD = dk, best = k;
    }
    idx[i] = best;
    total += bestD;
  }
  return total;
}

// One candidate encoding: the endpoints in their stored order, the indices that belong to that
// order, and the summed error by which candidates are compared.
struct ColorFit {
  DWORD c0, c1;
  int idx[16];
  int error;
};

// Any swap happens before the palette is built, so the indices match the endpoints as they will be
// stored. Four colours need c0 > c1 and three need c0 <= c1. Equal endpoints cannot express four
// colours; EncodeColorBlock deals with that case.
void EvaluateFit(const DWORD px[16], DWORD use, bool fourColor, DWORD c0, DWORD c1, ColorFit* fit) {
  // The mode follows from the order of the endpoints.
  if (fourColor ? c0 < c1 : c0 > c1) std::swap(c0, c1);
  DWORD pal[4];
  ColorPalette(c0, c1, fourColor, pal);
  fit->c0 = c0;
  fit->c1 = c1;
  fit->error = AssignIndices(px, use, pal, fourColor ? 4 : 3, fit->idx);
}

// Least-squares endpoints for the current indices; false when degenerate.
bool RefitEndpoints(const DWORD px[16], DWORD use, bool fourColor, const int idx[16], DWORD* c0, DWORD* c1) {
  // The share of c1 in each palette entry, in index order; c0 has the rest. They must follow the
  // order of the entries in ColorPalette.
  static const float kW4[4] = {0, 1, 1.0f / 3, 2.0f / 3};
  static const float kW3[3] = {0, 1, 0.5f};
  float aa = 0, bb = 0, ab = 0, ax[3] = {0, 0, 0}, bx[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    if (!(use >> i & 1)) continue;
    float t = fourColor ? kW4[idx[i]] : kW3[idx[i]];
    float s = 1 - t;
    float x[3] = {(float)((px[i] >> 16) & 0xff), (float)((px[i] >> 8) & 0xff), (float)(px[i] & 0xff)};
    // Sums for the two normal equations that minimise the squared error of s * c0 + t * c1 against
    // the texels. They are shared by the channels, and each channel adds its own right-hand side.
    aa += s * s;
    bb += t * t;
    ab += s * t;
    for (int c = 0; c < 3; ++c) ax[c] += s * x[c], bx[c] += t * x[c];
  }
  float det = aa * bb - ab * ab;
  // The determinant vanishes when all used texels have the same index, as one point cannot fix two
  // ends. Two different indices give at least 1/9, well above this limit.
  if (det < 1e-3f) return false;
  int e0[3], e1[3];
  for (int c = 0; c < 3; ++c) {
    float a = (ax[c] * bb - bx[c] * ab) / det, b = (bx[c] * aa - ax[c] * ab) / det;
    // The best line may end outside the colour cube, so the ends are clamped before Pack565.
    e0[c] = std::min(255, std::max(0, (int)(a + 0.5f)));
    e1[c] = std::min(255, std::max(0, (int)(b + 0.5f)));
  }
  *c0 = Pack565(e0[0], e0[1], e0[2]);
  *c1 = Pack565(e1[0], e1[1], e1[2]);
  return true;
}

// Starting endpoints: the extent of the texels along their principal axis
// (a few power iterations on the covariance, started from the bounding-box
// diagonal whose direction follows the covariance signs).
void StartEndpoints(const DWORD px[16], DWORD use, int e0[3], int e1[3]) {
  // Needs at least one texel in `use`, since the mean divides by their number. The used texels are
  // packed at the front of v, so the later loops run to n and not to 16.
  float v[16][3], mean[3] = {0, 0, 0}, mn[3] = {255, 255, 255}, mx[3] = {0, 0, 0};
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    if (!(use >> i & 1)) continue;
    v[n][0] = (float)((px[i] >> 16) & 0xff);
    v[n][1] = (float)((px[i] >> 8) & 0xff);
    v[n][2] = (float)(px[i] & 0xff);
    for (int c = 0; c < 3; ++c) {
      mean[c] += v[n][c];
      mn[c] = std::min(mn[c], v[n][c]);
      mx[c] = std::max(mx[c], v[n][c]);
    }
    ++n;
  }
  for (int c = 0; c < 3; ++c) mean[c] /= (float)n;
  float cov[3][3] = {};
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) cov[a][b] += (v[i][a] - mean[a]) * (v[i][b] - mean[b]);
  // The channel with the widest spread gives the reference for the signs of the other two.
  int major = 0;
  for (int c = 1; c < 3; ++c)
    if (mx[c] - mn[c] > mx[major] - mn[major]) major = c;
  float axis[3];
  // A channel that falls while the major one rises gets a negative component. Without the sign, a
  // block running from red to blue would start along a diagonal that does not match its colours.
  for (int c = 0; c < 3; ++c) axis[c] = (mx[c] - mn[c]) * (cov[c][major] < 0 ? -1.0f : 1.0f);
  for (int iter = 0; iter < 4; ++iter) {
    float next[3], len = 0;
    for (int a = 0; a < 3; ++a) {
      next[a] = cov[a][0] * axis[0] + cov[a][1] * axis[1] + cov[a][2] * axis[2];
      len = std::max(len, std::fabs(next[a]));
    }
    // A block of one colour has no covariance; its axis is zero too, so both ends become the mean.
    if (len < 1e-6f) break;
    // Dividing by the largest component keeps the vector from growing with each round; its exact
    // length does not matter, because the projection below divides by len2.
    for (int a = 0; a < 3; ++a) axis[a] = next[a] / len;
  }
  float len2 = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
  float tmin = 0, tmax = 0;
  if (len2 > 1e-12f) {
    tmin = tmax = 0;
    for (int i = 0; i < n; ++i) {
      // Gives the position in units of the axis vector, so that mean + t * axis leads back to the
      // texel's projection.
      float t = ((v[i][0] - mean[0]) * axis[0] + (v[i][1] - mean[1]) * axis[1] + (v[i][2] - mean[2]) * axis[2]) / len2;
      tmin = std::min(tmin, t);
      tmax = std::max(tmax, t);
    }
  }
  for (int c = 0; c < 3; ++c) {
    e0[c] = std::min(255, std::max(0, (int)(mean[c] + tmax * axis[c] + 0.5f)));
    e1[c] = std::min(255, std::max(0, (int)(mean[c] + tmin * axis[c] + 0.5f)));
  }
}

// Fits the texels in `use` and writes 8 bytes. The first fit takes the ends from StartEndpoints;
// each later one solves for better ends with the current indices held fixed, then chooses the
// indices again.
void EncodeColorBlock(const DWORD px[16], DWORD use, bool fourColor, BYTE* out) {
  DWORD idxBits = 0;
  DWORD c0 = 0, c1 = 0;
  if (use == 0) {
    idxBits = 0xffffffffu;  // all transparent (3-colour mode, c0 == c1)
  } else {
    int e0[3], e1[3];
    StartEndpoints(px, use, e0, e1);
    ColorFit best, trial;
    EvaluateFit(px, use, fourColor, Pack565(e0[0], e0[1], e0[2]), Pack565(e1[0], e1[1], e1[2]), &best);
    // At most two refinements, and none once the match is exact.
    for (int iter = 0; iter < 2 && best.error > 0; ++iter) {
      DWORD r0, r1;
      if (!RefitEndpoints(px, use, fourColor, best.idx, &r0, &r1)) break;
      EvaluateFit(px, use, fourColor, r0, r1, &trial);
      // Rounding to 5-6-5 can make a solved fit worse, so a trial replaces the best one only when
      // it lowers the error.
      if (trial.error >= best.error) break;
      best = trial;
    }
    c0 = best.c0;
    c1 = best.c1;
    // With equal endpoints DXT1 reads the block in three-colour mode, where index 3 is
    // transparent, so that index must not appear.
    if (fourColor && c0 == c1) {
      idxBits = 0;  // one colour: index 0 reads c0 in either mode
    } else {
      // Runs from texel 15 down so that texel 0 ends in the lowest bits. Texels left out get index
      // 3, which is transparent because a partial `use` comes with the three-colour mode.
      for (int i = 15; i >= 0; --i) idxBits = idxBits << 2 | (DWORD)((use >> i & 1) ? best.idx[i] : 3);
    }
  }
  out[0] = (BYTE)c0;
  out[1] = (BYTE)(c0 >> 8);
  out[2] = (BYTE)c1;
  out[3] = (BYTE)(c1 >> 8);
  for (int k = 0; k < 4; ++k) out[4 + k] = (BYTE)(idxBits >> (8 * k));
}

// Stores the largest alpha first, which selects the mode with six steps between the ends. Alpha 0
// or 255 survives exactly, since it can only be one of the ends. When all alphas are equal the
// indices stay 0 and read the first byte.
void EncodeInterpolatedAlpha(const DWORD px[16], BYTE* out) {
  int mn = 255, mx = 0;
  for (int i = 0; i < 16; ++i) {
    int a = (int)(px[i] >> 24);
    mn = std::min(mn, a);
    mx = std::max(mx, a);
  }
  out[0] = (BYTE)mx;
  out[1] = (BYTE)mn;
  unsigned long long bits = 0;
  if (mx != mn) {
    int pal[8];
    AlphaPalette(mx, mn, pal);
    // Sixteen 3-bit indices make 48 bits, with texel 0 lowest, and fill the six bytes after the
    // ends.
    for (int i = 15; i >= 0; --i) {
      int a = (int)(px[i] >> 24), best = 0, bestD = 256;
      for (int k = 0; k < 8; ++k) {
        int dk = std::abs(pal[k] - a);
        if (dk < bestD) bestD = dk, best = k;
      }
      bits = bits << 3 | (unsigned long long)best;
    }
  }
  for (int k = 0; k < 6; ++k) out[2 + k] = (BYTE)(bits >> (8 * k));
}

}  // namespace

// Decodes one block to 16 texels, row by row. Except in DXT1 the alpha takes the first 8 bytes and
// the colours the last 8, so the colours are decoded first and their alpha of 255 is then
// replaced. DXT2 and DXT4 colours are returned as stored, without undoing any multiplication by
// alpha.
void DxtDecodeBlock(PixelKind kind, const BYTE* p, DWORD out[16]) {
  if (kind == PIXEL_DXT1) {
    DecodeColorBlock(p, true, out);
    return;
  }
  DecodeColorBlock(p + 8, false, out);
  if (kind == PIXEL_DXT2 || kind == PIXEL_DXT3) {
    for (int i = 0; i < 16; ++i) {
      // Here the even texel has the low nibble, the opposite of the 4-bit palette rows.
      DWORD a = (p[i >> 1] >> ((i & 1) * 4)) & 15;
      // Multiplying by 17 repeats the nibble: 15 becomes 255 and 8 becomes 136.
      out[i] = (out[i] & 0x00ffffffu) | (a * 17) << 24;
    }
    return;
  }
  int pal[8];
  AlphaPalette(p[0], p[1], pal);
  unsigned long long bits = 0;
  for (int k = 0; k < 6; ++k) bits |= (unsigned long long)p[2 + k] << (8 * k);
  for (int i = 0; i < 16; ++i, bits >>= 3) out[i] = (out[i] & 0x00ffffffu) | (DWORD)pal[bits & 7] << 24;
}

// alphaCut matters to DXT1 alone: texels with alpha below it become transparent. With a cut of
// 128, alpha 127 is dropped and 128 is kept as opaque. A cut of 0 or less keeps every texel opaque
// whatever its alpha.
void DxtEncodeBlock(PixelKind kind, const DWORD in[16], BYTE* out, int alphaCut) {
  if (kind == PIXEL_DXT1) {
    DWORD use = 0xffff;
    if (alphaCut > 0)
      for (int i = 0; i < 16; ++i)
        if ((int)(in[i] >> 24) < alphaCut) use &= ~(1u << i);
    // One transparent texel is enough to force the three-colour mode, at the cost of one colour
    // step for the whole block.
    EncodeColorBlock(in, use, use == 0xffff, out);
    return;
  }
  if (kind == PIXEL_DXT2 || kind == PIXEL_DXT3) {
    for (int i = 0; i < 8; ++i) {
      // Rounds alpha to 4 bits: 200 becomes 12, which decodes as 204.
      DWORD lo = Scale255(in[2 * i] >> 24, 15), hi = Scale255(in[2 * i + 1] >> 24, 15);
      out[i] = (BYTE)(lo | hi << 4);
    }
  } else {
    EncodeInterpolatedAlpha(in, out);
  }
  EncodeColorBlock(in, 0xffff, true, out + 8);
}

// Both pitches are in bytes, although dst points to DWORD, and blockPitch spans a row of blocks,
// not a line of pixels. Blocks at the right and bottom edges are decoded whole and copied in part,
// so nothing is written outside width and height.
void DxtDecodeImage(PixelKind kind, const void* blocks, int blockPitch, int width, int height, DWORD* dst,
                    int dstPitch) {
  const int blockBytes = kind == PIXEL_DXT1 ? 8 : 16;
  DWORD px[16];
  for (int by = 0; by < height; by += 4) {
    const BYTE* row = (const BYTE*)blocks + (size_t)(by / 4) * blockPitch;
    int rows = std::min(4, height - by);
    BYTE* out = (BYTE*)dst + (size_t)by * dstPitch;
    for (int bx = 0; bx < width; bx += 4, row += blockBytes) {
      DxtDecodeBlock(kind, row, px);
      size_t bytes = (size_t)std::min(4, width - bx) * 4;
      for (int y = 0; y < rows; ++y) memcpy(out + (size_t)bx * 4 + (size_t)y * dstPitch, px + 4 * y, bytes);
    }
  }
}

// Gathers a 4x4 block at (bx, by) from ARGB rows, repeating the last row
// and column past the edge.
static void GatherBlock(const DWORD* src, int srcPitch, int bx, int by, int width, int height, DWORD px[16]) {
  for (int y = 0; y < 4; ++y) {
    // Repeating edge texels adds no new colour to the block, so the padding does not pull the
    // endpoints away from visible texels. At width 5 the second block reads column 4 four times.
    int sy = std::min(by + y, height - 1);
    const BYTE* row = (const BYTE*)src + (size_t)sy * srcPitch;
    for (int x = 0; x < 4; ++x) px[4 * y + x] = Ld32(row + 4 * std::min(bx + x, width - 1));
  }
}

// The buffer must hold whole blocks, as counted by PixelImageSize, even where the image ends
// inside one.
void DxtEncodeImage(PixelKind kind, const DWORD* src, int srcPitch, int width, int height, void* blocks,
                    int blockPitch, int alphaCut) {
  const int blockBytes = kind == PIXEL_DXT1 ? 8 : 16;
  DWORD px[16];
  for (int by = 0; by < height; by += 4) {
    BYTE* out = (BYTE*)blocks + (size_t)(by / 4) * blockPitch;
    for (int bx = 0; bx < width; bx += 4, out += blockBytes) {
      GatherBlock(src, srcPitch, bx, by, width, height, px);
      DxtEncodeBlock(kind, px, out, alphaCut);
    }
  }
}

// ---------------------------------------------------------------------------
// Rectangles

static bool SameLayout(const PixelFormat& a, const PixelFormat& b) {
  if (a.kind != b.kind || a.bitsPerPixel != b.bitsPerPixel) return false;
  // Palettes are not compared, so indexed pixels of the same size are copied as indices without a
  // colour match.
  if (a.kind == PIXEL_PAL8 || a.kind == PIXEL_PAL4 || a.blockBytes) return true;
  // The shift of a channel without bits is ignored, as it has no effect on the pixel.
  for (int c = 0; c < 4; ++c)
    if (a.bits[c] != b.bits[c] || (a.bits[c] && a.shift[c] != b.shift[c])) return false;
  return true;
}

// For block formats y counts rows of blocks, so callers divide the line number by 4 first.
static BYTE* RowPtr(const PixelSurface& s, int y) { return (BYTE*)s.bits + (size_t)y * s.pitch; }

// Reads `rows` rows of `w` pixels at (x, y) as A8R8G8B8 into tmp (pitch w).
static void ReadARGB(const PixelSurface& s, int x, int y, int w, int rows, DWORD* tmp) {
  const PixelFormat& f = s.format;
  if (!f.blockBytes) {
    for (int r = 0; r < rows; ++r) PixelRowToARGB(f, RowPtr(s, y + r), x, w, s.palette, tmp + (size_t)r * w);
    return;
  }
  DWORD px[16];
  for (int r = 0; r < rows;) {
    int sy = y + r, by = sy & ~3, inBlock = std::min(rows - r, by + 4 - sy);
    const BYTE* blockRow = RowPtr(s, by / 4);
    for (int bx = x & ~3; bx < x + w; bx += 4) {
      DxtDecodeBlock(f.kind, blockRow + (size_t)(bx / 4) * f.blockBytes, px);
      // The part of this block that lies in the rectangle. For x = 6 and w = 5, the block at 4
      // supplies columns 6 and 7 and the block at 8 supplies 8 to 10.
      int c0 = std::max(bx, x), c1 = std::min(bx + 4, x + w);
      for (int k = 0; k < inBlock; ++k)
        memcpy(tmp + (size_t)(r + k) * w + (c0 - x), px + 4 * (sy - by + k) + (c0 - bx), (size_t)(c1 - c0) * 4);
    }
    r += inBlock;
  }
}

// Writes `rows` rows of `w` ARGB pixels (pitch w) at (x, y). For block
// formats (x, y) is on the grid and rows is 4, or reaches the bottom edge.
static void WriteARGB(const PixelSurface& s, int x, int y, int w, int rows, const DWORD* tmp) {
  const PixelFormat& f = s.format;
  if (!f.blockBytes) {
    for (int r = 0; r < rows; ++r) PixelRowFromARGB(f, tmp + (size_t)r * w, w, s.palette, RowPtr(s, y + r), x);
    return;
  }
  BYTE* blockRow = RowPtr(s, y / 4);
  DWORD px[16];
  for (int bx = 0; bx < w; bx += 4) {
    // tmp starts at the rectangle's corner, so the block is gathered from (0, 0) with the
    // remaining width and rows as limits; short blocks are padded by repetition.
    GatherBlock(tmp + bx, w * 4, 0, 0, std::min(4, w - bx), rows, px);
    DxtEncodeBlock(f.kind, px, blockRow + (size_t)((x + bx) / 4) * f.blockBytes);
  }
}

// A block is written whole, so a rectangle that covers part of one would destroy its other texels.
// A partial block is accepted only at the surface's edge: on a width of 10, x = 8 with w = 2
// passes and x = 4 with w = 2 does not.
static bool BlockAligned(const PixelSurface& s, int x, int y, int w, int h) {
  if (!s.format.blockBytes) return true;
  return (x & 3) == 0 && (y & 3) == 0 && ((w & 3) == 0 || x + w == s.width) &&
         ((h & 3) == 0 || y + h == s.height);
}

static bool Supported(const PixelFormat& f) { return f.kind != PIXEL_UNKNOWN; }

// Copies with clipping and converts between formats as needed. It tries the cheapest way first:
// raw bytes, then whole blocks, then row by row, then strips through A8R8G8B8. False means an
// unknown format or a destination off the block grid, and nothing has been written then.
bool PixelCopyRect(const PixelSurface& src, const RECT& srcRect, const PixelSurface& dst, int dx, int dy) {
  if (!Supported(src.format) || !Supported(dst.format)) return false;
  int sx = srcRect.left, sy = srcRect.top, w = srcRect.right - srcRect.left, h = srcRect.bottom - srcRect.top;
  // Clip against the source, then the destination, moving both origins.
  auto clip = [&](int& a, int& b, int& len, int limit) {
    // Cutting the front of one side moves the other by the same amount, so pixels keep their
    // partners: sx = -3, dx = 10, w = 8 becomes sx = 0, dx = 13, w = 5.
    if (a < 0) { b -= a; len += a; a = 0; }
    if (a + len > limit) len = limit - a;
  };
  clip(sx, dx, w, src.width);
  clip(sy, dy, h, src.height);
  clip(dx, sx, w, dst.width);
  clip(dy, sy, h, dst.height);
  // A rectangle clipped away entirely counts as success.
  if (w <= 0 || h <= 0) return true;
  const PixelFormat& sf = src.format;
  const PixelFormat& df = dst.format;
  // Tested after clipping, because clipping can move the origin and change the size.
  if (!BlockAligned(dst, dx, dy, w, h)) return false;

  // Within one surface, a copy downwards runs bottom-up so that no source
  // row is overwritten before it is read.
  const bool bottomUp = src.bits == dst.bits && dy > sy;
  // 4-bit pixels are left out because a run may start or end on half a byte.
  if (SameLayout(sf, df) && !sf.blockBytes && sf.kind != PIXEL_PAL4) {
    size_t bytes = (size_t)w * sf.bytesPerPixel;
    for (int i = 0; i < h; ++i) {
      int r = bottomUp ? h - 1 - i : i;
      // memmove covers overlap within a row; the order of the rows covers overlap between them.
      memmove(RowPtr(dst, dy + r) + (size_t)dx * sf.bytesPerPixel, RowPtr(src, sy + r) + (size_t)sx * sf.bytesPerPixel,
              bytes);
    }
    return true;
  }
  // The destination's alignment is known by now, so this tests the source. A partial last block
  // may be copied raw only when it is the edge block on both surfaces; otherwise its hidden texels
  // would become visible or replace real ones.
  bool wholeBlocks = (sx & 3) == 0 && (sy & 3) == 0 &&
                     ((w & 3) == 0 || (sx + w == src.width && dx + w == dst.width)) &&
                     ((h & 3) == 0 || (sy + h == src.height && dy + h == dst.height));
  if (SameLayout(sf, df) && sf.blockBytes && wholeBlocks) {
    size_t bytes = (size_t)((w + 3) / 4) * sf.blockBytes;
    const int blockRows = (h + 3) / 4;
    for (int i = 0; i < blockRows; ++i) {
      int r = bottomUp ? blockRows - 1 - i : i;
      memmove(RowPtr(dst, dy / 4 + r) + (size_t)(dx / 4) * sf.blockBytes,
              RowPtr(src, sy / 4 + r) + (size_t)(sx / 4) * sf.blockBytes, bytes);
    }
    return true;
  }
  if (!sf.blockBytes && !df.blockBytes) {
    // One pass when either side is A8R8G8B8, else through one scratch row.
    DWORD* tmp = Scratch(0, (size_t)w);
    for (int r = 0; r < h; ++r) {
      BYTE* srow = RowPtr(src, sy + r);
      BYTE* drow = RowPtr(dst, dy + r);
      // The source row already has the form that PixelRowFromARGB reads, so it is passed without a
      // copy.
      if (sf.fast == FAST_A8R8G8B8 && Aligned4(srow)) {
        PixelRowFromARGB(df, (const DWORD*)srow + sx, w, dst.palette, drow, dx);
      } else if (df.fast == FAST_A8R8G8B8 && Aligned4(drow)) {
        PixelRowToARGB(sf, srow, sx, w, src.palette, (DWORD*)drow + dx);
      } else {
        PixelRowToARGB(sf, srow, sx, w, src.palette, tmp);
        PixelRowFromARGB(df, tmp, w, dst.palette, drow, dx);
      }
    }
    return true;
  }
  // Block formats: strips of up to 4 rows on the destination's (or the
  // source's) block grid.
  DWORD* tmp = Scratch(0, (size_t)w * 4);
  for (int r = 0; r < h;) {
    int rows = df.blockBytes ? std::min(4, h - r) : std::min(h - r, 4 - ((sy + r) & 3));
    ReadARGB(src, sx, sy + r, w, rows, tmp);
    WriteARGB(dst, dx, dy + r, w, rows, tmp);
    r += rows;
  }
  return true;
}

// An empty or reversed rectangle also fails, which keeps zero sizes out of the divisions in
// PixelStretchRect.
static bool InsideSurface(const PixelSurface& s, const RECT& r) {
  return r.left >= 0 && r.top >= 0 && r.right <= s.width && r.bottom <= s.height && r.left < r.right &&
         r.top < r.bottom;
}

template <int B>
static void SampleRow(const BYTE* s, const int* cols, int n, BYTE* d) {
  for (int i = 0; i < n; ++i) memcpy(d + (size_t)i * B, s + (size_t)cols[i] * B, B);
}

// Scales by picking the nearest source pixel, without blending. Unlike PixelCopyRect it does not
// clip: a rectangle that leaves its surface is refused.
bool PixelStretchRect(const PixelSurface& src, const RECT& srcRect, const PixelSurface& dst, const RECT& dstRect) {
  if (!Supported(src.format) || !Supported(dst.format)) return false;
  if (!InsideSurface(src, srcRect) || !InsideSurface(dst, dstRect)) return false;
  int sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
  int dw = dstRect.right - dstRect.left, dh = dstRect.bottom - dstRect.top;
  if (sw == dw && sh == dh) return PixelCopyRect(src, srcRect, dst, dstRect.left, dstRect.top);
  if (!BlockAligned(dst, dstRect.left, dstRect.top, dw, dh)) return false;
  const PixelFormat& sf = src.format;
  const PixelFormat& df = dst.format;
  // Source column of each destination column, sampled at pixel centres.
  thread_local std::vector<int> colsBuf;
  if (colsBuf.size() < (size_t)dw) colsBuf.resize((size_t)dw);
  int* cols = colsBuf.data();
  // Takes the source pixel under each destination pixel's centre, relative to the rectangle's left
  // edge. Shrinking 4 to 2 picks columns 1 and 3; growing 2 to 4 picks 0, 0, 1, 1. The result
  // stays below sw, and the 64-bit product cannot overflow.
  for (int i = 0; i < dw; ++i) cols[i] = (int)(((2LL * i + 1) * sw) / (2LL * dw));
  auto srcRowOf = [&](int j) { return srcRect.top + (int)(((2LL * j + 1) * sh) / (2LL * dh)); };

  // Equal layouts need no conversion, so pixels are copied raw; 4-bit pixels have bytesPerPixel 0
  // and take the slower way below.
  if (SameLayout(sf, df) && sf.bytesPerPixel > 0 && !sf.blockBytes) {
    for (int j = 0; j < dh; ++j) {
      const BYTE* s = RowPtr(src, srcRowOf(j)) + (size_t)srcRect.left * sf.bytesPerPixel;
      BYTE* d = RowPtr(dst, dstRect.top + j) + (size_t)dstRect.left * df.bytesPerPixel;
      switch (sf.bytesPerPixel) {
        case 1: SampleRow<1>(s, cols, dw, d); break;
        case 2: SampleRow<2>(s, cols, dw, d); break;
        case 3: SampleRow<3>(s, cols, dw, d); break;
        default: SampleRow<4>(s, cols, dw, d); break;
      }
    }
    return true;
  }
  // Through A8R8G8B8: the source rows (a 4-row strip for block sources)
  // are converted once and reused while consecutive rows sample them.
  DWORD* srcTmp = Scratch(1, (size_t)sw * 4);
  DWORD* out = Scratch(2, (size_t)dw * 4);
  // Zero cached rows make the first lookup miss, whatever its line.
  int cachedTop = -1, cachedRows = 0;
  for (int j = 0; j < dh;) {
    int rows = df.blockBytes ? std::min(4, dh - j) : 1;
    for (int k = 0; k < rows; ++k) {
      int sy = srcRowOf(j + k);
      if (sy < cachedTop || sy >= cachedTop + cachedRows) {
        cachedTop = sf.blockBytes ? std::max(sy & ~3, (int)srcRect.top) : sy;
        cachedRows = sf.blockBytes ? std::min((sy & ~3) + 4, (int)srcRect.bottom) - cachedTop : 1;
        ReadARGB(src, srcRect.left, cachedTop, sw, cachedRows, srcTmp);
      }
      const DWORD* srow = srcTmp + (size_t)(sy - cachedTop) * sw;
      DWORD* drow = out + (size_t)k * dw;
      for (int i = 0; i < dw; ++i) drow[i] = srow[cols[i]];
    }
    WriteARGB(dst, dstRect.left, dstRect.top + j, dw, rows, out);
    j += rows;
  }
  return true;
}

// raw is a pixel in the surface's own format, as PixelPack returns it, and A8R8G8B8 for block
// formats. The rectangle is clipped, and an empty one counts as success.
bool PixelFillRect(const PixelSurface& dst, const RECT& rect, DWORD raw) {
  const PixelFormat& f = dst.format;
  if (!Supported(f)) return false;
  RECT r = {std::max(rect.left, (LONG)0), std::max(rect.top, (LONG)0), std::min(rect.right, (LONG)dst.width),
            std::min(rect.bottom, (LONG)dst.height)};
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return true;
  if (f.blockBytes) {
    if (!BlockAligned(dst, r.left, r.top, w, h)) return false;
    DWORD px[16];
    for (int i = 0; i < 16; ++i) px[i] = raw;
    BYTE block[16];
    // All blocks of the fill are the same, so one is encoded and then copied; DXT1 uses the first
    // 8 of the 16 bytes.
    DxtEncodeBlock(f.kind, px, block);
    for (int by = r.top / 4; by < (r.bottom + 3) / 4; ++by) {
      BYTE* row = RowPtr(dst, by);
      for (int bx = r.left / 4; bx < (r.right + 3) / 4; ++bx) memcpy(row + (size_t)bx * f.blockBytes, block, f.blockBytes);
    }
    return true;
  }
  if (f.kind == PIXEL_PAL4) {
    for (int y = r.top; y < r.bottom; ++y) {
      BYTE* row = RowPtr(dst, y);
      for (int x = r.left; x < r.right; ++x) {
        BYTE& b = row[x >> 1];
        // Replaces one half of the byte, so pixels next to the rectangle's odd edges keep their
        // value.
        b = (x & 1) ? (BYTE)((b & 0xf0) | (raw & 15)) : (BYTE)((b & 0x0f) | (raw & 15) << 4);
      }
    }
    return true;
  }
  const int bpp = f.bytesPerPixel;
  for (int y = r.top; y < r.bottom; ++y) {
    BYTE* d = RowPtr(dst, y) + (size_t)r.left * bpp;
    switch (bpp) {
      case 1: memset(d, (int)(raw & 0xff), (size_t)w); break;
      // Copied bytewise through memcpy because the row may start at an odd address.
      case 2: { WORD v = (WORD)raw; for (int i = 0; i < w; ++i) memcpy(d + 2 * i, &v, 2); } break;
      case 3: for (int i = 0; i < w; ++i) Store(d + 3 * i, 3, raw); break;
      default: for (int i = 0; i < w; ++i) memcpy(d + 4 * i, &raw, 4); break;
    }
  }
  return true;
}
