// Blt-style pixel conversions and DXT codecs on a 1024x1024 texture.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "platform/d3d_reference.h"
#include "platform/pixel_format.h"

namespace {

// Must be a multiple of 4 for the DXT blocks, here 256 to a side, and no more than 1024: MakeArgb
// stores x / 4 in one byte, and 1023 / 4 = 255 just fits.
const int kSize = 1024;

PixelFormat Describe(const DDPIXELFORMAT& dd) {
  PixelFormat f = {};
  PixelFormatFromDD(dd, &f);
  return f;
}

// Pixels together with the descriptor the conversion calls take. s points into the heap buffer of
// bytes, so bytes must not be resized afterwards; moving a Surface keeps that buffer, but a copy's
// s would still point at the original's pixels.
struct Surface {
  std::vector<BYTE> bytes;
  PixelSurface s;
  explicit Surface(const PixelFormat& f, int size = kSize) {
    // Pitch and size both come from the format, so the same constructor serves plain pixels and
    // DXT blocks.
    int pitch = PixelPitch(f, size);
    bytes.assign(PixelImageSize(f, size, size), 0);
    s = {bytes.data(), pitch, size, size, f, nullptr};
  }
};

// A smooth, texture-like image (so that DXT blocks are typical).
Surface MakeArgb() {
  Surface img(PixelFormatA8R8G8B8());
  std::mt19937 rng(1);
  for (int y = 0; y < kSize; ++y) {
    DWORD* row = (DWORD*)(img.bytes.data() + (size_t)y * img.s.pitch);
    // Alpha is x ^ y, red and green are slow ramps, and blue is noise from 0 to 15. At x = 5, y =
    // 2 alpha is 7, red 1 and green 0. The generator's fixed seed makes every image the same.
    for (int x = 0; x < kSize; ++x)
      row[x] = (DWORD)((x ^ y) & 0xff) << 24 | (DWORD)(x / 4) << 16 | (DWORD)(y / 4) << 8 | (rng() & 15);
  }
  return img;
}

// The masks go red, green, blue, alpha; a last mask of 0 means the format has no alpha.
const DDPIXELFORMAT k565 = MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F, 0);
const DDPIXELFORMAT k4444 = MakeRgbFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000);
const DDPIXELFORMAT k888 = MakeRgbFormat(24, 0xFF0000, 0xFF00, 0xFF, 0);

