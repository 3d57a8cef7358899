// GDI: device contexts of windows, the screen, memory and surfaces; stock
// pens and brushes; DIB sections; rectangles, BitBlt and text in a small
// built-in bitmap font. A window context draws into a canvas that is laid
// over the window's back buffer and presented when it is released.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/win32_internal.h"
#include "platform/window_internal.h"

// ---------------------------------------------------------------------------
// Constants

static const int kGlyphW = 5, kGlyphH = 7;  // glyph pixels inside a 6 x 8 cell
static const int kCellW = 6, kCellH = 8;
static const int kFontScale = 2;            // each font pixel is 2 x 2 screen pixels
static const int kFirstGlyph = 32, kGlyphCount = 95;

// Rows top to bottom, bit 4 the leftmost pixel; characters 32 to 126.
static const BYTE kFont[kGlyphCount][kGlyphH] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00},
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},
    {0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}, {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},
};
static_assert(sizeof(kFont) / sizeof(kFont[0]) == kGlyphCount, "one glyph per printable character");

// Stock object handles (never freed).
static const uintptr_t kStockBase = 0x60000;
// Index 18 is the last slot, so stock handles run from 0x60000 in steps of 4 up to 0x60048, well
// below the first handle given to a created object.
static const int kStockCount = 19;
static const int kDefaultBitmap = 18;  // what a new memory context holds

// ---------------------------------------------------------------------------
// Types

enum class ObjKind { Brush, Pen, Font, Bitmap };

// Pixels and colour table of one DIB section. The GdiObject owns it through a pointer, so moving
// the object into the table leaves the Bitmap and its pixel buffer where they are.
struct Bitmap {
  // The sign of height is kept because it decides the row order: ViewOfUnprepared turns a positive
  // height into bottomUp, and code that needs a size takes the absolute value.
  int width, height;  // height as created: positive for bottom-up
  int bitCount;
  // Bytes from one row to the next, rounded up to a multiple of 4 by CreateDIBSection.
  int pitch;
  DWORD masks[4];     // red, green, blue, alpha for 16 and 32 bits
  std::vector<BYTE> bits;
  std::vector<RGBQUAD> colours;  // 1 << bitCount entries for indexed bitmaps
};

// One entry of the handle table. Which fields count depends on kind: colour and null serve pens
// and brushes, bitmap serves bitmaps, and a font entry carries nothing because the glyphs are
// built in.
struct GdiObject {
  ObjKind kind;
  COLORREF colour;
  bool null;  // null pen / hollow brush
  // Null for the stock default bitmap, which therefore has a handle but no pixels.
  std::unique_ptr<Bitmap> bitmap;
};

enum class DcKind { Screen, Window, Memory, Surface };

// A pixel view: rows top to bottom after `bottomUp` is applied.
struct View {
  // Borrowed from a bitmap, a canvas or the caller's surface. A view is taken afresh for each
  // drawing call and must not outlive the buffer behind it.
  BYTE* bits;
  int width, height, pitch, bitCount;
  bool bottomUp;
  DWORD masks[4];
  // Points into the bitmap's own table, so a changed table is seen by the next view. Null for
  // surfaces and canvases.
  const RGBQUAD* colours;
  int colourCount;
  int shift[4], chanBits[4];  // of the masks, filled by Prepare
};

// State of one device context. Selected objects are held as handles and looked up again at each
// use, so the context owns none of them.
struct Dc {
  DcKind kind;
  HWND hwnd;
  // The bitmap handle stays null until SelectObject puts one into a memory context. AddDc fills in
  // the other three.
  HGDIOBJ pen, brush, font, bitmap;
  int bkMode;
  COLORREF textColour, bkColour;
  View surface;                // Surface contexts
  std::vector<uint32_t> canvas; // Window contexts: RGBA bytes, alpha 255 where drawn
  // Taken from the client size in GetDC and fixed for the life of the context.
  int canvasW, canvasH;
  // Set once a pixel has been written. PresentCanvas skips a canvas where it is still false.
  bool drawn;
};

// ---------------------------------------------------------------------------
// State

static struct {
  // Map nodes stay in place when others are added or removed, so the pointers that Object and
  // FindDc return hold until that same entry is erased.
  std::map<uintptr_t, GdiObject> objects;
  std::map<uintptr_t, Dc> dcs;
  // Both counters only go up, by 4 per handle, so the handle of a deleted object is not handed out
  // again for a new one.
  uintptr_t nextObject = 0x70000;
  uintptr_t nextDc = 0x80000;
} G;

// ---------------------------------------------------------------------------
// Helpers: objects

