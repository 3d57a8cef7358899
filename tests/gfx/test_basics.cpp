// Device creation, clear, pre-transformed drawing and read-back.
#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

// The viewport spans 8..23 on both axes, so (10, 10) takes the second colour while (2, 2) and (30,
// 30), on either side of it, keep the first.
TEST_F(GfxTest, ClearFillsTheViewportOnly) {
  ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0));
  D3DVIEWPORT7 vp = {8, 8, 16, 16, 0.0f, 1.0f};
  ASSERT_EQ(D3D_OK, device->SetViewport(&vp));
  ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFC0B0A0, 1.0f, 0));
  EXPECT_EQ(0xFF102030u, Pixel(2, 2));
  EXPECT_EQ(0xFFC0B0A0u, Pixel(10, 10));
  EXPECT_EQ(0xFF102030u, Pixel(30, 30));
}

TEST_F(GfxTest, PretransformedQuadKeepsVertexColour) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  // Selecting the diffuse argument for both colour and alpha leaves texturing out, so the vertex
  // colour should arrive unchanged.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  device->BeginScene();
  Quad(16, 16, 48, 48, 0xFF40C080);
  device->EndScene();
  EXPECT_TRUE(ColourNear(0xFF40C080, Pixel(32, 32)));
  EXPECT_TRUE(ColourNear(0xFF000000, Pixel(8, 8)));
  // Pixel centres are on integers: the quad covers 16..47 exactly.
  EXPECT_TRUE(ColourNear(0xFF40C080, Pixel(16, 16)));
  // The right and bottom edges lie at 48 - 0.5 = 47.5: pixel 47 is the last one inside, 48 the
  // first outside.
  EXPECT_TRUE(ColourNear(0xFF40C080, Pixel(47, 47)));
  EXPECT_TRUE(ColourNear(0xFF000000, Pixel(48, 48)));
  EXPECT_TRUE(ColourNear(0xFF000000, Pixel(15, 15)));
}

// The marker lies outside the quad drawn afterwards, so it is lost if drawing ignores or
// overwrites what was written through the lock.
TEST_F(GfxTest, PixelsWrittenThroughLockSurviveLaterDrawing) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  ASSERT_EQ(DD_OK, target->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
  DWORD marker = 0xFF123456;
  // Rows are lPitch bytes apart, which may exceed width * 4.
  memcpy((BYTE*)d.lpSurface + 40 * d.lPitch + 40 * 4, &marker, 4);
  target->Unlock(nullptr);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  Quad(0, 0, 8, 8, 0xFFFFFFFF);
  EXPECT_EQ(0xFF123456u, Pixel(40, 40));
  EXPECT_EQ(0xFFFFFFFFu, Pixel(4, 4));
}
