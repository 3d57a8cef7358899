// The lit, multi-textured, dot-product bump-mapped quad: headless on an
// off-screen target, and in a real window presented through a windowed
// primary surface.
#include <cmath>

#include "platform/win32.h"
#include "platform/window_internal.h"
#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

namespace {

// The layout follows kBumpFvf and must change with it. There is no colour in it, so the lit colour
// comes from the material.
struct BumpVertex {
  float x, y, z, nx, ny, nz;
  float u0, v0, u1, v1;
};
const DWORD kBumpFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;

// A 4x4 normal map (signed vectors in [0, 1]) and a 4x4 base texture.
DWORD NormalTexel(int i) {
  // Column i % 4 sets a from -0.6 to 0.6 and row i / 4 sets b from -0.5 to 0.55; texel 5, for
  // example, has a = -0.2 and b = -0.15.
  float a = 0.4f * (float)(i % 4) - 0.6f, b = 0.35f * (float)(i / 4) - 0.5f;
  // The third component is 1 before scaling, so the length is never zero and each normal points
  // out of the surface.
  float n = std::sqrt(a * a + b * b + 1.0f);
  // Maps [-1, 1] to a byte: -1 gives 0, 0 gives 127.5 rounded to 128, and 1 gives 255.
  auto enc = [](float v) { return (DWORD)std::lround((v * 0.5f + 0.5f) * 255.0f); };
  return RGBA_MAKE(enc(a / n), enc(b / n), enc(1.0f / n), 0xFF);
}
// For i in 0..15 each channel stays within a byte: red runs from 60 to 240, green from 200 down to
// 65, and blue stays below 210.
DWORD BaseTexel(int i) { return RGBA_MAKE(60 + 12 * i, 200 - 9 * i, 90 + (i * 37) % 120, 0xFF); }
DWORD LightMapTexel(int i) { return RGBA_MAKE(255 - 10 * i, 180 + 4 * i, 220, 0xFF); }

// The dot product reads a channel c as 2c/255 - 1, so this is about (0.18, -0.14, 0.80).
const D3DCOLOR kLightVector = RGBA_MAKE(150, 110, 230, 0xFF);  // encoded direction to the light

// Draws the quad over the whole viewport and compares the centre of each
// base texel with the reference; returns the number of mismatches.
int DrawAndCheckBumpQuad(IDirect3DDevice7* device, IDirectDrawSurface7* normalMap, IDirectDrawSurface7* base,
                         IDirectDrawSurface7* lightMap, IDirectDrawSurface7* target, int size) {
  D3DMATRIX id = {};
  // With three identity matrices the vertex positions are already clip coordinates, and corners at
  // -1 and 1 fill the viewport.
  id._11 = id._22 = id._33 = id._44 = 1;
  device->SetTransform(D3DTRANSFORMSTATE_WORLD, &id);
  device->SetTransform(D3DTRANSFORMSTATE_VIEW, &id);
  device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &id);
  D3DMATERIAL7 mat = {};
  mat.diffuse = {0.9f, 0.8f, 0.7f, 1.0f};
  mat.ambient = {0.3f, 0.3f, 0.3f, 1.0f};
  device->SetMaterial(&mat);
  D3DLIGHT7 light = {};
  light.dltType = D3DLIGHT_DIRECTIONAL;
  light.dcvDiffuse = {0.8f, 0.9f, 1.0f, 1.0f};
  light.dvDirection = {0.3f, -0.2f, 1.0f};
  device->SetLight(0, &light);
  device->LightEnable(0, TRUE);
  device->SetRenderState(D3DRENDERSTATE_LIGHTING, TRUE);
  // The reference below gets the same ambient value; the two must change together.
  device->SetRenderState(D3DRENDERSTATE_AMBIENT, 0x00202020);
  // The window test renders to a target without a Z-buffer, so the quad must not depend on one;
  // the clear below leaves depth out for the same reason.
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, kLightVector);
  // Stage 0: bump texel . light vector; 1: base texture x2; 2: light map;
  // 3: the vertex lighting.
  IDirectDrawSurface7* tex[3] = {normalMap, base, lightMap};
  // Each row is operation, first argument, second argument. The device and the reference both read
  // this table, so they run the same cascade.
  const DWORD ops[4][3] = {{D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_TFACTOR},
                           {D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT},
                           {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT},
                           {D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_DIFFUSE}};
  for (int s = 0; s < 4; s++) {
    device->SetTexture(s, s < 3 ? tex[s] : nullptr);
    device->SetTextureStageState(s, D3DTSS_COLOROP, ops[s][0]);
    device->SetTextureStageState(s, D3DTSS_COLORARG1, ops[s][1]);
    device->SetTextureStageState(s, D3DTSS_COLORARG2, ops[s][2]);
    // Every stage passes on the diffuse alpha, so texture alpha has no part in the result.
    device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // Only the light map reads the second coordinate set. Both sets hold the same values, so all
    // three textures are sampled at the same texel.
    device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s == 2 ? 1 : 0);
    // Point sampling makes each pixel read one texel, which is what the reference is given.
    device->SetTextureStageState(s, D3DTSS_MINFILTER, D3DTFN_POINT);
    device->SetTextureStageState(s, D3DTSS_MAGFILTER, D3DTFG_POINT);
  }
  // Ends the cascade after stage 3, whatever stage 4 held before.
  device->SetTextureStageState(4, D3DTSS_COLOROP, D3DTOP_DISABLE);
  // The normals face the light, which travels towards +z: the cosine is 1 / 1.063, about 0.94. The
  // strip starts top left, top right, bottom left, which is clockwise and so survives the default
  // culling.
  BumpVertex v[4] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0, 0, 0},
                     {1, 1, 0.5f, 0, 0, -1, 1, 0, 1, 0},
                     {-1, -1, 0.5f, 0, 0, -1, 0, 1, 0, 1},
                     {1, -1, 0.5f, 0, 0, -1, 1, 1, 1, 1}};
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device->BeginScene();
  HRESULT hr = device->DrawPrimitive(D3DPT_TRIANGLESTRIP, kBumpFvf, v, 4, 0);
  device->EndScene();
  // 16 means that all texels count as wrong, so a failed draw or lock cannot pass for a match.
  if (hr != D3D_OK) return 16;

  // Reference: the lit colour is the same at every vertex.
  RefLightingState st = RefLightingDefaults();
  st.material = mat;
  st.ambient = 0x00202020;
  st.lights = &light;
  st.lightCount = 1;
  RefVertex rv = {};
  // The normal must equal the one in the quad. The position can stay zero because a directional
  // light does not depend on it.
  rv.normal = {0, 0, -1};
  RefColor lit, litSpecular;
  RefLightVertex(st, rv, &lit, &litSpecular);
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  if (target->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) != DD_OK) return 16;
  int bad = 0;
  for (int i = 0; i < 16; i++) {
    RefStage st4[4];
    // Stage 3 has no texture and its arguments do not read one; white merely fills the slot.
    const DWORD texels[4] = {NormalTexel(i), BaseTexel(i), LightMapTexel(i), 0xFFFFFFFF};
    for (int s = 0; s < 4; s++) {
      st4[s] = RefStageDefaults(s);
      st4[s].colorOp = ops[s][0], st4[s].colorArg1 = ops[s][1], st4[s].colorArg2 = ops[s][2];
      st4[s].alphaOp = D3DTOP_SELECTARG1, st4[s].alphaArg1 = D3DTA_DIFFUSE;
      st4[s].texel = RefFromD3DColor(texels[s]);
    }
    RefCascadeInput in = {};
    // Only a pointer is stored here, so st4 has to live until RefCascade has run.
    in.stages = st4;
    in.stageCount = 4;
    in.diffuse = lit;
    in.specular = litSpecular;
    in.textureFactor = RefFromD3DColor(kLightVector);
    D3DCOLOR want = RefToD3DColor(RefCascade(in));
    // The centre of texel i on the target: at size 64 a texel covers 16 pixels, so texel 5 is read
    // at (24, 24), well away from its edges.
    int px = (i % 4) * size / 4 + size / 8, py = (i / 4) * size / 4 + size / 8;
    DWORD got;
    memcpy(&got, (BYTE*)d.lpSurface + py * d.lPitch + px * 4, 4);
    if (!ColourNear(want, got)) {
      ADD_FAILURE() << "texel " << i << ": " << ColourNear(want, got).message();
      bad++;
    }
  }
  target->Unlock(nullptr);
  // Unbinds the textures before the caller releases them.
  for (int s = 0; s < 4; s++) device->SetTexture(s, nullptr);
  return bad;
}

