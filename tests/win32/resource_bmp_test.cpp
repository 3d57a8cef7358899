// Embedded and added resources by type and name in any case; BMP loading
// from resources and files into DIB sections; a fuzz run over mutated files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "platform/win32_internal.h"

namespace {

// A BMP file (with its 14-byte header) of the given depth; pixel (x, y)
// from the top gets index (x + 2y) for palettised depths, or colour
// (x*10, y*20, 77) for 24 bits. Rows bottom-up, padded to 4 bytes.
std::vector<BYTE> MakeBmp(int width, int height, int bits, bool topDown = false) {
  int colours = bits <= 8 ? 1 << bits : 0;
  int pitch = ((width * bits + 31) / 32) * 4;
  DWORD offset = 14 + 40 + 4 * colours;
  std::vector<BYTE> f(offset + (size_t)pitch * height, 0);
  auto put32 = [&](size_t at, DWORD v) { memcpy(&f[at], &v, 4); };
  auto put16 = [&](size_t at, WORD v) { memcpy(&f[at], &v, 2); };
  f[0] = 'B', f[1] = 'M';
  put32(2, (DWORD)f.size());
  put32(10, offset);
  put32(14, 40);
  put32(18, (DWORD)width);
  put32(22, (DWORD)(topDown ? -height : height));
  put16(26, 1);
  put16(28, (WORD)bits);
  put32(34, (DWORD)(pitch * height));
  put32(46, (DWORD)colours);
  for (int i = 0; i < colours; i++) {  // blue, green, red, 0
    f[54 + 4 * i] = (BYTE)(i * 3);
    f[54 + 4 * i + 1] = (BYTE)(255 - i);
    f[54 + 4 * i + 2] = (BYTE)i;
  }
  for (int y = 0; y < height; y++) {
    int fileRow = topDown ? y : height - 1 - y;
    BYTE* row = &f[offset + (size_t)fileRow * pitch];
    for (int x = 0; x < width; x++) {
      int index = (x + 2 * y) % (colours ? colours : 1);
      if (bits == 24) {
        row[3 * x] = 77, row[3 * x + 1] = (BYTE)(y * 20), row[3 * x + 2] = (BYTE)(x * 10);
      } else if (bits == 8) {
        row[x] = (BYTE)index;
      } else if (bits == 4) {
        row[x / 2] |= (BYTE)(x % 2 ? index : index << 4);
      }
    }
  }
  return f;
}

// The palettised picture of MakeBmp(width, height, bits) as a run-length
// encoded file (bits 4 or 8): each row starts with an absolute run of up
// to five pixels, continues with encoded runs of one or two pixels, and
// ends with an end-of-line; the file ends with end-of-bitmap.
// An 8-bit run-length encoded file of one colour whose data is only its
// end mark: 66 bytes for any declared size.
std::vector<BYTE> MakeRleBomb(int width, int height) {
  std::vector<BYTE> f(14 + 40 + 4, 0);
  auto put32 = [&](size_t at, DWORD v) { memcpy(&f[at], &v, 4); };
  f[0] = 'B', f[1] = 'M';
  put32(10, (DWORD)f.size());
  put32(14, 40);
  put32(18, (DWORD)width);
  put32(22, (DWORD)height);
  f[26] = 1, f[28] = 8;
  put32(30, BI_RLE8);
  put32(46, 1);  // one colour
  for (BYTE b : {0, 0, 0, 0, 0, 0, 0, 1}) f.push_back(b);  // row ends, then the bitmap's end
  put32(2, (DWORD)f.size());
  return f;
}

std::vector<BYTE> MakeRleBmp(int width, int height, int bits) {
  std::vector<BYTE> plain = MakeBmp(width, height, bits);
  DWORD offset;
  memcpy(&offset, &plain[10], 4);
  std::vector<BYTE> f(plain.begin(), plain.begin() + offset);
  int colours = 1 << bits;
  auto index = [&](int x, int y) { return (x + 2 * y) % colours; };
  for (int fileRow = 0; fileRow < height; fileRow++) {
    int y = height - 1 - fileRow;
    int x = 0, lead = width >= 3 ? std::min(width, 5) : 0;
    if (lead) {
      f.push_back(0), f.push_back((BYTE)lead);
      size_t bytes = bits == 8 ? lead : (lead + 1) / 2;
      for (size_t i = 0; i < bytes; i++) {
        int a = bits == 8 ? index((int)i, y) : index(2 * (int)i, y) << 4 | (2 * (int)i + 1 < lead ? index(2 * (int)i + 1, y) : 0);
        f.push_back((BYTE)a);
      }
      if (bytes & 1) f.push_back(0);
      x = lead;
    }
    for (; x < width;) {
      int n = bits == 4 && x + 1 < width ? 2 : 1;  // a 4-bit run alternates its two nibbles
      f.push_back((BYTE)n);
      f.push_back((BYTE)(bits == 8 ? index(x, y) : index(x, y) << 4 | (n == 2 ? index(x + 1, y) : 0)));
      x += n;
    }
    f.push_back(0), f.push_back(0);
  }
  f.push_back(0), f.push_back(1);
  DWORD compression = bits == 8 ? BI_RLE8 : BI_RLE4, size = (DWORD)f.size();
  memcpy(&f[30], &compression, 4);
  memcpy(&f[2], &size, 4);
  return f;
}

std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + "/win32_" + std::to_string(getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const std::vector<BYTE>& data) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

// Reads pixel (x, y) from the top of a loaded bottom-up DIB as 0xRRGGBB.
DWORD PixelOf(HBITMAP bmp, int x, int y) {
  DIBSECTION ds;
  EXPECT_EQ(GetObjectA(bmp, sizeof ds, &ds), (int)sizeof ds);
  const BYTE* row = (const BYTE*)ds.dsBm.bmBits + (size_t)(ds.dsBm.bmHeight - 1 - y) * ds.dsBm.bmWidthBytes;
  int bits = ds.dsBm.bmBitsPixel;
  if (bits == 24) return ((DWORD)row[3 * x + 2] << 16) | ((DWORD)row[3 * x + 1] << 8) | row[3 * x];
  int index = bits == 8 ? row[x] : (x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  RGBQUAD q[256];
  UINT n = GetDIBColorTable(dc, 0, 256, q);
  SelectObject(dc, old);
  DeleteDC(dc);
  EXPECT_EQ(n, 1u << bits);
  return ((DWORD)q[index].rgbRed << 16) | ((DWORD)q[index].rgbGreen << 8) | q[index].rgbBlue;
}

DWORD Expected(int bits, int x, int y) {
  if (bits == 24) return ((DWORD)(x * 10) << 16) | ((DWORD)(y * 20) << 8) | 77;
  int i = (x + 2 * y) % (1 << bits);
  return ((DWORD)i << 16) | ((DWORD)(255 - i) << 8) | (DWORD)(i * 3);
}

TEST(Resources, EmbeddedIconIsFoundByNumberOrName) {
  HMODULE self = GetModuleHandleA(nullptr);
  HRSRC byNumber = FindResourceA(self, MAKEINTRESOURCEA(103), RT_GROUP_ICON);
  ASSERT_NE(byNumber, nullptr);
  EXPECT_EQ(FindResourceA(self, "#103", "icon"), byNumber);
  EXPECT_EQ(FindResourceA(self, MAKEINTRESOURCEA(103), RT_ICON), byNumber);
  const BYTE* data = (const BYTE*)LockResource(LoadResource(self, byNumber));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 'B');
  EXPECT_GT(SizeofResource(self, byNumber), 54u);
  HICON icon = LoadIconA(self, MAKEINTRESOURCEA(103));
  EXPECT_NE(icon, nullptr);
  // Loaded icons are shared: loading again gives the same one, not a copy.
  EXPECT_EQ(LoadIconA(self, MAKEINTRESOURCEA(103)), icon);
}

TEST(Resources, LookupIgnoresLetterCaseAndReportsMissingOnes) {
  static const char script[] = "[Events]\n";
  Platform_AddResource("INIFILE", "SANDVALE.INI", script, sizeof script - 1);
  HMODULE self = GetModuleHandleA(nullptr);
  const char* names[][2] = {{"INIFILE", "SANDVALE.INI"}, {"inifile", "sandvale.ini"}, {"IniFile", "Sandvale.Ini"}};
  for (auto& n : names) {
    HRSRC r = FindResourceA(self, n[1], n[0]);
    ASSERT_NE(r, nullptr) << n[0] << " " << n[1];
    EXPECT_EQ(SizeofResource(self, r), sizeof script - 1);
    EXPECT_EQ(memcmp(LockResource(LoadResource(self, r)), script, sizeof script - 1), 0);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(FindResourceA(self, "Nothing.dds", "DDS"), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Nothing.dds"), std::string::npos);
  EXPECT_EQ(LoadResource(self, (HRSRC)&err), nullptr);  // not a resource handle
  EXPECT_EQ(SizeofResource(self, nullptr), 0u);
  EXPECT_EQ(LockResource(nullptr), nullptr);
}

TEST(Bmp, LoadsEveryDepthAndPaddedWidthFromFileAndResource) {
  for (int bits : {4, 8, 24}) {
    for (int width : {1, 2, 3, 5, 7, 16}) {
      SCOPED_TRACE("bits " + std::to_string(bits) + " width " + std::to_string(width));
      const int height = 3;
      std::vector<BYTE> file = MakeBmp(width, height, bits);
      std::string path = TempPath("img.bmp");
      WriteFile(path, file);
      HBITMAP fromFile = (HBITMAP)LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION);
      ASSERT_NE(fromFile, nullptr);
      // A bitmap resource carries no file header.
      static std::vector<BYTE> resource;
      resource.assign(file.begin() + 14, file.end());
      Platform_AddResource("BITMAP", "Tpad.bmp", resource.data(), (DWORD)resource.size());
      HBITMAP fromRes = (HBITMAP)LoadImageA(GetModuleHandleA(nullptr), "TPAD.BMP", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
      ASSERT_NE(fromRes, nullptr);
      for (HBITMAP bmp : {fromFile, fromRes}) {
        BITMAP bm;
        ASSERT_EQ(GetObjectA(bmp, sizeof bm, &bm), (int)sizeof bm);
        EXPECT_EQ(bm.bmWidth, width);
        EXPECT_EQ(bm.bmHeight, height);
        EXPECT_EQ(bm.bmBitsPixel, bits);
        EXPECT_EQ(bm.bmPlanes, 1);
        EXPECT_EQ(bm.bmWidthBytes % 4, 0);
        EXPECT_EQ(bm.bmWidthBytes, ((width * bits + 31) / 32) * 4);
        for (int y = 0; y < height; y++)
          for (int x = 0; x < width; x++) EXPECT_EQ(PixelOf(bmp, x, y), Expected(bits, x, y)) << x << "," << y;
        EXPECT_TRUE(DeleteObject(bmp));
      }
      unlink(path.c_str());
    }
  }
}

TEST(Bmp, TopDownFilesAreStoredBottomUp) {
  std::vector<BYTE> file = MakeBmp(5, 4, 24, true);
  HBITMAP bmp = Win32_LoadBmpFromMemory(file.data(), file.size(), "top-down");
  ASSERT_NE(bmp, nullptr);
  DIBSECTION ds;
  GetObjectA(bmp, sizeof ds, &ds);
  EXPECT_GT(ds.dsBmih.biHeight, 0);
  for (int y = 0; y < 4; y++) EXPECT_EQ(PixelOf(bmp, 2, y), Expected(24, 2, y));
  DeleteObject(bmp);
}

TEST(Bmp, MalformedFilesFailWithAReason) {
  struct Case {
    const char* what;
    size_t at;    // byte to change, or SIZE_MAX to cut the file
    DWORD value;  // written as 32 bits (16 when `narrow`)
    bool narrow;
    size_t cut;
  };
  const Case cases[] = {
      {"cut in the pixels", SIZE_MAX, 0, false, 100},
      {"cut in the header", SIZE_MAX, 0, false, 30},
      {"bit count 7", 28, 7, true, 0},
      {"planes 2", 26, 2, true, 0},
      {"width 0", 18, 0, false, 0},
      {"width huge", 18, 0x7fffffff, false, 0},
      {"height huge negative", 22, 0x80000000u, false, 0},
      {"header size 99999", 14, 99999, false, 0},
      {"too many colours", 46, 257, false, 0},
      {"offset past the end", 10, 0xfffffff0u, false, 0},
      {"RLE4 on 8 bits", 30, BI_RLE4, false, 0},
      {"bitfields on 8 bits", 30, BI_BITFIELDS, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> f = MakeBmp(8, 8, 8);
    if (c.at == SIZE_MAX)
      f.resize(f.size() - c.cut);
    else if (c.narrow)
      memcpy(&f[c.at], &c.value, 2);
    else
      memcpy(&f[c.at], &c.value, 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Win32_LoadBmpFromMemory(f.data(), f.size(), "case"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("case"), std::string::npos);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadImageA(nullptr, "no/such/file.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
  EXPECT_EQ(LoadImageA(GetModuleHandleA(nullptr), "NoSuchBitmap.bmp", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no/such/file.bmp"), std::string::npos);
  EXPECT_NE(err.find("NoSuchBitmap.bmp"), std::string::npos);
}

// A run-length encoded file of a few bytes may declare any size: the size
// is refused before anything is allocated or expanded, however the image
// is reached. An alarm ends the test if the decoding runs long.
TEST(Bmp, SizesBeyondTheLargestImageAreRefusedBeforeDecoding) {
  struct Case {
    int width, height;
    bool loads;
  };
  const Case kCases[] = {{16384, 16384, false}, {32768, 512, true}, {32768, 513, false}, {4096, 4096, true},
                         {4097, 4096, false}};
  alarm(20 * SANDVALE_TIME_SCALE);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::vector<BYTE> f = MakeRleBomb(c.width, c.height);
    EXPECT_LT(f.size(), 80u);
    testing::internal::CaptureStderr();
    HBITMAP bmp = Win32_LoadBmpFromMemory(f.data(), f.size(), "bomb");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.loads, bmp != nullptr) << err;
    if (!c.loads) {
      EXPECT_STREQ("image too large", Platform_LastImageFailure());
    }
    if (bmp) DeleteObject(bmp);
  }
  alarm(0);
}

TEST(Bmp, RunLengthEncodedFilesDecodeToTheirIndices) {
  for (int bits : {4, 8})
    for (int width : {1, 2, 7, 12}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
      std::vector<BYTE> file = MakeRleBmp(width, 5, bits);
      HBITMAP bmp = Win32_LoadBmpFromMemory(file.data(), file.size(), "rle");
      ASSERT_NE(bmp, nullptr);
      DIBSECTION ds;
      GetObjectA(bmp, sizeof ds, &ds);
      EXPECT_EQ(ds.dsBmih.biCompression, (DWORD)BI_RGB);
      EXPECT_EQ(ds.dsBm.bmBitsPixel, bits);
      for (int y = 0; y < 5; y++)
        for (int x = 0; x < width; x++) EXPECT_EQ(PixelOf(bmp, x, y), Expected(bits, x, y)) << x << "," << y;
      DeleteObject(bmp);
    }
}

TEST(Bmp, RunLengthDeltasAndOverrunsStayInsideTheImage) {
  // 4x3 RLE8: a delta over pixels (left at index 0), a run longer than the
  // row, an absolute run past the row end, a delta below the image.
  std::vector<BYTE> f = MakeRleBmp(4, 3, 8);
  DWORD offset;
  memcpy(&offset, &f[10], 4);
  f.resize(offset);
  const BYTE codes[] = {9, 9,          // row 0: nine pixels of index 9, clipped at 4
                        0, 0,          // end of line
                        0, 2, 2, 0,    // delta: two to the right
                        0, 3, 5, 6, 7, 0,  // absolute 5 6 7: the 7 falls off the row
                        0, 2, 0, 9,    // delta far below the image ends the decode
                        1, 4};
  f.insert(f.end(), codes, codes + sizeof codes);
  DWORD compression = BI_RLE8;
  memcpy(&f[30], &compression, 4);
  HBITMAP bmp = Win32_LoadBmpFromMemory(f.data(), f.size(), "rle edits");
  ASSERT_NE(bmp, nullptr);
  DIBSECTION ds;
  GetObjectA(bmp, sizeof ds, &ds);
  const BYTE* bits = (const BYTE*)ds.dsBm.bmBits;
  const BYTE want[3][4] = {{9, 9, 9, 9}, {0, 0, 5, 6}, {0, 0, 0, 0}};  // bottom row first
  for (int r = 0; r < 3; r++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(bits[(size_t)r * ds.dsBm.bmWidthBytes + x], want[r][x]) << r << "," << x;
  DeleteObject(bmp);
}

TEST(Bmp, FuzzedFilesNeverCrash) {
  std::mt19937 rng(20011120u);
  const std::vector<BYTE> seeds[] = {MakeBmp(13, 7, 4),    MakeBmp(9, 5, 8),       MakeBmp(6, 6, 24),
                                     MakeBmp(3, 2, 24, true), MakeRleBmp(11, 6, 8), MakeRleBmp(9, 4, 4),
                                     MakeRleBomb(16384, 16384)};
  const int kSeeds = (int)(sizeof(seeds) / sizeof(seeds[0]));
  int loaded = 0;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 6000; i++) {
    std::vector<BYTE> f = seeds[i % kSeeds];
    int edits = 1 + (int)(rng() % 6);
    for (int e = 0; e < edits; e++) {
      switch (rng() % 4) {
        case 0: f[rng() % f.size()] = (BYTE)rng(); break;                     // random byte
        case 1: f[14 + rng() % 40] ^= (BYTE)(1u << (rng() % 8)); break;       // header bit flip
        case 2: f.resize(rng() % (f.size() + 1)); if (f.empty()) f.push_back(0); break;  // truncation
        default: {                                                           // extreme header word
          static const DWORD words[] = {0, 1, 0x7fffffff, 0x80000000u, 0xffffffffu, 0x10000, 40, 255, 256};
          size_t at = 2 + 4 * (rng() % 12);
          if (at + 4 <= f.size()) memcpy(&f[at], &words[rng() % 9], 4);
        }
      }
    }
    HBITMAP bmp = Win32_LoadBmpFromMemory(f.data(), f.size(), "fuzz");
    if (!bmp) continue;
    loaded++;
    DIBSECTION ds;
    ASSERT_EQ(GetObjectA(bmp, sizeof ds, &ds), (int)sizeof ds);
    ASSERT_GT(ds.dsBm.bmWidth, 0);
    ASSERT_GT(ds.dsBm.bmHeight, 0);
    // Touch the last byte of the pixel buffer: it must exist.
    volatile BYTE last = ((const BYTE*)ds.dsBm.bmBits)[(size_t)ds.dsBm.bmWidthBytes * ds.dsBm.bmHeight - 1];
    (void)last;
    DeleteObject(bmp);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GT(loaded, 100);  // mutations that keep the file sound still load
}

}  // namespace
