// Pixel-format helpers of the graphics objects: sizes of formats and thin
// wrappers over the pixel converters (rows through A8R8G8B8, DXT blocks).
#include <algorithm>
#include <cstring>

#include "platform/gfx_internal.h"
#include "platform/pixel_format.h"

namespace svgfx {

// ---------------------------------------------------------------- formats

bool FormatIsDxt(const DDPIXELFORMAT& pf) {
  // The dwFourCC field only counts when DDPF_FOURCC is set, so the flag is tested before the code
  // is compared.
  if (!(pf.dwFlags & DDPF_FOURCC)) return false;
  return pf.dwFourCC == FOURCC_DXT1 || pf.dwFourCC == FOURCC_DXT2 || pf.dwFourCC == FOURCC_DXT3 ||
         pf.dwFourCC == FOURCC_DXT4 || pf.dwFourCC == FOURCC_DXT5;
}

// Any code but DXT1 yields 16 here, so callers need to have established with FormatIsDxt that the
// format is a block one.
int DxtBlockBytes(const DDPIXELFORMAT& pf) { return pf.dwFourCC == FOURCC_DXT1 ? 8 : 16; }

int FormatBytesPerPixel(const DDPIXELFORMAT& pf) {
  // Zero means no whole byte count per pixel exists; sizes then come from DxtBlockBytes per 4x4
  // block.
  if (FormatIsDxt(pf)) return 0;
  if (pf.dwFlags & DDPF_FOURCC) {
    if (pf.dwFourCC == MAKEFOURCC('0', '8', '8', '8')) return 3;
    return 2;  // packed YUV
  }
  if (pf.dwFlags & DDPF_PALETTEINDEXED8) return 1;
  if (pf.dwFlags & (DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXED2 | DDPF_PALETTEINDEXED1)) return 1;
  if (pf.dwFlags & DDPF_ZBUFFER) return (int)((pf.dwZBufferBitDepth + pf.dwStencilBitDepth + 7) / 8);
  DWORD bits = pf.dwRGBBitCount;
  // A missing bit count is taken as 32, giving 4 bytes; odd depths round up, so 15 bits give (15 +
  // 7) / 8 = 2.
  if (!bits) bits = 32;
  return (int)((bits + 7) / 8);
}

DDPIXELFORMAT DisplayFormat(int bpp) {
  if (bpp == 16) return MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F, 0);
  if (bpp == 24) return MakeRgbFormat(24, 0xFF0000, 0xFF00, 0xFF, 0);
  // Any depth other than 16 or 24 ends up as 32-bit without alpha.
  return MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0);
}

// ---------------------------------------------------------------- rows

// Palette entries as the A8R8G8B8 table the converters take.
static const DWORD* PaletteTable(const PALETTEENTRY* pal, DWORD* table) {
  // Null is passed on so that the converters see a missing palette and read it as black. Otherwise
  // all 256 entries are read, even for a 4-bit format, and the result points into the caller's
  // table.
  if (!pal) return nullptr;
  for (int i = 0; i < 256; i++) table[i] = RGBA_MAKE(pal[i].peRed, pal[i].peGreen, pal[i].peBlue, 0xFF);
  return table;
}

void RowToArgb(const DDPIXELFORMAT& pf, const BYTE* src, DWORD* dst, int width, const PALETTEENTRY* pal) {
  PixelFormat f;
  if (pf.dwFlags & DDPF_FOURCC && pf.dwFourCC == MAKEFOURCC('0', '8', '8', '8')) {
    // Blue is stored first: bytes 10 20 30 (hex) become 0xFF302010.
    for (int x = 0; x < width; x++) dst[x] = RGBA_MAKE(src[x * 3 + 2], src[x * 3 + 1], src[x * 3], 0xFF);
    return;
  }
  if (!PixelFormatFromDD(pf, &f) || PixelIsBlock(f)) {
    // Formats that cannot be read by row still leave dst defined, as transparent black.
    memset(dst, 0, sizeof(DWORD) * (size_t)width);
    return;
  }
  DWORD table[256];
  PixelRowToARGB(f, src, 0, width, PaletteTable(pal, table), dst);
}

void RowFromArgb(const DDPIXELFORMAT& pf, const DWORD* src, BYTE* dst, int width, const PALETTEENTRY* pal) {
  PixelFormat f;
  if (pf.dwFlags & DDPF_FOURCC && pf.dwFourCC == MAKEFOURCC('0', '8', '8', '8')) {
    for (int x = 0; x < width; x++) {
      dst[x * 3] = (BYTE)RGBA_GETBLUE(src[x]);
      dst[x * 3 + 1] = (BYTE)RGBA_GETGREEN(src[x]);
      dst[x * 3 + 2] = (BYTE)RGBA_GETRED(src[x]);
    }
    return;
  }
  // Unlike RowToArgb, this leaves dst untouched for a format it cannot write.
  if (!PixelFormatFromDD(pf, &f) || PixelIsBlock(f)) return;
  DWORD table[256];
  PixelRowFromARGB(f, src, width, PaletteTable(pal, table), dst, 0);
}

// ---------------------------------------------------------------- DXT

static PixelKind DxtKind(const DDPIXELFORMAT& pf) {
  switch (pf.dwFourCC) {
    case FOURCC_DXT1: return PIXEL_DXT1;
    case FOURCC_DXT2: return PIXEL_DXT2;
    case FOURCC_DXT3: return PIXEL_DXT3;
    case FOURCC_DXT4: return PIXEL_DXT4;
    default: return PIXEL_DXT5;
  }
}

void DxtDecode(const DDPIXELFORMAT& pf, const BYTE* blocks, int width, int height, DWORD* argb, int argbPitch) {
  // Partial blocks count as whole: width 5 gives 2 blocks, a 16-byte row in DXT1.
  int bw = std::max(1, (width + 3) / 4);
  // argbPitch is in pixels, whereas DxtDecodeImage takes bytes, hence the factor of 4.
  DxtDecodeImage(DxtKind(pf), blocks, bw * DxtBlockBytes(pf), width, height, argb, argbPitch * 4);
}

void DxtEncode(const DDPIXELFORMAT& pf, const DWORD* argb, int argbPitch, int width, int height, BYTE* blocks) {
  int bw = std::max(1, (width + 3) / 4);
  // The alpha cut stays at its default of 128, so DXT1 texels with lower alpha become transparent.
  DxtEncodeImage(DxtKind(pf), argb, argbPitch * 4, width, height, blocks, bw * DxtBlockBytes(pf));
}

}  // namespace svgfx
