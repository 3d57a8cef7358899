// BMP images, plain or run-length encoded, into DIB sections (LoadImage,
// LoadBitmap). Every header field
// is checked against the size of the data before anything is read.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/win32_internal.h"

// ---------------------------------------------------------------------------
// Constants

static const DWORD kCoreHeader = 12;     // OS/2 header: 16-bit sizes, 3-byte colours
static const DWORD kInfoHeader = 40;
static const DWORD kLargestHeader = 124;
static const int64_t kMaxSide = 32768;
static const int64_t kMaxBytes = (int64_t)1 << 30;
// Largest image decoded: 4096 x 4096, twice the side of the largest texture
// the readers make, so that any source can still be shrunk to any texture
// while the image and its 24-bit working copy stay near 100 MB. A header
// that declares more (a few bytes of run-length data can) is refused before
// anything is allocated.
static const int64_t kMaxPixels = (int64_t)1 << 24;

// ---------------------------------------------------------------------------
// Helpers

static DWORD U32(const BYTE* p) { return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24); }
static WORD U16(const BYTE* p) { return (WORD)(p[0] | (p[1] << 8)); }

// Why the last image could not be loaded.
static char gImageFailure[160] = "";

static HBITMAP Fail(const char* what, const char* why) {
  snprintf(gImageFailure, sizeof gImageFailure, "%s", why);
  fprintf(stderr, "LoadImage: %s: %s\n", what, why);
  return nullptr;
}

struct Header {
  int64_t width, height;  // height negative for top-down
  int bitCount;
  DWORD compression;
  DWORD masks[3];
  int64_t colourCount;
  DWORD colourSize;   // 4, or 3 for the OS/2 header
  int64_t headerEnd;  // after header and masks
};

static bool ParseHeader(const BYTE* d, size_t size, size_t at, Header* h, const char** why) {
  if (at + 4 > size) return *why = "truncated header", false;
  DWORD hs = U32(d + at);
  if (hs != kCoreHeader && (hs < kInfoHeader || hs > kLargestHeader)) return *why = "unknown header size", false;
  if (at + hs > size) return *why = "truncated header", false;
  const BYTE* p = d + at;
  if (hs == kCoreHeader) {
    h->width = U16(p + 4);
    h->height = U16(p + 6);
    if (U16(p + 8) != 1) return *why = "planes is not 1", false;
    h->bitCount = U16(p + 10);
    h->compression = BI_RGB;
    h->colourCount = 0;
    h->colourSize = 3;
  } else {
    h->width = (int32_t)U32(p + 4);
    h->height = (int32_t)U32(p + 8);
    if (U16(p + 12) != 1) return *why = "planes is not 1", false;
    h->bitCount = U16(p + 14);
    h->compression = U32(p + 16);
    h->colourCount = U32(p + 32);
    h->colourSize = 4;
  }
  h->headerEnd = (int64_t)at + hs;
  int bc = h->bitCount;
  if (bc != 1 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32) return *why = "unsupported bit count", false;
  bool rle = (h->compression == BI_RLE8 && bc == 8) || (h->compression == BI_RLE4 && bc == 4);
  if (h->compression != BI_RGB && !rle && !(h->compression == BI_BITFIELDS && (bc == 16 || bc == 32)))
    return *why = "unsupported compression", false;
  if (h->width <= 0 || h->height == 0 || h->width > kMaxSide || h->height > kMaxSide || h->height < -kMaxSide)
    return *why = "bad width or height", false;
  if (rle && h->height < 0) return *why = "run-length encoded bitmaps cannot be top-down", false;
  h->masks[0] = h->masks[1] = h->masks[2] = 0;
  if (h->compression == BI_BITFIELDS) {
    int64_t maskAt = hs >= 52 ? (int64_t)at + 40 : h->headerEnd;  // inside larger headers
    if (maskAt + 12 > (int64_t)size) return *why = "truncated colour masks", false;
    for (int i = 0; i < 3; i++) h->masks[i] = U32(d + maskAt + 4 * i);
    if (!h->masks[0] || !h->masks[1] || !h->masks[2]) return *why = "empty colour mask", false;
    if (hs < 52) h->headerEnd += 12;
  }
  int64_t full = bc <= 8 ? (int64_t)1 << bc : 0;
  if (bc <= 8) {
    if (h->colourCount == 0) h->colourCount = full;
    if (h->colourCount > full) return *why = "more colours than the bit count allows", false;
  }
  return true;
}

