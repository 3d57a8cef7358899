// Benchmark of the draw loop on the authored scene: every mesh of every
// material drawn through its render path (vertex copy into the ring
// buffers, state changes, textures and draws through our layer) on a
// small target, so that the figure is mostly our own work rather than
// rasterising. Arg: textures per pass (8: single-pass paths, 2: the
// multi-pass forms).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/d3d.h"
#include "platform/win32.h"
#include "scene/anim.h"
#include "scene/geometry.h"
#include "scene/materials.h"
#include "scene/scene_data.h"
#include "scene/vertexbuffer.h"

namespace {

struct SceneRig {
  IDirectDraw7* dd = nullptr;
  IDirect3D7* d3d = nullptr;
  IDirectDrawSurface7* target = nullptr;
  IDirect3DDevice7* device = nullptr;
  RunOptions options = {};
  SceneData scene;
  bool loaded = false;

  bool Create(int stages) {
    if (DirectDrawCreateEx(nullptr, (void**)&dd, IID_IDirectDraw7, nullptr) != DD_OK) return false;
    dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = d.dwHeight = 16;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    if (dd->CreateSurface(&d, &target, nullptr) != DD_OK) return false;
    if (dd->QueryInterface(IID_IDirect3D7, (void**)&d3d) != DD_OK) return false;
    if (d3d->CreateDevice(IID_IDirect3DTnLHalDevice, target, &device) != D3D_OK) return false;
    D3DVIEWPORT7 vp = {0, 0, 16, 16, 0, 1};
    device->SetViewport(&vp);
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
    if (device) device->Release();
    if (d3d) d3d->Release();
    if (target) target->Release();
    if (dd) dd->Release();
  }
};

void BM_MaterialsDrawAll(benchmark::State& state) {
  // The materials' progress lines would swamp the report.
  fflush(stdout);
  int saved = dup(1), savedErr = dup(2), null = open("/dev/null", O_WRONLY);
  dup2(null, 1), dup2(null, 2);
  SceneRig rig;
  bool ready = rig.Create((int)state.range(0));
  fflush(stdout);
  dup2(saved, 1), dup2(savedErr, 2), close(null), close(saved), close(savedErr);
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
