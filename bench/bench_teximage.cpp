// Benchmarks of the BMP texture pipeline's hot paths: one 512x512 mipmap
// chain by each filter, one 512x512 BMP into DXT1, one 256x256 normal map.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_fixture.h"
#include "platform/pixel_format.h"
#include "tools/bmp_texture.h"
#include "tools/image_filters.h"
#include "tools/normal_map.h"
#include "tools/texture_formats.h"

namespace {

// Writes three bytes a pixel, so the bitmap has to be 24-bit. Rows are reached by bmWidthBytes,
// which may be larger than 3 * bmWidth; padding bytes are left as they were.
void Fill(BITMAP* b) {
  for (int row = 0; row < b->bmHeight; row++)
    for (int x = 0; x < b->bmWidth; x++) {
      BYTE* p = (BYTE*)b->bmBits + (size_t)row * b->bmWidthBytes + 3 * x;
      // The sine stays between 28 and 228, so its cast cannot overflow; the third byte wraps, as
      // in row 100, x 0, where 300 becomes 44.
      p[0] = (BYTE)(x ^ row), p[1] = (BYTE)(128 + 100 * sin(x * 0.05)), p[2] = (BYTE)(row * 3 + x);
    }
}

// The process id in the name keeps runs side by side from sharing a file. The caller has to unlink
// the returned path.
std::string WriteBmp(const BITMAP& b, const char* name) {
  std::string path = std::string("/tmp/sv_bench_") + std::to_string(getpid()) + "_" + name;
  BITMAPFILEHEADER fh = {};
  BITMAPINFOHEADER ih = {};
  // Rows go out with their stride, so bmWidthBytes must be the 4-byte-aligned row size a BMP uses:
  // 1536 for 512 pixels and 768 for 256, neither needing padding.
  DWORD bytes = (DWORD)(b.bmWidthBytes * b.bmHeight);
  fh.bfType = 0x4D42, fh.bfOffBits = sizeof(fh) + sizeof(ih), fh.bfSize = fh.bfOffBits + bytes;
  // A positive height means bottom-up rows, so row 0 of the bitmap is the bottom line of the
  // picture.
  ih.biSize = sizeof(ih), ih.biWidth = b.bmWidth, ih.biHeight = b.bmHeight, ih.biPlanes = 1, ih.biBitCount = 24;
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(&fh, sizeof(fh), 1, f);
  fwrite(&ih, sizeof(ih), 1, f);
  fwrite(b.bmBits, 1, bytes, f);
  fclose(f);
  return path;
}

// A HAL device on a small target, its texture formats listed.
struct Device : benchfix::Device {
  bool Create() {
    // The formats are listed only once there is a device to ask; false covers either step failing.
    return benchfix::Device::Create(16, 16, 0, benchfix::kNoZBuffer, IID_IDirect3DHALDevice) && D3DTTextureListFormats(device);
  }
};

// The working bitmaps of a 512x512 chain, allocated once.
struct Chain {
  std::vector<BITMAP> levels;
  Chain() {
    // Halving 512 down to 1 gives ten levels; the next halving gives 0 and ends the loop.
    for (int s = 512; s >= 1; s /= 2) {
      BITMAP b;
      AllocWorkingBitmap(s, s, &b);
      // The vector copies only the BITMAP structure, with its pointer to the pixels. The
      // destructor frees them, so a Chain must not be copied.
      levels.push_back(b);
    }
    // Only the top level needs a pattern, as each smaller one is made from the level above it.
    Fill(&levels[0]);
  }
  ~Chain() {
    for (BITMAP& b : levels) FreeWorkingBitmap(&b);
  }
};

// Each iteration makes nine levels, 256x256 down to 1x1, starting again from level 0.
void BM_MipChain2x2_512(benchmark::State& state) {
  Chain c;
  for (auto _ : state)
    for (size_t l = 1; l < c.levels.size(); l++) CreateNextMipmapLevel2x2(&c.levels[l - 1], nullptr, &c.levels[l], nullptr);
}
BENCHMARK(BM_MipChain2x2_512)->Unit(benchmark::kMillisecond);

void BM_MipChain4x4_512(benchmark::State& state) {
  Chain c;
  for (auto _ : state)
    for (size_t l = 1; l < c.levels.size(); l++) CreateNextMipmapLevel4x4(&c.levels[l - 1], nullptr, &c.levels[l], nullptr);
}
BENCHMARK(BM_MipChain4x4_512)->Unit(benchmark::kMillisecond);

// The whole frequency-domain chain of a 512x512 texture (top level filled once).
void BM_MipChainFourier_512(benchmark::State& state) {
  benchfix::Quiet quiet;
  Device dev;
  Chain c;
  IDirectDrawSurface7* s = nullptr;
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.dwWidth = d.dwHeight = 512;
  d.ddpfPixelFormat = MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF);
  d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
  // The surface is asked for only after Create succeeds. If either fails, s holds nothing to
  // release and the early return is enough.
  if (!dev.Create() || dev.dd->CreateSurface(&d, &s, nullptr) != DD_OK) {
    state.SkipWithError("no device");
    return;
  }
  // Done before the loop, so the copy of the top level is not in the time.
  CopyBitmapToRGBASurface(s, &c.levels[0], nullptr);
  for (auto _ : state)
    if (!CreateFourierMipmapLevels(dev.dd, dev.device, &c.levels[0], nullptr, s, (int)state.range(0)))
      state.SkipWithError("failed");
  s->Release();
}
BENCHMARK(BM_MipChainFourier_512)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// A 512x512 24-bit BMP file into a DXT1 system-memory texture, no mipmaps.
void BM_BmpToDxt1_512(benchmark::State& state) {
  benchfix::Quiet quiet;
  Device dev;
  Chain c;
  std::string path = WriteBmp(c.levels[0], "dxt.bmp");
  DDPIXELFORMAT dxt1 = {};
  // With DDPF_FOURCC the code alone names the format, so the bit counts and masks stay zero.
  dxt1.dwSize = sizeof(dxt1), dxt1.dwFlags = DDPF_FOURCC, dxt1.dwFourCC = FOURCC_DXT1;
  // A skip set before the loop keeps its body from running, so the function falls through to the
  // unlink without using the device.
  if (!dev.Create()) state.SkipWithError("no device");
  for (auto _ : state) {
    IDirectDrawSurface7* s = nullptr;
    if (!D3DTTextureReadBMP(dev.dd, dev.device, path.c_str(), nullptr, 0, 0, 0, &dxt1, &s)) {
      state.SkipWithError("failed");
      // Leaves the loop before s is released, and still reaches the unlink below.
      break;
    }
    s->Release();
  }
  unlink(path.c_str());
}
BENCHMARK(BM_BmpToDxt1_512)->Unit(benchmark::kMillisecond);

// A 256x256 height map file into a normal-map texture.
void BM_NormalMap_256(benchmark::State& state) {
  benchfix::Quiet quiet;
  Device dev;
  BITMAP h;
  AllocWorkingBitmap(256, 256, &h);
  Fill(&h);
  std::string path = WriteBmp(h, "height.bmp");
  // The height map is now read from the file, so the bitmap can go before the timing starts.
  FreeWorkingBitmap(&h);
  if (!dev.Create()) state.SkipWithError("no device");
  for (auto _ : state) {
    IDirectDrawSurface7* s = nullptr;
    if (!D3DTTextureCreateNormalMapFromHeightMap(dev.dd, path.c_str(), 1.0f, &s)) {
      state.SkipWithError("failed");
      break;
    }
    // Releasing inside the loop keeps textures from piling up, at the price of being timed too.
    s->Release();
  }
  unlink(path.c_str());
}
BENCHMARK(BM_NormalMap_256)->Unit(benchmark::kMillisecond);

}  // namespace
