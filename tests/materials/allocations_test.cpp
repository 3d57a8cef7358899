// The draw loop allocates nothing once the device has met its states,
// with single-pass and multi-pass paths alike.
#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/materials/material_fixture.h"

static std::atomic<bool> g_counting{false};
static std::atomic<long> g_allocations{0};

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  if (g_counting) g_allocations++;
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

using namespace mattest;

namespace {

class DrawAllocations : public MaterialTest {};

TEST_F(DrawAllocations, FramesAfterTheFirstAllocateNothing) {
  const std::vector<int> d = {_TT_DIFFUSE}, lb = {_TT_DIFFUSE, _TT_LIGHTMAP, _TT_BUMP},
                         all = {_TT_DIFFUSE, _TT_LIGHTMAP, _TT_SPECULAR, _TT_BUMP, _TT_ENVIRONMENT, _TT_DETAIL},
                         sky = {_TT_AMBIENT, _TT_DIFFUSE, _TT_LIGHTMAP, _TT_SHININESS, _TT_SPECULAR};
  for (int stages : {8, 2}) {
    Build({{"a", d, 0xFF404040}, {"2Xb", lb, 0xFF404040}, {"c", all, 0xFF404040}, {"Cloudmap", sky, 0xFF404040}},
          {{0, 0.5f}, {1, 0.5f}, {2, 0.5f}, {3, 0.5f}, {1, 0.4f}, {0, 0.3f}}, stages);
    IdentityTransforms();
    // Two frames warm up: the device compiles and caches a program for each
    // state combination, including those met only where one frame's last
    // group hands over to the next frame's first.
    for (int frame = 0; frame < 5; frame++) {
      g_allocations = 0;
      g_counting = frame > 1;
      device->BeginScene();
      Materials_DrawAll(device);
      device->EndScene();
      g_counting = false;
      if (frame > 1) {
        EXPECT_EQ(0, g_allocations.load()) << "S=" << stages << " frame " << frame;
      }
    }
  }
}

}  // namespace
