// Windows drawn by a headless device and read back: glyph coverage at the
// scale used, clipping, draw calls, and the device states around a draw.
#include <cmath>
#include <string>
#include <vector>

#include "tests/overlay/overlay_fixture.h"

using namespace overlaytest;

namespace {

const D3DCOLOR kClear = 0xFF000000;
const D3DCOLOR kBackground = 0xFF204080;
const D3DCOLOR kInk = 0xFFFFFF30;

// One glyph quad as the layout rules place it: pixels and texture edges.
struct Quad {
  char c;
  float x0, y0, x1, y1;
  float u0, v0, u1, v1;
};

// What a glyph quad drew against what the font says: the ink wanted and
// got (red above the background's, as a share) and the largest pixel
// difference.
struct QuadMatch {
  float want = 0.0f, got = 0.0f;
  int worst = 0;
};

class Draw : public OverlayDevice {
 protected:
  Font font;

  // Pixel centres sit on whole coordinates; the ones near an edge, where
  // the fill rule and the neighbour decide, are skipped.
  QuadMatch Match(const Quad& q) const {
    QuadMatch m;
    for (int py = int(std::ceil(q.y0 + 0.5f)); py < q.y1 - 0.5f; py++)
      for (int px = int(std::ceil(q.x0 + 0.5f)); px < q.x1 - 0.5f; px++) {
        float u = q.u0 + (px - q.x0) / (q.x1 - q.x0) * (q.u1 - q.u0);
        float v = q.v0 + (py - q.y0) / (q.y1 - q.y0) * (q.v1 - q.v0);
        float alpha = font.Alpha(u, v);
        DWORD expect = Blend(kInk, kBackground, alpha), pixel = At(px, py);
        m.worst = std::max(m.worst, ColourDistance(expect, pixel));
        m.want += alpha;
        m.got += float(int((pixel >> 16) & 0xFF) - 0x20) / float(0xFF - 0x20);
      }
    return m;
  }

  // A text-only body window with a plain opaque frame, so that the
  // background under the glyphs is exactly its colour.
  unsigned PlainWindow(unsigned columns, unsigned lines, float size, float x, float y, float w, float h) {
    unsigned id = D3DTDedav3UCreateWindow(columns, lines);
    D3DTDedav3USetWindow(id, kBackground, kInk, size, x, y, w, h);
    D3DTDedav3USetWindowFlags(id, WINREQ_HIDE_TITLE | WINREQ_OPAQUE | WINREQ_FLAT);
    return id;
  }

  void Display(unsigned id) {
    device->BeginScene();
    D3DTDedav3UDisplayWindow(id);
    device->EndScene();
  }
};

// The quads of one line of large-font text starting at (x, y) pixels.
std::vector<Quad> Layout(const Font& f, const char* text, float x, float y, float size, float sx, float sy) {
  const float* U = f.tables[0];
  const float* V = f.tables[1];
  const float* W = f.tables[2];
  float lh = sy * size * 27.0f, cs = sx * size * 255.0f, advance = 0.0f;
  std::vector<Quad> quads;
  for (const char* p = text; *p; p++) {
    unsigned char c = (unsigned char)*p;
    if (c == ' ') {
      x += sx * size * 10.0f;
      continue;
    }
    float gw = cs * W[c];
    x += advance;
    advance = (c >= '0' && c <= '9') ? cs * W['0'] : gw;
    float v0 = V[c] - 0.004347826f;
    quads.push_back({char(c), x, y, x + gw, y + lh, U[c], v0, U[c] + W[c], v0 - 29.0f / 255.0f});
  }
  return quads;
}

TEST_F(Draw, GlyphsShowTheFontCoverageAtTheScaleUsed) {
  ASSERT_TRUE(font.Load());
  struct Case {
    int width, height;
    const GUID* device;
    float size;
  } cases[] = {
      {640, 480, &IID_IDirect3DHALDevice, 1.0f},
      {1024, 768, &IID_IDirect3DTnLHalDevice, 0.7f},
      {800, 600, &IID_IDirect3DRGBDevice, 1.3f},
  };
  const char* text = "Ag0 1z$K";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " size " << c.size);
    Create(c.width, c.height, *c.device);
    ASSERT_EQ(1, D3DTDedav3USetTextures(device, dd, unsigned(c.width), unsigned(c.height)));
    // A second set-up without a release in between (a device rebuilt) works.
    ASSERT_EQ(1, D3DTDedav3USetTextures(device, dd, unsigned(c.width), unsigned(c.height)));
    unsigned id = PlainWindow(20, 1, c.size, 10, 10, 60, 20);
    D3DTDedav3UWindowOutput(id, "%s", text);
    Clear(kClear);
    Display(id);
    ReadBack();