class Bump : public GfxTest {};

TEST_F(Bump, LitMultiTexturedDot3QuadMatchesTheReference) {
  DWORD n[16], b[16], l[16];
  for (int i = 0; i < 16; i++) n[i] = NormalTexel(i), b[i] = BaseTexel(i), l[i] = LightMapTexel(i);
  IDirectDrawSurface7* nt = TextureFrom(n, 4);
  IDirectDrawSurface7* bt = TextureFrom(b, 4);
  IDirectDrawSurface7* lt = TextureFrom(l, 4);
  EXPECT_EQ(0, DrawAndCheckBumpQuad(device, nt, bt, lt, target, kSize));
  nt->Release();
  bt->Release();
  lt->Release();
}

// The same in a real window: a windowed primary with a clipper, an
// off-screen back buffer that the device renders to, and the blit that
// presents it.
class GfxWindow : public GfxTest {
 protected:
  HWND window = nullptr;
  IDirectDrawSurface7* primary = nullptr;
  IDirectDrawClipper* clipper = nullptr;

  // Replaces the off-screen set-up of the base class; the test itself fills the inherited dd, d3d,
  // device and target.
  void SetUp() override {}
  // Runs after a failed ASSERT too, when some of these are still null. The window goes last, since
  // the clipper and the cooperative level refer to it.
  void TearDown() override {
    if (clipper) clipper->Release();
    if (primary) primary->Release();
    Destroy();
    if (window) DestroyWindow(window);
  }
};

