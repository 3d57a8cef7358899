// Render targets for drawing into textures: a black texture the device can
// render into, and switching to it with the depth buffer moved across.
#include "scene/render.h"
#include "tests/gfx/gfx_fixture.h"
#include "tools/texture_formats.h"

using namespace gfxtest;

namespace {

class RenderTarget : public GfxTest {};

IDirectDrawSurface7* AttachedDepth(IDirectDrawSurface7* s) {
  DDSCAPS2 caps = {};
  caps.dwCaps = DDSCAPS_ZBUFFER;
  IDirectDrawSurface7* z = nullptr;
  if (s->GetAttachedSurface(&caps, &z) != DD_OK) return nullptr;
  z->Release();
  return z;
}

TEST_F(RenderTarget, TextureStartsBlackAndTakesTheDepthBufferWhenTargeted) {
  // The format comes from the device's texture formats, listed at view set-up.
  ASSERT_EQ(1, D3DTTextureListFormats(device));
  IDirectDrawSurface7* texture = Render_CreateTargetTexture(dd, device, 32, 32);
  ASSERT_NE(nullptr, texture);
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  ASSERT_EQ(DD_OK, texture->GetSurfaceDesc(&d));
  EXPECT_EQ(32u, d.dwWidth);
  EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_TEXTURE);
  EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_3DDEVICE);
  EXPECT_EQ(0u, Pixel(5, 5, texture) & 0xFFFFFF);

  ASSERT_EQ(1, Render_SetRenderTarget(device, texture));
  EXPECT_EQ(zbuffer, AttachedDepth(texture));
  EXPECT_EQ(nullptr, AttachedDepth(target));
  D3DVIEWPORT7 vp = {0, 0, 32, 32, 0.0f, 1.0f};
  device->SetViewport(&vp);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF20C040, 1.0f, 0);
  EXPECT_TRUE(ColourNear(0xFF20C040, Pixel(5, 5, texture), 8, false));

  // And back, so that the fixture releases things as it made them.
  ASSERT_EQ(1, Render_SetRenderTarget(device, target));
  EXPECT_EQ(zbuffer, AttachedDepth(target));
  texture->Release();
  EXPECT_EQ(nullptr, Render_CreateTargetTexture(dd, device, 0, 32));
  EXPECT_EQ(0, Render_SetRenderTarget(device, nullptr));
}

}  // namespace