    float sx = c.width / 640.0f, sy = c.height / 480.0f;
    const Dedav3UWindow* w = D3DTDedav3UGetWindow(id);
    std::vector<Quad> quads = Layout(font, text, (w->posX + 6) * sx, (w->posY + 6) * sy, c.size, sx, sy);
    ASSERT_EQ(7u, quads.size());
    for (const Quad& q : quads) {
      const QuadMatch m = Match(q);
      EXPECT_GT(m.want, 10.0f) << q.c << ": a glyph with ink";
      EXPECT_NEAR(m.want, m.got, 0.04f * m.want + 1.0f) << q.c << ": ink of the glyph";
      EXPECT_LE(m.worst, 24) << q.c << ": largest pixel difference";
    }
    // Right of the text, inside the body, only the background.
    int x = int(quads.back().x1) + 3, y = int((quads[0].y0 + quads[0].y1) / 2);
    EXPECT_EQ(kBackground & 0xFFFFFF, At(x, y));
    EXPECT_EQ(kClear & 0xFFFFFF, At(int((w->posX + w->width) * sx) + 2, y)) << "outside the window";
    D3DTDedav3UReleaseTextures();
    D3DTDedav3UDeleteAllWindows();
    Destroy();
  }
}

TEST_F(Draw, GlyphsAreCutAtTheRightEdgeNotWrapped) {
  ASSERT_TRUE(font.Load());
  Create(640, 480);
  ASSERT_EQ(1, D3DTDedav3USetTextures(device, dd, 640, 480));
  // At scale 1 the text starts at x = 16 and the window cuts it at its
  // width less 6 units: here half-way through the fifth "M".
  float gw = 255.0f * font.tables[2]['M'], cut = 16.0f + 4.5f * gw;
  unsigned id = PlainWindow(40, 2, 1.0f, 10.0f / 6.4f, 10.0f / 4.8f, (cut + 6.0f - 10.0f) / 6.4f, 60.0f / 4.8f);
  D3DTDedav3UWindowOutput(id, "MMMMMMMMMMMMMMMMMMMM");
  EXPECT_EQ((std::vector<std::string>{"MMMMMMMMMMMMMMMMMMMM", ""}), Lines(id));
  Clear(kClear);
  Display(id);
  ReadBack();
  // Pixels with ink: much redder than the background and the clear colour.
  auto ink = [&](float x0, float x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = int(x0); x < int(x1); x++) n += ((At(x, y) >> 16) & 0xFF) > 0x40;
    return n;
  };
  EXPECT_GT(ink(16.0f + 4.0f * gw + 1.0f, cut - 1.0f, 16, 43), 20) << "the glyph crossing the edge is drawn up to it";
  EXPECT_EQ(0, ink(cut + 1.0f, cut + gw, 16, 43)) << "nothing beyond the edge";
  EXPECT_EQ(0, ink(16.0f, cut, 45, 66)) << "nothing wraps to the next line";
}