static GdiObject* Object(HGDIOBJ h) {
  // Stock handles are resolved by arithmetic, others through the map. For example 0x60014 is 20
  // past the base, and 20 / 4 gives slot 5, the null brush.
  uintptr_t v = (uintptr_t)h;
  if (v >= kStockBase && v < kStockBase + 4 * kStockCount) {
    static GdiObject stock[kStockCount];
    static bool made = false;
    if (!made) {
      made = true;
      const COLORREF brushes[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64), 0};
      // Each slot starts as a font. The brush, pen and bitmap slots are then overwritten, and
      // whatever index is left keeps answering as a font.
      for (int i = 0; i < kStockCount; i++) stock[i] = GdiObject{ObjKind::Font, 0, false, nullptr};
      // Slots 0 to 4 take the five greys from white to black; NULL_BRUSH, the last one in the
      // loop, gets the null flag so that fills skip it.
      for (int i = 0; i <= NULL_BRUSH; i++) stock[i] = GdiObject{ObjKind::Brush, i < 5 ? brushes[i] : 0, i == NULL_BRUSH, nullptr};
      stock[WHITE_PEN] = GdiObject{ObjKind::Pen, RGB(255, 255, 255), false, nullptr};
      stock[BLACK_PEN] = GdiObject{ObjKind::Pen, 0, false, nullptr};
      stock[NULL_PEN] = GdiObject{ObjKind::Pen, 0, true, nullptr};
      stock[kDefaultBitmap] = GdiObject{ObjKind::Bitmap, 0, false, nullptr};
    }
    return &stock[(v - kStockBase) / 4];
  }
  // A null or unknown handle is simply not found and gives null, which callers test for.
  auto it = G.objects.find(v);
  return it == G.objects.end() ? nullptr : &it->second;
}

// Takes ownership of the object and returns its new handle. It lives until DeleteObject erases it.
static HGDIOBJ AddObject(GdiObject o) {
  uintptr_t h = G.nextObject;
  G.nextObject += 4;
  G.objects[h] = std::move(o);
  return (HGDIOBJ)h;
}

// Gives null for an unknown handle, for an object of another kind and for the stock default
// bitmap, so one test covers all three.
static Bitmap* BitmapOf(HGDIOBJ h) {
  GdiObject* o = Object(h);
  return o && o->kind == ObjKind::Bitmap ? o->bitmap.get() : nullptr;
}

static Dc* FindDc(HDC h) {
  auto it = G.dcs.find((uintptr_t)h);
  return it == G.dcs.end() ? nullptr : &it->second;
}

// Stores a context whose kind and pixel source the caller has set. The drawing defaults are
// applied here and override anything the caller put in those fields: black pen, white brush,
// opaque white text background, black text.
static HDC AddDc(Dc dc) {
  uintptr_t h = G.nextDc;
  G.nextDc += 4;
  dc.pen = GetStockObject(BLACK_PEN);
  dc.brush = GetStockObject(WHITE_BRUSH);
  dc.font = GetStockObject(SYSTEM_FONT);
  dc.bkMode = OPAQUE;
  dc.textColour = 0;
  dc.bkColour = RGB(255, 255, 255);
  G.dcs[h] = std::move(dc);
  return (HDC)h;
}

static int Shift(DWORD mask) {
  int s = 0;
  // Without this test the loop below would never end for an empty mask. For 0x7C00 it stops after
  // 10 shifts.
  if (!mask) return 0;
  while (!(mask & 1)) mask >>= 1, s++;
  return s;
}

// Counts the set bits, which the callers take as the channel's width; 0x7C00 gives 5.
static int Bits(DWORD mask) {
  int n = 0;
  for (; mask; mask >>= 1) n += mask & 1;
  return n;
}

// Five bits per channel for 16-bit pixels, otherwise eight bits each with blue in the lowest byte.
// The alpha mask of 0 makes ReadArgb report such pixels as opaque.
static void DefaultMasks(int bitCount, DWORD* m) {
  if (bitCount == 16) {
    m[0] = 0x7C00, m[1] = 0x03E0, m[2] = 0x001F, m[3] = 0;
  } else {
    m[0] = 0xFF0000, m[1] = 0x00FF00, m[2] = 0x0000FF, m[3] = 0;
  }
}

// ---------------------------------------------------------------------------
// Helpers: pixel views

static bool ViewOfUnprepared(Dc* dc, View* v) {
  if (dc->kind == DcKind::Surface) {
    *v = dc->surface;
    // The masks of a surface were stored at creation, but their shifts and widths are not filled
    // in yet; ViewOf does that on the copy.
    return v->bits != nullptr;
  }
  if (dc->kind == DcKind::Window) {
    *v = View{(BYTE*)dc->canvas.data(), dc->canvasW, dc->canvasH, dc->canvasW * 4, 32, false,
              {0x0000FF, 0x00FF00, 0xFF0000, 0xFF000000u}, nullptr, 0, {}, {}};
    return !dc->canvas.empty();
  }
  // Screen contexts and memory contexts without a real bitmap end up with no view, so drawing
  // calls have nothing to write to.
  Bitmap* b = dc->kind == DcKind::Memory ? BitmapOf(dc->bitmap) : nullptr;
  if (!b) return false;
  *v = View{b->bits.data(), b->width, std::abs(b->height), b->pitch, b->bitCount, b->height > 0,
            {b->masks[0], b->masks[1], b->masks[2], b->masks[3]}, b->colours.data(), (int)b->colours.size(), {}, {}};
  return true;
}

