// The demo's callbacks on a headless device of their own: builds the view
// as the shell would (render target, stencil Z-buffer, T&L device,
// viewport), renders chosen animation frames with the fixed time step and
// reads them back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo/misc.h"
#include "demo/timer.h"
#include "effects/screenfade.h"
#include "platform/d3d.h"
#include "shell/corvane.h"
#include "tests/common/device_objects.h"

namespace flight {

struct Frame {
  int width = 0, height = 0;
  std::vector<DWORD> pixels;  // X8R8G8B8, top row first
};

// Per-channel mean absolute difference of two frames of one size.
inline void MeanDifference(const Frame& a, const Frame& b, double out[3]) {
  out[0] = out[1] = out[2] = 0.0;
  for (size_t i = 0; i < a.pixels.size(); i++)
    for (int c = 0; c < 3; c++)
      out[c] += std::abs((int)((a.pixels[i] >> (16 - 8 * c)) & 0xFF) - (int)((b.pixels[i] >> (16 - 8 * c)) & 0xFF));
  for (int c = 0; c < 3; c++) out[c] /= (double)a.pixels.size();
}

class FlightView : public ::testing::Test, protected DeviceObjects {
 protected:
  int width = 0, height = 0;
  bool viewBuilt = false;
  bool keepOpeningFade = false;
  unsigned long long programsAfterLoading = 0;  // the device's programs once InitView returned

  void TearDown() override { Close(); }

  // Builds the device and calls InitView; the options as on the command line.
  void Open(int w, int h, const char* options = "-SEED 42") {
    width = w, height = h;
    ASSERT_NO_FATAL_FAILURE(CreateDeviceObjects(w, h, PixelFormat(), DepthFormat(), IID_IDirect3DTnLHalDevice));
    Misc_Options()->RequestedTextureSize = 1024;
    Misc_ParseOptions(options);
    ASSERT_TRUE(InitView(dd, d3d, device, (DWORD)w, (DWORD)h));
    viewBuilt = true;
    programsAfterLoading = SvGfxGetCounters()->programsBuilt;
    ASSERT_TRUE(RenderScene(device));  // the set-up frame
    // The scripted fade-in starts at the first frame rendered, wherever
    // that is; frames picked out of the flight go without it.
    if (!keepOpeningFade) {
      RenderFrame(0);
      ScreenFade_Start(0, 0.0f, 0.0f, 0, -1);
    }
  }

  void Close() {
    if (viewBuilt) DestroyView();
    viewBuilt = false;
    ReleaseDeviceObjects();
  }

  // Renders animation frame `frame` (the clock is moved there first).
  void RenderFrame(int frame) {
    FrameTimer_SetElapsed((frame + 0.25) / 30.0);
    ASSERT_TRUE(RenderScene(device));
  }

  Frame ReadBack() {
    Frame f;
    f.width = width, f.height = height;
    f.pixels.resize((size_t)width * height);
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    EXPECT_EQ(DD_OK, target->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr));
    for (int y = 0; y < height && d.lpSurface; y++)
      memcpy(&f.pixels[(size_t)y * width], (BYTE*)d.lpSurface + y * d.lPitch, 4 * (size_t)width);
    target->Unlock(nullptr);
    for (DWORD& p : f.pixels) p &= 0xFFFFFF;
    return f;
  }

  // Saves a frame as a 24-bit BMP (for looking at it).
  static void Save(const Frame& f, const std::string& path) {
    D3DFEWriteBitmap(path.c_str(), (const BYTE*)f.pixels.data(), f.width * 4, (DWORD)f.width, (DWORD)f.height,
                     PixelFormat());
  }

  static DDPIXELFORMAT PixelFormat() {
    DDPIXELFORMAT pf = {};
    pf.dwSize = sizeof(pf);
    pf.dwFlags = DDPF_RGB;
    pf.dwRGBBitCount = 32;
    pf.dwRBitMask = 0xFF0000, pf.dwGBitMask = 0xFF00, pf.dwBBitMask = 0xFF;
    return pf;
  }

  static DDPIXELFORMAT DepthFormat() {
    DDPIXELFORMAT pf = {};
    pf.dwSize = sizeof(pf);
    pf.dwFlags = DDPF_ZBUFFER | DDPF_STENCILBUFFER;
    pf.dwZBufferBitDepth = 24;
    pf.dwStencilBitDepth = 8;
    pf.dwZBitMask = 0xFFFFFF00;
    pf.dwStencilBitMask = 0xFF;
    return pf;
  }
};

}  // namespace flight