// A line taller than the window's body: the glyphs are cut at the bottom
// clip, each quad showing the top (gh / lh) of its 28 texture rows.
TEST_F(Draw, GlyphsCrossingTheBottomShowTheTopOfTheirRows) {
  ASSERT_TRUE(font.Load());
  Create(640, 480);
  ASSERT_EQ(1, D3DTDedav3USetTextures(device, dd, 640, 480));
  const float size = 4.0f, lh = size * 27.0f, y = 48.0f + 6.0f, bottom = y + 0.6f * lh;
  // The bottom clip lies 9 units below the body: body height = bottom - 9 - posY.
  unsigned id = PlainWindow(20, 1, size, 10.0f, 10.0f, 80.0f, (bottom - 9.0f - 48.0f) / 4.8f);
  D3DTDedav3UWindowOutput(id, "MWH");
  Clear(kBackground);  // frame or not, the glyphs lie on the background colour
  Display(id);
  ReadBack();
  const Dedav3UWindow* w = D3DTDedav3UGetWindow(id);
  ASSERT_FLOAT_EQ(48.0f, w->posY);
  std::vector<Quad> quads = Layout(font, "MWH", w->posX + 6.0f, y, size, 1.0f, 1.0f);
  ASSERT_EQ(3u, quads.size());
  for (Quad& q : quads) {
    q.y1 = bottom;
    q.v1 = q.v0 - (bottom - y) / lh * 28.0f / 255.0f;
    const QuadMatch m = Match(q);
    EXPECT_GT(m.want, 100.0f) << q.c << ": ink above the cut";
    EXPECT_LE(m.worst, 24) << q.c << ": largest pixel difference";
    for (int px = int(q.x0) + 1; px < int(q.x1); px++)
      EXPECT_EQ(kBackground & 0xFFFFFF, At(px, int(bottom) + 2)) << q.c << ": below the cut at x " << px;
  }
}

TEST_F(Draw, DrawCallsPerWindow) {
  Create(640, 480);
  ASSERT_EQ(1, D3DTDedav3USetTextures(device, dd, 640, 480));
  struct Case {
    D3DCOLOR titleBackground, background;
    unsigned long long draws;
  } cases[] = {
      {0x902020B0, 0x902020B0, 4},  // two frames, the title text, every body line together
      {0x002020B0, 0x902020B0, 3},  // a colour with alpha 0 draws no frame
      {0x002020B0, 0x00FFFFFF, 2},
  };
  for (const Case& c : cases) {
    unsigned id = D3DTDedav3UCreateWindow(50, 20);
    D3DTDedav3USetWindow(id, c.background, 0xFFFFFFFF, 0.5f, 10, 15, 50, 60);
    D3DTDedav3USetTitle(id, c.titleBackground, 0.8f, 0xFFFFFF30, "Results", 0xFFFFFF30, "right");
    for (int i = 0; i < 20; i++) D3DTDedav3UWindowOutput(id, "Line %d with some words in it\n", i);
    SvGfxResetCounters();
    Display(id);
    EXPECT_EQ(c.draws, SvGfxGetCounters()->draws) << std::hex << c.titleBackground << " " << c.background;
    D3DTDedav3UDeleteWindow(id);
  }
}

TEST_F(Draw, NothingIsDrawnBeforeTheTexturesExist) {
  Create(64, 64);
  D3DTDedav3UReleaseTextures();
  unsigned id = D3DTDedav3UCreateWindow(10, 1);
  D3DTDedav3UWindowOutput(id, "text");
  Clear(kClear);
  SvGfxResetCounters();
  device->BeginScene();
  D3DTDedav3UDisplayWindow(id);
  D3DTDedav3UDisplayAllWindows();
  D3DTDedav3UPrint(0, 0, 1.0f, 0xFFFFFFFF, "screen text");
  device->EndScene();
  EXPECT_EQ(0u, SvGfxGetCounters()->draws);
  ReadBack();
  for (DWORD p : pixels) ASSERT_EQ(kClear & 0xFFFFFF, p & 0xFFFFFF);
}

// Every render state, every stage state of every stage and every bound
// texture, as the device reports them.
struct DeviceStates {
  DWORD render[D3DRENDERSTATE_COUNT] = {};
  DWORD stage[8][D3DTSS_COUNT] = {};
  IDirectDrawSurface7* textures[8] = {};
  void Read(IDirect3DDevice7* d) {
    for (int s = 1; s < D3DRENDERSTATE_COUNT; s++) d->GetRenderState(D3DRENDERSTATETYPE(s), &render[s]);
    for (DWORD t = 0; t < 8; t++) {
      for (int s = 1; s < D3DTSS_COUNT; s++) d->GetTextureStageState(t, D3DTEXTURESTAGESTATETYPE(s), &stage[t][s]);
      d->GetTexture(t, &textures[t]);
      if (textures[t]) textures[t]->Release();
    }
  }
};

