// Per-frame cost of the storm effects and the fade on the real scene: the
// bolts' wander and drawing with all four bolts shown, the drops' step and
// drawing, and the fade's full-screen quad. The drawing figures are the
// calls into the graphics layer inside one scene.
#include <benchmark/benchmark.h>

#include "bench/bench_fixture.h"
#include "demo/sandvale.h"
#include "effects/droplets.h"
#include "effects/lightning.h"
#include "effects/screenfade.h"
#include "scene/geometry.h"
#include "shell/corvane.h"

namespace {

// The demo's view, the clock at the pool section, every bolt shown for
// ever and the drops' placeholder visible.
struct StormRig : benchfix::DemoView {
  bool Create() {
    if (!Open(benchfix::kZBuffer24)) return false;
    RenderScene(device);  // the set-up frame
    for (int f = 800; f < 810; f++) {
      benchfix::SetFrame(f);
      RenderScene(device);
    }
    for (int i = 0; i < Lightning_Count(); i++)
      Lightning_Trigger(Mesh_GetName(Lightning_GetBolt(i)->startMesh), -1);
    return Lightning_Count() > 0 && Droplets_IsEnabled();
  }
};

#define STORM_RIG(state) BENCH_KEPT_RIG(StormRig, state, "no headless device or effects")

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
