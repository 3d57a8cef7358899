// Procedural textures: sizes fitted to the device's texture caps, both
// texel formats, the bump format refused without bump mapping, a full
// table, and the texture restored and refilled after a lost surface.
#include "effects/proctext.h"
#include "platform/win32.h"
#include "tests/gfx/gfx_fixture.h"

namespace {

// Adds helpers that work on either half of a procedural texture: the system-memory surface the CPU
// writes and the video-memory texture the device samples. A test can thus write one, upload, and
// compare the two word for word.
class ProcTextTest : public gfxtest::GfxTest {
 protected:
  void TearDown() override {
    // Runs before the base tear-down, so the surfaces go while the device they were made for still
    // stands, and the next test's ids start from 0 again.
    ProcText_ReleaseAll();
    gfxtest::GfxTest::TearDown();
  }

  static DDSURFACEDESC2 Desc(IDirectDrawSurface7* s) {
    DDSURFACEDESC2 d = {};
    // DirectDraw refuses a descriptor whose dwSize is not filled in.
    d.dwSize = sizeof(d);
    EXPECT_EQ(DD_OK, s->GetSurfaceDesc(&d));
    return d;
  }

  // Writes one DWORD per texel, so it fits only 32-bit surfaces; a 16-bit DuDv row would be
  // overrun. The odd seeds used here give every texel of a 32 x 32 surface its own value: the
  // factor runs from 1 at (0, 0) to 31 * 64 + 31 + 1 = 2016, so a shifted or swapped row shows up
  // in a comparison.
  static void Fill(IDirectDrawSurface7* s, DWORD seed) {
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    ASSERT_EQ(DD_OK, s->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr));
    for (DWORD y = 0; y < d.dwHeight; y++)
      for (DWORD x = 0; x < d.dwWidth; x++) ((DWORD*)((BYTE*)d.lpSurface + y * d.lPitch))[x] = seed * (y * 64 + x + 1);
    s->Unlock(nullptr);
  }

  static std::vector<DWORD> Words(IDirectDrawSurface7* s) {
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    std::vector<DWORD> w;
    EXPECT_EQ(DD_OK, s->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr));
    // A failed lock leaves the zeroed descriptor's pointer null; the expectation above has already
    // failed the test.
    if (!d.lpSurface) return w;
    for (DWORD y = 0; y < d.dwHeight; y++) {
      // Rows lie lPitch bytes apart, which can exceed the width, so the padding is skipped and
      // surfaces of different pitch still compare equal.
      const DWORD* row = (const DWORD*)((const BYTE*)d.lpSurface + y * d.lPitch);
      w.insert(w.end(), row, row + d.dwWidth);
    }
    s->Unlock(nullptr);
    return w;
  }
};

TEST(ProcTextSize, FittedToTheDeviceTextureCaps) {
  struct Case {
    DWORD caps;
    int w, h, expectW, expectH;
  } cases[] = {
      {0, 30, 20, 30, 20},
      {D3DPTEXTURECAPS_POW2, 30, 20, 32, 32},
      {D3DPTEXTURECAPS_POW2, 32, 17, 32, 32},
      {D3DPTEXTURECAPS_POW2, 1, 0, 1, 1},
      {D3DPTEXTURECAPS_SQUAREONLY, 30, 20, 30, 30},
      {D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY, 30, 20, 32, 32},
      {D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY, 5, 64, 64, 64},
  };
  for (const Case& c : cases) {
    // The size is fitted in place, so copies keep the request for the messages. Powers of two
    // round each side up (17 to 32, 0 to 1); square-only takes the larger side (30 x 20 to 30 x
    // 30).
    int w = c.w, h = c.h;
    ProcText_FitSize(c.caps, &w, &h);
    EXPECT_EQ(c.expectW, w) << c.caps << " " << c.w << "x" << c.h;
    EXPECT_EQ(c.expectH, h) << c.caps << " " << c.w << "x" << c.h;
  }
}

