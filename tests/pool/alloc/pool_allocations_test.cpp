// Frames of the pool section make no heap allocation once the pool has
// been drawn: the simulation, the vertex and texel writes, the texture
// uploads and the pool's passes reuse what they have.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "effects/pool.h"
#include "scene/geometry.h"
#include "tests/flight/flight_fixture.h"

#if !defined(__SANITIZE_ADDRESS__)
// Allocations of the frame's thread while armed, except the GL driver's own.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
static thread_local int tCounting = 0;
static long gAllocations = 0;

static bool DriverCode(void* caller) {
  Dl_info info;
  if (!dladdr(caller, &info) || !info.dli_fname) return false;
  const char* name = info.dli_fname;
  return strstr(name, "_dri.so") || strstr(name, "libgallium") || strstr(name, "libLLVM") ||
         strstr(name, "libGL") || strstr(name, "libEGL") || strstr(name, "libglapi") || strstr(name, "libepoxy");
}

static void Count(void* caller) {
  if (!tCounting) return;
  tCounting = 0;  // dladdr may allocate itself
  if (!DriverCode(caller)) gAllocations++;
  tCounting = 1;
}

extern "C" void* malloc(size_t size) {
  Count(__builtin_return_address(0));
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  Count(__builtin_return_address(0));
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  Count(__builtin_return_address(0));
  return __libc_realloc(p, size);
}

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  Count(__builtin_return_address(0));
  void* p = __libc_malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
#endif

namespace {

class PoolAllocations : public flight::FlightView {
 protected:
  void TearDown() override {
    FlightView::TearDown();
    unsetenv("SANDVALE_MAX_TEXTURES");
  }
};

TEST_F(PoolAllocations, PoolFramesAllocateNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator cannot tell the program's allocations from the driver's";
#else
  for (const char* textures : {"8", "2", "3"}) {
    setenv("SANDVALE_MAX_TEXTURES", textures, 1);
    Open(64, 48);
    ASSERT_EQ(1, Pool_Count());
    Mesh_ForEachWithPrefix("Dummy-drops", [](int mesh) { Mesh_SetDrawnByScene(mesh, 0); });
    for (int frame = 762; frame < 800; frame++) RenderFrame(frame);
    gAllocations = 0;
    tCounting = 1;
    for (int frame = 800; frame < 860; frame++) {
      Pool_Splash(0, 0.0f, 200.0f);
      RenderFrame(frame);
    }
    tCounting = 0;
    EXPECT_EQ(0, gAllocations) << textures << " textures";
    Close();
  }
#endif
}

}  // namespace
