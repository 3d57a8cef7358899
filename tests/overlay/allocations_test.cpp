// A frame of the overlay allocates nothing: the frame-rate line written
// and the title and status windows displayed, once warmed up.
#include "tests/common/alloc_counter.h"
#include "tests/overlay/overlay_fixture.h"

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
  // The title text is written after the scene ends, so each frame displays the number written by
  // the one before.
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
  // Three warm-up frames run before counting starts, so first-use allocations are not counted.
  for (int i = 0; i < 3; i++) frame(i);
  AllocCounter_Start();
  // The numbers 100 to 119 change the text on every frame and are longer than the one-digit
  // warm-up values, so rewriting a line with a longer one must not allocate either.
  for (int i = 0; i < 20; i++) frame(100 + i);
  EXPECT_EQ(0, AllocCounter_Stop());
}

}  // namespace
