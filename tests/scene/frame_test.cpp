// The scene modules on the generated scene: every mesh builds, the flight
// culls, and a frame's work allocates nothing once the first pass is done.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "scene/camera.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#include "scene/materials.h"
#include "scene/vertexbuffer.h"
#include "tests/scene/fake_device.h"
#include "tests/scene/scene_fixture.h"

// ---------------------------------------------------------------- allocation counting
// C allocations reach these through the linker's --wrap; C++ ones through
// the replaced operators (every form, the nothrow ones included).

// volatile: the compiler may otherwise move the switch across a malloc call.
static volatile int gCounting = 0;
static volatile long gAllocations = 0;

extern "C" void* __real_malloc(size_t size);
extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void* __real_realloc(void* p, size_t size);
extern "C" void* __wrap_malloc(size_t size) {
  gAllocations += gCounting;
  return __real_malloc(size);
}
extern "C" void* __wrap_calloc(size_t count, size_t size) {
  gAllocations += gCounting;
  return __real_calloc(count, size);
}
extern "C" void* __wrap_realloc(void* p, size_t size) {
  gAllocations += gCounting;
  return __real_realloc(p, size);
}

static void* CountedNew(size_t size) {
  gAllocations += gCounting;
  return __real_malloc(size ? size : 1);
}
void* operator new(size_t size) {
  void* p = CountedNew(size);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) {
  void* p = CountedNew(size);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedNew(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedNew(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

using namespace scenetest;

namespace {

// Everything the scene modules need, built the way the view build does,
// on recording stand-ins for the device.
class SceneFrameTest : public testing::Test {
 protected:
  FakeDevice device;
  FakeD3D d3d;
  RunOptions options = {};
  const SceneData* scene = RealScene();

  void SetUp() override {
    ASSERT_NE(nullptr, scene);
    StartClock();
    Misc_SetRandomSeed(7);
    options.MaxSimultaneousTextures = 8;
    Lights_Init(&device);
    VertexBuffer_Init(&device, &d3d, &options);
    Materials_Init(&device, nullptr, &options);
    Camera_Init();
    const SceneFileHeader* h = scene->header;
    ASSERT_EQ(1, Lights_Setup(scene, h->ambient, h->lightCount, SceneData_Lights(scene),
                              SceneData_LightTracks(scene), kSceneFrames));
    ASSERT_EQ(1, Geometry_Create(h->meshCount));
    // Materials without their textures: the frame's work is the same.
    for (int i = 0; i < h->materialCount; i++) {
      MaterialSource source = {};
      source.name = SceneData_String(scene, SceneData_Materials(scene)[i].name);
      ASSERT_GE(Materials_Create(&source), 0);
    }
    ASSERT_EQ(1, Geometry_Setup(nullptr, scene, SceneData_Meshes(scene), SceneData_MeshTracks(scene)));
    ASSERT_EQ(1, Camera_Setup(scene, h->cameraCount, SceneData_Cameras(scene),
                              SceneData_CameraTracks(scene), kSceneFrames));
    Geometry_PrepareBuffers();
  }
  void TearDown() override {
    Geometry_ReleaseMeshData();
    Materials_Release();
    Camera_Release();
    Lights_Release();
    Geometry_Release();
    Anim_Release();
    VertexBuffer_Release();
  }
  // One frame's scene work in the demo's order.
  void Frame() {
    // The stand-in keeps one frame's record (its capacity stays).
    device.draws.clear();
    device.setLights.clear();
    for (FakeVertexBuffer* b : d3d.buffers) b->lockFlags.clear();
    Anim_Update();
    Camera_Update(&device);
    Geometry_Update();
    Lights_Update();
    Materials_DrawAll(&device);
    FrameTimer_Update();
  }
};

TEST_F(SceneFrameTest, EveryMeshOfTheGeneratedSceneBuildsAndTheFlightCulls) {
  const int count = Mesh_Count();
  ASSERT_EQ(scene->header->meshCount, count);
  int bumped = 0, mapped = 0;
  for (int i = 0; i < count; i++) {
    const Mesh* m = Mesh_GetRecord(i);
    ASSERT_NE(nullptr, m->vertexData) << i;
    EXPECT_GE(m->setCount, 3);
    EXPECT_LE(m->setCount, 7);
    EXPECT_TRUE(Materials_IsValid(m->drawMaterial));
    bumped += m->tangents != nullptr;
    mapped += m->MeshSlotMap[MESH_SLOT_ENVIRONMENT] >= 0;
  }
  EXPECT_GT(bumped, 0);
  EXPECT_GT(mapped, 0);
  for (int frame : {200, 600, 900, 1200, 1600}) {
    FrameTimer_SetElapsed((frame + 0.5) / 30.0);
    Frame();
    int shown = 0, culled = 0;
    for (int i = 0; i < count; i++) {
      if (!Mesh_IsEnabled(i) || Mesh_GetVisibility(i) != 1.0f) continue;
      shown++;
      culled += Mesh_IsCulled(i);
    }
    SCOPED_TRACE(frame);
    EXPECT_GT(shown - culled, 0) << "something is in view";
    EXPECT_GT(culled, 0) << "something is behind or beside the camera";
    EXPECT_GT(device.draws.size(), 0u);
  }
}

TEST_F(SceneFrameTest, FramesAfterTheFirstPassAllocateNothing) {
  for (int frame = 0; frame < kSceneFrames; frame += 7) {
    FrameTimer_SetElapsed((frame + 0.5) / 30.0);
    Frame();
  }
  gAllocations = 0;
  gCounting = 1;
  for (int frame = 0; frame < kSceneFrames; frame += 5) {
    FrameTimer_SetElapsed((frame + 0.5) / 30.0);
    Frame();
  }
  gCounting = 0;
  EXPECT_EQ(0, gAllocations);
  // The counter itself works.
  gAllocations = 0;
  gCounting = 1;
  void* volatile p = malloc(16);
  gCounting = 0;
  free(p);
  EXPECT_EQ(1, gAllocations);
}

}  // namespace