static void Prepare(View* v);

// The entry point for all pixel access. It returns false when the context has no pixels, and then
// the view must not be read, since it may be unset.
static bool ViewOf(Dc* dc, View* v) {
  if (!ViewOfUnprepared(dc, v)) return false;
  Prepare(v);
  return true;
}

static BYTE* Row(const View& v, int y) {
  // Callers count y from the top. In a bottom-up bitmap of height 4, y = 0 is the last stored row,
  // 3.
  int r = v.bottomUp ? v.height - 1 - y : y;
  return v.bits + (size_t)r * (size_t)v.pitch;
}

// Returns the pixel as stored: a palette index up to 8 bits, otherwise the packed channels. It
// does no bounds check, so x must already lie inside the view.
static DWORD ReadRaw(const View& v, const BYTE* row, int x) {
  switch (v.bitCount) {
    // The leftmost pixel is the highest bit. For x = 10 this reads byte 1 and shifts it by 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    // Even x sits in the high half of the byte, odd x in the low half.
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 8: return row[x];
    case 16: return (DWORD)row[2 * x] | ((DWORD)row[2 * x + 1] << 8);
    case 24: return (DWORD)row[3 * x] | ((DWORD)row[3 * x + 1] << 8) | ((DWORD)row[3 * x + 2] << 16);
    // memcpy because a caller's surface need not be aligned to 4 bytes.
    default: { DWORD d; memcpy(&d, row + 4 * x, 4); return d; }
  }
}

// Counterpart of ReadRaw with the same layout. Below 8 bits it has to read the byte, clear just
// this pixel's bits and put it back, or the neighbours in that byte would be lost.
static void WriteRaw(const View& v, BYTE* row, int x, DWORD p) {
  switch (v.bitCount) {
    case 1: row[x >> 3] = (BYTE)((row[x >> 3] & ~(0x80 >> (x & 7))) | ((p & 1) << (7 - (x & 7)))); break;
    case 4: {
      int s = (x & 1) ? 0 : 4;
      row[x >> 1] = (BYTE)((row[x >> 1] & ~(0xF << s)) | ((p & 0xF) << s));
      break;
    }
    case 8: row[x] = (BYTE)p; break;
    case 16: row[2 * x] = (BYTE)p, row[2 * x + 1] = (BYTE)(p >> 8); break;
    case 24: row[3 * x] = (BYTE)p, row[3 * x + 1] = (BYTE)(p >> 8), row[3 * x + 2] = (BYTE)(p >> 16); break;
    default: memcpy(row + 4 * x, &p, 4); break;
  }
}

static void Prepare(View* v) {
  for (int c = 0; c < 4; c++) {
    v->shift[c] = Shift(v->masks[c]);
    // Channels wider than 16 bits are treated as 16 wide, which keeps the shifts in Expand and
    // Pack within range.
    v->chanBits[c] = std::min(Bits(v->masks[c]), 16);
  }
}

// Channel c of a pixel widened to 8 bits; full scale maps to 255.
static DWORD Expand(DWORD p, const View& v, int c) {
  // Rounded results for widths 1 to 7, built on first use. Five bits with x = 16 give (16 * 255 +
  // 15) / 31 = 132, and x = 31 gives 255; a plain shift left would stop at 248.
  static BYTE table[9][256];
  static bool made = false;
  if (!made) {
    made = true;
    for (int b = 1; b < 8; b++)
      for (int x = 0; x < (1 << b); x++) table[b][x] = (BYTE)((x * 255 + ((1 << b) - 1) / 2) / ((1 << b) - 1));
  }
  int b = v.chanBits[c];
  if (!b) return 0;
  DWORD x = (p >> v.shift[c]) & ((1u << b) - 1);
  // Channels of 8 bits or more just drop their low bits: a 10-bit 1020 becomes 1020 >> 2 = 255.
  return b >= 8 ? x >> (b - 8) : table[b][x];
}

// Puts an 8-bit channel value into its place in the pixel. Narrow channels lose the low bits, so
// 132 in 5 bits becomes 132 >> 3 = 16, which Expand turns back into 132. A channel with no mask
// adds nothing.
static DWORD Pack(DWORD c8, const View& v, int c) {
  int b = v.chanBits[c];
  if (!b) return 0;
  DWORD x = b >= 8 ? c8 << (b - 8) : c8 >> (8 - b);
  return (x << v.shift[c]) & v.masks[c];
}