// Times whole-image copies; the formats in the two descriptors decide the conversion. Both
// surfaces must be at least kSize square. ClobberMemory makes the compiler treat the written
// pixels as read, so the copy cannot be dropped.
void Convert(benchmark::State& state, const PixelSurface& src, const PixelSurface& dst) {
  RECT r = {0, 0, kSize, kSize};
  for (auto _ : state) {
    PixelCopyRect(src, r, dst, 0, 0);
    benchmark::ClobberMemory();
  }
  // One item is one pixel, 1,048,576 for each iteration, so the report gives pixels per second.
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_Blt8888To565(benchmark::State& state) {
  Surface src = MakeArgb(), dst(Describe(k565));
  Convert(state, src.s, dst.s);
}
BENCHMARK(BM_Blt8888To565)->Unit(benchmark::kMillisecond);

void BM_Blt565To8888(benchmark::State& state) {
  Surface src = MakeArgb(), mid(Describe(k565)), dst(PixelFormatA8R8G8B8());
  RECT r = {0, 0, kSize, kSize};
  // Fills the 565 source before the timed loop, so only the way back to 8888 is measured.
  PixelCopyRect(src.s, r, mid.s, 0, 0);
  Convert(state, mid.s, dst.s);
}
BENCHMARK(BM_Blt565To8888)->Unit(benchmark::kMillisecond);

void BM_Blt8888To4444(benchmark::State& state) {
  Surface src = MakeArgb(), dst(Describe(k4444));
  Convert(state, src.s, dst.s);
}
BENCHMARK(BM_Blt8888To4444)->Unit(benchmark::kMillisecond);

void BM_Blt888To565(benchmark::State& state) {
  Surface src = MakeArgb(), mid(Describe(k888)), dst(Describe(k565));
  RECT r = {0, 0, kSize, kSize};
  // MakeArgb writes 32-bit pixels only, so the 24-bit source is converted from its image, untimed.
  PixelCopyRect(src.s, r, mid.s, 0, 0);
  Convert(state, mid.s, dst.s);
}
BENCHMARK(BM_Blt888To565)->Unit(benchmark::kMillisecond);

void BM_StretchHalf8888To565(benchmark::State& state) {
  Surface src = MakeArgb(), dst(Describe(k565), kSize / 2);
  RECT sr = {0, 0, kSize, kSize}, dr = {0, 0, kSize / 2, kSize / 2};
  for (auto _ : state) {
    PixelStretchRect(src.s, sr, dst.s, dr);
    benchmark::ClobberMemory();
  }
  // Counts the 512x512 pixels written, a quarter of those in the source; keep this in mind when
  // comparing the rate with the full-size copies.
  state.SetItemsProcessed(state.iterations() * (kSize / 2) * (kSize / 2));
}
BENCHMARK(BM_StretchHalf8888To565)->Unit(benchmark::kMillisecond);

// kind picks the codec and fourcc sizes the block buffer, so both must name the same format: DXT1
// needs 524,288 bytes here and DXT5 twice that. The blocks are encoded from the test image before
// timing starts, so the decoder works on typical data.
void BM_DxtDecode(benchmark::State& state, PixelKind kind, DWORD fourcc) {
  Surface src = MakeArgb();
  DDPIXELFORMAT dd = {};
  dd.dwSize = sizeof(dd);
  dd.dwFlags = DDPF_FOURCC;
  dd.dwFourCC = fourcc;
  Surface blocks(Describe(dd)), dst(PixelFormatA8R8G8B8());
  DxtEncodeImage(kind, (const DWORD*)src.bytes.data(), src.s.pitch, kSize, kSize, blocks.bytes.data(), blocks.s.pitch);
  for (auto _ : state) {
    DxtDecodeImage(kind, blocks.bytes.data(), blocks.s.pitch, kSize, kSize, (DWORD*)dst.bytes.data(), dst.s.pitch);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK_CAPTURE(BM_DxtDecode, DXT1, PIXEL_DXT1, FOURCC_DXT1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DxtDecode, DXT5, PIXEL_DXT5, FOURCC_DXT5)->Unit(benchmark::kMillisecond);

void BM_DxtEncode(benchmark::State& state, PixelKind kind) {
  Surface src = MakeArgb();
  // Sized for 16-byte blocks, which is enough for either kind. DXT1 packs its 8-byte blocks at a
  // pitch of 2048 and fills half; DXT5 has a pitch of 4096 and fills it all.
  std::vector<BYTE> blocks((size_t)(kSize / 4) * (kSize / 4) * 16);
  int pitch = (kSize / 4) * (kind == PIXEL_DXT1 ? 8 : 16);
  for (auto _ : state) {
    DxtEncodeImage(kind, (const DWORD*)src.bytes.data(), src.s.pitch, kSize, kSize, blocks.data(), pitch);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK_CAPTURE(BM_DxtEncode, DXT1, PIXEL_DXT1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DxtEncode, DXT5, PIXEL_DXT5)->Unit(benchmark::kMillisecond);

// The reference cascade is test-only, but a figure shows what a per-pixel
// CPU check of a 256x256 read-back costs.
void BM_ReferenceCascade4Stages(benchmark::State& state) {
  RefStage s[4] = {RefStageDefaults(0), RefStageDefaults(1), RefStageDefaults(2), RefStageDefaults(3)};
  // Each stage gets a different colour operation, so the figure covers a mix rather than one case
  // repeated.
  s[0].colorOp = D3DTOP_DOTPRODUCT3;
  s[0].colorArg2 = D3DTA_DIFFUSE;
  s[1].colorOp = D3DTOP_MODULATE2X;
  s[2].colorOp = D3DTOP_MODULATEALPHA_ADDCOLOR;
  s[3].colorOp = D3DTOP_MODULATE;
  for (int i = 1; i < 4; ++i) s[i].alphaOp = D3DTOP_SELECTARG1;
  // The input refers to the array s rather than holding the stages itself, so the texel written in
  // the loop reaches RefCascade without rebuilding it.
  RefCascadeInput in = {s, 4, {0.8f, 0.5f, 0.9f, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}, false};
  for (auto _ : state) {
    for (int i = 0; i < 256 * 256; ++i) {
      // Red runs from 0 to 1 over every 256 pixels; the changing input keeps the compiler from
      // computing the cascade once and reusing the result.
      s[0].texel.r = (float)(i & 255) / 255.0f;
      benchmark::DoNotOptimize(RefCascade(in));
    }
  }
  state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_ReferenceCascade4Stages)->Unit(benchmark::kMillisecond);

}  // namespace
