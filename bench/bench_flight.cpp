// One frame of the flight on the real scene, piece by piece: the clock,
// the camera, culling the scene's boxes, the mesh update, the lights, the
// draw lists through the graphics layer, and the whole frame without the
// present. Every iteration moves on one animation frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_fixture.h"
#include "demo/sandvale.h"
#include "scene/anim.h"
#include "scene/camera.h"
#include "scene/cull.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#include "scene/materials.h"
#include "shell/corvane.h"

namespace {

// The demo's view with a stencil Z-buffer, a second into the flight.
struct FlightRig : benchfix::DemoView {
  bool Create() {
    if (!Open()) return false;
    RenderScene(device);  // the set-up frame
    for (int f = 0; f < 60; f++) Next(), RenderScene(device);
    return true;
  }
};

#define FLIGHT_RIG(state) BENCH_KEPT_RIG(FlightRig, state, "no headless device")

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

// The clock, the camera and the mesh update of one frame after the caches
// were filled with other data, as the driver's drawing leaves them between
// frames: what they cost in memory traffic, not in arithmetic.
void BM_FlightUpdateColdCache(benchmark::State& state) {
  FLIGHT_RIG(state);
  static std::vector<char> other(64u << 20);
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < other.size(); i += 64) other[i]++;
    rig->Next();
    state.ResumeTiming();
    Anim_Update();
    Camera_Update(rig->device);
    Geometry_Update();
  }
}
BENCHMARK(BM_FlightUpdateColdCache);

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

// RenderScene without the present: update, clear, filters, draw lists;
// with what a frame hands the driver (draws, buffer writes and their bytes,
// state calls, programs built).
void BM_FlightFrame(benchmark::State& state) {
  FLIGHT_RIG(state);
  SvGfxCounters before = *SvGfxGetCounters();
  for (auto _ : state) {
    rig->Next();
    RenderScene(rig->device);
  }
  const SvGfxCounters& after = *SvGfxGetCounters();
  auto perFrame = [&](unsigned long long a, unsigned long long b) {
    return benchmark::Counter((double)(a - b), benchmark::Counter::kAvgIterations);
  };
  state.counters["draws"] = perFrame(after.draws, before.draws);
  state.counters["writes"] = perFrame(after.bufferWrites, before.bufferWrites);
  state.counters["bytes"] = perFrame(after.bufferBytes, before.bufferBytes);
  state.counters["state_calls"] = perFrame(after.glStateCalls, before.glStateCalls);
  state.counters["programs"] = perFrame(after.programsBuilt, before.programsBuilt);
}
BENCHMARK(BM_FlightFrame);

}  // namespace