// Colour as 0xAARRGGBB.
static DWORD ReadArgb(const View& v, const BYTE* row, int x) {
  DWORD p = ReadRaw(v, row, x);
  if (v.bitCount <= 8) {
    // An index beyond the table, or a surface with no table at all, reads as opaque black.
    if ((int)p >= v.colourCount || !v.colours) return 0xFF000000u;
    const RGBQUAD& q = v.colours[p];
    return 0xFF000000u | ((DWORD)q.rgbRed << 16) | ((DWORD)q.rgbGreen << 8) | q.rgbBlue;
  }
  // Without an alpha mask the pixel counts as opaque. This is what makes an ordinary bitmap show
  // up when it is copied into a window canvas, where alpha 0 means not drawn.
  DWORD a = v.chanBits[3] ? Expand(p, v, 3) : 0xFF;
  return (a << 24) | (Expand(p, v, 0) << 16) | (Expand(p, v, 1) << 8) | Expand(p, v, 2);
}

// Finds the table entry with the smallest squared distance in red, green and blue. The first of
// equal matches wins, and an empty table gives 0. The start value only has to exceed the largest
// distance, 3 * 255 * 255 = 195075.
static DWORD NearestIndex(const View& v, DWORD argb) {
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < v.colourCount; i++) {
    const RGBQUAD& q = v.colours[i];
    int dr = q.rgbRed - (int)((argb >> 16) & 0xFF), dg = q.rgbGreen - (int)((argb >> 8) & 0xFF),
        db = q.rgbBlue - (int)(argb & 0xFF);
    int d = dr * dr + dg * dg + db * db;
    if (d < bestD) best = i, bestD = d;
  }
  return (DWORD)best;
}

// Converts the colour to the view's format and stores it. Indexed views search the whole table for
// each pixel, and an indexed view without a table gets index 0.
static void WriteArgb(const View& v, BYTE* row, int x, DWORD argb) {
  DWORD p;
  if (v.bitCount <= 8)
    p = v.colours ? NearestIndex(v, argb) : 0;
  else
    p = Pack((argb >> 16) & 0xFF, v, 0) | Pack((argb >> 8) & 0xFF, v, 1) | Pack(argb & 0xFF, v, 2) |
        Pack(argb >> 24, v, 3);
  WriteRaw(v, row, x, p);
}

// COLORREF keeps red in the lowest byte, so the channels swap ends: RGB(255, 0, 0) is 0x0000FF and
// becomes 0xFFFF0000. Alpha is set to 255 so that the pixel counts as drawn in a window canvas.
static DWORD ArgbOf(COLORREF c) {
  return 0xFF000000u | ((DWORD)GetRValue(c) << 16) | ((DWORD)GetGValue(c) << 8) | GetBValue(c);
}

// Fills the half-open box from l, t up to but not including r, b. Rectangles, FillRect and text
// all draw through it, so this is where they are clipped; v must be a view of dc.
static void FillView(Dc* dc, const View& v, int l, int t, int r, int b, DWORD argb) {
  l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, v.width), b = std::min(b, v.height);
  for (int y = t; y < b; y++) {
    BYTE* row = Row(v, y);
    for (int x = l; x < r; x++) WriteArgb(v, row, x, argb);
  }
  // A box clipped away entirely leaves the flag alone, so a window is not presented for drawing
  // that missed it.
  if (l < r && t < b) dc->drawn = true;
}

// ---------------------------------------------------------------------------
// Helpers: text

static int TextWidth(int length) { return length * kCellW * kFontScale; }

static void DrawGlyphs(Dc* dc, const View& v, int x0, int y0, const char* text, int length) {
  DWORD fg = ArgbOf(dc->textColour), bg = ArgbOf(dc->bkColour);
  // The background goes down first, over whole cells, because drawing it later would cover the
  // glyphs.
  if (dc->bkMode == OPAQUE)
    FillView(dc, v, x0, y0, x0 + TextWidth(length), y0 + kCellH * kFontScale, bg);
  for (int i = 0; i < length; i++) {
    int c = (unsigned char)text[i];
    // Anything outside the font, including control characters and bytes from 127 up, is drawn as a
    // question mark.
    if (c < kFirstGlyph || c >= kFirstGlyph + kGlyphCount) c = '?';
    const BYTE* g = kFont[c - kFirstGlyph];
    int cx = x0 + i * kCellW * kFontScale;
    for (int gy = 0; gy < kGlyphH; gy++)
      for (int gx = 0; gx < kGlyphW; gx++)
        if (g[gy] & (0x10 >> gx))
          FillView(dc, v, cx + gx * kFontScale, y0 + gy * kFontScale, cx + (gx + 1) * kFontScale,
                   y0 + (gy + 1) * kFontScale, fg);
  }
}

// A null text counts as empty and a negative length means the text ends at its zero byte.
// Otherwise the caller's length is used as given.
static int Length(const char* text, int length) { return !text ? 0 : length < 0 ? (int)strlen(text) : length; }

// ---------------------------------------------------------------------------
// Helpers: presenting a window canvas

// Blends the drawn pixels of the canvas over the window and presents it;
// the graphics side's state is left as it was.
static void PresentCanvas(Dc* dc) {
  // Looked up again because the window may have gone since GetDC. A missing or hidden window, an
  // untouched canvas or a failed context switch all mean the drawing is dropped.
  Win32Window* w = Win32_Lookup(dc->hwnd);
  if (!w || !w->visible || !dc->drawn || !Platform_MakeGLCurrent(dc->hwnd)) return;
  svgfx::Gpu().DrawOverlay(dc->canvas.data(), dc->canvasW, dc->canvasH);
  Win32_VideoPresent(dc->hwnd);
}

