// Benchmark of the draw loop on the authored scene: every mesh of every
// material drawn through its render path (vertex copy into the ring
// buffers, state changes, textures and draws through our layer) on a
// small target, so that the figure is mostly our own work rather than
// rasterising. Arg: textures per pass (8: single-pass paths, 2: the
// multi-pass forms).
#include <benchmark/benchmark.h>

#include "bench/bench_fixture.h"
#include "platform/win32.h"
#include "scene/anim.h"
#include "scene/geometry.h"
#include "scene/materials.h"
#include "scene/scene_data.h"
#include "scene/vertexbuffer.h"

namespace {

struct SceneRig : benchfix::Device {
  RunOptions options = {};
  SceneData scene;
  bool loaded = false;

  bool Create(int stages) {
    if (!Device::Create(16, 16, 0, benchfix::kNoZBuffer, IID_IDirect3DTnLHalDevice)) return false;
    options.HalDevice = options.TnlDevice = 1;
    options.MaxTextureSize = 256;
    options.BumpMapping = 1;
    options.MaxSimultaneousTextures = stages;
    HRSRC r = FindResourceA(nullptr, SCENE_RESOURCE_NAME, SCENE_RESOURCE_TYPE);
    char error[200];
    if (!r || !SceneData_Load(LockResource(LoadResource(nullptr, r)), SizeofResource(nullptr, r), &scene, error,
                              sizeof(error)))
      return false;
    loaded = true;
    const int meshes = scene.header->meshCount;
    return Materials_Init(device, dd, &options) && Materials_Setup(&scene) &&
           VertexBuffer_Init(device, d3d, &options) && Geometry_Create(meshes) &&
           Geometry_Setup(d3d, &scene, SceneData_Meshes(&scene), SceneData_MeshTracks(&scene));
  }
  void Destroy() {
    VertexBuffer_Release();
    Geometry_ReleaseMeshData();
    Geometry_Release();
    Materials_Release();
    Anim_Release();
    if (loaded) SceneData_Release(&scene);
    Release();
  }
};

void BM_MaterialsDrawAll(benchmark::State& state) {
  SceneRig rig;
  bool ready = false;
  {
    benchfix::Quiet quiet(true);
    ready = rig.Create((int)state.range(0));
  }
  if (!ready) {
    state.SkipWithError("scene set-up failed");
    rig.Destroy();
    return;
  }
  int drawn = 0;
  for (int i = 0; i < Mesh_Count(); i++) drawn += Mesh_IsEnabled(i) && !Mesh_IsSkipped(i);
  for (auto _ : state) {
    rig.device->BeginScene();
    Materials_DrawAll(rig.device);
    rig.device->EndScene();
  }
  state.counters["meshes"] = drawn;
  rig.Destroy();
}
BENCHMARK(BM_MaterialsDrawAll)->Arg(8)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
