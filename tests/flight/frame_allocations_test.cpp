// A frame of the flight makes no heap allocation once the first pass has
// been played: the clock, camera, culling, meshes, lights, draw lists and
// the graphics layer reuse what they have.
#include <dlfcn.h>

#include <cstring>
#include <cstdlib>
#include <new>

#include "scene/anim.h"
#include "tests/flight/flight_fixture.h"

#if !defined(__SANITIZE_ADDRESS__)
// Allocations of the frame's thread while armed, except those the GL
// driver makes for itself (its libraries keep their own pools; the
// program's calls into them are counted by what they ask of the layer).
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

// The replacement pair below matches; GCC cannot see that across inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  Count(__builtin_return_address(0));
  void* p = __libc_malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
#endif  // AddressSanitizer owns malloc there; the plain build counts

namespace {

class FrameAllocations : public flight::FlightView {};

TEST_F(FrameAllocations, FramesAfterTheFirstPassAllocateNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator cannot tell the program's allocations from the driver's";
#else
  Open(64, 48);
  // The first pass, frame by frame, as the program plays it.
  for (int frame = 0; frame < 1750; frame++) RenderFrame(frame);
  gAllocations = 0;
  tCounting = 1;
  for (int frame = 1750; frame < 1750 + 300; frame++) RenderFrame(frame);
  tCounting = 0;
  EXPECT_EQ(0, gAllocations);
#endif
}

}  // namespace