TEST_F(ProcTextTest, PairsInBothFormatsUploadWhatTheCpuWrote) {
  ProcText_Init(device, dd);
  struct Case {
    int kind;
    DWORD flags, bits;
  } cases[] = {{PROCTEXT_ARGB, DDPF_RGB | DDPF_ALPHAPIXELS, 32}, {PROCTEXT_DUDV, DDPF_BUMPDUDV, 16}};
  for (const Case& c : cases) {
    int id = -1, w = 32, h = 32;
    ASSERT_EQ(1, ProcText_Create(&id, &w, &h, c.kind));
    // The kind doubles as the expected id, so the cases must stay in the order of the kinds'
    // values.
    EXPECT_EQ(c.kind, id) << "ids in creation order";
    for (IDirectDrawSurface7* s : {ProcText_GetSurface(id), ProcText_GetTexture(id)}) {
      ASSERT_NE(nullptr, s);
      const DDSURFACEDESC2 d = Desc(s);
      EXPECT_EQ(32u, d.dwWidth);
      EXPECT_EQ(c.flags, d.ddpfPixelFormat.dwFlags & (DDPF_RGB | DDPF_ALPHAPIXELS | DDPF_BUMPDUDV));
      EXPECT_EQ(c.bits, d.ddpfPixelFormat.dwRGBBitCount);
      EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_TEXTURE);
    }
    EXPECT_TRUE(Desc(ProcText_GetSurface(id)).ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
    EXPECT_TRUE(Desc(ProcText_GetTexture(id)).ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY);
  }
  const int argb = 0;
  for (DWORD v : Words(ProcText_GetSurface(argb))) ASSERT_EQ(0u, v) << "starts cleared";
  Fill(ProcText_GetSurface(argb), 0x01030507u);
  ASSERT_EQ(1, ProcText_Upload(argb));
  EXPECT_EQ(Words(ProcText_GetSurface(argb)), Words(ProcText_GetTexture(argb)));
  EXPECT_EQ(0, ProcText_Upload(2)) << "no such id";
  EXPECT_EQ(nullptr, ProcText_GetSurface(-1));
  EXPECT_EQ(nullptr, ProcText_GetTexture(2));
}

TEST_F(ProcTextTest, RefusedRequestsCreateNothing) {
  int id = -1, w = 32, h = 32;
  EXPECT_EQ(0, ProcText_Create(&id, &w, &h, PROCTEXT_ARGB)) << "before ProcText_Init";
  ProcText_Init(device, dd);
  for (int n = 0; n < PROCTEXT_MAX; n++) ASSERT_EQ(1, ProcText_Create(&id, &w, &h, PROCTEXT_ARGB));
  const long long live = SvGfxGetCounters()->liveObjects;
  EXPECT_EQ(0, ProcText_Create(&id, &w, &h, PROCTEXT_ARGB)) << "the table holds 20";
  EXPECT_EQ(PROCTEXT_MAX, ProcText_Count());
  ProcText_ReleaseAll();
  // Each entry accounts for two live objects, its surface and its texture.
  EXPECT_EQ(live - 2 * PROCTEXT_MAX, SvGfxGetCounters()->liveObjects);
  // A device without bump mapping gets no DuDv texture.
  Destroy();
  Create(true, IID_IDirect3DRGBDevice);
  // The new device has to be handed over again, as the earlier one was destroyed.
  ProcText_Init(device, dd);
  const long long before = SvGfxGetCounters()->liveObjects;
  EXPECT_EQ(0, ProcText_Create(&id, &w, &h, PROCTEXT_DUDV));
  EXPECT_EQ(0, ProcText_Count());
  // An unchanged count shows that the refusal left no half-made pair behind.
  EXPECT_EQ(before, SvGfxGetCounters()->liveObjects);
  EXPECT_EQ(1, ProcText_Create(&id, &w, &h, PROCTEXT_ARGB));
}

TEST_F(ProcTextTest, TextureLostWithTheDisplayModeIsRefilledByTheNextUpload) {
  ProcText_Init(device, dd);
  int id = -1, w = 32, h = 32;
  ASSERT_EQ(1, ProcText_Create(&id, &w, &h, PROCTEXT_ARGB));
  Fill(ProcText_GetSurface(id), 0x00010203u);
  ASSERT_EQ(1, ProcText_Upload(id));
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "SvProcTextLost";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "SvProcTextLost", "lost", WS_OVERLAPPED, 0, 0, 64, 64, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  // Changing the mode needs exclusive access; the change then loses the video-memory texture,
  // while the system-memory copy survives.
  ASSERT_EQ(DD_OK, dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN));
  ASSERT_EQ(DD_OK, dd->SetDisplayMode(800, 600, 32, 0, 0));
  ASSERT_EQ(DDERR_SURFACELOST, ProcText_GetTexture(id)->IsLost());
  // A pattern other than the first upload's, so a match proves a fresh copy and not old contents.
  Fill(ProcText_GetSurface(id), 0x00030201u);
  EXPECT_EQ(1, ProcText_Upload(id));
  EXPECT_EQ(DD_OK, ProcText_GetTexture(id)->IsLost());
  EXPECT_EQ(Words(ProcText_GetSurface(id)), Words(ProcText_GetTexture(id)));
  // The mode and cooperative level are put back while the window they are tied to still exists.
  dd->RestoreDisplayMode();
  dd->SetCooperativeLevel(window, DDSCL_NORMAL);
  DestroyWindow(window);
}

}  // namespace
