// Benchmarks of the animation clock's update and of box visibility tests.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "demo/timer.h"
#include "scene/anim.h"
#include "tools/maths.h"

namespace {

const int kFps = 30;
const int kFrames = 1750;
const int kScalarTracks = 1750;
const int kVectorTracks = 40;
const int kBoxes = 1700;

// The sinks store here so that the callbacks have a visible effect. Scalar tracks use slots 0 to
// 1749 and vector tracks 1750 to 1789, so the track counts together must stay within 4096.
float gSink[4096];
void SinkScalar(int context, float value) { gSink[context] = value; }
void SinkVector(int context, float x, float y, float z) { gSink[context] = x + y + z; }
// The mask keeps the slot inside gSink whatever number the event carries.
void SinkNamed(const char*, int i1) { gSink[i1 & 4095] += 1.0f; }
void SinkSection(int section, int) { gSink[section] += 1.0f; }

BOOL BenchFrequency(LARGE_INTEGER* value) {
  value->QuadPart = 1000;
  return TRUE;
}

// The counter stands still at 0, so real time does not enter the measurement through it.
BOOL BenchCounter(LARGE_INTEGER* value) {
  value->QuadPart = 0;
  return TRUE;
}

// A clock shaped like the scene's: one visibility track per mesh, light
// and camera vector tracks, camera cuts, lightning, fades; every track has
// its own key array.
struct SceneClock {
  // The tracks are handed pointers into these arrays. Each outer vector gets its full size before
  // the first data() call and is not resized afterwards, so the pointers stay valid.
  std::vector<std::vector<float>> scalarKeys, vectorKeys;

  SceneClock() {
    // The animation module's state is shared by the whole program, so it is released before this
    // clock fills it.
    Anim_Release();
    Anim_SetFramesPerSecond(kFps);
    Anim_SetTotalFrames(kFrames);
    Anim_SetPassCount(1000000);
    FrameTimer_SetCounter(BenchFrequency, BenchCounter);
    FrameTimer_SetFixedStep(1);
    FrameTimer_Init();
    srand(7);
    scalarKeys.assign(kScalarTracks, std::vector<float>(kFrames));
    for (int i = 0; i < kScalarTracks; i++) {
      // Seven keys in eight are 1 on average, about 1531 of a track's 1750 frames; the fixed seed
      // repeats the same pattern in every run.
      for (float& k : scalarKeys[i]) k = (rand() % 8) ? 1.0f : 0.0f;
      Anim_AddScalarTrack(scalarKeys[i].data(), kFrames, SinkScalar, i);
    }
    // A vector key is three floats, so a track holds 5250 floats, while the count passed on below
    // is in keys: 1750.
    vectorKeys.assign(kVectorTracks, std::vector<float>(3 * kFrames));
    for (int i = 0; i < kVectorTracks; i++) {
      for (float& k : vectorKeys[i]) k = (float)(rand() % 1000) * 0.1f;
      Anim_AddVectorTrack(vectorKeys[i].data(), kFrames, SinkVector, kScalarTracks + i);
    }
    const char* cameras[] = {"CAM_HALL", "CAM_POOL", "CAM_STATUES", "CAM_PYRAMID", "CAM_SKY"};
    // Cuts fall on frames 0, 350, 700, 1050 and 1400, one for each of the five sections made
    // below.
    for (int i = 0; i < 5; i++) Anim_AddCameraEvent(i * 350, cameras[i]);
    for (int i = 0; i < 4; i++) Anim_AddNamedEvent(600 + 200 * i, "LIGHTNING_START", 8, 1, 2, 12);
    Anim_AddFadeEvent(0, 20, 1.0f, 0.0f, 0, -1);
    Anim_AddFadeEvent(1720, 30, 0.0f, 1.0f, 0, -1);
    Anim_AddLoopEvent(1740, 350);
    Anim_CreateSections(5);
    for (int i = 0; i < 5; i++) {
      Anim_BindNamedEvent(cameras[i], SinkNamed);
      Anim_SetSection(i, cameras[i]);
    }
    Anim_BindNamedEvent("LIGHTNING_START", SinkNamed);
    Anim_SetSectionHandler(0, SinkSection);
  }
  // The body runs before the key arrays are destroyed, so the tracks are released while their keys
  // still exist. The timer settings are then undone for the benchmarks that follow.
  ~SceneClock() {
    Anim_Release();
    FrameTimer_SetFixedStep(0);
    FrameTimer_SetCounter(nullptr, nullptr);
  }
};

void BM_AnimUpdate(benchmark::State& state) {
  SceneClock clock;
  for (auto _ : state) {
    // The timer moves first, so that Anim_Update works from this iteration's time.
    FrameTimer_Update();
    Anim_Update();
  }
  benchmark::DoNotOptimize(gSink);
  state.SetItemsProcessed(state.iterations() * (kScalarTracks + kVectorTracks));
  // The 12 are the events: 5 camera cuts, 4 lightning starts, 2 fades and 1 loop, 1802 entries in
  // all. The item rate above counts the 1790 tracks alone.
  state.counters["entries"] = kScalarTracks + kVectorTracks + 12;
}
BENCHMARK(BM_AnimUpdate)->Unit(benchmark::kMicrosecond);

// Boxes scattered around the camera, a third of them in view or so.
std::vector<BOUNDINGBOX> SceneBoxes() {
  // A fixed seed gives the same boxes in every run, so the visible count can be compared between
  // runs.
  srand(11);
  std::vector<BOUNDINGBOX> boxes(kBoxes);
  for (BOUNDINGBOX& b : boxes) {
    D3DVECTOR c = {(float)(rand() % 400 - 200), (float)(rand() % 40), (float)(rand() % 400 - 200)};
    // The second corner lies 1 to 6 units beyond the first on each axis, so no box is flat.
    D3DVECTOR pts[2] = {c, {c.x + 1 + rand() % 6, c.y + 1 + rand() % 6, c.z + 1 + rand() % 6}};
    D3DTBoundingBoxFromPoints(2, pts, &b);
  }
  return boxes;
}

void BM_BoxesInFrustum(benchmark::State& state) {
  std::vector<BOUNDINGBOX> boxes = SceneBoxes();
  D3DMATRIX world;
  D3DTMatrixIdentity(&world);
  D3DVECTOR eye = {0, 10, -50}, target = {10, 8, 0};
  int visible = 0;
  for (auto _ : state) {
    // Starts again on each pass, so the counter reported at the end is the result of one pass over
    // the boxes, not a sum over the iterations.
    visible = 0;
    for (const BOUNDINGBOX& b : boxes) {
      int clip;
      visible += D3DTBoundingBoxInFrustum(&world, &b, 1024, 768, &eye, &target, 0.1f, 0.5f,
                                          2000.0f, 1.0f, 0.8f, &clip);
    }
    benchmark::DoNotOptimize(visible);
  }
  state.SetItemsProcessed(state.iterations() * kBoxes);
  state.counters["visible"] = visible;
}
BENCHMARK(BM_BoxesInFrustum)->Unit(benchmark::kMicrosecond);

}  // namespace