// Run-length encoded 4- and 8-bit pixels (bottom row first) into rows of
// `pitch` bytes. Runs are clipped at the row end; a delta or a row past the
// image ends the decode; pixels never written stay index 0. Every read is
// checked against the data end, which also ends the decode.
static void DecodeRle(const BYTE* d, size_t size, int bits, int64_t width, int64_t rows, int64_t pitch, BYTE* out) {
  auto put = [&](int64_t x, int64_t y, int index) {
    if (x < 0 || x >= width || y < 0 || y >= rows) return;
    BYTE* row = out + y * pitch;
    if (bits == 8) {
      row[x] = (BYTE)index;
    } else {
      BYTE& b = row[x >> 1];
      b = (x & 1) ? (BYTE)((b & 0xF0) | (index & 15)) : (BYTE)((b & 0x0F) | (index & 15) << 4);
    }
  };
  size_t at = 0;
  int64_t x = 0, y = 0;
  while (at + 2 <= size && y < rows) {
    int count = d[at], value = d[at + 1];
    at += 2;
    if (count > 0) {
      for (int i = 0; i < count; i++, x++)
        put(x, y, bits == 8 ? value : (i & 1) ? value & 15 : value >> 4);
    } else if (value == 0) {
      x = 0, y++;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      if (at + 2 > size) return;
      x += d[at], y += d[at + 1];
      at += 2;
    } else {
      size_t bytes = bits == 8 ? (size_t)value : ((size_t)value + 1) / 2;
      if (at + bytes > size) return;
      for (int i = 0; i < value; i++, x++)
        put(x, y, bits == 8 ? d[at + i] : (i & 1) ? d[at + i / 2] & 15 : d[at + i / 2] >> 4);
      at += (bytes + 1) & ~(size_t)1;  // absolute runs are padded to 16 bits
    }
  }
}