TEST_F(GfxWindow, BumpQuadInAWindow) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "SvGfxTest";
  RegisterClassA(&wc);
  window = CreateWindowExA(0, "SvGfxTest", "gfx", WS_OVERLAPPED | WS_VISIBLE, 0, 0, kSize, kSize, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  ShowWindow(window, SW_SHOW);
  // Under a display (the Xvfb run) this really is an X window.
  const char* headless = getenv("SANDVALE_HEADLESS");
  // Checked only when a display is set and headless mode is switched off explicitly; other runs
  // skip it.
  if (getenv("DISPLAY") && headless && headless[0] == '0') {
    EXPECT_EQ(0, Platform_IsHeadless());
  }
  ASSERT_EQ(DD_OK, DirectDrawCreateEx(nullptr, (void**)&dd, IID_IDirectDraw7, nullptr));
  ASSERT_EQ(DD_OK, dd->SetCooperativeLevel(window, DDSCL_NORMAL));
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  ASSERT_EQ(DD_OK, dd->CreateSurface(&d, &primary, nullptr));
  ASSERT_EQ(DD_OK, dd->CreateClipper(0, &clipper, nullptr));
  ASSERT_EQ(DD_OK, clipper->SetHWnd(0, window));
  ASSERT_EQ(DD_OK, primary->SetClipper(clipper));
  // The descriptor is reused for the back buffer. No pixel format is given, yet
  // DrawAndCheckBumpQuad reads four bytes per pixel, so the surface must come out as 32-bit.
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.dwWidth = d.dwHeight = kSize;
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
  ASSERT_EQ(DD_OK, dd->CreateSurface(&d, &target, nullptr));
  ASSERT_EQ(DD_OK, dd->QueryInterface(IID_IDirect3D7, (void**)&d3d));
  ASSERT_EQ(D3D_OK, d3d->CreateDevice(IID_IDirect3DTnLHalDevice, target, &device));
  DWORD n[16], b[16], l[16];
  for (int i = 0; i < 16; i++) n[i] = NormalTexel(i), b[i] = BaseTexel(i), l[i] = LightMapTexel(i);
  IDirectDrawSurface7* nt = TextureFrom(n, 4);
  IDirectDrawSurface7* bt = TextureFrom(b, 4);
  IDirectDrawSurface7* lt = TextureFrom(l, 4);
  EXPECT_EQ(0, DrawAndCheckBumpQuad(device, nt, bt, lt, target, kSize));
  POINT origin = {0, 0};
  // The primary surface is addressed in screen coordinates, so the destination is moved by the
  // origin of the client area.
  ClientToScreen(window, &origin);
  RECT src = {0, 0, kSize, kSize};
  RECT dst = {origin.x, origin.y, origin.x + kSize, origin.y + kSize};
  EXPECT_EQ(DD_OK, primary->Blt(&dst, target, &src, DDBLT_WAIT, nullptr));
  nt->Release();
  bt->Release();
  lt->Release();
}

}  // namespace
