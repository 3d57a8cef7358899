// One frame of the flight on the real scene, piece by piece: the clock,
// the camera, culling the scene's boxes, the mesh update, the lights, the
// draw lists through the graphics layer, and the whole frame without the
// present. Every iteration moves on one animation frame.
#include <benchmark/benchmark.h>

#include <cstring>

#include "demo/misc.h"
#include "demo/sandvale.h"
#include "demo/timer.h"
#include "platform/d3d.h"
#include "scene/anim.h"
#include "scene/camera.h"
#include "scene/cull.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#include "scene/materials.h"
#include "shell/corvane.h"

namespace {

const int kWidth = 640, kHeight = 480;

// The demo's view on an off-screen target with a stencil Z-buffer.
struct FlightRig {
  IDirectDraw7* dd = nullptr;
  IDirect3D7* d3d = nullptr;
  IDirectDrawSurface7* target = nullptr;
  IDirectDrawSurface7* zbuffer = nullptr;
  IDirect3DDevice7* device = nullptr;
  int frame = 0;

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
    RenderScene(device);  // the set-up frame
    for (int f = 0; f < 60; f++) Next(), RenderScene(device);
    return true;
  }

  // Moves the clock to the next animation frame of the pass.
  void Next() {
    frame = (frame + 1) % 1750;
    FrameTimer_SetElapsed((frame + 0.25) / 30.0);
  }
};

FlightRig* Rig() {
  static FlightRig* rig = nullptr;
  if (!rig) {
    rig = new FlightRig;
    if (!rig->Create()) {
      delete rig;
      rig = nullptr;
    }
  }
  return rig;
}

#define FLIGHT_RIG(state)                              \
  FlightRig* rig = Rig();                              \
  if (!rig) {                                          \
    state.SkipWithError("no headless device");         \
    return;                                            \
  }

void BM_FlightClock(benchmark::State& state) {
  FLIGHT_RIG(state);
  for (auto _ : state) {
    rig->Next();
    Anim_Update();
  }
}
BENCHMARK(BM_FlightClock);

void BM_FlightCamera(benchmark::State& state) {
  FLIGHT_RIG(state);
  for (auto _ : state) {
    rig->Next();
    Anim_Update();
    Camera_Update(rig->device);
  }
}
BENCHMARK(BM_FlightCamera);

// The box test of every mesh against one camera matrix.
void BM_FlightCullingAllBoxes(benchmark::State& state) {
  FLIGHT_RIG(state);
  int count = Mesh_Count();
  for (auto _ : state) {
    int visible = 0;
    for (int m = 0; m < count; m++) visible += Camera_IsBoxVisible(nullptr, nullptr, Mesh_GetBox(m), 0, 0);
    benchmark::DoNotOptimize(visible);
  }
  state.counters["boxes"] = count;
}
BENCHMARK(BM_FlightCullingAllBoxes);

void BM_FlightMeshes(benchmark::State& state) {
  FLIGHT_RIG(state);
  for (auto _ : state) Geometry_Update();
}
BENCHMARK(BM_FlightMeshes);

void BM_FlightLights(benchmark::State& state) {
  FLIGHT_RIG(state);
  for (auto _ : state) Lights_Update();
}
BENCHMARK(BM_FlightLights);

// The draw lists: render paths, uploads and the calls through our layer
// (and the GL driver's time inside those calls).
void BM_FlightDrawLists(benchmark::State& state) {
  FLIGHT_RIG(state);
  for (auto _ : state) {
    rig->device->BeginScene();
    Materials_DrawAll(rig->device);
    rig->device->EndScene();
  }
}
BENCHMARK(BM_FlightDrawLists);

// RenderScene without the present: update, clear, filters, draw lists.
void BM_FlightFrame(benchmark::State& state) {
  FLIGHT_RIG(state);
  for (auto _ : state) {
    rig->Next();
    RenderScene(rig->device);
  }
}
BENCHMARK(BM_FlightFrame);

}  // namespace