// ---------------------------------------------------------------------------
// Device contexts

HDC GetDC(HWND hwnd) {
  // Each call makes a context of its own. A window context starts with an empty canvas and not
  // with the window's current picture, so GetPixel on it sees only what was drawn through that
  // same context.
  Dc dc = {};
  if (!hwnd) {
    dc.kind = DcKind::Screen;
    return AddDc(std::move(dc));
  }
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w) return nullptr;
  dc.kind = DcKind::Window;
  dc.hwnd = hwnd;
  // At least 1 x 1, because an empty canvas would count as having no pixels.
  dc.canvasW = std::max(1, w->clientW);
  dc.canvasH = std::max(1, w->clientH);
  if (dc.canvasW > kMaxClientSide || dc.canvasH > kMaxClientSide) {
    fprintf(stderr, "GetDC: a %dx%d canvas is larger than a window can be\n", dc.canvasW, dc.canvasH);
    return nullptr;
  }
  // All zero means alpha 0 everywhere, so the parts that stay undrawn let the window show through.
  dc.canvas.assign((size_t)dc.canvasW * (size_t)dc.canvasH, 0);
  return AddDc(std::move(dc));
}

// Finds the context by its handle alone and ignores the window argument. Memory and surface
// contexts are refused; they end with DeleteDC.
int ReleaseDC(HWND, HDC hdc) {
  Dc* dc = FindDc(hdc);
  if (!dc || (dc->kind != DcKind::Window && dc->kind != DcKind::Screen)) return 0;
  // Presenting must come before the erase, which frees the canvas and leaves dc dangling.
  if (dc->kind == DcKind::Window) PresentCanvas(dc);
  G.dcs.erase((uintptr_t)hdc);
  return 1;
}

HDC CreateCompatibleDC(HDC) {
  Dc dc = {};
  // Has no pixels until a bitmap is selected; until then drawing calls change nothing.
  dc.kind = DcKind::Memory;
  return AddDc(std::move(dc));
}

HDC Platform_CreateSurfaceDC(void* bits, int width, int height, int pitch, int bitCount, DWORD rMask, DWORD gMask,
                             DWORD bMask, DWORD aMask) {
  bool okDepth = bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
  // The pitch must hold a full row: 10 pixels of 24 bits need 30 bytes. Rows are taken as top to
  // bottom.
  if (!bits || width <= 0 || height <= 0 || !okDepth || pitch < (width * bitCount + 7) / 8) return nullptr;
  Dc dc = {};
  dc.kind = DcKind::Surface;
  // The pixels stay the caller's and must remain valid until DeleteDC. No colour table is
  // attached, so on an 8-bit surface colours written by drawing calls all become index 0, while
  // blits between two such surfaces copy the indexes.
  dc.surface = View{(BYTE*)bits, width, height, pitch, bitCount, false, {rMask, gMask, bMask, aMask}, nullptr, 0, {}, {}};
  if (bitCount > 8 && !rMask && !gMask && !bMask) DefaultMasks(bitCount, dc.surface.masks);
  return AddDc(std::move(dc));
}

BOOL DeleteDC(HDC hdc) {
  Dc* dc = FindDc(hdc);
  // Window and screen contexts must go through ReleaseDC, since a window's drawing is presented
  // there. A bitmap still selected here survives, as the object table owns it.
  if (!dc || dc->kind == DcKind::Window || dc->kind == DcKind::Screen) return FALSE;
  G.dcs.erase((uintptr_t)hdc);
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  Dc* dc = FindDc(hdc);
  if (!dc) return 0;
  int w, h, bpp;
  // The desktop mode is the answer for window and screen contexts, and the fallback for a memory
  // context that has no bitmap.
  Platform_DesktopMode(&w, &h, &bpp);
  View v;
  if (dc->kind == DcKind::Memory || dc->kind == DcKind::Surface) {
    if (ViewOf(dc, &v)) w = v.width, h = v.height, bpp = v.bitCount;
  }
  switch (index) {
    case BITSPIXEL: return bpp;
    case PLANES: return 1;
    case HORZRES: return w;
    case VERTRES: return h;
    case LOGPIXELSX: case LOGPIXELSY: return 96;
    case VREFRESH: return 60;
    default: return 0;
  }
}

HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index >= kStockCount) return nullptr;
  return (HGDIOBJ)(kStockBase + 4 * (uintptr_t)index);
}

