/*
 * Checks that video start-up works without a screen and gives the graphics API that was chosen.
 * Each test calls Platform_VideoInit itself, so neither depends on the other having run first. The
 * first asks for a current context with no window and compares its version and profile with the
 * API; the second draws into a real HWND's framebuffer, reads a pixel back and destroys the
 * window. Vulkan leaves both early, because the remaining checks are GL calls.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "platform/gpu/gpu.h"
#include "platform/win32.h"
#include "platform/window_internal.h"

// Desktop GL 3.3 core, or ES 3.0 or Vulkan 1.1 when SANDVALE_API chooses it.
TEST(Video, HeadlessContextIsTheChosenApis) {
  ASSERT_TRUE(Platform_VideoInit());
  EXPECT_TRUE(Platform_IsHeadless());
  int w = 0, h = 0, bpp = 0;
  Platform_DesktopMode(&w, &h, &bpp);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  if (svgfx::Gpu_Api() == svgfx::kGpuVulkan) {
    EXPECT_FALSE(Platform_HasGLContext());  // the device comes with the first window
    return;
  }
  ASSERT_TRUE(Platform_MakeGLCurrentAnywhere());
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  if (svgfx::Gpu_Api() == svgfx::kGpuGles) {
    EXPECT_FALSE(epoxy_is_desktop_gl());
    // Major and minor fold into one number, so 3.2 gives 32 and passes the floor of 30.
    EXPECT_GE(major * 10 + minor, 30);
    return;
  }
  EXPECT_GE(major * 10 + minor, 33);
  GLint profile = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
}

static LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

TEST(Video, WindowSharesTheContextAndDrawsToItsFramebuffer) {
  ASSERT_TRUE(Platform_VideoInit());
  if (svgfx::Gpu_Api() == svgfx::kGpuVulkan) GTEST_SKIP() << "a GL context's test; Vulkan windows are tested in tests/vulkan";
  WNDCLASSA wc = {};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "VideoTestClass";
  RegisterClassA(&wc);
  // A WS_POPUP window has no frame, so the drawable size should equal the 64 by 48 asked for here.
  HWND hwnd = CreateWindowExA(0, "VideoTestClass", "video", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_NE(Platform_SdlWindow(hwnd), nullptr);
  ASSERT_TRUE(Platform_MakeGLCurrent(hwnd));
  int w = 0, h = 0;
  Platform_DrawableSize(hwnd, &w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, w, h);
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char px[4] = {};
  // The pixel is read before the swap, since a swap may leave the back buffer undefined.
  glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 0);
  Platform_SwapWindow(hwnd, 0);
  EXPECT_TRUE(DestroyWindow(hwnd));
  // The context lives on for windows made later.
  EXPECT_TRUE(Platform_MakeGLCurrentAnywhere());
  EXPECT_TRUE(Platform_HasGLContext());
}
