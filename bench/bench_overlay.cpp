// Benchmarks of the text overlay: the demo's title and status windows
// displayed on a 1024x768 target, as every frame does. The submit figure
// is the CPU cost of the calls; the finished figures wait for the device
// (a read of the target) with and without the windows, so that their
// difference is the rasterisation cost.
#include <benchmark/benchmark.h>

#include "bench/bench_fixture.h"
#include "tools/dedav3u.h"

namespace {

struct OverlayRig : benchfix::Device {
  unsigned title = 0, status = 0;

  bool Create() {
    if (!Device::Create(1024, 768, DDSCAPS_VIDEOMEMORY, benchfix::kNoZBuffer, IID_IDirect3DTnLHalDevice)) return false;
    if (!D3DTDedav3USetTextures(device, dd, 1024, 768)) return false;
    // The demo's title window (with its frame-rate line) and status line.
    title = D3DTDedav3UCreateWindow(50, 1);
    D3DTDedav3USetWindow(title, 0x902020B0, 0xFFFFFFFF, 0.5f, 1, 1, 24, 5.5f);
    D3DTDedav3USetTitle(title, 0x902020B0, 0.6f, 0xFFFFFF30, "Sandvale Demo 1.0.6", 0xFFFFFF30, nullptr);
    D3DTDedav3USetWindowFlags(title, 0x40);
    status = D3DTDedav3UCreateWindow(150, 1);
    D3DTDedav3USetWindow(status, 0x902020B0, 0xFFFFFFFF, 0.45f, 2, 93, 96, 5.5f);
    D3DTDedav3USetWindowFlags(status, 0x08);
    D3DTDedav3UWindowOutput(status, "%s", "1024x768x32 llvmpipe (LLVM, 256 bits) 3.3 Mesa, T&L, FSAA off, trilinear, DXT, 8 stages, 2048");
    Display(0);
    Finish();
    return true;
  }
  void Display(int fps) {
    D3DTDedav3UWindowOutput(title, "FPS = %d \n", fps);
    device->BeginScene();
    D3DTDedav3UDisplayWindow(title);
    D3DTDedav3UDisplayWindow(status);
    device->EndScene();
  }
  ~OverlayRig() {
    if (target) Finish();
    D3DTDedav3UReleaseTextures();
    D3DTDedav3UDeleteAllWindows();
  }
};

void BM_OverlayTitleAndStatusSubmit(benchmark::State& state) {
  OverlayRig rig;
  if (!rig.Create()) return state.SkipWithError("no device");
  int fps = 0;
  SvGfxResetCounters();
  for (auto _ : state) rig.Display(++fps % 1000);
  rig.Finish();  // after the timed loop: the next benchmark starts idle
  state.counters["drawsPerFrame"] = double(SvGfxGetCounters()->draws) / double(state.iterations());
}
BENCHMARK(BM_OverlayTitleAndStatusSubmit);

void BM_OverlayTitleAndStatusFinished(benchmark::State& state) {
  OverlayRig rig;
  if (!rig.Create()) return state.SkipWithError("no device");
  int fps = 0;
  for (auto _ : state) {
    rig.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    rig.Display(++fps % 1000);
    rig.Finish();
  }
}
BENCHMARK(BM_OverlayTitleAndStatusFinished)->Unit(benchmark::kMicrosecond);

void BM_OverlayClearOnlyFinished(benchmark::State& state) {
  OverlayRig rig;
  if (!rig.Create()) return state.SkipWithError("no device");
  for (auto _ : state) {
    rig.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    rig.Finish();
  }
}
BENCHMARK(BM_OverlayClearOnlyFinished)->Unit(benchmark::kMicrosecond);

}  // namespace