// Replaces the object of the same kind and returns the previous handle, which the caller keeps to
// put back later. The kind comes from the object itself.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  Dc* dc = FindDc(hdc);
  GdiObject* o = Object(object);
  if (!dc || !o) return nullptr;
  HGDIOBJ old = nullptr;
  switch (o->kind) {
    case ObjKind::Brush: old = dc->brush, dc->brush = object; break;
    case ObjKind::Pen: old = dc->pen, dc->pen = object; break;
    case ObjKind::Font: old = dc->font, dc->font = object; break;
    case ObjKind::Bitmap:
      if (dc->kind != DcKind::Memory) return nullptr;
      // The first selection reports the stock default bitmap instead of null. Null would look like
      // a failure, and the caller can select the returned handle again to detach its bitmap.
      old = dc->bitmap ? dc->bitmap : GetStockObject(kDefaultBitmap);
      dc->bitmap = object;
      break;
  }
  return old;
}

BOOL DeleteObject(HGDIOBJ object) {
  uintptr_t v = (uintptr_t)object;
  // Stock objects are shared by all contexts, so the call succeeds without removing anything.
  if (v >= kStockBase && v < kStockBase + 4 * kStockCount) return TRUE;
  auto it = G.objects.find(v);
  if (it == G.objects.end()) return FALSE;
  for (auto& kv : G.dcs)  // an object selected into a context cannot be deleted
    if (kv.second.bitmap == object || kv.second.brush == object || kv.second.pen == object) return FALSE;
  // Frees the pixels too, so the address that CreateDIBSection gave out is invalid from here on.
  G.objects.erase(it);
  return TRUE;
}

HBRUSH CreateSolidBrush(COLORREF colour) { return (HBRUSH)AddObject(GdiObject{ObjKind::Brush, colour, false, nullptr}); }

// The width is ignored: outlines are one pixel wide.
HPEN CreatePen(int style, int, COLORREF colour) {
  return (HPEN)AddObject(GdiObject{ObjKind::Pen, colour, style == 5 /* PS_NULL */, nullptr});
}

