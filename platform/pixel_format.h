// Pixel formats of surfaces and the conversions between them.
//
// A PixelFormat is decoded once from a DDPIXELFORMAT (bytes per pixel,
// shift and width of each channel, palette, luminance, alpha-only or DXT
// block kind) and then drives row and rectangle conversions through
// 32-bit A8R8G8B8, with direct paths for the common pairs. Lossless
// conversions round-trip exactly: an n-bit channel widens to 8 bits by bit
// replication and narrows by rounding. DXT1 (with and without 1-bit alpha),
// DXT2/3 (explicit 4-bit alpha) and DXT4/5 (interpolated alpha) blocks are
// decoded and encoded here too; DXT2/4 colours are kept premultiplied as
// stored.
//
// Used by the surface layer for Blt (copy, stretch, colour fill,
// conversion), Lock/Unlock staging, GetDC/BitBlt and texture upload.
// Stateless and thread-safe apart from per-thread scratch rows.
//
//   MakeRgbFormat       the DDPIXELFORMAT of an RGB format from its masks
//   PixelFormatFromDD   decode a DDPIXELFORMAT (false when unsupported)
//   PixelFormatA8R8G8B8 the 32-bit ARGB descriptor
//   PixelSurfaceSize    bytes and pitch of a tightly packed level
//   PixelPack/Unpack    one ARGB colour to/from a raw pixel value
//   PixelRowToARGB / PixelRowFromARGB   one row of a non-block format
//   PixelCopyRect       same-size copy with conversion (block formats too)
//   PixelStretchRect    nearest-neighbour stretch with conversion
//   PixelFillRect       colour fill of a rectangle
//   Dxt{Decode,Encode}{Block,Image}     block codecs
#pragma once

#include "platform/ddpixelformat.h"
#include "platform/types.h"

enum PixelKind {
  PIXEL_UNKNOWN = 0,
  PIXEL_RGB,        // masked R, G, B and optional A, 1 to 4 bytes
  PIXEL_LUMINANCE,  // masked L and optional A; L goes to R, G and B
  PIXEL_ALPHA,      // alpha only; colour reads as black
  PIXEL_PAL8,       // 8-bit palette index
  PIXEL_PAL4,       // 4-bit palette index, high nibble is the left pixel
  PIXEL_DXT1,
  PIXEL_DXT2,
  PIXEL_DXT3,
  PIXEL_DXT4,
  PIXEL_DXT5,
};

// Formats with a dedicated conversion path.
enum PixelFast {
  FAST_NONE = 0,
  FAST_A8R8G8B8,
  FAST_X8R8G8B8,
  FAST_R8G8B8,
  FAST_R5G6B5,
  FAST_X1R5G5B5,
  FAST_A1R5G5B5,
  FAST_A4R4G4B4,
  FAST_R3G3B2,
  FAST_L8,
  FAST_A8,
};

// Channel order in the shift/bits arrays.
enum { CH_R = 0, CH_G = 1, CH_B = 2, CH_A = 3 };

struct PixelFormat {
  PixelKind kind;
  PixelFast fast;
  int bitsPerPixel;   // 4, 8, 16, 24, 32; DXT: 4 (DXT1) or 8 bits per texel
  int bytesPerPixel;  // 0 for PAL4 and block formats
  int blockBytes;     // 8 (DXT1) or 16 (DXT2-5); 0 otherwise
  int shift[4];       // of each channel; for luminance R holds L
  int bits[4];        // width of each channel, 0 when absent
  bool hasAlpha;
};

DDPIXELFORMAT MakeRgbFormat(DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a = 0);
bool PixelFormatFromDD(const DDPIXELFORMAT& dd, PixelFormat* out);
PixelFormat PixelFormatA8R8G8B8();
inline bool PixelIsBlock(const PixelFormat& f) { return f.blockBytes != 0; }

// Row pitch (bytes per row, or per row of 4x4 blocks) and total size of a
// tightly packed width x height image in this format.
int PixelPitch(const PixelFormat& f, int width);
size_t PixelImageSize(const PixelFormat& f, int width, int height);

// Unused bits are written as zeros, except X8R8G8B8's top byte (0xFF).
//
// A raw pixel value of a non-block format (low bytesPerPixel bytes, or the
// index for palettised formats) to and from A8R8G8B8. Packing into a
// palettised format picks the nearest palette entry. For block formats the
// value is taken as A8R8G8B8.
DWORD PixelUnpack(const PixelFormat& f, DWORD raw, const DWORD* palette);
DWORD PixelPack(const PixelFormat& f, DWORD argb, const DWORD* palette);

// `count` pixels of a row, starting at pixel x0 of the row that `src` /
// `dst` points to, to or from A8R8G8B8. Not for block formats. The palette is 16 or
// 256 A8R8G8B8 entries; a palettised format without one reads as black.
void PixelRowToARGB(const PixelFormat& f, const void* src, int x0, int count, const DWORD* palette,
                    DWORD* dst);
void PixelRowFromARGB(const PixelFormat& f, const DWORD* src, int count, const DWORD* palette, void* dst,
                      int x0);

// A view of surface memory for the rectangle operations.
struct PixelSurface {
  void* bits;
  int pitch;  // bytes per row (per block row for DXT)
  int width, height;
  PixelFormat format;
  const DWORD* palette;  // A8R8G8B8 entries for palettised formats, else null
};

// Copies srcRect of src to dst at (dx, dy), converting formats. Rectangles
// are clipped to both surfaces; src and dst may be the same surface with
// overlapping rectangles. Palettised to palettised copies the indices. A block-format destination needs the
// target rectangle on the 4x4 grid (or reaching the surface's right and
// bottom edges); returns false otherwise or for unsupported formats.
bool PixelCopyRect(const PixelSurface& src, const RECT& srcRect, const PixelSurface& dst, int dx, int dy);

// Nearest-neighbour stretch of srcRect onto dstRect (each sampled at pixel
// centres), converting formats; same block-grid rule as PixelCopyRect.
bool PixelStretchRect(const PixelSurface& src, const RECT& srcRect, const PixelSurface& dst,
                      const RECT& dstRect);

// Fills a rectangle with a raw pixel value of the destination's format
// (A8R8G8B8 for block formats).
bool PixelFillRect(const PixelSurface& dst, const RECT& rect, DWORD raw);

// DXT codecs. `kind` is one of PIXEL_DXT1..PIXEL_DXT5. For DXT1,
// `alphaCut` selects the transparent mode for texels with alpha below it
// (0 = always opaque blocks).
void DxtDecodeBlock(PixelKind kind, const BYTE* block, DWORD out[16]);
void DxtEncodeBlock(PixelKind kind, const DWORD in[16], BYTE* block, int alphaCut = 128);
// Whole images of any size: blocks past the edge are decoded and dropped,
// or encoded from the edge texels repeated.
void DxtDecodeImage(PixelKind kind, const void* blocks, int blockPitch, int width, int height, DWORD* dst,
                    int dstPitch);
void DxtEncodeImage(PixelKind kind, const DWORD* src, int srcPitch, int width, int height, void* blocks,
                    int blockPitch, int alphaCut = 128);
