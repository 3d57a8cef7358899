// The pool on the real scene: one step of the simulation with its vertex
// and texel writes and the two texture uploads, the pool's draw, and whole
// frames of the pool section with the pool and with it switched off (its
// placeholder culled), each frame finished by reading the target back.
#include <benchmark/benchmark.h>

#include "bench/bench_fixture.h"
#include "demo/sandvale.h"
#include "effects/pool.h"
#include "scene/anim.h"
#include "scene/camera.h"
#include "scene/geometry.h"
#include "shell/corvane.h"

namespace {

const int kFirstFrame = 762, kLastFrame = 1063;

// The demo's view, moved into the pool section.
struct PoolRig : benchfix::DemoView {
  int mesh = -1;

  bool Create() {
    first = frame = kFirstFrame, last = kLastFrame;
    if (!Open()) return false;
    PoolInfo info = {};
    if (!Pool_GetInfo(0, &info)) return false;
    mesh = info.mesh;
    // The rain's marker box, which its effect takes out of the scene pass.
    Mesh_ForEachWithPrefix("Dummy-drops", [](int m) { Mesh_SetDrawnByScene(m, 0); });
    RenderScene(device);  // the set-up frame
    for (int f = 0; f < 10; f++) Next(), RenderScene(device);
    return true;
  }
};

#define POOL_RIG(state) BENCH_KEPT_RIG(PoolRig, state, "no headless device")

// Springs, heights, vertices with their coordinates, both textures written
// and uploaded; a drop every frame keeps the surface moving.
void BM_PoolUpdate(benchmark::State& state) {
  POOL_RIG(state);
  PoolInfo p = {};
  Pool_GetInfo(0, &p);
  Mesh_SetCulled(rig->mesh, 0);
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
  Mesh_SetCulled(rig->mesh, 0);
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
    Mesh_SetCulled(rig->mesh, pool ? 0 : 1);
    RenderScene(rig->device);
    rig->Finish();
  }
  Mesh_SetCulled(rig->mesh, 0);
  state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PoolSectionFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