int SetBkMode(HDC hdc, int mode) {
  Dc* dc = FindDc(hdc);
  // 0 reports failure, which is distinct from both valid modes.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}

int GetBkMode(HDC hdc) {
  Dc* dc = FindDc(hdc);
  return dc ? dc->bkMode : 0;
}

COLORREF SetTextColor(HDC hdc, COLORREF colour) {
  Dc* dc = FindDc(hdc);
  if (!dc) return 0xFFFFFFFFu;
  COLORREF old = dc->textColour;
  dc->textColour = colour;
  return old;
}

COLORREF SetBkColor(HDC hdc, COLORREF colour) {
  Dc* dc = FindDc(hdc);
  if (!dc) return 0xFFFFFFFFu;
  COLORREF old = dc->bkColour;
  dc->bkColour = colour;
  return old;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  Dc* dc = FindDc(hdc);
  if (!dc) return FALSE;
  View v;
  if (!ViewOf(dc, &v)) return TRUE;  // the screen: nothing to draw on
  GdiObject* brush = Object(dc->brush);
  GdiObject* pen = Object(dc->pen);
  bool penOn = pen && !pen->null;
  // With a pen the fill shrinks by one pixel on each side to leave room for the outline. For 0, 0,
  // 10, 10 it covers 1 to 8 and the outline lies at 0 and 9; without a pen the fill covers 0 to 9.
  int inset = penOn ? 1 : 0;
  if (brush && !brush->null) FillView(dc, v, left + inset, top + inset, right - inset, bottom - inset, ArgbOf(brush->colour));
  if (penOn) {
    DWORD c = ArgbOf(pen->colour);
    FillView(dc, v, left, top, right, top + 1, c);
    FillView(dc, v, left, bottom - 1, right, bottom, c);
    FillView(dc, v, left, top, left + 1, bottom, c);
    FillView(dc, v, right - 1, top, right, bottom, c);
  }
  return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  Dc* dc = FindDc(hdc);
  GdiObject* b = Object(brush);
  if (!dc || !rect || !b) return 0;
  View v;
  // A null brush or a context without pixels draws nothing, yet the call still reports success.
  if (ViewOf(dc, &v) && !b->null) FillView(dc, v, rect->left, rect->top, rect->right, rect->bottom, ArgbOf(b->colour));
  return 1;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size) {
  if (!FindDc(hdc) || !size) return FALSE;
  // Line breaks count as ordinary characters here, so the height is that of one line.
  int n = Length(text, length);
  size->cx = TextWidth(n);
  size->cy = kCellH * kFontScale;
  return TRUE;
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
  Dc* dc = FindDc(hdc);
  if (!dc) return FALSE;
  View v;
  if (ViewOf(dc, &v)) DrawGlyphs(dc, v, x, y, text, Length(text, length));
  return TRUE;
}

// Splits the text into lines, measures them, then either reports the size or draws. Lines are not
// wrapped, and the text is clipped to the context's pixels but not to rect.
int DrawTextA(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format) {
  Dc* dc = FindDc(hdc);
  if (!dc || !rect) return 0;
  // One line per '\n' (single-line text keeps them as glyphs).
  std::vector<std::pair<const char*, int>> lines;
  int n = Length(text, length), start = 0;
  // Running up to i == n closes the last line, so empty text still yields one empty line and a
  // trailing line break adds one: "a\n" measures two lines, 32 pixels high.
  for (int i = 0; i <= n; i++)
    if (i == n || (!(format & DT_SINGLELINE) && text[i] == '\n')) lines.push_back({text + start, i - start}), start = i + 1;
  int lineH = kCellH * kFontScale, width = 0;
  for (auto& l : lines) width = std::max(width, TextWidth(l.second));
  int height = lineH * (int)lines.size();
  // Measuring only: the top left corner stays and nothing is drawn. "ab\nc" gives a width of 24
  // and a height of 32.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + width;
    rect->bottom = rect->top + height;
    return height;
  }
  int y = rect->top;
  // Placement treats all the lines as one block. The bottom flag is tested later and wins over
  // centring, just as right wins over centre for each line below.
  if (format & DT_VCENTER) y = (rect->top + rect->bottom - height) / 2;
  if (format & DT_BOTTOM) y = rect->bottom - height;
  View v;
  if (!ViewOf(dc, &v)) return height;
  for (auto& l : lines) {
    int w = TextWidth(l.second), x = rect->left;
    if (format & DT_CENTER) x = (rect->left + rect->right - w) / 2;
    if (format & DT_RIGHT) x = rect->right - w;
    DrawGlyphs(dc, v, x, y, l.first, l.second);
    y += lineH;
  }
  return height;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  Dc* dc = FindDc(hdc);
  View v;
  // ViewOf has to come before the range tests, since they read the view it fills.
  if (!dc || !ViewOf(dc, &v) || x < 0 || y < 0 || x >= v.width || y >= v.height) return 0xFFFFFFFFu;
  DWORD c = ReadArgb(v, Row(v, y), x);
  return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour) {
  Dc* dc = FindDc(hdc);
  View v;
  if (!dc || !ViewOf(dc, &v) || x < 0 || y < 0 || x >= v.width || y >= v.height) return 0xFFFFFFFFu;
  WriteArgb(v, Row(v, y), x, ArgbOf(colour));
  dc->drawn = true;
  // Returns the colour asked for, even where the format could only store a near match.
  return colour;
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  Dc* d = FindDc(dst);
  Dc* s = FindDc(src);
  View dv, sv;
  if (!d || !s || rop != SRCCOPY || !ViewOf(d, &dv) || !ViewOf(s, &sv)) return FALSE;
  // Clip against both views.
  if (x < 0) srcX -= x, width += x, x = 0;
  // Cutting off the top moves the source by the same amount: y = -3 with height 10 and srcY 0
  // becomes y = 0, height 7, srcY 3.
  if (y < 0) srcY -= y, height += y, y = 0;
  // The other way round, a start left of the source moves the target right: srcX = -2 skips two
  // target columns.
  if (srcX < 0) x -= srcX, width += srcX, srcX = 0;
  if (srcY < 0) y -= srcY, height += srcY, srcY = 0;
  width = std::min({width, dv.width - x, sv.width - srcX});
  height = std::min({height, dv.height - y, sv.height - srcY});
  // The sizes can be zero or negative after clipping. Nothing is left to copy then, which is not
  // an error.
  if (width <= 0 || height <= 0) return TRUE;
  // Rows can be copied as bytes only if both sides give a pixel value the same meaning. For 8 bits
  // that means the very same table, or none on either side; equal tables in two bitmaps still go
  // through colour matching. Below 8 bits a pixel may start inside a byte, so those are converted
  // one by one.
  bool same = dv.bitCount == sv.bitCount && dv.bitCount >= 8 &&
              (dv.bitCount == 8 ? dv.colours == sv.colours : !memcmp(dv.masks, sv.masks, sizeof dv.masks));
  for (int row = 0; row < height; row++) {
    if (same) {
      int bpp = dv.bitCount / 8;
      // memmove because source and target may overlap within a row when both contexts share a
      // bitmap.
      memmove(Row(dv, y + row) + (size_t)x * bpp, Row(sv, srcY + row) + (size_t)srcX * bpp, (size_t)width * bpp);
      continue;
    }
    BYTE* drow = Row(dv, y + row);
    const BYTE* srow = Row(sv, srcY + row);
    for (int col = 0; col < width; col++) WriteArgb(dv, drow, x + col, ReadArgb(sv, srow, srcX + col));
  }
  d->drawn = true;
  return TRUE;
}

