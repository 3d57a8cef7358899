// Device changes in whichever API draws (the tests run again per API of
// SANDVALE_API): a device change is a complete DestroyView, release,
// rebuild and InitView, the view built again draws the flight as before,
// and cycle after cycle gives back every device object, backend record
// and byte of memory it took.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "effects/lightning.h"
#include "effects/pool.h"
#include "effects/shadow.h"
#include "platform/gpu/gpu.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#if SANDVALE_VULKAN
#include "platform/gpu/vulkan/vk_internal.h"
#endif

#include "tests/flight/flight_fixture.h"

namespace {

using flight::Frame;
using namespace svgfx;

class Rebuild : public flight::FlightView {
 protected:
  // One device change as the shell makes it: the view, then the device
  // objects go; both are built again and a frame is drawn.
  void Cycle() {
    Close();
    ASSERT_NO_FATAL_FAILURE(Open(64, 48, "-SEED 3"));
    RenderFrame(700);
  }
};

// The device draws through the API the run chose, or the rerun per API
// would only repeat desktop GL.
TEST_F(Rebuild, TheViewDrawsThroughTheChosenApi) {
  Open(64, 48, "-SEED 3");
  GpuApi chosen = kGpuGl;
  const char* word = getenv("SANDVALE_API");
  if (word && *word) {
    ASSERT_TRUE(Gpu_ApiFromWord(word, &chosen)) << word;
  }
  EXPECT_EQ(chosen, Gpu_Api());
  EXPECT_EQ(chosen == kGpuVulkan, std::string(Gpu().Caps().version).rfind("Vulkan 1.", 0) == 0)
      << Gpu().Caps().version;
}

// A device change is a complete DestroyView and InitView: the first gives
// back every device object the second made, and the view built again
// draws the flight as before.
TEST_F(Rebuild, DestroyViewGivesBackWhatInitViewMadeAndTheViewBuildsAgain) {
  Open(64, 48, "-SEED 3");
  RenderFrame(700);
  const Frame before = ReadBack();
  DestroyView();
  viewBuilt = false;
  const long long live = SvGfxGetCounters()->liveObjects;
  ASSERT_TRUE(InitView(dd, d3d, device, 64, 48));
  viewBuilt = true;
  EXPECT_GT(SvGfxGetCounters()->liveObjects, live + 10) << "the view's textures and buffers";
  ASSERT_TRUE(RenderScene(device));
  RenderFrame(0);
  ScreenFade_Start(0, 0.0f, 0.0f, 0, -1);
  RenderFrame(700);
  EXPECT_TRUE(before.pixels == ReadBack().pixels);
  ASSERT_GT(Lightning_Count(), 0);
  ASSERT_GT(Pool_Count(), 0);
  DestroyView();
  viewBuilt = false;
  EXPECT_EQ(live, SvGfxGetCounters()->liveObjects);
  // Nothing of the scene outlives the view.
  EXPECT_EQ(0, Mesh_Count());
  EXPECT_LE(Lights_Count(), 0);
  EXPECT_EQ(0, Lightning_Count());
  EXPECT_EQ(0, Pool_Count());
  EXPECT_EQ(0, Shadows_CasterCount());
}

// What a device change could leave behind besides live objects: the
// backend's records and the process's memory.
struct Footprint {
  std::vector<size_t> records;  // the backend's tables, caches and pools (Vulkan)
  long long heapBytes;          // in use by malloc
  long long mappedKb;           // the whole address space mapped

  static Footprint Now() {
    Footprint f;
    f.records = BackendRecords();
    struct mallinfo2 m = mallinfo2();
    f.heapBytes = (long long)(m.uordblks + m.hblkhd);
    f.mappedKb = 0;
    if (FILE* s = fopen("/proc/self/statm", "r")) {
      if (fscanf(s, "%lld", &f.mappedKb) != 1) f.mappedKb = 0;
      fclose(s);
      f.mappedKb *= 4;
    }
    return f;
  }