static HBITMAP Decode(const BYTE* d, size_t size, const char* what) {
  if (!d || size < 16) return Fail(what, "too short for a bitmap");
  size_t at = 0;
  bool fileHeader = d[0] == 'B' && d[1] == 'M';
  if (fileHeader) at = sizeof(BITMAPFILEHEADER);
  Header h;
  const char* why = nullptr;
  if (!ParseHeader(d, size, at, &h, &why)) return Fail(what, why);
  // Deeper images may carry an optional table; the file header's offset skips it.
  int64_t tableBytes = h.bitCount <= 8 ? h.colourCount * h.colourSize : fileHeader ? 0 : h.colourCount * 4;
  int64_t tableEnd = h.headerEnd + tableBytes;
  if (tableEnd > (int64_t)size) return Fail(what, "truncated colour table");
  int64_t offset = fileHeader ? (int64_t)U32(d + 10) : tableEnd;
  if (offset < h.headerEnd || offset > (int64_t)size) return Fail(what, "pixel offset outside the file");
  int64_t rows = h.height < 0 ? -h.height : h.height;
  int64_t pitch = ((h.width * h.bitCount + 31) / 32) * 4;
  int64_t rowBytes = (h.width * h.bitCount + 7) / 8;
  if (pitch * rows > kMaxBytes || h.width * rows > kMaxPixels) return Fail(what, "image too large");
  bool rle = h.compression == BI_RLE4 || h.compression == BI_RLE8;
  // The last row may lack its padding; every pixel must be present.
  if (!rle && offset + pitch * (rows - 1) + rowBytes > (int64_t)size) return Fail(what, "truncated pixel data");

  std::vector<BYTE> infoBytes(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  BITMAPINFO* info = (BITMAPINFO*)infoBytes.data();
  BITMAPINFOHEADER& ih = info->bmiHeader;
  ih.biSize = sizeof(BITMAPINFOHEADER);
  ih.biWidth = (LONG)h.width;
  ih.biHeight = (LONG)rows;  // always bottom-up, as readers of these bitmaps expect
  ih.biPlanes = 1;
  ih.biBitCount = (WORD)h.bitCount;
  ih.biCompression = rle ? BI_RGB : h.compression;
  ih.biClrUsed = h.bitCount <= 8 ? (DWORD)h.colourCount : 0;
  BYTE* after = infoBytes.data() + sizeof(BITMAPINFOHEADER);
  if (h.compression == BI_BITFIELDS) memcpy(after, h.masks, sizeof h.masks);
  if (h.bitCount <= 8) {
    for (int64_t i = 0; i < h.colourCount; i++) {
      const BYTE* c = d + h.headerEnd + i * h.colourSize;
      info->bmiColors[i] = RGBQUAD{c[0], c[1], c[2], 0};
    }
  }
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp) return Fail(what, "cannot create the DIB section");
  BYTE* out = (BYTE*)bits;
  if (rle) {
    memset(out, 0, (size_t)(pitch * rows));
    DecodeRle(d + offset, size - (size_t)offset, h.bitCount, h.width, rows, pitch, out);
    return bmp;
  }
  for (int64_t r = 0; r < rows; r++) {
    int64_t srcRow = h.height < 0 ? rows - 1 - r : r;  // top-down files are turned over
    const BYTE* src = d + offset + srcRow * pitch;
    int64_t n = std::min<int64_t>(pitch, (int64_t)size - (offset + srcRow * pitch));
    memcpy(out + r * pitch, src, (size_t)n);
  }
  return bmp;
}

static bool ReadFile(const char* path, std::vector<BYTE>* data) {
  FILE* f = Platform_fopen(path, "rb");
  if (!f) {
    snprintf(gImageFailure, sizeof gImageFailure, "%s", Platform_OpenFailure(errno));
    return false;
  }
  bool ok = fseek(f, 0, SEEK_END) == 0;
  long n = ok ? ftell(f) : -1;
  ok = ok && n >= 0 && n <= kMaxBytes && fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    data->resize((size_t)n);
    ok = n == 0 || fread(data->data(), 1, (size_t)n, f) == (size_t)n;
  }
  fclose(f);
  if (!ok) snprintf(gImageFailure, sizeof gImageFailure, "%s", "cannot be read whole");
  return ok;
}

// ---------------------------------------------------------------------------
// Public functions

const char* Platform_LastImageFailure(void) { return gImageFailure; }

HBITMAP Win32_LoadBmpFromMemory(const void* data, size_t size, const char* what) {
  return Decode((const BYTE*)data, size, what ? what : "bitmap");
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int, int, UINT flags) {
  if (!name) {
    fprintf(stderr, "LoadImage: no name\n");
    return nullptr;
  }
  if (type == IMAGE_ICON) return (HANDLE)LoadIconA(instance, name);
  if (type != IMAGE_BITMAP) {
    fprintf(stderr, "LoadImage: image type %u is not supported\n", type);
    return nullptr;
  }
  std::string label = IS_INTRESOURCE(name) ? "#" + std::to_string((uintptr_t)name) : std::string(name);
  if (flags & LR_LOADFROMFILE) {
    std::vector<BYTE> data;
    if (!ReadFile(name, &data)) {
      fprintf(stderr, "LoadImage: cannot read \"%s\"\n", name);
      return nullptr;
    }
    return (HANDLE)Decode(data.data(), data.size(), label.c_str());
  }
  HRSRC res = FindResourceA(instance, name, RT_BITMAP);
  if (!res) return nullptr;  // FindResource has said why
  HGLOBAL g = LoadResource(instance, res);
  return (HANDLE)Decode((const BYTE*)LockResource(g), SizeofResource(instance, res), label.c_str());
}

HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
  return (HBITMAP)LoadImageA(instance, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
}