// ---------------------------------------------------------------------------
// DIB sections

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) {
  // Cleared first, so the caller finds null after any of the failures below.
  if (bits) *bits = nullptr;
  if (!info) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int bc = h.biBitCount;
  bool depthOk = bc == 1 || bc == 4 || bc == 8 || bc == 16 || bc == 24 || bc == 32;
  bool compOk = h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && (bc == 16 || bc == 32));
  // Widened before negating, because the lowest 32-bit value has no positive counterpart.
  int64_t absH = h.biHeight < 0 ? -(int64_t)h.biHeight : h.biHeight;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || absH == 0 || !depthOk || !compOk) {
    fprintf(stderr, "CreateDIBSection: unsupported bitmap header\n");
    return nullptr;
  }
  // Rows are padded to whole 32-bit words: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8
  // words, 32 bytes.
  int64_t pitch = (((int64_t)h.biWidth * bc + 31) / 32) * 4;
  // The limits are checked in 64 bits before anything is narrowed, so the pitch is sure to fit an
  // int afterwards.
  if (h.biWidth > 65536 || absH > 65536 || pitch * absH > ((int64_t)1 << 30)) {
    fprintf(stderr, "CreateDIBSection: %dx%d bitmap is too large\n", (int)h.biWidth, (int)absH);
    return nullptr;
  }
  auto b = std::make_unique<Bitmap>();
  b->width = h.biWidth;
  b->height = h.biHeight;
  b->bitCount = bc;
  b->pitch = (int)pitch;
  DefaultMasks(bc, b->masks);
  // What follows the header depends on the format: three channel masks for BI_BITFIELDS, the
  // colour table for indexed bitmaps. The caller's memory must really hold them.
  const BYTE* after = (const BYTE*)info + h.biSize;
  if (h.biCompression == BI_BITFIELDS) memcpy(b->masks, after, 3 * sizeof(DWORD)), b->masks[3] = 0;
  if (bc <= 8) {
    size_t n = (size_t)1 << bc;
    // A count of zero or one above the maximum means a full table. With 4 bits and biClrUsed 5,
    // five entries are read and the other 11 stay black.
    size_t used = h.biClrUsed && h.biClrUsed < n ? h.biClrUsed : n;
    b->colours.assign(n, RGBQUAD{0, 0, 0, 0});
    // With any other usage the table stays black until SetDIBColorTable fills it.
    if (usage == DIB_RGB_COLORS) memcpy(b->colours.data(), after, used * sizeof(RGBQUAD));
  }
  b->bits.assign((size_t)(pitch * absH), 0);
  // The caller may write pixels through this address directly. It stays valid until DeleteObject,
  // because the buffer is not resized and moving the unique_ptr does not move it.
  if (bits) *bits = b->bits.data();
  GdiObject o{ObjKind::Bitmap, 0, false, std::move(b)};
  return (HBITMAP)AddObject(std::move(o));
}

// Answers for bitmaps only. The size of the caller's buffer picks the result: a full DIBSECTION if
// it fits, otherwise just the BITMAP, and the return value tells how many bytes were written.
int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
  Bitmap* b = BitmapOf(object);
  if (!b || !out || size < (int)sizeof(BITMAP)) return 0;
  BITMAP bm = {0, b->width, std::abs(b->height), b->pitch, 1, (WORD)b->bitCount, b->bits.data()};
  if (size < (int)sizeof(DIBSECTION)) {
    memcpy(out, &bm, sizeof bm);
    return (int)sizeof(BITMAP);
  }
  DIBSECTION ds = {};
  ds.dsBm = bm;
  ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
  ds.dsBmih.biWidth = b->width;
  // Keeps the sign, so a caller can tell a top-down bitmap from a bottom-up one; bmHeight above
  // has lost it.
  ds.dsBmih.biHeight = b->height;
  ds.dsBmih.biPlanes = 1;
  ds.dsBmih.biBitCount = (WORD)b->bitCount;
  // 16 and 32-bit bitmaps are reported with masks even if they were created as BI_RGB, so a caller
  // can rely on dsBitfields for the layout.
  ds.dsBmih.biCompression = (b->bitCount == 16 || b->bitCount == 32) ? BI_BITFIELDS : BI_RGB;
  ds.dsBmih.biSizeImage = (DWORD)b->bits.size();
  ds.dsBmih.biClrUsed = (DWORD)b->colours.size();
  memcpy(ds.dsBitfields, b->masks, sizeof ds.dsBitfields);
  memcpy(out, &ds, sizeof ds);
  return (int)sizeof(DIBSECTION);
}

UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colours) {
  Dc* dc = FindDc(hdc);
  Bitmap* b = dc ? BitmapOf(dc->bitmap) : nullptr;
  // Also covers bitmaps above 8 bits: their table is empty, so even a start of 0 is out of range.
  if (!b || !colours || start >= b->colours.size()) return 0;
  // The count is cut at the end of the table: start 250 and count 20 in a table of 256 give 6.
  UINT n = std::min<UINT>(count, (UINT)b->colours.size() - start);
  memcpy(colours, b->colours.data() + start, n * sizeof(RGBQUAD));
  return n;
}

UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colours) {
  Dc* dc = FindDc(hdc);
  Bitmap* b = dc ? BitmapOf(dc->bitmap) : nullptr;
  if (!b || !colours || start >= b->colours.size()) return 0;
  UINT n = std::min<UINT>(count, (UINT)b->colours.size() - start);
  // Only the table changes. The pixels keep their indexes and so take on the new colours the next
  // time they are read.
  memcpy(b->colours.data() + start, colours, n * sizeof(RGBQUAD));
  return n;
}
