// Fire and shadows on the real scene: the particle step, the particle
// draws (impostor pass and in-scene quads and wisps), the shadow projection
// and draw, and whole frames on the terrace with and without each effect.
// Each benchmark builds the demo's view and takes it down again, so the
// other benchmarks of the program find the modules as they left them.
#include <benchmark/benchmark.h>

#include "demo/misc.h"
#include "demo/sandvale.h"
#include "demo/timer.h"
#include "effects/particles.h"
#include "effects/shadow.h"
#include "platform/d3d.h"
#include "shell/corvane.h"

namespace {

const int kWidth = 640, kHeight = 480;
const int kTerraceFrame = 1300;  // wisps and shadows in view, fire stepped

struct FireRig {
  IDirectDraw7* dd = nullptr;
  IDirect3D7* d3d = nullptr;
  IDirectDrawSurface7* target = nullptr;
  IDirectDrawSurface7* zbuffer = nullptr;
  IDirect3DDevice7* device = nullptr;
  bool view = false;
  int frame = kTerraceFrame;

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
    d.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER | DDPF_STENCILBUFFER;
    d.ddpfPixelFormat.dwZBufferBitDepth = 24;
    d.ddpfPixelFormat.dwStencilBitDepth = 8;
    d.ddpfPixelFormat.dwZBitMask = 0xFFFFFF00;
    d.ddpfPixelFormat.dwStencilBitMask = 0xFF;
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
    view = true;
    RenderScene(device);  // the set-up frame
    for (int f = 0; f < 60; f++) Next(), RenderScene(device);
    return true;
  }

  // Frames of the terrace, over and over.
  void Next() {
    frame = frame + 1 >= kTerraceFrame + 100 ? kTerraceFrame : frame + 1;
    FrameTimer_SetElapsed((frame + 0.25) / 30.0);
  }

  ~FireRig() {
    if (view) DestroyView();
    if (device) device->Release();
    if (d3d) d3d->Release();
    if (zbuffer) {
      if (target) target->DeleteAttachedSurface(0, zbuffer);
      zbuffer->Release();
    }
    if (target) target->Release();
    if (dd) dd->Release();
  }
};

#define FIRE_RIG(state)                        \
  FireRig rig;                                 \
  if (!rig.Create()) {                         \
    state.SkipWithError("no headless device"); \
    return;                                    \
  }

void BM_ParticlesStep(benchmark::State& state) {
  FIRE_RIG(state);
  for (auto _ : state) Particles_Step(1.0f / 30.0f);
}
BENCHMARK(BM_ParticlesStep);

// The impostor pass and the in-scene draw, with the driver's time.
void BM_ParticlesDraw(benchmark::State& state) {
  FIRE_RIG(state);
  for (auto _ : state) {
    Particles_RenderImpostors(rig.device);
    rig.device->BeginScene();
    Particles_Render(rig.device);
    rig.device->EndScene();
  }
}
BENCHMARK(BM_ParticlesDraw)->Unit(benchmark::kMicrosecond);

void BM_ShadowsUpdate(benchmark::State& state) {
  FIRE_RIG(state);
  for (auto _ : state) Shadows_Update();
  state.counters["casters"] = Shadows_CasterCount();
}
BENCHMARK(BM_ShadowsUpdate);

void BM_ShadowsRender(benchmark::State& state) {
  FIRE_RIG(state);
  for (auto _ : state) {
    rig.device->BeginScene();
    Shadows_Render();
    rig.device->EndScene();
  }
}
BENCHMARK(BM_ShadowsRender)->Unit(benchmark::kMicrosecond);

// Whole frames on the terrace: 0 with both effects, 1 without particles,
// 2 without shadows, 3 without either (the effect released after set-up).
void BM_TerraceFrame(benchmark::State& state) {
  FIRE_RIG(state);
  if (state.range(0) & 1) Particles_Release();
  if (state.range(0) & 2) Shadows_Release();
  for (auto _ : state) {
    rig.Next();
    RenderScene(rig.device);
  }
}
BENCHMARK(BM_TerraceFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