  static std::vector<size_t> BackendRecords() {
#if SANDVALE_VULKAN
    if (Gpu_Api() == kGpuVulkan) {
      const VkState& V = Vk();
      size_t pools = 0, garbage = 0, retired = 0;
      for (const VkFrame& f : V.frames) {
        pools += f.pools.size();
        garbage += f.garbage.size();
        retired += f.retired.size();
      }
      return {(size_t)V.textures.Count(), (size_t)V.targets.Count(), (size_t)V.buffers.Count(),
              (size_t)V.inputs.Count(), (size_t)V.programs.Count(), (size_t)V.timers.Count(),
              V.textures.items.size(), V.targets.items.size(), V.buffers.items.size(), V.inputs.items.size(),
              V.programs.items.size(), V.timers.items.size(), V.samplers.size(), V.vertexFormats.size(),
              V.pipelines.size(), V.programsBySource.size(), V.spareStorage.size(), V.windows.size(),
              V.freeQueries.size(), pools, garbage, retired};
    }
#endif
    return {};
  }
};

const char* const kRecordNames[] = {
    "live textures", "live targets", "live buffers", "live inputs", "live programs", "live timers",
    "texture slots", "target slots", "buffer slots", "input slots", "program slots", "timer slots",
    "samplers", "vertex formats", "pipelines", "programs by source", "spare storage", "windows", "free queries",
    "descriptor pools", "garbage", "retired storage"};
static_assert(sizeof(kRecordNames) / sizeof(kRecordNames[0]) == 22, "a name per Vulkan record");

// Cycles to run: SANDVALE_REBUILD_CYCLES, else `fallback`.
int Cycles(int fallback) {
  const char* s = getenv("SANDVALE_REBUILD_CYCLES");
  return s && atoi(s) > 0 ? atoi(s) : fallback;
}

// The least of the values in [from, to): memory that a driver holds for a
// few cycles at a time (llvmpipe does, by megabytes) is not growth.
long long LowWater(const std::vector<long long>& v, size_t from, size_t to) {
  long long least = v[from];
  for (size_t i = from; i < to; i++) least = v[i] < least ? v[i] : least;
  return least;
}

// Device change after device change: once the first few have filled the
// driver's and the backend's caches, nothing grows, and between the views
// no object of the last one is alive. Memory is bounded by what the
// driver's own noise allows: lavapipe's heap stays within kilobytes,
// llvmpipe's moves by several megabytes from cycle to cycle.
TEST_F(Rebuild, DeviceChangesDoNotGrow) {
  const int kWarmUp = 4, kWindow = 3, cycles = Cycles(24);
  ASSERT_GE(cycles, kWarmUp + 2 * kWindow);
  Open(64, 48, "-SEED 3");
  RenderFrame(700);
  const Frame first = ReadBack();
  Close();
  const long long released = SvGfxGetCounters()->liveObjects;
  std::vector<size_t> settled = Footprint::BackendRecords();
  ASSERT_TRUE(settled.empty() || settled.size() == sizeof(kRecordNames) / sizeof(kRecordNames[0]));
  std::vector<long long> heap, mapped;  // after each cycle past the warm-up
  auto start = std::chrono::steady_clock::now();
  for (int c = 1; c <= cycles; c++) {
    ASSERT_NO_FATAL_FAILURE(Cycle());
    ASSERT_TRUE(first.pixels == ReadBack().pixels) << "cycle " << c;
    Close();
    ASSERT_EQ(released, SvGfxGetCounters()->liveObjects) << "cycle " << c;
    Footprint now = Footprint::Now();
    ASSERT_EQ(settled.size(), now.records.size());
    for (size_t i = 0; i < now.records.size(); i++) {
      // Frames in flight alternate: the warm-up sets the most of each.
      if (c <= kWarmUp) {
        settled[i] = std::max(settled[i], now.records[i]);
      } else {
        ASSERT_LE(now.records[i], settled[i]) << kRecordNames[i] << ", cycle " << c;
      }
    }
    if (c <= kWarmUp) continue;
    heap.push_back(now.heapBytes / 1024);
    mapped.push_back(now.mappedKb);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t n = heap.size();
  long long heapGrowth = LowWater(heap, n - kWindow, n) - LowWater(heap, 0, kWindow);
  long long mappedGrowth = LowWater(mapped, n - kWindow, n) - LowWater(mapped, 0, kWindow);
  printf("%s: %d device changes at 64x48 in %.1f s (%.0f ms each); from cycle %d to %d: heap %lld to %lld KB "
         "(%+lld), mapped %+lld KB\n",
         Gpu().Caps().version, cycles, seconds, 1000.0 * seconds / cycles, kWarmUp + 1, cycles, heap[0],
         heap[n - 1], heapGrowth, mappedGrowth);
#if !defined(__SANITIZE_ADDRESS__)  // its allocator keeps freed memory in quarantine
  const bool vulkan = Gpu_Api() == kGpuVulkan;
  EXPECT_LT(heapGrowth, vulkan ? 1024 : 16384) << "KB of heap";
  EXPECT_LT(mappedGrowth, vulkan ? 8192 : 24576) << "KB mapped";
#endif
}

}  // namespace