TEST_F(Draw, DeviceStatesAfterTheOverlayAreThoseBefore) {
  Create(256, 256);
  ASSERT_EQ(1, D3DTDedav3USetTextures(device, dd, 256, 256));
  // A scene that leaves unusual states behind, including a texture only
  // the device still holds.
  DWORD texel[16];
  for (DWORD& t : texel) t = 0xFF808080;
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.dwWidth = d.dwHeight = 4;
  d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
  IDirectDrawSurface7* sceneTexture = nullptr;
  ASSERT_EQ(DD_OK, dd->CreateSurface(&d, &sceneTexture, nullptr));
  device->SetTexture(0, sceneTexture);
  device->SetTexture(1, sceneTexture);
  sceneTexture->Release();
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CW);
  device->SetRenderState(D3DRENDERSTATE_STENCILENABLE, TRUE);
  device->SetRenderState(D3DRENDERSTATE_FOGENABLE, TRUE);
  device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESS);
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, TRUE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
  device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
  device->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_MIRROR);

  unsigned id = D3DTDedav3UCreateWindow(50, 2);
  D3DTDedav3USetTitle(id, 0x902020B0, 0.6f, 0xFFFFFF30, "Title", 0xFFFFFF30, "FPS");
  D3DTDedav3UWindowOutput(id, "FPS = %d \n", 60);
  DeviceStates before, after;
  before.Read(device);
  device->BeginScene();
  D3DTDedav3UDisplayWindow(id);
  D3DTDedav3UDisplayAllWindows();
  D3DTDedav3UPrint(50, 50, -1.0f, 0xFFFFFFFF, "screen %s", "text");
  device->EndScene();
  after.Read(device);
  for (int s = 1; s < D3DRENDERSTATE_COUNT; s++) EXPECT_EQ(before.render[s], after.render[s]) << "render state " << s;
  for (int t = 0; t < 8; t++) {
    for (int s = 1; s < D3DTSS_COUNT; s++) EXPECT_EQ(before.stage[t][s], after.stage[t][s]) << "stage " << t << " state " << s;
    EXPECT_EQ(before.textures[t], after.textures[t]) << "texture of stage " << t;
  }
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
}

}  // namespace

namespace {

// Screen text across a newline: the second line starts where the first
// did, not a glyph further on, and one line height lower.
TEST_F(Draw, ANewlineReturnsThePenToTheStartOfTheLine) {
  ASSERT_TRUE(font.Load());
  Create(640, 480);
  ASSERT_EQ(1, D3DTDedav3USetTextures(device, dd, 640, 480));
  Clear(kClear);
  device->BeginScene();
  D3DTDedav3UPrint(10.0f, 10.0f, 1.0f, kInk, "MM\nM");
  device->EndScene();
  ReadBack();
  // The first inked column and the inked width of the rows y0 .. y1.
  auto inked = [&](int y0, int y1, int* first, int* count) {
    *first = -1, *count = 0;
    for (int x = 0; x < 640; x++) {
      bool any = false;
      for (int y = y0; y < y1; y++) any |= ((At(x, y) >> 16) & 0xFF) > 0x40;
      if (any && *first < 0) *first = x;
      *count += any;
    }
  };
  const int top = 48, lineHeight = 27;  // 10% of 480; 27 units at scale 1
  int first1, count1, first2, count2;
  inked(top + 2, top + lineHeight - 2, &first1, &count1);
  inked(top + lineHeight + 2, top + 2 * lineHeight - 2, &first2, &count2);
  ASSERT_GE(first1, 0);
  ASSERT_GE(first2, 0) << "the second line is drawn below the first";
  EXPECT_EQ(first1, first2);
  EXPECT_NEAR(2 * count2, count1, 3) << "one M below two";
}

}  // namespace
