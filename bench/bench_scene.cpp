// Benchmarks of the scene engine's per-frame work on the generated scene:
// the box test over every mesh, the mesh, light and camera updates, and
// the whole scene frame through a recording stand-in device (GL excluded).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "demo/misc.h"
#include "demo/timer.h"
#include "platform/win32.h"
#include "scene/anim.h"
#include "scene/camera.h"
#include "scene/cull.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#include "scene/materials.h"
#include "scene/scene_data.h"
#include "scene/vertexbuffer.h"
#include "tests/scene/fake_device.h"

namespace {

const int kFrames = SCENE_FRAME_COUNT;
const int kFps = SCENE_FRAMES_PER_SECOND;

BOOL Frequency(LARGE_INTEGER* value) {
  value->QuadPart = 1000;
  return TRUE;
}
BOOL Counter(LARGE_INTEGER* value) {
  value->QuadPart = 0;
  return TRUE;
}

// The scene modules set up on the embedded scene, as the view build does,
// with materials that load no textures.
struct SceneWorld {
  SceneData scene;
  scenetest::FakeDevice device;
  scenetest::FakeD3D d3d;
  RunOptions options = {};
  int ok = 0;

  SceneWorld() {
    HRSRC r = FindResourceA(nullptr, SCENE_RESOURCE_NAME, SCENE_RESOURCE_TYPE);
    if (!r) return;
    char error[256];
    if (!SceneData_Load(LockResource(LoadResource(nullptr, r)), SizeofResource(nullptr, r), &scene,
                        error, sizeof error))
      return;
    Anim_Release();
    Anim_SetFramesPerSecond(kFps);
    Anim_SetTotalFrames(kFrames);
    FrameTimer_SetFixedStep(1);
    FrameTimer_SetCounter(Frequency, Counter);
    FrameTimer_Init();
    Misc_SetRandomSeed(1);
    options.MaxSimultaneousTextures = 8;
    // The materials log a line each; the benchmark's table goes to the
    // same standard output.
    fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    Build();
    fflush(stdout);
    if (saved >= 0) dup2(saved, 1);
    if (null >= 0) close(null);
    if (saved >= 0) close(saved);
    ok = 1;
  }
  void Build() {
    const SceneFileHeader* h = scene.header;
    Lights_Init(&device);
    VertexBuffer_Init(&device, &d3d, &options);
    Materials_Init(&device, nullptr, &options);
    Camera_Init();
    Lights_Setup(&scene, h->ambient, h->lightCount, SceneData_Lights(&scene),
                 SceneData_LightTracks(&scene), kFrames);
    Geometry_Create(h->meshCount);
    for (int i = 0; i < h->materialCount; i++) {
      MaterialSource source = {};
      source.name = SceneData_String(&scene, SceneData_Materials(&scene)[i].name);
      Materials_Create(&source);
    }
    Geometry_Setup(nullptr, &scene, SceneData_Meshes(&scene), SceneData_MeshTracks(&scene));
    Camera_Setup(&scene, h->cameraCount, SceneData_Cameras(&scene),
                 SceneData_CameraTracks(&scene), kFrames);
    Geometry_PrepareBuffers();
  }
  ~SceneWorld() {
    Geometry_ReleaseMeshData();
    Materials_Release();
    Camera_Release();
    Lights_Release();
    Geometry_Release();
    Anim_Release();
    VertexBuffer_Release();
  }
  // Puts the clock and the camera on a frame of the flight.
  void GoTo(int frame) {
    FrameTimer_SetElapsed((frame + 0.5) / kFps);
    Anim_Update();
    Camera_Update(&device);
  }
  void Clear() {
    device.draws.clear();
    device.setLights.clear();
    for (scenetest::FakeVertexBuffer* b : d3d.buffers) b->lockFlags.clear();
  }
};

SceneWorld& World() {
  static SceneWorld* world = new SceneWorld;
  return *world;
}

// The box test over every mesh of the scene, one frame's worth.
void BM_CullScene(benchmark::State& state) {
  SceneWorld& w = World();
  if (!w.ok) return state.SkipWithError("no embedded scene");
  w.GoTo(int(state.range(0)));
  const int count = Mesh_Count();
  for (auto _ : state) {
    int visible = 0;
    for (int i = 0; i < count; i++)
      visible += Camera_IsBoxVisible(nullptr, nullptr, Mesh_GetBox(i), 0, 0);
    benchmark::DoNotOptimize(visible);
  }
  state.counters["boxes"] = count;
}
BENCHMARK(BM_CullScene)->Arg(200)->Arg(900)->Arg(1600)->Unit(benchmark::kMicrosecond);

void BM_CameraUpdate(benchmark::State& state) {
  SceneWorld& w = World();
  if (!w.ok) return state.SkipWithError("no embedded scene");
  w.GoTo(600);
  for (auto _ : state) Camera_Update(&w.device);
}
BENCHMARK(BM_CameraUpdate);

// Geometry_Update at a frame: culling, scrolling, spinning, environment
// coordinates (bump colours only when the light moved).
void BM_GeometryUpdate(benchmark::State& state) {
  SceneWorld& w = World();
  if (!w.ok) return state.SkipWithError("no embedded scene");
  w.GoTo(int(state.range(0)));
  for (auto _ : state) Geometry_Update();
}
BENCHMARK(BM_GeometryUpdate)->Arg(200)->Arg(900)->Arg(1600)->Unit(benchmark::kMicrosecond);

void BM_LightsUpdate(benchmark::State& state) {
  SceneWorld& w = World();
  if (!w.ok) return state.SkipWithError("no embedded scene");
  w.GoTo(900);
  for (auto _ : state) {
    Lights_Update();
    w.device.setLights.clear();
  }
}
BENCHMARK(BM_LightsUpdate);

// A whole scene frame of the scene modules, walking the flight: clock,
// camera, meshes, lights and the draw lists into ring buffers and a
// recording device (no GL).
void BM_SceneFrame(benchmark::State& state) {
  SceneWorld& w = World();
  if (!w.ok) return state.SkipWithError("no embedded scene");
  int frame = 0;
  for (auto _ : state) {
    w.Clear();
    FrameTimer_SetElapsed((frame + 0.5) / kFps);
    Anim_Update();
    Camera_Update(&w.device);
    Geometry_Update();
    Lights_Update();
    Materials_DrawAll(&w.device);
    frame = (frame + 3) % kFrames;
  }
}
BENCHMARK(BM_SceneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
