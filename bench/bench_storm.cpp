// Per-frame cost of the storm effects and the fade on the real scene: the
// bolts' wander and drawing with all four bolts shown, the drops' step and
// drawing, and the fade's full-screen quad. The drawing figures are the
// calls into the graphics layer inside one scene.
#include <benchmark/benchmark.h>

#include "demo/misc.h"
#include "demo/sandvale.h"
#include "demo/timer.h"
#include "effects/droplets.h"
#include "effects/lightning.h"
#include "effects/screenfade.h"
#include "platform/d3d.h"
#include "scene/geometry.h"
#include "shell/corvane.h"

namespace {

const int kWidth = 640, kHeight = 480;

// The demo's view on an off-screen target, the clock at the pool section,
// every bolt shown for ever and the drops' placeholder visible.
struct StormRig {
  IDirectDraw7* dd = nullptr;
  IDirect3D7* d3d = nullptr;
  IDirectDrawSurface7* target = nullptr;
  IDirectDrawSurface7* zbuffer = nullptr;
  IDirect3DDevice7* device = nullptr;

  bool Create() {
    if (DirectDrawCreateEx(nullptr, (void**)&dd, IID_IDirectDraw7, nullptr) != DD_OK) return false;
    dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = kWidth, d.dwHeight = kHeight;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY;
    if (dd->CreateSurface(&d, &target, nullptr) != DD_OK) return false;
    d.dwFlags |= DDSD_PIXELFORMAT;
    d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    d.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER;
    d.ddpfPixelFormat.dwZBufferBitDepth = 24;
    d.ddpfPixelFormat.dwZBitMask = 0xFFFFFF;
    d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY;
    if (dd->CreateSurface(&d, &zbuffer, nullptr) != DD_OK || target->AddAttachedSurface(zbuffer) != DD_OK)
      return false;
    if (dd->QueryInterface(IID_IDirect3D7, (void**)&d3d) != DD_OK) return false;
    if (d3d->CreateDevice(IID_IDirect3DTnLHalDevice, target, &device) != D3D_OK) return false;
    D3DVIEWPORT7 vp = {0, 0, kWidth, kHeight, 0.0f, 1.0f};
    device->SetViewport(&vp);
    Misc_Options()->RequestedTextureSize = 1024;
    Misc_ParseOptions("-SEED 42");
    if (!InitView(dd, d3d, device, kWidth, kHeight)) return false;
    RenderScene(device);  // the set-up frame
    for (int frame = 800; frame < 810; frame++) {
      FrameTimer_SetElapsed((frame + 0.25) / 30.0);
      RenderScene(device);
    }
    for (int i = 0; i < Lightning_Count(); i++)
      Lightning_Trigger(Mesh_GetName(Lightning_GetBolt(i)->startMesh), -1);
    return Lightning_Count() > 0 && Droplets_IsEnabled();
  }
};

StormRig* Rig() {
  static StormRig* rig = nullptr;
  if (!rig) {
    rig = new StormRig;
    if (!rig->Create()) {
      delete rig;
      rig = nullptr;
    }
  }
  return rig;
}

#define STORM_RIG(state)                                 \
  StormRig* rig = Rig();                                 \
  if (!rig) {                                            \
    state.SkipWithError("no headless device or effects"); \
    return;                                              \
  }

void BM_StormLightningUpdate(benchmark::State& state) {
  STORM_RIG(state);
  for (auto _ : state) Lightning_Update();
}
BENCHMARK(BM_StormLightningUpdate);

void BM_StormLightningRender(benchmark::State& state) {
  STORM_RIG(state);
  for (auto _ : state) {
    rig->device->BeginScene();
    Lightning_Render(rig->device);
    rig->device->EndScene();
  }
}
BENCHMARK(BM_StormLightningRender);

void BM_StormDropletsUpdate(benchmark::State& state) {
  STORM_RIG(state);
  for (auto _ : state) Droplets_Update(1.0 / 30.0);
}
BENCHMARK(BM_StormDropletsUpdate);

void BM_StormDropletsRender(benchmark::State& state) {
  STORM_RIG(state);
  for (auto _ : state) {
    rig->device->BeginScene();
    Droplets_Render(rig->device);
    rig->device->EndScene();
  }
}
BENCHMARK(BM_StormDropletsRender);

void BM_StormFadeRender(benchmark::State& state) {
  STORM_RIG(state);
  ScreenFade_Start(0, 0.5f, 0.5f, 0, -1);
  for (auto _ : state) {
    ScreenFade_Update();
    rig->device->BeginScene();
    ScreenFade_Render();
    rig->device->EndScene();
  }
}
BENCHMARK(BM_StormFadeRender);

}  // namespace
