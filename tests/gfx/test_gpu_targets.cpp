// Render targets through the GPU seam: clears, copies and read-back count
// rows from the top on textures and on the window alike, though the
// window's back buffer stores its bottom row first.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/win32.h"
#include "platform/window_internal.h"
#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;
using namespace svgfx;

namespace {

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

class GpuTargets : public GfxTest {
 protected:
  // Rows of a picture read back from a target: the colour of each row's first pixel.
  static std::vector<uint32_t> Rows(GpuTarget t, const GpuRect& r) {
    std::vector<uint32_t> px((size_t)r.width * r.height), rows;
    Gpu().ReadPixels(t, r, px.data());
    for (int y = 0; y < r.height; y++) rows.push_back(px[(size_t)y * r.width]);
    return rows;
  }
};

// The tests run again per API of SANDVALE_API: the device they draw with
// must be that API's, or the second run would only repeat the first.
TEST_F(GpuTargets, TheDeviceIsTheChosenApis) {
  const char* word = getenv("SANDVALE_API");
  GpuApi chosen = kGpuGl;
  if (word && *word) {
    ASSERT_TRUE(Gpu_ApiFromWord(word, &chosen)) << word;
  }
  EXPECT_EQ(chosen, Gpu_Api());
  bool es = chosen == kGpuGles;
  std::string version = Gpu().Caps().version;
  EXPECT_EQ(es, version.rfind("OpenGL ES 3.", 0) == 0) << version;
  EXPECT_EQ(chosen == kGpuVulkan, version.rfind("Vulkan 1.", 0) == 0) << version;
  EXPECT_EQ(es, std::string(Gpu().ShaderPrelude(true)).rfind("#version 300 es\n", 0) == 0);
}

TEST_F(GpuTargets, RowsCountFromTheTopOnTexturesAndOnTheWindow) {
  const uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kBlack = 0xFF000000;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "GpuTargetsClass";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "GpuTargetsClass", "targets", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(Platform_MakeGLCurrent(hwnd));

  // A 4x4 render target: green top row, blue below, written top row first.
  GpuTextureDesc desc;
  desc.width = desc.height = 4, desc.renderTarget = true;
  GpuTexture colour = Gpu().CreateTexture(desc);
  std::vector<uint32_t> texels(16, kBlue);
  for (int x = 0; x < 4; x++) texels[x] = kGreen;
  Gpu().WriteTexture(colour, 0, 0, 4, 4, kGpuBgra8, texels.data(), texels.size() * 4, 0);
  GpuTarget target = Gpu().CreateTarget(colour);
  EXPECT_EQ((std::vector<uint32_t>{kGreen, kBlue, kBlue, kBlue}), Rows(target, GpuRect{0, 0, 4, 4}));
  Gpu().Clear(target, GpuRect{0, 3, 4, 1}, kGpuClearColour, kRed, 0, 0);
  EXPECT_EQ((std::vector<uint32_t>{kBlue, kRed}), Rows(target, GpuRect{1, 2, 3, 2}));

  // The window: black, red top band of 8 rows, the target copied at row 20.
  Gpu().Clear(kGpuWindow, GpuRect{0, 0, 64, 48}, kGpuClearColour, kBlack, 0, 0);
  Gpu().Clear(kGpuWindow, GpuRect{0, 0, 64, 8}, kGpuClearColour, kRed, 0, 0);
  Gpu().Copy(kGpuWindow, GpuRect{10, 20, 4, 4}, target, GpuRect{0, 0, 4, 4});
  EXPECT_EQ((std::vector<uint32_t>{kRed, kRed, kBlack, kBlack}), Rows(kGpuWindow, GpuRect{4, 6, 2, 4}));
  EXPECT_EQ((std::vector<uint32_t>{kBlack, kGreen, kBlue, kBlue, kRed, kBlack}),
            Rows(kGpuWindow, GpuRect{10, 19, 4, 6}));
  // Stretched: each source row covers two window rows.
  Gpu().Copy(kGpuWindow, GpuRect{30, 10, 8, 8}, target, GpuRect{0, 0, 4, 4});
  std::vector<uint32_t> tall = Rows(kGpuWindow, GpuRect{30, 10, 8, 8});
  EXPECT_EQ(kGreen, tall[0]);
  EXPECT_EQ(kRed, tall[7]);

  Gpu().DestroyTarget(target);
  Gpu().DestroyTexture(colour);
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_TRUE(Platform_MakeGLCurrentAnywhere());
}

}  // namespace
