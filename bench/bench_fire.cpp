// Fire and shadows on the real scene: the particle step, the particle
// draws (impostor pass and in-scene quads and wisps), the shadow projection
// and draw, and whole frames on the terrace with and without each effect.
// Each benchmark builds the demo's view and takes it down again, so the
// other benchmarks of the program find the modules as they left them.
#include <benchmark/benchmark.h>

#include "bench/bench_fixture.h"
#include "demo/sandvale.h"
#include "effects/particles.h"
#include "effects/shadow.h"
#include "shell/corvane.h"

namespace {

const int kTerraceFrame = 1300;  // wisps and shadows in view, fire stepped

// The demo's view playing frames of the terrace, over and over.
struct FireRig : benchfix::DemoView {
  bool Create() {
    first = frame = kTerraceFrame, last = kTerraceFrame + 99;
    if (!Open()) return false;
    RenderScene(device);  // the set-up frame
    for (int f = 0; f < 60; f++) Next(), RenderScene(device);
    return true;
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
