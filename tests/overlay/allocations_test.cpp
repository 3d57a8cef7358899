// A frame of the overlay allocates nothing: the frame-rate line written
// and the title and status windows displayed, once warmed up.
#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/overlay/overlay_fixture.h"

static std::atomic<bool> g_counting{false};
static std::atomic<long> g_allocations{0};

// Every form of the global new and delete that pairs with the plain ones is
// replaced, so that code built elsewhere (LLVM inside Mesa uses the nothrow
// form) allocates and frees through the same pair, with or without a
// sanitizer's allocator underneath.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

static void* CountedAllocation(size_t n) {
  if (g_counting) g_allocations++;
  return std::malloc(n ? n : 1);
}

void* operator new(size_t n) {
  void* p = CountedAllocation(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return CountedAllocation(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return CountedAllocation(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using overlaytest::OverlayDevice;

TEST_F(OverlayDevice, FramesOfTheDemoWindowsAllocateNothing) {
  Create(1024, 768);
  ASSERT_EQ(1, D3DTDedav3USetTextures(device, dd, 1024, 768));
  unsigned title = D3DTDedav3UCreateWindow(50, 1);
  D3DTDedav3USetTitle(title, 0x902020B0, 0.6f, 0xFFFFFF30, "Sandvale Demo 1.0.6", 0xFFFFFF30, nullptr);
  D3DTDedav3USetWindowFlags(title, 0x40);
  unsigned status = D3DTDedav3UCreateWindow(150, 1);
  D3DTDedav3USetWindowFlags(status, 0x08);
  D3DTDedav3UWindowOutput(status, "1024x768x32, a description of the machine");
  auto frame = [&](int fps) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device->BeginScene();
    D3DTDedav3UDisplayWindow(title);
    D3DTDedav3UDisplayWindow(status);
    D3DTDedav3UDisplayAllWindows();
    D3DTDedav3UPrint(50, 50, 0.5f, 0xFFFFFFFF, "%d", fps);
    device->EndScene();
    D3DTDedav3UWindowOutput(title, "FPS = %d \n", fps);
  };
  for (int i = 0; i < 3; i++) frame(i);
  g_counting = true;
  for (int i = 0; i < 20; i++) frame(100 + i);
  g_counting = false;
  EXPECT_EQ(0, g_allocations.load());
}

}  // namespace
