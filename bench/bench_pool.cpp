// The pool on the real scene: one step of the simulation with its vertex
// and texel writes and the two texture uploads, the pool's draw, and whole
// frames of the pool section with the pool and with it switched off (its
// placeholder culled), each frame finished by reading the target back.
#include <benchmark/benchmark.h>

#include <cstring>

#include "demo/misc.h"
#include "demo/sandvale.h"
#include "demo/timer.h"
#include "effects/pool.h"
#include "platform/d3d.h"
#include "scene/anim.h"
#include "scene/camera.h"
#include "scene/geometry.h"
#include "shell/corvane.h"

namespace {

const int kWidth = 640, kHeight = 480;
const int kFirstFrame = 762, kLastFrame = 1063;

// The demo's view on an off-screen target, moved into the pool section.
struct PoolRig {
  IDirectDraw7* dd = nullptr;
  IDirect3D7* d3d = nullptr;
  IDirectDrawSurface7* target = nullptr;
  IDirectDrawSurface7* zbuffer = nullptr;
  IDirect3DDevice7* device = nullptr;
  int frame = kFirstFrame;
  int mesh = -1;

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
    PoolInfo info = {};
    if (!Pool_GetInfo(0, &info)) return false;
    mesh = info.mesh;
    // The rain's marker box, which its effect takes out of the scene pass.
    Mesh_ForEachWithPrefix("Dummy-drops", [](int m) { Mesh_SetDrawnByScene(m, 0); });
    RenderScene(device);  // the set-up frame
    for (int f = 0; f < 10; f++) Next(), RenderScene(device);
    return true;
  }

  // The next animation frame of the pool section.
  void Next() {
    frame = frame >= kLastFrame ? kFirstFrame : frame + 1;
    FrameTimer_SetElapsed((frame + 0.25) / 30.0);
  }

  // Waits for the frame's drawing by reading one pixel back.
  void Finish() {
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    RECT one = {0, 0, 1, 1};
    if (target->Lock(&one, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) == DD_OK) target->Unlock(&one);
  }
};

PoolRig* Rig() {
  static PoolRig* rig = nullptr;
  if (!rig) {
    rig = new PoolRig;
    if (!rig->Create()) {
      delete rig;
      rig = nullptr;
    }
  }
  return rig;
}

#define POOL_RIG(state)                        \
  PoolRig* rig = Rig();                        \
  if (!rig) {                                  \
    state.SkipWithError("no headless device"); \
    return;                                    \
  }

// Springs, heights, vertices with their coordinates, both textures written
// and uploaded; a drop every frame keeps the surface moving.
void BM_PoolUpdate(benchmark::State& state) {
  POOL_RIG(state);
  PoolInfo p = {};
  Pool_GetInfo(0, &p);
  Mesh_GetRecord(rig->mesh)->culled = 0;
  int k = 0;
  for (auto _ : state) {
    k = (k + 37) % 900;
    Pool_Splash(0, p.xmin + (k % 30 + 1.5f) * p.dx, p.zmin + (k / 30 + 1.5f) * p.dz);
    Pool_Update();
  }
}
BENCHMARK(BM_PoolUpdate);

void BM_PoolRender(benchmark::State& state) {
  POOL_RIG(state);
  Mesh_GetRecord(rig->mesh)->culled = 0;
  for (auto _ : state) {
    rig->device->BeginScene();
    Pool_Render(rig->device);
    rig->device->EndScene();
    rig->Finish();
  }
}
BENCHMARK(BM_PoolRender);

// Whole frames of the section; argument 1 with the pool, 0 without it.
void BM_PoolSectionFrame(benchmark::State& state) {
  POOL_RIG(state);
  const int pool = (int)state.range(0);
  for (auto _ : state) {
    rig->Next();
    Mesh_GetRecord(rig->mesh)->culled = pool ? 0 : 1;
    RenderScene(rig->device);
    rig->Finish();
  }
  Mesh_GetRecord(rig->mesh)->culled = 0;
  state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PoolSectionFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
